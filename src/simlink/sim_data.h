// What the simulator sends about the user aircraft and the AI objects, and the queue of
// simulator events to the traffic engine.
#pragma once

#include "core/sim_records.h"
#include "platform/simconnect/simconnect.h"
#include "simlink/sim_link.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vrn {

// Guards the SimEvent queue; always taken before simMutex.
extern std::mutex simEventMutex;
// Guards the user aircraft's state record and its half wing span.
extern std::mutex userStateMutex;

extern std::atomic<std::uint32_t> userObjectId; // 2 until the first user-state answer
extern std::atomic<bool> userOnGround;
extern std::atomic<bool> userOnGroundKnown;
extern std::atomic<bool> secondElapsed; // raised by every per-second answer
extern std::atomic<std::int64_t> simUnixTime;

// Appends a copy to the engine's event queue (any thread).
void gf_pushSimEvent(const SimEvent& event);
// Hands every queued event in order to the handler while holding simEventMutex, then empties it.
void gf_drainSimEvents(const std::function<void(const SimEvent&)>& handler);

// Unless a call has failed, asks once for the user aircraft's state (under simMutex); returns a
// copy of the state received so far.
UserAcState gf_requestUserState();
// Asks once for the user aircraft's title and model (under simMutex).
void gf_requestUserTitleAndModel();
// Asks for the user aircraft's on-ground flag once a second (the main worker, once per run).
bool gf_requestUserOnGround();

// A copy of the last user-state answer, taken as a whole.
UserAcState gf_userAcState();
// The stand under the user aircraft (empty when none or airborne).
std::string gf_userStandName();
// The stand name found for the last user-state answer.
std::string gf_lastUserStandName();

// The nearest stand of the park airport within 55 m of a position, empty when none or while the
// user is airborne. The engine installs the lookup (it must be safe for concurrent callers);
// without one every answer is empty.
std::string gf_nearestStandName(double latitude, double longitude);
void gf_setNearestStandLookup(std::function<std::string(double, double)> lookup);

// Keeps the user's stand as the reserved stand of the park airport: the link records a request
// that the engine takes and applies to its list (the list and its file are the engine's).
void gf_saveUserStand();
std::optional<ReservedStandRequest> gf_takeReservedStandRequest();

// Handlers of the dispatch (SimClient thread).
void gf_onObjectAddRemove(const SIMCONNECT_RECV_EVENT_OBJECT_ADDREMOVE& message);
void gf_onSimObjectData(const SIMCONNECT_RECV_SIMOBJECT_DATA& message, DWORD size);
void gf_onSimObjectDataByType(const SIMCONNECT_RECV_SIMOBJECT_DATA_BYTYPE& message, DWORD size);

// Unix seconds of a simulator date (zulu year, 1-based day of year, seconds of the day).
std::int64_t gf_simDateToUnix(std::int64_t zuluYear, std::int64_t dayOfYear, std::int64_t timeOfDay);

// Reserves the list of added objects that wait for their first range answer.
void gf_reserveNewObjectIds(std::size_t count);

// Resets the user state, the new-object list and the once-per-run log of generated traffic.
// A reserved-stand request not yet taken is kept.
void gf_resetSimData();

} // namespace vrn
