/*
 * Carries out what the user chooses in the options band and types into the three edit boxes. A
 * box's messages go through lf_editBoxProc, where Enter leads to one of the lf_enter functions: it
 * reads the box, checks the text, then saves the setting or explains the refusal in an info
 * message. What follows depends on the setting: a task posted to the engine, a request raised for
 * the loop, or a stop with NEW_SETTINGS after a new install path or simulator. A run's start also
 * uses gf_computeAutoRange and lf_enableTimeShiftControls.
 */
#include "app/settings_actions.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <gsl/narrow>

#include "app/controls.h"
#include "app/startup_neighbours.h"
#include "core/files.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/settings_file.h"
#include "core/sim_paths.h"
#include "core/textfile.h"
#include "core/window_actions.h"
#include "core/window_state.h"
#include "liveries/livery_index.h"
#include "refdata/airports.h"
#include "rtclient/readers.h"
#include "simlink/sim_data.h"

namespace vrn {

namespace {

namespace fs = std::filesystem;

// The range to return to when AUTO_RANGE is switched off; until AUTO_RANGE was first found on,
// RANGE's default (not read here: the settings may not be built yet at static initialisation).
constexpr std::int32_t kNoManualRange = -1;
std::atomic<std::int32_t> manualRange{kNoManualRange};

void lf_selectValue(const IntChoiceParameter& setting) {
    ui::ControlHandle box = setting.window.load();
    if (box == nullptr)
        return;
    if (auto index = setting.findCurrent())
        box->setSelection(static_cast<int>(*index));
}

std::string lf_upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
    return text;
}

// Characters, not bytes: a UTF-8 sequence counts once.
std::size_t lf_characters(const std::string& text) {
    // Continuation bytes have the form 10xxxxxx and are skipped: é is C3 A9, of which only C3
    // counts, giving 1.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; }));
}

void lf_post(const std::function<void()>& task) {
    gf_callHook(gf_runNeighbours().postToEngine, task);
}

// The comparison is exact in case. A path ending in a separator has an empty filename, so the
// caller passes a trimmed path.
bool lf_isCommunity(const fs::path& path) {
    std::string name = gf_pathToUtf8(path.filename());
    return name == "Community";
}

bool lf_holdsCommunity(const fs::path& folder) {
    std::error_code error;
    return fs::is_directory(gf_simPathStatus(folder / "Community", error)) && !error;
}

// The path without its trailing separators.
fs::path lf_trimmed(const std::string& text) {
    std::string trimmed = text;
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\'))
        trimmed.pop_back();
    return gf_utf8ToPath(trimmed);
}

} // namespace

// Splits a shift into the three boxes: 1505 minutes give 1 day, (1505 - 1440) / 60 = 1 hour and
// 1505 % 60 = 5 minutes. Division truncates toward zero, so -1505 gives -1, -1 and -5 before the
// clamps. The hours are taken from what the clamped days leave over.
void lf_showTimeShift(std::int32_t minutes) {
    const std::int32_t days = TIME_SHIFT_DAYS.clamp(minutes / 1440);
    const std::int32_t hours = TIME_SHIFT_HOURS.clamp((minutes - days * 1440) / 60);
    const std::int32_t mins = TIME_SHIFT_MINS.clamp(minutes % 60);
    TIME_SHIFT_DAYS.setAndSave(days);
    TIME_SHIFT_HOURS.setAndSave(hours);
    TIME_SHIFT_MINS.setAndSave(mins);
    for (const IntChoiceParameter* setting : {&TIME_SHIFT_DAYS, &TIME_SHIFT_HOURS, &TIME_SHIFT_MINS})
        lf_selectValue(*setting);
}

// The boxes and the message show what gf_applyTimeShift returned, not what was asked for. A silent
// call skips the traffic rebuild and the message, except that a shift of 0 is announced in both
// cases.
void gf_setTimeShift(std::int32_t minutes, bool silent) {
    const std::int32_t applied = gf_applyTimeShift(minutes);
    lf_showTimeShift(applied);
    if (applied == 0)
        gf_setInfoMessage("Time shift = 0", true);
    else if (!silent)
        gf_setInfoMessage(fmt::format("Time shifted {} minute{}", applied, gf_plural(applied)), true);
    if (!silent)
        lf_post(gf_runNeighbours().rebuildTrafficForTimeShift);
}

