// The link's outgoing queues, filled by the engine and the window and sent by the SimClient
// thread once per simulator frame.
#pragma once

#include "core/sim_records.h"
#include "simlink/sim_link.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vrn {

// Guards the outgoing queues, the exchange of the position batches and every SimConnect call
// made off the SimClient thread. Never held while taking simEventMutex.
extern std::mutex simMutex;

// A creation sent and not yet recognised or refused (SimClient thread only while a run lives).
struct PendingCreation {
    std::uint32_t sendId = 0;
    std::int32_t aircraftId = 0;
    std::string tailNumber;
};

// Queueing, from any thread (each takes simMutex for the append).
void gf_queueCreateAc(const CreateRequest& request);
void gf_queueRemoval(std::uint32_t objectId);
void gf_queueClientEvents(std::span<const QueuedClientEvent> events);
void gf_engineAutoShutdown(std::uint32_t objectId);
void gf_engineAutoStart(std::uint32_t objectId);
void gf_setLights(std::uint32_t objectId, const AcLights& lights);
void gf_setNavLights(std::uint32_t objectId, std::uint32_t value);
void gf_setCabinLights(std::uint32_t objectId, std::uint32_t value);

// Position hand-over (engine thread): see SimLink.
std::vector<AiPositionUpdate>& gf_fillBatch();
bool gf_exchangePositionBatches();
void gf_clearPositionBatches();

// Reserves every queue for 256 entries and clears simConnectFailed (each run start).
void gf_reserveSimQueues();

// The frame handler (SimClient thread, from the dispatch).
void gf_onSimFrame();

// Releases a recognised object from the simulator's AI control at once and queues its three
// freezes for the next frame (takes simMutex).
void gf_releaseAndFreeze(std::uint32_t objectId);

// Looks up and removes the pending creation of a send id (exception 22); nullopt when unknown.
std::optional<PendingCreation> gf_takePendingBySendId(std::uint32_t sendId);
// Looks up and removes the pending creation of a tail number (recognition).
std::optional<PendingCreation> gf_takePendingByTail(const std::string& tailNumber);

// Empties every queue, both batches and the pending creations, and gives the engine the first
// batch to fill again (reset of a run).
void gf_clearSimQueues();

} // namespace vrn
