// The main worker of a run: the simulator link thread, the wait for a flight and the user's
// position, the login to the data service and the start of both readers.
#pragma once

namespace vrn {

// True when the main loop is to run; false when a stop flag was seen while waiting for the
// simulator or before the login. Runs on the start-up thread of the run.
bool lf_startWorkers();
// True when the simulator runs a flight and the user's position is known; false at a stop.
bool lf_waitForSimulator();
// Up to 15 s for the first traffic; logs "No traffic in this region?" when none came.
void lf_waitForFirstTraffic();
// Up to 10 s for the traffic reader's loop to start; then a restart with READER ERROR.
void lf_waitForTrafficLoop();

// The one link thread of the process: asked to stop by closing down, joined by the next run's
// start or at program exit.
void gf_requestSimClientStop();
void gf_joinSimClientThread();

} // namespace vrn
