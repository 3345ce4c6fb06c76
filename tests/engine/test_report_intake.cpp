// Report intake: new aircraft and their filters, the checks on reports of known aircraft, the
// identity merge with its respawn, and the refusals that protect the records.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "engine/live_motion.h"
#include "engine/motion_geometry.h"
#include "engine_test_support.h"

namespace vrn::test {
namespace {

// Reports are fed to the engine and the outcome is read back from its live list, the aircraft's
// report queue and status, and the log text. A report's time, in seconds, decides whether it is
// newer, while its play tick, at 100 ticks a second, places it on the engine's schedule, so the
// two advance together in most tests here. Tests of active aircraft first create a flight and
// confirm it with a simulator object id, because a respawn needs an object to remove. Behaviour
// that lives outside intake is swapped in through the engine's slots, which lets a test block,
// throw or answer in the middle of a report.
class ReportIntakeTest : public EngineTest {};

TEST_F(ReportIntakeTest, NewAircraftAndTheirFilters) {
    apply(report(20001, 1000, 100));
    ASSERT_EQ(engine->liveAcs.size(), 1u);
    // What is read through this reference is read before the next report is applied, since later
    // reports may add records to the list.
    const LiveAc& ac = engine->liveAcs[0];
    EXPECT_EQ(ac.identity.name1, "KLM123");
    EXPECT_EQ(ac.simStatus, SimStatus::buffer);
    EXPECT_GT(ac.maxClimbStep, 0.0);
    EXPECT_EQ(ac.turnStep, ac.turnRate);

    apply(report(20002, 1000, 100, true, "KLM123", "B738")); // same callsign and type: a duplicate
    apply(report(20003, 1000, 100, true, "XYZ1", "ZZZZ"));   // unknown type
    // The setting is global, so it is put back straight after the one report it concerns; the C172
    // is then turned away for its class and not for an unknown type.
    LIGHT_AIRCRAFT.value = false;
    apply(report(20004, 1000, 100, true, "PVT1", "C172"));
    LIGHT_AIRCRAFT.value = true;
    // One size check covers all three refusals: had the duplicate, the unknown type or the light
    // aircraft been let in, the count would be above 1.
    EXPECT_EQ(engine->liveAcs.size(), 1u);

    // A registration's record replaces the reported type.
    LiveAcReport byReg = report(20005, 1000, 100, true, "BAW9", "ZZZZ");
    // ZZZZ alone was refused above, so this aircraft gets in only if the registration's record is
    // consulted before the type is judged.
    byReg.flightInfo.registration = "G-EUUX";
    apply(byReg);
    ASSERT_NE(engine->findLive(20005), nullptr);
    EXPECT_EQ(engine->findLive(20005)->identity.icaoType, "B772");

    // Near the park airport's elevation in the air means a bad altitude; on the ground it passes.
    engine->parkAirport.icao = "EDDL";
    engine->parkAirport.elevationFt = 30;
    LiveAcReport low = report(20006, 1000, 100, true, "KLM7");
    // With the field at 30 ft, this puts an airborne aircraft 90 ft above it.
    low.pos.alt = 120;
    apply(low);
    EXPECT_EQ(engine->findLive(20006), nullptr);
    // The refused id is used again on purpose: the refusal must leave nothing behind that would
    // block the aircraft's next report.
    apply(report(20006, 1000, 100, false, "KLM7"));
    EXPECT_NE(engine->findLive(20006), nullptr);
}

TEST_F(ReportIntakeTest, ChecksOnReportsOfKnownAircraft) {
    // Two reports of one aircraft: the tail is the report already queued, and the other speed and
    // track belong to the one that arrives dt seconds later. The flag applied tells whether the
    // second one joins the queue.
    struct Case {
        const char* what;
        double dt;
        bool airborne;
        double tailSpeed;
        double speed;
        double tailTrack;
        double track;
        bool applied;
        double eastNm = 0; // of the track
    };
    // Rows come in pairs around a limit. At 240 kt an aircraft covers about 123.5 m a second, so
    // 3.64 s is 449 m and is thinned, while 3.7 s is 457 m and is kept. At 10 kt, 3 s is about 15
    // m, inside the 20 m for taxiing. Sideways, 20 nm in 10 s would be 7,200 kt and 1 nm would be
    // 360 kt. The last row is 1 nm off as well, but with no speed to compare against it passes.
    const Case cases[] = {
        {"one second later", 1.0, true, 250, 250, 0, 10, false},
        {"just over a second", 1.01, true, 250, 250, 0, 10, true},
        {"slow tail, 80 kt", 20, false, 4, 80, 0, 10, false},
        {"slow tail, 79 kt", 20, false, 4, 79, 0, 10, true},
        {"tenfold speed", 20, true, 20, 200, 0, 10, false},
        {"straight at 240 kt within 450 m", 3.64, true, 240, 240, 0, 0.5, false},
        {"straight at 240 kt beyond 450 m", 3.7, true, 240, 240, 0, 0.5, true},
        {"a turn is never thinned", 3.0, true, 240, 240, 0, 5, true},
        {"standing still 15 s", 15, false, 0, 0, 0, 0, false},
        {"standing still 15.5 s", 15.5, false, 0, 0, 0, 0, true},
        {"taxiing within 20 m", 3.0, false, 10, 10, 0, 1.5, false},
        {"track 359 to 0.5 is a change of 358.5", 3.0, false, 10, 10, 359, 0.5, true},
        {"20 nm off the track in 10 s", 10, true, 250, 250, 0, 0, false, 20},
        {"1 nm off the track in 10 s", 10, true, 250, 250, 0, 0, true, 1},
        {"taxiing 1 nm in 10 s", 10, false, 10, 12, 0, 0, false, 1},
        {"taxiing 150 m in 10 s, within the noise", 10, false, 10, 12, 0, 0, true, 0.081},
        {"an airborne report without speed", 10, true, 0, 0, 0, 0, true, 1},
    };
    for (const Case& c : cases) {
        // A fresh record for each row, so that the tail is the row's own first report and not one
        // left by the row before.
        engine->liveAcs.clear();
        LiveAcReport first = report(30001, 1000, 100, c.airborne);
        first.pos.gs = c.tailSpeed;
        first.pos.track = c.tailTrack;
        apply(first);
        LiveAcReport next = report(30001, 1000 + c.dt, 200, c.airborne);
        next.pos.gs = c.speed;
        next.pos.track = c.track;
        // A sixtieth of a degree of latitude is 1 nm, and a degree of longitude shrinks with the
        // cosine of the latitude, so the offset is divided by it. At 60 degrees north, 1 nm east
        // is 1 / 60 / 0.5, about 0.033 degrees.
        next.pos.lon += c.eastNm / 60.0 / std::cos(next.pos.lat * kDegToRad);
        apply(next);
        ASSERT_EQ(engine->liveAcs.size(), 1u);
        // The first report is queued in either case, so a refused second one leaves 1. The row's
        // name goes into the message because the loop runs on after a failed row.
        EXPECT_EQ(engine->liveAcs[0].reports.size(), c.applied ? 2u : 1u) << c.what;
    }
}

TEST_F(ReportIntakeTest, AnOutlierIsDroppedButAJumpTwoReportsShowIsTaken) {
    // Builds a report on the normal track, moved sideways by eastNm. Time 1010 gives play tick
    // 1000, so reports 10 s apart are also 1000 ticks apart and pass the checks on time.
    const auto at = [&](double time, double eastNm) {
        LiveAcReport r = report(20001, time, static_cast<EngineTick>(time - 1000) * 100);
        r.pos.lon += eastNm / 60.0 / std::cos(r.pos.lat * kDegToRad);
        return r;
    };
    const auto queued = [&] { return live(20001).reports.size(); };
    apply(at(1000, 0));
    apply(at(1010, 0));
    apply(at(1020, 20)); // 20 nm off: 7,200 kt
    EXPECT_EQ(queued(), 2u);
    apply(at(1030, 0));
    EXPECT_EQ(queued(), 3u) << "the track goes on";
    // This report lies where the one at 1020 lay and is still refused: the good report taken at
    // 1030 came between them, so the earlier jump no longer counts as support. Two outliers must
    // follow each other directly to be believed.
    apply(at(1040, 20));
    EXPECT_EQ(queued(), 3u);
    const std::string log = logText();
    const auto first = log.find("off its track");
    ASSERT_NE(first, std::string::npos);
    // Two reports have been dropped by now, at 1020 and 1040, so a second match would mean a line
    // per outlier.
    EXPECT_EQ(log.find("off its track", first + 1), std::string::npos) << "logged once";
    // The earlier reports were the bad ones: two in a row agree, and the second is taken.
    apply(at(1050, 20));
    EXPECT_EQ(queued(), 4u);
    // The track now continues from the new position: measured from the old one, this report would
    // be 20 nm off again.
    apply(at(1060, 20));
    EXPECT_EQ(queued(), 5u);
}

TEST_F(ReportIntakeTest, AReportDueFarAheadIsRefused) {
    // Further ahead than the schedule's 30 s and a minute, a report was stamped in the future;
    // taken, its flight would wait for it and drop every later report as not newer.
    tickTo(100);
    // The limit is 30 s plus 60 s, or 9000 ticks, counted from the engine's current tick and not
    // from zero; the engine is moved to tick 100 first to show that. One tick over the limit is
    // enough for a refusal, and the log gives 9001 ticks as 90 s.
    apply(report(20001, 5000, engine->engineTick + 9001));
    apply(report(20001, 5010, engine->engineTick + 10001));
    EXPECT_EQ(engine->findLive(20001), nullptr);
    const std::string log = logText();
    const auto first = log.find("refused: due 90 s ahead");
    ASSERT_NE(first, std::string::npos) << log;
    // The search leaves out the number of seconds, because the second refusal would be logged with
    // a different one.
    EXPECT_EQ(log.find("refused: due", first + 1), std::string::npos) << "logged once";
    // Exactly 9000 ticks is still accepted. The report's time of 1000 is older than the refused
    // 5000 and 5010, so this also shows that a refused report does not become the time later ones
    // must beat.
    apply(report(20001, 1000, engine->engineTick + 9000));
    EXPECT_NE(engine->findLive(20001), nullptr) << "its good reports are taken";
}

TEST_F(ReportIntakeTest, IdentityChangeOfAnActiveAircraftRespawnsIt) {
    createFlight(20001);
    confirm(20001, 300);
    LiveAc& ac = live(20001);
    ASSERT_EQ(ac.simStatus, SimStatus::active);
    // Gives the aircraft a known route, so that the report below contradicts it on both ends, and
    // a position that can be told apart from the reported one.
    ac.identity.origin = "AMS";
    ac.identity.destination = "LHR";
    ac.lat = 51.5;
    ac.lon = 6.5;
    LiveAcReport changed = report(20001, 2000, engine->engineTick + 500);
    changed.flightInfo.origin = "DUS";
    changed.flightInfo.destination = "MUC";
    apply(changed);
    EXPECT_EQ(ac.simStatus, SimStatus::liveryrespawn);
    EXPECT_EQ(ac.identity.destination, "MUC");
    EXPECT_EQ(ac.reports.front().lat, 51.5) << "the respawn starts from where it is";
    // The start report is due on the very next tick, ahead of the changed report at 500 ticks, so
    // the queue stays in play order.
    EXPECT_EQ(ac.reports.front().playTick, engine->engineTick + 1);
    // The old object is queued for removal, but the record stays in the list: a respawn replaces
    // the object and not the aircraft.
    EXPECT_EQ(engine->removalQueue.back(), 300u);
    EXPECT_NE(logText().find("respawns"), std::string::npos);
    // The start position and the report that brought the change; what was queued before the change
    // is gone.
    ASSERT_EQ(ac.reports.size(), 2u);
    apply(report(20001, 2020, engine->engineTick + 900)); // dropped while respawning
    EXPECT_EQ(ac.reports.size(), 2u);

    // A new callsign ending in '_' is refused while it stands for a live aircraft.
    struct GhostStands : StandsSlot {
        // Answers yes for one callsign only, so KLM9 can still be created while this slot is in
        // place.
        bool isGhostOfLive(const TrafficEngine&, const std::string& callsign) const override {
            return callsign == "KLM123_";
        }
    };
    engine->slots.stands = std::make_shared<GhostStands>();
    createFlight(20002, 0, true, "KLM9");
    confirm(20002, 301);
    LiveAcReport ghost = report(20002, 2000, engine->engineTick + 500, true, "KLM123_");
    apply(ghost);
    EXPECT_EQ(live(20002).identity.callsign, "KLM9");
    // The status matters as much as the callsign: a refused callsign must not set off a respawn
    // either.
    EXPECT_EQ(live(20002).simStatus, SimStatus::active);
}

TEST_F(ReportIntakeTest, ANewRegistrationRespawnsOnlyWhenItChangesTheLivery) {
    // A livery of its own for one registration, beside the airline's.
    std::list<LiveryData> liveries{{"KLM", "B738", "KLM B738", "", 0, false},
                                   {"KLM", "B738", "KLM B738 PH-BXB", "PH-BXB", 0, false}};
    gf_publishLiveryTables(gf_buildLiveryTables(liveries));
    // The first two values of a record are its own airline and type, and the third, where given,
    // is the airline it is operated for. G-TRAO is BAW's but ends up as TRA in the rows below, so
    // the third value wins over the first there.
    g_regRecords["PH-BXB"] = RegRecord{"MPH", "B772", "KLM", false};
    g_regRecords["PH-BKA"] = RegRecord{"KLM", "B772", "", false};
    g_regRecords["PH-BXC"] = RegRecord{"KLM", "B738", "", false};
    g_regRecords["G-KLMO"] = RegRecord{"BAW", "B772", "KLM", false};
    g_regRecords["G-TRAO"] = RegRecord{"BAW", "B772", "TRA", false};
    g_regRecords["G-XKLM"] = RegRecord{"XYZ", "B772", "KLM", false};
    struct Case {
        const char* what;
        const char* registration; // the aircraft's before the report
        const char* airline;
        const char* title;
        const char* reported;
        bool respawn;
        const char* airlineAfter;
        const char* typeAfter;
    };
    // The callsign is KLM123 in every row, and the airline in the row is the aircraft's current
    // one. For G-XKLM the aircraft is TRA while the callsign and the record's operator are KLM,
    // and it respawns as KLM B772: for a replaced registration the callsign decides. G-KLMO keeps
    // B738 although its record says B772, because without a respawn the identity must go on
    // describing the object on show.
    const Case cases[] = {
        // A registration that was not known, or was the callsign: its own livery or its record.
        {"a livery of its own, the record's airline", "", "KLM", "KLM B738", "PH-BXB", true, "MPH", "B772"},
        {"its own livery is the one shown", "", "KLM", "KLM B738 PH-BXB", "PH-BXB", false, "KLM", "B738"},
        {"another airline's aircraft", "", "KLM", "KLM B738", "G-EUUX", true, "BAW", "B772"},
        {"operated for the aircraft's airline", "", "KLM", "KLM B738", "G-KLMO", false, "KLM", "B738"},
        {"operated for another airline", "", "KLM", "KLM B738", "G-TRAO", true, "TRA", "B772"},
        {"the callsign stood for it", "KLM123", "KLM", "KLM B738", "G-EUUX", true, "BAW", "B772"},
        {"a record like the aircraft", "", "KLM", "KLM B738", "PH-BXC", false, "KLM", "B738"},
        // A known registration replaced: only when the callsign's airline flies the new one.
        {"the callsign's airline flies it", "PH-BXA", "KLM", "KLM B738", "PH-BKA", true, "KLM", "B772"},
        {"the callsign's airline operates it", "PH-BXA", "TRA", "KLM B738", "G-XKLM", true, "KLM", "B772"},
        {"another airline flies it", "PH-BXA", "KLM", "KLM B738", "G-EUUX", false, "KLM", "B738"},
        {"operated for the aircraft's airline", "PH-BXA", "KLM", "KLM B738", "G-KLMO", false, "KLM", "B738"},
        {"the same airline and type", "PH-BXA", "KLM", "KLM B738", "PH-BXC", false, "KLM", "B738"},
        {"no record", "PH-BXA", "KLM", "KLM B738", "PH-ZZZ", false, "KLM", "B738"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The old engine is destroyed before the new one is built. Assignment alone would build
        // the second while the first still held the same link, clock and batch.
        engine.reset();
        engine = std::make_unique<TrafficEngine>(link, clock, batch);
        createFlight(20001);
        confirm(20001, 300);
        LiveAc& ac = live(20001);
        ASSERT_EQ(ac.simStatus, SimStatus::active);
        // Set after activation, since creating the flight fills these values itself; the row's
        // starting state has to be in place just before the report.
        ac.identity.registration = c.registration;
        ac.identity.airline = c.airline;
        ac.containerTitle = c.title;
        LiveAcReport changed = report(20001, 2000, engine->engineTick + 500);
        changed.flightInfo.registration = c.reported;
        apply(changed);
        EXPECT_EQ(ac.simStatus == SimStatus::liveryrespawn, c.respawn);
        EXPECT_EQ(ac.identity.airline, c.airlineAfter);
        EXPECT_EQ(ac.identity.icaoType, c.typeAfter);
        // The new registration is stored whether or not the aircraft respawns, so the next report
        // with it is no longer a change.
        EXPECT_EQ(ac.identity.registration, c.reported);
        EXPECT_EQ(engine->titleCache.contains(20001), !c.respawn) << "a respawn chooses its livery afresh";
    }
}

TEST_F(ReportIntakeTest, ABufferedAircraftTakesEveryNewIdentityValue) {
    apply(report(20001, 1000, 100));
    // Three updates for an aircraft not yet sent to the simulator. The middle one is empty and
    // must neither clear the values nor stop the last one from replacing them.
    const struct {
        double time;
        const char* destination;
        const char* origin;
        const char* callsign;
        const char* registration;
    } reports[] = {{1010, "EGLL", "EHAM", "KLM124", "PH-BXA"},
                   {1020, "", "", "", ""}, // nothing reported: nothing lost
                   {1030, "EDDF", "LFPG", "KLM125", "PH-BXC"}};
    for (const auto& r : reports) {
        LiveAcReport next =
            report(20001, r.time, static_cast<EngineTick>(r.time - 1000) * 100 + 100, true, r.callsign);
        next.flightInfo.destination = r.destination;
        next.flightInfo.origin = r.origin;
        next.flightInfo.registration = r.registration;
        apply(next);
    }
    const FlightInfo& identity = live(20001).identity;
    EXPECT_EQ(live(20001).simStatus, SimStatus::buffer);
    EXPECT_EQ(identity.destination, "EDDF");
    EXPECT_EQ(identity.origin, "LFPG");
    EXPECT_EQ(identity.callsign, "KLM125");
    EXPECT_EQ(identity.registration, "PH-BXC");
    // The first report and the three updates: the one without identity values still counts as a
    // position.
    EXPECT_EQ(live(20001).reports.size(), 4u);
}

TEST_F(ReportIntakeTest, AParkedAircraftRespawnsFromItsStandWithItsQueueCut) {
    createFlight(20001);
    confirm(20001, 300);
    LiveAc& ac = live(20001);
    ac.phase = FlightPhase::parked;
    ac.heading = 1.0;
    // Adds three reports, each later and further north than the head, so that keeping the wrong
    // one would show in its latitude.
    for (int i = 1; i <= 3; ++i) {
        PosReport later = ac.reports.front();
        later.playTick += 1000 * i;
        later.lat += 0.001 * i;
        ac.reports.push_back(later);
    }
    // A copy, because the respawn puts a new report at the front of the queue.
    const PosReport head = ac.reports.front();
    engine->liveryRespawn(ac);
    EXPECT_EQ(ac.simStatus, SimStatus::liveryrespawn);
    ASSERT_EQ(ac.reports.size(), 2u) << "the stand's report and its copy; the later ones go";
    EXPECT_TRUE(ac.reports[0].stopped);
    EXPECT_EQ(ac.reports[0].playTick, engine->engineTick + 1);
    EXPECT_TRUE(ac.reports[1].stopped);
    EXPECT_EQ(ac.reports[1].lat, head.lat);
    // The aircraft's heading is in radians and a report's track in degrees, so 1.0 becomes about
    // 57.3. The track comes from the heading it is parked at.
    EXPECT_NEAR(ac.reports[1].track, 1.0 * kRadToDeg, 1e-9);
}

TEST_F(ReportIntakeTest, IdentityChangeWithoutRespawnKeepsPhaseAndLivery) {
    // A taxiing aircraft heading east whose registration and callsign change: without respawns
    // the simulator object keeps its livery, so the record keeps it too, and its phase.
    GUID_CHANGES.value = false;
    // The real motion code goes into the slot, because the end of this test depends on how the
    // heading follows the reports.
    engine->slots.motion = std::make_shared<LiveMotion>();
    auto east = [&](double time, std::int64_t tick, const std::string& callsign, const std::string& reg) {
        LiveAcReport r = report(20001, time, tick, false, callsign);
        r.flightInfo.registration = reg;
        r.pos.lat = 51.0;
        // The position moves at the reported 15 kt: 10 s is 0.042 nm, about 77 m. Speed, track and
        // position therefore agree, and intake has no reason to drop a report as off its track.
        r.pos.lon = 6.0 + (time - 1000) * 15 / 3600.0 / 60.0 / std::cos(51.0 * kDegToRad);
        r.pos.gs = 15;
        r.pos.tas = 15;
        r.pos.track = 90;
        return r;
    };
    // Reports are due at ticks 300, 1300, 2300 and 3300, so the aircraft still has track ahead of
    // it when it becomes active.
    for (int i = 0; i < 4; ++i) {
        apply(east(1000 + 10 * i, 300 + 1000 * i, "KLM123", "PH-BXA"));
    }
    tickTo(300);
    ASSERT_EQ(link.creations.size(), 1u);
    confirm(20001, 300);
    LiveAc& ac = live(20001);
    ASSERT_EQ(ac.simStatus, SimStatus::active);
    ASSERT_EQ(ac.phase, FlightPhase::taxi);
    ASSERT_EQ(ac.containerTitle, "KLM B738");
    // The new identity arrives with the reports due at 4300, 5300 and 6300, continuing the same
    // line and spacing.
    for (int i = 4; i < 7; ++i) {
        apply(east(1000 + 10 * i, 300 + 1000 * i, "BAW9", "G-EUUX"));
    }
    EXPECT_EQ(ac.simStatus, SimStatus::active) << "no respawn";
    EXPECT_EQ(ac.identity.callsign, "BAW9");
    EXPECT_EQ(ac.identity.icaoType, "B772") << "the record keeps the new identity";
    EXPECT_EQ(ac.containerTitle, "KLM B738") << "the title of the object the simulator shows";
    EXPECT_TRUE(engine->titleCache.contains(20001));
    double worstOffEast = 0;
    // Runs past 4300 and 5300, where the new identity's reports come into play, and stops before
    // the last one at 6300, so there is still a report to steer for.
    while (engine->engineTick.load() < 6000) {
        engine->tick();
        // The worst deviation over all ticks is kept, since a spin could be over again by the last
        // one. East is half pi in radians; the difference comes back in degrees.
        worstOffEast = std::max(worstOffEast, gf_angleDiffDeg(ac.heading, kPi / 2));
    }
    EXPECT_EQ(ac.phase, FlightPhase::taxi);
    EXPECT_LT(worstOffEast, 5) << "it taxis on instead of spinning";
}

TEST_F(ReportIntakeTest, RespawnWithoutObjectIsDroppedNotStuck) {
    apply(report(20001, 1000, 100));
    LiveAc& ac = live(20001);
    ac.simStatus = SimStatus::active; // an object id that never came
    engine->liveryRespawn(ac);
    EXPECT_NE(logText().find("liveryRespawn removing act"), std::string::npos);
    // The respawn only marks the record, which keeps the reference readable here; the next tick
    // takes it out of the list.
    EXPECT_TRUE(ac.dropped);
    engine->tick();
    EXPECT_TRUE(engine->liveAcs.empty());
}

TEST_F(ReportIntakeTest, BufferedLoadIsRefusedWhileTheLoopRuns) {
    std::vector<LiveAcReport> reports{report(20001, 1000, 100)};
    // No loop runs in this test: the flag alone decides whether a load from outside is accepted.
    engine->setMainLoopRunning(true);
    gf_engineFeed().applyReports(reports);
    EXPECT_TRUE(engine->liveAcs.empty());
    EXPECT_NE(logText().find("applyReports refused"), std::string::npos);
    engine->setMainLoopRunning(false);
    // The same call succeeds once the flag is down, so the refusal depended on the loop and not on
    // the reports.
    gf_engineFeed().applyReports(reports);
    EXPECT_EQ(engine->liveAcs.size(), 1u);
}

TEST_F(ReportIntakeTest, TheLoopStartsOnlyAfterABufferedLoadItRacedEnds) {
    // The load holds the engine's lists while it applies; a loop that started meanwhile would
    // tick on them from the other thread.
    struct Slow : MotionSlot {
        // Holds the load in the middle of a report. It announces that it is inside, then waits for
        // word that the loop has started, which gives a faulty start the chance to get through
        // while nothing is applied yet.
        void decodeExisting(TrafficEngine& e, LiveAc& ac, const PosReport& r) override {
            std::unique_lock lock(mutex);
            inside = true;
            changed.notify_all();
            // The wait gives up the mutex, so the test thread can look at the flags. It must time
            // out: when the engine behaves, the test thread is blocked in setMainLoopRunning and
            // cannot set loopStarted, and without the 300 ms both threads would wait for each
            // other.
            changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return loopStarted; });
            MotionSlot::decodeExisting(e, ac, r);
            applied = true;
        }
        std::mutex mutex;
        std::condition_variable changed;
        bool inside = false;
        bool loopStarted = false;
        bool applied = false;
    };
    auto slow = std::make_shared<Slow>();
    engine->slots.motion = slow;
    // The hook runs for reports of known aircraft, so the record has to exist before the load
    // starts.
    apply(report(20001, 1000, 100));
    std::vector<LiveAcReport> load{report(20001, 1010, 1100)};
    std::thread reader([&] { gf_engineFeed().applyReports(load); });
    {
        std::unique_lock lock(slow->mutex);
        // The start is tried only once the load is known to be inside. The predicate also covers a
        // notification that came before this wait began.
        slow->changed.wait(lock, [&] { return slow->inside; });
    }
    // Has to block here until the load has finished.
    engine->setMainLoopRunning(true);
    bool appliedFirst = false;
    {
        std::lock_guard lock(slow->mutex);
        // Read under the mutex the hook uses. Had the start not waited, the hook would still be in
        // its timed wait and applied would be false.
        appliedFirst = slow->applied;
        slow->loopStarted = true;
    }
    slow->changed.notify_all();
    // The load and the queue belong to the other thread until it ends, so the join comes before
    // the queue is read and before the load goes out of scope.
    reader.join();
    EXPECT_TRUE(appliedFirst) << "the loop started while the load was applying";
    EXPECT_EQ(live(20001).reports.size(), 2u);
}

TEST_F(ReportIntakeTest, AnExceptionDropsOnlyItsReport) {
    struct Throwing : MotionSlot {
        // Throws for a known aircraft, so the first report of each aircraft still gets through and
        // the second one of 20001 fails.
        void decodeExisting(TrafficEngine&, LiveAc&, const PosReport&) override {
            throw std::runtime_error("leg too long");
        }
    };
    engine->slots.motion = std::make_shared<Throwing>();
    apply(report(20001, 1000, 100));
    apply(report(20001, 1010, 200));
    apply(report(20002, 1000, 100, true, "BAW1", "A320"));
    // The failed report costs neither the record of 20001 nor the report that follows for 20002.
    EXPECT_EQ(engine->liveAcs.size(), 2u);
    EXPECT_NE(logText().find("lf_applyReport exception leg too long"), std::string::npos);
}

} // namespace
} // namespace vrn::test
