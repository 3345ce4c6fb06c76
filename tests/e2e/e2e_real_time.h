// What the end-to-end tests that run the engine on the real clock share: the readers' environment
// on the wall clock, a bounded wait for a condition, and the program's link and data readers started
// and stopped beside the test's engine.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "../rtclient/rt_test_support.h"
#include "core/sim_records.h"
#include "simlink/sim_client.h"
#include "simlink/sim_data.h"

namespace vrn::test {

// How late the simulator stand-in may read a position write behind the one before it: it stamps
// each write when it reads it, and on a loaded machine writes sent a tick apart can be read together.
inline constexpr double kPositionReadDelayS = 1.0;

// The readers wait for real: the service paces its answers by the wall clock.
class RealTimeEnvironment : public RecordingEnvironment {
public:
    void sleepMs(int32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    std::chrono::steady_clock::time_point steadyNow() const override {
        return std::chrono::steady_clock::now();
    }
};

// Polls every 20 ms; false when the limit passes first.
inline bool gf_waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The program's link thread on the configured simulator, until it runs and knows where the user
// aircraft is.
inline ::testing::AssertionResult gf_startLinkWithUser(std::jthread& linkThread) {
    using namespace std::chrono_literals;
    linkThread = std::jthread(gf_simClientThread);
    if (!gf_waitUntil([] { return simRunning.load(); }, 30s)) {
        return ::testing::AssertionFailure() << "the link never ran";
    }
    if (!gf_requestUserOnGround()) {
        return ::testing::AssertionFailure() << "the user's on-ground data was refused";
    }
    if (!gf_waitUntil(
            [] {
                const UserAcState s = gf_requestUserState();
                return gf_positionKnown(s.latitude, s.longitude);
            },
            30s)) {
        return ::testing::AssertionFailure() << "the user aircraft's position never came";
    }
    return ::testing::AssertionSuccess();
}

// Logs in and runs both readers on threads of their own, until the traffic loop runs.
inline ::testing::AssertionResult gf_startReaders(WeatherClient& weather, TrafficClient& traffic,
                                                  std::thread& weatherThread, std::thread& trafficThread) {
    using namespace std::chrono_literals;
    gf_authenticater(weather, traffic);
    if (weather.guid.empty()) {
        return ::testing::AssertionFailure() << "the login failed";
    }
    weather.started = true;
    weatherThread = std::thread([&] { gf_runWeatherReader(weather, traffic); });
    traffic.started = true;
    trafficThread = std::thread([&] { gf_runTrafficReader(traffic, weather); });
    if (!gf_waitUntil([&] { return traffic.loopRunning.load(); }, 30s)) {
        return ::testing::AssertionFailure() << "the traffic loop never ran";
    }
    return ::testing::AssertionSuccess();
}

// Stops and logs out the readers gf_startReaders started, if it did.
inline void gf_stopReaders(WeatherClient& weather, TrafficClient& traffic, std::thread& weatherThread,
                           std::thread& trafficThread) {
    if (weatherThread.joinable() || trafficThread.joinable()) {
        gf_stopReadersAndLogout(weather, traffic, 10000);
    }
    if (weatherThread.joinable()) {
        weatherThread.join();
    }
    if (trafficThread.joinable()) {
        trafficThread.join();
    }
}

// Stops the link thread gf_startLinkWithUser started and resets what it left.
inline void gf_stopLink(std::jthread& linkThread) {
    if (linkThread.joinable()) {
        linkThread.request_stop();
        linkThread.join();
    }
    gf_resetSimLinkRunState();
}

} // namespace vrn::test