void lf_enableTimeShiftControls(bool enable) {
    for (const IntChoiceParameter* setting : {&TIME_SHIFT_DAYS, &TIME_SHIFT_HOURS, &TIME_SHIFT_MINS})
        setting->enable(enable);
    SIM_TIME.enable(enable);
    KEEP_SIM_TIME_PAR.enable(enable);
    gf_windowState().timeShiftLabelsEnabled = enable;
    if (!enable)
        gf_repaintOptionsBand();
}

// The first matching case wins: on the ground 10, above AR_ABOVE_HEIGHT 100, above AIRP_HEIGHT 40;
// lower than that the distance to the first park airport decides.
void gf_computeAutoRange() {
    std::int32_t nm = 0;
    const UserAcState user = gf_userAcState();
    if (userOnGround) {
        nm = 10;
    } else if (user.altitude > AR_ABOVE_HEIGHT.value) {
        nm = 100;
    } else if (user.altitude > AIRP_HEIGHT.value) {
        nm = 40;
    } else {
        // Used when there is no park airport: far enough to land in the 37-and-over case, so the
        // range becomes 40.
        double e = 10000.0;
        if (auto park = gf_callHook(gf_runNeighbours().firstParkAirportPosition))
            e = gf_distanceNm(LatLon{user.latitude, user.longitude}, *park);
        if (e <= 7.0) {
            nm = 10;
        } else if (e >= 37.0) {
            nm = 40;
        } else {
            const auto n = gsl::narrow<std::int32_t>(std::lround(e));
            // Pairs of least rounded distance and range, in falling order, so the first hit is the
            // closest step. A distance of 21.4 rounds to 21, misses 33, 28 and 23, and takes {19,
            // 20}, a range of 20. Rounded distances of 7 and 8 match no pair and keep 8.
            static constexpr std::pair<std::int32_t, std::int32_t> steps[] = {
                {33, 35}, {28, 30}, {23, 25}, {19, 20}, {17, 18}, {15, 16}, {13, 14}, {11, 12}, {9, 10}};
            nm = 8;
            for (const auto& [least, range] : steps) {
                if (n >= least) {
                    nm = range;
                    break;
                }
            }
        }
    }
    const std::int32_t before = RANGE.value;
    gf_setRange(nm);
    if (RANGE.value != before)
        gf_updateTrafficBox();
}

// Call this once for each change of AUTO_RANGE. The manual range is remembered before
// gf_computeAutoRange overwrites RANGE; a second call while it is on would remember the computed
// range instead.
void gf_applyAutoRange() {
    if (AUTO_RANGE.value) {
        manualRange = RANGE.value.load();
        gf_computeAutoRange();
    } else {
        const std::int32_t manual = manualRange.load();
        gf_setRange(manual == kNoManualRange ? RANGE.defaultValue : manual);
        gf_clearInfoMessage();
    }
    RANGE.enable(!AUTO_RANGE.value);
}

// Expects msfs2020Selected to name the new simulator already. The livery index is cleared and both
// scans are switched on for the next run. The stop is requested last, when the settings are in
// place.
void lf_switchSimulator() {
    std::error_code error;
    const fs::path scanned = outputFolder / "LiveriesScanned.xml";
    // The forced scan rewrites the file, so a file that cannot be removed does not stop the switch.
    if (!gf_removeFile(scanned, error) && error && error != std::errc::no_such_file_or_directory)
        gf_logWarning("Cannot remove {}: {}", gf_pathToUtf8(scanned), error.message());
    gf_clearLiveryIndex();
    for (CheckBoxParameter* scan : {&SCAN_AIRPORTS, &SCAN_LIVERIES}) {
        scan->setAndSave(true);
        scan->updateCheckBox();
    }
    gf_setInfoMessage(fmt::format("Switching Simulator to {}", msfs2020Selected ? "MSFS 2020" : "MSFS 2024"),
                      true);
    ALL_INSTALL_PATH.value = std::string();
    gf_setControlText(ALL_INSTALL_PATH);
    if (!msfs2020Selected)
        ZUVAZODOZA24_VERSION.setAndSave({});
    gf_requestStop(ExitReason::NEW_SETTINGS, 3);
}

