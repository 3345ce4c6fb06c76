// The re-plan of a renewal: statics whose stay is still plausible keep their stands, those whose
// flight is live now or whose stand use has ended go, parked-traffic statics follow the current
// answer, live parked aircraft count against the wanted number, and new candidates fill the gap.
#include <algorithm>

#include <fmt/format.h>

#include "core/log.h"
#include "core/settings.h"
#include "core/window_state.h"
#include "engine/conflict_rules.h"
#include "engine/engine.h"
#include "engine/live_stands.h"
#include "engine/stand_use.h"
#include "engine/static_parking.h"
#include "refdata/dbase_lookup.h"

namespace vrn {

namespace {

// Fills a temporary identity with just airline and type, so that the comparison follows the rules
// of FlightInfo instead of repeating them here.
bool lf_sameAirlineAndType(const std::string& airline, const std::string& type, const FlightInfo& identity) {
    FlightInfo other;
    other.airline = airline;
    other.icaoType = type;
    return other.sameAirlineAndType(identity);
}

// Bit n of halfHours stands for half-hour n of the day, 0 to 47. The range check comes first
// because shifting by a negative or too large count is undefined.
bool lf_slotSet(const StandOption& option, std::int32_t slot) {
    return slot >= 0 && slot < 48 && ((option.halfHours >> slot) & 1u) != 0;
}

// Only marks and lists the static; the aircraft leaves the simulator in lf_applyRemovals. The
// changed status also makes later passes that look for active statics skip it.
void lf_remove(StaticParking& p, StaticAc& ac) {
    ac.simStatus = SimStatus::removingfromsim;
    p.removeList.push_back({ac.identity.callsign, ac.standNumber});
}

// Copies the static's data and leaves its status alone. The last field, switchName, starts as
// false and may be set by lf_markSecondNameChanges.
void lf_keep(StaticParking& p, const StaticAc& ac) {
    p.keepList.push_back({ac.identity.callsign, ac.identity.name1, ac.identity.name2,
                          ac.identity.registration, ac.identity.airline, ac.identity.icaoType, ac.parkSlot,
                          ac.standNumber, false});
}

// Kind 1 marks statics planned from the options of a stand, kind 0 those from parked traffic,
// which lf_refreshPtPositions settles.
bool lf_activeOptionStatic(const StaticAc& ac) {
    return ac.candidateKind == 1 && ac.simStatus == SimStatus::active;
}

// The option of the stand still covers a slot within the keep window.
bool lf_withinKeepWindow(const StaticParking& p, const Stand& stand, const StaticAc& ac, ParkSlot now) {
    // The wider of the two fits counts, capped at 47 so that the window stays under a full day: 6
    // and 10 give 10.
    const std::int32_t window = std::min(std::max(p.realFitUsed, p.softFitUsed), 47);
    // Days run from 1 to 7, so the day before 1 is 7.
    const std::int32_t previousDay = now.day <= 1 ? 7 : now.day - 1;
    for (const StandOption& option : stand.options) {
        std::int32_t count = -1;
        if (matchesStaticNow(option, ac, now, window, count)) {
            return true;
        }
        // The previous day matters only when the window reaches back past midnight: at half-hour 3
        // a window of 10 begins at -7, while at half-hour 20 it stays within today.
        if (now.halfHour - window < 0 && matchesStaticPreviousDay(option, ac, previousDay, count)) {
            return true;
        }
    }
    return false;
}

// Whether a kept static's stay under its first name ends with the current half-hour.
void lf_markSecondNameChanges(TrafficEngine& engine, StaticParking& p, ParkSlot now) {
    for (KeptStatic& kept : p.keepList) {
        // Only a static that has a second name and still carries its first can change. Once the
        // callsign no longer contains name1, the entry is left alone.
        if (kept.name2.empty() ||
            (!kept.name1.empty() && kept.callsign.find(kept.name1) == std::string::npos)) {
            continue;
        }
        const Stand* stand = gf_findStand(engine.parkStands.stands, kept.standNumber);
        if (stand == nullptr) {
            continue;
        }
        // Option names have no '*', so it is removed before the comparison.
        std::string cs = kept.callsign;
        if (!cs.empty() && cs.back() == '*') {
            cs.pop_back();
        }
        FlightInfo identity;
        identity.airline = kept.airline;
        identity.icaoType = kept.type;
        const auto found =
            std::find_if(stand->options.begin(), stand->options.end(), [&](const StandOption& o) {
                return o.seq > 0 && o.day == now.day && o.name1 == cs &&
                       lf_sameAirlineAndType(o.airline, o.type, identity);
            });
        if (found == stand->options.end()) {
            continue;
        }
        // Looks one half-hour ahead within the same day: at half-hour 20 the name changes if bit
        // 21 of the option is clear.
        if (now.halfHour + 1 <= 47) {
            kept.switchName = !lf_slotSet(*found, now.halfHour + 1);
        } else {
            // After half-hour 47 comes slot 0 of the next day, with day 7 followed by day 1. Here
            // an option with the same airline and type that covers slot 0 is enough to keep the
            // name; its own name is not compared.
            const std::int32_t nextDay = now.day >= 7 ? 1 : now.day + 1;
            kept.switchName =
                std::none_of(stand->options.begin(), stand->options.end(), [&](const StandOption& o) {
                    return o.seq > 0 && o.day == nextDay &&
                           lf_sameAirlineAndType(o.airline, o.type, identity) && lf_slotSet(o, 0);
                });
        }
    }
}

} // namespace

// Decides between a static and a candidate that cannot both have the place. If the candidate
// parked later, the static goes and the candidate stays; otherwise, ties included, the static is
// kept and the candidate is erased. A candidate from week slot 96 displaces a static from 90 but
// not one from 98. The index must be valid, and iterators a caller holds into the stack may be
// invalid afterwards.
void settleStandWith(TrafficEngine& engine, StaticParking& p, StaticAc& ac, std::size_t candidate) {
    const ParkSlot now = gf_timeOfWeekNow(engine);
    const ParkSlot slot = gf_parkSlotBefore(now, engine.toParkStack[candidate].halfHoursAgo);
    if (gf_weekSlot(slot) > gf_weekSlot(ac.parkSlot)) {
        lf_remove(p, ac);
        return;
    }
    lf_keep(p, ac);
    engine.toParkStack.erase(engine.toParkStack.begin() + static_cast<std::ptrdiff_t>(candidate));
}

// Runs before lf_fitStaticParking, while the stack holds parked-traffic candidates only, and
// clears up clashes between those and the option statics. A static that wins is not put on the
// keep list yet; it stays active and lf_keepStatics decides on it later. After a switch to parked
// traffic only, the option statics are already marked for removal, so there is nothing to settle.
void lf_settleFitStatics(TrafficEngine& engine, StaticParking& p, bool ptOnlySwitched) {
    if (ptOnlySwitched) {
        return;
    }
    const ParkSlot now = gf_timeOfWeekNow(engine);
    auto& stack = engine.toParkStack;
    for (StaticAc& ac : engine.staticAcs) {
        if (!lf_activeOptionStatic(ac)) {
            continue;
        }
        // The name is compared as well as the stand, so an aircraft reported on a different stand
        // is not planned a second time beside its static.
        const auto found = std::find_if(stack.begin(), stack.end(), [&](const ParkCandidate& c) {
            return c.standNumber == ac.standNumber || c.name1 + '*' == ac.identity.callsign;
        });
        if (found == stack.end()) {
            continue;
        }
        const ParkSlot slot = gf_parkSlotBefore(now, found->halfHoursAgo);
        const bool itself = found->name1 + '*' == ac.identity.callsign &&
                            lf_sameAirlineAndType(found->airline, found->type, ac.identity);
        // The candidate gives way if it parked no later than the static, or if it is the same
        // aircraft by name, airline and type, whatever its time. Otherwise the static leaves and
        // the candidate keeps its place on the stack.
        if (gf_weekSlot(slot) <= gf_weekSlot(ac.parkSlot) || itself) {
            stack.erase(found);
        } else {
            lf_remove(p, ac);
        }
    }
}

// Puts each active option static on the keep or the remove list. The tests run from strongest to
// weakest: a flight seen live, a candidate on the same stand, a candidate too close on an
// overlapping stand, and last the keep window. It has to run after the new candidates are on the
// stack, since it weighs the statics against them.
void lf_keepStatics(TrafficEngine& engine, StaticParking& p, ParkSlot time) {
    auto& stack = engine.toParkStack;
    for (StaticAc& ac : engine.staticAcs) {
        if (!lf_activeOptionStatic(ac)) {
            continue;
        }
        const FlightInfo& id = ac.identity;
        // Empty names are left out of the lookup, so a missing second name cannot match anything
        // in the set.
        if ((!id.name1.empty() && engine.seenCallsignsCopy.contains(id.name1)) ||
            (!id.name2.empty() && engine.seenCallsignsCopy.contains(id.name2))) {
            lf_remove(p, ac);
            continue;
        }
        const auto onStand = std::find_if(stack.begin(), stack.end(), [&](const ParkCandidate& c) {
            return c.standNumber == ac.standNumber;
        });
        if (onStand != stack.end()) {
            // The plan has chosen the same aircraft for the same stand again, under either name.
            // The static simply stays and the candidate is dropped, without comparing parking
            // times.
            if (lf_sameAirlineAndType(onStand->airline, onStand->type, id) &&
                (onStand->name1 + '*' == id.callsign || onStand->name2 + '*' == id.callsign)) {
                lf_keep(p, ac);
                stack.erase(onStand);
            } else {
                settleStandWith(engine, p, ac, static_cast<std::size_t>(onStand - stack.begin()));
            }
            continue;
        }
        const Stand* stand = gf_findStand(engine.parkStands.stands, ac.standNumber);
        if (stand == nullptr) {
            lf_remove(p, ac);
            continue;
        }
        // The flag carries the outcome out of the inner loop, where a continue would only move on
        // to the next overlapping stand.
        bool settled = false;
        for (const std::uint32_t number : stand->overlapping) {
            const auto neighbour = std::find_if(stack.begin(), stack.end(), [&](const ParkCandidate& c) {
                return static_cast<std::uint32_t>(c.standNumber) == number;
            });
            if (neighbour == stack.end()) {
                continue;
            }
            const double distance =
                gf_distanceNm(LatLon{stand->lat, stand->lon}, gf_standPosition(engine, number));
            // An overlapping stand is a conflict only if the two half spans exceed the distance
            // between the stands; smaller aircraft can use both.
            if (gf_halfWingspan(neighbour->type) + gf_halfWingspan(id.icaoType) > distance) {
                settleStandWith(engine, p, ac, static_cast<std::size_t>(neighbour - stack.begin()));
                settled = true;
                break;
            }
        }
        if (settled) {
            continue;
        }
        if (lf_withinKeepWindow(p, *stand, ac, time)) {
            lf_keep(p, ac);
        } else {
            lf_remove(p, ac);
        }
    }
    // Latest parked first, so that lf_trimToWanted, which takes entries from the back, gives up
    // the longest parked statics first.
    std::stable_sort(p.keepList.begin(), p.keepList.end(), [](const KeptStatic& a, const KeptStatic& b) {
        return gf_weekSlot(a.parkSlot) > gf_weekSlot(b.parkSlot);
    });
    lf_markSecondNameChanges(engine, p, time);
}

// Gives up aircraft in a fixed order until the total fits: new candidates, then kept statics, then
// live parked aircraft. With 12 candidates, 30 kept and 5 live against 40 wanted the excess is 7,
// so 7 candidates go and nothing else changes. The sum is signed, so a total below the wanted
// number gives a negative excess and the loop does not run.
void lf_trimToWanted(TrafficEngine& engine, StaticParking& p, std::int64_t wanted) {
    std::int64_t excess = static_cast<std::int64_t>(engine.toParkStack.size() + p.keepList.size() +
                                                    engine.keptLiveParked.size()) -
                          wanted;
    while (excess > 0) {
        if (!engine.toParkStack.empty()) {
            engine.toParkStack.pop_back();
        } else if (!p.keepList.empty()) {
            // Copied, not referenced, because the element is gone after pop_back and its values
            // are still needed for the removal entry.
            const KeptStatic last = p.keepList.back();
            p.keepList.pop_back();
            p.removeList.push_back({last.callsign, last.standNumber});
        } else if (!engine.keptLiveParked.empty()) {
            const std::int32_t number = engine.keptLiveParked.back().standNumber;
            engine.keptLiveParked.pop_back();
            // Live aircraft are taken out of the simulator at once, while statics only go on the
            // remove list and wait for lf_applyRemovals.
            for (LiveAc& live : engine.liveAcs) {
                if (live.standNumber == number) {
                    engine.removeAircraftFromSim(live);
                    break;
                }
            }
        } else {
            // All three lists are empty, so nothing is left to give up even if the excess is still
            // above zero.
            break;
        }
        --excess;
    }
}

// Finds the static by stand number; the callsign in the entry is not compared. Active is accepted
// beside removingfromsim because lf_trimToWanted lists statics without changing their status. The
// list is empty afterwards.
void lf_applyRemovals(TrafficEngine& engine, StaticParking& p) {
    for (const RemovalEntry& entry : p.removeList) {
        for (StaticAc& ac : engine.staticAcs) {
            if (ac.standNumber != entry.standNumber) {
                continue;
            }
            if (ac.simStatus == SimStatus::active || ac.simStatus == SimStatus::removingfromsim) {
                engine.removeAircraftFromSim(ac);
            }
            break;
        }
    }
    p.removeList.clear();
}

// Rebuilds the plan from scratch while the statics stay in place: marks and lists are reset, live
// aircraft and parked traffic claim their stands, the fit fills what is missing, and the option
// statics are then judged against the result. Removals are carried out at the end, and the
// candidates left on the stack are the aircraft to be added.
void lf_parkingAdjustments(TrafficEngine& engine, StaticParking& p, bool ptOnlySwitched) {
    const ParkSlot t = lf_logTimeOfWeek(engine);
    p.collecting = false;
    p.takeSeenTraffic(engine);
    MainWindowState& window = gf_windowState();
    window.softModeShown = false;
    window.weekModeShown = false;
    gf_repaintParkRows();
    p.removeList.clear();
    p.keepList.clear();
    engine.keptLiveParked.clear();
    engine.toParkStack.clear();
    for (Stand& stand : engine.parkStands.stands) {
        stand.staticUse = false;
        stand.reserved = false;
        stand.blocked = false;
        std::int32_t seq = 0;
        for (StandOption& option : stand.options) {
            // Numbered from 1, so the seq > 0 test in lf_markSecondNameChanges accepts options
            // numbered here.
            option.seq = ++seq;
        }
    }
    // Has to follow the loop above, which would otherwise wipe the reservations again.
    lf_markReservedStands(engine);
    if (ptOnlySwitched) {
        for (StaticAc& ac : engine.staticAcs) {
            if (lf_activeOptionStatic(ac)) {
                lf_remove(p, ac);
            }
        }
    }
    const std::int64_t w = lf_wantedStaticCount(engine);
    lf_listLiveParked(engine);
    const bool ptOnly = RT_PARKTRAFFIC_ONLY.value.load();
    const auto n = static_cast<std::int64_t>(engine.keptLiveParked.size());
    // With 12 live aircraft and 10 wanted, 2 are removed. The list is then emptied and built anew,
    // so that it no longer names aircraft that have gone.
    if (!ptOnly && w > 0 && n > w) {
        gf_setInfoMessage(fmt::format("Parking adjustments: {} more live ac than wanted", n - w), true);
        lf_removeLongestParked(engine, static_cast<std::size_t>(n - w));
        engine.keptLiveParked.clear();
        lf_listLiveParked(engine);
    }
    const auto markStands = [&](std::int32_t number) {
        if (Stand* stand = gf_findStand(engine.parkStands.stands, number)) {
            gf_markStaticUse(engine, *stand);
        }
    };
    // Done before the parked traffic is placed, so that lf_addPtPositions finds these stands
    // marked when it looks for places.
    for (const KeptLiveParked& kept : engine.keptLiveParked) {
        markStands(kept.standNumber);
    }
    if (lf_requestParkedTraffic(p)) {
        lf_refreshPtPositions(engine, p);
    }
    // With parked traffic only nothing else is planned, whatever the request gave.
    if (ptOnly) {
        gf_setInfoMessage(fmt::format("ParkTraffic changes: {} to be removed, {} to be added",
                                      p.removeList.size(), engine.toParkStack.size()),
                          true);
        lf_applyRemovals(engine, p);
        return;
    }
    lf_settleFitStatics(engine, p, ptOnlySwitched);
    // Counts parked-traffic statics to be kept plus live aircraft. Option statics are not in it,
    // as they reach the keep list only in lf_keepStatics.
    const auto m = static_cast<std::int64_t>(p.keepList.size() + engine.keptLiveParked.size());
    for (const KeptStatic& kept : p.keepList) {
        markStands(kept.standNumber);
    }
    // The fit runs only if the candidates do not make up the difference exactly: with 40 wanted,
    // 10 on the stack and m = 25, 30 differs from 25 and it is called.
    if (w - static_cast<std::int64_t>(engine.toParkStack.size()) != m) {
        lf_fitStaticParking(engine, p, t, w, m);
    }
    lf_keepStatics(engine, p, t);
    for (const KeptStatic& kept : p.keepList) {
        if (!kept.switchName) {
            continue;
        }
        // A name change is made by removing the static and adding it again as a candidate of kind
        // 1 with the same stand, registration and parking time.
        engine.toParkStack.push_back({0, 1, kept.standNumber, gf_halfHoursSince(kept.parkSlot, t),
                                      kept.airline, kept.type, kept.name1, kept.name2, kept.registration,
                                      false});
        p.removeList.push_back({kept.callsign, kept.standNumber});
    }
    // These entries are now candidates, so leaving them on the keep list would make
    // lf_trimToWanted count them twice.
    std::erase_if(p.keepList, [](const KeptStatic& k) { return k.switchName; });
    lf_trimToWanted(engine, p, w);
    // Longest parked first, an age of 20 half-hours before one of 3. Sorting comes after the trim,
    // which therefore drops candidates from the end in the order they were added, not by age.
    std::sort(engine.toParkStack.begin(), engine.toParkStack.end(),
              [](const ParkCandidate& a, const ParkCandidate& b) { return a.halfHoursAgo > b.halfHoursAgo; });
    gf_setInfoMessage(fmt::format("Parking adjustments: {} to be removed, {} to be added\n",
                                  p.removeList.size(), engine.toParkStack.size()),
                      true);
    lf_applyRemovals(engine, p);
}

} // namespace vrn
