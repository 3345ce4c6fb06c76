// Admission of buffered live aircraft: when the head report is nearly due the aircraft passes the
// admission rules, gets its livery, first phase and stand, and waits on the adding stack; the
// creation throttle releases requests and removals to the link at a fixed pace.
#include <cmath>

#include "core/log.h"
#include "core/settings.h"
#include "engine/engine.h"
#include "liveries/livery_choice.h"
#include "liveries/livery_index.h"
#include "refdata/dbase_lookup.h"

namespace vrn {

namespace {

constexpr double kUserGroundConflictNm = 0.08099352051835854; // 150 m
constexpr double kUserSlowConflictNm = 500.0 / 1852.0;
constexpr double kGroundPitch = 0.010471975511965976; // 0.6 degrees
constexpr double kTwoPi = 6.283185307179586;
// A head due this much before the aircraft first moves is made up for by a short first leg.
constexpr EngineTick kLateHeadTicks = 200;

bool lf_mixedQueue(const std::deque<PosReport>& reports) {
    const bool first = reports.front().airborne;
    for (const PosReport& report : reports) {
        if (report.airborne != first) {
            return true;
        }
    }
    return false;
}

bool lf_endsWithGhostMark(const std::string& callsign) {
    return !callsign.empty() && callsign.back() == '_';
}

// Folds an angle into one turn: -1.57 becomes about 4.71. Adding a turn to a tiny negative can
// round to the full turn itself, so values within about 1e-12 of it become 0.
double lf_normalHeading(double heading) {
    heading = std::fmod(heading, kTwoPi);
    if (heading < 0) {
        heading += kTwoPi;
    }
    return heading > 6.283185307178586 ? 0.0 : heading;
}

} // namespace

// A call ends in one of four ways: the aircraft waits unchanged, loses its head report and is
// tried again on a later call, is dropped, or goes on to spawnLiveAc. The test for a missing
// callsign follows the registration lookup, which can still supply one.
void TrafficEngine::maybeSpawn(LiveAc& ac) {
    if (ac.reports.empty()) {
        ac.dropped = true;
        return;
    }
    const PosReport& head = ac.reports.front();
    // For a head due at tick 5000, an aircraft moving on the ground is let through from 4700, one
    // in the air or standing from 4900.
    const EngineTick lead = head.airborne || head.gs == 0 ? 100 : 300;
    if (engineTick.load() < head.playTick - lead) {
        return;
    }
    FlightInfo& identity = ac.identity;
    if (ac.reports.size() == 1) {
        ac.dropped = true;
        return;
    }
    if (lf_endsWithGhostMark(identity.callsign) &&
        std::find(ghostCallsigns.begin(), ghostCallsigns.end(), identity.callsign) != ghostCallsigns.end()) {
        ac.dropped = true;
        return;
    }
    // One report goes per call until the rest are all of one kind. Two ground reports ahead of
    // three airborne ones take two calls, and the aircraft then starts in the air.
    if (lf_mixedQueue(ac.reports)) {
        ac.reports.pop_front();
        return;
    }
    if (skipReportNearUser(ac)) {
        return;
    }
    if (liveCreateQueue.size() > 10 && ac.phase == FlightPhase::birth) {
        ac.reports.pop_front();
        return;
    }
    const std::int32_t maxLive = MAX_LIVE_SEL.value.load();
    if (maxLive == 0) {
        ac.dropped = true;
        return;
    }
    // Counted now: a removal earlier in this tick has freed its place. The list's size bounds
    // the active count, so well below the maximum nothing needs counting.
    const std::size_t waiting = addingStack.size() + liveCreateQueue.size();
    const auto limit = static_cast<std::size_t>(maxLive);
    if (liveAcs.size() + waiting >= limit && static_cast<std::size_t>(activeLiveCount()) + waiting >= limit) {
        const PosReport& first = ac.reports.front();
        if (makeRoom(distanceToUserNm(first.lat, first.lon))) {
            ac.dropped = true;
            return;
        }
    }
    const std::string blocked = BLOCK_CALLSIGN.value.load();
    if (!blocked.empty() && blocked == identity.callsign) {
        ac.dropped = true;
        return;
    }
    if (!identity.registration.empty()) {
        if (auto record = gf_lookupReg(identity.registration)) {
            identity.airline = record->airl;
            identity.icaoType = record->type;
            if (!record->opr.empty()) {
                identity.airline = record->opr;
            }
            ac.cargo = record->cargo;
            if (!identity.hasCallsign()) {
                identity.callsign = identity.registration;
            }
        }
    }
    if (identity.airline.empty() && !identity.setAirlineFromCallsign()) {
        identity.airline = "PVT";
    }
    if (!identity.hasCallsign() || noLiveryKeys.contains(identity.callsignKey())) {
        ac.dropped = true;
        return;
    }
    if (lf_endsWithGhostMark(identity.callsign) && slots.stands->isGhostOfLive(*this, identity.callsign)) {
        ac.dropped = true;
        return;
    }
    spawnLiveAc(ac);
}

// True means the head report was used up and the aircraft must wait for the next one. Being ahead
// of the user in flight sets userConflict, which makes later calls stricter; setSimPosFromHead
// clears it.
bool TrafficEngine::skipReportNearUser(LiveAc& ac) {
    const PosReport& head = ac.reports.front();
    const double distance = distanceToUserNm(head.lat, head.lon);
    auto consume = [&] {
        ac.reports.pop_front();
        return true;
    };
    if (!link.userOnGround()) {
        if (!COLLISION_USER_AIR.value.load()) {
            return false;
        }
        if (slots.motion->aheadOfUser(*this, ac, head)) {
            ac.userConflict = true;
            return consume();
        }
        return ac.userConflict ? consume() : false;
    }
    // A marked aircraft is held back as long as the user moves faster than 8. After that, a ground
    // head with gs above 8 or within 500 m is still used up, before the plain 150 m test below.
    if (ac.userConflict) {
        if (userStateCopy.groundSpeed > 8) {
            return consume();
        }
        if (!head.airborne && (head.gs > 8 || distance < kUserSlowConflictNm)) {
            return consume();
        }
    }
    if (!head.airborne && distance < kUserGroundConflictNm && COLLISION_USER_GND.value.load()) {
        return consume();
    }
    return false;
}

// Picks title, phase and stand while the phase is birth; a record past that keeps them and is only
// placed and queued. A return that does not set dropped leaves the record to be tried again.
void TrafficEngine::spawnLiveAc(LiveAc& ac) {
    if (ac.reports.size() < 2) {
        gf_logWarning("{} sz:{}", "spawnLiveAc", ac.reports.size());
        return;
    }
    PosReport& head = ac.reports.front();
    if (ac.reports[1].stopped) {
        head.stopped = true;
        head.gs = 0;
        ac.reports[1].gs = 0;
        if (ac.reports.size() >= 3 && ac.reports[2].stopped) {
            ac.reports[2].gs = 0;
        }
    } else {
        head.stopped = false;
    }
    if (ac.phase == FlightPhase::birth) {
        if (ac.containerTitle.empty()) {
            if (auto cached = takeCachedTitle(ac.acId)) {
                ac.containerTitle = *cached;
            } else {
                gf_matchLivery(
                    LiveryChoiceAc{ac.identity, ac.category, ac.cargo, ac.containerTitle, &ac.fsltlLivery});
                if (!ac.containerTitle.empty()) {
                    titleCache[ac.acId] = ac.containerTitle;
                }
            }
        }
        if (ac.containerTitle.empty()) {
            // maybeSpawn turns this key away from now on, which saves a repeated search. Without a
            // registration nothing is remembered, so another attempt may still find a livery.
            if (!ac.identity.registration.empty()) {
                noLiveryKeys.insert(ac.identity.callsignKey());
            }
            ac.dropped = true;
            return;
        }
        if (head.airborne) {
            ac.setPhase(FlightPhase::flying);
        } else if (auto stand = slots.stands->findStandOnArrival(*this, ac)) {
            ac.standLat = stand->lat;
            ac.standLon = stand->lon;
            ac.standHeading = stand->heading;
            ac.standNumber = stand->number;
            ac.standCargo = stand->cargo;
            ac.setPhase(FlightPhase::parked);
            ac.parkTime = clock.now();
            ac.creepBaseDistance = 0;
            ac.creepLastDistance = 0;
            ac.creepCount = 0;
            slots.motion->checkCargoStand(*this, ac);
            // A parked aircraft keeps a single report, moved onto the stand, so placeAtHead puts
            // it exactly there.
            ac.reports.resize(1);
            ac.reports.front().lat = stand->lat;
            ac.reports.front().lon = stand->lon;
            ac.reports.front().track = stand->heading * kRadToDeg;
            slots.stands->addRealStandOption(*this, ac, 1);
            slots.stands->checkMaxPark(*this, 1);
        } else if (ac.reports[1].stopped) {
            // Standing, but on no stand that was found: the head is given up and the phase stays
            // birth, so the next call tries the following report. The title found above is kept
            // and not searched again.
            ac.reports.pop_front();
            return;
        } else {
            ac.setPhase(FlightPhase::taxi);
        }
    }
    if (ac.dropped) {
        return;
    }
    setSimPosFromHead(ac);
    ac.simStatus = SimStatus::adding2sim;
    addingStack.push_back(ac.acId);
    if (!lf_endsWithGhostMark(ac.identity.callsign)) {
        slots.stands->removeGhost(*this, ac.identity.callsign);
    }
}

void TrafficEngine::setSimPosFromHead(LiveAc& ac) {
    identityCheckQueue.push_back(ac.acId);
    placeAtHead(ac);
    ac.userConflict = false;
}

void TrafficEngine::placeAtHead(LiveAc& ac) {
    const PosReport& head = ac.reports.front();
    ac.lat = head.lat;
    ac.lon = head.lon;
    ac.alt = head.alt;
    ac.speedOut = head.tas;
    ac.vsOut = head.vs;
    ac.bank = head.bank.value_or(0.0);
    if (head.airborne) {
        // A value of 1200 gives -3 - 4.4 = -7.4 degrees. Negative values count half, so -1200
        // gives -3 + 2.2 = -0.8. The limits keep the result between -11.8 and 2.5.
        double v = head.vs;
        if (v > 0) {
            v = std::min(v, 2400.0);
        } else if (v < 0) {
            v = std::max(v, -3000.0) / 2;
        }
        ac.pitch = (-3.0 - v / 600.0 * 2.2) * kDegToRad;
    } else {
        ac.pitch = kGroundPitch;
    }
    double heading = 0.0;
    // The first source that applies wins. The bearing to the next report comes last, since it
    // means little when that report is a standstill and the two positions may coincide.
    if (ac.headingOverride) {
        heading = *ac.headingOverride;
    } else if (ac.phase == FlightPhase::parked) {
        heading = ac.standHeading;
    } else if (ac.reports.size() < 2 || ac.reports[1].stopped) {
        heading = head.track * kDegToRad;
    } else {
        heading = LatLon{head.lat, head.lon}.bearingTo(LatLon{ac.reports[1].lat, ac.reports[1].lon});
    }
    ac.heading = lf_normalHeading(heading);
    ac.headingStep = head.airborne ? 0.0 : ac.heading;
}

// Drops the reports the wait has overtaken. At tick 2000 with reports due at 1000, 1500, 1900 and
// 2400, the distances are 1000, 500, 100 and 400, so the one at 1900 becomes the head. Relies on
// ascending play ticks, as the search stops at the first report farther off. Returns true only if
// reports were dropped.
bool TrafficEngine::startFromReportNear(LiveAc& ac, EngineTick tick) {
    auto& reports = ac.reports;
    if (reports.size() < 2 || tick - reports.front().playTick <= kLateHeadTicks) {
        return false;
    }
    // Only as far as the head's kind of report goes: a landing during the wait is flown.
    const bool airborne = reports.front().airborne;
    std::size_t nearest = 0;
    for (std::size_t i = 1; i < reports.size() && reports[i].airborne == airborne; ++i) {
        if (std::llabs(reports[i].playTick - tick) > std::llabs(reports[nearest].playTick - tick)) {
            break;
        }
        nearest = i;
    }
    if (nearest == 0) {
        return false;
    }
    reports.erase(reports.begin(), reports.begin() + static_cast<std::ptrdiff_t>(nearest));
    // The old head's mark left with it, so the new one is set from its successor, by the same rule
    // as in spawnLiveAc.
    reports.front().stopped = reports.size() >= 2 && reports[1].stopped;
    return true;
}

CreateRequest TrafficEngine::createRequestOf(const LiveAc& ac) const {
    CreateRequest request;
    request.initPos.latitude = ac.lat;
    request.initPos.longitude = ac.lon;
    request.initPos.altitude = ac.alt;
    request.initPos.pitch = ac.pitch * kRadToDeg;
    request.initPos.bank = ac.bank * kRadToDeg;
    request.initPos.heading = ac.heading * kRadToDeg;
    request.initPos.onGround = 0;
    request.initPos.airspeed = 0;
    request.tailNumber = ac.identity.callsign;
    request.containerTitle = std::string(ac.containerTitle);
    request.aircraftId = ac.acId;
    return request;
}

std::optional<std::string_view> TrafficEngine::takeCachedTitle(std::int32_t acId) {
    auto found = titleCache.find(acId);
    if (found == titleCache.end()) {
        return std::nullopt;
    }
    // A title that has failed is forgotten, so the caller searches again. A usable one stays in
    // the cache despite the method's name.
    if (gf_isFailedLiveryTitle(found->second)) {
        titleCache.erase(found);
        return std::nullopt;
    }
    return found->second;
}

// Sends at most one removal on ticks divisible by 10 and one creation on those divisible by 50, so
// tick 100 may bring both. A static request goes out only when no live one waits.
void TrafficEngine::throttleAdding() {
    const EngineTick tickNow = engineTick.load();
    if (tickNow % 10 == 0 && !removalQueue.empty()) {
        link.queueRemoval(removalQueue.front());
        removalQueue.pop_front();
    }
    if (tickNow % 50 != 0) {
        return;
    }
    if (!liveCreateQueue.empty()) {
        CreateRequest& request = liveCreateQueue.front();
        if (LiveAc* ac = findLive(request.aircraftId)) {
            ac->creationSentTick = tickNow;
            // It waited in the queue: created where it will be when it first moves.
            if (ac->simStatus == SimStatus::adding2sim &&
                startFromReportNear(*ac, tickNow + kActivationTicks)) {
                ac->headingOverride.reset(); // a respawn's heading, where it was then
                placeAtHead(*ac);
                request = createRequestOf(*ac);
            }
        }
        // A request whose record is gone is sent all the same; onLiveCreated finds no match and
        // queues the object for removal. The pop comes last because request refers into the queue.
        link.queueCreateAc(request);
        liveCreateQueue.pop_front();
        return;
    }
    if (!staticCreateQueue.empty()) {
        const CreateRequest& request = staticCreateQueue.front();
        if (StaticAc* ac = findStatic(request.aircraftId)) {
            // checkStaticCreationTimeOuts measures from here, so time spent in the queue does not
            // count.
            ac->creationSentTick = tickNow;
        }
        link.queueCreateAc(request);
        staticCreateQueue.pop_front();
    }
    if (!toParkStack.empty()) {
        slots.parking->placeStatic(*this);
    }
}

} // namespace vrn
