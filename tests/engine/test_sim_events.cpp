// Simulator events: creation and activation with its light toggles, late and repeated events,
// removals, ground contact, the static CG, blocked callsigns, refused creations, flight plans.
#include <gtest/gtest.h>

#include "core/program_state.h"
#include "engine_test_support.h"

namespace vrn::test {
namespace {

// Simulator events are queued on a fake link, the engine is ticked, and the effect is read from
// its records and from the requests, client events and removals the link has recorded. An event
// names its object first and the aircraft's id second; creations and refusals are matched by the
// aircraft's id, removals and measured data by the object. A created object first waits among the
// pending creations and becomes active about 200 ticks later, so many tests step through or cut
// into that wait. Removals pass through a queue and reach the link some ticks later, which is why
// tests run extra ticks before they look there.
class SimEventsTest : public EngineTest {
protected:
    std::size_t count(std::uint32_t eventId) const {
        return static_cast<std::size_t>(
            std::count_if(link.clientEvents.begin(), link.clientEvents.end(),
                          [&](const QueuedClientEvent& e) { return e.eventId == eventId; }));
    }
    // Searches from the newest event backwards, so it gives the last value sent for this light.
    // With no such event it returns 99, which matches neither the 0 nor the 1 a test expects.
    std::uint32_t lightValue(std::uint32_t eventId) const {
        for (auto it = link.clientEvents.rbegin(); it != link.clientEvents.rend(); ++it) {
            if (it->eventId == eventId) {
                return it->data;
            }
        }
        return 99;
    }
};

// Flight plans written to the test folder.
struct FilePlans : FlightPlanSlot {
    explicit FilePlans(std::filesystem::path dir) : folder(std::move(dir)) {}
    // The file is named after the simulator's object id, so a plan can be written only once the
    // object is known.
    std::filesystem::path flightPlanPath(std::uint32_t objectId) const override {
        return folder / (std::to_string(objectId) + ".pln");
    }
    bool writeFlightPlan(const LiveAc&, const std::filesystem::path& path) override {
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete when the method returns.
        std::ofstream(path) << "plan";
        return true;
    }
    // Keeps the ids in the order they are reported, for live and static aircraft alike.
    void reportCreationFailure(TrafficEngine&, const StaticAc& ac) override { refused.push_back(ac.acId); }
    std::filesystem::path folder;
    std::vector<std::int32_t> refused;
};

TEST_F(SimEventsTest, CreatedObjectTogglesLightsAndActivatesAfter200Ticks) {
    createFlight(20001);
    // Drops what earlier steps sent, so that the counts below belong to this creation.
    link.clientEvents.clear();
    link.simulate({2, 20001, 0, SimEventKind::liveCreated, 0, 3000});
    engine->tick();
    EXPECT_EQ(live(20001).objectId, 0u) << "object id 2 is never ours";
    EXPECT_TRUE(engine->pendingCreated.empty());

    live(20001).alt = 12000;
    // With its next report this far off, nothing moves the aircraft during the 201 ticks, and it
    // is still at 12000 ft when the lights are chosen.
    live(20001).reports.front().playTick = 1000000; // keeps its altitude while waiting
    link.simulate({300, 20001, 0, SimEventKind::liveCreated, 0, 3000});
    std::vector<int> toggles;
    // The first of these ticks takes the event in, and the wait runs from there: the status is
    // checked at tick 200, still waiting, and after tick 201, active. Comparing the count before
    // and after each tick gives the tick on which a toggle was sent.
    for (int i = 1; i <= 201; ++i) {
        const std::size_t before = count(evAllLightsToggle);
        engine->tick();
        if (count(evAllLightsToggle) > before) {
            toggles.push_back(i);
        }
        if (i == 200) {
            EXPECT_EQ(live(20001).simStatus, SimStatus::adding2sim);
        }
    }
    // The whole list is compared, so an extra toggle fails the test just as a missing or shifted
    // one does.
    EXPECT_EQ(toggles, (std::vector<int>{50, 100}));
    EXPECT_EQ(live(20001).simStatus, SimStatus::active);
    EXPECT_TRUE(engine->pendingCreated.empty());
    EXPECT_EQ(lightValue(evLandingLightsSet), 0u) << "above 10000 ft";
    EXPECT_EQ(lightValue(evLogoLightsSet), 0u);
    // The 3000 comes with the creation event, while the landing lights go by the altitude of 12000
    // ft.
    EXPECT_EQ(lightValue(evCabinLightsSet), 1u) << "3000 ft above ground";
    EXPECT_EQ(count(evEngineAutoStart), 1u);
    ASSERT_FALSE(link.requests.empty());
    // Other requests may surround it, so the CG request is searched for by kind and then checked
    // for the right object.
    const auto cg =
        std::find_if(link.requests.begin(), link.requests.end(), [](const FakeSimLink::Request& r) {
            return r.kind == FakeSimLink::Request::Kind::staticCg;
        });
    ASSERT_NE(cg, link.requests.end());
    EXPECT_EQ(cg->objectId, 300u);
}

TEST_F(SimEventsTest, LateAndRepeatedCreationsRemoveTheirObjects) {
    createFlight(20001);
    // All four events are handled in one tick, in order: the first one claims the record, which
    // makes the second a repeat.
    link.simulate({300, 20001, 0, SimEventKind::liveCreated, 0, 0});
    link.simulate({301, 20001, 0, SimEventKind::liveCreated, 0, 0}); // repeated
    link.simulate({302, 29999, 0, SimEventKind::liveCreated, 0, 0}); // for no record
    link.simulate({2, 29999, 0, SimEventKind::liveCreated, 0, 0});   // never ours
    engine->tick();
    EXPECT_EQ(live(20001).objectId, 300u);
    // Read after one tick, while both objects are still queued. Object 2 is missing from the queue
    // because it is ignored and not removed.
    EXPECT_EQ(engine->removalQueue, (std::deque<std::uint32_t>{301, 302}));
}

TEST_F(SimEventsTest, RemovalRequestedBeforeConfirmationRemovesOnce) {
    createFlight(20001);
    // There is no object id to remove yet, so the wish is kept as a flag and carried out once the
    // object is confirmed.
    engine->removeAircraftFromSim(live(20001)); // the request already went to the link
    ASSERT_TRUE(live(20001).removeAfterCreate);
    confirm(20001, 300);
    ticks(20);
    // The exact list shows that 20 further ticks do not send the removal again while the simulator
    // has yet to confirm it.
    EXPECT_EQ(link.removals, std::vector<std::uint32_t>{300});
    link.simulate({300, 0, 0, SimEventKind::objectRemoved, 0, 0});
    engine->tick();
    EXPECT_EQ(engine->findLive(20001), nullptr);
}

TEST_F(SimEventsTest, ACreationTheSimulatorNeverAnswersTimesOut) {
    createFlight(20001); // the request went to the link at this tick
    // The counter has already moved past the tick that sent the request, hence the 1.
    const EngineTick sent = engine->engineTick - 1;
    createFlight(20002, 0, true, "KLM2");
    // One tick past 6000, a minute at 100 ticks a second. The second flight was sent later and
    // reaches its own limit by the next stop, 100 ticks on.
    tickTo(sent + 6001);
    LiveAc& silent = live(20001);
    EXPECT_EQ(silent.simStatus, SimStatus::adding2sim);
    EXPECT_TRUE(silent.removeAfterCreate) << "a minute without an answer";
    const std::size_t queued = silent.reports.size();
    // Newer than the queued reports and only 5 s ahead, so it is the coming removal that keeps it
    // out.
    apply(report(20001, 1100, engine->engineTick + 500));
    EXPECT_EQ(live(20001).reports.size(), queued) << "it takes no more reports";

    // The other one's object appears in its second minute: it goes as soon as it is active.
    tickTo(sent + 6101);
    ASSERT_TRUE(live(20002).removeAfterCreate);
    confirm(20002, 302);
    EXPECT_EQ(live(20002).simStatus, SimStatus::removingfromsim);
    ticks(20);
    EXPECT_NE(std::find(link.removals.begin(), link.removals.end(), 302u), link.removals.end());

    // No object within a further minute: the record goes and its id is free again.
    tickTo(sent + 12001);
    EXPECT_EQ(engine->findLive(20001), nullptr);
    // Due 50 s ahead, which keeps the new record in the buffer, without a creation of its own
    // under way.
    feedFlight(20001, engine->engineTick + 5000);
    EXPECT_EQ(live(20001).simStatus, SimStatus::buffer);
    // The old creation answered after all: its object is removed.
    link.simulate({301, 20001, 0, SimEventKind::liveCreated, 0, 0});
    ticks(20);
    EXPECT_NE(std::find(link.removals.begin(), link.removals.end(), 301u), link.removals.end());
    // The late object carries the same aircraft id, but the new record has not asked for one and
    // must not adopt it.
    EXPECT_EQ(live(20001).objectId, 0u);
}

TEST_F(SimEventsTest, ALateAnswerDropsTheReportsAlreadyBehind) {
    createFlight(20001);
    const EngineTick first = live(20001).reports.front().playTick;
    // Reports up to 5000 ticks after the first, 1000 ticks apart.
    for (int i = 2; i < 6; ++i) {
        apply(report(20001, 1000 + 10 * i, first + 1000 * i));
    }
    // Confirming takes about 200 more ticks, so the aircraft becomes active near first + 2700. The
    // reports up to first + 2000 are behind by then, and those at 3000, 4000 and 5000 remain, the
    // three counted below.
    tickTo(first + 2500); // the simulator answers 25 s late
    confirm(20001, 300);
    const LiveAc& ac = live(20001);
    ASSERT_EQ(ac.simStatus, SimStatus::active);
    for (const PosReport& r : ac.reports) {
        // The 200 ticks of slack cover the wait between the simulator's answer and activation.
        EXPECT_GE(r.playTick, engine->engineTick - 200) << "not rushed through";
    }
    EXPECT_EQ(ac.reports.size(), 3u);
}

TEST_F(SimEventsTest, AStaticCreationTheSimulatorNeverAnswersTimesOut) {
    StaticAc parked;
    parked.acId = engine->nextStaticId();
    parked.simStatus = SimStatus::adding2sim;
    engine->staticAcs.push_back(parked);
    CreateRequest request;
    // The record and its queued request share this id, which is how the tick of sending finds its
    // way to the record.
    request.aircraftId = parked.acId;
    engine->staticCreateQueue.push_back(request);
    tickTo(6101); // sent at tick 50
    ASSERT_EQ(engine->staticAcs.size(), 1u);
    EXPECT_TRUE(engine->staticAcs[0].removeAfterCreate);
    // Both limits run from tick 50: 6050 marks the record and 12050 erases it, so 6101 and 12101
    // lie just beyond them.
    tickTo(12101);
    EXPECT_TRUE(engine->staticAcs.empty());
}

TEST_F(SimEventsTest, PendingEntryOfAGoneRecordIsDroppedWithItsObject) {
    createFlight(20001);
    link.simulate({300, 20001, 0, SimEventKind::liveCreated, 0, 0});
    engine->tick();
    // Comes while the object still waits among the pending creations, which leaves an entry there
    // without a record.
    link.simulate({0, 20001, 0, SimEventKind::createFailed, 0, 0}); // erases the record
    // Longer than the 200 ticks of waiting, with some to spare for the removal to reach the link.
    ticks(215);
    EXPECT_TRUE(engine->pendingCreated.empty());
    EXPECT_EQ(link.removals, std::vector<std::uint32_t>{300});
}

TEST_F(SimEventsTest, RespawnRemovalDeletesTheFlightPlanAndReturnsToBuffer) {
    msfs2020Selected = false;
    auto plans = std::make_shared<FilePlans>(folder);
    engine->slots.flightPlan = plans;
    // Origin and destination are set inside a lambda that is called on the spot, so the finished
    // report goes straight in.
    apply([] {
        LiveAcReport r = report(20001, 1000, 100);
        r.flightInfo.origin = "AMS";
        r.flightInfo.destination = "LHR";
        return r;
    }());
    apply(report(20001, 1010, 1100));
    ticks(60);
    confirm(20001, 300);
    LiveAc& ac = live(20001);
    ASSERT_TRUE(ac.hasFlightPlan);
    // The plan is written although this simulator is not sent one; the check after this looks at
    // the request alone.
    EXPECT_TRUE(std::filesystem::exists(folder / "300.pln"));
    EXPECT_TRUE(std::none_of(link.requests.begin(), link.requests.end(), [](const FakeSimLink::Request& r) {
        return r.kind == FakeSimLink::Request::Kind::flightPlan;
    })) << "MSFS 2024 takes no flight plan";

    engine->liveryRespawn(ac);
    link.simulate({300, 0, 0, SimEventKind::objectRemoved, 0, 0});
    // Handles the events without a whole tick, because a full tick could already move the buffered
    // aircraft on towards its next creation.
    engine->handleSimEvents();
    EXPECT_EQ(ac.simStatus, SimStatus::buffer);
    EXPECT_EQ(ac.objectId, 0u);
    EXPECT_FALSE(ac.hasFlightPlan);
    EXPECT_FALSE(std::filesystem::exists(folder / "300.pln"));
    // The selection is global and other tests in this file rely on it.
    msfs2020Selected = true;
}

TEST_F(SimEventsTest, FlightPlanSentUnderMsfs2020AndAFailureOnlyLogs) {
    msfs2020Selected = true;
    engine->slots.flightPlan = std::make_shared<FilePlans>(folder);
    LiveAcReport first = report(20001, 1000, 100);
    first.flightInfo.origin = "AMS";
    first.flightInfo.destination = "LHR";
    apply(first);
    apply(report(20001, 1010, 1100));
    ticks(61); // the next tick asks nothing else of the link
    link.simulate({300, 20001, 0, SimEventKind::liveCreated, 0, 0});
    // Fails for exactly one tick, the one that takes in the creation, so the errors counted below
    // come from that event's requests.
    link.failRequests = true;
    engine->tick();
    link.failRequests = false;
    // Failed requests are recorded too. The last one is for the CG, which puts the flight plan
    // second from the end.
    EXPECT_EQ(link.requests[link.requests.size() - 2].kind, FakeSimLink::Request::Kind::flightPlan);
    // Writing the file succeeded, but the aircraft counts as having a plan only if the simulator
    // took it.
    EXPECT_FALSE(live(20001).hasFlightPlan);
    EXPECT_NE(logText().find("creating a flight plan failed"), std::string::npos);
    EXPECT_EQ(link.requestErrors, 1) << "only the CG request reports its failure";
}

TEST_F(SimEventsTest, GroundDataStartsTheTouchdownOrRefreshesTheAltitude) {
    createFlight(20001);
    confirm(20001, 300);
    LiveAc& ac = live(20001);
    // Puts the aircraft in its approach with a pitch and bank that differ from those at rest, so
    // that the touchdown has something to level out.
    ac.approach = true;
    ac.pitch = -0.05;
    ac.bank = 0.1;
    ac.staticPitch = 0.01;
    ac.cgHeightFt = 6;
    link.clientEvents.clear();
    link.simulate({300, 1, 0, SimEventKind::groundData, 100, 7});
    engine->tick();
    EXPECT_TRUE(ac.onGround);
    EXPECT_TRUE(ac.landingRoll);
    EXPECT_FALSE(ac.approach);
    // The pitch goes from -0.05 to the resting 0.01, a change of 0.06 radians spread evenly over
    // the touchdown's ticks.
    EXPECT_NEAR(ac.pitchStep, (0.01 - -0.05) / ac.touchdownTicks, 1e-12);
    EXPECT_EQ(count(evSpoilersSet), 1u);
    ASSERT_EQ(link.requests.back().kind, FakeSimLink::Request::Kind::levers);
    EXPECT_EQ(link.requests.back().levers.throttle1, 100.0);
    EXPECT_EQ(ac.heightAboveGround, 7.0);
    // The ground's 100 ft plus the CG height of 6 ft. The reported height of 7 is stored but plays
    // no part in the altitude.
    EXPECT_EQ(ac.alt, 106.0);

    const std::size_t requests = link.requests.size();
    // A second reading with higher ground and no usable height: the two values are judged apart,
    // so the altitude follows to 206 while the height stays.
    link.simulate({300, 1, 0, SimEventKind::groundData, 200, std::nan("")});
    engine->tick();
    EXPECT_EQ(link.requests.size(), requests) << "already on the ground: no second touchdown";
    EXPECT_EQ(ac.alt, 206.0);
    EXPECT_EQ(ac.heightAboveGround, 7.0) << "a non-finite height is not taken";
}

TEST_F(SimEventsTest, EventsFindTheirAircraftWhereverTheListMovedIt) {
    for (std::int32_t i = 0; i < 3; ++i) {
        createFlight(20001 + i, 0, true, "KLM" + std::to_string(i));
        confirm(20001 + i, 301 + static_cast<std::uint32_t>(i));
    }
    // Looks the record up again each time, since these tests move records around in the list.
    const auto height = [&](std::int32_t acId) { return live(acId).heightAboveGround; };
    // In one drain: a removal moves the last record into the gap, ground data follows for it.
    link.simulate({301, 0, 0, SimEventKind::objectRemoved, 0, 0});
    // Object 303 belongs to 20003, the record that the event before has just moved. A position in
    // the list remembered from before the removal would miss it.
    link.simulate({303, 0, 0, SimEventKind::groundData, 100, 1234});
    engine->tick();
    EXPECT_EQ(engine->findLive(20001), nullptr);
    EXPECT_EQ(height(20003), 1234);
    // In one drain: a new object arrives and its ground data follows.
    feedFlight(20004, engine->engineTick + 100, true, "KLM4");
    tickTo(engine->engineTick + 60);
    ASSERT_EQ(live(20004).simStatus, SimStatus::adding2sim);
    // The ground data names an object that the engine did not know before this drain, so it must
    // be findable as soon as the creation is handled.
    link.simulate({304, 20004, 0, SimEventKind::liveCreated, 0, 3000});
    link.simulate({304, 0, 0, SimEventKind::groundData, 100, 2345});
    engine->tick();
    EXPECT_EQ(height(20004), 2345);
    // A record another part put into the list with its object, and a sweep that closed a gap.
    LiveAc added = live(20002);
    // A copy of 20002 under a new id and object, pushed in without any creation event, so no event
    // has announced object 305.
    added.acId = 20005;
    added.objectId = 305;
    engine->liveAcs.push_back(added);
    // Fetched anew after the push, which may have moved the records in memory.
    live(20002).dropped = true;
    link.simulate({305, 0, 0, SimEventKind::groundData, 100, 456});
    engine->tick(); // the sweep moves the records behind 20002 up
    EXPECT_EQ(height(20005), 456);
    link.simulate({304, 0, 0, SimEventKind::groundData, 100, 567});
    link.simulate({305, 0, 0, SimEventKind::groundData, 100, 678});
    // Object 302 went with its record. Its data must reach nobody, and the different values would
    // show a wrong recipient.
    link.simulate({302, 0, 0, SimEventKind::groundData, 100, 999});
    engine->tick();
    EXPECT_EQ(height(20004), 567);
    EXPECT_EQ(height(20005), 678);
    EXPECT_EQ(engine->findLiveByObject(302), nullptr);
}

TEST_F(SimEventsTest, StaticCgKeepsOnlyPlausibleValues) {
    createFlight(20001);
    confirm(20001, 300);
    LiveAc& ac = live(20001);
    struct Case {
        double cg;
        double pitchDeg;
        double expectedCg;
        double expectedPitchDeg;
    };
    // The rows run on one aircraft, so each starts from the one before. A CG height of 40 or a
    // non-finite one is refused and the last good 6.25 stays. Pitch behaves differently: 3, -1 and
    // a non-finite value all give 0.7 degrees, and not the 1 degree taken in the first row. The
    // last row shows that a good height is taken even when its pitch is not.
    for (const Case& c : {Case{6.25, 1, 6.25, 1}, Case{40, 3, 6.25, 0.7}, Case{std::nan(""), -1, 6.25, 0.7},
                          Case{8, std::nan(""), 8, 0.7}}) {
        link.simulate({300, 0, 0, SimEventKind::staticCg, c.cg, c.pitchDeg * kDegToRad});
        engine->tick();
        EXPECT_EQ(ac.cgHeightFt, c.expectedCg);
        EXPECT_NEAR(ac.staticPitch, c.expectedPitchDeg * kDegToRad, 1e-12);
    }
}

TEST_F(SimEventsTest, BlockedCallsignsAndRefusedCreations) {
    auto plans = std::make_shared<FilePlans>(folder);
    engine->slots.flightPlan = plans;
    // Due at tick 8000, so it is still in the buffer when its callsign is blocked, while the
    // second flight already has an object.
    feedFlight(20001, 8000, true, "KLM1");
    createFlight(20002, 0, true, "KLM2");
    confirm(20002, 300);
    link.simulate({0, 20001, 0, SimEventKind::callsignBlocked, 0, 0});
    link.simulate({0, 20002, 0, SimEventKind::callsignBlocked, 0, 0});
    engine->tick();
    EXPECT_EQ(engine->findLive(20001), nullptr);
    // An aircraft with an object cannot just be erased: it stays on the list until the simulator
    // has removed the object.
    EXPECT_EQ(live(20002).simStatus, SimStatus::removingfromsim);
    EXPECT_NE(logText().find("will be removed from buffer while blocked"), std::string::npos);

    StaticAc parked;
    parked.acId = 12;
    engine->staticAcs.push_back(parked);
    link.simulate({0, 12, 0, SimEventKind::createFailed, 0, 0});
    link.simulate({0, 20002, 0, SimEventKind::createFailed, 0, 0});
    // An id that belongs to no record; it must not appear among the refused ones.
    link.simulate({0, 777, 0, SimEventKind::createFailed, 0, 0});
    engine->tick();
    EXPECT_TRUE(engine->staticAcs.empty());
    EXPECT_EQ(engine->findLive(20002), nullptr);
    // Order follows the events. The live aircraft is reported too, although its removal was
    // already under way.
    EXPECT_EQ(plans->refused, (std::vector<std::int32_t>{12, 20002}));
}

TEST_F(SimEventsTest, ParkedArrivalRemovesTheStaticOnItsStand) {
    struct OneStand : StandsSlot {
        std::optional<StandPick> findStandOnArrival(TrafficEngine&, LiveAc&) override {
            // Offers stand 3 to any arrival, the number that the static aircraft and the planned
            // one below also carry.
            return StandPick{3, 51.0, 6.0, 1.0, false};
        }
        std::string standName(const TrafficEngine&, std::int32_t) const override { return "A3"; }
    };
    engine->slots.stands = std::make_shared<OneStand>();
    engine->timeOfWeek = gf_packTimeOfWeek(2, 17);
    StaticAc parked;
    parked.acId = 12;
    parked.objectId = 500;
    parked.standNumber = 3;
    parked.simStatus = SimStatus::active;
    parked.identity.callsign = "DLH1*";
    engine->staticAcs.push_back(parked);
    // A parking still planned for the same stand; the arrival has to cancel it, or a second
    // aircraft would be put there.
    ParkCandidate planned;
    planned.standNumber = 3;
    engine->toParkStack = {planned};

    createFlight(20001, 0, false);
    link.simulate({300, 20001, 0, SimEventKind::liveCreated, 0, 0});
    // One tick is enough: an arrival on the ground with a stand is parked as its creation is
    // handled, before the 200 ticks of waiting are over.
    engine->tick();
    LiveAc& ac = live(20001);
    EXPECT_EQ(ac.phase, FlightPhase::parked);
    EXPECT_TRUE(ac.onGround);
    // The slot comes from the engine's packed time of the week, day 2 and half hour 17 as set
    // above.
    EXPECT_EQ(ac.parkSlot.day, 2);
    EXPECT_EQ(ac.parkSlot.halfHour, 17);
    EXPECT_TRUE(engine->toParkStack.empty());
    EXPECT_EQ(engine->staticAcs[0].simStatus, SimStatus::removingfromsim);
    // The stand's name is padded to eight characters, so the spaces are part of the expected text.
    EXPECT_NE(logText().find("A3      : KLM123   parks over static DLH1* \u2014 static will be removed"),
              std::string::npos);
}

} // namespace
} // namespace vrn::test
