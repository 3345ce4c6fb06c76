/*
 * Holds the engine's basic services: construction and registration as the data feed, the hand-over
 * of work from other threads, and record lookup by id or simulator object. Other threads reach the
 * engine through two mutexes, one for the buffered first load and the main-loop flag, one for
 * posted requests. The lookups take no lock and belong to the engine's thread. The pointers they
 * return go stale once the list they point into grows or erases records.
 */
#include "engine/engine.h"

#include <thread>

#include <fmt/format.h>

#include "core/log.h"

namespace vrn {

void EngineClock::sleepFor(std::chrono::nanoseconds duration) {
    std::this_thread::sleep_for(duration);
}

EngineClock& gf_realEngineClock() {
    static EngineClock clock;
    return clock;
}

std::string gf_positionText(double lat, double lon) {
    return fmt::format("{:.6f},{:.6f}", lat, lon);
}

TrafficEngine::TrafficEngine(SimLink& simLink, EngineClock& engineClock, ReportBatch& batch)
    : link(simLink), clock(engineClock), reportBatch(batch) {
    liveAcs.reserve(512);
    staticAcs.reserve(256);
    toParkStack.reserve(512);
    pendingCreated.reserve(128);
    addingStack.reserve(64);
    ghostCallsigns.reserve(64);
    // Done last, so the feed becomes reachable only when the lists have their room.
    gf_setEngineFeed(this);
}

TrafficEngine::~TrafficEngine() {
    gf_setEngineFeed(nullptr);
}

void TrafficEngine::applyReports(std::vector<LiveAcReport>& reports) {
    std::lock_guard lock(feedMutex_);
    // Reads the field directly: mainLoopRunning() would lock feedMutex_ again, and a std::mutex
    // must not be locked twice by one thread.
    if (mainLoopRunning_) {
        gf_logWarning("applyReports refused while the main loop runs ({} reports)", reports.size());
        return;
    }
    for (LiveAcReport& report : reports) {
        applyReport(report);
    }
}

void TrafficEngine::setMainLoopRunning(bool running) {
    std::lock_guard lock(feedMutex_);
    mainLoopRunning_ = running;
}

bool TrafficEngine::mainLoopRunning() const {
    std::lock_guard lock(feedMutex_);
    return mainLoopRunning_;
}

void TrafficEngine::postRequest(std::function<void(TrafficEngine&)> request) {
    std::lock_guard lock(requestMutex_);
    requests_.push_back(std::move(request));
}

void TrafficEngine::runRequests() {
    {
        std::lock_guard lock(requestMutex_);
        if (requests_.empty()) {
            return;
        }
        // The swap keeps the lock short. Requests then run without it, so one may post another
        // without a deadlock; that one waits for the next call.
        runningRequests_.swap(requests_);
    }
    for (auto& request : runningRequests_) {
        try {
            request(*this);
        } catch (const std::exception& e) {
            // A request that throws is logged and the ones after it still run.
            gf_logWarning("{}: {}", "runRequests", e.what());
        }
    }
    runningRequests_.clear();
}

void TrafficEngine::setAcceptReports(bool accept) {
    std::lock_guard lock(reportBatch.reportBatchMutex);
    reportBatch.acceptReports = accept;
}

LiveAc* TrafficEngine::findLive(std::int32_t acId) {
    for (LiveAc& ac : liveAcs) {
        if (ac.acId == acId) {
            return &ac;
        }
    }
    return nullptr;
}

LiveAc* TrafficEngine::findLiveByObject(std::uint32_t objectId) {
    if (objectId == 0) {
        return nullptr;
    }
    // The second round is for a stale entry: the list can change and keep its size, which the size
    // test misses. The entry is therefore checked against the record itself, and a mismatch forces
    // one rebuild before giving up.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (liveByObjectSize_ != liveAcs.size()) {
            indexLiveObjects();
        }
        const auto found = liveByObject_.find(objectId);
        if (found == liveByObject_.end()) {
            return nullptr;
        }
        if (found->second < liveAcs.size() && liveAcs[found->second].objectId == objectId) {
            return &liveAcs[found->second];
        }
        liveByObjectSize_ = kNoLiveIndex; // the list changed behind the index
    }
    return nullptr;
}

void TrafficEngine::indexLiveObjects() {
    liveByObject_.clear();
    for (std::size_t i = 0; i < liveAcs.size(); ++i) {
        // Id 0 means no object yet and may be shared by many records, so it is left out.
        if (liveAcs[i].objectId != 0) {
            liveByObject_.try_emplace(liveAcs[i].objectId, i); // the first in list order wins
        }
    }
    liveByObjectSize_ = liveAcs.size();
}

StaticAc* TrafficEngine::findStatic(std::int32_t acId) {
    for (StaticAc& ac : staticAcs) {
        if (ac.acId == acId) {
            return &ac;
        }
    }
    return nullptr;
}

std::int32_t TrafficEngine::nextStaticId() {
    // A reused id would let a late event of the old object reach the new record; id 0 is never
    // recognised by the link.
    for (int tries = 0; tries < kLiveIdFloor; ++tries) {
        // Steps through 1..9999: 0 gives 1, 5 gives 6, and 9999 % 9999 + 1 wraps to 1. The loop
        // allows enough tries to visit every id once before it throws.
        staticIdCounter = staticIdCounter % (kLiveIdFloor - 1) + 1;
        if (findStatic(staticIdCounter) == nullptr) {
            return staticIdCounter;
        }
    }
    throw std::runtime_error("no free static aircraft id");
}

double TrafficEngine::distanceToUserNm(double lat, double lon) const {
    return gf_distanceNm(LatLon{userStateCopy.latitude, userStateCopy.longitude}, LatLon{lat, lon});
}

std::int32_t TrafficEngine::activeLiveCount() const {
    std::int32_t count = 0;
    for (const LiveAc& ac : liveAcs) {
        if (ac.simStatus == SimStatus::active) {
            ++count;
        }
    }
    return count;
}

} // namespace vrn
