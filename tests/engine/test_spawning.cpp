// Admission and creation of buffered live aircraft, and the pace of creations and removals.
#include <gtest/gtest.h>

#include "engine/live_stands.h"
#include "engine_test_support.h"

namespace vrn::test {
namespace {

// Feeds reports to an engine and ticks it by hand, to see when a buffered aircraft becomes a
// creation request, when it is dropped instead, and how fast the queues drain to the simulator
// link. Reports wait with status buffer; the tick that admits an aircraft sets adding2sim and
// queues a request in liveCreateQueue, and a later tick passes that on to link.creations. Time is
// the engine's tick counter, with 100 ticks to a second of report time. Loops over cases share one
// engine and clear its containers before reusing an id.
class SpawningTest : public EngineTest {
protected:
    // 20001 and 20002 active with MAX_LIVE_SEL 2; the user at 51 N 6 E.
    void twoActiveAtTheMaximum() {
        MAX_LIVE_SEL.value = 2;
        link.userState.latitude = 51.0;
        link.userState.longitude = 6.0;
        createFlight(20001);
        confirm(20001, 300);
        createFlight(20002, 0, true, "KLM2");
        confirm(20002, 301);
    }
};

TEST_F(SpawningTest, SpawnStartsAheadOfTheHeadReport) {
    struct Case {
        bool airborne;
        double speed;
        std::int32_t lead;
    };
    // The lead is 300 ticks for an aircraft moving on the ground and 100 for a flying or a
    // standing one. With due at 1000, the taxiing aircraft leaves the buffer in tick 700 and the
    // other two in tick 900; ticks 699 and 899 must still leave them waiting.
    for (const Case& c : {Case{true, 250, 100}, Case{false, 10, 300}, Case{false, 0, 100}}) {
        engine->liveAcs.clear();
        engine->addingStack.clear();
        engine->liveCreateQueue.clear();
        const EngineTick due = engine->engineTick + 1000;
        LiveAcReport first = report(20001, 1000, due, c.airborne);
        first.pos.gs = c.speed;
        LiveAcReport second = report(20001, 1020, due + 2000, c.airborne);
        second.pos.gs = c.speed;
        apply(first);
        apply(second);
        tickTo(due - c.lead - 1);
        engine->tick(); // the tick numbered due - lead - 1 still waits
        EXPECT_EQ(live(20001).simStatus, SimStatus::buffer) << c.lead;
        engine->tick();
        EXPECT_NE(live(20001).simStatus, SimStatus::buffer) << c.lead;
    }
}

TEST_F(SpawningTest, AdmissionDropsAndHeadRemovals) {
    apply(report(20001, 1000, 0)); // a single report at its time
    apply(report(20002, 1000, 0, true, "KLM2"));
    // The ground reports follow the airborne head of tick 0 at ticks 1000 and 2000. An airborne
    // head followed by ground reports is no start for a spawn, so the tick takes it off and leaves
    // two of the three.
    for (double time : {1010.0, 1020.0}) { // airborne, then ground
        LiveAcReport ground =
            report(20002, time, static_cast<std::int32_t>(time - 1000) * 100, false, "KLM2");
        ground.pos.gs = 30;
        apply(ground);
    }
    engine->tick();
    EXPECT_EQ(engine->findLive(20001), nullptr) << "dropped and swept";
    ASSERT_NE(engine->findLive(20002), nullptr);
    EXPECT_EQ(live(20002).reports.size(), 2u) << "the mixed queue lost its head";

    BLOCK_CALLSIGN.value = "KLM3";
    feedFlight(20003, 0, true, "KLM3");
    engine->tick();
    EXPECT_EQ(engine->findLive(20003), nullptr);
    BLOCK_CALLSIGN.value = "";

    MAX_LIVE_SEL.value = 0;
    feedFlight(20004, 0, true, "KLM4");
    engine->tick();
    EXPECT_EQ(engine->findLive(20004), nullptr);
}

TEST_F(SpawningTest, GhostCallsignsAreNotSpawned) {
    engine->slots.stands = std::make_shared<LiveStands>();
    const struct {
        const char* what;
        bool listed;     // removed as a ghost before
        bool flightLive; // the flight it stands for is known
        bool spawned;
    } cases[] = {{"a removed ghost", true, false, false},
                 {"the ghost of a live flight", false, true, false},
                 {"a lone flight ending in '_'", false, false, true}};
    for (const auto& c : cases) {
        engine->liveAcs.clear();
        engine->ghostCallsigns.clear();
        if (c.listed) {
            engine->ghostCallsigns.push_back("DLH400_");
        }
        if (c.flightLive) {
            // Due 5000 ticks ahead, far beyond the spawn lead, this flight is still buffered when
            // its ghost is examined. Being known is enough; it need not be in the simulator.
            feedFlight(20001, engine->engineTick + 5000, true, "DLH400");
        }
        feedFlight(20002, engine->engineTick, true, "DLH400_");
        engine->tick();
        const LiveAc* ghost = engine->findLive(20002);
        // The two checks together rule out a third outcome: a ghost still waiting in the buffer
        // would pass the first one with spawned false, but fail the second.
        EXPECT_EQ(ghost != nullptr && ghost->simStatus == SimStatus::adding2sim, c.spawned) << c.what;
        EXPECT_EQ(ghost == nullptr, !c.spawned) << c.what << ": dropped and swept";
    }
}

TEST_F(SpawningTest, ReportsInConflictWithTheUserAreConsumedBeforeSpawning) {
    struct Ahead : MotionSlot {
        bool aheadOfUser(const TrafficEngine&, const LiveAc&, const PosReport&) const override {
            return ahead;
        }
        bool ahead = false;
    };
    auto motion = std::make_shared<Ahead>();
    engine->slots.motion = motion;
    const bool airCheck = COLLISION_USER_AIR.value;
    const bool groundCheck = COLLISION_USER_GND.value;
    struct Case {
        const char* what;
        bool userOnGround;
        bool checkOn; // COLLISION_USER_AIR for a flying user, COLLISION_USER_GND on the ground
        bool ahead;   // the head lies in the window ahead of the user
        bool conflict;
        double userKt;
        bool headAirborne;
        double headKt;
        double metres; // from the user
        bool consumed;
        // The flag and the return value are separate results: a head on the user's spot is
        // consumed without starting a conflict, while a slow head 600 m off is kept and the
        // earlier conflict stays set.
        bool conflictAfter;
    };
    // For a flying user the head goes when it lies ahead or a conflict was already set. For a user
    // on the ground an earlier conflict takes the head if the user rolls at 10 kt, if the head
    // taxis at 10 kt, or if it stands within 500 m: 400 m goes, 600 m at 5 kt stays. Without an
    // earlier conflict a ground head goes at 100 m and stays at 160 m.
    const Case cases[] = {
        {"ahead of a flying user", false, true, true, false, 0, true, 250, 3000, true, true},
        {"ahead, the check off", false, false, true, false, 0, true, 250, 3000, false, false},
        {"an earlier conflict goes on", false, true, false, true, 0, true, 250, 3000, true, true},
        {"clear of a flying user", false, true, false, false, 0, true, 250, 3000, false, false},
        {"earlier conflict, the user rolls", true, true, false, true, 10, true, 250, 3000, true, true},
        {"earlier conflict, a fast taxiing head", true, true, false, true, 0, false, 10, 1000, true, true},
        {"earlier conflict, a head within 500 m", true, true, false, true, 0, false, 0, 400, true, true},
        {"earlier conflict, a slow head far off", true, true, false, true, 0, false, 5, 600, false, true},
        {"earlier conflict, an airborne head", true, true, false, true, 0, true, 250, 400, false, true},
        {"on the user's spot", true, true, false, false, 0, false, 5, 100, true, false},
        {"on the user's spot, the check off", true, false, false, false, 0, false, 5, 100, false, false},
        {"beside the user", true, true, false, false, 0, false, 5, 160, false, false},
        {"over the user on the ground", true, true, false, false, 0, true, 250, 100, false, false},
    };
    engine->userStateCopy.latitude = 51.0;
    engine->userStateCopy.longitude = 6.0;
    for (const Case& c : cases) {
        engine->liveAcs.clear();
        for (double time : {1000.0, 1020.0, 1040.0}) { // standing reports 20 s apart are not thinned
            LiveAcReport r =
                report(20001, time, static_cast<std::int32_t>(time - 1000) * 100, c.headAirborne);
            // A degree of latitude is about 111195 m, so 400 m puts the head 0.0036 degrees north
            // of the user. The time term is zero for the head, which keeps its distance exact, and
            // shifts the later reports by 22 m per 20 s.
            r.pos.lat = 51.0 + c.metres / 111194.9266 + (time - 1000) * 1e-5;
            r.pos.gs = c.headKt;
            apply(r);
        }
        LiveAc& ac = live(20001);
        ASSERT_EQ(ac.reports.size(), 3u) << c.what;
        link.onGround = c.userOnGround;
        // checkOn goes to the switch that fits the user's state, and the other switch stays on.
        // With the user on the ground and checkOn false, the air check is on, yet it must not
        // consume the head on the user's spot.
        COLLISION_USER_AIR.value = c.userOnGround || c.checkOn;
        COLLISION_USER_GND.value = !c.userOnGround || c.checkOn;
        motion->ahead = c.ahead;
        engine->userStateCopy.groundSpeed = c.userKt;
        ac.userConflict = c.conflict;
        EXPECT_EQ(engine->skipReportNearUser(ac), c.consumed) << c.what;
        EXPECT_EQ(ac.reports.size(), c.consumed ? 2u : 3u) << c.what;
        EXPECT_EQ(ac.userConflict, c.conflictAfter) << c.what;
    }

    // The tick asks before it creates: a head on the user's spot is consumed, not spawned.
    engine->liveAcs.clear();
    link.onGround = true;
    COLLISION_USER_GND.value = true;
    link.userState = engine->userStateCopy;
    for (double time : {1000.0, 1020.0, 1040.0}) {
        LiveAcReport r =
            report(20001, time, engine->engineTick + static_cast<std::int32_t>(time - 1000) * 100, false);
        r.pos.lat = 51.0 + 100 / 111194.9266;
        r.pos.gs = 5;
        apply(r);
    }
    engine->tick();
    EXPECT_EQ(live(20001).simStatus, SimStatus::buffer);
    EXPECT_EQ(live(20001).reports.size(), 2u);
    COLLISION_USER_AIR.value = airCheck;
    COLLISION_USER_GND.value = groundCheck;
}

TEST_F(SpawningTest, WithoutLiveryTheKeyIsRememberedOnlyWithARegistration) {
    LiveAcReport first = report(20001, 1000, 0, true, "DLH1", "A320");
    first.flightInfo.registration = "D-AIZZ";
    LiveAcReport second = first;
    second.reportTime = 1010;
    second.pos.playTick = 1000;
    apply(first);
    apply(second);
    feedFlight(20002, 0, true, "DLH2", "A320");
    engine->tick();
    EXPECT_TRUE(engine->liveAcs.empty());
    // Both flights lack a livery and are swept, but one key remains: airline, type and
    // registration joined by blanks. The flight without a registration leaves none.
    ASSERT_EQ(engine->noLiveryKeys.size(), 1u);
    EXPECT_EQ(*engine->noLiveryKeys.begin(), "DLH A320 D-AIZZ");
}

TEST_F(SpawningTest, SpawnedAircraftGetsLiveryHeadingPitchAndRequest) {
    struct Case {
        double vs;
        double pitchDeg;
    };
    std::int32_t id = 20001;
    for (const Case& c : {Case{-4000, 2.5}, Case{3000, -11.8}, Case{0, -3}}) {
        const std::string callsign = "KLM" + std::to_string(id);
        LiveAcReport first = report(id, 1000, engine->engineTick, true, callsign);
        first.pos.vs = c.vs;
        apply(first);
        apply(report(id, 1010, engine->engineTick + 1000, true, callsign));
        engine->tick();
        LiveAc& ac = live(id);
        ASSERT_EQ(ac.simStatus, SimStatus::adding2sim);
        EXPECT_NEAR(ac.pitch / kDegToRad, c.pitchDeg, 1e-9) << c.vs;
        EXPECT_EQ(ac.containerTitle, "KLM B738");
        EXPECT_EQ(ac.phase, FlightPhase::flying);
        EXPECT_NEAR(ac.heading, 0.0, 1e-9) << "the bearing to the next report, due north";
        EXPECT_EQ(engine->titleCache.at(id), "KLM B738");
        EXPECT_EQ(engine->identityCheckQueue.back(), id);
        ++id;
    }
    ASSERT_EQ(engine->liveCreateQueue.size(), 3u);
    const CreateRequest& request = engine->liveCreateQueue.front();
    EXPECT_EQ(request.tailNumber, "KLM20001");
    EXPECT_EQ(request.containerTitle, "KLM B738");
    EXPECT_EQ(request.aircraftId, 20001);
    // The request carries degrees while the aircraft's own pitch is in radians: 2.5 here against
    // about 0.0436 in ac.pitch.
    EXPECT_NEAR(request.initPos.pitch, 2.5, 1e-9);
    EXPECT_EQ(request.initPos.onGround, 0u);
}

TEST_F(SpawningTest, LiveMaximumMakesRoomFromTheFarthest) {
    twoActiveAtTheMaximum();
    // Without a motion part an aircraft jumps to its head report when that is due.
    auto place = [&](std::int32_t id, double lat) {
        live(id).lat = lat;
        live(id).reports.front().lat = lat;
    };
    place(20001, 52.0); // 60 nm away
    place(20002, 51.05);
    // Due 100 ticks ahead, exactly the lead of an airborne aircraft, the newcomer asks for its
    // place in the very next tick, when both places are taken.
    feedFlight(20003, engine->engineTick + 100, true, "KLM3");
    tickTo(engine->engineTick + 1);
    ASSERT_NE(engine->findLive(20003), nullptr);
    EXPECT_EQ(live(20003).simStatus, SimStatus::adding2sim);
    EXPECT_EQ(live(20001).simStatus, SimStatus::removingfromsim);
    EXPECT_EQ(live(20002).simStatus, SimStatus::active);

    // Nothing farther than the newcomer: it is dropped.
    place(20002, 51.001);
    MAX_LIVE_SEL.value = 1;
    feedFlight(20004, engine->engineTick + 100, true, "KLM4");
    engine->tick();
    EXPECT_EQ(engine->findLive(20004), nullptr);
}

TEST_F(SpawningTest, ARemovalEarlierInTheTickFreesItsPlace) {
    twoActiveAtTheMaximum();
    live(20001).lat = 52.0; // the farthest, 60 nm away
    live(20001).reports.front().lat = 52.0;
    live(20002).reports.clear(); // its stream ends: this tick removes it
    feedFlight(20003, engine->engineTick + 100, true, "KLM3");
    // The end of its stream takes 20002 out of the count, from 2 to 1, before the newcomer is
    // admitted and brings it back to 2. If the leaving aircraft still counted, 20001 as the
    // farthest would have to go as well.
    engine->tick();
    EXPECT_EQ(live(20002).simStatus, SimStatus::removingfromsim);
    EXPECT_EQ(live(20003).simStatus, SimStatus::adding2sim);
    EXPECT_EQ(live(20001).simStatus, SimStatus::active) << "one removal frees one place";
}

TEST_F(SpawningTest, ManyWaitingRequestsCostABirthAircraftAReport) {
    // Eleven waiting requests are enough to hold a newcomer back. Its head is due now and would
    // otherwise spawn it; instead the head is given up and the report for tick 1000 takes its
    // place.
    for (int i = 0; i < 11; ++i) {
        engine->liveCreateQueue.push_back(CreateRequest{});
    }
    apply(report(20001, 1000, 0));
    apply(report(20001, 1010, 1000));
    apply(report(20001, 1020, 2000));
    engine->tick();
    EXPECT_EQ(live(20001).reports.size(), 2u);
    EXPECT_EQ(live(20001).simStatus, SimStatus::buffer);
}

TEST_F(SpawningTest, RemovalsEveryTenTicksCreationsEveryFifty) {
    // Starting just after tick 100 puts the next removal slot at tick 110 and the next creation
    // slot at tick 150. Each slot passes on one entry from the front of its queue.
    tickTo(101);
    engine->removalQueue.push_back(500);
    engine->removalQueue.push_back(501);
    CreateRequest a;
    a.aircraftId = 20001;
    CreateRequest b;
    b.aircraftId = 20002;
    engine->liveCreateQueue.push_back(a);
    engine->liveCreateQueue.push_back(b);
    tickTo(110);
    EXPECT_TRUE(link.removals.empty());
    engine->tick(); // tick 110
    EXPECT_EQ(link.removals, std::vector<std::uint32_t>{500});
    tickTo(150);
    EXPECT_TRUE(link.creations.empty());
    engine->tick();
    ASSERT_EQ(link.creations.size(), 1u);
    tickTo(200);
    EXPECT_EQ(link.creations.size(), 1u);
    engine->tick();
    ASSERT_EQ(link.creations.size(), 2u);
    EXPECT_EQ(link.creations[1].aircraftId, 20002);
}

TEST_F(SpawningTest, StaticsArePlacedOnlyWhenNoLiveCreationWaits) {
    struct CountingParking : ParkingSlot {
        // Takes one candidate per call, so the stack shrinks as the calls are counted. The stack
        // must not be empty here, because pop_back on an empty container is undefined.
        void placeStatic(TrafficEngine& engine) override {
            ++placed;
            engine.toParkStack.pop_back();
        }
        int placed = 0;
    };
    auto parking = std::make_shared<CountingParking>();
    engine->slots.parking = parking;
    engine->tick();
    engine->toParkStack.resize(2);
    engine->liveCreateQueue.push_back(CreateRequest{});
    CreateRequest parked;
    parked.aircraftId = 5;
    engine->staticCreateQueue.push_back(parked);
    tickTo(51);
    EXPECT_EQ(parking->placed, 0);
    EXPECT_EQ(link.creations.size(), 1u);
    // Tick 50 spent its slot on the live request alone. With that queue empty, tick 100 does two
    // things: it asks for one placement and sends the static request that was already waiting.
    tickTo(101);
    EXPECT_EQ(parking->placed, 1);
    ASSERT_EQ(link.creations.size(), 2u);
    EXPECT_EQ(link.creations[1].aircraftId, 5);
}

} // namespace
} // namespace vrn::test
