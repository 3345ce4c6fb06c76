// Placing the plan: the top candidate of toParkStack becomes a static aircraft with a callsign and
// a livery, and its creation is queued; one per creation slot of the tick.
#include <algorithm>

#include "core/log.h"
#include "engine/engine.h"
#include "engine/live_stands.h"
#include "engine/stand_use.h"
#include "engine/static_parking.h"
#include "liveries/livery_choice.h"

namespace vrn {

namespace {

// Creation slots a candidate waits at most for a static in its way to leave: one renewal phase
// of 15 seconds at a slot every 50 ticks.
constexpr std::int32_t kMaxWaitSlots = 30;

// The record is on its way out of the simulator and the list.
bool lf_leaving(const StaticAc& ac) {
    return ac.simStatus == SimStatus::removingfromsim || ac.removeAfterCreate || ac.withdrawn || ac.dropped;
}

bool lf_onOrNextTo(const Stand* stand, std::int32_t standNumber, std::int32_t t) {
    if (standNumber == t) {
        return true;
    }
    return stand != nullptr && standNumber > 0 &&
           std::find(stand->overlapping.begin(), stand->overlapping.end(),
                     static_cast<std::uint32_t>(standNumber)) != stand->overlapping.end();
}

std::string lf_detcs(const ParkCandidate& c, std::int32_t id) {
    if (c.name1.empty()) {
        return fmt::format("{}{}{}", c.airline, id, "*");
    }
    const std::string& choice = c.firstNameFirst ? c.name1 : c.name2;
    return lf_starName(choice.empty() ? c.name1 : choice);
}

} // namespace

std::string lf_starName(std::string_view name) {
    while (!name.empty() && name.back() == '_') {
        name.remove_suffix(1);
    }
    std::string result(name);
    if (result.empty() || result.back() != '*') {
        result += '*';
    }
    return result;
}

void lf_placeStatic(TrafficEngine& engine) {
    auto& stack = engine.toParkStack;
    auto& stands = engine.parkStands.stands;
    if (stack.empty() || stands.empty()) {
        return;
    }
    ParkCandidate c = std::move(stack.back());
    stack.pop_back();
    const std::int32_t t = c.standNumber;
    const Stand* stand = t > 0 ? gf_findStand(stands, t) : nullptr;
    const std::string name = gf_standName(engine, t);
    for (const LiveAc& live : engine.liveAcs) {
        if (live.phase != FlightPhase::parking && live.phase != FlightPhase::parked) {
            continue;
        }
        if (live.standNumber == t) {
            gf_log("{:8}: no static parking for {}, live aircraft {} standing here", name, c.name1,
                   live.identity.callsign);
            return;
        }
        if (lf_onOrNextTo(stand, live.standNumber, t)) {
            gf_log("{:8}: no static parking for {}, live aircraft {} is adjacent at {}, possibly colliding",
                   name, c.name1, live.identity.callsign, gf_standName(engine, live.standNumber));
            return;
        }
    }
    for (const StaticAc& other : engine.staticAcs) {
        if (!lf_onOrNextTo(stand, other.standNumber, t)) {
            continue;
        }
        // A static that a renewal removes to place this one (under its second name, or a later
        // parked aircraft) has not gone yet: the candidate waits beneath the others, bounded.
        if (lf_leaving(other) && c.waitedSlots < kMaxWaitSlots) {
            if (c.waitedSlots == 0) {
                gf_log("{:8}: static parking for {} waits for static aircraft {} to leave", name, c.name1,
                       other.identity.callsign);
            }
            ++c.waitedSlots;
            stack.insert(stack.begin(), std::move(c));
            return;
        }
        gf_log("{:8}: no static parking for {}, static aircraft {} is adjacent at {}, possibly colliding",
               name, c.name1, other.identity.callsign, gf_standName(engine, other.standNumber));
        return;
    }
    if (stand == nullptr) {
        gf_logWarning("stand with id {} not found", name);
        return;
    }
    const std::int32_t id = engine.nextStaticId();
    FlightInfo identity;
    identity.airline = c.airline;
    identity.icaoType = c.type;
    identity.callsign = lf_detcs(c, id);
    identity.name1 = c.name1;
    identity.name2 = c.name2;
    identity.registration = c.registration;
    AcTypeData typeData = gf_aircraftTypeData(identity);
    typeData.acId = id;
    engine.staticAcs.emplace_back(typeData, t, StandPosition{stand->lat, stand->lon, stand->heading},
                                  stand->cargo);
    // The livery choice holds references into the new record: nothing may grow staticAcs meanwhile.
    StaticAc& ac = engine.staticAcs.back();
    if (!gf_matchStaticLivery(LiveryChoiceAc{ac.identity, ac.category, ac.cargo, ac.containerTitle},
                              *stand)) {
        engine.staticAcs.pop_back();
        return;
    }
    ac.candidateKind = c.candidateKind;
    ac.parkSlot = gf_parkSlotBefore(gf_timeOfWeekNow(engine), c.halfHoursAgo);
    ac.parkedTrafficId = c.parkedTrafficId;
    ac.simStatus = SimStatus::adding2sim;
    CreateRequest request;
    request.initPos.latitude = stand->lat;
    request.initPos.longitude = stand->lon;
    request.initPos.heading = stand->heading * 57.29577951308232;
    request.initPos.onGround = 1;
    request.tailNumber = ac.identity.callsign;
    request.containerTitle = std::string(ac.containerTitle);
    request.aircraftId = id;
    engine.staticCreateQueue.push_back(std::move(request));
}

} // namespace vrn
