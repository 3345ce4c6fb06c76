// One engine tick, every 10 ms while a flight runs: events, every live aircraft's step, the sweep,
// the position hand-over, the creation throttle, two held reports, one creation request and the
// periodic requests. Also the reset before a restart, the live maximum's room rule and the
// window's aircraft list.
#include <algorithm>
#include <limits>

#include "core/files.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/stand.h"
#include "core/window_actions.h"
#include "core/window_state.h"
#include "engine/engine.h"

namespace vrn {

// Removed aircraft are only flagged while the loop runs and are erased afterwards, so the indices
// stay valid. The position hand-over comes after the loop because updateLiveAc fills the batch,
// and held reports are applied after it, so they take effect in the next tick's motion.
void TrafficEngine::tick() {
    runRequests();
    handleSimEvents();
    bool sweep = false;
    for (std::size_t i = 0; i < liveAcs.size(); ++i) {
        // The call stands left of the || on purpose: the other way round, the first record to be
        // swept would stop the step of every aircraft behind it.
        sweep = updateLiveAc(liveAcs[i]) || sweep;
    }
    if (sweep) {
        sweepLiveAcs();
    }
    if (engineTick.load() % 100 == 0) {
        checkStaticCreationTimeOuts();
    }
    if (staticSweepNeeded_) {
        std::erase_if(staticAcs, [](const StaticAc& ac) { return ac.dropped || ac.withdrawn; });
        staticSweepNeeded_ = false;
    }
    link.exchangePositionBatches();
    throttleAdding();
    applyHeldReports();
    handleAddingStackTop();
    // One reading serves both intervals and the increment. At 10 ms a tick, 20 ticks are 200 ms
    // and 100 ticks one second.
    const EngineTick tickNow = engineTick.load();
    if (tickNow % 20 == 0) {
        requestAiInRange();
    }
    if (tickNow % 100 == 0) {
        userStateCopy = link.requestUserState();
    }
    engineTick.store(tickNow + 1);
}

// Takes at most two reports a tick, from the back, so the last one held is applied first. Five
// held reports take three ticks: two, two and one.
void TrafficEngine::applyHeldReports() {
    // Taken out under the lock and applied after it: applying never runs with the batch lock held.
    std::array<LiveAcReport, 2> taken;
    std::size_t count = 0;
    {
        std::lock_guard lock(reportBatch.reportBatchMutex);
        std::vector<LiveAcReport>& held = reportBatch.heldBatch;
        while (count < taken.size() && !held.empty()) {
            taken[count++] = std::move(held.back());
            held.pop_back();
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        applyReport(taken[i]);
    }
}

void TrafficEngine::sweepLiveAcs() {
    std::erase_if(liveAcs, [](const LiveAc& ac) { return ac.dropped || ac.withdrawn; });
    liveByObjectSize_ = kNoLiveIndex; // the records behind a gap moved up
}

// Returns true when the record is to be swept. An active aircraft plays its due report and sends
// its position, a buffered one may spawn, and one being added is checked for a time-out; other
// states are left as they are.
bool TrafficEngine::updateLiveAc(LiveAc& ac) {
    try {
        if (ac.simStatus == SimStatus::active) {
            // This test has to come before the head report is read below, since front() on an
            // empty queue is undefined.
            if (ac.reports.empty()) {
                gf_logWarning(
                    "{} stream empty ? {}, hexid:{}, objectid:{}, alt:{:.0f} ft, lalo:{}, TAS:{:.0f}",
                    "updateLiveAc", ac.identity.fullDescription(), ac.acId, gf_formatObjectId(ac.objectId),
                    ac.alt, gf_positionText(ac.lat, ac.lon), ac.speedOut);
                removeAircraftFromSim(ac);
                return ac.dropped || ac.withdrawn;
            }
            if (engineTick.load() >= ac.reports.front().playTick) {
                slots.motion->nextPosMain(*this, ac);
                // Feet per minute become feet per second: -1200 gives -20.
                ac.vsOut = ac.vsFpm / 60;
                // nextPosMain may have changed the queue, so the head is looked at afresh. On a
                // stopped head the speed sent is 0, whatever speedCmd holds.
                ac.speedOut = !ac.reports.empty() && ac.reports.front().stopped ? 0.0 : ac.speedCmd;
            }
            // Tested again because nextPosMain can change the status of the record it was given;
            // an aircraft no longer active must not be moved or sent.
            if (ac.simStatus == SimStatus::active) {
                // A stopped head skips only the motion step; the position still goes into the
                // batch every tick.
                if (!ac.reports.empty() && !ac.reports.front().stopped) {
                    slots.motion->stepMotion(*this, ac);
                }
                if (ac.objectId != 0) {
                    link.fillBatch().push_back(AiPositionUpdate{ac.lat, ac.lon, ac.pitch, ac.bank, ac.heading,
                                                                ac.alt, ac.vsOut, ac.speedOut, ac.objectId});
                } else {
                    gf_logWarning("{} objectid=0? hexid: {},cs:{}, reg:{}, aimo:{} sz:{}", "updateLiveAc",
                                  ac.acId, ac.identity.callsign, ac.identity.registration,
                                  ac.identity.airlineTypeKey(), ac.reports.size());
                    removeAircraftFromSim(ac);
                }
            }
        } else if (ac.simStatus == SimStatus::buffer) {
            maybeSpawn(ac);
        } else if (ac.simStatus == SimStatus::adding2sim) {
            checkCreationTimeOut(ac, ac.objectId != 0);
        }
    } catch (const std::exception& e) {
        std::string phase;
        std::string status;
        // The name lookups can throw too. Their own try keeps the warning and the removal below
        // going, with the texts left empty.
        try {
            phase = gf_flightPhaseName(ac.phase);
            status = gf_simStatusName(ac.simStatus);
        } catch (const std::exception&) {
        }
        gf_logWarning("{}: {} {}, sz:{}, fs:{}, st:{}", "updateLiveAc", e.what(),
                      ac.identity.fullDescription(), ac.reports.size(), phase, status);
        // A step that failed once fails again: the aircraft goes instead of warning every tick.
        try {
            removeAircraftFromSim(ac);
        } catch (const std::exception& again) {
            gf_logWarning("{}: {}", "removeAircraftFromSim", again.what());
            // Last resort when the removal throws as well: the flag alone lets the sweep take the
            // record out.
            ac.dropped = true;
        }
    }
    return ac.dropped || ac.withdrawn;
}

// Handles one entry a tick, the last one pushed. The stack holds ids and not pointers, so an
// aircraft that has gone in the meantime is simply not found and its entry is lost without harm.
void TrafficEngine::handleAddingStackTop() {
    if (addingStack.empty()) {
        return;
    }
    const std::int32_t id = addingStack.back();
    addingStack.pop_back();
    LiveAc* ac = findLive(id);
    if (ac == nullptr) {
        return;
    }
    if (ac->identity.callsign.empty()) {
        gf_logWarning("{} {} objectid = 0?", "lf_handleAddingStack", ac->identity.fullDescription());
        // Nothing will ever create it: without this it would wait in adding2sim for good.
        ac->dropped = true;
        return;
    }
    liveCreateQueue.push_back(createRequestOf(*ac));
    ac->creationSentTick.reset(); // an earlier creation of a respawned aircraft no longer counts
}

void TrafficEngine::requestAiInRange() {
    if (link.simConnectFailed()) {
        return;
    }
    // The link logs a failure and starts the error path itself.
    link.requestAiInRange(static_cast<std::uint32_t>(std::max(0, queryRadius.load())));
}

// Removes at most one active aircraft: true means none was removed, false that one was. With a
// distance of 0 or more, a candidate must lie over 0.1 nm beyond it, and each later candidate over
// 0.1 nm beyond the best so far. For 10 nm and aircraft at 10.05, 12 and 12.05 the one at 12 goes.
// A negative distance means no lower limit and no margin, so the farthest goes.
bool TrafficEngine::makeRoom(double distanceNm) {
    if (liveAcs.empty()) {
        return true;
    }
    const bool negative = distanceNm < 0;
    double best = negative ? -std::numeric_limits<double>::infinity() : distanceNm;
    const double margin = negative ? 0.0 : 0.1;
    LiveAc* choice = nullptr;
    for (LiveAc& ac : liveAcs) {
        if (ac.simStatus != SimStatus::active) {
            continue;
        }
        const double distance = distanceToUserNm(ac.lat, ac.lon);
        if (distance > best + margin) {
            choice = &ac;
            best = distance;
        }
    }
    if (choice == nullptr) {
        return true;
    }
    removeAircraftFromSim(*choice);
    return false;
}

void TrafficEngine::resetTraffic() {
    parkAirport = {};
    gf_setParkAirport({});
    gf_setReservedStand("");
    gf_publishParkAirportSnapshot({});
    MainWindowState& window = gf_windowState();
    // exchange clears the counter and tells whether it showed anything, so the band is repainted
    // only on a change.
    if (window.liveCount.exchange(0) != 0) {
        gf_repaintStatusBand();
    }
    // Cleared in a statement of its own: inside the || below it would be skipped whenever
    // staticCount was not 0, and the old count would stay.
    const bool parkedShown = window.parkedLiveCount.exchange(0) != 0;
    if (window.staticCount.exchange(0) != 0 || parkedShown) {
        gf_repaintParkRows();
    }
    // Events still waiting belong to the run that ends; they are taken out and ignored so that the
    // next tick does not handle them.
    link.drainSimEvents([](const SimEvent&) {});
    pendingCreated.clear();
    ghostCallsigns.clear();
    toParkStack.clear();
    titleCache.clear();
    addingStack.clear();
    slots.parking->reset(*this);
    removalQueue = {};
    liveCreateQueue = {};
    staticCreateQueue = {};
    staticAcs.clear();
    {
        // The same lock as in applyHeldReports, held just for the clearing.
        std::lock_guard lock(reportBatch.reportBatchMutex);
        reportBatch.heldBatch.clear();
    }
    if (parkingBusy.exchange(false)) {
        gf_repaintParkRows();
    }
    selectedObjectId = 0;
    liveAcs.clear();
    liveByObjectSize_ = kNoLiveIndex;
    slots.stands->clearStands(*this);
    g_engineQnh.store(1013);
    timeOfWeek.store(0);
    noLiveryKeys.clear();
    identityCheckQueue.clear();
    farAheadLogged_.clear();
}

void TrafficEngine::resetSelectedAc() {
    selectedObjectId = 0;
    gf_windowState().selectedObjectText = "";
    gf_repaintOptionsBand();
    // The list gets one empty entry, not none, just as fillAcList does when it finds no aircraft.
    g_selectionCallsigns->assign({std::string()});
    CALLSIGN_2_OBJECTID.value = "";
    auto actions = gf_windowActions();
    actions->fillCallsignCombo();
    actions->enableCallsignCombo(false);
    actions->enableButton(WindowButton::Block, false);
}

// Offers the callsigns of active aircraft that are not parked, sorted, with the first one
// preselected. Returns whether there was one; if not, the combo and the Block button are disabled.
bool TrafficEngine::fillAcList() {
    std::vector<std::string> callsigns;
    for (const LiveAc& ac : liveAcs) {
        if (ac.simStatus == SimStatus::active && ac.phase != FlightPhase::parked) {
            callsigns.push_back(ac.identity.callsign);
        }
    }
    std::sort(callsigns.begin(), callsigns.end());
    const bool any = !callsigns.empty();
    // The first callsign is copied before the next statement moves the list away; any was taken
    // earlier for the same reason.
    CALLSIGN_2_OBJECTID.value = any ? callsigns.front() : std::string();
    g_selectionCallsigns->assign(any ? std::move(callsigns) : std::vector<std::string>{std::string()});
    auto actions = gf_windowActions();
    actions->fillCallsignCombo();
    actions->enableCallsignCombo(any);
    actions->enableButton(WindowButton::Block, any);
    actions->enableButton(WindowButton::Unblock, false);
    return any;
}

} // namespace vrn
