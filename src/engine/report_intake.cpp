// The engine's door for live traffic: each report of the data service either makes a new live
// aircraft or, after the timing, speed-jump and thinning checks and the merge of its identity,
// goes to the motion part as the next position of a known one.
#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "core/settings.h"
#include "engine/engine.h"
#include "liveries/livery_index.h"
#include "refdata/dbase_lookup.h"

namespace vrn {

namespace {

// The schedule plays a report at most 30 s after it arrives, give or take its place in the
// batch; one due a minute beyond that was stamped in the future.
constexpr EngineTick kFarAheadTicks = (30 + 60) * 100;

// 450 m and 20 m in nautical miles: closer reports on a straight line add nothing.
constexpr double kAirThinningNm = 0.2429805615550756;
constexpr double kGroundThinningNm = 0.010799136069114472;

// Both directions count, so a rise and a drop are judged alike: 12 kt to 120 kt is a jump, 12 kt
// to 119 kt is not. At 5 kt or less a factor of ten means little, so there the other speed has to
// reach 80 kt.
bool lf_speedJump(double g, double h) {
    return (g > 5 && h >= 10 * g) || (h > 5 && g >= 10 * h) || (g <= 5 && h >= 80) || (h <= 5 && g >= 80);
}

// Two reports dt seconds apart lie farther apart than either's speed, generously taken, allows.
// Below the floor a reported speed says too little (an airborne report without one), and a
// short move is position noise.
bool lf_offTrack(const PosReport& from, double dt, const PosReport& to) {
    constexpr double kFactor = 3.0;
    constexpr double kNoiseNm = 0.1;
    const double d = gf_distanceNm({from.lat, from.lon}, {to.lat, to.lon});
    // Written as a negation so that a distance that is not a number also counts as no deviation.
    if (!(d > kNoiseNm)) {
        return false;
    }
    const double floorKt = from.airborne || to.airborne ? 200.0 : 40.0;
    // The faster of the two speeds or the floor, times three. Two airborne reports at 250 kt allow
    // 750 kt, which is about 2.1 nm over 10 s.
    const double allowedKt = kFactor * std::max({std::fabs(from.gs), std::fabs(to.gs), floorKt});
    // The division needs dt above zero; the caller lets only later report times through to here.
    return d / dt * 3600.0 > allowedKt;
}

bool lf_thinnedOut(const PosReport& tail, const PosReport& report, double dt) {
    const double h = report.gs;
    const double trackChange = std::fabs(tail.track - report.track);
    if (report.airborne) {
        // The time limit is what the aircraft needs to cover the thinning distance: at 360 kt it
        // flies 0.1 nm a second, so a report up to about 2.4 s after the last one taken is
        // dropped.
        return h > 120 && trackChange <= 1 && dt <= kAirThinningNm / (h / 3600.0);
    }
    if (h <= 30 && trackChange <= 2) {
        // At 10 kt the 20 m take about 3.9 s. Below roughly 2.6 kt the cap of 15 s takes over, and
        // a standing aircraft, whose speed cannot be divided by, gets the same 15 s.
        const double limit = h > 0 ? std::min(15.0, kGroundThinningNm / (h / 3600.0)) : 15.0;
        return dt <= limit;
    }
    return false;
}

// The settings are read at each call, so a change applies to the next new aircraft. A value
// outside the listed categories is refused.
bool lf_categoryAllowed(AcCategory category) {
    switch (category) {
    case AcCategory::Light:
        return LIGHT_AIRCRAFT.value.load();
    case AcCategory::HighPerf:
        return HIGH_PERF_AIRCRAFT.value.load();
    case AcCategory::Rotorcraft:
        return HELICOPTERS.value.load();
    case AcCategory::Buzjets:
    case AcCategory::Large:
    case AcCategory::Heavy:
        return true;
    }
    return false;
}

// An empty reported field means nothing was reported, so it does not count as a difference and
// cannot wipe what is already known.
bool lf_differs(const std::string& ours, const std::string& reported) {
    return !reported.empty() && reported != ours;
}

} // namespace

// Exceptions end here, so one failing report does not stop its caller from going on with the next.
// Changes made before the throw stay in the record.
void TrafficEngine::applyReport(LiveAcReport& report) {
    try {
        if (refuseFarAhead(report)) {
            return;
        }
        applyReportUnguarded(report);
    } catch (const std::exception& e) {
        gf_logWarning("{} exception {}", "lf_applyReport", e.what());
    }
}

bool TrafficEngine::refuseFarAhead(const LiveAcReport& report) {
    const EngineTick now = engineTick.load();
    if (report.pos.playTick - now <= kFarAheadTicks) {
        return false;
    }
    // insert tells whether the id is new to the set, so an aircraft that keeps sending such
    // reports is logged once and refused each time.
    if (farAheadLogged_.insert(report.acId).second) {
        gf_logWarning("{} refused: due {:.0f} s ahead", report.flightInfo.fullDescription(),
                      static_cast<double>(report.pos.playTick - now) / 100.0);
    }
    return true;
}

// True within 108 ft on either side of the park airport's elevation: for 500 ft that is 392 to 608
// ft. Without a park airport the reference of -1000 ft lies at least 1000 ft from any altitude
// that passes the first test, so the answer is false.
bool TrafficEngine::belowParkElevation(double altFt) const {
    const double reference = parkAirport.set() ? parkAirport.elevationFt : -1000.0;
    return altFt > 0 && altFt < 10000 && std::fabs(altFt - reference) <= 108;
}

// The checks run from cheap and final to those that change the record: nothing but the off-track
// fields is written before mergeIdentity, and the last taken report moves on only once the report
// is accepted.
void TrafficEngine::applyReportUnguarded(LiveAcReport& report) {
    LiveAc* ac = findLive(report.acId);
    if (ac == nullptr) {
        const FlightInfo& info = report.flightInfo;
        // The same callsign and type under another id is taken as the same flight, so no second
        // aircraft is made. Without a callsign there is nothing to compare and the report goes on.
        if (!info.callsign.empty()) {
            for (const LiveAc& other : liveAcs) {
                if (other.identity.callsign == info.callsign && other.identity.icaoType == info.icaoType) {
                    return;
                }
            }
        }
        newLiveAcFromReport(report);
        return;
    }
    // These aircraft are being removed or respawned; a report added now would disturb the queue
    // the respawn has prepared.
    if (ac->simStatus == SimStatus::liveryrespawn || ac->simStatus == SimStatus::removingfromsim ||
        ac->dropped || ac->withdrawn || ac->removeAfterCreate) {
        return;
    }
    if (!ac->reports.empty()) {
        const PosReport& tail = ac->reports.back();
        const double dt = report.reportTime - ac->lastReportTime;
        // Repeated, older and nearly simultaneous reports end here, and so does a time that is not
        // a number. After this dt is above one second, as the division in lf_offTrack needs.
        if (report.reportTime == ac->lastReportTime || !(dt > 1.0)) {
            return;
        }
        if (lf_speedJump(tail.gs, report.pos.gs)) {
            return;
        }
        // Measured from the last report taken and not from the queue's tail, because the tail may
        // be a synthesized position that the aircraft never reported.
        if (lf_offTrack(ac->lastTakenReport, dt, report.pos)) {
            // One stray position is dropped, but a second one that fits the first stray at a
            // believable speed shows that the aircraft really is there, and then it is taken.
            const bool confirmed =
                ac->offTrackReport && report.reportTime > ac->offTrackTime &&
                !lf_offTrack(*ac->offTrackReport, report.reportTime - ac->offTrackTime, report.pos);
            if (!confirmed) {
                if (!ac->offTrackLogged) {
                    gf_logWarning("{} report {:.1f} nm off its track dropped", ac->identity.fullDescription(),
                                  gf_distanceNm({ac->lastTakenReport.lat, ac->lastTakenReport.lon},
                                                {report.pos.lat, report.pos.lon}));
                    ac->offTrackLogged = true;
                }
                // The newest stray becomes the candidate, so the next report is checked against
                // it. Strays that do not fit each other keep replacing one another.
                ac->offTrackReport = report.pos;
                ac->offTrackTime = report.reportTime;
                return;
            }
        }
        ac->offTrackReport.reset();
        // An aircraft carried on by synthesized reports takes a real one however close it is, so
        // thinning waits until the extrapolation is over.
        if (ac->extrapolation <= 0 && lf_thinnedOut(tail, report.pos, dt)) {
            return;
        }
    }
    if (ac->simStatus == SimStatus::buffer && belowParkElevation(report.pos.alt)) {
        return;
    }
    if (!mergeIdentity(*ac, report)) {
        return;
    }
    // Dropped reports leave this time alone, so dt grows across them: at 360 kt with reports every
    // 1.5 s, the first is thinned out at 1.5 s and the second is taken at 3 s.
    ac->lastReportTime = report.reportTime;
    ac->lastTakenReport = report.pos;
    slots.motion->decodeExisting(*this, *ac, report.pos);
}

void TrafficEngine::newLiveAcFromReport(LiveAcReport& report) {
    FlightInfo& info = report.flightInfo;
    if (!info.registration.empty()) {
        // The type on record for the registration replaces the reported one before the known-type
        // check, so a report with an unusable type can still make an aircraft.
        if (auto record = gf_lookupReg(info.registration); record && !record->type.empty()) {
            info.icaoType = record->type;
        }
    }
    if (gf_isKnownType(info.icaoType)) {
        newLiveAc(report);
    }
}

void TrafficEngine::newLiveAc(LiveAcReport& report) {
    FlightInfo& info = report.flightInfo;
    const AcCategory category = gf_aircraftCategory(info.icaoType);
    if (!lf_categoryAllowed(category) || belowParkElevation(report.pos.alt)) {
        return;
    }
    info.name1 = info.callsign;
    info.name2.clear();
    info.learnedChecked = false;
    AcTypeData typeData = gf_aircraftTypeData(info);
    typeData.turnStep = typeData.turnRate;
    typeData.maxClimbStep = gf_maxClimbStep(typeData.category);
    typeData.standSpeed = gf_standSpeed(typeData.category);
    typeData.acId = report.acId;
    // Has to be read before the record is added, since adding it changes the size. An index that
    // was current stays current, and one that was behind stays marked as behind.
    const bool indexed = liveByObjectSize_ == liveAcs.size();
    liveAcs.emplace_back(report.pos, typeData, report.reportTime);
    if (indexed) {
        liveByObjectSize_ = liveAcs.size(); // a new record has no object yet
    }
}

// True lets the report go on to the motion part. False stops it, either because its callsign
// belongs to a ghost of a live aircraft or because a respawn has rebuilt the queue.
bool TrafficEngine::mergeIdentity(LiveAc& ac, LiveAcReport& report) {
    if (ac.departing || ac.approach) {
        return true;
    }
    if (ac.simStatus == SimStatus::buffer) {
        mergeIdentityWhileBuffered(ac, report);
        return true;
    }
    if (ac.simStatus != SimStatus::active || ac.phase == FlightPhase::pushing_back || ac.extrapolation > 0) {
        return true;
    }
    // Both merges have to run, as each writes to the identity; joining them in one condition could
    // skip the second. mergeRoute answers true for unchanged, hence the negation.
    const bool routeChanged = !mergeRoute(ac, report);
    const bool registrationKept = mergeRegistration(ac, report);
    const bool respawn = registrationKept ? routeChanged : true;
    const std::string& callsign = report.flightInfo.callsign;
    FlightInfo& identity = ac.identity;
    // A callsign that only repeats the registration is not taken over. A callsign that is taken
    // leads on to the respawn even if route and registration stayed the same.
    if (!callsign.empty() && callsign != identity.callsign && callsign != identity.registration) {
        if (callsign.back() == '_') {
            if (slots.stands->isGhostOfLive(*this, callsign)) {
                return false;
            }
        } else {
            slots.stands->removeGhost(*this, callsign);
        }
        identity.callsign = callsign;
        identity.name1 = callsign;
        identity.name2.clear();
    } else if (!respawn) {
        return true;
    }
    if (!GUID_CHANGES.value.load()) {
        // The object stays as it is: its livery and the phase it flies in stay the record's.
        return true;
    }
    // Only a changed registration calls for another livery; after a change of route or callsign
    // the title is kept for the respawn.
    if (!registrationKept) {
        forgetLivery(ac);
    }
    gf_logIndented("{} respawns", identity.describe());
    liveryRespawn(ac);
    return false;
}

// No respawn is needed in this state, so reported values simply replace ours, and empty ones leave
// ours standing.
void TrafficEngine::mergeIdentityWhileBuffered(LiveAc& ac, const LiveAcReport& report) {
    FlightInfo& ours = ac.identity;
    const FlightInfo& theirs = report.flightInfo;
    for (auto member :
         {&FlightInfo::destination, &FlightInfo::origin, &FlightInfo::callsign, &FlightInfo::registration}) {
        if (lf_differs(ours.*member, theirs.*member)) {
            ours.*member = theirs.*member;
        }
    }
}

bool TrafficEngine::mergeRoute(LiveAc& ac, const LiveAcReport& report) {
    FlightInfo& ours = ac.identity;
    const FlightInfo& theirs = report.flightInfo;
    bool unchanged = true;
    // Blank ends are filled first. An end filled here equals the reported one, so the replacement
    // below, which needs both ends to differ, cannot follow in the same call.
    if (!theirs.destination.empty() && ours.destination.empty()) {
        ours.destination = theirs.destination;
        unchanged = false;
    }
    if (!theirs.origin.empty() && ours.origin.empty()) {
        ours.origin = theirs.origin;
        unchanged = false;
    }
    const bool bothKnown = !ours.origin.empty() && !ours.destination.empty() && !theirs.origin.empty() &&
                           !theirs.destination.empty();
    // One differing end is not enough: with A to B on record, a report of A to C changes nothing,
    // while C to D replaces both.
    if (bothKnown && ours.origin != theirs.origin && ours.destination != theirs.destination) {
        // A flight back to where it came from (the park airport) keeps its route.
        const bool returning = ours.origin == parkAirport.iata && theirs.destination == ours.origin;
        if (!returning) {
            ours.origin = theirs.origin;
            ours.destination = theirs.destination;
            unchanged = false;
            if (ac.onGround && ac.phase != FlightPhase::parking && ac.phase != FlightPhase::parked) {
                if (ac.phase != FlightPhase::taxi) {
                    ac.setPhase(FlightPhase::taxi);
                }
                // The bearing of the old route's movement is dropped, so the aircraft does not go
                // on turning towards it.
                ac.targetBearing = ac.heading;
            }
        }
    }
    return unchanged;
}

// True means that the livery may stay. The reported registration is stored in either case, so the
// same change is not examined again at the next report.
bool TrafficEngine::mergeRegistration(LiveAc& ac, LiveAcReport& report) {
    const std::string& reported = report.flightInfo.registration;
    if (reported.empty()) {
        return true;
    }
    const FlightInfo& ours = ac.identity;
    bool result = true;
    if (ours.registration.empty()) {
        result = !applyRegcodeChange(ac, report);
    } else if (ours.registration == reported) {
        result = true;
    } else if (ours.registration == ours.callsign) {
        // A registration that merely repeats the callsign is treated like a missing one and skips
        // the stricter callsign check of applyRegistrationChange.
        result = !applyRegcodeChange(ac, report);
    } else {
        result = !applyRegistrationChange(ac, report);
    }
    // Stored last, because applyRegcodeChange compares the reported registration with the old one.
    ac.identity.registration = reported;
    return result;
}

bool TrafficEngine::applyRegcodeChange(LiveAc& ac, const LiveAcReport& report) {
    const std::string& reported = report.flightInfo.registration;
    FlightInfo& ours = ac.identity;
    const std::string_view title = gf_regcodeTitle(reported);
    if (!title.empty()) {
        // The aircraft already wears the title that belongs to this registration, so a respawn
        // would change nothing.
        if (title == ac.containerTitle) {
            return false;
        }
        if (auto record = gf_lookupReg(reported)) {
            ours.airline = record->airl;
            ours.icaoType = record->type;
        }
        return true;
    }
    if (reported == ours.registration) {
        return false;
    }
    auto record = gf_lookupReg(reported);
    if (!record || (record->airl == ours.airline && record->type == ours.icaoType)) {
        return false;
    }
    // An airline that matches the record's operator counts as the same, even where the type
    // differs.
    if (!record->opr.empty() && record->opr == ours.airline) {
        return false;
    }
    ours.airline = record->opr.empty() ? record->airl : record->opr;
    ours.icaoType = record->type;
    return true;
}

bool TrafficEngine::applyRegistrationChange(LiveAc& ac, LiveAcReport& report) {
    FlightInfo& ours = ac.identity;
    auto record = gf_lookupReg(report.flightInfo.registration);
    if (!record || (record->airl == ours.airline && record->type == ours.icaoType)) {
        return false;
    }
    if (!record->opr.empty() && record->opr == ours.airline) {
        return false;
    }
    // A known registration is replaced only with a second witness: the airline derived from the
    // callsign has to match the record's airline or operator. The call writes that airline into
    // the report, which is why the report is not const.
    if (!report.flightInfo.setAirlineFromCallsign()) {
        return false;
    }
    const std::string& derived = report.flightInfo.airline;
    if (derived != record->airl && (record->opr.empty() || derived != record->opr)) {
        return false;
    }
    ours.airline = record->opr.empty() ? record->airl : record->opr;
    ours.icaoType = record->type;
    if (ac.phase == FlightPhase::parked && ac.standNumber > 0) {
        slots.stands->addRealStandOption(*this, ac, 0);
    }
    return true;
}

void TrafficEngine::forgetLivery(LiveAc& ac) {
    // Both the cached title and the one in the record have to go, or the old livery would be found
    // again.
    titleCache.erase(ac.acId);
    ac.containerTitle = {};
    if (ac.phase != FlightPhase::birth) {
        ac.setPhase(FlightPhase::birth);
    }
}

void TrafficEngine::liveryRespawn(LiveAc& ac) {
    try {
        if (ac.reports.empty()) {
            throw std::runtime_error("no report to respawn from");
        }
        // Copied before the front is changed: the copy becomes the new head, where the aircraft
        // reappears, and the old front becomes the report it moves to next.
        PosReport copy = ac.reports.front();
        if (ac.phase == FlightPhase::parked) {
            // A parked aircraft has nowhere to go, so later reports are discarded and both
            // remaining ones are marked as stopped. The heading is in radians and the track in
            // degrees.
            ac.reports.resize(1);
            ac.reports.front().stopped = true;
            ac.reports.front().track = ac.heading * kRadToDeg;
            copy.stopped = true;
        } else {
            // A moving aircraft reappears where it is now, which is usually between two reports.
            copy.lat = ac.lat;
            copy.lon = ac.lon;
            copy.alt = ac.alt;
            copy.bank = ac.bank;
            PosReport& head = ac.reports.front();
            head.stopped = std::fabs(head.lat - ac.lat) <= 1e-8 && std::fabs(head.lon - ac.lon) <= 1e-8;
        }
        copy.playTick = engineTick.load() + 1;
        ac.reports.push_front(copy);
        ac.simStatus = SimStatus::liveryrespawn;
        ac.headingOverride = ac.heading;
        // The object is about to be removed, so a selection that points to it has to be cleared
        // first.
        if (selectedObjectId != 0 && ac.objectId == selectedObjectId) {
            resetSelectedAc();
        }
        if (ac.objectId != 0) {
            removalQueue.push_back(ac.objectId);
        } else {
            gf_logWarning("{} removing act {} with objectid=0 ?", "liveryRespawn",
                          ac.identity.fullDescription());
            // Without an object no removal event will come back for it.
            ac.dropped = true;
        }
    } catch (const std::exception& e) {
        gf_logWarning("{}: {}", "liveryRespawn", e.what());
    }
}

} // namespace vrn
