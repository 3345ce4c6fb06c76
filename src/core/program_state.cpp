/*
 * Keeps process-wide state in atomics that can be read without a lock, and makes the changes that
 * touch several of them. The stop flag, exit reason and countdown change under stopMutex; code
 * that needs them to agree reads gf_stopState, since separate loads can straddle a change. A first
 * stop request fixes the reason, and later requests leave it alone until gf_overrideExitReason or
 * gf_resetStopRequest changes it.
 */
#include "core/program_state.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "core/log.h"
#include "core/scan_tasks.h"
#include "core/settings.h"
#include "core/window_state.h"

namespace vrn {

std::atomic<bool> stopRequested{false};
std::atomic<bool> windowClosing{false};
std::atomic<ExitReason> exitReason{ExitReason::NOT_YET_SET};
std::atomic<std::int32_t> restartCountdown{0};

std::atomic<bool> msfs2020Selected{true};
std::atomic<std::int32_t> simNumber{1};

std::atomic<bool> timeShiftActive{false};
std::atomic<std::int32_t> g_timeOffsetMinutes{0};

std::atomic<bool> g_authenticated{false};
std::atomic<bool> parkingBusy{false};
std::atomic<bool> parkAirportLoaded{false};

std::atomic<std::int32_t> queryRadius{40 * 1852};

namespace {
// Guards the changes of stopRequested together with exitReason and restartCountdown.
std::mutex stopMutex;
} // namespace

bool gf_requestStop(ExitReason reason, std::int32_t countdownSeconds) {
    std::lock_guard lock(stopMutex);
    // exchange returns the old value, so a second caller gets false and the first caller's reason
    // and countdown stay.
    if (stopRequested.exchange(true))
        return false;
    exitReason.store(reason);
    restartCountdown.store(countdownSeconds);
    // Runs with stopMutex held. That mutex is not recursive, so the call must not lead back into
    // these functions on the same thread.
    gf_wakeScanTaskWaiters();
    return true;
}

void gf_requestProgramEnd(ExitReason reason) {
    std::lock_guard lock(stopMutex);
    windowClosing.exchange(true);
    stopRequested.exchange(true);
    ExitReason unset = ExitReason::NOT_YET_SET;
    // Fills in the reason only if none is set. After gf_requestStop(READER_ERROR, 15), closing the
    // window keeps READER_ERROR and the 15.
    exitReason.compare_exchange_strong(unset, reason);
    gf_wakeScanTaskWaiters();
}

void gf_overrideExitReason(ExitReason reason, std::int32_t countdownSeconds) {
    std::lock_guard lock(stopMutex);
    exitReason.store(reason);
    restartCountdown.store(countdownSeconds);
}

StopState gf_stopState() {
    std::lock_guard lock(stopMutex);
    return {stopRequested.load(), exitReason.load(), restartCountdown.load()};
}

bool gf_stopping() {
    return stopRequested.load() || windowClosing.load();
}

void gf_resetStopRequest() {
    std::lock_guard lock(stopMutex);
    exitReason.store(ExitReason::NOT_YET_SET);
    restartCountdown.store(0);
    // Lowered last, so a thread that sees the flag down does not find the old reason.
    // windowClosing is left as it is, so gf_stopping stays true once the window is closing.
    stopRequested.store(false);
}

void gf_threadStoppedWithError(std::string_view name, bool retry) {
    gf_setInfoMessage(fmt::format("The {} has stopped with an error", name), true);
    // If a stop is already pending, the message still changes but the earlier reason and countdown
    // stand.
    if (retry)
        gf_requestStop(ExitReason::READER_ERROR, 15);
    else
        gf_requestStop(ExitReason::SYSTEM_ERROR, 0);
}

void gf_setSimulatorChoice(bool msfs2020) {
    msfs2020Selected.store(msfs2020);
    simNumber.store(msfs2020 ? 1 : 2);
}

std::int32_t gf_applyTimeShift(std::int32_t minutes) {
    timeShiftActive.store(minutes > 0);
    if (minutes > kMaxTimeShiftMinutes) {
        minutes = kMaxTimeShiftMinutes;
        gf_log("Time shifting is limited to 2 weeks");
    }
    g_timeOffsetMinutes.store(minutes);
    return minutes;
}

std::int32_t gf_setRange(std::int32_t nm) {
    RANGE.value.store(RANGE.clamp(nm));
    // The handle is null while no control is attached; then only the values change.
    if (ui::ControlHandle box = RANGE.window.load()) {
        if (auto index = RANGE.findCurrent())
            box->setSelection(static_cast<int>(*index));
    }
    trafficRangeNm.store(static_cast<double>(nm));
    // 40 gives 74080 + 10000 = 84080. The 64-bit product cannot overflow, and the clamp brings it
    // back into 32 bits.
    const auto metres = static_cast<std::int64_t>(nm) * 1852 + 10000;
    const auto radius = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        metres, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    queryRadius.store(radius);
    return radius;
}

} // namespace vrn
