// Report sequences played tick by tick on a fresh engine: the phases they pass, the commands the
// aircraft gets, and that every tick moves it smoothly within its attitude bounds.
#include "motion_test_support.h"

using namespace vrn;
using namespace vrn::test;

namespace {

constexpr std::int32_t kId = 0x4840D6;

std::vector<Leg> lf_repeat(int count, Leg leg) {
    return std::vector<Leg>(static_cast<std::size_t>(count), leg);
}

std::vector<Leg> lf_join(std::initializer_list<std::vector<Leg>> parts) {
    std::vector<Leg> legs;
    for (const auto& part : parts) {
        legs.insert(legs.end(), part.begin(), part.end());
    }
    return legs;
}

} // namespace

TEST_F(MotionTest, LevelFlightWithATurnBanksWithinItsLimit) {
    const auto legs = lf_join({lf_repeat(4, {10, 250, 5000, 0, 0}),
                               {{10, 250, 5000, 0, 45}},
                               lf_repeat(4, {10, 250, 5000, 0, 90})});
    play(kId, script(kId, gf_at(-20000, 0), 1000, legs), 1000 + 8 * 1000);
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(phaseOrder(), std::vector<FlightPhase>{FlightPhase::flying});
    checkMotion(live(kId));
    const double maxBank =
        std::max_element(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) {
            return std::fabs(a.bank) < std::fabs(b.bank);
        })->bank;
    EXPECT_GT(std::fabs(maxBank), 5 * kDegToRad);
    EXPECT_NEAR(samples.back().heading, kPi / 2, 5 * kDegToRad);
    EXPECT_TRUE(sent(evLandingLightsSet, 1)); // below 10000 ft every light is on
}
