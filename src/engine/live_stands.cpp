/*
 * Finds a stand for a live aircraft and clears away what is in its way, working on the stand list
 * and the live and static aircraft held by the engine. Both findStandOnArrival and try2Park pick
 * the stand through gf_findFreeStand, refuse the one reserved or used by the user, and then deal
 * with the live holder, the overlapping stands and the statics, in that order. The first returns
 * the stand to its caller; the second cuts the report queue and starts the drive. The search does
 * not mark a stand occupied; gf_setStandOccupied does.
 */
#include "engine/live_stands.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/log.h"
#include "engine/conflict_rules.h"
#include "engine/engine.h"
#include "engine/live_motion.h"
#include "engine/motion_geometry.h"
#include "engine/stand_use.h"
#include "refdata/dbase_lookup.h"
#include "rtclient/engine_link.h"

namespace vrn {
namespace {

constexpr double kMetreNm = 1.0 / 1852.0;
constexpr double kWalkStartNm = 900.0;

bool lf_holdsStand(const LiveAc& ac) {
    return ac.phase == FlightPhase::parked || ac.phase == FlightPhase::pushing_back ||
           ac.phase == FlightPhase::pushed_back;
}

LiveAc* lf_firstLiveOnStand(TrafficEngine& engine, std::int64_t number) {
    for (LiveAc& ac : engine.liveAcs) {
        if (ac.standNumber == number) {
            return &ac;
        }
    }
    return nullptr;
}

const LiveAc* lf_firstLiveOnStand(const TrafficEngine& engine, std::int64_t number) {
    return lf_firstLiveOnStand(const_cast<TrafficEngine&>(engine), number);
}

bool lf_endsWith(const std::string& text, char c) {
    return !text.empty() && text.back() == c;
}

// The stand is the reserved stand or the one under the user aircraft.
bool lf_userStand(TrafficEngine& engine, const Stand& stand) {
    // Either name may be empty and is then skipped, as it would match a stand without an id.
    const std::string reserved = gf_reservedStand();
    if (!reserved.empty() && stand.id == reserved) {
        return true;
    }
    const std::string user = engine.link.userStandName();
    return !user.empty() && stand.id == user;
}

StandPick lf_pick(const Stand& stand) {
    return {stand.number, stand.lat, stand.lon, stand.heading, stand.cargo};
}

} // namespace

std::string gf_standName(const TrafficEngine& engine, std::int32_t number) {
    if (number == 0) {
        return "sid==0?";
    }
    const Stand* stand = number > 0 ? gf_findStand(engine.parkStands.stands, number) : nullptr;
    return stand != nullptr ? stand->id : "sid==?";
}

void gf_setStandOccupied(TrafficEngine& engine, std::int32_t number, bool occupied) {
    if (Stand* stand = number > 0 ? gf_findStand(engine.parkStands.stands, number) : nullptr) {
        stand->occupied = occupied;
    }
}

void gf_markStaticUse(TrafficEngine& engine, Stand& stand) {
    stand.staticUse = true;
    for (const std::uint32_t number : stand.overlapping) {
        // The numbers are unsigned but the lookup takes a signed one, so zero and values above
        // 2147483647 are passed over before the cast.
        if (number == 0 || number > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
            continue;
        }
        if (Stand* other = gf_findStand(engine.parkStands.stands, static_cast<std::int32_t>(number))) {
            other->blocked = true;
        }
    }
}

LatLon gf_standPosition(const TrafficEngine& engine, std::int64_t number) {
    if (number <= 0 || number > std::numeric_limits<std::int32_t>::max()) {
        return {0.0, 0.0};
    }
    const Stand* stand = gf_findStand(engine.parkStands.stands, static_cast<std::int32_t>(number));
    return stand != nullptr ? LatLon{stand->lat, stand->lon} : LatLon{0.0, 0.0};
}

// Runs two searches in one walk: the nearest free stand within maxDistanceNm and, as long as that
// finds none and allowAirline is set, the nearest within 85 m with an option matching the
// aircraft. The result points into the engine's stand list and is null when nothing suits; a stand
// taken although too small has its radius changed on the way.
Stand* gf_findFreeStand(TrafficEngine& engine, LatLon position, const StaticAc& ac, double maxDistanceNm,
                        bool allowAirline, const PositionGrid* grid) {
    Stand* result = nullptr;
    double resultDistance = kWalkStartNm;
    Stand* airlineCandidate = nullptr;
    double airlineDistance = kWalkStartNm;
    Stand* shrinkCandidate = nullptr;
    auto& stands = engine.parkStands.stands;
    // Stands farther than both distances change nothing: the grid's walk meets the others in the
    // same order. Any free stand within 20 m is taken before every farther one, so those are
    // looked at first (a report lies near its stand), and all within reach only without one.
    std::vector<PositionGrid::Hit> near;
    if (grid != nullptr && grid->size() != stands.size()) {
        grid = nullptr; // not of these stands
    }
    if (grid != nullptr) {
        // A negative distance switches the first search off, leaving the airline match alone.
        if (maxDistanceNm >= 0.0) {
            grid->within(position, std::min(20 * kMetreNm, maxDistanceNm), near);
            // Occupied stands are taken out first, since otherwise one of them within 20 m would
            // keep the wider walk from being made.
            std::erase_if(near, [&](const PositionGrid::Hit& hit) { return stands[hit.index].occupied; });
        }
        if (near.empty()) {
            grid->within(position, std::max(allowAirline ? 85 * kMetreNm : 0.0, maxDistanceNm), near);
        }
    }
    const std::size_t count = grid != nullptr ? near.size() : stands.size();
    for (std::size_t k = 0; k < count; ++k) {
        Stand& stand = stands[grid != nullptr ? near[k].index : k];
        if (stand.occupied) {
            continue;
        }
        const double d =
            grid != nullptr ? near[k].distanceNm : gf_distanceNm(position, LatLon{stand.lat, stand.lon});
        // An aircraft of 20 m radius fits a stand of 18.5 m, but not one of 18 m.
        const bool fit = ac.radiusNm - stand.radius <= 1.8 * kMetreNm;
        if (d <= maxDistanceNm && d < resultDistance) {
            if (fit) {
                result = &stand;
            } else if (d <= 20 * kMetreNm) {
                result = &stand;
                shrinkCandidate = &stand;
            } else {
                // resultDistance stays as it is, so a stand too small at 30 m does not hide a
                // fitting one at 40 m.
                continue;
            }
            resultDistance = d;
            allowAirline = false;
        } else if (allowAirline && d <= 85 * kMetreNm && d < airlineDistance && fit &&
                   !ac.identity.callsign.empty()) {
            const bool named =
                std::any_of(stand.options.begin(), stand.options.end(), [&](const StandOption& o) {
                    return matchesStandOption(o, ac.identity.callsign, ac);
                });
            if (named) {
                airlineCandidate = &stand;
                airlineDistance = d;
            }
        }
    }
    if (result == nullptr) {
        result = airlineCandidate;
        if (result == nullptr) {
            return nullptr;
        }
    }
    // Helipads serve rotorcraft only.
    if (result->heli != (ac.category == AcCategory::Rotorcraft)) {
        // The test holds both ways and comes after the choice: an aeroplane whose chosen stand is
        // a helipad gets none, not the next best.
        return nullptr;
    }
    if (result == shrinkCandidate) {
        // Despite the variable's name the radius grows: an aircraft of 18 m on a stand of 15 m
        // leaves it at 17 m, so that it fits next time.
        result->radiusChange = true;
        result->radius = ac.radiusNm - kMetreNm;
        gf_countLearnedUpdate(engine);
    }
    return result;
}

// The positions keep the order of the stand list, because gf_findFreeStand uses a hit's index on
// that list; a list changed later needs a new grid.
PositionGrid gf_standGrid(const TrafficEngine& engine) {
    std::vector<LatLon> positions;
    positions.reserve(engine.parkStands.stands.size());
    for (const Stand& stand : engine.parkStands.stands) {
        positions.push_back({stand.lat, stand.lon});
    }
    return PositionGrid(std::move(positions), 40 * kMetreNm);
}

// An empty result has two meanings. If this call set ac.dropped, another live aircraft keeps the
// stand or crowds it from an overlapping one; if not, there was no stand to take.
std::optional<StandPick> findStandOnArrival(TrafficEngine& engine, LiveAc& ac) {
    if (engine.parkStands.stands.empty() || !engine.parkAirport.set() || ac.reports.empty()) {
        return std::nullopt;
    }
    PosReport& head = ac.reports.front();
    // Written as a negated <= so that a distance that is not a number is refused too.
    if (!(gf_distanceNm(LatLon{head.lat, head.lon}, LatLon{engine.parkAirport.lat, engine.parkAirport.lon}) <=
          5.0)) {
        return std::nullopt;
    }
    LatLon position{head.lat, head.lon};
    if (!head.stopped) {
        // A moving aircraft qualifies only when its second report has gs 5 or less and its last
        // lies within 35 m of the head; the search then starts from that last report.
        const PosReport& tail = ac.reports.back();
        if (ac.reports.size() < 2 || !(ac.reports[1].gs <= 5.0) ||
            !(gf_distanceNm(LatLon{tail.lat, tail.lon}, position) <= 35 * kMetreNm)) {
            return std::nullopt;
        }
        position = LatLon{tail.lat, tail.lon};
    }
    Stand* stand = gf_findFreeStand(engine, position, ac, 55 * kMetreNm, head.stopped);
    if (stand == nullptr || lf_userStand(engine, *stand)) {
        return std::nullopt;
    }
    if (!lf_freeStandFor(engine, stand->number, ac.identity.callsign)) {
        ac.dropped = true;
        return std::nullopt;
    }
    for (const std::uint32_t neighbour : stand->overlapping) {
        if (!lf_standIsFree(engine, neighbour, ac, *stand)) {
            ac.dropped = true;
            return std::nullopt;
        }
    }
    // Statics go last, so that an aircraft refused above has not cost one.
    staticsMakeWay(engine, ac, *stand);
    if (!head.stopped) {
        head.stopped = true;
        head.gs = 0.0;
    }
    return lf_pick(*stand);
}

// Settles who keeps the stand; true can mean that the holder has just been removed. The order of
// the tests matters: a callsign with a trailing underscore yields to its plain twin, a plain one
// displaces an underscore holder even if that is busy, and only after that does busy protect the
// holder. With ABC12 parked, ABC12_ gets false; with ABC12_ parked, ABC12 gets true.
bool lf_freeStandFor(TrafficEngine& engine, std::int32_t number, const std::string& callsign) {
    LiveAc* holder = lf_firstLiveOnStand(engine, number);
    if (holder == nullptr || !lf_holdsStand(*holder) || holder->simStatus != SimStatus::active) {
        return true;
    }
    const std::string& held = holder->identity.callsign;
    const std::string name = gf_standName(engine, number);
    if (held == callsign) {
        gf_log("{:8}: {:8} ac with same callsign {} wants it, remove existing ... ", name, held, callsign);
        engine.removeAircraftFromSim(*holder);
        return true;
    }
    // A ghost pair differs only by the trailing '_'.
    if (callsign == held + '_') {
        return false;
    }
    if (held == callsign + '_' || (lf_endsWith(held, '_') && !lf_endsWith(callsign, '_'))) {
        gf_log("{:8}: {:8} ghost, replace by {}", name, held, callsign);
        engine.removeAircraftFromSim(*holder);
        return true;
    }
    if (lf_endsWith(callsign, '_') || holder->busy) {
        return false;
    }
    gf_log("{:8}: {:8} removed because another live {} wants the stand ...", name, held, callsign);
    engine.removeAircraftFromSim(*holder);
    return true;
}

// Judged by the distance between the stands, not the aircraft: half wingspans of 18 m and 32 m
// need more than 1.1 * 50 = 55 m.
bool lf_standIsFree(const TrafficEngine& engine, std::int64_t neighbour, const StaticAc& ac,
                    const Stand& stand) {
    const LiveAc* holder = lf_firstLiveOnStand(engine, neighbour);
    if (holder == nullptr ||
        (holder->phase != FlightPhase::parked && holder->phase != FlightPhase::pushing_back) ||
        holder->simStatus != SimStatus::active || holder->identity.callsign == ac.identity.callsign) {
        return true;
    }
    const LatLon at = gf_standPosition(engine, neighbour);
    // gf_standPosition answers 0, 0 for a number without a stand, and such a neighbour blocks
    // nothing.
    if (at.latitude == 0.0 && at.longitude == 0.0) {
        return true;
    }
    const double reach =
        1.1 * (gf_halfWingspan(ac.identity.icaoType) + gf_halfWingspan(holder->identity.icaoType));
    return !(gf_distanceNm(at, LatLon{stand.lat, stand.lon}) <= reach);
}

// Handles only the first static found on the stand itself. One still waiting in the create queue
// is taken out and marked withdrawn; one that is no longer in the queue is flagged with
// removeAfterCreate instead.
void staticsMakeWay(TrafficEngine& engine, const LiveAc& ac, const Stand& stand) {
    for (StaticAc& other : engine.staticAcs) {
        if (other.standNumber != stand.number) {
            continue;
        }
        const char* same = other.identity.name1 == ac.identity.callsign ||
                                   other.identity.registration == ac.identity.registration
                               ? " the same live version"
                               : "";
        if (other.simStatus == SimStatus::active) {
            gf_log("{:8}: {:8} {} makes way for{} {} {}", stand.id, other.identity.callsign,
                   other.identity.registration, same, ac.identity.callsign, ac.identity.registration);
            engine.removeAircraftFromSim(other);
        } else if (other.simStatus == SimStatus::adding2sim) {
            if (gf_removeQueuedSpawn(engine.staticCreateQueue, other.acId)) {
                other.withdrawn = true;
                gf_log("queued {:8}: {:8} {} makes way for{} {} {}", stand.id, other.identity.callsign,
                       other.identity.registration, same, ac.identity.callsign, ac.identity.registration);
            } else {
                other.removeAfterCreate = true;
            }
        }
        break;
    }
    // Done after the loop, since erasing inside it would invalidate the iteration.
    std::erase_if(engine.staticAcs, [](const StaticAc& other) { return other.withdrawn; });
    for (const std::uint32_t neighbour : stand.overlapping) {
        makeWayAtNeighbour(engine, ac, neighbour, stand);
    }
}

void makeWayAtNeighbour(TrafficEngine& engine, const LiveAc& ac, std::int64_t neighbour, const Stand& stand) {
    const LatLon at = gf_standPosition(engine, neighbour);
    for (StaticAc& other : engine.staticAcs) {
        if (other.simStatus != SimStatus::active || other.standNumber != neighbour) {
            continue;
        }
        const double reach =
            1.1 * (gf_halfWingspan(other.identity.icaoType) + gf_halfWingspan(ac.identity.icaoType));
        if (gf_distanceNm(at, LatLon{stand.lat, stand.lon}) <= reach) {
            gf_log("{:8}: {:8} makes way for {} parking at excluded stand {}",
                   gf_standName(engine, static_cast<std::int32_t>(neighbour)), other.identity.callsign,
                   ac.identity.callsign, stand.id);
            engine.removeAircraftFromSim(other);
            // Ends the walk after one removal, so a neighbour gives up at most one static per
            // call.
            return;
        }
    }
}

void try2Park(TrafficEngine& engine, LiveAc& ac, bool stopped) {
    if (ac.reports.empty()) {
        gf_logWarning("{} empty sz?", "try2Park");
        return;
    }
    const LatLon position{ac.reports.back().lat, ac.reports.back().lon};
    if (gf_samePosition(position.latitude, position.longitude, ac.lastParkingTry.latitude,
                        ac.lastParkingTry.longitude)) {
        return;
    }
    // Remembered before the search, so that an aircraft whose last report stays put does not
    // repeat a failed try.
    ac.lastParkingTry = position;
    // A stopped aircraft searches 55 m and may match by airline; a moving one must be within 20 m.
    Stand* stand = gf_findFreeStand(engine, position, ac, (stopped ? 55 : 20) * kMetreNm, stopped);
    if (stand == nullptr || lf_userStand(engine, *stand)) {
        return;
    }
    // Plainer than lf_freeStandFor: a parked, active holder goes whatever its callsign, and even
    // when busy.
    if (LiveAc* holder = lf_firstLiveOnStand(engine, stand->number);
        holder != nullptr && holder->phase == FlightPhase::parked && holder->simStatus == SimStatus::active) {
        gf_log("{:8}: {:8} removed, {} wants to park there", stand->id, holder->identity.callsign,
               ac.identity.callsign);
        engine.removeAircraftFromSim(*holder);
    }
    for (const std::uint32_t neighbour : stand->overlapping) {
        lf_removeAdjacentColliders(engine, neighbour, ac, *stand);
    }
    staticsMakeWay(engine, ac, *stand);
    const StandPick pick = lf_pick(*stand);
    ac.standLat = pick.lat;
    ac.standLon = pick.lon;
    ac.standHeading = pick.heading;
    ac.standNumber = pick.number;
    ac.standCargo = pick.cargo;
    if (ac.reports.size() > 1) {
        ac.reports.resize(1);
    }
    if (ac.phase != FlightPhase::parking) {
        ac.setPhase(FlightPhase::parking);
    }
    gf_drive2Stand(engine, ac, pick);
}

void lf_adoptLearnedIdentity(const TrafficEngine& engine, ParkSlot now, LiveAc& ac) {
    // Counted in half hours, so 7 hours each way for Heavy and 5 for the others.
    const std::int32_t window = ac.category == AcCategory::Heavy ? 14 : 10;
    std::uint64_t mask = 0;
    // The window is cut at the day's ends, not carried into the next day: 10 around slot 4 gives
    // slots 0 to 14, around slot 45 slots 35 to 47.
    for (std::int32_t slot = std::max(now.halfHour - window, 0); slot <= std::min(now.halfHour + window, 47);
         ++slot) {
        mask |= std::uint64_t{1} << slot;
    }
    const std::string& callsign = ac.identity.callsign;
    const std::string bare = lf_endsWith(callsign, '_') ? callsign.substr(0, callsign.size() - 1) : callsign;
    // An empty name would match options whose name1 is empty.
    if (bare.empty()) {
        return;
    }
    for (const Stand& stand : engine.parkStands.stands) {
        for (const StandOption& option : stand.options) {
            if (option.seq != 0 && option.day == now.day && option.airline == ac.identity.airline &&
                !option.name2.empty() && (option.halfHours & mask) != 0 &&
                (option.name1 == callsign || option.name1 == bare || option.name2 == callsign ||
                 option.name2 == bare)) {
                // The first match wins; the callsign itself stays as it is.
                ac.identity.name1 = option.name1;
                ac.identity.name2 = option.name2;
                return;
            }
        }
    }
}

std::optional<StandView> LiveStands::standByNumber(const TrafficEngine& engine, std::int32_t number) const {
    const Stand* stand = gf_findStand(engine.parkStands.stands, number);
    if (stand == nullptr) {
        return std::nullopt;
    }
    return StandView{stand->number,  stand->id,     stand->lat,      stand->lon,
                     stand->heading, stand->radius, stand->occupied, stand->cargo};
}

void LiveStands::try2Park(TrafficEngine& engine, LiveAc& ac, bool stopped) {
    // Without the vrn:: the member itself would be found and would call itself without end.
    vrn::try2Park(engine, ac, stopped);
}

bool LiveStands::clearStandCargo(TrafficEngine& engine, std::int32_t number) {
    Stand* stand = gf_findStand(engine.parkStands.stands, number);
    // False for a stand that is not marked as cargo, so that a repeated call counts no second
    // learned update.
    if (stand == nullptr || !stand->cargo) {
        return false;
    }
    stand->cargo = false;
    stand->cargoChange = true;
    gf_countLearnedUpdate(engine);
    return true;
}

std::optional<StandPick> LiveStands::findStandOnArrival(TrafficEngine& engine, LiveAc& ac) {
    return vrn::findStandOnArrival(engine, ac);
}

void LiveStands::setStandOccupied(TrafficEngine& engine, std::int32_t number, bool occupied) {
    gf_setStandOccupied(engine, number, occupied);
}

void LiveStands::addRealStandOption(TrafficEngine& engine, LiveAc& ac, int kind) {
    lf_addRealStandOption(engine, ac.standNumber, ac, kind);
}

std::string LiveStands::standName(const TrafficEngine& engine, std::int32_t number) const {
    return gf_standName(engine, number);
}

void LiveStands::adoptLearnedIdentity(TrafficEngine& engine, LiveAc& ac) {
    // One load of timeOfWeek gives both day and half hour, so the two belong together.
    lf_adoptLearnedIdentity(engine, gf_unpackTimeOfWeek(engine.timeOfWeek.load()), ac);
}

void LiveStands::clearStands(TrafficEngine& engine) {
    gf_clearStands(engine.parkStands);
}

} // namespace vrn
