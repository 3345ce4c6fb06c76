// What a run asks of the traffic engine, its main loop, the park airports and the airport scan,
// behind one seam: the start-up, the main worker, closing down and the window's handlers call
// these hooks, the program installs the real ones before the first run, and a test installs
// its own. A hook left empty does nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/geo.h"

namespace vrn {

// The request flags through which the window's buttons and boxes hand work to the run's thread.
enum class LoopRequest { Reread, FlushStatic, LookupReset, Lookup, NoMatchCompact, Block };

struct RunNeighbours {
    // --- Engine and main loop (the run's own thread) ------------------------------------------
    std::function<void()> reserveTrafficLists;
    std::function<void(bool)> setAcceptReports;
    // Runs until a stop flag is seen; empty: waits for one in 10 ms steps.
    std::function<void()> mainLoop;
    std::function<void()> computeTimeOfWeek;
    // The value of the re-read request found on entry.
    std::function<bool()> checkRereadDone;
    // The engine's part of the reset between two runs (its lists and the loop's run flags).
    std::function<void()> resetTraffic;
    // Closing down's part of the engine: static parking cleared (when a park airport is loaded),
    // the title cache and the ghost callsigns emptied, the no-match list logged.
    std::function<void()> closeDownTraffic;
    // The simulator time the next per-second run compares with (SIM_TIME switched).
    std::function<void(std::int64_t)> setLastSimTime;

    // --- Park airports, stands and scans --------------------------------------------------------
    std::function<void()> createFlightPlanFolder;
    std::function<void()> readMyParkAirports;
    std::function<void()> scanAddonAirports;
    // The position of the first entry of the park-airport list, none while it is empty.
    std::function<std::optional<LatLon>()> firstParkAirportPosition;
    // Saves the user's stand as the reserved stand when the link asked for it (program end).
    std::function<void()> applyReservedStandRequest;

    // --- Work handed from the window thread -----------------------------------------------------
    // Queues a task that the run's thread carries out at the start of its next tick.
    std::function<void(std::function<void()>)> postToEngine;
    std::function<void(LoopRequest)> raiseRequest;
    std::function<void(bool)> setParkTrafficOnlyLatch;
    std::function<void(std::int32_t)> setRenewalCountdown;
    // The previous value of the renewal request.
    std::function<bool()> announceParkingRenewal;
    // The engine-list actions; the handlers queue them through postToEngine.
    std::function<void(bool)> setNavLightsWhileParked;
    std::function<void(std::int32_t)> limitLiveAircraft; // make room down to a new maximum
    std::function<void()> rebuildTrafficForTimeShift;    // remove live and static, renew parking
    std::function<void()> resetSelectedAc;
    std::function<void(const std::string&, LatLon)> addParkAirport;

    // --- Clock: the waits of the run (tests make them instant) ----------------------------------
    std::function<void(std::chrono::milliseconds)> sleepFor;
    std::function<std::chrono::steady_clock::time_point()> steadyNow;
};

// Installs the hooks (before the first run starts; tests between runs).
void gf_setRunNeighbours(RunNeighbours neighbours);
const RunNeighbours& gf_runNeighbours();

// Calls a hook when it is installed; the result type's default otherwise.
template <typename Fn, typename... Args> auto gf_callHook(const Fn& hook, Args&&... args) {
    using Result = decltype(hook(std::forward<Args>(args)...));
    if (!hook) {
        if constexpr (!std::is_void_v<Result>)
            return Result{};
        else
            return;
    }
    return hook(std::forward<Args>(args)...);
}

// The run's waits.
void gf_runSleep(std::chrono::milliseconds duration);
std::chrono::steady_clock::time_point gf_runNow();

} // namespace vrn
