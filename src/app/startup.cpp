#include "app/startup.h"

#include <chrono>
#include <filesystem>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "app/closing_down.h"
#include "app/controls.h"
#include "app/main_worker.h"
#include "app/program_entry.h"
#include "app/settings_actions.h"
#include "app/startup_neighbours.h"
#include "core/error.h"
#include "core/files.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/scan_tasks.h"
#include "core/settings.h"
#include "core/settings_startup.h"
#include "core/sim_paths.h"
#include "core/timeutil.h"
#include "core/window_actions.h"
#include "core/window_state.h"
#include "liveries/livery_index.h"
#include "liveries/scan.h"
#include "refdata/airports.h"
#include "refdata/dbase.h"
#include "refdata/updater.h"
#include "simlink/sim_data.h"

namespace vrn {

std::atomic<bool> dbaseLoaded{false};

namespace {

namespace fs = std::filesystem;

void lf_flushLog() {
    std::lock_guard lock(g_logMutex);
    if (g_logFile.is_open())
        g_logFile.flush();
}

// A stop seen by the start-up: the program is to end unless a stopper recorded another reason.
void lf_stop() {
    gf_requestProgramEnd(ExitReason::USER_CLOSED_SIM);
}

// The chosen simulator's install-path setting.
StringParameter& lf_installPath() {
    return msfs2020Selected ? MSFS_INSTALL_PATH : MSFS_2024_INSTALL_PATH;
}

// A path typed with the Community folder at its end: the folder that holds it is kept.
void lf_dropCommunitySuffix() {
    StringParameter& setting = lf_installPath();
    const std::string value = setting.value.load();
    constexpr std::string_view suffix = "Community";
    if (value.size() >= suffix.size() + 1 && value.ends_with(suffix)) {
        const char separator = value[value.size() - suffix.size() - 1];
        if (separator == '\\' || separator == '/')
            setting.setAndSave(value.substr(0, value.size() - suffix.size() - 1));
    }
}

void lf_restoreTimeShift() {
    for (const IntChoiceParameter* setting : {&TIME_SHIFT_DAYS, &TIME_SHIFT_HOURS, &TIME_SHIFT_MINS})
        setting->fillCombo();
    if (SIM_TIME.value) {
        lf_applySimTime();
    } else if (TIME_SHIFT_DAYS.value != TIME_SHIFT_DAYS.defaultValue ||
               TIME_SHIFT_HOURS.value != TIME_SHIFT_HOURS.defaultValue ||
               TIME_SHIFT_MINS.value != TIME_SHIFT_MINS.defaultValue) {
        gf_setTimeShift((TIME_SHIFT_DAYS.value * 24 + TIME_SHIFT_HOURS.value) * 60 + TIME_SHIFT_MINS.value,
                        true);
    }
    lf_enableTimeShiftControls(true);
}

// The hold before the data service is visited again; a stop ends it at the next second.
void lf_holdBeforeService() {
    std::int64_t d = gf_systemTime() - static_cast<std::int64_t>(LAST_EPOCH_TIME.value.load());
    if (d < 0)
        d = 0;
    if (d >= 2)
        return;
    const std::int64_t n = 2 - d;
    gf_setInfoMessage(
        fmt::format("Holding for {} seconds... (RT API cannot be revisited within {} seconds)", n, 2), true);
    for (std::int64_t i = 0; i < n && !gf_stopping(); ++i)
        gf_runSleep(std::chrono::seconds(1));
}

void lf_showStandFileCounts() {
    MainWindowState& window = gf_windowState();
    window.thirdPartyFileCount = gf_countFiles(airportsFolder / "my_thirdparty");
    window.simaddonFileCount = gf_countFiles(airportsFolder / "my_simaddon");
    gf_repaintStatusBand();
}

// The index build switches a category off (and saves it) when no livery of it is installed:
// its box shows the setting again.
void lf_showCategoryBoxes() {
    for (const CheckBoxParameter* box : {&LIGHT_AIRCRAFT, &HELICOPTERS, &HIGH_PERF_AIRCRAFT})
        box->updateCheckBox();
}

void lf_fillMaxFitCombo() {
    if (ui::ControlHandle box = MAX_FIT_FL.window.load()) {
        box->clearEntries();
        for (float hours : MAX_FIT_FL.allowed)
            box->addEntry(fmt::format("{:.1f}", hours));
        if (auto index = MAX_FIT_FL.findCurrent())
            box->setSelection(static_cast<int>(*index));
    }
    gf_selectMaxFitCombo();
    MAX_FIT_FL.enable(false);
}

// Steps 3 to 16 of the run; returns at a stop (the program's end requested).
void lf_runStartUp() {
    std::error_code error;
    if (!fs::is_directory(docsFolder, error))
        throw UserErrorException(ErrorCode::notStartedFromFolder,
                                 fmt::format("{} must be run from the {} folder!", "VORN", "VORN"));
    lf_readDataFiles();
    gf_initScanTasks();
    // A stop (NEW VERSION, production mode) skips the scan: its user errors would turn the stop
    // into a SYSTEM ERROR wait. The index is still built.
    if (SCAN_LIVERIES.value && !gf_stopping())
        gf_scanLiveries();
    if (!gf_stopping()) {
        gf_processScannedLiveries();
    } else {
        // The run ends anyway: a missing or broken livery file must not turn its reason into a
        // SYSTEM ERROR wait.
        try {
            gf_processScannedLiveries();
        } catch (const std::exception& e) {
            gf_logWarning("{} exception {}", "lf_startUpVORN", e.what());
        }
    }
    lf_showCategoryBoxes();
    const RunNeighbours& hooks = gf_runNeighbours();
    if (!gf_stopping() && SCAN_AIRPORTS.value) {
        gf_windowState().simaddonFileCount = 0;
        gf_windowState().thirdPartyFileCount = 0;
        gf_repaintStatusBand();
        gf_callHook(hooks.scanAddonAirports);
    }
    if (gf_stopping())
        return lf_stop();
    lf_holdBeforeService();
    if (gf_stopping())
        return lf_stop();
    lf_showStandFileCounts();
    if (gf_stopping())
        return lf_stop();
    gf_callHook(hooks.createFlightPlanFolder);
    gf_callHook(hooks.readMyParkAirports);
    gf_windowActions()->enableButton(WindowButton::ReRead, true);
    const std::string destination = DESTINATION.value.load();
    if (!destination.empty()) {
        if (auto airport = gf_findAirport(destination))
            lf_setDestination(destination, airport->position, true);
    }
    if (ui::WindowHost* window = gf_windowState().mainWindow.load())
        window->setTopmost(ALWAYS_ON_TOP.value);
    if (!lf_startWorkers())
        return lf_stop();
    if (hooks.mainLoop) {
        hooks.mainLoop();
    } else {
        while (!gf_stopping())
            gf_runSleep(std::chrono::milliseconds(10));
    }
}

} // namespace

ClosingDownGuard::~ClosingDownGuard() {
    try {
        lf_flushLog();
        lf_closingDown();
    } catch (...) {
        // lf_closingDown lets nothing out; the log flush is all that could fail here.
    }
}

void lf_createDataFolders() {
    gf_createDataFolders();
}

bool lf_quitIfProduction() {
    const bool wasClosing = windowClosing.load();
    if (productionMode) {
        exitCode = 0;
        gf_requestProgramEnd(ExitReason::USER_CLOSED_SIM);
    }
    return wasClosing;
}

void lf_applySimTime() {
    const std::int64_t simTime = simUnixTime.load();
    const RunNeighbours& hooks = gf_runNeighbours();
    if (SIM_TIME.value) {
        gf_callHook(hooks.setLastSimTime, std::int64_t{0});
    } else {
        lf_showTimeShift(0);
        gf_setTimeShift(0, false);
        gf_callHook(hooks.setLastSimTime, simTime);
    }
    for (const IntChoiceParameter* setting : {&TIME_SHIFT_DAYS, &TIME_SHIFT_HOURS, &TIME_SHIFT_MINS})
        setting->enable(!SIM_TIME.value);
}

void lf_enableControlsAfterLoad() {
    const auto actions = gf_windowActions();
    for (const CheckBoxParameter* box : {&ALWAYS_ON_TOP, &NAV_LIGHTS_WHILE_PARKED, &GUID_CHANGES,
                                         &SCAN_LIVERIES, &LIG_AUTOMATIC, &LIG_PRIORITIZE, &SCAN_AIRPORTS})
        box->enable();
    actions->enableButton(WindowButton::Tblo, false);
    MATCHING_DEPTH.enable();
    MATCHING_DEPTH.fillCombo();
    for (const CheckBoxParameter* box : {&LIGHT_AIRCRAFT, &HELICOPTERS, &HIGH_PERF_AIRCRAFT})
        box->enable();
    RANGE.enable(!AUTO_RANGE.value);
    RANGE.fillCombo();
    AUTO_RANGE.enable();
    AR_ABOVE_HEIGHT.enable(AUTO_RANGE.value);
    AR_ABOVE_HEIGHT.fillCombo();
    for (const CheckBoxParameter* box :
         {&AIRBORNE_ONLY, &COLLISION_USER_GND, &COLLISION_USER_AIR, &COLLISION_LIVE_PARKED_GND})
        box->enable();
    actions->enableButton(WindowButton::Block, false);
    BLOCK_CALLSIGN.enable();
    unblockButton.enable(!BLOCK_CALLSIGN.value.empty());
    if (!INITIAL_LOAD_ONLY.value)
        actions->enableButton(WindowButton::Now, false);
    actions->setNowButtonAllowed();
    for (const IntChoiceParameter* list : {&MAX_PARK_SEL, &MAX_LIVE_SEL}) {
        list->enable();
        list->fillCombo();
    }
    STRAIGHT_PBS_ONLY.enable();
    actions->enableButton(WindowButton::CallsignToObjectId, false);
    CALLSIGN_2_OBJECTID.enable(false);
    AI_PACKAGE_SELECTOR.fillCombo();
    AI_PACKAGE_SELECTOR.enable(LIG_AUTOMATIC.value);
    gf_setSimulatorChoice(SIM_CHOICE.value == "MSFS 2020");
    SIM_CHOICE.enable();
    SIM_CHOICE.fillCombo();
    DESTINATION.enable(false);
    for (const IntChoiceParameter* list : {&AIRP_RANGE, &AIRP_HEIGHT}) {
        list->enable();
        list->fillCombo();
    }
    actions->enableButton(WindowButton::ReRead, false);
    parking_percentage.fillCombo();
    parking_percentage.enable(false);
    parking_percentage.value = 30;
    parking_percentage.fillCombo();
    lf_fillMaxFitCombo();
    WEEK.enable();
    PARK_SOFT.enable();
    actions->enableButton(WindowButton::FlushStatic, false);
    RT_PARKTRAFFIC_ONLY.enable();
    actions->enableParkSelection();
    INITIAL_LOAD_ONLY.enable();
}

void lf_readDataFiles() {
    gf_initParameters();
    gf_repaintStatusBand();
    lf_flushLog();
    lf_enableControlsAfterLoad();
    lf_dropCommunitySuffix();
    lf_createDataFolders();
    if (!restartPending && !gf_checkForUpdates())
        return;
    lf_restoreTimeShift();
    gf_callHook(gf_runNeighbours().computeTimeOfWeek);
    if (!dbaseLoaded) {
        const bool read = gf_readDbase();
        dbaseLoaded = true;
        if (!read)
            throw std::runtime_error("reading data files failed!");
    }
    if (!gf_readAirports())
        throw std::runtime_error("reading airports failed!");
    StringParameter& installPath = lf_installPath();
    ALL_INSTALL_PATH.value = installPath.value.load();
    ALL_INSTALL_PATH.enable();
    gf_setControlText(ALL_INSTALL_PATH);
    if (!ALL_INSTALL_PATH.value.empty() || gf_detectMsfsPackagesPath()) {
        gf_repaintOptionsBand();
        if (productionMode)
            lf_quitIfProduction();
        else
            lf_flushLog();
        return;
    }
    throw UserErrorException(
        ErrorCode::noPackagesFolder,
        "No install path detected. Type the full path to your Community folder above, then "
        "press Enter");
}

void lf_startUpVORN() {
    ClosingDownGuard guard("lf_startUpVORN");
    try {
        try {
            lf_runStartUp();
        } catch (const UserErrorException& e) {
            gf_setErrorMessage(e.what());
            gf_overrideExitReason(ExitReason::SYSTEM_ERROR, 0);
        } catch (const fmt::format_error& e) {
            gf_setErrorMessage(fmt::format("std::format error: {}", e.what()));
            gf_setErrorMessage(e.what());
            gf_requestStop(ExitReason::SYSTEM_ERROR, 0);
        } catch (const std::bad_alloc& e) {
            gf_setErrorMessage(e.what());
            gf_requestStop(ExitReason::SYSTEM_ERROR, 0);
        } catch (const std::exception& e) {
            gf_setErrorMessage(e.what());
            gf_requestStop(ExitReason::SYSTEM_ERROR, 0);
        } catch (...) {
            gf_setErrorMessage("Unknown exception");
            gf_overrideExitReason(ExitReason::SYSTEM_ERROR, 0);
        }
    } catch (...) {
        // A handler itself failed (no memory for the message): closing down still runs.
        gf_overrideExitReason(ExitReason::SYSTEM_ERROR, 0);
    }
}

} // namespace vrn
