// What the engine, the stand loader and the airport scan ask of the window without linking it:
// the controls' enabling sets, the callsign list and the settings actions. The window fills it at
// program start; until then (and in tests that install nothing) every call does nothing.
#pragma once

#include <cstdint>
#include <memory>

namespace vrn {

// The push buttons that other subsystems enable or disable.
enum class WindowButton { Now, FlushStatic, Tblo, ReRead, CallsignToObjectId, Block, Unblock };

class WindowActions {
public:
    virtual ~WindowActions() = default;
    // Refills the CALLSIGN_2_OBJECTID list from the engine's aircraft list.
    virtual void fillCallsignCombo() {}
    // The CALLSIGN_2_OBJECTID combo box and the DESTINATION edit box.
    virtual void enableCallsignCombo(bool) {}
    virtual void enableDestinationEdit(bool) {}
    // The enabling sets around a static-parking calculation (they set and clear parkingBusy).
    virtual void disableControlsForParking() {}
    virtual void restoreControlsAfterParking() {}
    // PARK_SOFT, WEEK, parking_percentage and MAX_FIT_FL follow RT_PARKTRAFFIC_ONLY.
    virtual void enableParkSelection() {}
    virtual void enableButton(WindowButton, bool) {}
    // The state the "Now" button takes when INITIAL_LOAD_ONLY is switched off.
    virtual void setNowButtonAllowed() {}
    // Settings actions that other subsystems trigger.
    virtual void applyAutoRange() {}
    virtual void setTimeShift(std::int32_t /*minutes*/, bool /*silent*/) {}
};

// Installs the window's implementation (nullptr restores the one that does nothing). Called
// before any thread that uses it starts.
void gf_setWindowActions(std::shared_ptr<WindowActions> actions);
// The installed implementation; never null. Callers hold the pointer for the call, so a
// replacement never destroys the object under them.
std::shared_ptr<WindowActions> gf_windowActions();

} // namespace vrn
