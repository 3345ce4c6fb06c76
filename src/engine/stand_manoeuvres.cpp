// The manoeuvres on and near a stand that the sparse reports do not show: pushing back or
// pulling out of a stand, the drive onto an assigned stand, and the arrival there.
#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "engine/engine.h"
#include "engine/live_motion.h"
#include "engine/motion_geometry.h"

namespace vrn {
namespace {

constexpr double kArrivedNm = 0.0010799136069114472; // 2 m

} // namespace

void gf_drive2Stand(TrafficEngine& engine, LiveAc& ac, const StandPick& stand) {
    AcMotion(engine, ac).drive2Stand(stand);
}

std::string AcMotion::standName() const {
    return engine_.slots.stands->standName(engine_, ac_.standNumber);
}

PosReport AcMotion::manoeuvreReport(const LatLon& at, EngineTick playTick) const {
    PosReport r;
    r.lat = at.latitude;
    r.lon = at.longitude;
    r.gs = ac_.standSpeed;
    r.playTick = playTick;
    return r;
}

// The last report decides the exit: if it lies ahead of the stand the aircraft pulls out,
// otherwise it is pushed back. For a stand heading of 90 degrees, a last report bearing 150 is 60
// off and leads to pullOut, one bearing 250 is 160 off and leads to pushBack. Rounding comes
// first, so 89.6 already counts as 90. At least one report must exist.
void AcMotion::chooseStandExit() {
    const PosReport& tail = ac_.reports.back();
    const double off = gf_normalizeAngle(LatLon{ac_.standLat, ac_.standLon}.bearingTo({tail.lat, tail.lon}) -
                                         ac_.standHeading);
    if (std::fabs(std::round(off * kRadToDeg)) < 90) {
        pullOut();
    } else {
        pushBack();
    }
}

void AcMotion::pullOut() {
    ac_.leavingStand = false;
    ac_.extrapolation = 0;
    const LatLon target =
        gf_destinationPoint({ac_.standLat, ac_.standLon}, ac_.standHeading, 2 * ac_.radiusNm * kFeetPerNm);
    head().gs = ac_.standSpeed;
    const PosReport p = manoeuvreReport(
        target, now() + gf_legTicks(gf_distanceNm({ac_.lat, ac_.lon}, target), ac_.standSpeed));
    // Only the head stays, as the start of the leg; reports still queued behind it would otherwise
    // come before the target.
    ac_.reports.resize(1);
    ac_.reports.push_back(p);
    ac_.setPhase(FlightPhase::taxi);
    ac_.targetBearing = ac_.heading;
    setLights(1, 1, 0, 1, 0, 1, 0);
    engine_.link.engineAutoStart(ac_.objectId);
    engine_.setThrottle(ac_, 0);
    engine_.setFlaps(ac_, 1);
    gf_log("{:8}: {:8} pulling out", standName(), ac_.identity.callsign);
}

// Lays the push straight back to p, with two possible ends one aircraft radius to either side of
// p. One end is queued and the other kept in pushBackAltEnd, until pushBackStages picks one or
// drops the turn. Without a stand number or a stand of that number it returns with reports and
// phase unchanged.
void AcMotion::pushBack() {
    ac_.extrapolation = 0;
    const double back = gf_normalizeHeading(ac_.standHeading + kPi);
    if (ac_.standNumber == 0) {
        return;
    }
    const auto stand = engine_.slots.stands->standByNumber(engine_, ac_.standNumber);
    if (!stand) {
        return;
    }
    const LatLon here{ac_.lat, ac_.lon};
    const LatLon p = gf_destinationPoint(here, back, 2.5 * stand->radiusNm * kFeetPerNm);
    const std::int32_t t1 = gf_legTicks(gf_distanceNm(here, p), ac_.standSpeed);
    head().gs = ac_.standSpeed;
    ac_.targetBearing = ac_.heading;
    // Backwards the nose follows the curve or nothing; a turn on the spot left from taxiing would
    // swing it round to the way back.
    ac_.turnToBearing = false;
    ac_.reports.resize(1);
    ac_.reports.push_back(manoeuvreReport(p, now() + t1));
    insertMidpoint();
    const PosReport& mid = next();
    const double sideFt = ac_.radiusNm * kFeetPerNm;
    // Right and left are meant looking backwards: for a stand heading of 0 the way back is 180 and
    // right lies at 270, which is the aircraft's left-hand side.
    const LatLon right = gf_destinationPoint(p, back + kPi / 2, sideFt);
    const LatLon left = gf_destinationPoint(p, back - kPi / 2, sideFt);
    // The side end is timed as a straight run from the midpoint, itself reached after half of t1.
    // If stand and aircraft both have radius r, p is due after 2.5 r of travel and the end after
    // 1.25 r + 1.6 r = 2.85 r, so the end stays later than p.
    const std::int32_t t2 = gf_legTicks(gf_distanceNm({mid.lat, mid.lon}, right), ac_.standSpeed);
    ac_.pushBackAltEnd = manoeuvreReport(right, now() + t1 / 2 + t2);
    PosReport other = ac_.pushBackAltEnd;
    other.lat = left.latitude;
    other.lon = left.longitude;
    ac_.reports.push_back(other);
    setLights(1, 1, 0, 1, 0, 1, 0);
    ac_.setPhase(FlightPhase::pushing_back);
    ac_.pushBackStage = 2;
}

// Counts down the 2 set by pushBack: the first call settles how the push ends, the second finishes
// it and starts the engines.
void AcMotion::pushBackStages() {
    --ac_.pushBackStage;
    if (ac_.pushBackStage == 1) {
        // The last report is the left end unless pushBackTurnRight swaps in the other. With fewer
        // than three reports there is no side end to swap or drop, so the queue stays as it is.
        if (ac_.pushBackTurnKnown && ac_.reports.size() >= 3) {
            if (ac_.pushBackTurnRight) {
                ac_.reports.back() = ac_.pushBackAltEnd;
            }
            buildTaxiCurve();
            // Set again from the leg time by the ground step when the next report moves.
            ac_.curveParamStep = 1.0 / std::max(gf_roundTicks(90 / ac_.turnStep / 100), 1);
            ac_.curveTurnDeg = 90;
        } else if (ac_.reports.size() >= 3) {
            ac_.reports.pop_back(); // straight back to the end of the push
        }
    } else if (ac_.pushBackStage <= 0) {
        ac_.targetBearing = ac_.heading;
        engine_.link.engineAutoStart(ac_.objectId);
        engine_.setThrottle(ac_, 0);
        engine_.setFlaps(ac_, 1);
        ac_.setPhase(FlightPhase::pushed_back);
        ac_.pushBackStage = 1;
        ac_.pushedBackDistance = 900;
        ac_.extrapolation = 0;
        ac_.leavingStand = false;
    }
}

// Appends two reports: s1 reaches the stand and s2 stands still there 50 ticks later. The drive
// takes at least 100 ticks, so a leg of 40 ticks still puts s1 100 and s2 150 ticks after the
// head's play tick.
void AcMotion::drive2Stand(const StandPick& stand) {
    if (ac_.reports.empty()) {
        gf_logWarning("{} empty sz?", "drive2Stand");
        return;
    }
    PosReport& tail = ac_.reports.back();
    const bool same = gf_samePosition(tail.lat, tail.lon, stand.lat, stand.lon);
    const std::int32_t t = std::max(
        gf_legTicks(gf_distanceNm({tail.lat, tail.lon}, {stand.lat, stand.lon}), ac_.standSpeed), 100);
    PosReport s1;
    s1.lat = stand.lat;
    s1.lon = stand.lon;
    s1.alt = ac_.alt;
    s1.gs = ac_.standSpeed;
    s1.track = stand.heading * kRadToDeg;
    s1.tas = ac_.standSpeed;
    s1.playTick = gf_tickPlus(head().playTick, t);
    s1.stopped = same;
    s1.hasHeading = head().hasHeading;
    s1.bank = ac_.bank;
    tail.gs = ac_.standSpeed;
    ac_.reports.push_back(s1);
    PosReport s2 = s1;
    s2.gs = 0;
    s2.tas = 0;
    s2.stopped = true;
    s2.playTick = gf_tickPlus(s1.playTick, 50);
    ac_.reports.push_back(s2);
    ac_.targetBearing = stand.heading;
    endExtrapolation();
}

// An arrival ends in one of three ways: the stand is already taken and the aircraft is removed, it
// is still too far off and goes back to taxi, or it parks. The occupied test must come before the
// stand is marked below, or the aircraft would find it taken by itself.
void AcMotion::checkArrivalAtStand() {
    StandsSlot& stands = *engine_.slots.stands;
    if (ac_.standNumber != 0) {
        if (const auto stand = stands.standByNumber(engine_, ac_.standNumber); stand && stand->occupied) {
            ac_.extrapolation = 1;
            engine_.removeAircraftFromSim(ac_);
            stands.setStandOccupied(engine_, stand->number, true); // the removal released it
            return;
        }
    }
    if (gf_distanceNm({ac_.lat, ac_.lon}, {ac_.standLat, ac_.standLon}) > kArrivedNm) {
        ac_.setPhase(FlightPhase::taxi);
        return;
    }
    ac_.setPhase(FlightPhase::parked);
    stands.setStandOccupied(engine_, ac_.standNumber, true);
    if (ac_.towed) {
        gf_log("          towed aircraft {} parks", ac_.identity.fullDescription());
    }
    head().stopped = true;
    ac_.parkTime = engine_.clock.now();
    ac_.creepLastDistance = 0;
    ac_.creepCount = 0;
    checkCargoStand();
    engine_.setParkedConfig(ac_);
    gf_log("{:8}: {:8} arrived at stand", standName(), ac_.identity.callsign);
    engine_.identityCheckQueue.push_back(ac_.acId);
    stands.addRealStandOption(engine_, ac_, 0);
    stands.checkMaxPark(engine_, 0);
}

void AcMotion::checkCargoStand() {
    if (ac_.standCargo || !ac_.cargo) {
        return;
    }
    if (engine_.slots.stands->clearStandCargo(engine_, ac_.standNumber)) {
        gf_log("{} stand: {}, cargo attribute set to false, {} parked here", engine_.parkAirport.icao,
               standName(), ac_.identity.fullDescription());
    }
}

} // namespace vrn
