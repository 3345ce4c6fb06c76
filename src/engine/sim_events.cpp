// What the simulator reports of the engine's objects: creations (held 200 ticks, then configured
// and made active), removals, ground contact, the static CG, blocked callsigns and refused
// creations.
#include <cmath>

#include "core/error.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "engine/engine.h"

namespace vrn {

namespace {

constexpr EngineTick kCreationTimeOutTicks = 6000;           // a minute
constexpr double kDefaultStaticPitch = 0.012217304763960306; // 0.7 degrees
// The link recognises no object at or below this id.
constexpr std::uint32_t kLowestObjectId = 2;

} // namespace

// Each event has its own try block, so a failing one costs a warning and the drain goes on with
// the next. Pending creations then advance by one count per call, so the calls are the clock for
// the hold.
void TrafficEngine::handleSimEvents() {
    link.drainSimEvents([this](const SimEvent& event) {
        try {
            handleSimEvent(event);
        } catch (const UserErrorException&) {
            throw; // ends the run; the drain's lock is released on the way out
        } catch (const std::exception& e) {
            gf_logWarning("{}: {}", "lf_handleSimEvents", e.what());
        }
    });
    if (!pendingCreated.empty()) {
        activateCreatedAc();
    }
}

void TrafficEngine::handleSimEvent(const SimEvent& event) {
    switch (event.kind) {
    case SimEventKind::liveCreated:
        onLiveCreated(event);
        break;
    case SimEventKind::staticCreated:
        pendingCreated.push_back({event, 0});
        break;
    case SimEventKind::objectRemoved:
        onSimObjectRemoved(event.objectId);
        break;
    case SimEventKind::groundData:
        onGroundData(event);
        break;
    case SimEventKind::staticCg:
        onStaticCg(event);
        break;
    case SimEventKind::callsignBlocked:
        onCallsignBlocked(static_cast<std::int32_t>(event.aircraftId));
        break;
    case SimEventKind::createFailed:
        onCreateFailed(event);
        break;
    }
}

// Ties the new object to the record that asked for it. The object id is stored first, because the
// index entry, the flight plan path and the CG request below all use it.
void TrafficEngine::onLiveCreated(const SimEvent& event) {
    if (event.objectId <= kLowestObjectId) {
        return;
    }
    LiveAc* ac = findLive(static_cast<std::int32_t>(event.aircraftId));
    // An id above the signed maximum would turn negative in the cast above, so whatever that
    // lookup found is refused. A non-zero objectId means the record was answered before, which
    // makes this a second object.
    if (event.aircraftId > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
        ac == nullptr || ac->simStatus != SimStatus::adding2sim || ac->objectId != 0) {
        // A late or repeated answer: the object belongs to no waiting record and would stay.
        removalQueue.push_back(event.objectId);
        return;
    }
    ac->objectId = event.objectId;
    // The map from object id to list position counts as current only while liveByObjectSize_
    // equals the list's size. When it does not, adding a single entry would not complete it, so it
    // is left alone.
    if (liveByObjectSize_ == liveAcs.size()) {
        liveByObject_.try_emplace(ac->objectId, static_cast<std::size_t>(ac - liveAcs.data()));
    }
    if (std::isfinite(event.b)) {
        ac->heightAboveGround = event.b;
    }
    if (!ac->reports.empty() && !ac->reports.front().airborne) {
        onSimObjectCreated(*ac);
    }
    sendFlightPlan(*ac);
    // The link logs a failure and starts the error path; the aircraft still activates.
    link.requestStaticCg(ac->objectId);
    pendingCreated.push_back({event, 0});
}

// Sets the state of an aircraft already on the ground, so that its first contact report is not
// taken for a landing. A parked one also clears its stand of waiting candidates and of an active
// static aircraft.
void TrafficEngine::onSimObjectCreated(LiveAc& ac) {
    ac.onGround = true;
    setGear(ac, true);
    ac.altStep = 0;
    if (ac.phase == FlightPhase::parked) {
        ac.parkSlot = gf_unpackTimeOfWeek(timeOfWeek.load());
        const std::string stand = slots.stands->standName(*this, ac.standNumber);
        gf_log("{:8}: {:8} parks", stand, ac.identity.callsign);
        std::erase_if(toParkStack, [&](const ParkCandidate& c) { return c.standNumber == ac.standNumber; });
        for (StaticAc& other : staticAcs) {
            if (other.simStatus == SimStatus::active && ac.standNumber != 0 &&
                other.standNumber == ac.standNumber) {
                gf_log("{:8}: {:8} parks over static {} \u2014 static will be removed", stand,
                       ac.identity.callsign, other.identity.callsign);
                removeAircraftFromSim(other);
                break;
            }
        }
    }
    ac.rotationTicks = 1;
}

// hasFlightPlan becomes true only if the file was written and, where msfs2020Selected is set, the
// link accepted it too. A failure is logged and does not stop the creation.
void TrafficEngine::sendFlightPlan(LiveAc& ac) {
    if (ac.identity.origin.empty() || ac.identity.destination.empty()) {
        return;
    }
    const std::filesystem::path path = slots.flightPlan->flightPlanPath(ac.objectId);
    bool ok = slots.flightPlan->writeFlightPlan(ac, path);
    if (ok && msfs2020Selected.load()) {
        ok = link.setFlightPlan(ac.objectId, path.string());
    }
    if (!ok) {
        gf_logWarning("{} creating a flight plan failed", ac.identity.shortDescription());
    }
    ac.hasFlightPlan = ok;
}

void TrafficEngine::onSimObjectRemoved(std::uint32_t objectId) {
    // 0 marks a live record that has no object yet, so a search for it could hit an aircraft still
    // waiting.
    if (objectId == 0) {
        return;
    }
    if (LiveAc* found = findLiveByObject(objectId)) {
        LiveAc& ac = *found;
        if (ac.hasFlightPlan) {
            if (auto error = slots.flightPlan->removeFlightPlan(slots.flightPlan->flightPlanPath(objectId))) {
                gf_logWarning("gf_removeFlightPlan: {}", *error);
            }
            ac.hasFlightPlan = false;
        }
        // A respawn loses its object but keeps its record, which goes back to the buffer for a new
        // creation. The list's size does not change, so taking out the old id is enough to keep
        // the index current.
        if (ac.simStatus == SimStatus::liveryrespawn) {
            ac.simStatus = SimStatus::buffer;
            ac.throttleIndex = 5;
            ac.flapsIndex = 4;
            ac.objectId = 0;
            liveByObject_.erase(objectId);
        } else {
            eraseLiveAt(static_cast<std::size_t>(found - liveAcs.data()));
        }
        return;
    }
    for (std::size_t i = 0; i < staticAcs.size(); ++i) {
        if (staticAcs[i].objectId == objectId) {
            eraseStaticAt(i);
            return;
        }
    }
}

// Moves the last record into the gap, so the list's order is not kept and pointers to either
// record must not be used afterwards. With five records and index 1, the one at 4 moves to 1, its
// object id is mapped to 1, and four remain.
void TrafficEngine::eraseLiveAt(std::size_t index) {
    const bool indexed = liveByObjectSize_ == liveAcs.size();
    if (indexed) {
        liveByObject_.erase(liveAcs[index].objectId);
        const std::uint32_t moved = liveAcs.back().objectId;
        // When the last record itself goes, writing its entry again would bring back the id erased
        // just above. A record without an object has no entry to move.
        if (index + 1 != liveAcs.size() && moved != 0) {
            liveByObject_.insert_or_assign(moved, index);
        }
    }
    if (index + 1 != liveAcs.size()) {
        liveAcs[index] = std::move(liveAcs.back());
    }
    liveAcs.pop_back();
    if (indexed) {
        liveByObjectSize_ = liveAcs.size();
    }
}

void TrafficEngine::eraseStaticAt(std::size_t index) {
    if (index + 1 != staticAcs.size()) {
        staticAcs[index] = std::move(staticAcs.back());
    }
    staticAcs.pop_back();
}

// For this kind of event aircraftId is no id but a flag, with 1 for contact; the record is found
// by object id alone.
void TrafficEngine::onGroundData(const SimEvent& event) {
    LiveAc* ac = event.objectId == 0 ? nullptr : findLiveByObject(event.objectId);
    if (ac == nullptr) {
        return;
    }
    const bool touching = event.aircraftId == 1;
    // Setting onGround below closes this branch, so one landing is handled once however often
    // contact is reported. A record in take_off or being removed from the simulator does not enter
    // it.
    if (touching && !ac->onGround && ac->rotationTicks <= 1 && ac->simStatus != SimStatus::removingfromsim &&
        ac->phase != FlightPhase::take_off) {
        if (ac->flareStage != 0 || ac->approach) {
            ac->derotating = true;
            ac->landingRoll = true;
            ac->touchdownHeading = ac->heading;
            ac->approach = false;
            ac->landed = true;
            setSpoilers(*ac, true);
            if (ac->category != AcCategory::Light) {
                const double thrust = ac->fsltlLivery ? -100.0 : 100.0;
                link.setLevers(ac->objectId, Levers{100.0, thrust, thrust});
            }
            // The floor of 1 prevents a division by zero. Pitch and bank are spread evenly over
            // the ticks: from 3 degrees to a static 0.7 in 23 ticks, the pitch step is -0.1
            // degrees.
            const double ticks = std::max(1, ac->touchdownTicks);
            ac->pitchStep = (ac->staticPitch - ac->pitch) / ticks;
            ac->bankStep = (0.0 - ac->bank) / ticks;
            identityCheckQueue.push_back(ac->acId);
        }
        ac->onGround = true;
        ac->altStep = 0;
        ac->rotationTicks = 1;
    }
    if (std::isfinite(event.b)) {
        ac->heightAboveGround = event.b;
    }
    // Adds the CG height to the event's value: 1200 and 12 give 1212. Off the ground with
    // rotationTicks below 2, the altitude is left alone. A non-finite operand would otherwise
    // spread into the position.
    if ((ac->onGround || ac->rotationTicks >= 2) && std::isfinite(event.a) && std::isfinite(ac->cgHeightFt)) {
        ac->alt = event.a + ac->cgHeightFt;
    }
}

void TrafficEngine::onStaticCg(const SimEvent& event) {
    LiveAc* ac = event.objectId == 0 ? nullptr : findLiveByObject(event.objectId);
    if (ac == nullptr) {
        return;
    }
    // A height outside the bounds, or NaN, leaves the previous value. An unusable pitch is instead
    // replaced by the default below, so 3 degrees becomes 0.7.
    if (event.a >= 1 && event.a <= 35) {
        ac->cgHeightFt = event.a;
    }
    // Written so that a NaN pitch counts as out of range.
    const bool pitchUsable = event.b > -1.0 * kDegToRad && event.b <= 2.5 * kDegToRad;
    ac->staticPitch = pitchUsable ? event.b : kDefaultStaticPitch;
}

// A buffered record has no object, so marking it dropped is enough; an active one has to be taken
// out of the simulator. Any other status, such as adding2sim, is left untouched here.
void TrafficEngine::onCallsignBlocked(std::int32_t acId) {
    LiveAc* ac = findLive(acId);
    if (ac == nullptr) {
        return;
    }
    if (ac->simStatus == SimStatus::buffer) {
        gf_log("{} will be removed from buffer while blocked", ac->identity.fullDescription());
        ac->dropped = true;
    } else if (ac->simStatus == SimStatus::active) {
        gf_log("{} removed from simulator immediately while blocked", ac->identity.fullDescription());
        removeAircraftFromSim(*ac);
    }
}

// A refused creation leaves no object to remove, so the record is reported and erased. gf_isLiveId
// decides which list is searched, and an id above the signed maximum is turned away before the
// cast could make it negative.
void TrafficEngine::onCreateFailed(const SimEvent& event) {
    if (event.aircraftId > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        return;
    }
    const auto acId = static_cast<std::int32_t>(event.aircraftId);
    if (!gf_isLiveId(acId)) {
        for (std::size_t i = 0; i < staticAcs.size(); ++i) {
            if (staticAcs[i].acId == acId) {
                slots.flightPlan->reportCreationFailure(*this, staticAcs[i]);
                eraseStaticAt(i);
                return;
            }
        }
        return;
    }
    for (std::size_t i = 0; i < liveAcs.size(); ++i) {
        if (liveAcs[i].acId == acId) {
            slots.flightPlan->reportCreationFailure(*this, liveAcs[i]);
            eraseLiveAt(i);
            return;
        }
    }
}

// counter holds an entry's state: 0 up to kActivationTicks is the hold, below 0 is finished.
// Finished entries are erased after the loop, because erasing inside it would upset the iteration.
void TrafficEngine::activateCreatedAc() {
    bool anyDone = false;
    for (PendingCreated& entry : pendingCreated) {
        if (entry.counter < 0) {
            continue;
        }
        if (entry.counter < kActivationTicks) {
            ++entry.counter;
            if (entry.event.kind == SimEventKind::liveCreated &&
                (entry.counter == 50 || entry.counter == 100)) {
                link.queueClientEvent(entry.event.objectId, evAllLightsToggle, 0);
            }
            continue;
        }
        const bool activated =
            entry.event.kind == SimEventKind::liveCreated ? activateLive(entry) : activateStatic(entry);
        if (!activated && entry.event.objectId > kLowestObjectId) {
            // Its record went meanwhile: the object itself would stay in the simulator.
            removalQueue.push_back(entry.event.objectId);
        }
        entry.counter = -1;
        anyDone = true;
    }
    if (anyDone) {
        std::erase_if(pendingCreated, [](const PendingCreated& entry) { return entry.counter < 0; });
    }
}

// Works in two stages. For a request sent at tick 1000, a check from tick 7000 marks the record,
// so that activation removes the object at once, and from 13000 it drops the record. Once the
// object has been seen, neither applies.
void TrafficEngine::checkCreationTimeOut(StaticAc& ac, bool objectSeen) {
    if (!ac.creationSentTick || objectSeen || ac.dropped || ac.withdrawn) {
        return;
    }
    const EngineTick waited = engineTick.load() - *ac.creationSentTick;
    if (waited >= 2 * kCreationTimeOutTicks) {
        // A creation event that still comes finds no record, and its object is removed.
        gf_logWarning("{} still not created after two minutes: dropped", ac.identity.fullDescription());
        ac.dropped = true;
        staticSweepNeeded_ = staticSweepNeeded_ || !ac.isLive();
    } else if (waited >= kCreationTimeOutTicks && !ac.removeAfterCreate) {
        gf_logWarning("{} not created within a minute: removed when it appears",
                      ac.identity.fullDescription());
        ac.removeAfterCreate = true;
    }
}

void TrafficEngine::checkStaticCreationTimeOuts() {
    for (StaticAc& ac : staticAcs) {
        if (ac.simStatus != SimStatus::adding2sim || !ac.creationSentTick) {
            continue;
        }
        // A static record takes its object id only at activation; its pending entry is the sign.
        const bool objectSeen =
            std::any_of(pendingCreated.begin(), pendingCreated.end(), [&](const PendingCreated& entry) {
                return entry.counter >= 0 && entry.event.kind == SimEventKind::staticCreated &&
                       entry.event.aircraftId == static_cast<std::uint32_t>(ac.acId);
            });
        checkCreationTimeOut(ac, objectSeen);
    }
}

// Sets engines, lights and controls before the status becomes active. Returns false if the record
// is gone, has another status or belongs to another object, and the caller then queues the object
// for removal.
bool TrafficEngine::activateLive(PendingCreated& entry) {
    const std::uint32_t objectId = entry.event.objectId;
    LiveAc* ac = nullptr;
    for (LiveAc& candidate : liveAcs) {
        if (static_cast<std::uint32_t>(candidate.acId) == entry.event.aircraftId) {
            ac = &candidate;
            break;
        }
    }
    if (ac == nullptr || ac->simStatus != SimStatus::adding2sim || ac->objectId != objectId) {
        return false;
    }
    const bool airborne = !ac->reports.empty() && ac->reports.front().airborne;
    AcLights lights;
    if (airborne) {
        link.engineAutoStart(objectId);
        setSpoilers(*ac, false);
        const bool low = ac->alt <= 10000;
        lights = {1, 1, low ? 1 : 0, 0, 1, low ? 1 : 0, ac->heightAboveGround >= 2000 ? 1 : 0};
        link.setLights(objectId, lights);
    } else {
        setSpoilers(*ac, false);
        const bool parked = ac->phase == FlightPhase::parked;
        int nav = 1;
        if (parked) {
            link.engineAutoShutdown(objectId);
            nav = NAV_LIGHTS_WHILE_PARKED.value.load() ? 1 : 0;
        } else {
            link.engineAutoStart(objectId);
        }
        lights = {nav, parked ? 0 : 1, 0, ac->phase == FlightPhase::taxi ? 1 : 0, 0, 1, 1};
        link.setLights(objectId, lights);
        setThrottle(*ac, ac->category == AcCategory::Rotorcraft ? 4 : 0);
        setFlaps(*ac, ac->phase == FlightPhase::taxi ? 1 : 0);
    }
    // A creation the simulator answered late: the reports already behind are not rushed through;
    // the first leg leads from where the object is.
    startFromReportNear(*ac, engineTick.load());
    ac->simStatus = SimStatus::active;
    // A record marked while it waited is removed as soon as it is active. The result is still
    // true, since the record was found and the caller need not queue the object itself.
    if (ac->removeAfterCreate) {
        removeAircraftFromSim(*ac);
    }
    return true;
}

// The static record holds no object id of its own yet, so unlike activateLive this can only match
// the aircraft id and the status.
bool TrafficEngine::activateStatic(PendingCreated& entry) {
    StaticAc* ac = nullptr;
    for (StaticAc& candidate : staticAcs) {
        if (static_cast<std::uint32_t>(candidate.acId) == entry.event.aircraftId) {
            ac = &candidate;
            break;
        }
    }
    if (ac == nullptr || ac->simStatus != SimStatus::adding2sim) {
        return false;
    }
    ac->simStatus = SimStatus::active;
    ac->objectId = entry.event.objectId;
    setParkedConfig(*ac);
    gf_log("{:8}: {:8} parked", slots.stands->standName(*this, ac->standNumber), ac->identity.callsign);
    if (ac->removeAfterCreate) {
        removeAircraftFromSim(*ac);
    }
    return true;
}

} // namespace vrn
