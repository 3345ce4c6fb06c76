/*
 * Builds the main window's child controls from one static table and switches groups of them on and
 * off around a static-parking calculation. gf_createControls walks the table and leaves each new
 * control's handle in the global setting or button it belongs to; gf_forgetControls walks the same
 * table to null those handles. The disabling set uses parkingBusy to recognise the first call of a
 * busy phase and then records the time-shift controls in timeShiftSnapshot; the restoring set
 * reads that record back, so it must follow a disable. WindowControlActions passes the calls of
 * lower subsystems on to these functions.
 */
#include "app/controls.h"

#include <variant>

#include "core/program_state.h"
#include "core/settings_startup.h"
#include "core/window_state.h"

namespace vrn {

// The arguments are caption, control id and row; the horizontal position and the width come from
// lf_controlTable.
PushButton tbloButton("tblo", 0x8024, 175);
PushButton unblockButton("Unblock", 0x803D, 257);
PushButton callsignToObjectIdButton("cs->oid:", 0x803E, 257);
PushButton blockButton("Block", 0x8040, 257);
PushButton nowButton("Now", 0x804F, 313);
PushButton rereadButton("Re-read", 0x8046, 341);
PushButton flushStaticButton("Flush static", 0x8059, 369);

std::atomic<bool> nowButtonAllowed{false};
std::array<std::atomic<bool>, 5> timeShiftSnapshot{};

PushButton::~PushButton() = default;

// Stores the handle only after the control exists and is disabled, so a thread that finds it in
// `window` never sees the button in its initial state. When creation fails, `window` keeps its old
// value and the caller gets null.
ui::ControlHandle PushButton::create(ui::WindowHost& parent, int x, int width) {
    ui::ControlHandle control =
        parent.createControl(controlId, ui::ControlKind::PushButton, {x, y, x + width, y + 20}, name);
    if (control != nullptr) {
        control->enable(false);
        window = control;
    }
    return control;
}

namespace {

struct ListLayout {
    ParameterControl* setting;
    int width;
    // Height of the whole control measured from its top, opened list included.
    int listHeight;
};
struct EditLayout {
    StringControlParameter* setting;
    int width;
};
struct ButtonLayout {
    PushButton* button;
    int width;
};
// One row of the table: which control to create and its left edge. The vertical position is not
// here but in the setting or button itself.
struct ControlLayout {
    std::variant<ListLayout, EditLayout, CheckBoxParameter*, ButtonLayout> control;
    int x;
};

// The controls in creation order, which is the tab order.
const std::vector<ControlLayout>& lf_controlTable() {
    // Built on the first call. The entries hold addresses of the global settings and buttons, so
    // handles written through the table are seen by all users of those globals. Moving an entry
    // changes the tab order.
    static const std::vector<ControlLayout> table = {
        {ListLayout{&SIM_CHOICE, 105, 80}, 5},
        {EditLayout{&ALL_INSTALL_PATH, 1200}, 111},
        {&SCAN_LIVERIES, 5},
        {&LIG_AUTOMATIC, 217},
        {ListLayout{&AI_PACKAGE_SELECTOR, 175, 300}, 323},
        {&LIG_PRIORITIZE, 536},
        {&ALWAYS_ON_TOP, 748},
        {&SCAN_AIRPORTS, 5},
        {ButtonLayout{&tbloButton, 60}, 217},
        {&NAV_LIGHTS_WHILE_PARKED, 748},
        {ListLayout{&MATCHING_DEPTH, 40, 120}, 217},
        {&LIGHT_AIRCRAFT, 323},
        {&HELICOPTERS, 430},
        {&HIGH_PERF_AIRCRAFT, 536},
        {&GUID_CHANGES, 748},
        {ListLayout{&RANGE, 50, 200}, 217},
        {&AUTO_RANGE, 323},
        {ListLayout{&AR_ABOVE_HEIGHT, 70, 230}, 455},
        {&AIRBORNE_ONLY, 572},
        {ListLayout{&TIME_SHIFT_DAYS, 45, 200}, 748},
        {&COLLISION_USER_GND, 217},
        {&COLLISION_USER_AIR, 323},
        {&COLLISION_LIVE_PARKED_GND, 430},
        {&SIM_TIME, 652},
        {ListLayout{&TIME_SHIFT_HOURS, 45, 200}, 748},
        {EditLayout{&BLOCK_CALLSIGN, 100}, 107},
        {ButtonLayout{&unblockButton, 60}, 223},
        {ButtonLayout{&callsignToObjectIdButton, 60}, 305},
        {ListLayout{&CALLSIGN_2_OBJECTID, 100, 300}, 375},
        {ButtonLayout{&blockButton, 60}, 576},
        {&KEEP_SIM_TIME_PAR, 652},
        {ListLayout{&TIME_SHIFT_MINS, 45, 300}, 748},
        {ButtonLayout{&nowButton, 45}, 111},
        {ListLayout{&MAX_PARK_SEL, 55, 144}, 323},
        {ListLayout{&MAX_LIVE_SEL, 55, 144}, 536},
        {EditLayout{&DESTINATION, 50}, 217},
        {ListLayout{&AIRP_RANGE, 45, 144}, 353},
        {ListLayout{&AIRP_HEIGHT, 70, 230}, 566},
        {&STRAIGHT_PBS_ONLY, 652},
        {&INITIAL_LOAD_ONLY, 5},
        {&WEEK, 71},
        {&PARK_SOFT, 151},
        {ListLayout{&parking_percentage, 50, 200}, 323},
        {ListLayout{&MAX_FIT_FL, 60, 300}, 566},
        {&RT_PARKTRAFFIC_ONLY, 667},
        {ButtonLayout{&rereadButton, 90}, 758},
        {ButtonLayout{&flushStaticButton, 90}, 758},
    };
    return table;
}

// Reduces the four kinds of entry to their common base. std::visit needs an overload for each
// alternative, so a new kind of control that is not handled here fails to compile.
ParameterControl& lf_controlSetting(const ControlLayout& entry) {
    struct SettingOf {
        ParameterControl& operator()(const ListLayout& list) const { return *list.setting; }
        ParameterControl& operator()(const EditLayout& edit) const { return *edit.setting; }
        ParameterControl& operator()(CheckBoxParameter* box) const { return *box; }
        ParameterControl& operator()(const ButtonLayout& button) const { return *button.button; }
    };
    return std::visit(SettingOf{}, entry.control);
}

bool lf_isEnabled(const ParameterControl& control) {
    // The handle is loaded once, so the null test and the call use the same one even if
    // gf_forgetControls clears it in between. A control that was not created counts as disabled.
    ui::ControlHandle handle = control.window.load();
    return handle != nullptr && handle->isEnabled();
}

// The time-shift controls in the order of timeShiftSnapshot.
std::array<const ParameterControl*, 5> lf_timeShiftControls() {
    // The snapshot is matched to these controls by index alone, so the order must be the same when
    // it is taken and when it is restored.
    return {&SIM_TIME, &KEEP_SIM_TIME_PAR, &TIME_SHIFT_DAYS, &TIME_SHIFT_HOURS, &TIME_SHIFT_MINS};
}

// Block leaves the switch and shares the final return, which gives the function a result on every
// path.
PushButton& lf_button(WindowButton button) {
    switch (button) {
    case WindowButton::Now:
        return nowButton;
    case WindowButton::FlushStatic:
        return flushStaticButton;
    case WindowButton::Tblo:
        return tbloButton;
    case WindowButton::ReRead:
        return rereadButton;
    case WindowButton::CallsignToObjectId:
        return callsignToObjectIdButton;
    case WindowButton::Unblock:
        return unblockButton;
    case WindowButton::Block:
        break;
    }
    return blockButton;
}

} // namespace

void gf_createControls(ui::WindowHost& host, const EditBoxProcedure& editBoxProcedure) {
    for (const ControlLayout& entry : lf_controlTable()) {
        if (const auto* list = std::get_if<ListLayout>(&entry.control)) {
            ParameterControl& setting = *list->setting;
            // Lists sit 5 above their row. With y 100 and a listHeight of 120, the control spans
            // 95 to 215.
            const int top = setting.y - 5;
            if (ui::ControlHandle control =
                    host.createControl(setting.controlId, ui::ControlKind::DropDownList,
                                       {entry.x, top, entry.x + list->width, top + list->listHeight}, "")) {
                control->enable(true);
                setting.window = control;
            }
        } else if (const auto* edit = std::get_if<EditLayout>(&entry.control)) {
            StringControlParameter& setting = *edit->setting;
            ui::WindowProcedure procedure;
            if (editBoxProcedure) {
                // The setting is captured by reference because it is a global that outlives the
                // window's controls; editBoxProcedure is copied because the caller's object may be
                // gone when messages arrive.
                procedure = [&setting, editBoxProcedure](ui::ControlHandle control, std::uint32_t message,
                                                         std::uintptr_t wParam, std::intptr_t lParam) {
                    return editBoxProcedure(setting, control, message, wParam, lParam);
                };
            } else {
                // Without a procedure from the caller, messages go straight to the previous one.
                // It is looked up at each message, not captured, because this lambda is made
                // before createEditBox runs. With none set, the answer is 0.
                procedure = [&setting](ui::ControlHandle control, std::uint32_t message,
                                       std::uintptr_t wParam, std::intptr_t lParam) -> std::intptr_t {
                    return setting.previousProcedure
                               ? setting.previousProcedure(control, message, wParam, lParam)
                               : 0;
                };
            }
            setting.createEditBox(host, entry.x, edit->width, std::move(procedure));
        } else if (auto* const* box = std::get_if<CheckBoxParameter*>(&entry.control)) {
            (*box)->createCheckBox(host, entry.x);
        } else if (const auto* button = std::get_if<ButtonLayout>(&entry.control)) {
            button->button->create(host, entry.x, button->width);
        }
    }
    host.invalidateRect(kOptionsBand, true);
}

// Afterwards lf_isEnabled reports false for these controls and gf_fillCallsignCombo returns early.
// Using the creation table means a newly added control is forgotten too.
void gf_forgetControls() {
    for (const ControlLayout& entry : lf_controlTable()) {
        lf_controlSetting(entry).window = nullptr;
    }
}

void gf_fillCallsignCombo() {
    ui::ControlHandle control = CALLSIGN_2_OBJECTID.window.load();
    if (control == nullptr)
        return;
    control->clearEntries();
    for (const std::string& callsign : CALLSIGN_2_OBJECTID.callsigns->snapshot())
        control->addEntry(callsign);
    // The selection has to come last, since the prefix is looked for among the entries just added.
    control->selectEntryWithPrefix(CALLSIGN_2_OBJECTID.value.load());
}

void gf_disableControlsForParking() {
    // A renewal disables twice before its restore: only the first disable sees the states the
    // restore must bring back.
    const bool wasBusy = parkingBusy.exchange(true);
    for (const ParameterControl* control :
         std::initializer_list<const ParameterControl*>{&parking_percentage, &WEEK, &PARK_SOFT, &MAX_FIT_FL,
                                                        &MAX_PARK_SEL, &MAX_LIVE_SEL, &flushStaticButton})
        control->enable(false);
    // With INITIAL_LOAD_ONLY on, "Now" is left in the state it already has.
    if (!INITIAL_LOAD_ONLY.value)
        nowButton.enable(false);
    nowButtonAllowed = true;
    rereadButton.enable(false);
    const auto timeShift = lf_timeShiftControls();
    // Must run before the loop below disables the five controls. If SIM_TIME is enabled, the first
    // call stores true; a second call finds wasBusy set and keeps that true, where a new snapshot
    // would store false.
    if (!wasBusy) {
        for (std::size_t i = 0; i < timeShift.size(); ++i)
            timeShiftSnapshot[i] = lf_isEnabled(*timeShift[i]);
    }
    for (const ParameterControl* control : timeShift)
        control->enable(false);
    RT_PARKTRAFFIC_ONLY.enable(false);
    gf_repaintOptionsBand();
}

// Ends the busy phase, so the next disable takes a new snapshot. Without an earlier disable, the
// snapshot still holds its initial false values and the five time-shift controls would be switched
// off.
void gf_restoreControlsAfterParking() {
    parkingBusy.exchange(false);
    gf_windowState().minutesToRenewal = 19;
    gf_repaintOptionsBand();
    MAX_PARK_SEL.enable(true);
    MAX_LIVE_SEL.enable(true);
    // These return to their recorded states instead of being switched on: one that was disabled
    // before the calculation stays disabled.
    const auto timeShift = lf_timeShiftControls();
    for (std::size_t i = 0; i < timeShift.size(); ++i)
        timeShift[i]->enable(timeShiftSnapshot[i].load());
    RT_PARKTRAFFIC_ONLY.enable(true);
    if (!INITIAL_LOAD_ONLY.value)
        nowButton.enable(true);
    nowButtonAllowed = true;
    flushStaticButton.enable(true);
    rereadButton.enable(true);
    // The remaining four controls depend on RT_PARKTRAFFIC_ONLY, so they are not simply enabled
    // here.
    gf_enableParkSelection();
    gf_repaintOptionsBand();
}

void gf_enableParkSelection() {
    // The four parking choices are usable exactly while RT_PARKTRAFFIC_ONLY is off.
    const bool enabled = !RT_PARKTRAFFIC_ONLY.value;
    PARK_SOFT.enable(enabled);
    WEEK.enable(enabled);
    parking_percentage.enable(enabled);
    MAX_FIT_FL.enable(enabled);
    gf_repaintOptionsBand();
}

void WindowControlActions::fillCallsignCombo() {
    gf_fillCallsignCombo();
}
void WindowControlActions::disableControlsForParking() {
    gf_disableControlsForParking();
}
void WindowControlActions::restoreControlsAfterParking() {
    gf_restoreControlsAfterParking();
}
void WindowControlActions::enableParkSelection() {
    gf_enableParkSelection();
}
// Callers name the button by its enumerator and need no access to the button objects.
void WindowControlActions::enableButton(WindowButton button, bool enabled) {
    lf_button(button).enable(enabled);
}
void WindowControlActions::setNowButtonAllowed() {
    nowButtonAllowed = true;
}

} // namespace vrn
