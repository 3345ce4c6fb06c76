// Aircraft commands: lever events with their remembered indices, the parked configuration, and
// removal in every state.
#include <gtest/gtest.h>

#include "core/settings.h"
#include "core/window_actions.h"
#include "engine_test_support.h"

namespace vrn::test {
namespace {

// Gives hand-made aircraft records to the engine's commands and checks what comes out: client
// events at the link, flags on the record, and entries in the create and removal queues. The lever
// tests depend on indices the record keeps between calls, so the order of calls within a test
// matters. The removal test walks one command through the states buffer, adding and active, where
// it flags the record, withdraws a request or queues an object for removal. The last test takes
// statics away from under a moving aircraft, one per call.
class AircraftCommandsTest : public EngineTest {
protected:
    // The record belongs to the test and is not in the engine's lists, so a command reaches it
    // only through the reference passed in. Object id 300 is the one the expected events carry.
    StaticAc aircraft(AcCategory category = AcCategory::Large) {
        StaticAc ac;
        ac.objectId = 300;
        ac.category = category;
        return ac;
    }
    // std::exchange returns the events so far and leaves an empty vector behind, so each
    // expectation covers only what was sent since the previous take.
    std::vector<QueuedClientEvent> takeEvents() { return std::exchange(link.clientEvents, {}); }
};

TEST_F(AircraftCommandsTest, LeversSendOnlyChangesAndValidIndices) {
    StaticAc ac = aircraft();
    engine->setThrottle(ac, 2);
    // Index 2 is already remembered in the record, so the repeat adds no event. The expected 8191
    // is about half of the 16383 that index 4 sends further down.
    engine->setThrottle(ac, 2);
    EXPECT_EQ(takeEvents(), (std::vector<QueuedClientEvent>{{300, evThrottleSet, 8191}}));
    engine->setThrottle(ac, -1);
    engine->setThrottle(ac, 5);
    EXPECT_TRUE(takeEvents().empty()) << "a negative or the none index sends nothing";

    engine->setFlaps(ac, 0);
    EXPECT_EQ(takeEvents(), (std::vector<QueuedClientEvent>{{300, evFlapsSet, 0}}))
        << "first flaps always sent";
    engine->setFlaps(ac, 7);
    engine->setFlaps(ac, -2);
    EXPECT_TRUE(takeEvents().empty());
    // A refused index is still stored: after 7 and -2 the record holds -2, although neither call
    // sent anything.
    EXPECT_EQ(ac.flapsIndex, -2);
    EXPECT_NE(logText().find("gf_setFlaps: invalid flaps index"), std::string::npos);

    // Flaps, spoilers and gear send nothing for a rotorcraft, and the asked-for flaps index 2 is
    // not stored either. The throttle event is therefore the single one left after all four calls.
    StaticAc heli = aircraft(AcCategory::Rotorcraft);
    engine->setFlaps(heli, 2);
    engine->setSpoilers(heli, true);
    engine->setGear(heli, true);
    EXPECT_EQ(heli.flapsIndex, 4);
    engine->setThrottle(heli, 4);
    EXPECT_EQ(takeEvents(), (std::vector<QueuedClientEvent>{{300, evThrottleSet, 16383}}));

    // Unlike throttle, spoilers have no remembered value that stops a repeat, so two equal calls
    // give two events.
    engine->setSpoilers(ac, true);
    engine->setSpoilers(ac, true);
    engine->setGear(ac, false);
    EXPECT_EQ(takeEvents(),
              (std::vector<QueuedClientEvent>{
                  {300, evSpoilersSet, 16383}, {300, evSpoilersSet, 16383}, {300, evGearSet, 0}}));
}

TEST_F(AircraftCommandsTest, ParkedConfigurationKeepsCargoCabinsDark) {
    // The setting outlives the test, so it is set to true again at the end.
    NAV_LIGHTS_WHILE_PARKED.value = false;
    StaticAc ac = aircraft();
    ac.standCargo = true;
    engine->setParkedConfig(ac);
    const auto events = takeEvents();
    // An assertion that ends the test, because the lines below read up to index 9.
    ASSERT_EQ(events.size(), 10u);
    EXPECT_EQ(events[0], (QueuedClientEvent{300, evThrottleSet, 0}));
    EXPECT_EQ(events[1], (QueuedClientEvent{300, evFlapsSet, 0}));
    EXPECT_EQ(events[2].eventId, static_cast<std::uint32_t>(evEngineAutoShutdown));
    EXPECT_EQ(events[3], (QueuedClientEvent{300, evNavLightsSet, 0}));
    EXPECT_EQ(events[8], (QueuedClientEvent{300, evLogoLightsSet, 1}));
    // standCargo is what keeps the cabin at 0; the logo lights before it are switched on all the
    // same.
    EXPECT_EQ(events[9], (QueuedClientEvent{300, evCabinLightsSet, 0}));
    NAV_LIGHTS_WHILE_PARKED.value = true;
}

TEST_F(AircraftCommandsTest, RemovalInEveryState) {
    // Buffer: dropped. Adding, request waiting: withdrawn by aircraft id (another type under
    // the same callsign keeps its request). Adding, request gone to the link: removed after creation.
    apply(report(20001, 1000, 9000, true, "KLM1"));
    // The report has only put the aircraft in the buffer. There is no object or request to take
    // back, so a flag on the record is enough.
    LiveAc* ac = &live(20001);
    engine->removeAircraftFromSim(*ac);
    EXPECT_TRUE(ac->dropped);

    CreateRequest mine;
    mine.aircraftId = 20002;
    mine.tailNumber = "KLM2";
    // Both requests carry tail number KLM2 and differ only in aircraft id. Matching by tail number
    // would withdraw 20003 as well.
    CreateRequest sameCallsign = mine;
    sameCallsign.aircraftId = 20003;
    engine->liveCreateQueue = {mine, sameCallsign};
    LiveAc waiting;
    waiting.acId = 20002;
    waiting.identity.callsign = "KLM2";
    waiting.simStatus = SimStatus::adding2sim;
    engine->removeAircraftFromSim(waiting);
    EXPECT_TRUE(waiting.withdrawn);
    ASSERT_EQ(engine->liveCreateQueue.size(), 1u);
    EXPECT_EQ(engine->liveCreateQueue[0].aircraftId, 20003);

    // The copy starts with withdrawn cleared, so finding it still false means this call did not
    // set it. No request for 20004 is queued, which is how the engine tells that the creation has
    // already gone out.
    LiveAc sent = waiting;
    sent.withdrawn = false;
    sent.acId = 20004;
    engine->removeAircraftFromSim(sent);
    EXPECT_TRUE(sent.removeAfterCreate);
    EXPECT_FALSE(sent.withdrawn);

    // Active: released stand, queued removal, cleared selection.
    struct Stands : StandsSlot {
        void setStandOccupied(TrafficEngine&, std::int32_t number, bool occupied) override {
            calls.emplace_back(number, occupied);
        }
        std::vector<std::pair<std::int32_t, bool>> calls;
    };
    struct Window : WindowActions {
        void fillCallsignCombo() override { ++fills; }
        int fills = 0;
    };
    auto stands = std::make_shared<Stands>();
    auto window = std::make_shared<Window>();
    engine->slots.stands = stands;
    gf_setWindowActions(window);
    LiveAc active = waiting;
    active.simStatus = SimStatus::active;
    active.objectId = 300;
    active.standNumber = 7;
    // The selection points at the object being removed, so it must fall back to 0 and the callsign
    // list must be filled once.
    engine->selectedObjectId = 300;
    engine->removeAircraftFromSim(active);
    // The fake window is taken out before the expectations, so later tests do not call into it.
    gf_setWindowActions(nullptr);
    EXPECT_EQ(active.simStatus, SimStatus::removingfromsim);
    EXPECT_EQ(engine->removalQueue.back(), 300u);
    EXPECT_EQ(stands->calls, (std::vector<std::pair<std::int32_t, bool>>{{7, false}}));
    EXPECT_EQ(engine->selectedObjectId, 0u);
    EXPECT_EQ(window->fills, 1);

    // A static without an object is given up and leaves the list with the tick.
    StaticAc parked = aircraft();
    parked.acId = 5;
    parked.objectId = 0;
    parked.simStatus = SimStatus::active;
    engine->staticAcs.push_back(parked);
    // The stored record is passed, not the local copy, because the tick clears the engine's own
    // list.
    engine->removeAircraftFromSim(engine->staticAcs.back());
    EXPECT_NE(logText().find("removeAircraftFromSim removing act"), std::string::npos);
    engine->tick();
    EXPECT_TRUE(engine->staticAcs.empty());
}

TEST_F(AircraftCommandsTest, StaticUnderAMovingAircraftGoesOneAtATime) {
    LiveAc ac;
    ac.identity.callsign = "KLM1";
    ac.onGround = true;
    ac.lat = 51.0;
    ac.lon = 6.0;
    ac.radiusNm = 0.01;
    for (std::uint32_t object : {401u, 402u}) {
        StaticAc parked = aircraft();
        parked.objectId = object;
        parked.simStatus = SimStatus::active;
        parked.standLat = 51.0;
        // 0.0002 degrees of longitude at latitude 51 is about 0.0076 nm, well inside the two radii
        // of 0.01 nm together.
        parked.standLon = 6.0002;
        parked.radiusNm = 0.01;
        engine->staticAcs.push_back(parked);
    }
    StaticsNearby statics(engine->staticAcs);
    engine->removeStaticUnder(ac, statics);
    EXPECT_EQ(engine->removalQueue, std::deque<std::uint32_t>{401});
    // The first static is now being removed and no longer counts, so the same call moves on to
    // 402.
    engine->removeStaticUnder(ac, statics);
    EXPECT_EQ(engine->removalQueue, (std::deque<std::uint32_t>{401, 402}));
    ac.landingRoll = true;
    // Making the first static active again gives the third call something to remove; the queue
    // staying at two is then due to landingRoll alone.
    engine->staticAcs[0].simStatus = SimStatus::active;
    engine->removeStaticUnder(ac, statics);
    EXPECT_EQ(engine->removalQueue.size(), 2u);
}

} // namespace
} // namespace vrn::test
