// Stands for live aircraft: the free-stand search with its shrink, helipad and airline rules,
// the user's stands, who gives a stand up to whom, statics making way, and learned names.
#include <atomic>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "engine/live_motion.h"
#include "stands/user_stand.h"
#include "stands_test_support.h"

namespace vrn::test {
namespace {

// Checks which stand a live aircraft gets and what has to leave for it. gf_findFreeStand picks a
// stand by distance, size and kind. findStandOnArrival and try2Park build on such a search and
// also settle who must go, among live aircraft by lf_freeStandFor and among statics by
// staticsMakeWay. Stands are referred to by numbers that start at 1, with 0 meaning none. The
// searches change the stands and aircraft they are given, so several tests put values back before
// the next call.
class LiveStandsTest : public StandsTest {
protected:
    // A point due north of the test stand, or south for negative metres. Longitude stays the same,
    // so the distance is the difference in latitude alone.
    LatLon north(double metres) const { return {kStandLat + metres * kMetreLat, kStandLon}; }
};

TEST_F(LiveStandsTest, SlightlySmallStandIsTakenWithin20MetresAndShrunk) {
    LiveAc& ac = addLive(20001, "KLM1", 100);
    // The radius is 15 m. With the tolerance of 1.8 m that gives 16.8 m, still too small for this
    // aircraft, so the stand can only be had by changing its radius.
    Stand& near = addStand("A1", 0, 18 - 3);
    // From 15 m away the stand is taken, and its radius is rewritten from 15 to 17 m. The change
    // is flagged and counted, so that it can be told from the stand's original size.
    Stand* found = gf_findFreeStand(*engine, north(15), ac, 55 * kMetre, false);
    ASSERT_EQ(found, &near);
    EXPECT_TRUE(near.radiusChange);
    EXPECT_NEAR(near.radius, 17 * kMetre, 1e-12);
    EXPECT_EQ(engine->learnedUpdates, 1);

    // The search above changed the stand, so both values are put back. From 25 m away the radius
    // is left alone and the stand is refused.
    near.radius = 15 * kMetre;
    near.radiusChange = false;
    EXPECT_EQ(gf_findFreeStand(*engine, north(25), ac, 55 * kMetre, false), nullptr);
    EXPECT_FALSE(near.radiusChange);
    // Within the 1.8 m tolerance a stand fits as it is.
    near.radius = 16.5 * kMetre;
    EXPECT_EQ(gf_findFreeStand(*engine, north(25), ac, 55 * kMetre, false), &near);
    EXPECT_NEAR(near.radius, 16.5 * kMetre, 1e-12);
}

TEST_F(LiveStandsTest, NearestFreeStandWinsAndTheFirstOfEqualOnes) {
    LiveAc& ac = addLive(20001, "KLM1", 100);
    // A1 and A2 lie 10 m away on opposite sides and A3 lies 5 m away. Once A3 is occupied the
    // other two tie, and A1, added first, wins.
    addStand("A1", -10);
    addStand("A2", 10);
    Stand& third = addStand("A3", 5);
    EXPECT_EQ(gf_findFreeStand(*engine, north(0), ac, 55 * kMetre, false)->id, "A3");
    third.occupied = true;
    EXPECT_EQ(gf_findFreeStand(*engine, north(0), ac, 55 * kMetre, false)->id, "A1");
    // A latitude that is not a number must give no stand, not the first in the list.
    EXPECT_EQ(gf_findFreeStand(*engine, {NAN, kStandLon}, ac, 55 * kMetre, false), nullptr);
    // The fourth argument limits the distance: with 5 m the free stands at 10 m are out of reach.
    EXPECT_EQ(gf_findFreeStand(*engine, north(0), ac, 5 * kMetre, false), nullptr);
}

TEST_F(LiveStandsTest, HelipadsServeRotorcraftOnly) {
    LiveAc& ac = addLive(20001, "KLM1", 100);
    Stand& pad = addStand("H1", 0, 15, true);
    // Not fitting but within 20 m: the helipad rule comes before the shrink.
    EXPECT_EQ(gf_findFreeStand(*engine, north(10), ac, 55 * kMetre, false), nullptr);
    EXPECT_NEAR(pad.radius, 15 * kMetre, 1e-12);
    EXPECT_FALSE(pad.radiusChange);
    // As a rotorcraft of 5 m radius the same aircraft fits the pad. The rule also works the other
    // way: once the heli mark is gone, the rotorcraft is refused.
    ac.category = AcCategory::Rotorcraft;
    ac.radiusNm = 5 * kMetre;
    EXPECT_EQ(gf_findFreeStand(*engine, north(10), ac, 55 * kMetre, false), &pad);
    pad.heli = false;
    EXPECT_EQ(gf_findFreeStand(*engine, north(10), ac, 55 * kMetre, false), nullptr);
}

TEST_F(LiveStandsTest, StoppedAircraftFindsAStandItsOptionsNameWithin85Metres) {
    LiveAc& ac = addLive(20001, "KLM1", 100);
    // At 70 m the stand is beyond the normal limit of 55 m but inside the 85 m that hold for a
    // stopped aircraft named by an option.
    Stand& named = addStand("B1", 70);
    StandOption option;
    option.seq = 1;
    option.name2 = "KLM1";
    // An airline that does not match, so that name2 alone can bring the hit.
    option.airline = "XXX";
    named.options.push_back(option);
    EXPECT_EQ(gf_findFreeStand(*engine, north(0), ac, 55 * kMetre, false), nullptr);
    EXPECT_EQ(gf_findFreeStand(*engine, north(0), ac, 55 * kMetre, true), &named);
    named.options[0].name2.clear();
    EXPECT_EQ(gf_findFreeStand(*engine, north(0), ac, 55 * kMetre, true), nullptr);
    // With no name, airline and type together are enough, but only while the option is marked as
    // real.
    named.options[0].airline = "KLM";
    named.options[0].type = "B738";
    EXPECT_EQ(gf_findFreeStand(*engine, north(0), ac, 55 * kMetre, true), &named);
    named.options[0].real = false;
    EXPECT_EQ(gf_findFreeStand(*engine, north(0), ac, 55 * kMetre, true), nullptr);
    // A nearer stand found first switches the airline match off.
    named.options[0].real = true;
    addStand("B2", 50);
    EXPECT_EQ(gf_findFreeStand(*engine, north(0), ac, 55 * kMetre, true)->id, "B2");
}

TEST_F(LiveStandsTest, ArrivalNeverGetsTheReservedOrTheUserStand) {
    addStand("A1", 0);
    LiveAc& ac = addLive(20001, "KLM1", 2, FlightPhase::birth);
    ac.simStatus = SimStatus::buffer;
    gf_setReservedStand("A1");
    // The reserved stand is compared by name, and so is the user's own stand below. Each is
    // cleared before the next check, so that one reason at a time blocks the only stand.
    EXPECT_FALSE(findStandOnArrival(*engine, ac));
    gf_setReservedStand("");
    link.standName = "A1";
    EXPECT_FALSE(findStandOnArrival(*engine, ac));
    link.standName = "";
    const auto pick = findStandOnArrival(*engine, ac);
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->number, 1);
    // Finding no stand does not mark the aircraft as dropped; that happens when a neighbour that
    // cannot leave is in the way.
    EXPECT_FALSE(ac.dropped);
    // Far from the park airport there is no stand.
    engine->parkAirport.lat += 0.1;
    EXPECT_FALSE(findStandOnArrival(*engine, ac));
}

TEST_F(LiveStandsTest, MovingArrivalSearchesAtItsTailWhenSlowAndClose) {
    addStand("A1", 0);
    LiveAc& ac = addLive(20001, "KLM1", 30, FlightPhase::birth);
    // The first report is 30 m away and moving at 8, so it gives no stand. The last one is 2 m
    // from the stand at speed 3, and the search starts from there.
    ac.reports.front().stopped = false;
    ac.reports.front().gs = 8;
    PosReport tail = ac.reports.front();
    tail.lat = kStandLat + 2 * kMetreLat;
    tail.gs = 3;
    ac.reports.push_back(tail);
    const auto pick = findStandOnArrival(*engine, ac);
    ASSERT_TRUE(pick);
    // A hit rewrites the first report as standing still, because the aircraft is now to appear
    // parked.
    EXPECT_TRUE(ac.reports.front().stopped);
    EXPECT_EQ(ac.reports.front().gs, 0);
    // The hit changed this field, so it is set back. A last report at speed 6 is too fast for the
    // search, even at the same place.
    ac.reports.front().stopped = false;
    ac.reports.back().gs = 6;
    EXPECT_FALSE(findStandOnArrival(*engine, ac));
}

TEST_F(LiveStandsTest, HolderGivesUpItsStandByTheGhostAndBusyRules) {
    struct Case {
        const char* holder;
        const char* arriving;
        FlightPhase phase;
        bool busy;
        bool free;
        bool holderRemoved;
        const char* line;
    };
    // A trailing '_' marks a ghost, which yields to the real callsign but does not push it out. A
    // busy holder stays. A taxiing holder leaves the stand free without being removed, while one
    // that is still pushing back is removed.
    const std::vector<Case> cases{
        {"DLH400", "DLH400", FlightPhase::parked, false, true, true,
         "ac with same callsign DLH400 wants it, remove existing ... "},
        {"DLH400", "DLH400_", FlightPhase::parked, false, false, false, nullptr},
        {"DLH400_", "DLH400", FlightPhase::parked, false, true, true, "DLH400_  ghost, replace by DLH400"},
        {"DLH40_", "DLH400", FlightPhase::pushed_back, false, true, true,
         "DLH40_   ghost, replace by DLH400"},
        {"DLH400", "KLM1_", FlightPhase::parked, false, false, false, nullptr},
        {"DLH400", "KLM1", FlightPhase::parked, true, false, false, nullptr},
        // No ghost pair without the '_': the longer callsign takes the stand.
        {"DLH40", "DLH400", FlightPhase::parked, false, true, true,
         "DLH40    removed because another live DLH400"},
        {"DLH400", "KLM1", FlightPhase::taxi, false, true, false, nullptr},
        {"DLH400", "KLM1", FlightPhase::pushing_back, false, true, true, "removed because another live KLM1"},
    };
    addStand("A1", 0);
    std::int32_t id = 20001;
    for (const Case& c : cases) {
        engine->liveAcs.clear();
        // Every case gets a new id and an empty list, so an earlier holder cannot affect the
        // result.
        LiveAc& holder = addLive(id++, c.holder, 0, c.phase, 1);
        holder.busy = c.busy;
        EXPECT_EQ(lf_freeStandFor(*engine, 1, c.arriving), c.free) << c.holder << " / " << c.arriving;
        EXPECT_EQ(removed(holder), c.holderRemoved) << c.holder << " / " << c.arriving;
        if (c.line != nullptr) {
            // The log runs on through the cases, so each expected line names its own callsigns.
            // The padding pads the holder to eight characters before the text.
            EXPECT_NE(logText().find(c.line), std::string::npos) << c.line;
        }
    }
    engine->liveAcs.clear();
    LiveAc& inactive = addLive(id, "DLH400", 0, FlightPhase::parked, 1);
    // An aircraft not yet in the simulator does not hold its stand, and stand number 0 has no
    // holder to ask.
    inactive.simStatus = SimStatus::adding2sim;
    EXPECT_TRUE(lf_freeStandFor(*engine, 1, "KLM1"));
    EXPECT_TRUE(lf_freeStandFor(*engine, 0, "KLM1"));
}

TEST_F(LiveStandsTest, ArrivalNextToAKeptCollidingNeighbourIsDropped) {
    Stand& target = addStand("A1", 0);
    addStand("A2", 30);
    // 0 and 77 name no stand here and must be skipped; 2 is the one real neighbour.
    target.overlapping = {0, 2, 77};
    LiveAc& neighbour = addLive(20001, "DLH400", 30, FlightPhase::parked, 2);
    // A busy aircraft cannot be sent away, so the arrival has to give way.
    neighbour.busy = true;
    LiveAc& ac = addLive(20002, "KLM1", 1, FlightPhase::birth);
    EXPECT_FALSE(findStandOnArrival(*engine, ac));
    EXPECT_TRUE(ac.dropped);
    EXPECT_FALSE(removed(neighbour));

    // Far enough apart (1.1 x the two half spans is under 40 m) the neighbour does not matter.
    ac.dropped = false;
    // Only the stand moves, to 45 m. The neighbour's own record stays at 30 m, so the distance
    // that counts is the one between the stands.
    stand(2).lat = kStandLat + 45 * kMetreLat;
    EXPECT_TRUE(findStandOnArrival(*engine, ac));
}

TEST_F(LiveStandsTest, StaticsMakeWayOnTheStandAndAtCollidingNeighbours) {
    Stand& target = addStand("A1", 0);
    addStand("A2", 20);
    addStand("A3", 60);
    // Both stands are listed as overlapping, but the distance decides as well: A2 at 20 m is
    // cleared, and A3 at 60 m keeps its static.
    target.overlapping = {2, 3};
    LiveAc& ac = addLive(20001, "KLM1", 1);
    StaticAc& onStand = addStatic(1, "KLM1*", 1);
    // This name equals the live callsign, so the log speaks of the same aircraft's live version
    // and not of a stranger making way.
    onStand.identity.name1 = "KLM1";
    StaticAc& near = addStatic(2, "BAW2*", 2);
    StaticAc& far = addStatic(3, "BAW3*", 3);
    staticsMakeWay(*engine, ac, target);
    EXPECT_TRUE(removed(engine->staticAcs[0]));
    EXPECT_TRUE(removed(near));
    EXPECT_FALSE(removed(far));
    EXPECT_NE(logText().find("A1      : KLM1*     makes way for the same live version KLM1 PH-BXA"),
              std::string::npos);
    EXPECT_NE(logText().find("A2      : BAW2*    makes way for KLM1 parking at excluded stand A1"),
              std::string::npos);

    // A static still waiting in the creation queue is withdrawn and its record dropped.
    engine->staticAcs.clear();
    StaticAc& queued = addStatic(4, "BAW4*", 1);
    // This static has no object in the simulator yet, so no removal event would ever come. Request
    // and record must go together, or the request would still create it on the stand.
    queued.simStatus = SimStatus::adding2sim;
    CreateRequest request;
    request.aircraftId = 4;
    engine->staticCreateQueue.push_back(request);
    staticsMakeWay(*engine, ac, target);
    EXPECT_TRUE(engine->staticAcs.empty());
    EXPECT_TRUE(engine->staticCreateQueue.empty());
    EXPECT_NE(logText().find("queued A1      : BAW4*"), std::string::npos);
}

TEST_F(LiveStandsTest, Try2ParkAssignsTheStandOncePerPosition) {
    engine->slots.motion = std::make_shared<LiveMotion>();
    Stand& target = addStand("A1", 0);
    addStand("A2", 25);
    target.overlapping = {2};
    LiveAc& parked = addLive(20001, "DLH1", 0, FlightPhase::parked, 1);
    LiveAc& neighbour = addLive(20002, "DLH2", 25, FlightPhase::parked, 2);
    LiveAc& ac = addLive(20003, "KLM1", 10);
    PosReport later = ac.reports.front();
    later.playTick = 500;
    ac.reports.push_back(later);
    ac.reports.push_back(later);
    // One call gives the stand, moves the phase from taxi to parking and clears both the holder of
    // A1 and the neighbour 25 m away on A2.
    try2Park(*engine, ac, true);
    EXPECT_EQ(ac.standNumber, 1);
    EXPECT_EQ(ac.phase, FlightPhase::parking);
    EXPECT_EQ(ac.previousPhase, FlightPhase::taxi);
    EXPECT_TRUE(removed(parked));
    EXPECT_TRUE(removed(neighbour));
    EXPECT_NE(logText().find("DLH1     removed, KLM1 wants to park there"), std::string::npos);
    EXPECT_NE(logText().find("DLH2     removed by parking KLM1 at adjacent and possibly colliding stand A1"),
              std::string::npos);

    // The same position is not searched again.
    ac.standNumber = 0;
    ac.reports.resize(1);
    ac.reports.front().lat = ac.lastParkingTry.latitude;
    ac.reports.front().lon = ac.lastParkingTry.longitude;
    try2Park(*engine, ac, true);
    EXPECT_EQ(ac.standNumber, 0);
    // Without reports there is no position to search from, so the call logs this and returns.
    ac.reports.clear();
    try2Park(*engine, ac, true);
    EXPECT_NE(logText().find("try2Park empty sz?"), std::string::npos);
}

TEST_F(LiveStandsTest, LearnedNamesAreAdoptedWithinTheWindowOfToday) {
    Stand& s = addStand("A1", 0);
    StandOption option;
    option.seq = 1;
    option.day = 1;
    option.airline = "KLM";
    option.name1 = "KLM1";
    option.name2 = "KLM1X";
    // Each bit is one half hour of the day, so bit 36 stands for 18:00 to 18:30.
    option.halfHours = std::uint64_t{1} << 36;
    s.options.push_back(option);
    // The trailing '_' is ignored when the callsign is compared with the learned KLM1.
    LiveAc& ac = addLive(20001, "KLM1_");
    lf_adoptLearnedIdentity(*engine, {1, 47}, ac);
    EXPECT_TRUE(ac.identity.name2.empty()) << "slot 36 lies outside 37..47";
    // For a Heavy the window reaches further back: the last call with the same day and slot 47 now
    // accepts slot 36. The day must still match, as the call in between shows.
    ac.category = AcCategory::Heavy;
    lf_adoptLearnedIdentity(*engine, {2, 47}, ac);
    EXPECT_TRUE(ac.identity.name2.empty()) << "another day";
    lf_adoptLearnedIdentity(*engine, {1, 47}, ac);
    EXPECT_EQ(ac.identity.name1, "KLM1");
    EXPECT_EQ(ac.identity.name2, "KLM1X");
    // Nothing is left of this callsign without its mark, and an empty name must not match an
    // option.
    LiveAc& onlyMarks = addLive(20002, "_");
    lf_adoptLearnedIdentity(*engine, {1, 47}, onlyMarks);
    EXPECT_TRUE(onlyMarks.identity.name1.empty());
}

TEST_F(LiveStandsTest, StandNamesMarksAndSlotLookups) {
    Stand& a = addStand("A1", 0);
    addStand("A2", 30);
    // 0 and 9 name no stand and must be passed over when the neighbours are marked.
    a.overlapping = {0, 2, 9};
    EXPECT_EQ(gf_standName(*engine, 0), "sid==0?");
    EXPECT_EQ(gf_standName(*engine, -1), "sid==?");
    EXPECT_EQ(gf_standName(*engine, 3), "sid==?");
    EXPECT_EQ(gf_standName(*engine, 2), "A2");
    // The stand itself is marked as used by statics and its neighbour as blocked, so the two marks
    // can be told apart.
    gf_markStaticUse(*engine, a);
    EXPECT_TRUE(a.staticUse);
    EXPECT_TRUE(stand(2).blocked);
    gf_setStandOccupied(*engine, 2, true);
    // There is no stand 7, so this has to do nothing, and the lookup below returns no view for it.
    gf_setStandOccupied(*engine, 7, true);
    const auto view = stands->standByNumber(*engine, 2);
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->occupied);
    EXPECT_FALSE(stands->standByNumber(*engine, 7));
    stand(2).cargo = true;
    // The result tells whether something changed: the second call finds the mark already gone and
    // returns false.
    EXPECT_TRUE(stands->clearStandCargo(*engine, 2));
    EXPECT_FALSE(stands->clearStandCargo(*engine, 2));
    EXPECT_TRUE(stand(2).cargoChange);
    stands->clearStands(*engine);
    EXPECT_TRUE(engine->parkStands.stands.empty());
}

