#include "app/controls.h"

#include <variant>

#include "core/program_state.h"
#include "core/settings_startup.h"
#include "core/window_state.h"

namespace vrn {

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

struct ListSpec {
    ParameterControl* setting;
    int width;
    int listHeight;
};
struct EditSpec {
    StringControlParameter* setting;
    int width;
};
struct ButtonSpec {
    PushButton* button;
    int width;
};
struct ControlSpec {
    std::variant<ListSpec, EditSpec, CheckBoxParameter*, ButtonSpec> control;
    int x;
};

// The controls in creation order, which is the tab order.
const std::vector<ControlSpec>& lf_controlTable() {
    static const std::vector<ControlSpec> table = {
        {ListSpec{&SIM_CHOICE, 105, 80}, 5},
        {EditSpec{&ALL_INSTALL_PATH, 1200}, 111},
        {&SCAN_LIVERIES, 5},
        {&LIG_AUTOMATIC, 217},
        {ListSpec{&AI_PACKAGE_SELECTOR, 175, 300}, 323},
        {&LIG_PRIORITIZE, 536},
        {&ALWAYS_ON_TOP, 748},
        {&SCAN_AIRPORTS, 5},
        {ButtonSpec{&tbloButton, 60}, 217},
        {&NAV_LIGHTS_WHILE_PARKED, 748},
        {ListSpec{&MATCHING_DEPTH, 40, 120}, 217},
        {&LIGHT_AIRCRAFT, 323},
        {&HELICOPTERS, 430},
        {&HIGH_PERF_AIRCRAFT, 536},
        {&GUID_CHANGES, 748},
        {ListSpec{&RANGE, 50, 200}, 217},
        {&AUTO_RANGE, 323},
        {ListSpec{&AR_ABOVE_HEIGHT, 70, 230}, 455},
        {&AIRBORNE_ONLY, 572},
        {ListSpec{&TIME_SHIFT_DAYS, 45, 200}, 748},
        {&COLLISION_USER_GND, 217},
        {&COLLISION_USER_AIR, 323},
        {&COLLISION_LIVE_PARKED_GND, 430},
        {&SIM_TIME, 652},
        {ListSpec{&TIME_SHIFT_HOURS, 45, 200}, 748},
        {EditSpec{&BLOCK_CALLSIGN, 100}, 107},
        {ButtonSpec{&unblockButton, 60}, 223},
        {ButtonSpec{&callsignToObjectIdButton, 60}, 305},
        {ListSpec{&CALLSIGN_2_OBJECTID, 100, 300}, 375},
        {ButtonSpec{&blockButton, 60}, 576},
        {&KEEP_SIM_TIME_PAR, 652},
        {ListSpec{&TIME_SHIFT_MINS, 45, 300}, 748},
        {ButtonSpec{&nowButton, 45}, 111},
        {ListSpec{&MAX_PARK_SEL, 55, 144}, 323},
        {ListSpec{&MAX_LIVE_SEL, 55, 144}, 536},
        {EditSpec{&DESTINATION, 50}, 217},
        {ListSpec{&AIRP_RANGE, 45, 144}, 353},
        {ListSpec{&AIRP_HEIGHT, 70, 230}, 566},
        {&STRAIGHT_PBS_ONLY, 652},
        {&INITIAL_LOAD_ONLY, 5},
        {&WEEK, 71},
        {&PARK_SOFT, 151},
        {ListSpec{&parking_percentage, 50, 200}, 323},
        {ListSpec{&MAX_FIT_FL, 60, 300}, 566},
        {&RT_PARKTRAFFIC_ONLY, 667},
        {ButtonSpec{&rereadButton, 90}, 758},
        {ButtonSpec{&flushStaticButton, 90}, 758},
    };
    return table;
}

ParameterControl& lf_controlPart(const ControlSpec& spec) {
    struct Part {
        ParameterControl& operator()(const ListSpec& list) const { return *list.setting; }
        ParameterControl& operator()(const EditSpec& edit) const { return *edit.setting; }
        ParameterControl& operator()(CheckBoxParameter* box) const { return *box; }
        ParameterControl& operator()(const ButtonSpec& button) const { return *button.button; }
    };
    return std::visit(Part{}, spec.control);
}

bool lf_isEnabled(const ParameterControl& control) {
    ui::ControlHandle handle = control.window.load();
    return handle != nullptr && handle->isEnabled();
}

// The time-shift controls in the order of timeShiftSnapshot.
std::array<const ParameterControl*, 5> lf_timeShiftControls() {
    return {&SIM_TIME, &KEEP_SIM_TIME_PAR, &TIME_SHIFT_DAYS, &TIME_SHIFT_HOURS, &TIME_SHIFT_MINS};
}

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
    case WindowButton::Block:
        break;
    }
    return blockButton;
}

} // namespace

