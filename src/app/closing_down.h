// The end of every run: the readers, the link and the login are stopped in order, the run's
// files and settings are cleaned up, and a new run starts after a countdown or the program ends.
#pragma once

#include <atomic>

namespace vrn {

// Set by a closing down that restarts: the next start-up skips the updater. Cleared only by a
// closing down that does not restart.
extern std::atomic<bool> restartPending;

// Runs once per run on the start-up thread, from its guard. Never throws: a failing step is
// logged and shown and the others still run, so the window always gets WM_APP_START (restart)
// or WM_APP_QUIT (end). A close that came before the restart is posted ends the program.
void lf_closingDown();
// "Restarting after {} seconds" and one second per step of restartCountdown; a close (the
// program is to end) ends the wait, a stop request does not.
void lf_restartCountdown();
// Brings every global of a run back to its start value; the previous lookupRequested.
// windowClosing is not cleared: once the program is to end, it ends.
bool lf_resetRunState();
// TIME_SHIFT_DAYS, TIME_SHIFT_HOURS and TIME_SHIFT_MINS back to 0 and saved (boxes untouched).
void lf_resetTimeShiftParameters();

// How long closing down waits for the readers to end, ms.
inline constexpr int kReaderStopWaitMs = 10000;

} // namespace vrn
