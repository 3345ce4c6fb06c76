// A recording SimLink for tests of the engine: it keeps everything the engine hands over and
// lets the test decide what the simulator answers, tick by tick, without a connection.
#pragma once

#include "simlink/sim_link.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vrn {

// The engine writes into fillBatch() and hands the batch over with exchangePositionBatches();
// direct requests land in requests. Only the event queue is locked. The public fields are plain
// data, so a test must not change or read them while another thread uses the link.
class FakeSimLink : public SimLink {
public:
    // What a direct request asked for.
    struct Request {
        enum class Kind { aiInRange, staticCg, flightPlan, levers };
        Kind kind = Kind::aiInRange;
        // Stays 0 for aiInRange, as radiusMeters does for the other kinds.
        std::uint32_t objectId = 0;
        std::uint32_t radiusMeters = 0;
        std::string path;
        Levers levers;
    };

    // Recorded hand-overs.
    std::vector<std::vector<AiPositionUpdate>> sentBatches; // each batch exchanged, in order
    std::vector<CreateRequest> creations;
    std::vector<std::uint32_t> removals;
    std::vector<QueuedClientEvent> clientEvents;
    std::vector<Request> requests;
    int requestErrors = 0;
    int userStateRequests = 0;
    // Counts explicit clears only; a batch lost to lockBusy is not counted.
    int positionClears = 0;

    // What the simulator side answers; set by the test.
    bool lockBusy = false;     // the next exchanges find the link's lock taken
    bool failRequests = false; // direct requests fail (and report it)
    UserAcState userState;
    bool onGround = true;
    bool onGroundKnown = true;
    std::uint32_t userId = 1;
    std::optional<double> halfSpan;
    std::string standName;
    // Handed out once: taking it leaves the field empty.
    std::optional<ReservedStandRequest> reservedStand;
    bool running = true;
    bool failed = false;
    bool secondElapsed = false;
    std::int64_t unixTime = 0;

    // Queue a simulator event for the next drain.
    void simulate(const SimEvent& event) { pushSimEvent(event); }

    std::vector<AiPositionUpdate>& fillBatch() override { return fill_; }
    // With lockBusy the batch is dropped and leaves no entry in sentBatches. Otherwise a copy is
    // recorded, even of an empty batch, so the number of entries equals the number of successful
    // exchanges.
    bool exchangePositionBatches() override {
        if (lockBusy) {
            fill_.clear();
            return false;
        }
        sentBatches.push_back(fill_);
        fill_.clear();
        return true;
    }
    void clearPositionBatches() override {
        fill_.clear();
        ++positionClears;
    }

    void queueCreateAc(const CreateRequest& request) override { creations.push_back(request); }
    void queueRemoval(std::uint32_t objectId) override { removals.push_back(objectId); }
    void queueClientEvents(std::span<const QueuedClientEvent> events) override {
        clientEvents.insert(clientEvents.end(), events.begin(), events.end());
    }

    bool requestAiInRange(std::uint32_t radiusMeters) override {
        return record({Request::Kind::aiInRange, 0, radiusMeters, {}, {}});
    }
    bool requestStaticCg(std::uint32_t objectId) override {
        return record({Request::Kind::staticCg, objectId, 0, {}, {}});
    }
    // Unlike the two requests above, this one and setLevers() do not go through record(): with
    // failRequests they return false but leave requestErrors and failed unchanged.
    bool setFlightPlan(std::uint32_t objectId, const std::string& path) override {
        requests.push_back({Request::Kind::flightPlan, objectId, 0, path, {}});
        return !failRequests;
    }
    bool setLevers(std::uint32_t objectId, const Levers& levers) override {
        requests.push_back({Request::Kind::levers, objectId, 0, {}, levers});
        return !failRequests;
    }
    // The failed flag stays set until the test clears it, so simConnectFailed() keeps reporting
    // the error.
    void simConnectRequestError() override {
        ++requestErrors;
        failed = true;
    }

    // The handler runs with eventMutex_ held. It must not call simulate() or pushSimEvent(), since
    // locking this mutex twice on one thread is not allowed.
    void drainSimEvents(const std::function<void(const SimEvent&)>& handler) override {
        std::lock_guard lock(eventMutex_);
        for (const SimEvent& event : events_) {
            handler(event);
        }
        events_.clear();
    }
    void pushSimEvent(const SimEvent& event) override {
        std::lock_guard lock(eventMutex_);
        events_.push_back(event);
    }

    UserAcState requestUserState() override {
        ++userStateRequests;
        return userState;
    }
    bool userOnGround() const override { return onGround; }
    bool userOnGroundKnown() const override { return onGroundKnown; }
    std::uint32_t userObjectId() const override { return userId; }
    std::optional<double> userHalfSpan() const override { return halfSpan; }
    std::string userStandName() override { return standName; }
    std::optional<ReservedStandRequest> takeReservedStandRequest() override {
        return std::exchange(reservedStand, std::nullopt);
    }

    bool simRunning() const override { return running; }
    bool simConnectFailed() const override { return failed; }
    // Reading resets the flag, so a test has to set it again for each second it wants the engine
    // to see.
    bool takeSecondElapsed() override { return std::exchange(secondElapsed, false); }
    std::int64_t simUnixTime() const override { return unixTime; }

private:
    // The request is recorded before the failure is decided, so a test finds failed requests in
    // the list as well.
    bool record(Request request) {
        requests.push_back(std::move(request));
        if (failRequests) {
            simConnectRequestError();
            return false;
        }
        return true;
    }

    std::vector<AiPositionUpdate> fill_;
    std::mutex eventMutex_;
    std::vector<SimEvent> events_;
};

} // namespace vrn
