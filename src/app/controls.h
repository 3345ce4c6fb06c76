// The 47 child controls of the main window: the seven push buttons, the creation of every
// control in tab order, the callsign list, and the enabling sets that bracket a static-parking
// calculation. Any thread may call these; the window layer runs each control call on the window
// thread while the caller waits, so callers hold no lock that a command handler takes.
#pragma once

#include <array>
#include <atomic>
#include <memory>

#include "app/program_entry.h"
#include "core/settings.h"
#include "core/window_actions.h"

namespace vrn {

// One push button: its caption is the name, its control part carries id and row.
class PushButton : public Parameter, public ParameterControl {
public:
    PushButton(std::string caption, std::uint16_t controlId, std::int32_t y)
        : Parameter(std::move(caption)), ParameterControl(controlId, y) {}
    ~PushButton() override;

    // Creates the button at (x, y), `width` wide and 20 high, disabled.
    ui::ControlHandle create(ui::WindowHost& parent, int x, int width);
};

extern PushButton tbloButton;
extern PushButton unblockButton;
extern PushButton callsignToObjectIdButton;
extern PushButton blockButton;
extern PushButton nowButton;
extern PushButton rereadButton;
extern PushButton flushStaticButton;

// The state "Now" takes when INITIAL_LOAD_ONLY is switched off; set by the enabling sets, by
// clearing the park airport and by the start-up's control setup; never cleared.
extern std::atomic<bool> nowButtonAllowed;

// The enabled states of SIM_TIME, KEEP_SIM_TIME_PAR, TIME_SHIFT_DAYS, TIME_SHIFT_HOURS and
// TIME_SHIFT_MINS, kept across a static-parking calculation.
extern std::array<std::atomic<bool>, 5> timeShiftSnapshot;

// Creates every control in tab order on the main window (window thread, during its creation);
// the edit boxes get editBoxProcedure. Then repaints the options band.
void gf_createControls(ui::WindowHost& host, const EditBoxProcedure& editBoxProcedure = {});
// Drops every control handle of the settings and buttons (the window is gone).
void gf_forgetControls();

// Refills the CALLSIGN_2_OBJECTID list from its shared callsign list and selects the first
// entry that begins with the setting's value.
void gf_fillCallsignCombo();
void gf_disableControlsForParking();
void gf_restoreControlsAfterParking();
void gf_enableParkSelection();

// The window's side of the actions that lower subsystems call. The settings actions
// (applyAutoRange, setTimeShift) are left to a derived class of the program's.
class WindowControlActions : public WindowActions {
public:
    void fillCallsignCombo() override;
    void disableControlsForParking() override;
    void restoreControlsAfterParking() override;
    void enableParkSelection() override;
    void enableButton(WindowButton button, bool enabled) override;
    void setNowButtonAllowed() override;
};

} // namespace vrn
