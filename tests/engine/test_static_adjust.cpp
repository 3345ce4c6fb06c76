// Parked-traffic positions and the parking adjustments of a renewal.
#include <gtest/gtest.h>

#include "test_static_support.h"

namespace vrn::test {
namespace {

// Checks how a renewal reconciles parked-traffic reports, schedule options and the statics already
// standing. Reports and options become candidates on engine->toParkStack; the passes over existing
// statics sort them into the parking part's keepList and removeList, and lf_placeStatic later
// turns candidates into creation requests. Where two claims meet on a stand, the later parking
// time decides, counted in half-hours before now. The passes work on shared lists of the engine
// and the parking part, so tests that loop over cases clear those lists by hand.
class StaticAdjustTest : public ParkingTest {
protected:
    // Three stands 100 m apart, each with an option over today's slots 10..20.
    void threeStands() {
        for (int i = 0; i < 3; ++i) {
            Stand& s = addStand("S" + std::to_string(i + 1), 100.0 * i);
            std::vector<std::int32_t> slots;
            for (int h = 10; h <= 20; ++h) {
                slots.push_back(h);
            }
            addOption(s, option(1, slots, "KLM" + std::to_string(i + 1)));
        }
    }
    // The callsign is the first name with a '*' added, and kind 1 marks a static that came from an
    // option, where 0 stands for parked traffic. Slot 18 with the clock at slot 20 means parked
    // two half-hours ago.
    StaticAc& optionStatic(std::int32_t acId, const std::string& name1, std::int32_t standNumber) {
        StaticAc& ac = addStatic(acId, name1 + "*", standNumber);
        ac.identity.name1 = name1;
        ac.candidateKind = 1;
        ac.parkSlot = {1, 18};
        return ac;
    }
};

TEST_F(StaticAdjustTest, ParkedReportsSkipLiveTrafficAndFarOrReservedStands) {
    threeStands();
    stand(3).reserved = true;
    seenCallsigns = {"BAW9_"};
    parking->takeSeenTraffic(*engine);
    addLive(20005, "EWG5", 2000, FlightPhase::taxi);
    // One of the six gets a stand. BAW9 was seen as BAW9_, so the match has to ignore the suffix;
    // EWG5 is live and taxiing; DLH3 at 350 m is 150 m from the nearest stand; CFG4 lies on the
    // reserved S3; the fifth has no callsign. XYZ123 is left and takes S1, which the reports
    // dropped before it must not have marked as used.
    parking->parkedReports = {parked(1, "BAW9", 0, 1),   parked(2, "EWG5", 0, 1),
                              parked(3, "DLH3", 350, 1), parked(4, "CFG4", 200, 1),
                              parked(5, "", 0, 1),       parked(6, "XYZ123", 0, 2, "")};
    lf_addPtPositions(*engine, *parking);
    ASSERT_EQ(engine->toParkStack.size(), 1u);
    const ParkCandidate& c = engine->toParkStack[0];
    EXPECT_EQ(c.name1, "XYZ123");
    EXPECT_EQ(c.airline, "XYZ") << "the airline of the callsign";
    EXPECT_EQ(c.candidateKind, 0);
    EXPECT_EQ(c.halfHoursAgo, 2);
    EXPECT_TRUE(stand(1).staticUse);
    EXPECT_NE(logText().find("===> no stand for PT"), std::string::npos);
}

TEST_F(StaticAdjustTest, AReportOnABlockedStandIsDroppedWhenAPlannedNeighbourLeavesTooLittleRoom) {
    // Two B738 need 36 m between the stands' centres.
    for (const auto& [apart, kept] : {std::pair{30.0, false}, std::pair{40.0, true}}) {
        engine->parkStands.stands.clear();
        engine->toParkStack.clear();
        addStand("S1", 0);
        addStand("S2", apart);
        stand(1).overlapping = {2};
        stand(2).overlapping = {1};
        engine->toParkStack.push_back({0, 1, 1, 0, "KLM", "B738", "KLM1", "", "", true});
        // Marking S1 as used blocks its overlapping neighbour S2. The block alone does not decide:
        // the report on S2 is measured against the B738 planned on S1, so 30 m is too close for
        // the 36 m needed, while 40 m is accepted and gives two candidates.
        gf_markStaticUse(*engine, stand(1));
        ASSERT_TRUE(stand(2).blocked);
        parking_percentage.value = 100;
        parking->parkedReports = {parked(7, "DLH7", apart, 0)};
        lf_addPtPositions(*engine, *parking);
        EXPECT_EQ(engine->toParkStack.size(), kept ? 2u : 1u) << apart << " m apart";
    }
}

TEST_F(StaticAdjustTest, ACandidateAndAnOptionStaticSettleByWhoParkedLater) {
    addStand("S1", 0);
    addStand("S2", 100);
    struct Case {
        const char* name;
        std::int32_t standNumber;
        const char* name1;
        std::int32_t halfHoursAgo; // the static parked 2 half-hours ago
        bool staticGoes;
        bool candidateStays;
    };
    // On the same stand the static wins unless the candidate parked later: 5 or 2 half-hours ago
    // loses against the static's 2, so a tie keeps what stands there, and 1 wins. A candidate with
    // the static's own name is dropped even on another stand, since the flight would otherwise be
    // parked twice.
    const Case cases[] = {{"another flight parked earlier", 1, "DLH1", 5, false, false},
                          {"another flight parked at the same time", 1, "DLH1", 2, false, false},
                          {"another flight parked later", 1, "DLH1", 1, true, true},
                          {"the static itself, later and elsewhere", 2, "KLM1", 0, false, false},
                          {"unrelated", 2, "DLH1", 0, false, true}};
    for (const Case& c : cases) {
        engine->staticAcs.clear();
        engine->toParkStack.clear();
        parking->removeList.clear();
        parking->keepList.clear();
        StaticAc& s = optionStatic(1, "KLM1", 1);
        engine->toParkStack.push_back(
            {0, 1, c.standNumber, c.halfHoursAgo, "KLM", "B738", c.name1, "", "", true});
        lf_settleFitStatics(*engine, *parking, false);
        EXPECT_EQ(removed(s), c.staticGoes) << c.name;
        EXPECT_EQ(parking->removeList.size(), c.staticGoes ? 1u : 0u) << c.name;
        EXPECT_EQ(engine->toParkStack.size(), c.candidateStays ? 1u : 0u) << c.name;
        // With parked traffic just switched on nothing is settled here.
        if (!c.staticGoes) {
            continue;
        }
        // The first pass marked the static as leaving, so it is made active again to be eligible.
        // The one entry on removeList is from that pass, and the second must not add another.
        s.simStatus = SimStatus::active;
        lf_settleFitStatics(*engine, *parking, true);
        EXPECT_EQ(parking->removeList.size(), 1u) << c.name;
    }
    // The stand a candidate claims: a later candidate takes it, else the static is kept.
    for (const auto& [halfHoursAgo, staticGoes] :
         {std::pair{1, true}, std::pair{2, false}, std::pair{4, false}}) {
        engine->staticAcs.clear();
        // The loser leaves its list here too: when the static is kept, the candidate is taken off
        // the stack, and when the static goes, the candidate stays to be placed.
        engine->toParkStack = {{0, 0, 1, halfHoursAgo, "DLH", "A320", "DLH9", "", "", true}};
        parking->removeList.clear();
        parking->keepList.clear();
        StaticAc& s = optionStatic(1, "KLM1", 1);
        settleStandWith(*engine, *parking, s, 0);
        EXPECT_EQ(parking->removeList.size(), staticGoes ? 1u : 0u) << halfHoursAgo;
        EXPECT_EQ(parking->keepList.size(), staticGoes ? 0u : 1u) << halfHoursAgo;
        EXPECT_EQ(engine->toParkStack.size(), staticGoes ? 1u : 0u) << halfHoursAgo;
    }
}

TEST_F(StaticAdjustTest, ParkedReportWithoutAirlineBecomesPrivate) {
    addStand("S1", 0);
    // There are no letters in front of the digits to take an airline from, unlike XYZ123, which
    // yields XYZ.
    parking->parkedReports = {parked(6, "123", 0, 0, "")};
    lf_addPtPositions(*engine, *parking);
    ASSERT_EQ(engine->toParkStack.size(), 1u);
    EXPECT_EQ(engine->toParkStack[0].airline, "PVT");
}

TEST_F(StaticAdjustTest, ParkedReportAgainstTheStaticOnItsStand) {
    addStand("S1", 0);
    addStand("S2", 100);
    parking_percentage.value = 100;
    setNow(1, 20);
    StaticAc& earlier = addStatic(1, "OLD1*", 1);
    earlier.candidateKind = 0;
    earlier.parkSlot = {1, 10};
    StaticAc& later = addStatic(2, "NEW2*", 2);
    later.candidateKind = 0;
    later.parkSlot = {1, 19};
    later.parkedTrafficId = 77;
    // The clock is at slot 20. On S1 the static parked at slot 10, ten half-hours ago, and the
    // report two ago, so the report is later and replaces it. On S2 the static parked at slot 19,
    // one half-hour ago, and the report five ago, so the static wins and is queued again from its
    // own record, with its name, its id 77 and its age of 1.
    parking->parkedReports = {parked(3, "DLH3", 0, 2), parked(4, "DLH4", 100, 5)};
    lf_addPtPositions(*engine, *parking);
    EXPECT_TRUE(removed(engine->staticAcs[0])) << "the static parked before the report";
    ASSERT_EQ(parking->removeList.size(), 1u);
    ASSERT_EQ(engine->toParkStack.size(), 2u);
    EXPECT_EQ(engine->toParkStack[0].name1, "DLH3");
    const ParkCandidate& repeat = engine->toParkStack[1];
    EXPECT_EQ(repeat.name1, "NEW2");
    EXPECT_EQ(repeat.parkedTrafficId, 77);
    EXPECT_EQ(repeat.halfHoursAgo, 1);
    EXPECT_FALSE(stand(2).staticUse) << "a repeated static leaves the marks alone";
}

TEST_F(StaticAdjustTest, RenewalKeepsParkedTrafficStaticsThatAreStillReported) {
    addStand("S1", 0);
    addStand("S2", 100);
    addStand("S3", 200);
    StaticAc& stays = addStatic(1, "DLH1*", 1);
    stays.candidateKind = 0;
    stays.identity.registration = "P-DLH1";
    StaticAc& moved = addStatic(2, "DLH2*", 2);
    moved.candidateKind = 0;
    moved.identity.registration = "P-DLH2";
    // DLH1 is reported at 0 m, on the stand where its static is, and stays without a new
    // candidate. DLH2 is reported at 200 m, on S3, while its static is on S2, so that static goes
    // and a candidate for S3 takes over.
    parkedAnswer = std::vector<ParkedAcReport>{parked(11, "DLH1", 0, 0), parked(12, "DLH2", 200, 0)};
    lf_refreshPtPositions(*engine, *parking);
    ASSERT_EQ(parking->keepList.size(), 1u);
    EXPECT_EQ(parking->keepList[0].callsign, "DLH1*");
    EXPECT_FALSE(removed(engine->staticAcs[0]));
    EXPECT_TRUE(removed(engine->staticAcs[1]));
    ASSERT_EQ(engine->toParkStack.size(), 1u);
    EXPECT_EQ(engine->toParkStack[0].standNumber, 3);
}

TEST_F(StaticAdjustTest, AParkedTrafficStaticWithoutRegistrationIsFoundByItsOwnReport) {
    addStand("S1", 0);
    addStand("S2", 100);
    parking_percentage.value = 100;
    StaticAc& stays = addStatic(1, "DLH1*", 1);
    stays.candidateKind = 0;
    ParkedAcReport other = parked(12, "EWG5", 100, 0);
    ParkedAcReport own = parked(11, "DLH1", 0, 0);
    other.flightInfo.registration.clear();
    own.flightInfo.registration.clear();
    // The order matters: EWG5 comes first and has an empty registration just like the static. A
    // match on registration alone would stop at EWG5 on S2 and remove the static, although DLH1 is
    // reported on its stand.
    parkedAnswer = std::vector<ParkedAcReport>{other, own};
    lf_refreshPtPositions(*engine, *parking);
    EXPECT_FALSE(removed(engine->staticAcs[0])) << "the first candidate without registration is another's";
    ASSERT_EQ(parking->keepList.size(), 1u);
    ASSERT_EQ(engine->toParkStack.size(), 1u);
    EXPECT_EQ(engine->toParkStack[0].name1, "EWG5");
}

TEST_F(StaticAdjustTest, OptionStaticsStayWhileExpectedAndGoWhenSeenOrOver) {
    threeStands();
    MAX_FIT.value = 0;
    parking_percentage.value = 100;
    setNow(1, 20);
    optionStatic(1, "KLM1", 1);
    StaticAc& seen = optionStatic(2, "KLM2", 2);
    StaticAc& over = optionStatic(3, "KLM3", 3);
    // halfHours is a bit mask with one bit per half-hour slot. Bit 10 alone leaves the option
    // ended at slot 20, while the other two still cover slots 10 to 20.
    stand(3).options[0].halfHours = std::uint64_t{1} << 10; // ended ten half-hours ago
    seenCallsigns = {seen.identity.name1};
    lf_parkingAdjustments(*engine, *parking, false);
    EXPECT_EQ(engine->staticAcs[0].simStatus, SimStatus::active);
    EXPECT_TRUE(removed(engine->staticAcs[1]));
    EXPECT_TRUE(removed(engine->staticAcs[2]));
    EXPECT_EQ(parking->keepList.size(), 1u);
    EXPECT_EQ(parkedRequests, 1) << "no answer: no second request";
    (void)over;
}

TEST_F(StaticAdjustTest, StaticWhoseOptionCoveredYesterdaysLastSlotsStaysAfterMidnight) {
    Stand& s = addStand("S1", 0);
    // The slots are the last three half-hours of day 7, and now is slot 0 of day 1. Slot 47 is the
    // one just before, so the look back has to cross both midnight and the wrap from day 7 to day
    // 1.
    addOption(s, option(7, {45, 46, 47}, "KLM1"));
    setNow(1, 0);
    parking->realFitUsed = 3;
    StaticAc& ac = optionStatic(1, "KLM1", 1);
    ac.parkSlot = {7, 45};
    lf_keepStatics(*engine, *parking, {1, 0});
    ASSERT_EQ(parking->keepList.size(), 1u);
    EXPECT_TRUE(parking->removeList.empty());
}

TEST_F(StaticAdjustTest, KeptStaticWhoseFirstNameEndsNowSwitchesToItsSecond) {
    Stand& s = addStand("S1", 0);
    // The last slot of this option is the current one, 20, so its static must change from KLM1 to
    // KLM2. The option on S2 runs on to slot 21 and its static keeps the first name.
    addOption(s, option(1, {18, 19, 20}, "KLM1", "KLM2"));
    Stand& t = addStand("S2", 100);
    addOption(t, option(1, {18, 19, 20, 21}, "KLM3", "KLM4"));
    StaticAc& ending = optionStatic(1, "KLM1", 1);
    ending.identity.name2 = "KLM2";
    StaticAc& going = optionStatic(2, "KLM3", 2);
    going.identity.name2 = "KLM4";
    going.parkSlot = {1, 19};
    lf_keepStatics(*engine, *parking, {1, 20});
    ASSERT_EQ(parking->keepList.size(), 2u);
    EXPECT_EQ(parking->keepList[0].callsign, "KLM3*") << "latest parked first";
    EXPECT_FALSE(parking->keepList[0].switchName);
    EXPECT_TRUE(parking->keepList[1].switchName);
}

TEST_F(StaticAdjustTest, AStaticQueuedAgainUnderItsSecondNameWaitsForItsOldRecordWhileOthersArePlaced) {
    // A soft option, so that the real pass leaves it alone; a real one on S2 parked earlier.
    Stand& s = addStand("S1", 0);
    StandOption soft = option(1, {18, 19, 20}, "KLM1", "KLM2");
    soft.real = false;
    addOption(s, soft);
    addOption(addStand("S2", 100), option(1, {17}, "KLM9"));
    parking_percentage.value = 100;
    StaticAc& ending = optionStatic(1, "KLM1", 1);
    ending.identity.name2 = "KLM2";
    lf_parkingAdjustments(*engine, *parking, false);
    ASSERT_EQ(engine->toParkStack.size(), 2u);
    ASSERT_EQ(engine->toParkStack.back().name2, "KLM2") << "the second name on top";
    ASSERT_TRUE(removed(engine->staticAcs[0]));

    lf_placeStatic(*engine); // the old record is still being removed
    EXPECT_TRUE(engine->staticCreateQueue.empty());
    EXPECT_NE(logText().find("S1      : static parking for KLM1 waits for static aircraft KLM1* to leave"),
              std::string::npos);
    // The waiting candidate made way after the first call, so this one reaches KLM9 below it. The
    // third call meets the waiting candidate again and places nothing, because the record of KLM1*
    // is still there.
    lf_placeStatic(*engine);
    ASSERT_EQ(engine->staticCreateQueue.size(), 1u) << "the other candidate meanwhile";
    EXPECT_EQ(engine->staticCreateQueue[0].tailNumber, "KLM9*");
    lf_placeStatic(*engine);
    EXPECT_EQ(engine->staticCreateQueue.size(), 1u);
    ASSERT_EQ(engine->toParkStack.size(), 1u);

    engine->staticAcs.erase(engine->staticAcs.begin()); // the simulator reported it removed
    lf_placeStatic(*engine);
    ASSERT_EQ(engine->staticCreateQueue.size(), 2u);
    EXPECT_EQ(engine->staticCreateQueue[1].tailNumber, "KLM2*");
    // The age carried by the candidate, two half-hours, is counted back from slot 20, so the
    // change of name does not make the aircraft look newly parked.
    EXPECT_EQ(engine->staticAcs.back().parkSlot.halfHour, 18) << "its old park slot";
    EXPECT_TRUE(engine->toParkStack.empty());
}

TEST_F(StaticAdjustTest, ACandidateWaitsForALeavingStaticOnlyABoundedTime) {
    addStand("S1", 0);
    StaticAc& leaving = optionStatic(1, "KLM1", 1);
    leaving.simStatus = SimStatus::removingfromsim;
    engine->toParkStack.push_back({0, 1, 1, 0, "KLM", "B738", "KLM1", "KLM2", "", false});
    int slots = 0;
    // The limit of 100 ends the loop with a failed check if the candidate were never dropped.
    while (!engine->toParkStack.empty() && slots < 100) {
        lf_placeStatic(*engine);
        ++slots;
    }
    EXPECT_EQ(slots, 31) << "30 slots of waiting, then dropped";
    EXPECT_TRUE(engine->staticCreateQueue.empty());
    EXPECT_NE(logText().find("no static parking for KLM1, static aircraft KLM1* is adjacent at S1"),
              std::string::npos);
    // A static that is not leaving drops the candidate at once.
    leaving.simStatus = SimStatus::active;
    engine->toParkStack.push_back({0, 1, 1, 0, "KLM", "B738", "KLM1", "KLM2", "", false});
    lf_placeStatic(*engine);
    EXPECT_TRUE(engine->toParkStack.empty());
}

TEST_F(StaticAdjustTest, NothingChangesWhenAllStayAndTheCountMatches) {
    threeStands();
    parking_percentage.value = 100;
    MAX_FIT.value = 4;
    for (int i = 1; i <= 3; ++i) {
        optionStatic(i, "KLM" + std::to_string(i), i);
    }
    lf_parkingAdjustments(*engine, *parking, false);
    EXPECT_EQ(parking->keepList.size(), 3u);
    EXPECT_TRUE(engine->toParkStack.empty());
    EXPECT_TRUE(engine->removalQueue.empty());
    EXPECT_NE(logText().find("Parking adjustments: 0 to be removed, 0 to be added"), std::string::npos);
}

TEST_F(StaticAdjustTest, ParkTrafficOnlyRemovesOptionStaticsEvenWithoutAnAnswer) {
    threeStands();
    optionStatic(1, "KLM1", 1);
    optionStatic(2, "KLM2", 2);
    RT_PARKTRAFFIC_ONLY.value = true;
    // The options of S1 and S2 still cover the current slot, so the switch to parked traffic alone
    // is what removes their statics. It does not depend on an answer with reports, and the freed
    // stands are not filled from options again.
    lf_parkingAdjustments(*engine, *parking, true);
    EXPECT_TRUE(removed(engine->staticAcs[0]));
    EXPECT_TRUE(removed(engine->staticAcs[1]));
    EXPECT_EQ(engine->removalQueue.size(), 2u);
    EXPECT_TRUE(engine->toParkStack.empty()) << "no options fitted with parked traffic only";
    EXPECT_NE(logText().find("ParkTraffic changes: 2 to be removed, 0 to be added"), std::string::npos);
}

TEST_F(StaticAdjustTest, MoreLiveParkedThanWantedRemovesTheLongestParked) {
    for (int i = 0; i < 12; ++i) {
        addStand("S" + std::to_string(i + 1), 100.0 * i);
    }
    // 84 percent of 12 stands is 10.08, taken as 10, so two of the twelve live aircraft are too
    // many. Parking times run from 30 minutes ago for index 0 to 41 for index 11, which makes 11
    // and 10 the ones to go.
    parking_percentage.value = 84; // 10 of 12
    for (int i = 0; i < 12; ++i) {
        LiveAc& live = addLive(20000 + i, "EWG" + std::to_string(i), 100.0 * i, FlightPhase::parked, i + 1);
        live.parkTime = clock.now() - std::chrono::minutes(30 + i);
    }
    lf_parkingAdjustments(*engine, *parking, false);
    EXPECT_NE(logText().find("Parking adjustments: 2 more live ac than wanted"), std::string::npos);
    EXPECT_EQ(engine->liveAcs[11].simStatus, SimStatus::removingfromsim);
    EXPECT_EQ(engine->liveAcs[10].simStatus, SimStatus::removingfromsim);
    EXPECT_EQ(engine->liveAcs[0].simStatus, SimStatus::active);
    EXPECT_TRUE(engine->toParkStack.empty());
}

TEST_F(StaticAdjustTest, TrimTakesEachEntryOffItsList) {
    addStand("S1", 0);
    addStand("S2", 100);
    engine->toParkStack.push_back({0, 1, 1, 0, "KLM", "B738", "A", "", "", true});
    parking->keepList.push_back({"K1*", "K1", "", "", "KLM", "B738", {1, 1}, 2, false});
    addLive(20001, "EWG1", 0, FlightPhase::parked, 1);
    engine->keptLiveParked.push_back({"EWG1", 1, 5});
    // With none wanted, the three entries leave in different ways: the candidate just disappears
    // from the stack, the kept static moves to removeList, and the live aircraft is set to
    // removingfromsim and loses its entry in keptLiveParked. An entry left on its list would still
    // count as parked.
    lf_trimToWanted(*engine, *parking, 0);
    EXPECT_TRUE(engine->toParkStack.empty());
    EXPECT_TRUE(parking->keepList.empty());
    EXPECT_TRUE(engine->keptLiveParked.empty());
    ASSERT_EQ(parking->removeList.size(), 1u);
    EXPECT_EQ(engine->liveAcs[0].simStatus, SimStatus::removingfromsim);
}

} // namespace
} // namespace vrn::test
