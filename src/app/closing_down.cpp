#include "app/closing_down.h"

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "app/main_worker.h"
#include "app/program_entry.h"
#include "app/startup_neighbours.h"
#include "core/enums.h"
#include "core/files.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/settings_file.h"
#include "core/textfile.h"
#include "core/timeutil.h"
#include "core/window_state.h"
#include "liveries/matching_summary.h"
#include "rtclient/curl_client.h"
#include "rtclient/readers.h"
#include "simlink/sim_client.h"

namespace vrn {

std::atomic<bool> restartPending{false};

namespace {

namespace fs = std::filesystem;

// One step of closing down: an exception is logged and shown, and closing down goes on.
bool lf_step(const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        gf_setInfoMessage(fmt::format("{} exception {}", "lf_closingDown", e.what()), true);
    } catch (...) {
        gf_setInfoMessage(fmt::format("{} exception {}", "lf_closingDown", "unknown"), true);
    }
    return false;
}

void lf_flushLog() {
    std::lock_guard lock(g_logMutex);
    if (g_logFile.is_open())
        g_logFile.flush();
}

// Stops both readers and logs out; records the visit for the next start-up's hold. False when a
// reader did not end in time.
bool lf_stopReaders() {
    const bool loggedIn = !g_weatherClient.guid.empty();
    const bool ended = gf_stopReadersAndLogout(kReaderStopWaitMs);
    if (loggedIn)
        LAST_EPOCH_TIME.setAndSave(static_cast<std::int32_t>(gf_systemTime()));
    return ended;
}

void lf_removeFlightPlanFolder() {
    const fs::path folder = gf_programPaths().flightPlanFolder;
    if (folder.empty())
        return;
    std::error_code error;
    fs::remove(folder, error);
    if (error == std::errc::directory_not_empty) {
        error.clear();
        fs::remove_all(folder, error);
    }
    if (error && error != std::errc::no_such_file_or_directory)
        gf_log("gf_removeFlightPlanFolder: {}", error.message());
    error.clear();
    static_cast<void>(fs::exists(folder, error));
    if (error)
        throw fs::filesystem_error("exists", folder, error);
}

void lf_resetTimeShiftAtEnd() {
    timeShiftActive = false;
    if (!KEEP_SIM_TIME_PAR.value) {
        SIM_TIME.setAndSave(false);
        lf_resetTimeShiftParameters();
    } else if (SIM_TIME.value) {
        lf_resetTimeShiftParameters();
    }
}

// The program ends on the user's close: said in the log and on the status line.
void lf_userClosed() {
    // Logged on its own: an error still on the status line keeps an information text out.
    const std::string text = fmt::format("User closed {}", "VORN");
    gf_log(text);
    gf_setInfoMessage(text);
}

bool lf_isRestart(ExitReason reason) {
    return reason == ExitReason::NEW_SETTINGS || reason == ExitReason::SIMCONNECT_ERROR ||
           reason == ExitReason::READER_ERROR;
}

// What a run showed is cleared; what the next run does not show again keeps its value (the
// livery count, the stand-file counts, the aircraft still to park).
void lf_resetWindowState() {
    MainWindowState& state = gf_windowState();
    gf_resetStatusLine();
    for (SharedText* text : {&state.userAircraftText, &state.userStandText, &state.simulatorText,
                             &state.parkAirportText, &state.parkAirportNameText, &state.parkPublisherText,
                             &state.qualityFactorText, &state.selectedObjectText})
        text->store({});
    for (auto* number : {&state.qnh, &state.wantedStaticCount, &state.standUpdates})
        *number = 0;
    for (auto* count : {&state.liveCount, &state.parkedLiveCount, &state.staticCount, &state.standCount})
        *count = 0;
    state.staticAverageFit = -1.0f;
    state.liveAverageFit = -1.0f;
    for (auto* flag : {&state.handmadeFile, &state.flightRunning, &state.softModeShown, &state.weekModeShown})
        *flag = false;
    state.dataServicePending = true;
    state.userSpanKnown = true;
    state.timeShiftLabelsEnabled = true;
    state.weatherIndicator = readerStopped;
    state.trafficIndicator = readerStopped;
    state.simConnected = false;
    g_authenticated = false;
    gf_repaintStatusBand();
}

} // namespace

