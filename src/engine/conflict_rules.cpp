/*
 * Decides which aircraft leave when two claim the same flight, stand or space, or when too many
 * are parked. The rules are functions that scan the engine's live and static lists, choose by
 * status, phase, identity, distance or time parked, and hand the loser to the engine for removal.
 * Many stop at their first removal, so a further conflict waits for a later call. Loops that go on
 * after a removal need the list to keep its records in place meanwhile. The LiveStands methods at
 * the end forward to these functions and add one piece of state, the user's last position.
 */
#include "engine/conflict_rules.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/log.h"
#include "core/settings.h"
#include "core/window_state.h"
#include "engine/engine.h"
#include "engine/live_motion.h"
#include "engine/live_stands.h"
#include "engine/motion_geometry.h"
#include "refdata/dbase_lookup.h"
#include "rtclient/curl_client.h"

namespace vrn {
namespace {

constexpr std::int32_t kSlotsPerWeek = 336;

bool lf_parkedActive(const LiveAc& ac) {
    return ac.simStatus == SimStatus::active && ac.phase == FlightPhase::parked;
}

// Counts half-hours from the start of the week: day 1, half-hour 0 gives 0, and day 7, half-hour
// 47 gives 7 * 48 + 47 - 48 = 335, the last value below kSlotsPerWeek. An unknown day of -1 falls
// below 0, so code that subtracts two results has to bring the difference back into range.
std::int32_t lf_weekSlot(ParkSlot slot) {
    return slot.day * 48 + slot.halfHour - 48;
}

// The cast drops the remainder, so 119 seconds count as 1 minute. The stay limit asks for minutes;
// ranking by age asks for seconds, which separates aircraft parked within the same minute.
template <typename Duration> std::int64_t lf_parkedFor(const TrafficEngine& engine, const LiveAc& ac) {
    return std::chrono::duration_cast<Duration>(engine.clock.now() - ac.parkTime).count();
}

} // namespace

void removeGhost(TrafficEngine& engine, const std::string& callsign) {
    // A flight without a callsign has no ghost: "_" is a callsign of its own.
    if (callsign.empty()) {
        return;
    }
    const std::string ghostName = callsign + '_';
    for (LiveAc& ghost : engine.liveAcs) {
        // A ghost whose removal is already under way is passed over, so its name is not logged and
        // pushed to ghostCallsigns a second time.
        if (ghost.identity.callsign != ghostName || ghost.simStatus == SimStatus::removingfromsim) {
            continue;
        }
        if (ghost.phase == FlightPhase::parked) {
            gf_log("{:8}: {:8} is a ghost and will be removed, continue with {}",
                   gf_standName(engine, ghost.standNumber), ghostName, callsign);
        } else {
            gf_log("          {:8} is a ghost and will be removed, continue with {}", ghostName, callsign);
        }
        engine.ghostCallsigns.push_back(ghostName);
        engine.removeAircraftFromSim(ghost);
        return;
    }
}

bool gf_isGhostOfLive(const TrafficEngine& engine, const std::string& callsign) {
    if (callsign.size() < 2 || callsign.back() != '_') {
        return false;
    }
    // The view borrows all but the last character of callsign, so "ABC12_" is looked up as
    // "ABC12". Phase plays no part: a flight in the air makes its ghost a ghost just as a parked
    // one does.
    const std::string_view flight(callsign.data(), callsign.size() - 1);
    return std::any_of(engine.liveAcs.begin(), engine.liveAcs.end(), [&](const LiveAc& ac) {
        return ac.simStatus != SimStatus::removingfromsim && ac.identity.callsign == flight;
    });
}

void removeStaticTwin(TrafficEngine& engine, const LiveAc& live) {
    const FlightInfo& l = live.identity;
    if (l.callsign.empty()) {
        return;
    }
    // For a live "ABC12_" the static may carry the plain name, so flight becomes "ABC12" and is
    // compared as well. Without a ghost, flight stays empty, and the ghost flag below keeps it
    // from matching statics whose names are empty.
    const bool ghost = l.callsign.back() == '_' && l.callsign.size() > 1;
    const std::string flight = ghost ? l.callsign.substr(0, l.callsign.size() - 1) : std::string();
    for (StaticAc& s : engine.staticAcs) {
        if (s.simStatus != SimStatus::active) {
            continue;
        }
        const FlightInfo& t = s.identity;
        // Any one match is enough: the traffic id the static was parked from (compared for
        // candidateKind 0 only), the registration, or one of the flight's names. Registration and
        // name2 are tested for being empty first, since two aircraft that both lack one would
        // otherwise count as the same. The callsign needs no such test here because an empty one
        // has already returned.
        const bool twin = (s.candidateKind == 0 && s.parkedTrafficId == live.acId) ||
                          (!l.registration.empty() && l.registration == t.registration) ||
                          t.name1 == l.callsign || t.name2 == l.callsign ||
                          (!l.name2.empty() && (l.name2 == t.name1 || l.name2 == t.name2)) ||
                          (ghost && (flight == t.name1 || flight == t.name2));
        if (twin) {
            engine.removeAircraftFromSim(s);
            return;
        }
    }
}

void lf_removeStaticDuplicates(TrafficEngine& engine) {
    if (engine.staticAcs.empty()) {
        return;
    }
    for (const LiveAc& live : engine.liveAcs) {
        if (live.simStatus != SimStatus::active || !live.onGround) {
            continue;
        }
        // Here a static counts as a duplicate by its own callsign, the live one with '*' appended:
        // live "ABC12" matches static "ABC12*". removeStaticTwin compares name1 and name2 instead,
        // so the two checks do not replace each other.
        const std::string starred = live.identity.callsign + '*';
        for (StaticAc& s : engine.staticAcs) {
            if (s.simStatus == SimStatus::active &&
                ((!live.identity.registration.empty() &&
                  s.identity.registration == live.identity.registration) ||
                 s.identity.callsign == starred)) {
                engine.removeAircraftFromSim(s);
                // Leaves both loops, so one call removes one static at most even if several live
                // aircraft have duplicates.
                return;
            }
        }
    }
}

void gf_removeAllStatic(TrafficEngine& engine) {
    for (StaticAc& s : engine.staticAcs) {
        if (s.simStatus == SimStatus::active) {
            engine.removeAircraftFromSim(s);
        } else if (s.simStatus == SimStatus::adding2sim && !s.removeAfterCreate) {
            // A static still being added has no active object to remove. If its creation request
            // is still queued, withdrawing it is enough and the record can go at once. Otherwise
            // the request has left the queue, so the record must stay and is marked for removal
            // after creation.
            if (gf_removeQueuedSpawn(engine.staticCreateQueue, s.acId)) {
                s.withdrawn = true;
            } else {
                s.removeAfterCreate = true;
            }
        }
    }
    // Erased only after the loop, because erasing inside it would invalidate the iteration.
    // Pointers and references into staticAcs do not survive this call.
    std::erase_if(engine.staticAcs, [](const StaticAc& s) { return s.withdrawn; });
}

void gf_removeStaticAtStand(TrafficEngine& engine, const std::string& standName) {
    if (standName.empty()) {
        return;
    }
    // Aircraft records hold the stand's number, not its name, so the name is translated first; an
    // unknown name removes nothing.
    const auto& stands = engine.parkStands.stands;
    const auto stand =
        std::find_if(stands.begin(), stands.end(), [&](const Stand& s) { return s.id == standName; });
    if (stand == stands.end()) {
        return;
    }
    for (StaticAc& s : engine.staticAcs) {
        if (s.simStatus == SimStatus::active && s.standNumber == stand->number) {
            engine.removeAircraftFromSim(s);
            return;
        }
    }
    // Reached only when no active static holds the stand. A live aircraft must be parked there:
    // one that merely has this stand number while taxiing or flying stays.
    for (LiveAc& live : engine.liveAcs) {
        if (lf_parkedActive(live) && live.standNumber == stand->number) {
            engine.removeAircraftFromSim(live);
            return;
        }
    }
}

std::uint32_t gf_countLiveParked(const TrafficEngine& engine, bool forWindow) {
    std::uint32_t count = 0;
    std::int64_t halfHours = 0;
    const std::int32_t now = lf_weekSlot(gf_unpackTimeOfWeek(engine.timeOfWeek.load()));
    for (const LiveAc& ac : engine.liveAcs) {
        if (!lf_parkedActive(ac)) {
            continue;
        }
        ++count;
        // Mathematical modulo: a park slot later in the week than now lies across the week end.
        halfHours += ((now - lf_weekSlot(ac.parkSlot)) % kSlotsPerWeek + kSlotsPerWeek) % kSlotsPerWeek;
    }
    if (forWindow) {
        // Two half-hours make an hour, hence 2.0 * count; 12 half-hours over 3 aircraft give 2.0
        // and, with the 0.5 added, 2.5. The zero case avoids a division by zero.
        const float average =
            count == 0 ? 0.0f : static_cast<float>(static_cast<double>(halfHours) / (2.0 * count) + 0.5);
        // exchange stores the new average and returns the old one, so the rows are repainted only
        // when the value changed.
        if (gf_windowState().liveAverageFit.exchange(average) != average) {
            gf_repaintParkRows();
        }
    }
    return count;
}

void lf_checkMovingOverStatics(TrafficEngine& engine) {
    if (engine.staticAcs.empty()) {
        return;
    }
    std::optional<StaticsNearby> statics; // built once a second, at the first aircraft that moved
    for (LiveAc& live : engine.liveAcs) {
        // Only aircraft that taxi or are parking and have left the position last checked are
        // looked at; one standing still costs no search.
        if (live.simStatus == SimStatus::active && live.onGround &&
            (live.phase == FlightPhase::taxi || live.phase == FlightPhase::parking) &&
            !gf_samePosition(live.lat, live.lon, live.lastCheckedPos.latitude,
                             live.lastCheckedPos.longitude)) {
            // One grid serves all moving aircraft of this call. It describes staticAcs as it was
            // when built, so nothing in this loop may add or erase static records.
            if (!statics) {
                statics.emplace(engine.staticAcs);
            }
            engine.removeStaticUnder(live, *statics);
        }
    }
}

void lf_listLiveParked(TrafficEngine& engine) {
    for (LiveAc& live : engine.liveAcs) {
        if (!lf_parkedActive(live)) {
            continue;
        }
        if (live.busy) {
            // A busy aircraft is kept however long it has stood, and its 0 minutes put it at the
            // front of the sorted list.
            engine.keptLiveParked.push_back({live.identity.callsign, live.standNumber, 0});
            continue;
        }
        const auto minutes = static_cast<std::int32_t>(lf_parkedFor<std::chrono::minutes>(engine, live));
        // Heavy aircraft may stay 180 minutes, others 90. Whole minutes are compared, so 90
        // minutes 59 seconds is still kept and 91 minutes is not. With INITIAL_LOAD_ONLY set, the
        // limit does not apply.
        const std::int32_t limit = live.category == AcCategory::Heavy ? 180 : 90;
        if (INITIAL_LOAD_ONLY.value.load() || minutes <= limit) {
            engine.keptLiveParked.push_back({live.identity.callsign, live.standNumber, minutes});
        } else {
            engine.removeAircraftFromSim(live);
        }
    }
    // Entries are appended above and the whole list is sorted here, shortest stay first; equal
    // times keep their order.
    std::stable_sort(engine.keptLiveParked.begin(), engine.keptLiveParked.end(),
                     [](const KeptLiveParked& a, const KeptLiveParked& b) { return a.minutes < b.minutes; });
}

void lf_removeAdjacentColliders(TrafficEngine& engine, std::int64_t neighbour, const StaticAc& ac,
                                const Stand& stand) {
    LiveAc* holder = nullptr;
    // Only the first live record with this stand number is considered. If that one is neither
    // parked nor pushing back, or is not active, nothing is removed.
    for (LiveAc& live : engine.liveAcs) {
        if (live.standNumber == neighbour) {
            holder = &live;
            break;
        }
    }
    if (holder == nullptr ||
        (holder->phase != FlightPhase::parked && holder->phase != FlightPhase::pushing_back) ||
        holder->simStatus != SimStatus::active) {
        return;
    }
    const LatLon at = gf_standPosition(engine, neighbour);
    // A position of exactly 0, 0 is taken as no position, and without one no distance can be
    // judged.
    if (at.latitude == 0.0 && at.longitude == 0.0) {
        return;
    }
    // Two wings touch when the stands are no further apart than both half spans together; 10% is
    // added as margin. Half spans of 0.010 and 0.008 nm give a reach of 0.0198 nm.
    const double reach =
        1.1 * (gf_halfWingspan(holder->identity.icaoType) + gf_halfWingspan(ac.identity.icaoType));
    if (gf_distanceNm(at, LatLon{stand.lat, stand.lon}) <= reach) {
        gf_log("{:8}: {:8} removed by parking {} at adjacent and possibly colliding stand {}",
               gf_standName(engine, holder->standNumber), holder->identity.callsign, ac.identity.callsign,
               stand.id);
        engine.removeAircraftFromSim(*holder);
    }
}

std::vector<ParkedAge> lf_liveParkedByAge(const TrafficEngine& engine) {
    std::vector<ParkedAge> ages;
    for (const LiveAc& live : engine.liveAcs) {
        if (lf_parkedActive(live)) {
            ages.push_back({live.acId, lf_parkedFor<std::chrono::seconds>(engine, live)});
        }
    }
    // Stable, so aircraft parked equally long keep the order of liveAcs and the choice between
    // them stays the same from call to call.
    std::stable_sort(ages.begin(), ages.end(),
                     [](const ParkedAge& a, const ParkedAge& b) { return a.seconds > b.seconds; });
    return ages;
}

void lf_removeLongestParked(TrafficEngine& engine, std::size_t count) {
    const std::vector<ParkedAge> ages = lf_liveParkedByAge(engine);
    // Capped at the number parked: asking for 5 when 3 are parked removes 3, and the iterator
    // below stays within ages.
    const std::size_t n = std::min(count, ages.size());
    for (LiveAc& live : engine.liveAcs) {
        if (std::any_of(ages.begin(), ages.begin() + static_cast<std::ptrdiff_t>(n),
                        [&](const ParkedAge& age) { return age.acId == live.acId; })) {
            gf_log("live parked {} at {} removed", live.identity.fullDescription(),
                   gf_standName(engine, live.standNumber));
            engine.removeAircraftFromSim(live);
        }
    }
}

void lf_checkMaxPark(TrafficEngine& engine, int adding) {
    if (RT_PARKTRAFFIC_ONLY.value.load()) {
        return;
    }
    // adding counts the newcomer before it has a parked record, so room is made ahead of it. A
    // maximum of 0 or less means no limit.
    const std::int64_t parked = gf_countLiveParked(engine, false) + adding;
    const std::int64_t maximum = MAX_PARK_SEL.value.load();
    if (maximum <= 0) {
        return;
    }
    // Live aircraft yield only when they exceed the maximum by themselves; the longest parked
    // goes, one per call. INITIAL_LOAD_ONLY spares them, but the check on statics below still
    // runs.
    if (!INITIAL_LOAD_ONLY.value.load() && parked > maximum) {
        const std::vector<ParkedAge> ages = lf_liveParkedByAge(engine);
        for (LiveAc& live : engine.liveAcs) {
            if (!ages.empty() && live.acId == ages.front().acId && live.simStatus == SimStatus::active) {
                gf_log("{:8}: {} live max park exceeded, removed", gf_standName(engine, live.standNumber),
                       live.identity.callsign);
                engine.removeAircraftFromSim(live);
                break;
            }
        }
    }
    const auto statics =
        std::count_if(engine.staticAcs.begin(), engine.staticAcs.end(), [](const StaticAc& s) {
            return s.simStatus == SimStatus::active || s.simStatus == SimStatus::removingfromsim;
        });
    // With a maximum of 50, 48 live parked, one being added and 3 statics, 49 + 3 = 52 exceeds 50
    // and one static goes. Statics already being removed are part of the sum.
    if (parked + statics > maximum && !engine.staticAcs.empty()) {
        StaticAc* earliest = &engine.staticAcs.front();
        for (StaticAc& s : engine.staticAcs) {
            // Plain slot numbers are compared, without wrapping at the week end; on equal slots
            // the first in the list stays chosen.
            if (lf_weekSlot(s.parkSlot) < lf_weekSlot(earliest->parkSlot)) {
                earliest = &s;
            }
        }
        if (earliest->simStatus == SimStatus::active) {
            gf_log("{:8}: {} static max park exceeded, removed", gf_standName(engine, earliest->standNumber),
                   earliest->identity.callsign);
            engine.removeAircraftFromSim(*earliest);
        }
    }
}

void lf_checkUserPath(TrafficEngine& engine) {
    const UserAcState& user = engine.userStateCopy;
    // The first test needs a user below 500 and a live aircraft on the ground within 1 nm.
    // Whatever it does not remove still goes through gf_removeIfAheadOfUser, and the first removal
    // by either ends the pass.
    const bool low = user.heightAboveGround < 500.0;
    const LatLon userPosition{user.latitude, user.longitude};
    for (LiveAc& live : engine.liveAcs) {
        if (live.simStatus != SimStatus::active) {
            continue;
        }
        const LatLon at{live.lat, live.lon};
        const double distance = gf_distanceNm(userPosition, at);
        if (low && live.onGround && distance <= 1.0) {
            const double off = gf_normalizeAngle(userPosition.bearingTo(at) - user.heading);
            if (std::sin(std::fabs(off)) * distance * kFeetPerNm <= 50.0) {
                engine.removeAircraftFromSim(live);
                return;
            }
        }
        if (gf_removeIfAheadOfUser(engine, live, 0)) {
            return;
        }
    }
}

void lf_checkUserOverlap(TrafficEngine& engine, std::optional<LatLon>& lastUserPosition) {
    const LatLon user{engine.userStateCopy.latitude, engine.userStateCopy.longitude};
    // Without a known span the user counts as a point and only the other aircraft's radius
    // matters.
    const double userHalfSpan = engine.link.userHalfSpan().value_or(0.0);
    for (LiveAc& live : engine.liveAcs) {
        if (live.onGround && live.simStatus == SimStatus::active &&
            gf_distanceNm(user, LatLon{live.lat, live.lon}) <= (userHalfSpan + live.radiusNm) * 1.15) {
            engine.removeAircraftFromSim(live);
            return;
        }
    }
    // Statics do not move, so they need checking again only after the user has. Live aircraft can
    // roll under a standing user and are therefore checked above on every call.
    if (lastUserPosition && gf_samePosition(user.latitude, user.longitude, lastUserPosition->latitude,
                                            lastUserPosition->longitude)) {
        return;
    }
    lastUserPosition = user;
    for (StaticAc& s : engine.staticAcs) {
        if (s.simStatus == SimStatus::active &&
            gf_distanceNm(user, LatLon{s.standLat, s.standLon}) <= s.radiusNm * 1.1 + userHalfSpan * 1.1) {
            engine.removeAircraftFromSim(s);
            return;
        }
    }
}

void lf_takeSeenTraffic(TrafficEngine& engine, TrafficClient& client) {
    // Emptied before the hand-over, so nothing from the previous one is mixed with the new sets.
    engine.seenCallsignsCopy.clear();
    engine.seenIdsCopy.clear();
    client.takeSeenTraffic(engine.seenCallsignsCopy, engine.seenIdsCopy);
}

void LiveStands::checkMaxPark(TrafficEngine& engine, int adding) {
    lf_checkMaxPark(engine, adding);
}

bool LiveStands::isGhostOfLive(const TrafficEngine& engine, const std::string& callsign) const {
    return gf_isGhostOfLive(engine, callsign);
}

void LiveStands::removeGhost(TrafficEngine& engine, const std::string& callsign) {
    // The vrn:: is required: inside the class the plain name finds this method itself, which takes
    // the same arguments and would call itself without end. The same holds for removeStaticTwin.
    vrn::removeGhost(engine, callsign);
}

void LiveStands::removeStaticTwin(TrafficEngine& engine, LiveAc& ac) {
    vrn::removeStaticTwin(engine, ac);
}

void LiveStands::checkUserOverlap(TrafficEngine& engine) {
    // lastUserPosition_ outlives the call; it is what lets the next one tell whether the user
    // moved.
    lf_checkUserOverlap(engine, lastUserPosition_);
}

void LiveStands::checkUserPath(TrafficEngine& engine) {
    lf_checkUserPath(engine);
}

void LiveStands::checkMovingOverStatics(TrafficEngine& engine) {
    lf_checkMovingOverStatics(engine);
}

void LiveStands::removeStaticAtStand(TrafficEngine& engine, const std::string& name) {
    gf_removeStaticAtStand(engine, name);
}

void LiveStands::removeStaticDuplicates(TrafficEngine& engine) {
    lf_removeStaticDuplicates(engine);
}

void LiveStands::removeAllStatic(TrafficEngine& engine) {
    gf_removeAllStatic(engine);
}

std::int32_t LiveStands::countLiveParked(const TrafficEngine& engine, bool forWindow) const {
    return static_cast<std::int32_t>(gf_countLiveParked(engine, forWindow));
}

} // namespace vrn
