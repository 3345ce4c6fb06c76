// The settings that take effect at once: the time shift, the automatic range, the switch between
// the simulators, and the three edit boxes (install path, blocked callsign, destination).
#pragma once

#include <cstdint>
#include <string>

#include "core/geo.h"
#include "core/settings.h"
#include "platform/ui/window.h"

namespace vrn {

// Applies a time shift of `minutes` to both data clients and shows it; unless silent, the traffic
// of the old time is removed and static parking renewed (on the run's thread, next tick).
void gf_setTimeShift(std::int32_t minutes, bool silent);
// Days, hours and minutes of `minutes` into the three settings (saved) and their boxes.
void lf_showTimeShift(std::int32_t minutes);
// The three time-shift boxes and the SIM_TIME and KEEP_SIM_TIME_PAR boxes.
void lf_enableTimeShiftControls(bool enable);

void gf_applyAutoRange();
void gf_computeAutoRange();

// SIM_CHOICE changed (after msfs2020Selected was set): forget the liveries, scan again, restart.
void lf_switchSimulator();

// The edit boxes' procedures: Enter acts on the box's setting, the rest goes to the box's
// previous procedure.
std::intptr_t lf_editBoxProc(StringControlParameter& setting, ui::ControlHandle control,
                             std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
std::intptr_t lf_blockCallsignEditProc(ui::ControlHandle control, std::uint32_t message,
                                       std::uintptr_t wParam, std::intptr_t lParam);
std::intptr_t lf_installPathEditProc(ui::ControlHandle control, std::uint32_t message, std::uintptr_t wParam,
                                     std::intptr_t lParam);
std::intptr_t lf_destinationEditProc(ui::ControlHandle control, std::uint32_t message, std::uintptr_t wParam,
                                     std::intptr_t lParam);

// The text of the main window's child control with that id; empty when there is none.
std::string lf_getTextFromId(std::uint16_t id);
void lf_enterInstallPath(StringParameter& setting, const std::string& text);
void lf_communityPathFound();
void lf_enterBlockCallsign();
void lf_enterDestination();
void lf_blockCallsign(const std::string& callsign);
void lf_unblockCallsign();
// The park-airport list is the engine's: the window thread queues the change, the start-up (the
// run's own thread) makes it at once.
void lf_setDestination(const std::string& code, LatLon position, bool onRunThread = false);
void lf_reportDestinationEntry(int outcome, const std::string& code);

} // namespace vrn
