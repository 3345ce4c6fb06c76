// The readers' view of the real program: the window state, the simulator-event queue and the
// settings, reached through the environment the program installs by default.
#include <gtest/gtest.h>

#include "core/program_state.h"
#include "core/settings.h"
#include "core/sim_records.h"
#include "core/window_state.h"
#include "rtclient/rt_environment.h"
#include "simlink/sim_data.h"

namespace vrn {
namespace {

TEST(ProgramEnvironment, ReachesTheRealNeighbours) {
    // A null pointer selects the program's own environment, in place of one that another test may
    // have installed.
    gf_setRtEnvironment(nullptr);
    RtEnvironment& env = gf_rtEnvironment();

    env.setTrafficIndicator(readerReceiving);
    env.setWeatherIndicator(readerIdle);
    env.setQnhShown(1021);
    EXPECT_EQ(gf_windowState().trafficIndicator, readerReceiving);
    EXPECT_EQ(env.weatherIndicator(), readerIdle);
    EXPECT_EQ(gf_windowState().qnhShown, 1021);
    env.setAuthenticated(true);
    EXPECT_TRUE(g_authenticated);
    env.setAuthenticated(false);

    BLOCK_CALLSIGN.value = std::string("DLH4AB");
    AIRBORNE_ONLY.value = true;
    trafficRangeNm = 25.0;
    // The settings are returned by value, so the globals can be put back below without changing
    // what was read.
    LiveParseSettings live = env.liveParseSettings();
    EXPECT_EQ(live.blockCallsign, "DLH4AB");
    EXPECT_TRUE(live.airborneOnly);
    EXPECT_EQ(live.rangeNm, 25.0);
    // These globals outlive the test; a blocked callsign left here would reach other tests.
    BLOCK_CALLSIGN.value = std::string();
    AIRBORNE_ONLY.value = false;

    env.pushCallsignBlocked(0x3c6444);
    std::vector<SimEvent> events;
    // Draining hands over each queued event. A count of exactly one also shows that nothing else
    // was waiting in the queue.
    gf_drainSimEvents([&](const SimEvent& e) { events.push_back(e); });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, SimEventKind::callsignBlocked);
    EXPECT_EQ(events[0].aircraftId, 0x3c6444u);
    EXPECT_EQ(events[0].objectId, 0u);
    EXPECT_EQ(events[0].a, 0.0);

    // Type codes are compared with regard to case.
    EXPECT_TRUE(env.isSpecialTypeCode("GND"));
    EXPECT_FALSE(env.isSpecialTypeCode("gnd"));
}

} // namespace
} // namespace vrn
