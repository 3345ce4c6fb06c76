// The traffic engine's one way to the simulator: the position hand-over, the creation, removal
// and client-event queues, the few direct requests and the user aircraft's state. The program
// uses gf_simLink(); tests of the engine drive it with FakeSimLink (fake_sim_link.h).
#pragma once

#include "core/sim_records.h"
#include "simlink/sim_ids.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vrn {

struct QueuedClientEvent {
    std::uint32_t objectId = 0;
    std::uint32_t eventId = 0; // one of SimClientEventId
    std::uint32_t data = 0;
    bool operator==(const QueuedClientEvent&) const = default;
};

// Light switches, in this order, for gf_setLights.
struct AcLights {
    int nav = 0;
    int beacon = 0;
    int landing = 0;
    int taxi = 0;
    int strobes = 0;
    int logo = 0;
    int cabin = 0;
};

// The user's stand that the link saw the user standing on when a flight ended; the engine makes
// it the reserved stand of the first park-airport entry and saves its list.
struct ReservedStandRequest {
    std::string icao;
    std::string stand;
    bool operator==(const ReservedStandRequest&) const = default;
};

class SimLink {
public:
    virtual ~SimLink() = default;

    // Position hand-over. The engine appends to fillBatch() on its own thread, then calls
    // exchangePositionBatches(): without waiting for the link's lock it swaps the batches and
    // empties the new fill batch (true), or, when the lock is busy, drops this tick's positions
    // (false). clearPositionBatches() empties both under a blocking hold.
    virtual std::vector<AiPositionUpdate>& fillBatch() = 0;
    virtual bool exchangePositionBatches() = 0;
    virtual void clearPositionBatches() = 0;

    // Queues, sent at the next simulator frame.
    virtual void queueCreateAc(const CreateRequest& request) = 0;
    virtual void queueRemoval(std::uint32_t objectId) = 0;
    // Appends the events contiguously, under one hold of the lock.
    virtual void queueClientEvents(std::span<const QueuedClientEvent> events) = 0;

    // Direct requests, each under the link's lock. A failed request logs, reports it through
    // simConnectRequestError() and returns false; the result of a flight plan or a lever write is
    // only returned (the engine logs a refused plan; data writes are not examined).
    virtual bool requestAiInRange(std::uint32_t radiusMeters) = 0;
    virtual bool requestStaticCg(std::uint32_t objectId) = 0;
    virtual bool setFlightPlan(std::uint32_t objectId, const std::string& path) = 0;
    virtual bool setLevers(std::uint32_t objectId, const Levers& levers) = 0;
    virtual void simConnectRequestError() = 0;

    // Simulator events. drainSimEvents holds the event lock while it hands every queued event in
    // order to the handler and then empties the queue; the handler may use the requests above
    // (event lock first, link lock inside it).
    virtual void drainSimEvents(const std::function<void(const SimEvent&)>& handler) = 0;
    virtual void pushSimEvent(const SimEvent& event) = 0;

    // User aircraft. requestUserState asks for a fresh answer (unless a call has failed) and
    // returns a copy of the state received so far.
    virtual UserAcState requestUserState() = 0;
    virtual bool userOnGround() const = 0;
    virtual bool userOnGroundKnown() const = 0;
    virtual std::uint32_t userObjectId() const = 0;
    virtual std::optional<double> userHalfSpan() const = 0; // nautical miles
    virtual std::string userStandName() = 0;
    virtual std::optional<ReservedStandRequest> takeReservedStandRequest() = 0;

    // Run state.
    virtual bool simRunning() const = 0;
    virtual bool simConnectFailed() const = 0;
    // True once per per-second answer of the simulator (taken by exchange).
    virtual bool takeSecondElapsed() = 0;
    virtual std::int64_t simUnixTime() const = 0;

    // Commands built on queueClientEvents.
    void queueClientEvent(std::uint32_t objectId, std::uint32_t eventId, std::uint32_t data) {
        QueuedClientEvent event{objectId, eventId, data};
        queueClientEvents(std::span<const QueuedClientEvent>(&event, 1));
    }
    void setLights(std::uint32_t objectId, const AcLights& lights);
    void setNavLights(std::uint32_t objectId, std::uint32_t value) {
        queueClientEvent(objectId, evNavLightsSet, value);
    }
    void setCabinLights(std::uint32_t objectId, std::uint32_t value) {
        queueClientEvent(objectId, evCabinLightsSet, value);
    }
    void engineAutoStart(std::uint32_t objectId) { queueClientEvent(objectId, evEngineAutoStart, 0); }
    void engineAutoShutdown(std::uint32_t objectId) { queueClientEvent(objectId, evEngineAutoShutdown, 0); }
};

// The seven light events of gf_setLights in their fixed order.
inline std::vector<QueuedClientEvent> gf_lightEvents(std::uint32_t objectId, const AcLights& lights) {
    auto value = [](int v) { return static_cast<std::uint32_t>(v); };
    return {{objectId, evNavLightsSet, value(lights.nav)},
            {objectId, evBeaconLightsSet, value(lights.beacon)},
            {objectId, evLandingLightsSet, value(lights.landing)},
            {objectId, evTaxiLightsSet, value(lights.taxi)},
            {objectId, evStrobesSet, value(lights.strobes)},
            {objectId, evLogoLightsSet, value(lights.logo)},
            {objectId, evCabinLightsSet, value(lights.cabin)}};
}

inline void SimLink::setLights(std::uint32_t objectId, const AcLights& lights) {
    const auto events = gf_lightEvents(objectId, lights);
    queueClientEvents(events);
}

// The real link of the program.
SimLink& gf_simLink();

} // namespace vrn
