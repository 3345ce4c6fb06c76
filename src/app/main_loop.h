// The heartbeat of a run: every 10 ms one engine tick while a flight runs (or a not-running tick
// while none does), and on every per-second answer of the simulator the per-second tasks with
// the longer schedules counted in those seconds. It runs on the start-up thread of the run, the
// one thread that changes the engine's lists; the window only raises the request flags below.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "engine/engine.h"

namespace vrn {

// Requests of the window's controls, carried out by the loop.
extern std::atomic<bool> renewalRequested;     // a renewal of static parking is under way
extern std::atomic<bool> parkTrafficOnlyLatch; // RT_PARKTRAFFIC_ONLY for the renewal's second phase
extern std::atomic<bool> rereadRequested;
extern std::atomic<bool> flushStaticRequested;
extern std::atomic<bool> lookupResetRequested;
extern std::atomic<bool> lookupRequested;
extern std::atomic<bool> blockRequested;
extern std::atomic<bool> noMatchCompactRequested;
// Minutes to the next automatic renewal; the window's "Now" and the stand loader set it too.
extern std::atomic<std::int32_t> renewalCountdown;
// The simulator's Unix time at the previous second.
extern std::atomic<std::int64_t> lastSimTime;

// The system's timer resolution calls; begin reports whether it took effect.
struct TimerPeriodCalls {
    std::function<bool(unsigned)> begin;
    std::function<void(unsigned)> end;
};
TimerPeriodCalls gf_systemTimerPeriod();

// Holds a timer period; ends it only when the begin succeeded.
class TimerPeriodGuard {
public:
    TimerPeriodGuard(unsigned periodMs, TimerPeriodCalls calls);
    ~TimerPeriodGuard();
    TimerPeriodGuard(const TimerPeriodGuard&) = delete;
    TimerPeriodGuard& operator=(const TimerPeriodGuard&) = delete;

private:
    unsigned periodMs_;
    TimerPeriodCalls calls_;
    bool began_ = false;
};

class MainLoop {
public:
    explicit MainLoop(TrafficEngine& engine, TimerPeriodCalls timer = gf_systemTimerPeriod());

    // Until a stop flag is seen.
    void run();

    // The loop's parts, called by run(); public for the tests.
    void start();
    // One pass: the tick or the not-running tick and the second's tasks; false when the loop ends.
    bool pass();
    // The wait for the next deadline on the engine's clock.
    void waitForDeadline();
    void flightNotRunningTick();
    void tasksEverySecond();
    void tasksEvery15s();
    bool checkRereadDone();
    void updateStatistics();
    bool announceParkingRenewal();
    void computeTimeOfWeek();

    // Atomic: the window's "Now" reads it (through announceParkingRenewal) on its own thread.
    std::atomic<std::int32_t> secondsCounter{0};
    bool notRunningLogged = false;
    std::int32_t notRunningCountdown = 100;
    bool renewalFirstPhaseDone = false;
    std::chrono::steady_clock::time_point deadline{};

private:
    TrafficEngine& engine_;
    TimerPeriodCalls timer_;
    // A second's answer seen while waiting, kept for the next pass.
    bool pendingSecond_ = false;
};

} // namespace vrn
