/*
 * Paces the engine with 10 ms deadlines and hangs all slower work on the simulator's per-second
 * answers. run() calls start() once and then alternates pass() and waitForDeadline() until a stop
 * is seen. In a pass with an elapsed second, tasksEverySecond advances secondsCounter, and the
 * longer schedules are remainders of that counter. Requests arrive as atomic flags that the loop
 * tests and clears; a parking renewal is spread over two successive fifteen-second marks. While no
 * flight runs, secondsCounter stands still and flightNotRunningTick counts its own passes.
 */
#include "app/main_loop.h"

#include <ctime>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "core/files.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/textfile.h"
#include "core/timeutil.h"
#include "core/window_actions.h"
#include "core/window_state.h"
#include "liveries/matching_summary.h"
#include "platform/system/timer_period.h"
#include "rtclient/curl_client.h"
#include "rtclient/engine_link.h"
#include "rtclient/readers.h"

namespace vrn {

std::atomic<bool> renewalRequested{false};
std::atomic<bool> parkTrafficOnlyLatch{false};
std::atomic<bool> rereadRequested{false};
std::atomic<bool> flushStaticRequested{false};
std::atomic<bool> lookupResetRequested{false};
std::atomic<bool> lookupRequested{false};
std::atomic<bool> blockRequested{false};
std::atomic<bool> noMatchCompactRequested{false};
std::atomic<std::int32_t> renewalCountdown{20};
std::atomic<std::int64_t> lastSimTime{0};

namespace {

using namespace std::chrono_literals;

constexpr auto kTick = 10ms;
// Up to this lateness the loop catches up on missed ticks; beyond it, the schedule restarts from
// the present.
constexpr auto kLateLimit = 100ms;

void lf_flushLog() {
    std::lock_guard lock(g_logMutex);
    if (g_logFile.is_open()) {
        g_logFile.flush();
    }
}

} // namespace

TimerPeriodCalls gf_systemTimerPeriod() {
    // This platform's begin cannot fail.
    return {[](unsigned ms) {
                gf_beginTimerPeriod(ms);
                return true;
            },
            [](unsigned ms) { gf_endTimerPeriod(ms); }};
}

TimerPeriodGuard::TimerPeriodGuard(unsigned periodMs, TimerPeriodCalls calls)
    : periodMs_(periodMs), calls_(std::move(calls)) {
    // A missing or failed begin leaves began_ false, and the destructor then makes no end call.
    began_ = calls_.begin && calls_.begin(periodMs_);
}

TimerPeriodGuard::~TimerPeriodGuard() {
    if (began_ && calls_.end) {
        calls_.end(periodMs_);
    }
}

MainLoop::MainLoop(TrafficEngine& engine, TimerPeriodCalls timer)
    : engine_(engine), timer_(std::move(timer)) {}

void MainLoop::run() {
    // While the loop runs only the tick applies reports.
    engine_.setMainLoopRunning(true);
    // Clears the running flag on every way out of run(), including an exception from start() or a
    // pass.
    struct Running {
        TrafficEngine& engine;
        ~Running() { engine.setMainLoopRunning(false); }
    } running{engine_};
    start();
    // Declared after the guard above, so it is destroyed first: the timer period ends before the
    // flag is cleared.
    TimerPeriodGuard period(1, timer_);
    while (pass()) {
        waitForDeadline();
    }
}

void MainLoop::start() {
    // The calculation at the start reads the time of week.
    computeTimeOfWeek();
    // Handed over before the first cycle, because loading stands may set the countdown.
    engine_.slots.parking->renewalCountdown = &renewalCountdown;
    engine_.slots.parking->parkAirportCycle(engine_, true);
    gf_updateReaderIndicators();
    secondsCounter = 0;
    // Taken after the parking cycle, so the time spent there does not count as lateness of the
    // first tick.
    const auto origin = engine_.clock.now();
    computeTimeOfWeek();
    engine_.setAcceptReports(true);
    auto actions = gf_windowActions();
    actions->fillCallsignCombo();
    actions->enableButton(WindowButton::CallsignToObjectId, true);
    deadline = origin + kTick;
}

bool MainLoop::pass() {
    SimLink& link = engine_.link;
    if (link.simRunning() && !link.simConnectFailed()) {
        engine_.tick();
        // A second kept from the wait is used up first. The || then skips takeSecondElapsed, so a
        // further second waiting in the link is left for the next pass instead of being merged
        // with this one.
        const bool second = std::exchange(pendingSecond_, false) || link.takeSecondElapsed();
        if (second) {
            tasksEverySecond();
            if (gf_stopping()) {
                return false;
            }
            // The counter was just advanced, so the first second is 1 and this branch runs at 5,
            // 10, 15. The fifteen-second test can be nested because 15 is a multiple of 5.
            if (secondsCounter % 5 == 0) {
                gf_updateReaderIndicators();
                g_trafficClient.setReferencePosition(
                    LatLon{engine_.userStateCopy.latitude, engine_.userStateCopy.longitude});
                gf_updateTrafficBox();
                const std::string reserved = gf_reservedStand();
                if (!reserved.empty()) {
                    engine_.slots.stands->removeStaticAtStand(engine_, reserved);
                }
                checkRereadDone();
                if (secondsCounter % 15 == 0) {
                    tasksEvery15s();
                }
            } else {
                // Reached only on seconds not divisible by 5: the cycle runs at 16, 32, 48 and 64,
                // while 80 belongs to the branch above. It also pauses between the two phases of a
                // renewal.
                if (secondsCounter % 16 == 0 && !renewalFirstPhaseDone) {
                    engine_.slots.parking->parkAirportCycle(engine_, false);
                }
                if (secondsCounter % 61 == 0) {
                    engine_.slots.stands->removeStaticDuplicates(engine_);
                }
            }
        }
    } else {
        flightNotRunningTick();
    }
    // Tested on every pass: a stuck running flag without seconds must not keep the loop alive.
    return !gf_stopping();
}

void MainLoop::waitForDeadline() {
    EngineClock& clock = engine_.clock;
    auto now = clock.now();
    // When 40 ms late, the target stays in the past, nothing is waited for, and the following
    // passes catch up tick by tick. When 130 ms late, the target becomes 10 ms from now and the
    // missed ticks are dropped.
    const auto target = now - deadline > kLateLimit ? now + kTick : deadline;
    if (std::chrono::floor<std::chrono::milliseconds>(target - now) >= 1ms) {
        // The clock is read again after each sleep, since a sleep may end early.
        while ((now = clock.now()) < target) {
            auto remaining = std::chrono::floor<std::chrono::milliseconds>(target - now);
            // The last fraction of a millisecond, so that a coarse clock cannot spin here.
            clock.sleepFor(remaining >= 1ms ? std::chrono::nanoseconds(remaining) : target - now);
        }
    }
    auto next = target;
    // A second that arrived during the wait is remembered for the next pass, and the deadlines
    // restart from now. Otherwise the next deadline follows from the target, so small oversleeps
    // do not add up.
    if (engine_.link.takeSecondElapsed()) {
        pendingSecond_ = true;
        next = clock.now();
    }
    deadline = next + kTick;
}

void MainLoop::flightNotRunningTick() {
    // This path does not call engine_.tick(), so requests and, further down, simulator events are
    // handled here directly.
    engine_.runRequests();
    // Done once per interruption; tasksEverySecond resets the flag when seconds arrive again and
    // accepts reports once more.
    if (!notRunningLogged) {
        engine_.setAcceptReports(false);
        notRunningLogged = true;
        notRunningCountdown = 100;
        engine_.link.clearPositionBatches();
        gf_log("{} Flight not running", gf_clockText());
    }
    engine_.handleSimEvents();
    // Counts from 100 down to 0, where both tests below hold. They therefore run on every
    // hundredth pass, about once a second at 10 ms a pass.
    --notRunningCountdown;
    if (notRunningCountdown % 100 == 0) {
        checkRereadDone();
        gf_updateTrafficBox();
    }
    if (notRunningCountdown <= 0) {
        notRunningCountdown = 100;
        updateStatistics();
        computeTimeOfWeek();
        lf_flushLog();
    }
}

void MainLoop::computeTimeOfWeek() {
    // -1 stands for a value that could not be determined. If only the half-hour slot throws, the
    // weekday already found is still published.
    std::int32_t weekday = -1;
    std::int32_t slot = -1;
    try {
        const std::time_t seconds = static_cast<std::time_t>(gf_effectiveTime());
        std::tm parts{};
        if (gmtime_r(&seconds, &parts) != nullptr) {
            // Monday to Sunday become 1 to 7; tm_wday has Sunday as 0.
            weekday = parts.tm_wday == 0 ? 7 : parts.tm_wday;
        }
        slot = gf_halfHourSlot();
    } catch (const std::exception& e) {
        gf_logWarning("{}: {}", "timeOfWeek", e.what());
    }
    // Weekday and slot are packed into one value, so they change together.
    engine_.timeOfWeek.exchange(gf_packTimeOfWeek(weekday, slot));
}

void MainLoop::tasksEverySecond() {
    SimLink& link = engine_.link;
    if (notRunningLogged) {
        notRunningLogged = false;
        gf_log("{} Flight resumed", gf_clockText());
        engine_.setAcceptReports(true);
    }
    gf_advanceMessageClock();
    updateStatistics();
    computeTimeOfWeek();
    const std::int64_t simTime = link.simUnixTime();
    if (SIM_TIME.value.load()) {
        // lastSimTime starts at 0, so the first second normally counts as a jump and sets the
        // shift. It is also updated while SIM_TIME is off, so switching that on later does not
        // show an old difference as a jump.
        const std::int64_t jump = simTime - lastSimTime.load();
        if (jump >= 30 || jump <= -30) {
            // Whole minutes the simulator is behind the system clock: 7500 seconds give 125, 45
            // seconds give 0. A simulator ahead of it gives a negative number, which becomes 0.
            std::int64_t minutes = (gf_systemTime() - simTime) / 60;
            if (minutes < 1) {
                minutes = 0;
            }
            gf_windowActions()->setTimeShift(
                static_cast<std::int32_t>(std::min<std::int64_t>(minutes, INT32_MAX)), false);
        }
    }
    lastSimTime.store(simTime);
    ++secondsCounter;
    engine_.slots.parking->applyReservedStandRequest(engine_);

    // One aircraft is checked per second. An id whose aircraft has left the live list is simply
    // dropped; the learned identity is tried once per aircraft.
    if (!engine_.identityCheckQueue.empty()) {
        const std::int32_t id = engine_.identityCheckQueue.front();
        engine_.identityCheckQueue.pop_front();
        if (LiveAc* ac = engine_.findLive(id)) {
            if (!ac->identity.learnedChecked) {
                engine_.slots.stands->adoptLearnedIdentity(engine_, *ac);
                ac->identity.learnedChecked = true;
            }
            engine_.slots.stands->removeStaticTwin(engine_, *ac);
        }
    }
    MainWindowState& window = gf_windowState();
    // The first active aircraft with the chosen callsign is the answer.
    if (lookupRequested.load()) {
        const std::string wanted = CALLSIGN_2_OBJECTID.value.load();
        const LiveAc* found = nullptr;
        for (const LiveAc& ac : engine_.liveAcs) {
            if (ac.simStatus == SimStatus::active && ac.identity.callsign == wanted) {
                found = &ac;
                break;
            }
        }
        if (found != nullptr) {
            engine_.selectedObjectId = found->objectId;
            window.selectedObjectText = fmt::format("= {}", gf_formatObjectId(found->objectId));
        } else {
            window.selectedObjectText = "has left";
        }
        gf_repaintOptionsBand();
        lookupRequested.store(false);
    }
    if (flushStaticRequested.exchange(false)) {
        engine_.slots.stands->removeAllStatic(engine_);
        // Automatic renewals need INITIAL_LOAD_ONLY off, so switching it on keeps them from
        // filling the stands again after the flush.
        if (!INITIAL_LOAD_ONLY.value.load()) {
            INITIAL_LOAD_ONLY.value = true;
            INITIAL_LOAD_ONLY.updateCheckBox();
        }
    }
    // The lookup block above has already run in this second, so the lookup raised here is answered
    // in the next one, from the refilled list.
    if (lookupResetRequested.exchange(false)) {
        window.selectedObjectText = "";
        gf_repaintOptionsBand();
        engine_.fillAcList();
        lookupRequested.store(true);
    }
    if (link.userOnGround()) {
        if (COLLISION_USER_GND.value.load()) {
            engine_.slots.stands->checkUserOverlap(engine_);
        }
    } else if (COLLISION_USER_AIR.value.load()) {
        engine_.slots.stands->checkUserPath(engine_);
    }
    if (COLLISION_LIVE_PARKED_GND.value.load()) {
        engine_.slots.stands->checkMovingOverStatics(engine_);
    }
    if (blockRequested.load()) {
        const std::string blocked = BLOCK_CALLSIGN.value.load();
        // An empty text would match an aircraft that has no callsign. The search stops at the
        // first match, so it does not go on over a list that the removal may have changed.
        if (!blocked.empty()) {
            for (LiveAc& ac : engine_.liveAcs) {
                if (ac.identity.callsign == blocked && ac.simStatus == SimStatus::active) {
                    engine_.removeAircraftFromSim(ac);
                    break;
                }
            }
        }
        blockRequested.store(false);
    }
    if (parkingBusy.load()) {
        window.toParkCount.store(engine_.toParkStack.size());
        gf_repaintParkRows();
    }
    // A crash or a kill loses at most this second of the log.
    lf_flushLog();
}

void MainLoop::tasksEvery15s() {
    if (renewalRequested.load()) {
        // A request raised at second 17 gets its first phase at 30 and its second at 45.
        if (!renewalFirstPhaseDone) {
            renewalFirstPhaseDone = true;
            // Has to precede the store to parkingBusy: the window's disable reads that flag to
            // decide whether the time-shift states still need recording.
            gf_windowActions()->disableControlsForParking();
            parkingBusy.store(true);
            g_trafficClient.bufferReceived.store(true);
        } else {
            renewalFirstPhaseDone = false;
            const bool latch = parkTrafficOnlyLatch.load();
            gf_clearErrorMessage();
            if (engine_.parkAirport.set() && engine_.parkAirport.hasStands) {
                engine_.slots.parking->parkingAdjustments(engine_, latch);
                lf_flushLog();
                parkTrafficOnlyLatch.store(false);
            } else {
                // Nothing to adjust: the traffic seen meanwhile is let go, and so are the controls.
                std::unordered_set<std::string> callsigns;
                std::unordered_set<std::int32_t> ids;
                g_trafficClient.takeSeenTraffic(callsigns, ids);
                gf_windowActions()->restoreControlsAfterParking();
                parkingBusy.store(false);
                lf_flushLog();
            }
            // Cleared last, so the automatic renewal below sees the request for as long as it is
            // being worked on.
            renewalRequested.store(false);
        }
    }
    if (secondsCounter % 30 != 0) {
        return;
    }
    if (noMatchCompactRequested.exchange(false)) {
        engine_.slots.flightPlan->compactNoMatchList(engine_);
    }
    if (AUTO_RANGE.value.load()) {
        gf_windowActions()->applyAutoRange();
    }
    if (secondsCounter % 60 == 0) {
        // fetch_sub returns the old value, hence the extra - 1: an old value of 1 gives 0 and
        // fires. The countdown restarts at 20 even when the conditions below prevent a renewal, so
        // a skipped one waits another 20 minutes.
        if (renewalCountdown.fetch_sub(1) - 1 <= 0) {
            renewalCountdown.store(20);
            if (parkAirportLoaded.load() && !INITIAL_LOAD_ONLY.value.load() && !parkingBusy.load() &&
                !renewalRequested.load()) {
                announceParkingRenewal();
            }
        }
    }
    if (secondsCounter % 1200 == 0) {
        engine_.slots.flightPlan->logNoMatchList(engine_);
    }
    // Tested last, so the other schedules still see 86400. It is a multiple of 15, 30, 60 and
    // 1200, so restarting at 0 keeps those schedules evenly spaced.
    if (secondsCounter % 86400 == 0) {
        secondsCounter = 0;
        gf_writeLiveryMatchingSummary();
        engine_.titleCache.clear();
    }
}

bool MainLoop::checkRereadDone() {
    const bool requested = rereadRequested.load();
    // During a parking calculation the request stays raised and is tried again at the next check.
    // The return value tells whether a request was pending, not whether it was carried out.
    if (requested && !parkingBusy.load()) {
        std::string text;
        if (engine_.slots.parking->checkMyParkAirports(engine_, true, text)) {
            gf_setInfoMessage(text, true);
        }
        // The controls come back whatever the check returned.
        auto actions = gf_windowActions();
        actions->enableButton(WindowButton::ReRead, true);
        actions->enableDestinationEdit(true);
        rereadRequested.store(false);
    }
    return requested;
}

void MainLoop::updateStatistics() {
    std::uint64_t flying = 0;
    for (const LiveAc& ac : engine_.liveAcs) {
        if (ac.simStatus == SimStatus::active && ac.phase != FlightPhase::parked) {
            ++flying;
        }
    }
    MainWindowState& window = gf_windowState();
    // The exchange stores the new count and yields the old one, so the band is repainted only on a
    // change.
    if (window.liveCount.exchange(flying) != flying) {
        gf_repaintStatusBand();
    }
    const auto parkedLive = static_cast<std::uint64_t>(engine_.slots.stands->countLiveParked(engine_, true));
    const auto parkedStatic =
        static_cast<std::uint64_t>(engine_.slots.parking->countStaticParked(engine_, true));
    if (window.parkedLiveCount.load() != parkedLive || window.staticCount.load() != parkedStatic) {
        window.parkedLiveCount.store(parkedLive);
        window.staticCount.store(parkedStatic);
        gf_repaintParkRows();
    }
}

bool MainLoop::announceParkingRenewal() {
    // Disable first, then set parkingBusy; the other order would make the disable skip recording
    // the time-shift states.
    gf_windowActions()->disableControlsForParking();
    parkingBusy.store(true);
    // Seconds to the next fifteen-second mark, where the first phase starts: at 47 it is 13, and
    // exactly on a mark it is 15.
    const std::int32_t n = 15 - secondsCounter % 15;
    if (n > 0) {
        gf_setInfoMessage(
            fmt::format("{} will update static parking in {} second{} ...", "VORN", n, gf_plural(n)), false);
    }
    // True when a renewal had already been requested.
    return renewalRequested.exchange(true);
}

} // namespace vrn