void gf_createControls(ui::WindowHost& host, const EditBoxProcedure& editBoxProcedure) {
    for (const ControlSpec& spec : lf_controlTable()) {
        if (const auto* list = std::get_if<ListSpec>(&spec.control)) {
            ParameterControl& setting = *list->setting;
            const int top = setting.y - 5;
            if (ui::ControlHandle control =
                    host.createControl(setting.controlId, ui::ControlKind::DropDownList,
                                       {spec.x, top, spec.x + list->width, top + list->listHeight}, "")) {
                control->enable(true);
                setting.window = control;
            }
        } else if (const auto* edit = std::get_if<EditSpec>(&spec.control)) {
            StringControlParameter& setting = *edit->setting;
            ui::WindowProcedure procedure;
            if (editBoxProcedure) {
                procedure = [&setting, editBoxProcedure](ui::ControlHandle control, std::uint32_t message,
                                                         std::uintptr_t wParam, std::intptr_t lParam) {
                    return editBoxProcedure(setting, control, message, wParam, lParam);
                };
            } else {
                procedure = [&setting](ui::ControlHandle control, std::uint32_t message,
                                       std::uintptr_t wParam, std::intptr_t lParam) -> std::intptr_t {
                    return setting.previousProcedure
                               ? setting.previousProcedure(control, message, wParam, lParam)
                               : 0;
                };
            }
            setting.createEditBox(host, spec.x, edit->width, std::move(procedure));
        } else if (auto* const* box = std::get_if<CheckBoxParameter*>(&spec.control)) {
            (*box)->createCheckBox(host, spec.x);
        } else if (const auto* button = std::get_if<ButtonSpec>(&spec.control)) {
            button->button->create(host, spec.x, button->width);
        }
    }
    host.invalidateRect(kOptionsBand, true);
}

void gf_forgetControls() {
    for (const ControlSpec& spec : lf_controlTable()) {
        lf_controlPart(spec).window = nullptr;
    }
}

void gf_fillCallsignCombo() {
    ui::ControlHandle control = CALLSIGN_2_OBJECTID.window.load();
    if (control == nullptr)
        return;
    control->clearEntries();
    for (const std::string& callsign : CALLSIGN_2_OBJECTID.callsigns->snapshot())
        control->addEntry(callsign);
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
    if (!INITIAL_LOAD_ONLY.value)
        nowButton.enable(false);
    nowButtonAllowed = true;
    rereadButton.enable(false);
    const auto timeShift = lf_timeShiftControls();
    if (!wasBusy) {
        for (std::size_t i = 0; i < timeShift.size(); ++i)
            timeShiftSnapshot[i] = lf_isEnabled(*timeShift[i]);
    }
    for (const ParameterControl* control : timeShift)
        control->enable(false);
    RT_PARKTRAFFIC_ONLY.enable(false);
    gf_repaintOptionsBand();
}

void gf_restoreControlsAfterParking() {
    parkingBusy.exchange(false);
    gf_windowState().minutesToRenewal = 19;
    gf_repaintOptionsBand();
    MAX_PARK_SEL.enable(true);
    MAX_LIVE_SEL.enable(true);
    const auto timeShift = lf_timeShiftControls();
    for (std::size_t i = 0; i < timeShift.size(); ++i)
        timeShift[i]->enable(timeShiftSnapshot[i].load());
    RT_PARKTRAFFIC_ONLY.enable(true);
    if (!INITIAL_LOAD_ONLY.value)
        nowButton.enable(true);
    nowButtonAllowed = true;
    flushStaticButton.enable(true);
    rereadButton.enable(true);
    gf_enableParkSelection();
    gf_repaintOptionsBand();
}

void gf_enableParkSelection() {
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
void WindowControlActions::enableButton(WindowButton button, bool enabled) {
    lf_button(button).enable(enabled);
}
void WindowControlActions::setNowButtonAllowed() {
    nowButtonAllowed = true;
}

} // namespace vrn