void lf_resetTimeShiftParameters() {
    for (IntChoiceParameter* setting : {&TIME_SHIFT_DAYS, &TIME_SHIFT_HOURS, &TIME_SHIFT_MINS})
        setting->setAndSave(setting->clamp(0));
}

void lf_restartCountdown() {
    const std::int32_t seconds = restartCountdown.load();
    if (seconds < 1)
        return;
    gf_log("Restarting after {} seconds", seconds);
    // On disk at once: a user watching the log sees the restart coming and may close before it.
    gf_logFlush(std::string(48, '-'));
    // A close ends the wait: the program ends instead of restarting.
    for (std::int32_t i = seconds; i >= 1 && !windowClosing; --i) {
        gf_setInfoMessage(fmt::format("Restarting after {} second{}", i, gf_plural(i)));
        gf_runSleep(std::chrono::seconds(1));
    }
    std::lock_guard lock(g_logMutex);
    gf_writeLogLineLocked("Restart countdown finished");
}

bool lf_resetRunState() {
    gf_resetServiceClients();
    gf_resetSimLinkRunState();
    gf_callHook(gf_runNeighbours().resetTraffic);
    lf_resetWindowState();
    // windowClosing stays: a close that came meanwhile ends the program, never the next run.
    gf_resetStopRequest();
    return false;
}

void lf_closingDown() {
    const StopState stop = gf_stopState();
    const ExitReason reason = stop.exitReason;
    // Flushed at once: the reason is what anyone watching the log looks for first.
    lf_step([&] {
        const std::string text = fmt::format("Exiting: {}", gf_exitReasonName(reason));
        gf_logFlush(text);
        gf_tellTerminal(text);
    });
    const RunNeighbours& hooks = gf_runNeighbours();
    lf_step([&] { gf_callHook(hooks.setAcceptReports, false); });
    lf_step([] { gf_requestSimClientStop(); });
    bool readersEnded = false;
    lf_step([&] { readersEnded = lf_stopReaders(); });
    if (reason == ExitReason::SYSTEM_ERROR) {
        while (!windowClosing)
            gf_runSleep(std::chrono::milliseconds(500));
        lf_step(lf_userClosed);
    }
    lf_step([&] { gf_callHook(hooks.closeDownTraffic); });
    lf_step(lf_removeFlightPlanFolder);
    lf_step([] {
        DESTINATION.setAndSave({});
        BLOCK_CALLSIGN.setAndSave({});
    });
    lf_step(lf_resetTimeShiftAtEnd);
    lf_step([] { gf_writeLiveryMatchingSummary(); });

    bool restart = lf_isRestart(reason);
    if (restart && !readersEnded) {
        // A reader still inside a request would meet its client reset under it: end instead.
        gf_logWarning("A reader is still running; {} ends instead of restarting", "VORN");
        restart = false;
    }
    if (restart && !windowClosing) {
        restart = lf_step([&] {
            restartPending = true;
            gf_clearErrorMessage();
            gf_setInfoMessage("Prepare for a restart ...", true);
            if (reason != ExitReason::NEW_SETTINGS) {
                SCAN_LIVERIES.setAndSave(false);
                SCAN_AIRPORTS.setAndSave(false);
            }
            lf_restartCountdown();
            if (!windowClosing)
                lf_resetRunState();
        });
    }
    // A close that came before the restart is posted ends the program, whenever it came: before
    // closing down, during it, in the countdown or in the reset (which leaves windowClosing set).
    // One that comes later is the next run's: it sees windowClosing and ends at once.
    if (restart && windowClosing) {
        restart = false;
        lf_step(lf_userClosed);
    }
    if (!restart) {
        restartPending = false;
        if (reason == ExitReason::NEW_FLIGHT) {
            lf_step([] {
                gf_setInfoMessage(
                    fmt::format("New flight detected, {} will close, please restart manually ...", "VORN"),
                    true);
                gf_runSleep(std::chrono::seconds(10));
            });
        }
    }
    gf_postWindowMessage(restart ? ui::WM_APP_START : ui::WM_APP_QUIT);
    lf_flushLog();
}

} // namespace vrn
