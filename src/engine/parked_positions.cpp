// Parked traffic: each aircraft the data service reports parked at the park airport becomes a
// candidate on the stand it stands on, and at a re-plan the statics made from parked traffic
// follow the current answer.
#include <algorithm>
#include <unordered_map>

#include "core/log.h"
#include "core/settings.h"
#include "core/textfile.h"
#include "engine/engine.h"
#include "engine/live_stands.h"
#include "engine/stand_use.h"
#include "engine/static_parking.h"
#include "refdata/dbase_lookup.h"

namespace vrn {

namespace {

// 110 / 1852 = 0.0594 nautical miles; the search distance lf_addPtPositions hands to
// gf_findFreeStand.
constexpr double k110MetresNm = 0.05939524838012959;

// The callsign is tried as reported and with '_' appended, so a report for ABC12 also counts as
// seen when the set holds ABC12_.
bool lf_seenReport(const TrafficEngine& engine, const ParkedAcReport& report) {
    const std::string& callsign = report.flightInfo.callsign;
    return engine.seenIdsCopy.contains(report.acId) || engine.seenCallsignsCopy.contains(callsign) ||
           engine.seenCallsignsCopy.contains(callsign + '_');
}

// The candidates of the stack by stand number, kept up to date while reports add to the stack.
class StackByStand {
public:
    // Holds a reference to the vector and records positions rather than pointers, so the stack may
    // reallocate as it grows. Erasing or reordering entries while this object is in use would make
    // the recorded positions wrong.
    explicit StackByStand(const std::vector<ParkCandidate>& stack) : stack_(stack) { update(); }
    // Takes in the candidates pushed since the last call.
    void update() {
        // seen_ is the first position not yet indexed, so a repeated call without new candidates
        // does nothing and no candidate is entered twice.
        for (; seen_ < stack_.size(); ++seen_) {
            byStand_[stack_[seen_].standNumber].push_back(seen_);
        }
    }
    // Gives positions in the stack, or null when no candidate is on that stand. The number is
    // widened to the signed 64-bit key type, so it compares by value with the stand numbers of the
    // candidates.
    const std::vector<std::size_t>* on(std::uint32_t number) const {
        const auto it = byStand_.find(static_cast<std::int64_t>(number));
        return it != byStand_.end() ? &it->second : nullptr;
    }

private:
    const std::vector<ParkCandidate>& stack_;
    std::size_t seen_ = 0;
    std::unordered_map<std::int64_t, std::vector<std::size_t>> byStand_;
};

// A candidate on an overlapping stand leaves too little room for the reported aircraft.
bool lf_crowdedByCandidate(TrafficEngine& engine, const StackByStand& byStand, const Stand& stand,
                           double halfSpan) {
    for (const std::uint32_t number : stand.overlapping) {
        const std::vector<std::size_t>* candidates = byStand.on(number);
        if (candidates == nullptr) {
            continue;
        }
        const LatLon other = gf_standPosition(engine, number);
        for (const std::size_t i : *candidates) {
            // Two half spans must fit between the stand centres: 0.010 and 0.012 need 0.022, so a
            // distance of 0.020 is too little. An exact fit passes, as the comparison is strict.
            if (gf_halfWingspan(engine.toParkStack[i].type) + halfSpan >
                gf_distanceNm(LatLon{stand.lat, stand.lon}, other)) {
                return true;
            }
        }
    }
    return false;
}

// A parked-traffic static already on the stand: it goes (false) or is repeated and the report
// passed over (true).
bool lf_settleWithPtStatic(TrafficEngine& engine, StaticParking& p, const ParkedAcReport& report,
                           const Stand& stand, ParkSlot now) {
    // Statics carry their callsign with a '*' at the end, report callsigns do not. A static that
    // is the reported aircraft itself is skipped here and matched by name later, in
    // lf_refreshPtPositions.
    const std::string starred = report.flightInfo.callsign + '*';
    for (StaticAc& ac : engine.staticAcs) {
        if (ac.candidateKind != 0 || ac.standNumber != stand.number || ac.identity.callsign == starred) {
            continue;
        }
        const ParkSlot reportSlot = gf_parkSlotBefore(now, report.slot);
        // The later arrival gets the stand, and a tie goes to the report. With the static parked
        // at week slot 100, a report from slot 102 or 100 sends it away, while one from slot 97
        // leaves it there. After false the caller pushes the report as a candidate.
        if (gf_weekSlot(reportSlot) >= gf_weekSlot(ac.parkSlot)) {
            ac.simStatus = SimStatus::removingfromsim;
            p.removeList.push_back({ac.identity.callsign, ac.standNumber});
            return false;
        }
        // Takes the '*' off again, since candidates hold plain names and lf_refreshPtPositions
        // appends the star when it builds its index. The check is needed because pop_back on an
        // empty string is undefined.
        std::string name1 = ac.identity.callsign;
        if (!name1.empty()) {
            name1.pop_back();
        }
        // The static goes on the stack as a candidate with its own id, stand and parking time, so
        // that lf_refreshPtPositions can find it by name on the same stand and keep it.
        engine.toParkStack.push_back({ac.parkedTrafficId, 0, stand.number,
                                      gf_halfHoursSince(ac.parkSlot, now), ac.identity.airline,
                                      ac.identity.icaoType, name1, "", ac.identity.registration, true});
        return true;
    }
    return false;
}

} // namespace

// One matching feature is enough. Registrations count only when the report has one; otherwise two
// aircraft with no registration would be taken for the same.
bool lf_reportMatchesLive(const ParkedAcReport& report, const LiveAc& live) {
    const FlightInfo& r = report.flightInfo;
    return report.acId == live.acId || r.callsign == live.identity.callsign ||
           r.callsign + '_' == live.identity.callsign ||
           (!r.registration.empty() && r.registration == live.identity.registration);
}

// Turns the stored reports into candidates of kind 0, in the order of the reports. The wanted
// number limits the stack only while other statics are planned too; with parked traffic only, all
// reports are tried, even when the wanted number is 0.
void lf_addPtPositions(TrafficEngine& engine, StaticParking& p) {
    const bool ptOnly = RT_PARKTRAFFIC_ONLY.value.load();
    const std::int64_t w = lf_wantedStaticCount(engine);
    if (w == 0 && !ptOnly) {
        return;
    }
    const ParkSlot now = gf_timeOfWeekNow(engine);
    // Each report looks at the stands near it only; a large airport has thousands.
    const PositionGrid grid = gf_standGrid(engine);
    StackByStand byStand(engine.toParkStack);
    for (ParkedAcReport& report : p.parkedReports) {
        // Brings in what the previous round pushed, be it a report or a repeated static, before
        // lf_crowdedByCandidate reads the index.
        byStand.update();
        if (!ptOnly && static_cast<std::int64_t>(engine.toParkStack.size()) >= w) {
            break;
        }
        FlightInfo& info = report.flightInfo;
        if (info.callsign.empty() || lf_seenReport(engine, report) ||
            std::any_of(engine.liveAcs.begin(), engine.liveAcs.end(),
                        [&](const LiveAc& live) { return lf_reportMatchesLive(report, live); })) {
            continue;
        }
        bool cargo = false;
        if (!info.registration.empty()) {
            if (const auto record = gf_lookupReg(info.registration)) {
                cargo = record->cargo;
            }
        }
        // The airline is derived from the callsign only when the report has none, with PVT as the
        // fallback. As info refers to the stored report, the value stays there for a later pass
        // over the same reports.
        if (info.airline.empty() && !info.setAirlineFromCallsign()) {
            info.airline = "PVT";
        }
        StaticAc probe;
        // Overwrites only the AcTypeData part of the probe. Cargo, category and radius are set
        // afterwards so that this assignment cannot replace them.
        static_cast<AcTypeData&>(probe) = gf_aircraftTypeData(info);
        probe.cargo = cargo;
        probe.category = gf_aircraftCategory(info.icaoType);
        probe.radiusNm = gf_halfWingspan(info.icaoType);
        Stand* stand =
            gf_findFreeStand(engine, LatLon{report.lat, report.lon}, probe, k110MetresNm, false, &grid);
        if (stand == nullptr) {
            gf_logIndented("[{:10}: {:8x} {:8} {:12}, hh:{} ===> no stand for PT {}", report.standName,
                           report.acId, info.callsign, info.registration, report.slot,
                           fmt::format("{:.6f},{:.6f}", report.lat, report.lon));
            continue;
        }
        // Of two reports that lead to the same stand the first one wins: its candidate marks the
        // stand below, and the second is passed over here.
        if (stand->reserved || stand->staticUse) {
            continue;
        }
        // A blocked stand is not ruled out as such. It is refused only when a candidate on an
        // overlapping stand is too close for this wingspan, so two small aircraft may still stand
        // side by side.
        if (stand->blocked && lf_crowdedByCandidate(engine, byStand, *stand, probe.radiusNm)) {
            continue;
        }
        // True means the static has already put itself on the stack, so adding the report as well
        // would plan two aircraft for one stand.
        if (lf_settleWithPtStatic(engine, p, report, *stand, now)) {
            continue;
        }
        // report.slot is an age in half-hours, not a time of day; lf_settleWithPtStatic likewise
        // counts it back from now.
        engine.toParkStack.push_back({report.acId, 0, stand->number, report.slot, probe.identity.airline,
                                      probe.identity.icaoType, info.callsign, "", info.registration, true});
        gf_markStaticUse(engine, *stand);
    }
}

// Compares the parked-traffic statics with the new candidates. A static found again on its stand
// goes to the keep list and its candidate leaves the stack; the others are listed for removal.
// What stays on the stack is new. When the request gives false, statics and stack are left
// untouched.
void lf_refreshPtPositions(TrafficEngine& engine, StaticParking& p) {
    if (!lf_requestParkedTraffic(p)) {
        return;
    }
    lf_addPtPositions(engine, p);
    auto& stack = engine.toParkStack;
    // Candidates by starred name and by registration; an empty text names nothing, or every
    // static without a registration would match the first candidate without one. A candidate
    // taken by a static is erased at the end, the others keeping their order.
    std::unordered_map<std::string, std::vector<std::size_t>> byName;
    std::unordered_map<std::string, std::vector<std::size_t>> byRegistration;
    for (std::size_t i = 0; i < stack.size(); ++i) {
        // A candidate is indexed under both names, so a static is found whichever of the two it
        // carries.
        for (const std::string* name : {&stack[i].name1, &stack[i].name2}) {
            if (!name->empty()) {
                byName[*name + '*'].push_back(i);
            }
        }
        if (!stack[i].registration.empty()) {
            byRegistration[stack[i].registration].push_back(i);
        }
    }
    // Candidates are only flagged during matching, because erasing one would shift the positions
    // held in both indexes.
    std::vector<bool> taken(stack.size(), false);
    // The largest possible value, so std::min prefers a real position: 5 and kNone give 5, 5 and 3
    // give 3.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    const auto firstOf = [&](const auto& index, const std::string& key) {
        const auto it = key.empty() ? index.end() : index.find(key);
        if (it != index.end()) {
            for (const std::size_t i : it->second) {
                // A candidate already matched is passed over, so two statics cannot both be kept
                // on the strength of one candidate.
                if (!taken[i]) {
                    return i;
                }
            }
        }
        return kNone;
    };
    for (StaticAc& ac : engine.staticAcs) {
        // Statics that lf_settleWithPtStatic has just marked for removal are no longer active,
        // which keeps them from being listed a second time.
        if (ac.candidateKind != 0 || ac.simStatus != SimStatus::active) {
            continue;
        }
        bool stays = false;
        if (!engine.seenIdsCopy.contains(ac.parkedTrafficId)) {
            const std::size_t found = std::min(firstOf(byName, ac.identity.callsign),
                                               firstOf(byRegistration, ac.identity.registration));
            // The stand must match as well. If the aircraft is now reported on another stand, its
            // static goes and the candidate stays on the stack to be placed there.
            if (found != kNone && stack[found].standNumber == ac.standNumber) {
                p.keepList.push_back({ac.identity.callsign, ac.identity.name1, ac.identity.name2,
                                      ac.identity.registration, ac.identity.airline, ac.identity.icaoType,
                                      ac.parkSlot, ac.standNumber, false});
                taken[found] = true;
                stays = true;
            }
        }
        if (!stays) {
            ac.simStatus = SimStatus::removingfromsim;
            p.removeList.push_back({ac.identity.callsign, ac.standNumber});
        }
    }
    // Closes the gaps in place: with B taken, A B C D becomes A C D and kept ends at 3. The check
    // on kept avoids moving an element onto itself.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (!taken[i]) {
            if (kept != i) {
                stack[kept] = std::move(stack[i]);
            }
            ++kept;
        }
    }
    stack.resize(kept);
    gf_log("{} new parking position{} from PT", stack.size(), gf_plural(stack.size()));
}

} // namespace vrn
