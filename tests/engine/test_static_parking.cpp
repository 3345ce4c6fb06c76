// The static-parking calculation and the placing of its plan.
#include <set>

#include <gtest/gtest.h>

#include "test_static_support.h"

namespace vrn::test {
namespace {

// Checks how static aircraft are planned for stands and then placed. A plan starts from a wanted
// count; the fit searches the stands' options half-hour by half-hour, backwards from the current
// slot, and puts what it finds on engine->toParkStack, from whose back lf_placeStatic takes one
// candidate per call. Planning marks stands with staticUse, and an option in use gets seq 0, so
// tests that run the fit repeatedly clear staticUse in between. Stand numbers count from 1 in the
// order of addStand, and day 1 is Monday.
class StaticParkingTest : public ParkingTest {};

// The count is stands times percentage, rounded, raised to at least 1 and then cut to
// MAX_PARK_SEL. One stand at 30% is 0.3 and still gives 1; ten at 50% are 5, cut to 3. The upper
// limit comes last, so a limit of 0 beats the minimum of 1. A custom value of -1 leaves the
// percentage in force, while a custom 0 replaces it and gives 0 where four stands at 30% would
// give 1.
TEST_F(StaticParkingTest, WantedCountFollowsStandsPercentageAndLimits) {
    struct Case {
        int stands;
        int percentage;
        int custom;
        int maxSel;
        std::int64_t wanted;
    };
    const Case cases[] = {
        {1, 30, -1, 100, 1}, {3, 40, -1, 100, 1}, {4, 40, -1, 100, 2}, // round(1.6)
        {5, 50, -1, 100, 3},                                           // 2.5 rounds away from zero
        {4, 30, 0, 100, 0},  {10, 50, -1, 3, 3},  {0, 30, -1, 100, 1}, {4, 30, -1, 0, 0},
    };
    for (const Case& c : cases) {
        // addStand appends, so without this the second case would count its three stands on top of
        // the first case's one.
        engine->parkStands.stands.clear();
        for (int i = 0; i < c.stands; ++i) {
            addStand("S" + std::to_string(i), 100.0 * i);
        }
        parking_percentage.value = c.percentage;
        CUSTOM_PARKING_PERCENTAGE.value = c.custom;
        MAX_PARK_SEL.value = c.maxSel;
        EXPECT_EQ(lf_wantedStaticCount(*engine), c.wanted)
            << c.stands << " stands at " << c.percentage << "%";
    }
}

// The offset is subtracted from the current slot, and an option matches if the resulting day and
// half-hour are its own. Slot 20 less 1 is 19, which A1 lacks; slot 20 less 2 is 18, which it has.
TEST_F(StaticParkingTest, SearchTakesOptionsAtTheirOffsetAcrossMidnight) {
    Stand& a = addStand("A1", 0);
    addOption(a, option(1, {18}, "KLM1"));
    Stand& b = addStand("B1", 100);
    addOption(b, option(7, {46}, "KLM2"));
    std::vector<ParkCandidate> out;
    lf_searchStands(*engine, {1, 20}, 1, 1, 1, out);
    EXPECT_TRUE(out.empty());
    lf_searchStands(*engine, {1, 20}, 1, 1, 2, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].halfHoursAgo, 2);
    EXPECT_EQ(out[0].standNumber, 1);
    // A find claims its stand at once, before anything is placed there, so that one stand is not
    // planned twice.
    EXPECT_TRUE(stand(1).staticUse);
    out.clear();
    // Monday 00:30 less three half-hours is Sunday, slot 46.
    lf_searchStands(*engine, {1, 1}, 1, 1, 3, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name1, "KLM2");
}

// Each stand has a use in slot 20 and one reason to be passed over, so the empty result shows each
// reason working by itself. The two later searches lift one condition each, first the kind of use
// and then the HELICOPTERS setting, and find just the stand it held back.
TEST_F(StaticParkingTest, SearchSkipsReservedHelipadsUsedOptionsAndSoftOptions) {
    Stand& reserved = addStand("R1", 0);
    addOption(reserved, option(1, {20}, "KLM1"));
    reserved.reserved = true;
    Stand& heli = addStand("H1", 100, 20, true);
    addOption(heli, option(1, {20}, "HEL1", "", "HEL", "EC35"));
    Stand& used = addStand("U1", 200);
    addOption(used, option(1, {20}, "KLM3"));
    seenCallsigns = {"KLM3"};
    // The seam copies the callsigns as they are at this moment, so the set has to be filled first.
    parking->takeSeenTraffic(*engine);
    Stand& soft = addStand("F1", 300);
    StandOption o = option(1, {20}, "KLM4");
    o.real = false;
    addOption(soft, o);
    std::vector<ParkCandidate> out;
    lf_searchStands(*engine, {1, 20}, 1, 1, 0, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(stand(3).options[0].seq, 0) << "an option in use takes no further part";
    // The third argument picks the kind of use: 1 takes real options, 0 takes soft ones.
    lf_searchStands(*engine, {1, 20}, 0, 1, 0, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name1, "KLM4");
    HELICOPTERS.value = true;
    out.clear();
    lf_searchStands(*engine, {1, 20}, 1, 1, 0, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name1, "HEL1");
}

// The flag is true when the use goes on in the following half-hour. A1 has slots 20 and 21, so it
// is set; B1 has slot 20 alone, so it is not.
TEST_F(StaticParkingTest, FirstNameFirstLooksAtTheNextHalfHour) {
    Stand& a = addStand("A1", 0);
    addOption(a, option(1, {20, 21}, "KLM1", "KLM2"));
    Stand& b = addStand("B1", 100);
    addOption(b, option(1, {20}, "KLM3", "KLM4"));
    Stand& late = addStand("C1", 200);
    addOption(late, option(1, {47}, "KLM5", "KLM6"));
    addOption(late, option(2, {0}, "KLM7"));
    std::vector<ParkCandidate> out;
    lf_searchStands(*engine, {1, 20}, 1, 1, 0, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[0].firstNameFirst);
    EXPECT_FALSE(out[1].firstNameFirst);
    out.clear();
    // Slot 47 is the last of the day, so the half-hour after it is slot 0 of day 2. Only the other
    // option of C1 covers that, and it counts although its name is KLM7 and not KLM5.
    lf_searchStands(*engine, {1, 47}, 1, 1, 0, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].firstNameFirst) << "Tuesday's option of the same airline and type has slot 0";
}

// Six stands at 50% make three wanted. The report lies 500 m north, where S6 is, and takes one
// place, which leaves two for the options. S1 is used at slot 20 and S2 at slot 19, so offset 1
// completes the plan although MAX_FIT would allow offset 2.
TEST_F(StaticParkingTest, FullCalculationPutsParkedTrafficFirstAndFillsFromOptions) {
    for (int i = 0; i < 6; ++i) {
        Stand& s = addStand("S" + std::to_string(i + 1), 100.0 * i);
        addOption(s, option(1, {20 - i}, "KLM" + std::to_string(100 + i)));
    }
    parkedAnswer = std::vector<ParkedAcReport>{parked(11000, "DLH7", 500, 5, "DLH")};
    MAX_FIT.value = 2;
    lf_calcStaticParking(*engine, *parking);
    // Wanted 3: the report on S6, then offsets 0 and 1 give S1 and S2.
    const auto& stack = engine->toParkStack;
    ASSERT_EQ(stack.size(), 3u);
    EXPECT_EQ(stack.front().name1, "DLH7");
    EXPECT_EQ(stack.front().standNumber, 6);
    // Placing takes from the back, so the use of the current half-hour goes first and the report
    // at the front goes last.
    EXPECT_EQ(stack.back().halfHoursAgo, 0);
    // The plan still waits to be placed, so the busy flag outlasts the calculation.
    EXPECT_TRUE(parkingBusy.load());
    EXPECT_EQ(seenTakes, 1);
    EXPECT_NE(logText().find("1 parking position from PT"), std::string::npos);
}

// The options carry no registration. If two empty registrations counted as the same aircraft, a
// planned use would make the next one look in use and zero its seq, which is why seq is checked as
// well as the size of the stack.
TEST_F(StaticParkingTest, UsesWithoutRegistrationAreEachAFlightOfItsOwn) {
    // Eight stands whose uses lie at eight offsets: each offset's search meets the candidates of
    // the earlier ones on the stack.
    for (int i = 0; i < 8; ++i) {
        Stand& s = addStand("S" + std::to_string(i + 1), 100.0 * i);
        addOption(s, option(1, {20 - i}, "KLM" + std::to_string(100 + i)));
    }
    // The fixture's 50% would want four of the eight stands and leave the later offsets untried.
    parking_percentage.value = 100;
    lf_calcStaticParking(*engine, *parking);
    EXPECT_EQ(engine->toParkStack.size(), 8u);
    for (const Stand& s : engine->parkStands.stands) {
        EXPECT_EQ(s.options[0].seq, 1) << s.id << " is not in use";
    }
}

// A limit of 0 makes the wanted count 0, and the calculation ends before it asks for parked
// traffic. With no plan to place, the busy flag has to be down again on return.
TEST_F(StaticParkingTest, NothingToParkRestoresTheControls) {
    addStand("S1", 0);
    MAX_PARK_SEL.value = 0;
    lf_calcStaticParking(*engine, *parking);
    EXPECT_TRUE(engine->toParkStack.empty());
    EXPECT_FALSE(parkingBusy.load());
    EXPECT_EQ(parkedRequests, 0);
    EXPECT_NE(logText().find("no parking positions found"), std::string::npos);
}

// S1 is used on day 1 at slot 20, S2 on day 1 at slot 19, S3 and S4 on day 3 at slot 20. MAX_FIT 0
// tries offset 0 alone and finds S1. MAX_FIT 1 adds S2, and the week pass brings S3 and S4 from
// the other day.
TEST_F(StaticParkingTest, FitStopsAtMaxFitAndWeekPassRunsOnlyWhenSet) {
    for (int i = 0; i < 4; ++i) {
        Stand& s = addStand("S" + std::to_string(i + 1), 100.0 * i);
        addOption(s, option(i < 2 ? 1 : 3, {i == 1 ? 19 : 20}, "KLM" + std::to_string(i)));
    }
    MAX_FIT.value = 0;
    lf_fitStaticParking(*engine, *parking, {1, 20}, 4, 0);
    EXPECT_EQ(engine->toParkStack.size(), 1u);
    EXPECT_EQ(parking->realFitUsed, 1) << "the loop ran out";
    engine->toParkStack.clear();
    // Emptying the stack does not release the stands, so their marks are cleared by hand;
    // otherwise S1 would still count as taken in the second fit.
    for (Stand& s : engine->parkStands.stands) {
        s.staticUse = false;
    }
    WEEK.value = true;
    MAX_FIT.value = 1;
    lf_fitStaticParking(*engine, *parking, {1, 20}, 4, 0);
    EXPECT_EQ(engine->toParkStack.size(), 4u);
}

TEST_F(StaticParkingTest, EachPassTakesItsOwnKindOfUse) {
    // Real of today, real of Wednesday, soft of today, soft of Wednesday.
    const std::pair<bool, std::int32_t> uses[] = {{true, 1}, {true, 3}, {false, 1}, {false, 3}};
    for (std::size_t i = 0; i < 4; ++i) {
        StandOption o = option(uses[i].second, {20}, "KLM" + std::to_string(i));
        o.real = uses[i].first;
        addOption(addStand("S" + std::to_string(i + 1), 100.0 * i), o);
    }
    struct Case {
        bool week;
        bool soft;
        std::vector<std::int32_t> stands;
        const char* lastMode;
        std::int32_t softFitUsed; // where the last soft pass stopped; -1 without one
    };
    // MAX_FIT is 0, so a pass that still lacks stands runs out with its counter at 1, as in the
    // third case, which finds two of the four wanted. In the fourth case the last pass reaches
    // four at offset 0 and stops there.
    const Case cases[] = {{false, false, {1}, "real", -1},
                          {true, false, {1, 2}, "week/real", -1},
                          {false, true, {1, 3}, "soft", 1},
                          {true, true, {1, 2, 3, 4}, "week/soft", 0}};
    for (const Case& c : cases) {
        engine->toParkStack.clear();
        for (Stand& s : engine->parkStands.stands) {
            s.staticUse = false;
            s.options[0].seq = 1;
        }
        WEEK.value = c.week;
        PARK_SOFT.value = c.soft;
        MAX_FIT.value = 0;
        // The log grows from case to case. Searching from this length on keeps an earlier case's
        // line from passing for this one's.
        const std::size_t logged = logText().size();
        lf_fitStaticParking(*engine, *parking, {1, 20}, 4, 0);
        std::vector<std::int32_t> planned;
        for (const ParkCandidate& candidate : engine->toParkStack) {
            planned.push_back(candidate.standNumber);
        }
        EXPECT_EQ(planned, c.stands) << c.week << c.soft;
        EXPECT_NE(logText().find(fmt::format("1 {} position found", c.lastMode), logged), std::string::npos)
            << c.lastMode;
        EXPECT_EQ(parking->softFitUsed, c.softFitUsed) << c.lastMode;
    }
}

TEST_F(StaticParkingTest, APassOverTheWantedNumberKeepsARandomShareOfItsLastOffset) {
    // Three statics stay and two are wanted: of the three stands found at the first offset, the
    // pass keeps a shuffled two, and every one of them is dropped now and then.
    for (int i = 0; i < 3; ++i) {
        addOption(addStand("S" + std::to_string(i + 1), 100.0 * i),
                  option(1, {20}, "KLM" + std::to_string(i)));
    }
    std::set<std::int32_t> dropped;
    // With an even shuffle, the chance that a given stand is never dropped in 40 runs is (2/3)^40,
    // about 1 in 11 million.
    for (int run = 0; run < 40; ++run) {
        engine->toParkStack.clear();
        for (Stand& s : engine->parkStands.stands) {
            s.staticUse = false;
        }
        lf_fitStaticParking(*engine, *parking, {1, 20}, 2, 3);
        ASSERT_EQ(engine->toParkStack.size(), 2u);
        // Starts as all three stands and loses the planned ones, so what remains is the dropped
        // stand: a plan of 1 and 3 leaves 2.
        std::set<std::int32_t> kept{1, 2, 3};
        for (const ParkCandidate& c : engine->toParkStack) {
            kept.erase(c.standNumber);
        }
        ASSERT_EQ(kept.size(), 1u);
        dropped.insert(*kept.begin());
    }
    EXPECT_EQ(dropped.size(), 3u);
}

TEST_F(StaticParkingTest, PlacingTakesTheTopAndBuildsCallsignSlotAndRequest) {
    addStand("A1", 0).heading = 1.0;
    addStand("B1", 100);
    engine->staticIdCounter = 11;
    setNow(1, 1);
    engine->toParkStack.push_back({0, 1, 2, 0, "KLM", "B738", "KLM9", "", "", true});
    // Without a name or registration, the callsign is made of the airline, the new id 12 and a
    // star, and serves as the tail number too. The age of 3 takes slot 1 of Monday back to slot 46
    // of Sunday, 1 - 3 + 48.
    engine->toParkStack.push_back({0, 1, 1, 3, "KLM", "B738", "", "", "", true});
    lf_placeStatic(*engine);
    ASSERT_EQ(engine->staticAcs.size(), 1u);
    const StaticAc& ac = engine->staticAcs[0];
    EXPECT_EQ(ac.acId, 12);
    EXPECT_EQ(ac.identity.callsign, "KLM12*");
    EXPECT_EQ(ac.standNumber, 1);
    EXPECT_EQ(ac.parkSlot.day, 7);
    EXPECT_EQ(ac.parkSlot.halfHour, 46);
    EXPECT_EQ(ac.simStatus, SimStatus::adding2sim);
    ASSERT_EQ(engine->staticCreateQueue.size(), 1u);
    const CreateRequest& request = engine->staticCreateQueue[0];
    // The stand's heading of 1.0 is in radians and the request holds degrees, so 180 / pi is
    // expected.
    EXPECT_NEAR(request.initPos.heading, 57.29577951308232, 1e-9);
    EXPECT_EQ(request.initPos.onGround, 1u);
    EXPECT_EQ(request.tailNumber, "KLM12*");
    // Earlier suites may have refused KLM's title for the process: any title of the choice.
    EXPECT_FALSE(request.containerTitle.empty());
    EXPECT_EQ(request.containerTitle, engine->staticAcs[0].containerTitle);
    EXPECT_EQ(engine->toParkStack.size(), 1u);
    // The ids wrap after 9999, below the live ids and past 0, which the link never recognises.
    engine->staticIdCounter = 9999;
    lf_placeStatic(*engine);
    ASSERT_EQ(engine->staticAcs.size(), 2u);
    EXPECT_EQ(engine->staticAcs[1].acId, 1);
    EXPECT_EQ(engine->staticCreateQueue[1].aircraftId, 1);
}

// Each call settles one candidate, even when nothing comes of it. KLM5 is on top and bound for A1,
// which overlaps B1, where KLM77 is parked. The second call gets NOLIV, whose stand is free but
// whose airline and type find no livery.
TEST_F(StaticParkingTest, PlacingDropsCandidatesInTheWayOrWithoutLivery) {
    addStand("A1", 0);
    addStand("B1", 30);
    addStand("C1", 200);
    stand(1).overlapping = {2};
    stand(2).overlapping = {1};
    addLive(20001, "KLM77", 30, FlightPhase::parked, 2);
    engine->toParkStack.push_back({0, 1, 3, 0, "XXX", "C172", "NOLIV", "", "", true});
    engine->toParkStack.push_back({0, 1, 1, 0, "KLM", "B738", "KLM5", "", "", true});
    lf_placeStatic(*engine);
    EXPECT_TRUE(engine->staticAcs.empty());
    EXPECT_NE(logText().find("no static parking for KLM5, live aircraft KLM77 is adjacent at B1"),
              std::string::npos);
    lf_placeStatic(*engine);
    EXPECT_TRUE(engine->staticAcs.empty()) << "no livery: the record is erased again";
    EXPECT_TRUE(engine->staticCreateQueue.empty());
    // Only stands 1 to 3 exist, so the lookup of number 9 fails.
    engine->toParkStack.push_back({0, 1, 9, 0, "KLM", "B738", "KLM6", "", "", true});
    lf_placeStatic(*engine);
    EXPECT_NE(logText().find("stand with id sid==? not found"), std::string::npos);
}

// Trailing underscores give way to one star, a star already there is not doubled, and a name with
// nothing left becomes the star alone.
TEST_F(StaticParkingTest, StarNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"DLH4__", "DLH4*"}, {"DLH4*", "DLH4*"}, {"__", "*"}, {"", "*"}, {"BAW1", "BAW1*"}};
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(lf_starName(name), expected) << name;
    }
}

TEST_F(StaticParkingTest, StaticCountAveragesHoursThroughTheWeek) {
    addStand("A1", 0);
    StaticAc& ac = addStatic(1, "KLM1*", 1);
    // Counted in half-hours from the start of Monday, this slot is 6 * 48 + 46 = 334 and the
    // current one is 1. The difference of -333 becomes 3 only when the week's 336 are added.
    ac.parkSlot = {7, 46};
    setNow(1, 1);
    EXPECT_EQ(gf_countStaticParked(*engine, true), 1u);
    EXPECT_FLOAT_EQ(gf_windowState().staticAverageFit.load(), 2.0f); // 3 half-hours / 2 + 0.5
}

} // namespace
} // namespace vrn::test
