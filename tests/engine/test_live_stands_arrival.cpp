// A taxiing arrival with the live stands and the motion together: it stops, gets the free stand
// nearest its stop, drives onto it, and the stand learns its registration at the current
// half-hour.
#include <gtest/gtest.h>

#include "core/window_state.h"
#include "engine/live_stands.h"
#include "motion_test_support.h"

namespace vrn::test {
namespace {

// Plays a scripted taxi of one aircraft towards two free stands and checks what the engine holds
// afterwards. The stands and the clock must be set before the reports are played, because parking
// and learning both happen during that run. The checks then follow the result from the aircraft to
// the log, the stand's options and the two update counters.
constexpr std::int32_t kId = 0x4840D6;

TEST_F(MotionTest, ArrivalParksOnTheNearestFreeStandAndTheStandLearnsIt) {
    engine->slots.stands = std::make_shared<LiveStands>();
    setParkAirport();
    for (int i = 0; i < 2; ++i) {
        // The stands lie 60 m apart, and the script starts at the same 60 m offset as the second,
        // which makes stand 2 the nearest.
        const LatLon p = gf_at(0, 60.0 * i);
        Stand stand(i == 0 ? "A1" : "A2", {}, p.latitude, p.longitude, 0.0, 37.0, false, false, false);
        stand.number = i + 1;
        engine->parkStands.stands.push_back(stand);
    }
    engine->timeOfWeek = gf_packTimeOfWeek(4, 30);
    // A global function holds this counter, not the fixture, so it is zeroed to keep the later
    // count of 1 independent of earlier tests.
    gf_windowState().standUpdates = 0;

    std::vector<Leg> legs(4, Leg{10, 10, -1, 0, 0});
    legs.push_back({10, 2, -1, 0, 0});
    legs.push_back({16, 0, -1, 0, 0, true});
    auto reports = script(kId, gf_at(-200, 60), 1000, legs);
    for (LiveAcReport& r : reports) {
        r.flightInfo.registration = "PH-BXA";
    }
    play(kId, reports, reports.back().pos.playTick + 3000);

    const LiveAc& ac = live(kId);
    EXPECT_EQ(ac.phase, FlightPhase::parked);
    EXPECT_EQ(ac.standNumber, 2);
    EXPECT_LT(
        gf_distanceNm({ac.lat, ac.lon}, {engine->parkStands.stands[1].lat, engine->parkStands.stands[1].lon}),
        engine->parkStands.stands[1].radius);
    EXPECT_NE(logText().find("A2      : KLM123   arrived at stand"), std::string::npos);
    const auto& options = engine->parkStands.stands[1].options;
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options[0].reg, "PH-BXA");
    EXPECT_EQ(options[0].source, 0);
    EXPECT_EQ(options[0].day, 4);
    EXPECT_EQ(options[0].halfHours, std::uint64_t{1} << 30);
    EXPECT_EQ(engine->learnedUpdates, 1);
    EXPECT_EQ(gf_windowState().standUpdates.load(), 1);
    EXPECT_TRUE(engine->parkStands.stands[0].options.empty());
}

} // namespace
} // namespace vrn::test