std::intptr_t lf_editBoxProc(StringControlParameter& setting, ui::ControlHandle control,
                             std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    // Character 13 is the carriage return of the Enter key. It is consumed here with 0; other
    // messages go on to the box's previous procedure.
    if (message == ui::WM_CHAR && wParam == 13) {
        if (&setting == &BLOCK_CALLSIGN || &setting == &DESTINATION || &setting == &ALL_INSTALL_PATH) {
            gf_clearInfoMessage();
            if (&setting == &BLOCK_CALLSIGN)
                lf_enterBlockCallsign();
            else if (&setting == &DESTINATION)
                lf_enterDestination();
            else
                lf_enterInstallPath(msfs2020Selected ? MSFS_INSTALL_PATH : MSFS_2024_INSTALL_PATH,
                                    lf_getTextFromId(ALL_INSTALL_PATH.controlId));
            return 0;
        }
    }
    return setting.previousProcedure ? setting.previousProcedure(control, message, wParam, lParam) : 0;
}

std::intptr_t lf_blockCallsignEditProc(ui::ControlHandle control, std::uint32_t message,
                                       std::uintptr_t wParam, std::intptr_t lParam) {
    return lf_editBoxProc(BLOCK_CALLSIGN, control, message, wParam, lParam);
}

std::intptr_t lf_installPathEditProc(ui::ControlHandle control, std::uint32_t message, std::uintptr_t wParam,
                                     std::intptr_t lParam) {
    return lf_editBoxProc(ALL_INSTALL_PATH, control, message, wParam, lParam);
}

std::intptr_t lf_destinationEditProc(ui::ControlHandle control, std::uint32_t message, std::uintptr_t wParam,
                                     std::intptr_t lParam) {
    return lf_editBoxProc(DESTINATION, control, message, wParam, lParam);
}

std::string lf_getTextFromId(std::uint16_t id) {
    ui::WindowHost* window = gf_windowState().mainWindow.load();
    ui::ControlHandle control = window != nullptr ? window->findControl(id) : nullptr;
    if (control == nullptr) {
        gf_log("GetDlgItem failed for ID {}", id);
        return {};
    }
    return control->text();
}

void lf_communityPathFound() {
    gf_setInfoMessage(fmt::format("Community path found, {} will restart ...", "VORN"), true);
    gf_requestStop(ExitReason::NEW_SETTINGS, 3);
}

// Accepts either the folder that holds Community or Community itself, and saves the holding folder
// in both cases: "/sim/Community/" is stored as "/sim". Success requests a stop with NEW_SETTINGS.
// Empty text clears a saved path without a stop, and rejected text leaves the setting unchanged.
void lf_enterInstallPath(StringParameter& setting, const std::string& text) {
    gf_clearErrorMessage();
    if (text.empty()) {
        if (!setting.value.empty())
            setting.setAndSave({});
        return;
    }
    const fs::path typed = lf_trimmed(text);
    std::error_code error;
    const fs::file_status status = gf_simPathStatus(typed, error);
    // A path that is not there gets its own message below; this one is for failures such as denied
    // access, with the system's reason.
    if (error && error != std::errc::no_such_file_or_directory) {
        gf_setInfoMessage(fmt::format("Cannot access install path '{}': {}", text, error.message()), true);
        return;
    }
    if (error || !fs::exists(status)) {
        gf_setInfoMessage(fmt::format("This install path does not exist: {}", text), true);
        return;
    }
    if (!lf_isCommunity(typed)) {
        if (lf_holdsCommunity(typed)) {
            setting.setAndSave(text);
            lf_communityPathFound();
        } else {
            gf_setInfoMessage("This path exists but is not a path to Community ...", true);
        }
        return;
    }
    // So far the path only exists and has the right name, which a plain file called Community
    // would pass too. lf_holdsCommunity on the parent also demands a directory.
    const fs::path parent = lf_trimmed(gf_pathToUtf8(typed.parent_path()));
    if (lf_holdsCommunity(parent)) {
        setting.setAndSave(gf_pathToUtf8(parent));
        lf_communityPathFound();
    } else {
        gf_setInfoMessage("This path does not contain a valid Community folder (unexpected).", true);
    }
}

