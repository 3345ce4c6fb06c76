// What carries an aircraft on when its reports stop: synthesized reports in the air, on the
// runway and on the stand, holding on a taxiway, and the removals that end each.
#include "motion_test_support.h"

using namespace vrn;
using namespace vrn::test;

namespace {

constexpr std::int32_t kId = 0x3C6444;

} // namespace

TEST_F(MotionTest, AirborneGapFliesOnAt95PercentForEightReportsOfEightSeconds) {
    const auto reports = script(kId, gf_at(-20000, 0), 1000, std::vector<Leg>(3, Leg{10, 250, 5000, 0, 0}));
    play(kId, reports, reports.back().pos.playTick + 10000);
    ASSERT_TRUE(removedAt);
    ASSERT_EQ(synthesized.size(), 8u);
    for (std::size_t i = 0; i < synthesized.size(); ++i) {
        EXPECT_NEAR(synthesized[i].gs, 250 * std::pow(0.95, static_cast<double>(i + 1)), 1e-9);
        EXPECT_TRUE(synthesized[i].airborne);
    }
    ASSERT_TRUE(firstSynthesizedAt);
    EXPECT_NEAR(*removedAt - *firstSynthesizedAt, 6400, 400); // legs retimed by their length
    checkMotion(live(kId));
}

TEST_F(MotionTest, AirborneGapBeyondTheRangeRemovesAtOnce) {
    trafficRangeNm = 18.0; // the user is about 18 nm away
    const auto reports = script(kId, gf_at(-20000, 0), 1000, std::vector<Leg>(3, Leg{10, 250, 5000, 0, 0}));
    play(kId, reports, reports.back().pos.playTick + 500);
    ASSERT_TRUE(removedAt);
    EXPECT_TRUE(synthesized.empty());
}

TEST_F(MotionTest, LandingRollGapIsCarriedTenReportsOfThreeSeconds) {
    setParkAirport();
    std::vector<Leg> legs;
    for (int i = 0; i <= 12; ++i) {
        legs.push_back({10, 140, 1500 - 120.0 * i, -720, 0});
    }
    legs.push_back({8, 120, -1, 0, 0});
    legs.push_back({10, 100, -1, 0, 0});
    const auto reports = script(kId, gf_at(-14000, -300), 1000, legs);
    const EngineTick last = reports.back().pos.playTick;
    play(kId, reports, last + 4000);
    EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [](const Sample& s) { return s.landingRoll; }));
    ASSERT_TRUE(removedAt);
    ASSERT_EQ(synthesized.size(), 10u);
    EXPECT_EQ(synthesized.front().gs, 80); // 100 kt and more slow down to 80, then stepwise
    EXPECT_EQ(synthesized.back().gs, 20);
    ASSERT_TRUE(firstSynthesizedAt);
    EXPECT_NEAR(*removedAt - *firstSynthesizedAt, 3000, 400);
    checkMotion(live(kId));
}

TEST_F(MotionTest, TaxiGapHoldsThenRemovesAfterTheHoldingMinutes) {
    MAX_HOLDING_MINUTES.value = 1; // removed once two whole minutes have passed
    const auto reports = script(kId, gf_at(-400, 300), 1000, std::vector<Leg>(4, Leg{10, 10, -1, 0, 0}));
    const EngineTick last = reports.back().pos.playTick;
    play(kId, reports, last + 15000);
    ASSERT_TRUE(removedAt);
    EXPECT_GE(*removedAt - last, 12000);
    EXPECT_LE(*removedAt - last, 12400);
    // Held in place meanwhile.
    const auto held =
        std::find_if(samples.begin(), samples.end(), [&](const Sample& s) { return s.tick > last + 100; });
    ASSERT_NE(held, samples.end());
    EXPECT_LT(gf_distanceNm({held->lat, held->lon}, {samples.back().lat, samples.back().lon}), 1e-6);
    checkMotion(live(kId));
}

TEST_F(MotionTest, TaxiGapBesideAnotherTaxiingAircraftRemovesAtOnce) {
    const auto reports = script(kId, gf_at(-400, 300), 1000, std::vector<Leg>(4, Leg{10, 10, -1, 0, 0}));
    // The other one taxis on 10 m beside it, reported for longer.
    auto other = script(kId + 1, gf_at(-400, 310), 1000, std::vector<Leg>(8, Leg{10, 10, -1, 0, 0}));
    for (LiveAcReport& r : other) {
        r.flightInfo.callsign = "BAW9";
    }
    const EngineTick last = reports.back().pos.playTick;
    play(kId, reports, last + 500, {other});
    ASSERT_TRUE(removedAt);
    EXPECT_LE(*removedAt - last, 2);
}
