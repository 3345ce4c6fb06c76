// The main loop's timing rules: the park-airport cycle held between a renewal's two steps, a
// second's answer that comes while a tick is late, and the not-running tick's once-a-second
// re-read and traffic box.
#include <gtest/gtest.h>

#include "../engine/engine_test_support.h"
#include "../rtclient/rt_test_support.h"
#include "app/main_loop.h"
#include "core/program_state.h"
#include "rtclient/curl_client.h"
#include "rtclient/readers.h"

namespace vrn::test {
namespace {

using namespace std::chrono_literals;

struct CyclesAndRereads : ParkingSlot {
    void parkAirportCycle(TrafficEngine&, bool) override { ++cycles; }
    bool checkMyParkAirports(TrafficEngine&, bool, std::string&) override {
        ++rereads;
        return false;
    }
    int cycles = 0;
    int rereads = 0;
};

class MainLoopGridTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        parking = std::make_shared<CyclesAndRereads>();
        engine->slots.parking = parking;
        gf_resetStopRequest();
        renewalRequested = false;
        rereadRequested = false;
        parkingBusy = false;
        loop = std::make_unique<MainLoop>(*engine, TimerPeriodCalls{});
        loop->start();
    }
    void TearDown() override {
        loop.reset();
        rereadRequested = false;
        g_trafficClient.boxCentre = LatLon{0.0, 0.0};
        g_trafficClient.boxRange = -1.0;
        EngineTest::TearDown();
    }

    std::shared_ptr<CyclesAndRereads> parking;
    std::unique_ptr<MainLoop> loop;
};

TEST_F(MainLoopGridTest, TheParkAirportCycleWaitsBetweenTheStepsOfARenewal) {
    for (const bool betweenSteps : {true, false}) {
        parking->cycles = 0;
        loop->renewalFirstPhaseDone = betweenSteps;
        loop->secondsCounter = 95;
        link.secondElapsed = true;
        loop->pass(); // 96: a multiple of 16, not of 5
        EXPECT_EQ(parking->cycles, betweenSteps ? 0 : 1) << betweenSteps;
    }
}

TEST_F(MainLoopGridTest, ASecondThatArrivesWhileATickIsLateMovesTheGridToNow) {
    for (const bool second : {true, false}) {
        const auto deadline = loop->deadline;
        clock.current = deadline + 50ms;
        clock.slept = 0ns;
        link.secondElapsed = second;
        loop->waitForDeadline();
        EXPECT_EQ(clock.slept, 0ns);
        // Without a second the late ticks follow without sleep until the grid has caught up.
        EXPECT_EQ(loop->deadline, second ? clock.current + 10ms : deadline + 10ms) << second;
        link.secondElapsed = false;
        loop->pass();
    }
}

TEST_F(MainLoopGridTest, WhileNoFlightRunsTheRereadAndTheTrafficBoxComeEveryHundredTicks) {
    RecordingEnvironment environment;
    environment.user = UserPosition{51.3, 6.8, 1000.0};
    link.running = false;
    for (int second = 1; second <= 2; ++second) {
        rereadRequested = true;
        g_trafficClient.boxCentre = LatLon{0.0, 0.0};
        g_trafficClient.boxRange = -1.0;
        for (int i = 0; i < 99; ++i) {
            loop->pass();
        }
        EXPECT_EQ(parking->rereads, second - 1);
        EXPECT_EQ(g_trafficClient.boxRange, -1.0) << "the box waits for the hundredth tick";
        loop->pass();
        EXPECT_EQ(parking->rereads, second);
        EXPECT_FALSE(rereadRequested);
        EXPECT_DOUBLE_EQ(g_trafficClient.boxCentre.latitude, 51.3);
        EXPECT_DOUBLE_EQ(g_trafficClient.boxCentre.longitude, 6.8);
    }
}

} // namespace
} // namespace vrn::test