// The link and the window ask for the nearest stand while the engine shrinks radii, sets marks
// and republishes its stands: they read only the published snapshot.
TEST_F(LiveStandsTest, StandLookupsFromOtherThreadsWhileTheEngineWorks) {
    addStand("A1", 0, 15);
    addStand("A2", 40);
    LiveAc& ac = addLive(20001, "KLM1", 100);
    // The readers see the published copy and not the engine's list, so it must exist before they
    // start.
    gf_publishStands(engine->parkStands.stands, -1);
    std::atomic<bool> stop{false};
    auto reader = [&] {
        for (int i = 0; !stop; ++i) {
            // The latitude alternates by about 11 cm, which varies the query but leaves A1 the
            // nearest by far.
            const std::string name = gf_findNearestStand(kStandLat + (i % 2) * 1e-6, kStandLon);
            EXPECT_TRUE(name.empty() || name == "A1") << name;
        }
    };
    // This local thread hides the fixture's member of the same name for the rest of the test.
    std::thread link(reader);
    std::thread window(reader);
    for (int i = 0; i < 300; ++i) {
        // Setting the radius back makes the next search change it again, so there is a write to
        // the stand in every round.
        stand(1).radius = 15 * kMetre;
        gf_findFreeStand(*engine, north(i % 2 ? 10 : 12), ac, 55 * kMetre, false);
        gf_setStandOccupied(*engine, 2, i % 2 == 0);
        if (i % 10 == 0) {
            // Every tenth round replaces the published copy while both readers may be using the
            // old one.
            gf_publishStands(engine->parkStands.stands, -1);
        }
    }
    // Must come before the joins, since the readers loop until they see it.
    stop = true;
    link.join();
    window.join();
    // The published copy outlives this test, so it is emptied once no reader is left.
    gf_publishStands({}, -1);
    // Shows that the radius really was changed while the readers ran; otherwise the test would
    // prove nothing.
    EXPECT_GT(engine->learnedUpdates, 0);
}

} // namespace
} // namespace vrn::test
