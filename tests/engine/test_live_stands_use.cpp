// Stand use learned from live aircraft on their stands: stays extended within the window of
// their kind, new options after a gap, a cpl stay or midnight, names of the stay, and the
// questions the stand search and static parking ask of the options.
#include <gtest/gtest.h>

#include "core/window_state.h"
#include "stands_test_support.h"

namespace vrn::test {
namespace {

// Drives stand learning with a hand-set clock and checks the options that result, then checks the
// questions asked of those options. In the learning tests an aircraft is observed at a series of
// times on the fixture's one stand, and each observation either extends an option, adds one or is
// refused. The other tests fill options by hand and ask which to show, whether its flight is
// already in use and whether a static fits it now. An option's half-hours are a bit set, one bit
// per slot of its day.
class StandUseTest : public StandsTest {
protected:
    void SetUp() override {
        StandsTest::SetUp();
        addStand("A1", 0);
    }
    // Observes the aircraft on stand 1 at each {day, half-hour} in turn.
    void observe(StaticAc& ac, const std::vector<std::pair<int, int>>& times, int kind = 0) {
        for (const auto& [day, halfHour] : times) {
            // The clock must be moved before the call, since the time of the observation is not
            // passed in but taken from the engine's state.
            setNow(day, halfHour);
            lf_addRealStandOption(*engine, 1, ac, kind);
        }
    }
    static StaticAc aircraft(const std::string& registration, AcCategory category = AcCategory::Large,
                             bool cargo = false) {
        StaticAc ac;
        ac.identity.callsign = "KLM123";
        ac.identity.registration = registration;
        ac.category = category;
        ac.cargo = cargo;
        return ac;
    }
    static std::uint64_t slots(int from, int to) {
        std::uint64_t set = 0;
        for (int slot = from; slot <= to; ++slot) {
            // Both ends are included, so slots(20, 23) sets bits 20 to 23. The shifted one is 64
            // bits wide because a day's slots run up to 47.
            set |= std::uint64_t{1} << slot;
        }
        return set;
    }
    std::vector<StandOption>& options() { return stand(1).options; }
};

TEST_F(StandUseTest, StayIsExtendedWithinTheWindowAndSplitAfterIt) {
    StaticAc ac = aircraft("PH-BXA");
    // Half-hours 21 and 22 were never observed, yet they are filled in: extending a stay closes
    // the gap back to its last slot.
    observe(ac, {{1, 20}, {1, 23}});
    ASSERT_EQ(options().size(), 1u);
    EXPECT_EQ(options()[0].halfHours, slots(20, 23));
    EXPECT_EQ(options()[0].seq, 1);
    EXPECT_EQ(options()[0].source, 0);
    EXPECT_EQ(options()[0].day, 1);
    EXPECT_EQ(options()[0].name1, "KLM123");
    // A second stay is never extended: the first learned option of the day stays the reference.
    observe(ac, {{1, 30}, {1, 31}});
    ASSERT_EQ(options().size(), 3u);
    EXPECT_EQ(options()[1].halfHours, slots(30, 30));
    EXPECT_EQ(options()[2].halfHours, slots(31, 31));
    EXPECT_EQ(options()[2].seq, 3);
    EXPECT_EQ(engine->learnedUpdates, 3);
    EXPECT_EQ(gf_windowState().standUpdates.load(), 3);
}

TEST_F(StandUseTest, WindowDependsOnCargoAndCategory) {
    struct Case {
        AcCategory category;
        bool cargo;
        int gap; // half-hours unseen between the two observations
        bool extended;
    };
    // Each pair brackets a limit: the second observation falls at 10 + gap, and the largest gap
    // still extended is 11 for cargo, 7 for Heavy and 5 for the others. Cargo decides before
    // category, as the Large freighter gets 11 and not 5.
    const std::vector<Case> cases{{AcCategory::Large, true, 11, true}, {AcCategory::Large, true, 12, false},
                                  {AcCategory::Heavy, false, 7, true}, {AcCategory::Heavy, false, 8, false},
                                  {AcCategory::Large, false, 5, true}, {AcCategory::Large, false, 6, false},
                                  {AcCategory::Light, false, 5, true}};
    for (const Case& c : cases) {
        // Without this, the option of the previous case would be the reference for the next one
        // and the sizes would add up.
        options().clear();
        StaticAc ac = aircraft("PH-BXA", c.category, c.cargo);
        observe(ac, {{3, 10}, {3, 10 + c.gap}});
        EXPECT_EQ(options().size(), c.extended ? 1u : 2u) << "gap " << c.gap << " cargo " << c.cargo;
        EXPECT_EQ(options()[0].halfHours, c.extended ? slots(10, 10 + c.gap) : slots(10, 10));
    }
}

TEST_F(StandUseTest, MidnightStartsAnOptionOfTheNewDay) {
    StaticAc ac = aircraft("PH-BXA");
    // The two times are only 2 half-hours apart, well within the window of 5, but an option
    // belongs to a single day, so the stay is split rather than extended.
    observe(ac, {{1, 47}, {2, 1}});
    ASSERT_EQ(options().size(), 2u);
    EXPECT_EQ(options()[0].day, 1);
    EXPECT_EQ(options()[0].halfHours, slots(47, 47));
    EXPECT_EQ(options()[1].day, 2);
    EXPECT_EQ(options()[1].halfHours, slots(1, 1));
}

TEST_F(StandUseTest, NothingIsLearnedWithoutAKnownRegistrationOrStand) {
    for (const std::string registration : {"", "_", "X-UNKNOWN"}) {
        StaticAc ac = aircraft(registration);
        ac.identity.airline = "ZZZ";
        observe(ac, {{1, 20}});
        // A refused registration must also leave the aircraft itself untouched, so its airline is
        // not overwritten on the way out.
        EXPECT_EQ(ac.identity.airline, "ZZZ");
    }
    StaticAc known = aircraft("PH-BXA");
    // Stand numbers start at 1 and only stand 1 exists, so these are zero, negative and one past
    // the end. The call is made directly because observe() is tied to stand 1.
    for (const std::int32_t number : {0, -3, 2}) {
        lf_addRealStandOption(*engine, number, known, 0);
    }
    EXPECT_TRUE(options().empty());
    EXPECT_EQ(engine->learnedUpdates, 0);
}

TEST_F(StandUseTest, RecordGivesTheAircraftItsAirlineAndTheOptionItsOperator) {
    // The trailing underscore is dropped before the look-up and before storing. The record then
    // replaces the aircraft's airline XXX with DLH and fills in its type, while the option gets
    // CLH, so the two airlines may differ for one aircraft.
    StaticAc ac = aircraft("D-AIBA_");
    ac.identity.callsign = "DLH4_";
    ac.identity.airline = "XXX";
    observe(ac, {{1, 20}});
    EXPECT_EQ(ac.identity.airline, "DLH");
    EXPECT_EQ(ac.identity.icaoType, "A320");
    ASSERT_EQ(options().size(), 1u);
    EXPECT_EQ(options()[0].airline, "CLH");
    EXPECT_EQ(options()[0].reg, "D-AIBA");
    EXPECT_EQ(options()[0].name1, "DLH4");
}

TEST_F(StandUseTest, CallsignsOfTheStayFillTheNames) {
    StaticAc ac = aircraft("PH-BXA");
    observe(ac, {{1, 20}});
    ac.identity.callsign = "KLM2";
    observe(ac, {{1, 21}});
    // The first callsign stays in name1 for the whole stay, and name2 holds the latest different
    // one, so KLM3 replaces KLM2 below instead of being dropped.
    EXPECT_EQ(options()[0].name2, "KLM2");
    ac.identity.callsign = "KLM3";
    observe(ac, {{1, 22}});
    ASSERT_EQ(options().size(), 1u);
    EXPECT_EQ(options()[0].name1, "KLM123");
    EXPECT_EQ(options()[0].name2, "KLM3");
}

TEST_F(StandUseTest, LeavingMarksCplAndALaterHalfHourStartsANewOption) {
    StaticAc ac = aircraft("PH-BXA");
    observe(ac, {{1, 20}});
    observe(ac, {{1, 20}}, static_cast<int>(StandObservation::leaving));
    EXPECT_TRUE(options()[0].cpl);
    // Slot 21 directly follows 20 and would normally extend the stay. The cpl mark closes the
    // option, so a new one begins with its own mark unset.
    observe(ac, {{1, 21}});
    ASSERT_EQ(options().size(), 2u);
    EXPECT_FALSE(options()[1].cpl);
    EXPECT_EQ(options()[1].halfHours, slots(21, 21));
}

TEST_F(StandUseTest, StandFileOptionAtAnotherTimeKeepsTheRegistrationFromLearning) {
    StandOption file;
    file.reg = "PH-BXA";
    file.day = 1;
    file.seq = 1;
    file.source = 1;
    // This option has source 1, where learned ones have 0. At slot 20, outside its slots 10 to 12,
    // the same registration teaches nothing; at slot 11 a learned option is added beside it, and
    // the two are not merged.
    file.halfHours = slots(10, 12);
    options().push_back(file);
    StaticAc ac = aircraft("PH-BXA");
    observe(ac, {{1, 20}});
    EXPECT_EQ(options().size(), 1u);
    observe(ac, {{1, 11}}); // its own time: learned as usual
    EXPECT_EQ(options().size(), 2u);
}

TEST_F(StandUseTest, SlotsBeyondTheDayAreRefused) {
    StaticAc ac = aircraft("PH-BXA");
    observe(ac, {{1, 20}});
    // A single bad slot makes the whole call return false, even though 21 is valid. The range
    // error is caught and logged inside, so callers see only the result.
    EXPECT_FALSE(updateOptions(stand(1), {21, 48}, 1));
    EXPECT_FALSE(updateOptions(stand(1), {21}, 9));
    // Counting back from slot 1 includes the slot itself and wraps past midnight: 1, 0, then 47.
    EXPECT_EQ(gf_recentSlots({1, 1}, 3), (std::vector<std::int32_t>{1, 0, 47}));
    observe(ac, {{0, 20}, {1, 48}});
    EXPECT_EQ(options().size(), 1u);
    EXPECT_NE(logText().find("updateOptions exception:"), std::string::npos);
    EXPECT_NE(logText().find("lf_addRealStandOption: hh_now: 48"), std::string::npos);
}

TEST_F(StandUseTest, PickOptionPrefersTheOptionAStaticAlreadyShows) {
    for (int i = 0; i < 3; ++i) {
        StandOption option;
        option.seq = i + 1;
        option.airline = "KLM";
        option.type = "B738";
        option.name1 = "KLM" + std::to_string(i + 1);
        options().push_back(option);
    }
    StaticAc& shown = addStatic(5, "KLM3*", 1);
    // Candidates are option seq values, not indexes. The static's callsign KLM3* matches name1 of
    // option 3 once its marker is ignored, so 3 is moved to the front.
    std::vector<std::int32_t> candidates{1, 3};
    lf_pickOption(*engine, candidates, stand(1));
    EXPECT_EQ(candidates.front(), 3);

    shown.candidateKind = 0; // made from a parked-traffic report: no preference
    int firstIsOne = 0;
    for (int i = 0; i < 200; ++i) {
        // The list is reordered in place, so it is refilled for each round. Sorting a copy shows
        // that no candidate is lost or doubled.
        candidates = {1, 2, 3};
        lf_pickOption(*engine, candidates, stand(1));
        std::vector<std::int32_t> sorted = candidates;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(sorted, (std::vector<std::int32_t>{1, 2, 3}));
        firstIsOne += candidates.front() == 1;
    }
    // With an even chance for three candidates, 1 comes first about 67 times in 200. The bounds
    // lie roughly four standard deviations away, so a chance failure is rare.
    EXPECT_GT(firstIsOne, 40);
    EXPECT_LT(firstIsOne, 95);
}

TEST_F(StandUseTest, OptionInUseByPlanSeenTrafficStaticsOrKeptLive) {
    StandOption option;
    option.seq = 1;
    option.reg = "PH-BXA";
    option.name1 = "KLM1";
    option.name2 = "KLM2";
    // Each source of use is tried alone and cleared again, with a fresh look-up every time so that
    // nothing gathered earlier can answer.
    EXPECT_FALSE(FlightsInUse(*engine).optionInUse(option));
    engine->seenCallsignsCopy.insert("KLM2_");
    EXPECT_TRUE(FlightsInUse(*engine).optionInUse(option));
    engine->seenCallsignsCopy.clear();
    engine->keptLiveParked.push_back({"KLM1", 1, 10});
    EXPECT_TRUE(FlightsInUse(*engine).optionInUse(option));
    engine->keptLiveParked.clear();
    ParkCandidate planned;
    planned.registration = "PH-BXA";
    engine->toParkStack.push_back(planned);
    EXPECT_TRUE(FlightsInUse(*engine).optionInUse(option));
    engine->toParkStack.clear();
    StaticAc& shown = addStatic(5, "KLM2*", 1);
    // Registration and name1 are made to differ, leaving the callsign KLM2* as the only link to
    // the option. It counts only once candidateKind is 0.
    shown.identity.registration = "X";
    shown.identity.name1 = "Y";
    EXPECT_FALSE(FlightsInUse(*engine).optionInUse(option)) << "made from options: only its names count";
    shown.candidateKind = 0;
    EXPECT_TRUE(FlightsInUse(*engine).optionInUse(option));
}

TEST_F(StandUseTest, OptionsInUseByStaticsOrPlannedOnesWhereAnEmptyTextNamesNoFlight) {
    StaticAc& parked = addStatic(5, "KLM12*", 1);
    parked.identity.name1 = "KLM12";
    parked.identity.registration = "PH-BXA";
    StaticAc& unnamed = addStatic(6, "EWG1*", 1);
    unnamed.candidateKind = 0;
    ParkCandidate planned;
    planned.name1 = "DLH4";
    engine->toParkStack.push_back(planned);
    struct Case {
        const char* name1;
        const char* name2;
        const char* registration;
        bool statics;
        bool candidates;
    };
    // The cases cover a match by name1, by name2 and by registration alone, and a planned flight
    // that must show up only in the candidates' answer.
    for (const Case& c : {Case{"KLM12", "", "", true, false}, Case{"X", "KLM12", "", true, false},
                          Case{"", "", "PH-BXA", true, false}, Case{"DLH4", "", "", false, true},
                          Case{"", "", "", false, false}, Case{"Y", "", "", false, false}}) {
        StandOption option;
        option.seq = 1;
        option.name1 = c.name1;
        option.name2 = c.name2;
        option.reg = c.registration;
        FlightsInUse flights(*engine);
        EXPECT_EQ(flights.staticsMatchOption(option), c.statics) << c.name1 << "/" << c.name2;
        EXPECT_EQ(flights.candidatesMatchOption(option), c.candidates) << c.name1 << "/" << c.name2;
        EXPECT_EQ(FlightsInUse(*engine).optionInUse(option), c.statics || c.candidates)
            << c.name1 << "/" << c.name2;
    }
    // One look-up serves a whole fit: it takes in what the stack gained, and looks again when it
    // shrank.
    FlightsInUse flights(*engine);
    StandOption later;
    later.seq = 1;
    later.name1 = "EWG3";
    EXPECT_FALSE(flights.optionInUse(later));
    planned.name1 = "EWG3";
    engine->toParkStack.push_back(planned);
    EXPECT_TRUE(flights.optionInUse(later));
    // The stack goes from one entry to two and then to none under the same look-up, so the answer
    // for EWG3 must change from false to true and back.
    engine->toParkStack.clear();
    EXPECT_FALSE(flights.optionInUse(later));
    // Kept live aircraft and parked-traffic statics without a callsign or registration neither.
    engine->keptLiveParked.push_back({"", 1, 10});
    // Only the marker is left here; once it is removed nothing remains, and that must not match an
    // option without names.
    unnamed.identity.callsign = "*";
    StandOption anonymous;
    anonymous.seq = 1;
    EXPECT_FALSE(FlightsInUse(*engine).optionInUse(anonymous));
}

TEST_F(StandUseTest, StaticIsExpectedWithinItsWindowReachingIntoThePreviousDay) {
    StandOption option;
    option.seq = 1;
    option.day = 2;
    option.airline = "KLM";
    option.type = "B738";
    option.halfHours = slots(3, 3);
    StaticAc ac;
    ac.identity.airline = "KLM";
    ac.identity.icaoType = "B738";
    std::int32_t previous = 0;
    // Looking back from slot 5 finds the option's slot 3, which is handed back in previous. From
    // slot 8 a reach of 4 ends before 3, and previous is then -1.
    EXPECT_TRUE(matchesStaticNow(option, ac, {2, 5}, 8, previous));
    EXPECT_EQ(previous, 3);
    EXPECT_FALSE(matchesStaticNow(option, ac, {2, 8}, 4, previous));
    EXPECT_EQ(previous, -1);
    option.day = 1;
    option.halfHours = slots(45, 45);
    // A reach of 3 into the previous day covers 47, 46 and 45 and so finds the option; a reach of
    // 1 stops at 47.
    EXPECT_TRUE(matchesStaticPreviousDay(option, ac, 1, 3));
    EXPECT_FALSE(matchesStaticPreviousDay(option, ac, 1, 1));
    // Airline and type still agree, but the static now has a registration that the option lacks,
    // and that alone rules it out.
    ac.identity.registration = "PH-BXA";
    EXPECT_FALSE(matchesStaticPreviousDay(option, ac, 1, 3));
}

} // namespace
} // namespace vrn::test
