/*
 * Collects what other threads want sent to the simulator and sends it in one pass per frame.
 * Positions use two buffers: the engine fills one without a lock, and gf_exchangePositionBatches
 * swaps the pointers under simMutex. Client events, creations and removals are queued under the
 * same lock. gf_onSimFrame sends all four kinds and empties their queues, or discards them once a
 * SimConnect call has failed. A creation that was sent leaves a pending entry, which is taken out
 * again by packet id or by tail number.
 */
#include "simlink/sim_queues.h"

#include "core/files.h"
#include "core/log.h"
#include "core/timeutil.h"
#include "core/window_state.h"
#include "simlink/sim_client.h"
#include "simlink/sim_data.h"
#include "simlink/utf8_cut.h"

#include <fmt/format.h>

#include <algorithm>

namespace vrn {

std::mutex simMutex;

namespace {

// Starting capacity only; the queues grow beyond it when needed.
constexpr std::size_t kQueueReserve = 256;
// The simulator's ATC ID holds 31 bytes and its zero; a longer tail could never be recognised.
constexpr std::size_t kMaxTailBytes = 31;

std::vector<AiPositionUpdate> batchOne;
std::vector<AiPositionUpdate> batchTwo;
// The engine appends to *fillBatch on its own thread; the two are exchanged only under simMutex.
std::vector<AiPositionUpdate>* fillBatch = &batchOne;
std::vector<AiPositionUpdate>* sendBatch = &batchTwo;
std::vector<QueuedClientEvent> clientEventQueue;
std::vector<CreateRequest> creationQueue;
std::vector<std::uint32_t> removalQueue;
std::vector<PendingCreation> pendingCreations; // SimClient thread only while a run lives

// Sends one creation and remembers it as pending. The caller holds simMutex.
void lf_sendCreateAc(HANDLE h, const CreateRequest& request) {
    // The shortened tail is both sent and stored, so gf_takePendingByTail compares against the
    // text the simulator was given.
    const std::string tail = gf_cutUtf8(request.tailNumber, kMaxTailBytes);
    SIMCONNECT_DATA_INITPOSITION init{};
    init.Latitude = request.initPos.latitude;
    init.Longitude = request.initPos.longitude;
    init.Altitude = request.initPos.altitude;
    init.Pitch = request.initPos.pitch;
    init.Bank = request.initPos.bank;
    init.Heading = request.initPos.heading;
    init.OnGround = request.initPos.onGround;
    init.Airspeed = request.initPos.airspeed;
    if (SimConnect_AICreateNonATCAircraft(h, request.containerTitle.c_str(), tail.c_str(), init,
                                          reqCreateAi) >= 0) {
        DWORD sendId = 0;
        // Must directly follow the creation call: any other call on this handle in between would
        // make the id belong to another packet.
        if (SimConnect_GetLastSentPacketID(h, &sendId) < 0) {
            gf_logWarning("GetLastSentPacketID");
            // The entry is still stored with id 0, so it can be found by its tail number.
            sendId = 0;
        }
        pendingCreations.push_back({sendId, request.aircraftId, tail});
    } else {
        gf_logWarning(
            fmt::format("! Simcon call to create ac in sim failed, hexid:{}, liv: '{}', callsign: {})",
                        request.aircraftId, request.containerTitle, request.tailNumber));
        gf_simConnectRequestError();
    }
}

// Refuses the user's object and every id below it. With userObjectId at 2, ids 0 to 2 are only
// logged and 3 is removed.
void lf_sendRemoveAc(HANDLE h, std::uint32_t objectId) {
    if (objectId <= userObjectId) {
        gf_logWarning(
            fmt::format("SimConnect call to remove ac with objectid {}", gf_formatObjectId(objectId)));
        return;
    }
    if (SimConnect_AIRemoveObject(h, objectId, reqRemoveAi) < 0) {
        gf_logWarning(fmt::format("{} !SimConnect call to remove AI ac from sim failed, id {}?",
                                  gf_clockText(), gf_formatObjectId(objectId)));
        gf_simConnectRequestError();
    }
}

// Leaves the fill batch alone, since the engine may be appending to it, and keeps the pending
// creations. The caller holds simMutex.
void lf_clearOutgoing() {
    sendBatch->clear();
    clientEventQueue.clear();
    creationQueue.clear();
    removalQueue.clear();
}

} // namespace

void gf_queueCreateAc(const CreateRequest& request) {
    std::lock_guard lock(simMutex);
    creationQueue.push_back(request);
}

void gf_queueRemoval(std::uint32_t objectId) {
    std::lock_guard lock(simMutex);
    removalQueue.push_back(objectId);
}

// One insert under one hold keeps the events together; no other thread's events can land between
// them.
void gf_queueClientEvents(std::span<const QueuedClientEvent> events) {
    std::lock_guard lock(simMutex);
    clientEventQueue.insert(clientEventQueue.end(), events.begin(), events.end());
}

void gf_engineAutoShutdown(std::uint32_t objectId) {
    const QueuedClientEvent e{objectId, evEngineAutoShutdown, 0};
    gf_queueClientEvents(std::span(&e, 1));
}

void gf_engineAutoStart(std::uint32_t objectId) {
    const QueuedClientEvent e{objectId, evEngineAutoStart, 0};
    gf_queueClientEvents(std::span(&e, 1));
}

// The temporary vector lives until the call returns, and the queue has copied its events by then.
void gf_setLights(std::uint32_t objectId, const AcLights& lights) {
    gf_queueClientEvents(gf_lightEvents(objectId, lights));
}

void gf_setNavLights(std::uint32_t objectId, std::uint32_t value) {
    const QueuedClientEvent e{objectId, evNavLightsSet, value};
    gf_queueClientEvents(std::span(&e, 1));
}

void gf_setCabinLights(std::uint32_t objectId, std::uint32_t value) {
    const QueuedClientEvent e{objectId, evCabinLightsSet, value};
    gf_queueClientEvents(std::span(&e, 1));
}

// Takes no lock, so it is for the engine's thread only.
std::vector<AiPositionUpdate>& gf_fillBatch() {
    return *fillBatch;
}

// Never blocks the engine. On success, a fill batch batchOne with three positions becomes the send
// batch, and batchTwo becomes the empty fill batch. Positions in the old send batch that no frame
// has sent yet are dropped in favour of the newer ones.
bool gf_exchangePositionBatches() {
    std::unique_lock lock(simMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        fillBatch->clear();
        return false;
    }
    std::swap(fillBatch, sendBatch);
    fillBatch->clear();
    return true;
}

// The engine appends without the lock, so this must not run while an append is in progress on
// another thread.
void gf_clearPositionBatches() {
    std::lock_guard lock(simMutex);
    fillBatch->clear();
    sendBatch->clear();
}

void gf_reserveSimQueues() {
    {
        std::lock_guard lock(simMutex);
        batchOne.reserve(kQueueReserve);
        batchTwo.reserve(kQueueReserve);
        creationQueue.reserve(kQueueReserve);
        removalQueue.reserve(kQueueReserve);
        pendingCreations.reserve(kQueueReserve);
    }
    // Called after the inner block has released simMutex, so the two reservations do not nest.
    gf_reserveNewObjectIds(kQueueReserve);
    // Lets gf_onSimFrame send again after a failure in an earlier run.
    simConnectFailed = false;
}

void gf_onSimFrame() {
    // The frame never waits: when the lock is busy everything stays queued for the next frame.
    std::unique_lock lock(simMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        return;
    }
    // Discards the queued work instead of letting it pile up while nothing can be sent.
    if (simConnectFailed) {
        lf_clearOutgoing();
        return;
    }
    HANDLE h = simHandle;
    const std::uint32_t userId = userObjectId;
    for (const AiPositionUpdate& p : *sendBatch) {
        // Skips the user's aircraft and lower ids, so a position write never moves the user.
        if (p.objectId > userId) {
            // The order must match defAiPosition field by field, as the simulator sees only 64
            // bytes.
            double values[8] = {p.latitude, p.longitude, p.pitch,         p.bank,
                                p.heading,  p.altitude,  p.verticalSpeed, p.trueAirspeed};
            SimConnect_SetDataOnSimObject(h, defAiPosition, p.objectId, SIMCONNECT_DATA_SET_FLAG_DEFAULT, 0,
                                          sizeof values, values);
        }
    }
    sendBatch->clear();
    for (const QueuedClientEvent& e : clientEventQueue) {
        const bool flaps = e.eventId == evFlapsSet;
        if (flaps) {
            // Flap events are wrapped in releases of the simulator's AI control: one before, and
            // one after if the event was sent.
            SimConnect_AIReleaseControl(h, e.objectId, reqReleaseControl);
        }
        if (SimConnect_TransmitClientEvent(h, e.objectId, e.eventId, e.data, groupAi,
                                           SIMCONNECT_EVENT_FLAG_DEFAULT) < 0) {
            // The failed event is not retried, and the loop goes on with the next one.
            gf_setInfoMessage(fmt::format("SimConnect TransmitClientEvent: {} fails", e.eventId), true);
        } else if (flaps) {
            SimConnect_AIReleaseControl(h, e.objectId, reqReleaseControl);
        }
    }
    clientEventQueue.clear();
    for (const CreateRequest& c : creationQueue) {
        lf_sendCreateAc(h, c);
    }
    creationQueue.clear();
    // Removals go last, so events queued for an aircraft are sent before its removal even if they
    // were queued after it.
    for (std::uint32_t id : removalQueue) {
        lf_sendRemoveAc(h, id);
    }
    removalQueue.clear();
}

// The release is sent at once, while the three freeze events wait for the next frame. They are
// pushed directly because gf_queueClientEvents would lock simMutex a second time.
void gf_releaseAndFreeze(std::uint32_t objectId) {
    std::lock_guard lock(simMutex);
    SimConnect_AIReleaseControl(simHandle, objectId, reqReleaseControl);
    clientEventQueue.push_back({objectId, evFreezeLatLonSet, 1});
    clientEventQueue.push_back({objectId, evFreezeAltitudeSet, 1});
    clientEventQueue.push_back({objectId, evFreezeAttitudeSet, 1});
}

// Takes no lock and relies on the rule that only the SimClient thread uses the pending list during
// a run.
std::optional<PendingCreation> gf_takePendingBySendId(std::uint32_t sendId) {
    auto it = std::find_if(pendingCreations.begin(), pendingCreations.end(),
                           [&](const PendingCreation& p) { return p.sendId == sendId; });
    if (it == pendingCreations.end()) {
        return std::nullopt;
    }
    // The last entry fills the gap, so removal is cheap but the order changes: taking A from A, B,
    // C leaves C, B.
    PendingCreation found = std::move(*it);
    *it = std::move(pendingCreations.back());
    pendingCreations.pop_back();
    return found;
}

// The comparison is exact. If two entries share a tail number, the first in the list is taken and
// the other stays.
std::optional<PendingCreation> gf_takePendingByTail(const std::string& tailNumber) {
    auto it = std::find_if(pendingCreations.begin(), pendingCreations.end(),
                           [&](const PendingCreation& p) { return p.tailNumber == tailNumber; });
    if (it == pendingCreations.end()) {
        return std::nullopt;
    }
    PendingCreation found = std::move(*it);
    *it = std::move(pendingCreations.back());
    pendingCreations.pop_back();
    return found;
}

void gf_clearSimQueues() {
    std::lock_guard lock(simMutex);
    // Both buffers are emptied whichever way they were last swapped, and only then do the pointers
    // return to their starting places.
    fillBatch->clear();
    lf_clearOutgoing();
    fillBatch = &batchOne;
    sendBatch = &batchTwo;
    pendingCreations.clear();
}

} // namespace vrn
