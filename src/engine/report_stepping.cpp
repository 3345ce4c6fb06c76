// From one report to the next: the per-tick steps of a leg, the retiming of the next report,
// the synthesized reports that carry an aircraft on when its reports stop, and the per-tick
// integration of position and attitude.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/log.h"
#include "core/settings.h"
#include "engine/engine.h"
#include "engine/live_motion.h"
#include "engine/motion_geometry.h"

namespace vrn {
namespace {

// Seven days at 100 ticks a second; it keeps a parked aircraft in place without further reports.
constexpr EngineTick kWeekTicks = 60480000;
// Half a degree in radians, the unit of the headings that turnTowards compares.
constexpr double kTurnDeadband = 0.5 * kDegToRad;
// A great-circle leg shorter than this has no course worth following (0.2 m).
constexpr double kShortestCourseNm = 1e-4;
// More rounds than any queue can need: a report dropped, then one synthesized, each round.
constexpr int kMaxExtendRounds = 64;

} // namespace

double gf_reportDistanceNm(const PosReport& a, const PosReport& b) {
    return gf_distanceNm({a.lat, a.lon}, {b.lat, b.lon});
}

double gf_reportBearing(const PosReport& from, const PosReport& to) {
    return LatLon{from.lat, from.lon}.bearingTo({to.lat, to.lon});
}

bool gf_sameReportPosition(const PosReport& a, const PosReport& b) {
    return gf_samePosition(a.lat, a.lon, b.lat, b.lon);
}

// Stops at the largest or smallest tick instead of wrapping, so a report due very far ahead cannot
// turn into one long past.
EngineTick gf_tickPlus(EngineTick tick, std::int64_t offset) {
    EngineTick sum = 0;
    if (__builtin_add_overflow(tick, offset, &sum)) {
        return offset < 0 ? std::numeric_limits<EngineTick>::min() : std::numeric_limits<EngineTick>::max();
    }
    return sum;
}

EngineTick AcMotion::now() const {
    return engine_.engineTick.load();
}

// At least 25 ticks, also for a report already overdue, so the per-tick steps can be divided by it
// and a late report is reached within a quarter of a second instead of in one leap.
std::int32_t AcMotion::ticksUntil(const PosReport& report) const {
    const EngineTick ticks = std::max<EngineTick>(gf_tickPlus(report.playTick, -now()), 25);
    return static_cast<std::int32_t>(std::min<EngineTick>(ticks, std::numeric_limits<std::int32_t>::max()));
}

PosReport& AcMotion::head() {
    return ac_.reports.front();
}

// Needs two reports in the queue; nextPosMain sees to that before a leg is stepped.
PosReport& AcMotion::next() {
    return ac_.reports[1];
}

// Moves both limits 100 ticks towards 1000 from either side without passing it: 1250 goes to 1150,
// 1050 and then 1000, and 300 goes to 400.
void AcMotion::relaxRetimeLimits() {
    const auto relax = [](std::int32_t v) {
        return v > 1000 ? std::max(v - 100, 1000) : std::min(v + 100, 1000);
    };
    ac_.maxAdvanceTicks = relax(ac_.maxAdvanceTicks);
    ac_.maxDelayTicks = relax(ac_.maxDelayTicks);
}

// Stand number 0 stands for no stand; other code tests the number for being above zero.
void AcMotion::clearStandAssignment() {
    ac_.standLat = 0;
    ac_.standLon = 0;
    ac_.standHeading = 0;
    ac_.standNumber = 0;
    ac_.standCargo = false;
}

void AcMotion::setLights(int nav, int beacon, int landing, int taxi, int strobes, int logo, int cabin) {
    engine_.link.setLights(ac_.objectId, AcLights{nav, beacon, landing, taxi, strobes, logo, cabin});
}

void AcMotion::setThrottleFor(std::int32_t index) {
    engine_.setThrottle(ac_, ac_.category == AcCategory::Rotorcraft ? 4 : index);
}

void AcMotion::setLeversIdle() {
    if (ac_.category != AcCategory::Light) {
        engine_.link.setLevers(ac_.objectId, Levers{0, 0, 0});
    }
}

// Turns by at most turnStep in the direction of the signed difference and not past the wanted
// heading. Within half a degree it leaves the heading alone, which avoids swinging around the
// target.
void AcMotion::turnTowards(double wanted) {
    const double diff = gf_normalizeAngle(wanted - ac_.heading);
    if (std::fabs(diff) > kTurnDeadband) {
        ac_.heading =
            gf_normalizeHeading(ac_.heading + std::copysign(std::min(ac_.turnStep, std::fabs(diff)), diff));
    }
}

// Makes sure there are two reports, then prepares the leg between them. If the queue cannot be
// extended, an aircraft that is still active leaves the simulation.
void AcMotion::nextPosMain() {
    try {
        for (int round = 0;; ++round) {
            while (ac_.reports.size() < 2) {
                if (round == kMaxExtendRounds || !extendReportQueue()) {
                    // An aircraft the arrival check already removed is not removed again: that
                    // would release the stand the other aircraft holds.
                    if (ac_.simStatus == SimStatus::active) {
                        engine_.removeAircraftFromSim(ac_);
                    }
                    return;
                }
            }
            // Only a rotorcraft can stand still in the air. For the others the stopped report is
            // removed and the loop looks for another, which counts as a round and so cannot go on
            // for ever.
            if (!ac_.onGround && next().stopped && ac_.category != AcCategory::Rotorcraft) {
                ac_.reports.erase(ac_.reports.begin() + 1);
                continue;
            }
            stepToNextReport();
            return;
        }
    } catch (const std::exception& e) {
        gf_logWarning("{}: {} {}, sz:{}, fs:{}, st:{}", "nextPosMain", e.what(),
                      ac_.identity.fullDescription(), ac_.reports.size(), gf_flightPhaseName(ac_.phase),
                      gf_simStatusName(ac_.simStatus));
        // Logged here, where the aircraft's state is known, and passed on so that the caller still
        // learns of the failure.
        throw;
    }
}

void AcMotion::stepToNextReport() {
    // Curve and great circle belong to the leg just finished; left in place, advanceOneTick would
    // go on following them.
    ac_.curve.clear();
    ac_.curveParam = 0;
    ac_.greatCircleLeg = false;
    {
        const PosReport& h = head();
        PosReport& n = next();
        // Two equal positions have no bearing between them, so the report is marked as stopped and
        // the previous target bearing stays.
        if (!n.stopped && gf_sameReportPosition(h, n)) {
            n.stopped = true;
        }
        if (!n.stopped) {
            ac_.targetBearing = gf_reportBearing(h, n);
        }
    }
    if (ac_.onGround) {
        nextPosGround();
    } else {
        retimeAirReport();
    }
    // The retiming may have taken reports away; without a second one there is no leg to prepare,
    // and the head is kept.
    if (ac_.reports.size() < 2) {
        return;
    }
    const PosReport& n = next();
    if (n.stopped) {
        ac_.latStep = 0;
        ac_.lonStep = 0;
        if (!ac_.landingRoll && !ac_.departing) {
            const auto shorten = [](std::int32_t v) { return v > 1000 ? std::max(v - 100, 1000) : v; };
            ac_.maxAdvanceTicks = shorten(ac_.maxAdvanceTicks);
            ac_.maxDelayTicks = shorten(ac_.maxDelayTicks);
        }
    } else {
        // The steps run from where the aircraft is and not from the head report, so an offset left
        // by the last leg is gone on arrival. With 0.01 degrees of latitude to go in 200 ticks,
        // each tick adds 0.00005.
        const std::int32_t m = ticksUntil(n);
        ac_.latStep = (n.lat - ac_.lat) / m;
        // The delta crosses the date line the short way, where a plain difference would send the
        // aircraft around the globe.
        ac_.lonStep = gf_lonDelta(ac_.lon, n.lon) / m;
        const LatLon here{ac_.lat, ac_.lon};
        if (gf_legNearPole(here, {n.lat, n.lon}) && gf_distanceNm(here, {n.lat, n.lon}) > kShortestCourseNm) {
            ac_.greatCircleLeg = true;
            ac_.legStart = {ac_.lat, ac_.lon};
            ac_.legEnd = {n.lat, n.lon};
            ac_.legFraction = 0;
            ac_.legFractionStep = 1.0 / m;
        }
        if (ac_.onGround) {
            groundStep();
        } else {
            airStep();
        }
    }
    // The report being flown to becomes the head, and its successor is looked for at the next
    // call. This has to come last, because the steps above still need both.
    ac_.reports.pop_front();
}

// Moves the next report to the wanted time, but not beyond the allowed advance or delay. With
// limits of 1000 and a report due at tick 10000, a wanted 11500 becomes 11000 and 8000 becomes
// 9000. Synthesized reports have no reported time to respect and take the wanted one as it is.
void AcMotion::retimeNextReport(std::int32_t ticks) {
    PosReport& n = next();
    EngineTick target = gf_tickPlus(now(), ticks);
    if (ac_.extrapolation <= 0) {
        const EngineTick c = n.playTick;
        if (target > gf_tickPlus(c, ac_.maxDelayTicks)) {
            target = gf_tickPlus(c, ac_.maxDelayTicks);
        } else if (target < gf_tickPlus(c, -ac_.maxAdvanceTicks)) {
            target = gf_tickPlus(c, -ac_.maxAdvanceTicks);
        }
    }
    n.playTick = std::max(target, now());
}

void AcMotion::retimeAirReport() {
    const PosReport& h = head();
    const PosReport& n = next();
    // A rotorcraft that stops in the air is timed by the ground rule; for other aircraft the time
    // of a stopped report stays as it is.
    if (n.stopped) {
        if (ac_.category == AcCategory::Rotorcraft) {
            retimeGroundReport();
        }
        return;
    }
    double v = 0;
    // On the last leg to the runway only the head's speed counts, or 100 kt without one, so the
    // speed of the ground report does not stretch the leg.
    if (ac_.approach && !n.airborne) {
        v = h.gs > 0 ? h.gs : 100;
    } else {
        v = speedBetweenReports();
    }
    const std::int32_t t = gf_legTicks(gf_reportDistanceNm(h, n), v);
    retimeNextReport(std::max(t, 25));
}

void AcMotion::retimeGroundReport() {
    const PosReport& h = head();
    const PosReport& n = next();
    if (n.stopped) {
        // Standing still has no speed to time it by, so the gap between the two reports counts,
        // less the time already past the head: head at 1000, next at 1600 and now 1050 leave 550
        // ticks.
        const EngineTick dt = std::max<EngineTick>(n.playTick - h.playTick, 25);
        const EngineTick a = std::max<EngineTick>(h.playTick - now() + dt, 25);
        retimeNextReport(
            static_cast<std::int32_t>(std::min<EngineTick>(a, std::numeric_limits<std::int32_t>::max())));
        return;
    }
    // Reset for each leg, since the scaling below would otherwise build up from one leg to the
    // next.
    ac_.turnStep = ac_.turnRate;
    const double distance = gf_reportDistanceNm(h, n);
    const std::int32_t e = std::max(gf_legTicks(distance, speedBetweenReports()), 25);
    if (!ac_.curve.active() && !ac_.turnToBearing) {
        retimeNextReport(e);
        return;
    }
    // The turn in degrees over the turn rate in radians per tick, as the timing was tuned.
    const double h2 = ac_.turnToBearing ? ac_.standTurnDeg : ac_.curveTurnDeg;
    const std::int32_t m = std::max(gf_roundTicks(h2 / ac_.turnStep / 100), 1);
    if (h2 > 0 && distance > 0) {
        const double r = static_cast<double>(e) / m;
        // A large turn is scaled by the ratio of leg time to turn time, up to a cap that grows
        // with the angle: twice the rate at 60 degrees, three times from 90 degrees on.
        if (h2 > 45) {
            ac_.turnStep *= std::min(r, std::min(h2, 90.0) / 30);
            if (h2 >= 90) {
                // Sharp turns take time the reports may not allow for, so from 90 degrees on the
                // next report may move by at least 2000 ticks either way.
                ac_.maxAdvanceTicks = std::max(ac_.maxAdvanceTicks, 2000);
                ac_.maxDelayTicks = std::max(ac_.maxDelayTicks, 2000);
            }
        } else if (r >= 1.2) {
            // The smallest of three ratios sets the rate. With r = 2, a turn of 30 degrees and 60
            // m to go they are 2, 0.67 and 1, so the turn becomes 1.5 times as fast.
            const double u = std::min({r, r * 10 / h2, r * 30 / (kMetresPerNm * distance)});
            if (u > 0) {
                ac_.turnStep /= u;
            }
        } else if (r > 0) {
            // With less time than the turn needs the rate goes up: r = 0.5 doubles it.
            ac_.turnStep /= r;
        }
    }
    retimeNextReport(e);
}

// The mean of the two reported speeds, or, when both are zero, the speed that covers the distance
// in the time between them: 0.1 nm in 600 ticks is 60 kt. The result is at least 1 kt, so a leg
// time can be worked out from it.
double AcMotion::speedBetweenReports() const {
    const PosReport& h = ac_.reports[0];
    const PosReport& n = ac_.reports[1];
    if (h.gs != 0 || n.gs != 0) {
        // Speeds of +x and -x average 0; a leg is never flown at less than 1 kt.
        return std::max((h.gs + n.gs) / 2, 1.0);
    }
    EngineTick dt = n.playTick - h.playTick;
    if (dt < 26) {
        dt = 25;
    }
    return std::max(gf_reportDistanceNm(h, n) * kTicksPerHour / static_cast<double>(dt), 1.0);
}

// The signed turn in radians from the course of arrival to the leg after it; 0 if that leg is not
// known yet.
double AcMotion::turnAtNextReport() const {
    const auto& reports = ac_.reports;
    if (reports.size() < 3) {
        return 0;
    }
    if (ac_.greatCircleLeg) {
        // Near a pole the course changes along the leg itself: the turn is from the course it
        // arrives on.
        const double arriving = LatLon{reports[1].lat, reports[1].lon}.bearingTo(ac_.legStart) + kPi;
        return gf_normalizeAngle(gf_reportBearing(reports[1], reports[2]) - arriving);
    }
    return gf_normalizeAngle(gf_reportBearing(reports[1], reports[2]) - ac_.heading);
}

// True means that a report was added. On false nextPosMain removes the aircraft, unless the
// arrival check has already ended its active state.
bool AcMotion::extendReportQueue() {
    if (ac_.phase == FlightPhase::parking) {
        checkArrivalAtStand();
    } else if (ac_.phase == FlightPhase::pushed_back ||
               (ac_.phase == FlightPhase::taxi && !ac_.departing && !ac_.landingRoll)) {
        // An aircraft that runs out of reports on a taxiway holds there, but not on top of another
        // taxiing one: closer than 1.2 times the sum of both radii it is given up.
        for (const LiveAc& other : engine_.liveAcs) {
            if (&other != &ac_ && other.simStatus == SimStatus::active && other.onGround &&
                other.phase == FlightPhase::taxi && other.objectId != ac_.objectId &&
                gf_distanceNm({ac_.lat, ac_.lon}, {other.lat, other.lon}) <=
                    1.2 * (ac_.radiusNm + other.radiusNm)) {
                ac_.stalled = false;
                ac_.stallStartTick = 0;
                return false;
            }
        }
        if (ac_.stalled) {
            if (AIRBORNE_ONLY.value.load()) {
                return false;
            }
            // Whole minutes of 6000 ticks, compared with greater than: a limit of 5 lets the
            // aircraft hold until six full minutes have passed.
            const EngineTick minutes = (now() - ac_.stallStartTick) / 6000;
            if (minutes > MAX_HOLDING_MINUTES.value.load()) {
                return false;
            }
        } else {
            ac_.stallStartTick = now();
        }
        ac_.stalled = true;
        // The hold repeats the head's position for 3 s at a time, so the conditions above are
        // checked again every few seconds.
        PosReport hold = head();
        hold.playTick = gf_tickPlus(hold.playTick, 300);
        hold.gs = 0;
        hold.stopped = true;
        ac_.reports.push_back(hold);
        ac_.extrapolation = 1;
        return true;
    }
    if (ac_.simStatus != SimStatus::active) {
        return false; // the arrival check removed it
    }
    if (ac_.extrapolation < 0) {
        return false;
    }
    // The count runs down by one per synthesized report, and after the report with count 1 it
    // becomes -1, which marks the supply as used up. Ten on the ground thus carry an aircraft for
    // 30 s, eight in the air for 64 s.
    if (ac_.extrapolation > 0) {
        if (ac_.extrapolation == 1) {
            ac_.extrapolation = -1;
            return false;
        }
        extrapolateReport(ac_.extrapolation - 1);
        return true;
    }
    // Aircraft of a category switched off in the meantime are not carried on and leave once their
    // reports run out.
    if ((ac_.category == AcCategory::Light && !LIGHT_AIRCRAFT.value.load()) ||
        (ac_.category == AcCategory::HighPerf && !HIGH_PERF_AIRCRAFT.value.load()) ||
        (ac_.category == AcCategory::Rotorcraft && !HELICOPTERS.value.load())) {
        return false;
    }
    std::int32_t count = 0;
    if (ac_.onGround) {
        count = ac_.phase == FlightPhase::parked ? 1 : 10;
    } else {
        // At the edge of the traffic range the reports probably end because the aircraft has left
        // it, so it is not carried on.
        const UserAcState& user = engine_.userStateCopy;
        if (gf_positionKnown(user.latitude, user.longitude) &&
            gf_distanceNm({user.latitude, user.longitude}, {ac_.lat, ac_.lon}) >=
                trafficRangeNm.load() - 0.5) {
            return false;
        }
        const double parkElevation = engine_.parkAirport.set() ? engine_.parkAirport.elevationFt : 0.0;
        if (AIRBORNE_ONLY.value.load() && std::fabs(ac_.alt - parkElevation) <= 1000) {
            return false;
        }
        count = 8;
    }
    extrapolateReport(count);
    return true;
}

// Continues the head report by 3 s on the ground or 8 s in the air, along the current heading, and
// stores the count that extendReportQueue runs down.
void AcMotion::extrapolateReport(std::int32_t count) {
    ac_.extrapolation = count;
    PosReport r = head();
    const int dt = ac_.onGround ? 3 : 8;
    if (r.stopped || ac_.phase == FlightPhase::parked) {
        r.gs = 0;
        r.stopped = true;
    } else {
        double g = r.gs;
        if (ac_.onGround && ac_.landingRoll) {
            // Each report takes the next lower speed: 130 kt is followed by 80, 60, 30 and then 20
            // kt.
            g = g >= 140 ? 100 : g >= 100 ? 80 : g >= 80 ? 60 : g >= 60 ? 30 : 20;
            r.vs = 0;
        } else if (ac_.onGround && ac_.departing) {
            // The take-off run climbs a ladder of speeds: from 20 kt the reports go 40, 80, 110,
            // 150, 170 and 180 kt, with a climb rate from 150 kt on.
            if (g <= 30) {
                g = 40;
            } else if (g <= 60) {
                g = 80;
            } else if (g <= 100) {
                g = 110;
            } else if (g <= 140) {
                g = 150;
                r.vs = 600;
            } else if (g <= 160) {
                g = 170;
                r.vs = 1200;
            } else {
                g = 180;
                r.vs = 2400;
            }
        } else if (ac_.onGround) {
            g = 0;
            r.stopped = true;
        } else {
            if (!ac_.approach) {
                // Outside an approach each report loses 5 percent. On approach the first five of
                // eight, counts 8 to 4, lose 10 percent each, so 140 kt falls to about 83 kt and
                // then holds.
                g *= 0.95;
            } else if (count >= 4) {
                g *= 0.9;
            }
            g = std::max(g, 1.0);
        }
        r.gs = g;
        if (g > 0) {
            const LatLon moved =
                gf_destinationPoint({r.lat, r.lon}, ac_.heading, dt * 100 * g / kTicksPerHour * kFeetPerNm);
            // A move too small to tell the positions apart is marked as a stop, as there is no
            // bearing between them.
            r.stopped = gf_samePosition(moved.latitude, moved.longitude, r.lat, r.lon);
            r.lat = moved.latitude;
            r.lon = moved.longitude;
            if (ac_.approach && ac_.flareStage == 0) {
                r.vs = -667;
                r.alt -= dt * 10.005;
            }
            if (ac_.phase == FlightPhase::take_off) {
                r.vs = 1500;
                r.alt += dt * 25;
            }
            // A descent that reaches zero yields a ground report, which retimeAirReport then times
            // as the landing leg.
            r.airborne = r.alt > 0;
            r.alt = std::max(r.alt, 0.0);
        }
    }
    if (ac_.phase == FlightPhase::parked) {
        // The week lets a parked aircraft stand without being asked for reports again.
        r.playTick = gf_tickPlus(r.playTick, kWeekTicks);
        ac_.busy = false;
        engine_.slots.stands->setStandOccupied(engine_, ac_.standNumber, false);
    } else {
        r.playTick = gf_tickPlus(r.playTick, dt * 100);
    }
    ac_.reports.push_back(r);
}

// Moves position and heading first, then pitch, bank and altitude, and brings the coordinates back
// into range last. It only adds up steps that stepToNextReport and the code it calls have prepared
// for the leg.
void AcMotion::advanceOneTick() {
    if (ac_.curve.active()) {
        // Kept just below 1, so the aircraft waits at the end of the curve if the next report is
        // not due yet.
        ac_.curveParam = std::clamp(ac_.curveParam + ac_.curveParamStep, 0.0, 0.999999);
        if (const auto point = gf_bezierPoint(ac_.curve, ac_.curveParam)) {
            ac_.lat = point->lat;
            ac_.lon = point->lon;
            // In a pushback the aircraft moves tail first, so its nose points against the
            // direction of the curve.
            turnTowards(ac_.phase == FlightPhase::pushing_back ? point->heading + kPi : point->heading);
        } else {
            gf_log("{} error in curve at index: {:.2F}", ac_.identity.callsign, ac_.curveParam);
        }
    } else {
        bool courseHeading = false;
        switch (ac_.phase) {
        case FlightPhase::taxi:
        case FlightPhase::pushing_back:
        case FlightPhase::pushed_back:
            if (ac_.turnToBearing) {
                turnTowards(ac_.targetBearing);
            }
            break;
        case FlightPhase::parking:
            turnTowards(ac_.targetBearing);
            break;
        default:
            if (ac_.greatCircleLeg) {
                courseHeading = true;
            } else {
                ac_.heading = gf_normalizeHeading(ac_.heading + ac_.headingStep);
            }
            break;
        }
        // A pushed-back aircraft stands still, whatever steps are left from the leg before.
        if (ac_.phase != FlightPhase::pushed_back) {
            if (ac_.greatCircleLeg) {
                ac_.legFraction = std::min(ac_.legFraction + ac_.legFractionStep, 1.0);
                const LatLon at = gf_greatCirclePoint(ac_.legStart, ac_.legEnd, ac_.legFraction);
                ac_.lat = at.latitude;
                ac_.lon = at.longitude;
            } else {
                ac_.lat += ac_.latStep;
                ac_.lon += ac_.lonStep;
            }
        }
        if (courseHeading) {
            // The course here, taken towards the farther end of the leg where it is well defined.
            const LatLon here{ac_.lat, ac_.lon};
            // The bearing to a point close by is unreliable, so in the first half of the leg it is
            // taken to the end, and in the second half from the start, turned by half a circle.
            ac_.heading = gf_normalizeHeading(ac_.legFraction < 0.5 ? here.bearingTo(ac_.legEnd)
                                                                    : here.bearingTo(ac_.legStart) + kPi);
        }
    }
    if (ac_.phase == FlightPhase::take_off) {
        takeOffTick();
    } else {
        if (ac_.approach && !ac_.onGround && ac_.heightAboveGround <= 400) {
            flareTick();
        }
        if (ac_.derotating) {
            ac_.pitch += ac_.pitchStep;
            // The test follows the sign of the step, since the pitch can approach its resting
            // value from either side; it then takes that value exactly and the flare is over.
            const bool passed =
                ac_.pitchStep >= 0 ? ac_.pitch >= ac_.staticPitch : ac_.pitch <= ac_.staticPitch;
            if (passed) {
                ac_.pitch = ac_.staticPitch;
                ac_.pitchStep = 0;
                ac_.bank = 0;
                ac_.bankStep = 0;
                ac_.derotating = false;
                ac_.flareStage = 0;
            }
            ac_.bank += ac_.bankStep;
        } else if (ac_.flareStage > 0) {
            ac_.bank = std::clamp(ac_.bank + ac_.bankStep, -kPi, kPi);
            ac_.pitch = std::max(ac_.pitch + ac_.pitchStep, -4 * kDegToRad);
            // The altitude still changes during the flare, while the ground branch below leaves it
            // alone.
            ac_.alt += ac_.altStep;
        } else if (ac_.onGround) {
            ac_.pitch = ac_.staticPitch;
            ac_.bank = 0;
        } else {
            ac_.bank += ac_.bankStep;
            ac_.pitch += ac_.pitchStep;
            ac_.alt += ac_.altStep;
        }
    }
    // A step over the pole comes down on the opposite meridian: latitude 90.01 becomes 89.99 and
    // the longitude turns by 180 degrees, which the last line brings back into range.
    if (ac_.lat > 90) {
        ac_.lat = 180 - ac_.lat;
        ac_.lon += 180;
    } else if (ac_.lat < -90) {
        ac_.lat = -180 - ac_.lat;
        ac_.lon += 180;
    }
    ac_.lon = gf_normalizeLon(ac_.lon);
}

// --- The engine's slot ----------------------------------------------------------------------

void LiveMotion::decodeExisting(TrafficEngine& engine, LiveAc& ac, const PosReport& report) {
    // The AcMotion lives for this call only; whatever has to last until the next tick is kept in
    // the aircraft's record or the engine.
    AcMotion(engine, ac).decodeExisting(report);
}

void LiveMotion::nextPosMain(TrafficEngine& engine, LiveAc& ac) {
    AcMotion(engine, ac).nextPosMain();
}

void LiveMotion::stepMotion(TrafficEngine& engine, LiveAc& ac) {
    AcMotion(engine, ac).advanceOneTick();
}

bool LiveMotion::aheadOfUser(const TrafficEngine& engine, const LiveAc&, const PosReport& report) const {
    // The true heading is used as it is, in radians, while the track that replaces a missing one
    // is in degrees and has to be converted.
    const double heading =
        report.hasHeading && report.trueHeading ? *report.trueHeading : report.track * kDegToRad;
    return gf_aheadOfUser(engine, report.lat, report.lon, report.alt, heading, 1);
}

void LiveMotion::checkCargoStand(TrafficEngine& engine, LiveAc& ac) {
    AcMotion(engine, ac).checkCargoStand();
}

} // namespace vrn
