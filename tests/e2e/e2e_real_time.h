// What the end-to-end tests that run the engine on the real clock share: the readers' environment
// on the wall clock, and a bounded wait for a condition.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "../rtclient/rt_test_support.h"

namespace vrn::test {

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

} // namespace vrn::test