void lf_blockCallsign(const std::string& callsign) {
    BLOCK_CALLSIGN.setAndSave(callsign);
    gf_setControlText(BLOCK_CALLSIGN);
    unblockButton.enable(true);
    gf_callHook(gf_runNeighbours().raiseRequest, LoopRequest::Block);
}

void lf_unblockCallsign() {
    // Copied first, because the message still needs the callsign after the setting is cleared.
    const std::string old = BLOCK_CALLSIGN.value.load();
    if (old.empty())
        return;
    BLOCK_CALLSIGN.setAndSave({});
    gf_setControlText(BLOCK_CALLSIGN);
    unblockButton.enable(false);
    gf_setInfoMessage(fmt::format("no more blocking of live aircraft '{}'", old), true);
    gf_callHook(gf_runNeighbours().raiseRequest, LoopRequest::Block);
}

void lf_enterBlockCallsign() {
    const std::string text = lf_getTextFromId(BLOCK_CALLSIGN.controlId);
    if (text.empty()) {
        lf_unblockCallsign();
        return;
    }
    const std::size_t length = lf_characters(text);
    if (length < 4 || length > 8) {
        gf_setInfoMessage(fmt::format("callsign '{}' is not valid", text), true);
        gf_setControlText(BLOCK_CALLSIGN);
        return;
    }
    // Raised to capitals before the comparisons, so that "abcd12" is recognised as an already
    // blocked "ABCD12".
    const std::string callsign = lf_upper(text);
    if (BLOCK_CALLSIGN.value == callsign) {
        gf_setInfoMessage(fmt::format("callsign '{}' was already set ...", callsign), true);
        gf_setControlText(BLOCK_CALLSIGN);
        return;
    }
    // When the callsign to block is also the one in CALLSIGN_2_OBJECTID, the reset is posted
    // before the block request is raised.
    if (CALLSIGN_2_OBJECTID.value == callsign)
        lf_post(gf_runNeighbours().resetSelectedAc);
    lf_blockCallsign(callsign);
}

// Outcome 0 is an emptied box, 1 a wrong length, 2 the current destination, and other values an
// airport that was not found. All but 0 go on to reset the box text from the setting.
void lf_reportDestinationEntry(int outcome, const std::string& code) {
    switch (outcome) {
    case 0:
        gf_windowActions()->enableButton(WindowButton::ReRead, true);
        gf_setInfoMessage("destination set to empty", true);
        return;
    case 1:
        gf_setInfoMessage(fmt::format("destination '{}' is not valid", code), true);
        break;
    case 2:
        gf_setInfoMessage(fmt::format("destination '{}' was already set ...", code), true);
        break;
    default:
        gf_setInfoMessage(fmt::format("destination '{}' is unknown ...", code), true);
        break;
    }
    gf_setControlText(DESTINATION);
}

void lf_setDestination(const std::string& code, LatLon position, bool onRunThread) {
    DESTINATION.setAndSave(code);
    gf_setControlText(DESTINATION);
    gf_setInfoMessage(fmt::format("New destination: {}", code), true);
    const RunNeighbours& hooks = gf_runNeighbours();
    // On the run thread the hook is called directly; elsewhere it is posted to the engine. The
    // task captures copies, since code is a reference that may be gone when the task runs.
    if (onRunThread)
        gf_callHook(hooks.addParkAirport, code, position);
    else if (hooks.addParkAirport)
        lf_post([add = hooks.addParkAirport, code, position] { add(code, position); });
    gf_windowActions()->enableButton(WindowButton::ReRead, false);
}

void lf_enterDestination() {
    const std::string text = lf_getTextFromId(DESTINATION.controlId);
    if (text.empty()) {
        DESTINATION.value = std::string();
        lf_reportDestinationEntry(0, {});
        return;
    }
    if (lf_characters(text) != 4) {
        lf_reportDestinationEntry(1, text);
        return;
    }
    const std::string code = lf_upper(text);
    // Tested before gf_findAirport, so retyping the current destination costs no lookup and does
    // not add the airport again.
    if (DESTINATION.value == code) {
        lf_reportDestinationEntry(2, code);
        return;
    }
    if (auto airport = gf_findAirport(code))
        lf_setDestination(code, airport->position);
    else
        lf_reportDestinationEntry(3, code);
}

} // namespace vrn
