// Process-wide flags of program control that every subsystem reads: the stop protocol of a
// run, the chosen simulator, the time shift, the data-service login, and the traffic range.
// All of them are atomics: any thread reads them without a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "core/enums.h"

namespace vrn {

// --- Stop protocol ---------------------------------------------------------------------------
// A run must stop. Changed only by exchange, so that exactly one requester (the first) writes
// exitReason and restartCountdown.
extern std::atomic<bool> stopRequested;
// The program is to end; raised together with stopRequested.
extern std::atomic<bool> windowClosing;
extern std::atomic<ExitReason> exitReason;
// Seconds to count down before a restart.
extern std::atomic<std::int32_t> restartCountdown;

// Raises stopRequested; when this call was the first to raise it, records reason and
// countdown and returns true. A later caller changes nothing and gets false.
bool gf_requestStop(ExitReason reason, std::int32_t countdownSeconds);
// Raises windowClosing, then stopRequested; records reason (no countdown) only while the
// reason is still NOT_YET_SET.
void gf_requestProgramEnd(ExitReason reason);
// Either stop flag is raised: loops end, settings and text drawing stop logging.
bool gf_stopping();
// Start of a new run: stopRequested cleared, reason NOT_YET_SET, countdown 0. windowClosing
// stays: once the program is to end, it ends.
void gf_resetStopRequest();
// Records reason and countdown whatever was recorded before, without raising stopRequested (an
// error the user must act on, caught by the start-up).
void gf_overrideExitReason(ExitReason reason, std::int32_t countdownSeconds);

// The three values of the stop protocol, read together. The stoppers above change them under one
// lock, so a reader never sees the flag raised with the reason still NOT_YET_SET.
struct StopState {
    bool stopRequested = false;
    ExitReason exitReason = ExitReason::NOT_YET_SET;
    std::int32_t restartCountdown = 0;
};
StopState gf_stopState();

// A reader thread (or the login) ended on an error: shows "The {name} has stopped with an
// error" as a logged information text and, as first stopper, stops the run with READER ERROR
// and 15 s when retry is set, else SYSTEM ERROR and 0.
void gf_threadStoppedWithError(std::string_view name, bool retry);

// --- Chosen simulator -------------------------------------------------------------------------
// Whether SIM_CHOICE is "MSFS 2020" (true at start).
extern std::atomic<bool> msfs2020Selected;
// 1 for MSFS 2020, 2 for MSFS 2024: the `sim` entry of the program's XML files.
extern std::atomic<std::int32_t> simNumber;
// Sets both from the simulator choice.
void gf_setSimulatorChoice(bool msfs2020);

// --- Time shift --------------------------------------------------------------------------------
// The time shift chosen by the user is above zero minutes; read by the effective time.
extern std::atomic<bool> timeShiftActive;
// The time offset in minutes that both data-service clients send with every request
// (their `toffset`), at most 20160.
extern std::atomic<std::int32_t> g_timeOffsetMinutes;
inline constexpr std::int32_t kMaxTimeShiftMinutes = 20160;
// The effect of a new time shift on the data clients and the effective time: timeShiftActive
// from the requested minutes (> 0), the offset limited to two weeks (logging "Time shifting is
// limited to 2 weeks" when cut). Returns the minutes in force.
std::int32_t gf_applyTimeShift(std::int32_t minutes);

// --- Data service ------------------------------------------------------------------------------
// A data-service session exists: set by the login, cleared by the logout.
extern std::atomic<bool> g_authenticated;

// --- Static parking ---------------------------------------------------------------------------
// A static-parking calculation is under way: the parking controls are disabled (set and cleared
// by the window's enabling sets; the start-up thread tests it, the window thread reads it).
extern std::atomic<bool> parkingBusy;
// The park airport's stand file has been read (raised by the stand loader, cleared with the park
// airport).
extern std::atomic<bool> parkAirportLoaded;

// --- Traffic range -----------------------------------------------------------------------------
// trafficRangeNm (the range in force, nm, read by the report filter and the traffic box) is
// declared with the settings (core/settings.h).
// The radius of the simulator's aircraft-in-range request, metres (40 nm x 1852 at start).
extern std::atomic<std::int32_t> queryRadius;

// Sets RANGE to nm held within its limits (not saved), selects it in its combo box when it is
// one of the entries, sets trafficRangeNm to nm itself (not held) and queryRadius to
// nm x 1852 + 10000, which is also returned.
std::int32_t gf_setRange(std::int32_t nm);

} // namespace vrn
