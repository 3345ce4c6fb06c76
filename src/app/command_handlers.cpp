/*
 * Turns the main window's WM_COMMAND messages into changes of settings and requests to the running
 * program. lf_HandleWMCOMMAND offers each message to the buttons, then the check boxes, then the
 * drop-down lists, and the first handler that returns true ends the search. Handlers store the new
 * value in a global parameter before any follow-up acts on it. Work for the traffic side leaves
 * through the hooks of gf_runNeighbours, as a raised LoopRequest, a posted task or a direct hook
 * call. Message texts and button states are updated here at once.
 */
#include "app/command_handlers.h"

#include <fmt/format.h>

#include "app/controls.h"
#include "app/program_entry.h"
#include "app/settings_actions.h"
#include "app/startup.h"
#include "app/startup_neighbours.h"
#include "core/files.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/settings_file.h"
#include "core/settings_startup.h"
#include "core/sim_paths.h"
#include "core/window_actions.h"
#include "core/window_state.h"
#include "liveries/livery_index.h"
#include "platform/system/shell.h"
#include "simlink/sim_client.h"

namespace vrn {

namespace {

void lf_repaintOptions(ui::WindowHost& window) {
    window.invalidateRect(kOptionsBand, true);
}

const RunNeighbours& lf_hooks() {
    return gf_runNeighbours();
}

void lf_raise(LoopRequest request) {
    gf_callHook(lf_hooks().raiseRequest, request);
}

void lf_post(const std::function<void()>& task) {
    gf_callHook(lf_hooks().postToEngine, task);
}

void lf_enable(WindowButton button, bool enabled) {
    gf_windowActions()->enableButton(button, enabled);
}

// A control that is not found counts as disabled, so a caller that inverts the answer treats a
// missing button like a greyed one.
bool lf_isEnabled(ui::WindowHost& window, ui::ControlId id) {
    ui::ControlHandle control = window.findControl(id);
    return control != nullptr && control->isEnabled();
}

// A scan ticked early in a run restarts the run at once, so that the scan happens now.
void lf_scanTicked(const char* what, bool liveries) {
    if (simNeverConnected) {
        // Only a livery scan empties the index; an airport scan leaves it as it is.
        if (liveries)
            gf_clearLiveryIndex();
        gf_setInfoMessage(fmt::format("Your {} will be scanned", what), true);
        // NEW_SETTINGS is a reason lf_closingDown restarts for, and the one restart reason that
        // leaves SCAN_LIVERIES and SCAN_AIRPORTS ticked. With another reason both would be saved
        // as false and the next run would not see the request.
        gf_requestStop(ExitReason::NEW_SETTINGS, 2);
    } else {
        gf_setInfoMessage(fmt::format("Your {} will be scanned at the next start of {}", what, "VORN"));
    }
}

// The boxes are told apart by address, so box must be the global parameter itself and not a copy.
// Its value is already stored and saved when this runs. A box without a branch here needs nothing
// more, and handled stays as the caller set it.
void lf_checkBoxFollowUp(ui::WindowHost& window, CheckBoxParameter& box, bool on, bool& handled) {
    const auto info = [](const char* text) { gf_setInfoMessage(text); };
    // A null text means there is nothing to say for that state, so the previous message is cleared
    // instead of being left to describe the opposite choice.
    const auto onOff = [&](const char* whenOn, const char* whenOff) {
        const char* text = on ? whenOn : whenOff;
        if (text == nullptr)
            gf_clearInfoMessage();
        else
            info(text);
    };
    if (&box == &LIG_AUTOMATIC) {
        onOff(nullptr, "The liveries defined by your lfolder parameters will be scanned");
        AI_PACKAGE_SELECTOR.enable(on);
    } else if (&box == &LIG_PRIORITIZE) {
        onOff("Liveries, for airl+model, in lower lfolders that are already available will be skipped",
              nullptr);
    } else if (&box == &COLLISION_LIVE_PARKED_GND) {
        onOff(nullptr, "Be aware, live aircraft may collide with (run through) static parked on the ground");
    } else if (&box == &COLLISION_USER_GND) {
        onOff(nullptr,
              "Be aware, user aircraft may collide with (run through) live aircraft and static parked "
              "on the ground");
    } else if (&box == &COLLISION_USER_AIR) {
        onOff(nullptr, "Be aware, user aircraft may collide with (run through) live aircraft in the air");
    } else if (&box == &INITIAL_LOAD_ONLY) {
        if (on)
            gf_setInfoMessage(fmt::format(
                "Initial Load Only: static parked aircraft are generated once, no renewal every {} minutes",
                20));
        else
            gf_clearInfoMessage();
        // Without renewals the button has no work. Unticking gives back the state in
        // nowButtonAllowed rather than plain true, so a button that was not allowed stays
        // disabled.
        nowButton.enable(on ? false : nowButtonAllowed.load());
        lf_repaintOptions(window);
    } else if (&box == &RT_PARKTRAFFIC_ONLY) {
        gf_windowActions()->enableParkSelection();
        gf_callHook(lf_hooks().setParkTrafficOnlyLatch, on);
        window.invalidateRect(kParkRows, true);
    } else if (&box == &ALWAYS_ON_TOP) {
        if (on)
            gf_setInfoMessage(fmt::format("{}'s window will remain visible", "VORN"));
        else
            gf_clearInfoMessage();
        window.setTopmost(on);
        lf_repaintOptions(window);
    } else if (&box == &GUID_CHANGES) {
        onOff(nullptr,
              "Be aware, no more livery updates: you miss correct data for Learn, LittleNavMap, etc!");
        lf_repaintOptions(window);
    } else if (&box == &SIM_TIME) {
        lf_applySimTime();
    } else if (&box == &AUTO_RANGE) {
        AR_ABOVE_HEIGHT.enable(on);
        gf_applyAutoRange();
    } else if (&box == &SCAN_LIVERIES) {
        if (on) {
            AI_PACKAGE_SELECTOR.enable(false);
            lf_scanTicked("liveries", true);
        } else {
            AI_PACKAGE_SELECTOR.enable(true);
            gf_clearInfoMessage();
        }
        lf_repaintOptions(window);
    } else if (&box == &SCAN_AIRPORTS) {
        if (on)
            lf_scanTicked("airports", false);
        else
            gf_clearInfoMessage();
        lf_repaintOptions(window);
    } else if (&box == &AIRBORNE_ONLY) {
        onOff("Be aware, airborne live traffic only!  (greater than 300 ft above ground ...)", nullptr);
        lf_repaintOptions(window);
    } else if (&box == &NAV_LIGHTS_WHILE_PARKED) {
        // The hook is tested first, so nothing is posted when it is unset. The task takes its own
        // copies of the hook and the state, because it may run after this function has returned.
        if (const auto& setLights = lf_hooks().setNavLightsWhileParked)
            lf_post([setLights, on] { setLights(on); });
        // Makes lf_handleCheckBox return false for this box, so the message goes on to the lists,
        // matches none by id, and ends in the final repaint.
        handled = false;
    }
}

// The numeric lists: the value becomes the chosen entry, saved; the follow-up acts on it.
bool lf_storeChoice(IntChoiceParameter& setting, const ComboChoice& choice) {
    // A refused index changes and saves nothing, and the false tells callers to skip their
    // follow-up.
    if (!setting.storeChoice(choice.index))
        return false;
    gf_saveIntParameter(setting);
    return true;
}

} // namespace

// The low 16 bits of wParam hold the control id and the next 16 the notification code: 0x00010405
// is id 0x0405 with code 1. Only a selection change of this very list gives a result; a missing
// list or one with nothing selected gives none, so a returned index is never negative.
std::optional<ComboChoice> lf_getComboText(ui::WindowHost& window, std::uint16_t id, std::uintptr_t wParam) {
    if ((wParam & 0xFFFF) != id || ((wParam >> 16) & 0xFFFF) != kSelectionChange)
        return std::nullopt;
    ui::ControlHandle list = window.findControl(id);
    if (list == nullptr)
        return std::nullopt;
    const int index = list->selection();
    if (index < 0)
        return std::nullopt;
    return ComboChoice{index, list->text()};
}

// Looks at the control id alone, not at the notification code. False means that the id is no
// button of this list or that opening the archive failed.
bool lf_handleButton(ui::WindowHost& window, std::uintptr_t wParam) {
    const auto id = static_cast<std::uint16_t>(wParam & 0xFFFF);
    if (id == unblockButton.controlId) {
        if (BLOCK_CALLSIGN.value.empty())
            gf_setInfoMessage("Nothing to block or unblock...");
        else
            lf_unblockCallsign();
        // Runs whether or not something was unblocked: Block is usable only while a callsign is
        // chosen.
        lf_enable(WindowButton::Block, !CALLSIGN_2_OBJECTID.value.empty());
        return true;
    }
    if (id == callsignToObjectIdButton.controlId) {
        lf_raise(LoopRequest::LookupReset);
        lf_enable(WindowButton::Block, false);
        return true;
    }
    if (id == blockButton.controlId) {
        lf_blockCallsign(CALLSIGN_2_OBJECTID.value.load());
        lf_post(lf_hooks().resetSelectedAc);
        lf_enable(WindowButton::Block, false);
        return true;
    }
    if (id == rereadButton.controlId) {
        lf_raise(LoopRequest::Reread);
        lf_enable(WindowButton::ReRead, false);
        DESTINATION.enable(false);
        return true;
    }
    if (id == flushStaticButton.controlId) {
        gf_setInfoMessage("All static parked aircraft will be removed ...");
        lf_raise(LoopRequest::FlushStatic);
        lf_enable(WindowButton::FlushStatic, false);
        return true;
    }
    if (id == tbloButton.controlId) {
        if (!gf_openWithShell(tbloFolder / "tblo.zip")) {
            gf_shell()->messageBox("Could not open File Explorer at tblo.zip.", "VORN",
                                   MessageBoxIcon::Warning);
            return false;
        }
        return true;
    }
    if (id == nowButton.controlId) {
        // Without a loaded park airport the press is still consumed, but nothing is renewed.
        if (parkAirportLoaded) {
            if (INITIAL_LOAD_ONLY.value) {
                gf_clearInfoMessage();
            } else {
                gf_callHook(lf_hooks().announceParkingRenewal);
                // The countdown and the minutes kept in the window state are separate values, so
                // both are set to 20 to stay in step.
                gf_callHook(lf_hooks().setRenewalCountdown, 20);
                gf_windowState().minutesToRenewal = 20;
                lf_repaintOptions(window);
            }
        }
        return true;
    }
    return false;
}

bool lf_handleCheckBox(ui::WindowHost& window, std::uint16_t controlId) {
    for (CheckBoxParameter* box : checkBoxParameters) {
        if (box->controlId != controlId)
            continue;
        ui::ControlHandle control = window.findControl(controlId);
        // The new state is the opposite of what the control shows, and it is set by hand below.
        // Without a control the stored value is inverted instead.
        const bool on = control != nullptr ? !control->isChecked() : !box->value.load();
        if (control != nullptr)
            control->setCheck(on);
        // Stored and saved before the follow-up, since that may request a restart or call
        // functions that are not passed the new state.
        box->value = on;
        gf_saveBoolParameter(*box);
        bool handled = true;
        lf_checkBoxFollowUp(window, *box, on, handled);
        return handled;
    }
    return false;
}

bool lf_handleComboBox(ui::WindowHost& window, std::uintptr_t wParam) {
    const auto choice = [&](const ParameterControl& list) {
        return lf_getComboText(window, list.controlId, wParam);
    };
    if (auto c = choice(SIM_CHOICE)) {
        // Choosing the entry that is already set does nothing, so the simulator is not switched
        // again.
        if (SIM_CHOICE.value != c->text) {
            SIM_CHOICE.setAndSave(c->text);
            gf_setSimulatorChoice(c->text == "MSFS 2020");
            lf_switchSimulator();
        }
        return true;
    }
    if (auto c = choice(AI_PACKAGE_SELECTOR)) {
        if (AI_PACKAGE_SELECTOR.value != c->text) {
            AI_PACKAGE_SELECTOR.setAndSave(c->text);
            gf_setInfoMessage("If you want to make this choice effective, you must start a Scan for liveries",
                              true);
        }
        return true;
    }
    if (auto c = choice(CALLSIGN_2_OBJECTID)) {
        if (CALLSIGN_2_OBJECTID.value != c->text) {
            // The new callsign is stored and the old object's text cleared before the lookup is
            // raised, so the text of the previous choice does not stand beside the new one.
            CALLSIGN_2_OBJECTID.value = c->text;
            gf_windowState().selectedObjectText.store({});
            lf_repaintOptions(window);
            lf_raise(LoopRequest::Lookup);
            // Block and Unblock exclude each other here: Block is offered only while Unblock is
            // disabled.
            lf_enable(WindowButton::Block, !lf_isEnabled(window, unblockButton.controlId));
        }
        return true;
    }
    if (auto c = choice(MATCHING_DEPTH)) {
        // Read before the store overwrites it. Only a greater depth raises the request: going from
        // 2 to 4 does, going from 4 to 2 is just saved.
        const std::int32_t before = MATCHING_DEPTH.value;
        if (lf_storeChoice(MATCHING_DEPTH, *c) && MATCHING_DEPTH.value > before)
            lf_raise(LoopRequest::NoMatchCompact);
        return true;
    }
    for (IntChoiceParameter* list : {&MAX_PARK_SEL, &parking_percentage}) {
        if (auto c = choice(*list)) {
            lf_storeChoice(*list, *c);
            return true;
        }
    }
    if (auto c = choice(RANGE)) {
        if (lf_storeChoice(RANGE, *c))
            gf_setRange(RANGE.value);
        return true;
    }
    for (IntChoiceParameter* list : {&AIRP_RANGE, &AR_ABOVE_HEIGHT, &AIRP_HEIGHT}) {
        if (auto c = choice(*list)) {
            lf_storeChoice(*list, *c);
            return true;
        }
    }
    if (auto c = choice(MAX_FIT_FL)) {
        // The entry is read straight from allowed, so an index past its end must be stopped here;
        // the selection is consumed all the same.
        if (c->index < static_cast<int>(MAX_FIT_FL.allowed.size()))
            gf_storeMaxFitHours(MAX_FIT_FL.allowed[static_cast<std::size_t>(c->index)]);
        return true;
    }
    if (auto c = choice(MAX_LIVE_SEL)) {
        if (lf_storeChoice(MAX_LIVE_SEL, *c)) {
            // The maximum is read now and travels with the task, so a later choice cannot change
            // what this task applies.
            if (const auto& limit = lf_hooks().limitLiveAircraft)
                lf_post([limit, maximum = MAX_LIVE_SEL.value.load()] { limit(maximum); });
        }
        return true;
    }
    for (IntChoiceParameter* list : {&TIME_SHIFT_DAYS, &TIME_SHIFT_HOURS, &TIME_SHIFT_MINS}) {
        if (auto c = choice(*list)) {
            list->storeChoice(c->index);
            // Whichever of the three lists changed, the shift is summed again from all of them, in
            // minutes: 1 day, 2 hours and 30 minutes give (1 * 24 + 2) * 60 + 30 = 1590.
            gf_setTimeShift(
                (TIME_SHIFT_DAYS.value * 24 + TIME_SHIFT_HOURS.value) * 60 + TIME_SHIFT_MINS.value, false);
            return true;
        }
    }
    return false;
}

bool lf_HandleWMCOMMAND(ui::WindowHost& window, std::uintptr_t wParam) {
    try {
        if (lf_handleButton(window, wParam))
            return true;
        if (lf_handleCheckBox(window, static_cast<std::uint16_t>(wParam & 0xFFFF)))
            return true;
        if (lf_handleComboBox(window, wParam))
            return true;
    } catch (const std::exception& e) {
        gf_logWarning("{} exception {}", "lf_HandleWMCOMMAND", e.what());
    }
    // Reached when no handler returned true or when one threw a standard exception, which is
    // logged and not passed on to the caller.
    lf_repaintOptions(window);
    return false;
}

} // namespace vrn
