// The program's SimLink: the engine-facing side of the link's queues, requests and state.
#include "simlink/sim_link.h"

#include "core/log.h"
#include "simlink/sim_client.h"
#include "simlink/sim_data.h"
#include "simlink/sim_queues.h"
#include "simlink/user_aircraft.h"

#include <fmt/format.h>

namespace vrn {
namespace {

// Forwards the engine's calls to the link's functions and has no data of its own. The direct
// requests are the exception: they call SimConnect here, each under simMutex, so none of them may
// be called by a thread that already holds it.
class ProgramSimLink final : public SimLink {
public:
    // The reference names the current fill batch only until the next successful exchange; fetch it
    // again after that.
    std::vector<AiPositionUpdate>& fillBatch() override { return gf_fillBatch(); }
    bool exchangePositionBatches() override { return gf_exchangePositionBatches(); }
    void clearPositionBatches() override { gf_clearPositionBatches(); }

    void queueCreateAc(const CreateRequest& request) override { gf_queueCreateAc(request); }
    void queueRemoval(std::uint32_t objectId) override { gf_queueRemoval(objectId); }
    void queueClientEvents(std::span<const QueuedClientEvent> events) override {
        gf_queueClientEvents(events);
    }

    // True means only that the request was sent. The aircraft in range are reported later under
    // reqAiInRange, as records of the AiGroundData layout.
    bool requestAiInRange(std::uint32_t radiusMeters) override {
        std::lock_guard lock(simMutex);
        if (SimConnect_RequestDataOnSimObjectType(simHandle, reqAiInRange, defAiGround, radiusMeters,
                                                  SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT) < 0) {
            gf_logWarning(std::string("SimConnect request ac within range fails"));
            // Runs with simMutex still held, so gf_simConnectRequestError must not lock it: the
            // mutex is not recursive.
            gf_simConnectRequestError();
            return false;
        }
        return true;
    }

    // Asks for a single answer, which arrives later as a StaticCgData record under reqStaticCg.
    bool requestStaticCg(std::uint32_t objectId) override {
        std::lock_guard lock(simMutex);
        if (SimConnect_RequestDataOnSimObject(simHandle, reqStaticCg, defStaticCg, objectId,
                                              SIMCONNECT_PERIOD_ONCE) < 0) {
            gf_logWarning(std::string("SimConnect request StaticCG fails"));
            gf_simConnectRequestError();
            return false;
        }
        return true;
    }

    bool setFlightPlan(std::uint32_t objectId, const std::string& path) override {
        std::lock_guard lock(simMutex);
        // A refused flight plan only costs the aircraft its plan, never the run.
        return SimConnect_AISetAircraftFlightPlan(simHandle, objectId, path.c_str(), reqFlightPlan) == 0;
    }

    // Copies the levers first because SimConnect takes a pointer to non-const data. A failure is
    // neither logged nor reported here, only returned.
    bool setLevers(std::uint32_t objectId, const Levers& levers) override {
        Levers record = levers;
        std::lock_guard lock(simMutex);
        return SimConnect_SetDataOnSimObject(simHandle, defLevers, objectId, SIMCONNECT_DATA_SET_FLAG_DEFAULT,
                                             0, sizeof record, &record) >= 0;
    }

    void simConnectRequestError() override { gf_simConnectRequestError(); }

    // The handler runs under simEventMutex. It may call the requests above, which lock simMutex
    // second, but it must not push or drain events, which would lock simEventMutex again.
    void drainSimEvents(const std::function<void(const SimEvent&)>& handler) override {
        gf_drainSimEvents(handler);
    }
    void pushSimEvent(const SimEvent& event) override { gf_pushSimEvent(event); }

    UserAcState requestUserState() override { return gf_requestUserState(); }
    // The vrn:: prefix is needed because the member function of the same name hides the global
    // variable.
    bool userOnGround() const override { return vrn::userOnGround; }
    bool userOnGroundKnown() const override { return vrn::userOnGroundKnown; }
    std::uint32_t userObjectId() const override { return vrn::userObjectId; }
    std::optional<double> userHalfSpan() const override { return gf_userHalfSpan(); }
    std::string userStandName() override { return gf_userStandName(); }
    std::optional<ReservedStandRequest> takeReservedStandRequest() override {
        return gf_takeReservedStandRequest();
    }

    bool simRunning() const override { return vrn::simRunning; }
    bool simConnectFailed() const override { return vrn::simConnectFailed; }
    // Reads and clears the flag in one atomic step, so an answer arriving in between is not lost.
    // Several answers between two calls still count as one: three give a single true, then false.
    bool takeSecondElapsed() override { return secondElapsed.exchange(false); }
    std::int64_t simUnixTime() const override { return vrn::simUnixTime; }
};

} // namespace

// The link is built on the first call, which the language makes thread-safe, and every caller gets
// the same object.
SimLink& gf_simLink() {
    static ProgramSimLink link;
    return link;
}

} // namespace vrn
