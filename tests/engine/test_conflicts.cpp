// Conflict and removal rules: ghosts, static twins and duplicates, the maximum of parked
// aircraft, live aircraft parked too long, the parked average across the week end, the bulk
// removals, and aircraft in the user's way.
#include <cmath>

#include <gtest/gtest.h>

#include "core/settings.h"
#include "core/window_state.h"
#include "rtclient/curl_client.h"
#include "stands_test_support.h"

namespace vrn::test {
namespace {

// Runs the rules that take aircraft away when records clash, too many are parked, or something
// moves into them. Tests place live and static records on a row of stands, call one rule, and read
// the result from simStatus, since a removed record stays in its list as removingfromsim. Rules
// skip records in that state, so calling one again shows which aircraft is next. Several rules
// also depend on the settings, the park slots, or a position remembered from the previous call.
class ConflictsTest : public StandsTest {
protected:
    void SetUp() override {
        StandsTest::SetUp();
        MAX_PARK_SEL.value = 10;
        INITIAL_LOAD_ONLY.value = false;
        RT_PARKTRAFFIC_ONLY.value = false;
        // The stands lie 100 m apart, S1 at 0 m and S12 at 1100 m. Aircraft of 18 m radius on
        // neighbouring stands therefore never touch, and a test gets an overlap only where it sets
        // one up.
        for (int i = 0; i < 12; ++i) {
            addStand("S" + std::to_string(i + 1), 100.0 * i);
        }
    }
    void TearDown() override {
        MAX_PARK_SEL.value = 0;
        INITIAL_LOAD_ONLY.value = false;
        StandsTest::TearDown();
    }
    // A live aircraft parked on stand n for the given minutes.
    LiveAc& parkedLive(std::int32_t acId, std::int32_t n, int minutes,
                       AcCategory category = AcCategory::Large) {
        // Stand n lies at 100 x (n - 1) metres, so the aircraft is exactly on the stand it names.
        LiveAc& ac = addLive(acId, "KLM" + std::to_string(acId), 100.0 * (n - 1), FlightPhase::parked, n);
        ac.category = category;
        ac.parkTime = clock.now() - std::chrono::minutes(minutes);
        // addLive gives every aircraft the same registration. Clearing it keeps these from
        // matching a static by registration.
        ac.identity.registration.clear();
        return ac;
    }
    // Puts the user at the first stand's position, heading north at the height above ground.
    void userAt(double metresNorth, double heightAboveGround) {
        engine->userStateCopy.latitude = kStandLat + metresNorth * kMetreLat;
        engine->userStateCopy.longitude = kStandLon;
        engine->userStateCopy.heading = 0;
        engine->userStateCopy.heightAboveGround = heightAboveGround;
        // Altitude equals height above ground, which puts the ground at zero.
        engine->userStateCopy.altitude = heightAboveGround;
    }
};

TEST_F(ConflictsTest, GhostIsRemovedAndRemembered) {
    LiveAc& flight = addLive(20001, "DLH400", 0);
    LiveAc& ghost = addLive(20002, "DLH400_", 50);
    EXPECT_TRUE(gf_isGhostOfLive(*engine, "DLH400_"));
    EXPECT_FALSE(gf_isGhostOfLive(*engine, "DLH400"));
    // Without its underscore the name is empty, and an empty name has no flight to be a ghost of.
    EXPECT_FALSE(gf_isGhostOfLive(*engine, "_"));
    // The call takes the real callsign and looks for the same name with an underscore added.
    removeGhost(*engine, "DLH400");
    EXPECT_TRUE(removed(ghost));
    EXPECT_FALSE(removed(flight));
    EXPECT_EQ(engine->ghostCallsigns, std::vector<std::string>{"DLH400_"});
    // The ten leading blanks fill the place of the stand label, which is just as wide in "S2
    // : " below.
    EXPECT_NE(logText().find("          DLH400_  is a ghost and will be removed, continue with DLH400"),
              std::string::npos);
    removeGhost(*engine, "DLH400"); // a removed ghost is no longer found
    EXPECT_EQ(engine->ghostCallsigns.size(), 1u);

    LiveAc& parkedGhost = addLive(20003, "BAW1_", 0, FlightPhase::parked, 2);
    // No flight BAW1 is live here: removal needs only the ghost itself, while gf_isGhostOfLive
    // also needs the real flight.
    removeGhost(*engine, "BAW1");
    EXPECT_TRUE(removed(parkedGhost));
    EXPECT_NE(logText().find("S2      : BAW1_    is a ghost"), std::string::npos);
    // A flight on its way out no longer counts as the real one, so the name with the underscore
    // stops being a ghost.
    flight.simStatus = SimStatus::removingfromsim;
    EXPECT_FALSE(gf_isGhostOfLive(*engine, "DLH400_"));

    // A nameless flight and one called "_" are no ghost pair.
    addLive(20004, "", 200);
    LiveAc& underscore = addLive(20005, "_", 300);
    EXPECT_FALSE(gf_isGhostOfLive(*engine, "_"));
    // An empty callsign plus an underscore would be exactly "_", so without a guard this call
    // would remove an unrelated flight.
    removeGhost(*engine, "");
    EXPECT_FALSE(removed(underscore));
}

TEST_F(ConflictsTest, StaticTwinOfALiveFlightIsRemoved) {
    struct Case {
        const char* name;
        std::function<void(LiveAc&, StaticAc&)> make;
        bool twin;
    };
    const std::vector<Case> cases{
        {"parked-traffic id",
         [](LiveAc& l, StaticAc& s) {
             // The id counts as proof of a twin only with candidateKind 0. The next case sets the
             // same id but leaves the kind at its start value, and the static stays.
             s.candidateKind = 0;
             s.parkedTrafficId = l.acId;
         },
         true},
        {"same id from options", [](LiveAc& l, StaticAc& s) { s.parkedTrafficId = l.acId; }, false},
        {"registration", [](LiveAc&, StaticAc& s) { s.identity.registration = "PH-BXA"; }, true},
        {"empty registrations", [](LiveAc& l, StaticAc&) { l.identity.registration.clear(); }, false},
        {"name1 is the callsign", [](LiveAc&, StaticAc& s) { s.identity.name1 = "KLM1"; }, true},
        {"name2 is the callsign", [](LiveAc&, StaticAc& s) { s.identity.name2 = "KLM1"; }, true},
        {"live name2",
         [](LiveAc& l, StaticAc& s) {
             l.identity.name2 = "KLM1X";
             s.identity.name1 = "KLM1X";
         },
         true},
        {"ghost of a name",
         [](LiveAc& l, StaticAc& s) {
             // The live callsign is compared without its trailing underscore, so KLM7_ finds KLM7.
             l.identity.callsign = "KLM7_";
             s.identity.name2 = "KLM7";
         },
         true},
        {"inactive",
         [](LiveAc&, StaticAc& s) {
             s.identity.name1 = "KLM1";
             s.simStatus = SimStatus::adding2sim;
         },
         false},
        {"empty callsign",
         [](LiveAc& l, StaticAc& s) {
             // The registrations match here, yet an empty live callsign ends the check before they
             // count.
             l.identity.callsign.clear();
             s.identity.registration = "PH-BXA";
         },
         false},
    };
    for (const Case& c : cases) {
        engine->liveAcs.clear();
        engine->staticAcs.clear();
        // The live aircraft is 500 m from the static's stand, so a removal can come only from
        // matching identities, not from an overlap.
        LiveAc& live = addLive(20001, "KLM1", 500);
        StaticAc& s = addStatic(1, "OTHER*", 1);
        c.make(live, s);
        removeStaticTwin(*engine, live);
        EXPECT_EQ(removed(s), c.twin) << c.name;
    }
}

TEST_F(ConflictsTest, OneDuplicateStaticGoesPerCall) {
    addLive(20001, "DLH400", 500);
    StaticAc& first = addStatic(1, "DLH400*", 1);
    StaticAc& second = addStatic(2, "X*", 2);
    // The first static matches by callsign apart from its asterisk, this one by the registration
    // addLive sets. Both are duplicates from the start, so the second surviving the first call
    // shows the limit of one per call.
    second.identity.registration = "PH-BXA";
    lf_removeStaticDuplicates(*engine);
    EXPECT_TRUE(removed(first));
    EXPECT_FALSE(removed(second));
    lf_removeStaticDuplicates(*engine);
    EXPECT_TRUE(removed(second));
}

TEST_F(ConflictsTest, MaximumParkedRemovesTheLongestParkedLive) {
    for (int i = 0; i < 10; ++i) {
        // Parking times run from 10 minutes for 20001 to 19 for 20010, so the longest parked is on
        // S10.
        parkedLive(20001 + i, i + 1, 10 + i);
    }
    // The argument is added to the number parked. Ten plus 0 still fits the maximum of 10; ten
    // plus 1 does not, and one aircraft has to go.
    lf_checkMaxPark(*engine, 0);
    EXPECT_EQ(std::count_if(engine->liveAcs.begin(), engine->liveAcs.end(),
                            [&](const LiveAc& ac) { return removed(ac); }),
              0);
    lf_checkMaxPark(*engine, 1);
    EXPECT_TRUE(removed(live(20010)));
    EXPECT_NE(logText().find("S10     : KLM20010 live max park exceeded, removed"), std::string::npos);

    // A maximum of 0 switches the rule off. Otherwise 20009, now the longest parked at 18 minutes,
    // would be next.
    MAX_PARK_SEL.value = 0;
    lf_checkMaxPark(*engine, 1);
    EXPECT_FALSE(removed(live(20009)));
}

TEST_F(ConflictsTest, MaximumWithInitialLoadOnlyRemovesTheEarliestStatic) {
    INITIAL_LOAD_ONLY.value = true;
    // Nine live aircraft and the two statics below make eleven, over the maximum before the
    // argument is added. Still, one call removes a single aircraft.
    for (int i = 0; i < 9; ++i) {
        parkedLive(20001 + i, i + 1, 10 + i);
    }
    StaticAc& later = addStatic(1, "A*", 10);
    later.parkSlot = {2, 3};
    StaticAc& earliest = addStatic(2, "B*", 11);
    // Slots are a day and a half hour, and the half hour may be negative. From {1, -2} to {2, 3}
    // is 48 + 5 = 53 half hours, so the day has to be compared along with the half hour.
    earliest.parkSlot = {1, -2}; // parked more than a day before
    lf_checkMaxPark(*engine, 1);
    EXPECT_TRUE(removed(earliest));
    EXPECT_FALSE(removed(later));
    EXPECT_FALSE(removed(live(20001)));
    // Nine live, one remaining static and the argument still make 11, but with this setting the
    // static is left alone.
    RT_PARKTRAFFIC_ONLY.value = true;
    lf_checkMaxPark(*engine, 1);
    EXPECT_FALSE(removed(later));
    RT_PARKTRAFFIC_ONLY.value = false;
}

TEST_F(ConflictsTest, LiveParkedTooLongIsRemovedUnlessKept) {
    // The time allowed depends on the category: Heavy stays at 120 minutes while Large goes at 91.
    LiveAc& heavy = parkedLive(20001, 1, 120, AcCategory::Heavy);
    LiveAc& large = parkedLive(20002, 2, 91);
    LiveAc& busy = parkedLive(20003, 3, 300);
    busy.busy = true;
    LiveAc& recent = parkedLive(20004, 4, 30);
    lf_listLiveParked(*engine);
    EXPECT_FALSE(removed(heavy));
    EXPECT_TRUE(removed(large));
    EXPECT_FALSE(removed(busy));
    ASSERT_EQ(engine->keptLiveParked.size(), 3u);
    EXPECT_EQ(engine->keptLiveParked[0].callsign, busy.identity.callsign);
    // A busy aircraft is kept whatever its time and listed with 0 minutes instead of 300. That
    // puts it first in the rising order 0, 30, 120.
    EXPECT_EQ(engine->keptLiveParked[0].minutes, 0);
    EXPECT_EQ(engine->keptLiveParked[1].callsign, recent.identity.callsign);
    EXPECT_EQ(engine->keptLiveParked[2].minutes, 120);

    engine->keptLiveParked.clear();
    // With this setting even 500 minutes on the stand does not lead to removal.
    INITIAL_LOAD_ONLY.value = true;
    LiveAc& old = parkedLive(20005, 5, 500);
    lf_listLiveParked(*engine);
    EXPECT_FALSE(removed(old));

    const auto ages = lf_liveParkedByAge(*engine);
    ASSERT_FALSE(ages.empty());
    EXPECT_EQ(ages.front().acId, 20005); // longest first; the removed one is no longer active
    // Here the real parking times count and busy gives no protection: the two longest, 500 and 300
    // minutes, go, and the Heavy with 120 stays.
    lf_removeLongestParked(*engine, 2);
    EXPECT_TRUE(removed(old));
    EXPECT_TRUE(removed(busy));
    EXPECT_FALSE(removed(heavy));
    EXPECT_NE(logText().find("live parked KLM20005"), std::string::npos);
}

TEST_F(ConflictsTest, ParkedAverageCountsAcrossTheWeekEnd) {
    LiveAc& ac = parkedLive(20001, 1, 0);
    // The average is taken from the slot, not from parkTime. Day 7 lies before day 1 of the next
    // week, so a plain difference would be negative; the count has to run on over the week end.
    ac.parkSlot = {7, 46};
    setNow(1, 2);
    EXPECT_EQ(gf_countLiveParked(*engine, true), 1u);
    EXPECT_FLOAT_EQ(gf_windowState().liveAverageFit.load(), 2.5f);
    ac.simStatus = SimStatus::removingfromsim;
    EXPECT_EQ(gf_countLiveParked(*engine, true), 0u);
    // With nobody parked the average is set to 0, not left at its last value or divided by a count
    // of zero.
    EXPECT_FLOAT_EQ(gf_windowState().liveAverageFit.load(), 0.0f);
}

TEST_F(ConflictsTest, ReservedStandRemovalTakesTheStaticFirstThenTheLive) {
    LiveAc& live = parkedLive(20001, 3, 10);
    StaticAc& s = addStatic(1, "A*", 3);
    // An unknown stand name and an empty one both leave everything in place.
    gf_removeStaticAtStand(*engine, "NOPE");
    gf_removeStaticAtStand(*engine, "");
    EXPECT_FALSE(removed(s));
    gf_removeStaticAtStand(*engine, "S3");
    EXPECT_TRUE(removed(s));
    EXPECT_FALSE(removed(live));
    // The static is already being removed, so the same call now reaches the live aircraft.
    gf_removeStaticAtStand(*engine, "S3");
    EXPECT_TRUE(removed(live));
}

TEST_F(ConflictsTest, RemoveAllStaticWithdrawsQueuedCreations) {
    StaticAc& active = addStatic(1, "A*", 1);
    StaticAc& queued = addStatic(2, "B*", 2);
    queued.simStatus = SimStatus::adding2sim;
    StaticAc& sent = addStatic(3, "C*", 3);
    sent.simStatus = SimStatus::adding2sim;
    CreateRequest request;
    // Only aircraft 2 has a request waiting. Aircraft 3 is in the same state without one, so its
    // creation counts as already sent.
    request.aircraftId = 2;
    engine->staticCreateQueue.push_back(request);
    (void)active;
    gf_removeAllStatic(*engine);
    // The withdrawn static is erased from the list at once, which moves aircraft 3 to index 1. The
    // expectations therefore go by index and not by the references taken before the call.
    ASSERT_EQ(engine->staticAcs.size(), 2u);
    EXPECT_TRUE(removed(engine->staticAcs[0]));
    EXPECT_TRUE(engine->staticAcs[1].removeAfterCreate);
    EXPECT_TRUE(engine->staticCreateQueue.empty());
}

TEST_F(ConflictsTest, UserOnTheGroundRemovesLiveUnderItAndStaticsAfterEachMove) {
    // With the user 2 m north, the aircraft at 30 m is 28 m away, less than 17 + 18 = 35 m, and
    // the one at 60 m is clear at 58 m.
    link.halfSpan = 17 * kMetre;
    LiveAc& far = addLive(20001, "KLM1", 60);
    LiveAc& under = addLive(20002, "KLM2", 30);
    StaticAc& s = addStatic(1, "A*", 1);
    userAt(2, 0);
    // The caller keeps the position of the last static check. It starts empty, so the first check
    // that gets as far as the statics runs without a move.
    std::optional<LatLon> last;
    lf_checkUserOverlap(*engine, last);
    EXPECT_TRUE(removed(under));
    EXPECT_FALSE(removed(far));
    EXPECT_FALSE(removed(s)) << "the live check ends the call";
    lf_checkUserOverlap(*engine, last);
    EXPECT_TRUE(removed(s));

    StaticAc& second = addStatic(2, "B*", 1);
    lf_checkUserOverlap(*engine, last);
    EXPECT_FALSE(removed(second)) << "the user has not moved";
    // One metre is enough to count as a move.
    userAt(3, 0);
    lf_checkUserOverlap(*engine, last);
    EXPECT_TRUE(removed(second));
}

TEST_F(ConflictsTest, LowUserRemovesGroundTrafficOnItsTrack) {
    struct Case {
        double heightAboveGround;
        double eastFt;
        double aircraftHeading;
        bool removedExpected;
    };
    // Half a nautical mile in metres, because addLive takes its distance north in metres.
    const double half = 0.5 * 1852;
    // The two rows at 500 ft on the track differ only in heading: the window ahead takes an
    // aircraft pointing the same way as the user, not one facing it.
    const std::vector<Case> cases{
        {499, 0, M_PI, true},                           // on the runway ahead, facing the user
        {499, 40, M_PI, true},                          // within 50 ft of the track
        {499, 100, M_PI, false}, {500, 0, M_PI, false}, // the cross-track rule ends at 500 ft
        {500, 0, 0, true},                              // the window ahead still runs
    };
    for (const Case& c : cases) {
        engine->liveAcs.clear();
        userAt(0, c.heightAboveGround);
        LiveAc& ac = addLive(20001, "KLM1", half);
        // Feet become nautical miles, then degrees, and the cosine widens them for the latitude:
        // 40 ft is about 0.000175 degrees of longitude here. With the user heading north, the
        // offset east is the distance from the track.
        ac.lon += c.eastFt / 6076.11549 / 60.0 / std::cos(kStandLat * M_PI / 180);
        ac.heading = c.aircraftHeading;
        lf_checkUserPath(*engine);
        EXPECT_EQ(removed(ac), c.removedExpected) << c.heightAboveGround << " ft, " << c.eastFt << " ft east";
    }
}

TEST_F(ConflictsTest, MovingLiveAircraftRemoveTheStaticsTheyRollOver) {
    struct Case {
        const char* what;
        std::function<void(LiveAc&, StaticAc&)> make;
        bool removedExpected;
    };
    // The live aircraft stands 39 m from the static's stand: both are 18 m in radius, so within
    // 1.1 x their sum.
    const std::vector<Case> cases{
        {"taxiing over it", [](LiveAc&, StaticAc&) {}, true},
        {"driving onto a stand", [](LiveAc& l, StaticAc&) { l.phase = FlightPhase::parking; }, true},
        {"41 m away", [](LiveAc& l, StaticAc&) { l.lat += 2 * kMetreLat; }, false},
        {"parked", [](LiveAc& l, StaticAc&) { l.phase = FlightPhase::parked; }, false},
        {"pushed back", [](LiveAc& l, StaticAc&) { l.phase = FlightPhase::pushed_back; }, false},
        {"airborne", [](LiveAc& l, StaticAc&) { l.onGround = false; }, false},
        {"not yet created", [](LiveAc& l, StaticAc&) { l.simStatus = SimStatus::adding2sim; }, false},
        {"on its landing roll", [](LiveAc& l, StaticAc&) { l.landingRoll = true; }, false},
        {"on its take-off run", [](LiveAc& l, StaticAc&) { l.departing = true; }, false},
        {"not moved since the last check",
         [](LiveAc& l, StaticAc&) {
             // A position equal to the last one checked makes the rule skip this aircraft, though
             // the static is within reach.
             l.lastCheckedPos = LatLon{l.lat, l.lon};
         },
         false},
        {"its own static twin", [](LiveAc&, StaticAc& s) { s.identity.callsign = "KLM1"; }, false},
        {"a static still being created", [](LiveAc&, StaticAc& s) { s.simStatus = SimStatus::adding2sim; },
         false},
    };
    for (const Case& c : cases) {
        engine->liveAcs.clear();
        engine->staticAcs.clear();
        // The reach is 1.1 x 36 = 39.6 m, so 39 m lies just inside it and the 41 m case just
        // outside.
        LiveAc& live = addLive(20001, "KLM1", 39);
        StaticAc& s = addStatic(1, "A*", 1);
        c.make(live, s);
        lf_checkMovingOverStatics(*engine);
        EXPECT_EQ(removed(s), c.removedExpected) << c.what;
    }

    // Each moving aircraft is looked at once per position: a static placed under one that has
    // not moved since stays until it moves again.
    engine->liveAcs.clear();
    engine->staticAcs.clear();
    // Stand 2 is at 100 m, which gives the same 39 m as in the cases above.
    addLive(20001, "KLM1", 139);
    StaticAc& first = addStatic(1, "A*", 2);
    lf_checkMovingOverStatics(*engine);
    EXPECT_TRUE(removed(first));
    StaticAc& second = addStatic(2, "B*", 2);
    lf_checkMovingOverStatics(*engine);
    EXPECT_FALSE(removed(second));
    // One metre south brings the aircraft to 38 m and, more to the point, gives it a position not
    // yet checked.
    live(20001).lat -= kMetreLat;
    lf_checkMovingOverStatics(*engine);
    EXPECT_TRUE(removed(second));

    // Every moving aircraft is looked at in one call.
    engine->liveAcs.clear();
    engine->staticAcs.clear();
    // 200 m and 400 m are exactly the positions of stands 3 and 5, so each mover has its own
    // static beneath it.
    addLive(20001, "KLM1", 200);
    addLive(20002, "KLM2", 400);
    StaticAc& underFirst = addStatic(1, "A*", 3);
    StaticAc& underSecond = addStatic(2, "B*", 5);
    lf_checkMovingOverStatics(*engine);
    EXPECT_TRUE(removed(underFirst));
    EXPECT_TRUE(removed(underSecond));

    // Of the statics within reach the first in stored order goes, whatever their distances: a
    // large one 60 m away (within 1.1 x (18 + 40) m) before a small one 10 m away; a small one
    // 30 m away (beyond 1.1 x (18 + 5) m) stays.
    engine->liveAcs.clear();
    engine->staticAcs.clear();
    const LiveAc& mover = addLive(20001, "KLM1", 600);
    // The order matters: the nearest static within reach is last, so a rule that chose by distance
    // would take it instead of the second.
    const std::vector<std::pair<double, double>> metresAndRadii{{30, 5}, {60, 40}, {10, 5}};
    for (std::size_t i = 0; i < metresAndRadii.size(); ++i) {
        StaticAc& s = addStatic(static_cast<std::int32_t>(i + 1), "S" + std::to_string(i), 1);
        // Distance is measured to the stand position held in the static, so overwriting it moves
        // the static although its stand number stays 1.
        s.standLat = mover.lat + metresAndRadii[i].first * kMetreLat;
        s.standLon = mover.lon;
        s.radiusNm = metresAndRadii[i].second * kMetre;
    }
    lf_checkMovingOverStatics(*engine);
    EXPECT_FALSE(removed(engine->staticAcs[0]));
    EXPECT_TRUE(removed(engine->staticAcs[1]));
    EXPECT_FALSE(removed(engine->staticAcs[2]));
}

TEST_F(ConflictsTest, SeenTrafficIsTakenOverFreshEachTime) {
    engine->seenCallsignsCopy = {"OLD"};
    engine->seenIdsCopy = {1};
    // A new client has seen no traffic, so taking over from it must empty both copies; adding to
    // them would leave the old entries.
    TrafficClient client;
    lf_takeSeenTraffic(*engine, client);
    EXPECT_TRUE(engine->seenCallsignsCopy.empty());
    EXPECT_TRUE(engine->seenIdsCopy.empty());
}

} // namespace
} // namespace vrn::test
