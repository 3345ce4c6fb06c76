// The engine tick: its periodic work, the held batch, the adding stack, the position hand-over,
// the room rule, failing steps, the window's requests and the reset before a restart.
#include <limits>

#include <gtest/gtest.h>

#include "core/program_state.h"
#include "core/window_actions.h"
#include "engine_test_support.h"

namespace vrn::test {
namespace {

// Runs the engine tick by tick against a fake simulator link and reads the outcome from queues,
// aircraft statuses, sent batches and log text. A test sets up engine, link or held batch first,
// then calls tick(), and compares what that tick left behind. The three are shared through the
// fixture, so a step inside a test starts from what the step before it left. Records come either
// from placeLive, which skips the creation steps, or from reports fed in and confirmed as in a
// real run.
class EngineTickTest : public EngineTest {
protected:
    // A record placed straight into a state, without the road there.
    LiveAc& placeLive(std::int32_t acId, SimStatus status, double lat = 51.0, std::uint32_t objectId = 0) {
        // The report goes through apply so that the record is built the normal way. It is due 9000
        // ticks ahead, so the short tests here end long before it is played.
        apply(report(acId, 1000, engine->engineTick + 9000, true, "KLM" + std::to_string(acId)));
        LiveAc& ac = live(acId);
        ac.simStatus = status;
        ac.lat = lat;
        ac.lon = 6.0;
        ac.objectId = objectId;
        // The stored report gets the same latitude as the record, so that playing it does not pull
        // the aircraft away from where the test put it.
        ac.reports.front().lat = lat;
        return ac;
    }
};

TEST_F(EngineTickTest, PeriodicWorkRunsOnItsTicks) {
    // Thirty entries keep both queues filled through the last case. A queue that had run dry would
    // show zero on a tick where work is due.
    for (std::uint32_t i = 0; i < 30; ++i) {
        engine->removalQueue.push_back(1000 + i);
        engine->liveCreateQueue.push_back(CreateRequest{});
    }
    struct Seen {
        std::size_t removals;
        std::size_t creations;
        int rangeRequests;
        int userStates;
    };
    // Runs up to the wanted tick, reads the counters, runs one more tick and returns the
    // differences, so the numbers belong to that single tick and not to those before it.
    auto seenAt = [&](EngineTick tick) {
        tickTo(tick);
        const Seen before{link.removals.size(), link.creations.size(), 0, link.userStateRequests};
        const std::size_t requestsBefore = link.requests.size();
        engine->tick();
        return Seen{link.removals.size() - before.removals, link.creations.size() - before.creations,
                    static_cast<int>(link.requests.size() - requestsBefore),
                    link.userStateRequests - before.userStates};
    };
    struct Case {
        EngineTick tick;
        Seen expected;
    };
    // The cases share one engine, so their ticks must rise. Tick 45 does none of the four jobs, 40
    // sends a removal and a range request, 50 a removal and a creation, and 100 is due for all
    // four.
    for (const Case& c :
         {Case{40, {1, 0, 1, 0}}, Case{45, {0, 0, 0, 0}}, Case{50, {1, 1, 0, 0}}, Case{100, {1, 1, 1, 1}}}) {
        const Seen seen = seenAt(c.tick);
        EXPECT_EQ(seen.removals, c.expected.removals) << c.tick;
        EXPECT_EQ(seen.creations, c.expected.creations) << c.tick;
        EXPECT_EQ(seen.rangeRequests, c.expected.rangeRequests) << c.tick;
        EXPECT_EQ(seen.userStates, c.expected.userStates) << c.tick;
    }
    ASSERT_FALSE(link.requests.empty());
    // The radius in the request is the current value of queryRadius, which the window side may
    // change while the engine runs.
    EXPECT_EQ(link.requests.back().radiusMeters, static_cast<std::uint32_t>(queryRadius.load()));

    // After a failed call no range request goes out.
    link.failed = true;
    const std::size_t requests = link.requests.size();
    tickTo(121);
    EXPECT_EQ(link.requests.size(), requests);
}

TEST_F(EngineTickTest, HeldBatchIsAppliedFromItsEndTwoPerTick) {
    // Three different aircraft, so the number of live records tells how many reports were applied:
    // first 20003 and 20002, then 20001 on the second tick.
    batch.heldBatch = {report(20001, 1000, 500, true, "KLM1"), report(20002, 1000, 500, true, "KLM2"),
                       report(20003, 1000, 500, true, "KLM3")};
    engine->tick();
    ASSERT_EQ(engine->liveAcs.size(), 2u);
    EXPECT_EQ(engine->liveAcs[0].acId, 20003);
    EXPECT_EQ(engine->liveAcs[1].acId, 20002);
    ASSERT_EQ(batch.heldBatch.size(), 1u);
    engine->tick();
    EXPECT_TRUE(batch.heldBatch.empty());
    EXPECT_EQ(engine->liveAcs.size(), 3u);
}

TEST_F(EngineTickTest, AddingStackTakesTheNewestAndSkipsAnEmptyCallsign) {
    placeLive(20001, SimStatus::adding2sim);
    placeLive(20002, SimStatus::adding2sim);
    // The last entry is the newest. One tick takes one entry, so 20002 gets its creation request
    // first and 20001 stays on the stack.
    engine->addingStack = {20001, 20002};
    engine->tick();
    ASSERT_EQ(engine->liveCreateQueue.size(), 1u);
    EXPECT_EQ(engine->liveCreateQueue[0].aircraftId, 20002);

    // Without a callsign the entry is still taken off the stack, but no request is queued and a
    // log line is written instead.
    live(20001).identity.callsign.clear();
    engine->tick();
    EXPECT_EQ(engine->liveCreateQueue.size(), 1u);
    EXPECT_TRUE(engine->addingStack.empty());
    EXPECT_NE(logText().find("lf_handleAddingStack"), std::string::npos);
    // The record still says adding2sim while neither the stack nor the queue knows it any more, so
    // the next tick drops it.
    engine->tick();
    EXPECT_EQ(engine->findLive(20001), nullptr) << "nothing would ever create it";
}

TEST_F(EngineTickTest, PositionsGoOutEveryTickUnlessTheLockIsBusy) {
    placeLive(20001, SimStatus::active, 51.0, 300);
    engine->tick();
    ASSERT_EQ(link.sentBatches.size(), 1u);
    ASSERT_EQ(link.sentBatches[0].size(), 1u);
    EXPECT_EQ(link.sentBatches[0][0].objectId, 300u);
    // The tick does not wait for a busy lock. It skips the hand-over, and the skipped positions
    // are not kept for a later one.
    link.lockBusy = true;
    engine->tick();
    EXPECT_EQ(link.sentBatches.size(), 1u);
    EXPECT_TRUE(link.fillBatch().empty()) << "the busy tick's positions are dropped";
}

TEST_F(EngineTickTest, MakeRoomRemovesOnlyAClearlyFartherAircraft) {
    link.userState.latitude = 51.0;
    link.userState.longitude = 6.0;
    // makeRoom is given a distance but no position, so the engine must have taken over the user's
    // place in a tick before the cases measure from it.
    engine->tick();
    struct Case {
        double distance;
        std::vector<double> activeAt; // nm north of the user, in vector order
        int removed;                  // index, -1 none
    };
    // For a newcomer at 5 nm, 8 is clearly farther and goes, while 5.05 alone is too close to
    // call. With 6 and 6.05 the first stays the candidate, because 0.05 is not enough to replace
    // it either. A distance of -1 compares with no newcomer and takes the farthest, here 3 at
    // index 1.
    const Case cases[] = {
        {5, {5.05, 8}, 1}, {5, {6, 6.05}, 0}, {5, {5.05}, -1}, {-1, {1, 3, 2}, 1}, {-1, {}, -1}};
    for (const Case& c : cases) {
        engine->liveAcs.clear();
        std::int32_t id = 20001;
        for (double nm : c.activeAt) {
            // One nautical mile is a sixtieth of a degree of latitude. The ids start at 20001 -
            // 19700 = 301, so no aircraft has object id 0, which the tick treats as a fault.
            placeLive(id, SimStatus::active, 51.0 + nm / 60.0, static_cast<std::uint32_t>(id - 19700));
            ++id;
        }
        // The result is true when nobody had to go and false when an aircraft was marked for
        // removal.
        EXPECT_EQ(engine->makeRoom(c.distance), c.removed < 0);
        for (std::size_t i = 0; i < engine->liveAcs.size(); ++i) {
            // Removal changes the status and leaves the record in place, so the indices still
            // match the order of the case.
            const bool removed = engine->liveAcs[i].simStatus == SimStatus::removingfromsim;
            EXPECT_EQ(removed, static_cast<int>(i) == c.removed) << c.distance << " " << i;
        }
    }
}

TEST_F(EngineTickTest, AFailingStepWarnsOnceAndRemovesTheAircraft) {
    struct Failing : MotionSlot {
        // Throws on every call. The tick has to catch it, or one bad aircraft would stop the
        // traffic of the others.
        void stepMotion(TrafficEngine&, LiveAc&) override { throw std::runtime_error("leg time too large"); }
    };
    engine->slots.motion = std::make_shared<Failing>();
    placeLive(20001, SimStatus::active, 51.0, 300);
    // Thirty ticks give a repeated warning time to appear and let the queued removal reach the
    // link.
    ticks(30);
    const std::string log = logText();
    const auto first = log.find("updateLiveAc: leg time too large");
    ASSERT_NE(first, std::string::npos);
    // Searching from one past the first hit finds a second warning if there is one.
    EXPECT_EQ(log.find("updateLiveAc: leg time too large", first + 1), std::string::npos);
    EXPECT_EQ(live(20001).simStatus, SimStatus::removingfromsim);
    EXPECT_EQ(link.removals, std::vector<std::uint32_t>{300});
}

TEST_F(EngineTickTest, ActiveWithoutReportsOrObjectIsRemoved) {
    // The first aircraft has an object but no reports, the second a report but object id 0. Each
    // fault has its own log text.
    placeLive(20001, SimStatus::active, 51.0, 300).reports.clear();
    placeLive(20002, SimStatus::active, 51.0, 0);
    engine->tick();
    EXPECT_EQ(live(20001).simStatus, SimStatus::removingfromsim);
    EXPECT_NE(logText().find("updateLiveAc stream empty ?"), std::string::npos);
    EXPECT_NE(logText().find("updateLiveAc objectid=0? hexid: 20002"), std::string::npos);
    // 20001 has object 300 and waits for the simulator's removal event. 20002 has nothing to wait
    // for, so its record is gone one tick later.
    engine->tick();
    EXPECT_EQ(engine->findLive(20002), nullptr) << "without an object no removal event comes back";
}

TEST_F(EngineTickTest, WindowRequestsRunAtTheStartOfTheTick) {
    placeLive(20001, SimStatus::active, 51.0, 300);
    // The engine counts from 0, so -1 proves that the request ran at all.
    EngineTick tickSeen = -1;
    // The request captures locals by reference, which works because it runs inside the tick() call
    // below, while they still exist.
    engine->postRequest([&](TrafficEngine& e) {
        tickSeen = e.engineTick;
        e.makeRoom(-1);
    });
    engine->tick();
    EXPECT_EQ(tickSeen, 0);
    EXPECT_EQ(live(20001).simStatus, SimStatus::removingfromsim);
}

TEST_F(EngineTickTest, AircraftListHoldsActiveUnparkedCallsignsSorted) {
    // Placed out of order on purpose. The parked aircraft and the one still in the buffer must not
    // be listed.
    placeLive(20003, SimStatus::active, 51.0, 303);
    placeLive(20001, SimStatus::active, 51.0, 301);
    placeLive(20002, SimStatus::active, 51.0, 302).phase = FlightPhase::parked;
    placeLive(20004, SimStatus::buffer);
    EXPECT_TRUE(engine->fillAcList());
    EXPECT_EQ(g_selectionCallsigns->snapshot(), (std::vector<std::string>{"KLM20001", "KLM20003"}));
    // The first callsign in sorted order has become the selected one.
    EXPECT_EQ(CALLSIGN_2_OBJECTID.value.load(), "KLM20001");
    engine->resetSelectedAc();
    // After the reset the list holds one empty entry and is not itself empty.
    EXPECT_EQ(g_selectionCallsigns->snapshot(), std::vector<std::string>{""});
    EXPECT_EQ(CALLSIGN_2_OBJECTID.value.load(), "");
}

TEST_F(EngineTickTest, TicksRunOnPastThirtyTwoBits) {
    // 2^31 ticks are 248 days: a program left running that long keeps its traffic moving.
    const std::int64_t start = std::numeric_limits<std::int32_t>::max() - 500;
    engine->engineTick = start;
    createFlight(20001);
    confirm(20001, 300);
    apply(report(20001, 1020, start + 2100));
    tickTo(start + 2200);
    EXPECT_GT(engine->engineTick.load(), std::numeric_limits<std::int32_t>::max());
    const LiveAc& ac = live(20001);
    EXPECT_EQ(ac.simStatus, SimStatus::active);
    // Played reports are dropped, but the last one stays, since an active aircraft without reports
    // would be removed.
    ASSERT_EQ(ac.reports.size(), 1u);
    EXPECT_EQ(ac.reports.front().playTick, start + 2100);
    EXPECT_DOUBLE_EQ(ac.lat, report(20001, 1020, 0).pos.lat) << "it reached its last report";
}

TEST_F(EngineTickTest, ResetLeavesAFreshEngine) {
    struct Stands : StandsSlot {
        void clearStands(TrafficEngine&) override { cleared = true; }
        bool cleared = false;
    };
    auto stands = std::make_shared<Stands>();
    engine->slots.stands = stands;
    // From here to the reset each piece of state gets a value that differs from its fresh one, so
    // that a forgotten member shows up below.
    placeLive(20001, SimStatus::active, 51.0, 300);
    engine->staticAcs.emplace_back();
    engine->addingStack.push_back(1);
    engine->removalQueue.push_back(1);
    engine->titleCache[20001] = "KLM B738";
    engine->noLiveryKeys.insert("x");
    engine->identityCheckQueue.push_back(20001);
    engine->pendingCreated.push_back({});
    engine->selectedObjectId = 300;
    engine->parkAirport.icao = "EDDL";
    engine->timeOfWeek = gf_packTimeOfWeek(3, 20);
    batch.heldBatch.push_back(report(20002, 1000, 0));
    // This event waits on the link unread. If the reset left it there, the next tick would bring
    // an aircraft of the old run into pendingCreated.
    link.simulate({400, 20003, 0, SimEventKind::liveCreated, 0, 0});
    // The reserved stand, the park airport and parkingBusy live outside the engine object, so a
    // new engine alone would not clear them.
    gf_setReservedStand("A1");
    gf_setParkAirport({"EDDL", 51, 6, 100});
    parkingBusy = true;

    engine->resetTraffic();
    EXPECT_TRUE(engine->liveAcs.empty());
    EXPECT_TRUE(engine->staticAcs.empty());
    EXPECT_TRUE(engine->addingStack.empty());
    EXPECT_TRUE(engine->removalQueue.empty());
    EXPECT_TRUE(engine->titleCache.empty());
    EXPECT_TRUE(engine->noLiveryKeys.empty());
    EXPECT_TRUE(engine->identityCheckQueue.empty());
    EXPECT_TRUE(engine->pendingCreated.empty());
    EXPECT_TRUE(batch.heldBatch.empty());
    EXPECT_EQ(engine->selectedObjectId, 0u);
    EXPECT_FALSE(engine->parkAirport.set());
    EXPECT_EQ(engine->timeOfWeek.load(), 0u);
    EXPECT_TRUE(gf_reservedStand().empty());
    EXPECT_TRUE(gf_parkAirport().icao.empty());
    EXPECT_FALSE(parkingBusy.load());
    EXPECT_TRUE(stands->cleared);
    engine->tick();
    EXPECT_TRUE(engine->pendingCreated.empty()) << "the link's events were emptied too";
}

} // namespace
} // namespace vrn::test
