// The SimClient thread: owns the one connection to the simulator, checks which simulator
// answered, and dispatches every message on its own thread.
#pragma once

#include "platform/simconnect/simconnect.h"

#include <atomic>
#include <stop_token>

namespace vrn {

// The process-wide handle (null when not connected). Calls made off the SimClient thread hold
// simMutex (sim_queues.h).
extern std::atomic<HANDLE> simHandle;

// The simulator runs a flight ("Sim" event); cleared by quit and when the simulator is lost.
extern std::atomic<bool> simRunning;
// No successful open since the start of the run.
extern std::atomic<bool> simNeverConnected;
// A SimConnect call failed in this run: nothing more is sent.
extern std::atomic<bool> simConnectFailed;

// The thread body; started once per run as a stoppable thread. Never throws.
void gf_simClientThread(std::stop_token stopToken);

// To be called right after a SimConnect call failed, on any thread, also while holding simMutex:
// shows "SimConnect request error", sets simConnectFailed and asks for a restart.
void gf_simConnectRequestError();

// The dispatch callback handed to SimConnect_CallDispatch (SimClient thread only).
void gf_simDispatch(SIMCONNECT_RECV* data, DWORD size, void* context);

// Declares the link's definitions, events and group on the handle (after every open).
void gf_defineSimData(HANDLE handle);

// Resets the link's state of a run before the next run's thread starts: flags, handle, user
// state, queues, pending creations and new objects.
void gf_resetSimLinkRunState();

} // namespace vrn
