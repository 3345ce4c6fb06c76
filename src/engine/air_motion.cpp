// Everything an aircraft does in the air: the vertical profile, pitch, heading and bank towards
// the next report, the configuration by height, the approach and flare near the park airport,
// the take-off decision, rotation and climb-out, and the window ahead of the user aircraft.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/log.h"
#include "engine/engine.h"
#include "engine/live_motion.h"
#include "engine/motion_geometry.h"
#include "engine/motion_tables.h"

namespace vrn {
namespace {

constexpr double kFlarePitch = -4 * kDegToRad; // nose up
constexpr double kLevelPitch = -0.05235987755982989;

struct AheadLimits {
    double distanceNm;
    double heightBandFt;
    double corridorFt;
};
constexpr AheadLimits kAheadLimits[] = {{4, 1000, 700}, {6, 3000, 4000}};

double lf_qnh() {
    return g_engineQnh.load();
}

bool lf_isRotorcraft(const LiveAc& ac) {
    return ac.category == AcCategory::Rotorcraft;
}

} // namespace

// The corridor follows the tested aircraft's heading, not the user's: the line from the user to it
// is split into parts along and across that heading, and it must point away from the user. In the
// narrow window (index 0) at 2 nm, an angle of 3 degrees gives about 636 ft across and passes; 4
// degrees gives about 848 ft and fails.
bool gf_aheadOfUser(const TrafficEngine& engine, double lat, double lon, double altFt, double headingRad,
                    int index) {
    const AheadLimits& limits = kAheadLimits[index == 0 ? 0 : 1];
    const UserAcState& user = engine.userStateCopy;
    const LatLon userPos{user.latitude, user.longitude};
    const double d = gf_distanceNm(userPos, {lat, lon});
    if (d > limits.distanceNm || std::fabs(altFt - user.altitude) >= limits.heightBandFt) {
        return false;
    }
    const double a = gf_normalizeAngle(headingRad - userPos.bearingTo({lat, lon}));
    const double along = std::cos(a) * d * kFeetPerNm;
    if (along <= 0) {
        return false;
    }
    return std::fabs(std::sin(a)) * d * kFeetPerNm <= limits.corridorFt;
}

bool gf_removeIfAheadOfUser(TrafficEngine& engine, LiveAc& ac, int index) {
    return AcMotion(engine, ac).removeIfAheadOfUser(index);
}

// True means that the removal was requested, not that the record is gone: removeAircraftFromSim
// marks the record or queues its object.
bool AcMotion::removeIfAheadOfUser(int index) {
    if (!gf_aheadOfUser(engine_, ac_.lat, ac_.lon, ac_.alt, ac_.heading, index)) {
        return false;
    }
    engine_.removeAircraftFromSim(ac_);
    return true;
}

// Sets the per-tick steps that lead from the present state to the next report, so the queue must
// hold a head and a next one. Dividing ft/min by 6000 gives feet per tick, which is 100 ticks a
// second.
void AcMotion::airStep() {
    auto& reports = ac_.reports;
    if (ac_.phase != FlightPhase::take_off && ac_.phase != FlightPhase::flying) {
        ac_.setPhase(FlightPhase::flying);
    }
    ac_.speedCmd = next().tas;
    ac_.vsFpm = next().vs;
    const double hag = ac_.heightAboveGround;
    // From stage 1 on flareTick owns altStep and the pitch step, so both calculations below are
    // skipped.
    if (ac_.flareStage == 0) {
        const PosReport& h = head();
        const std::int32_t m = ticksUntil(next());
        const auto descendAt = [&](double v) {
            next().vs = v;
            ac_.vsFpm = v;
            ac_.altStep = v / 6000;
        };
        if (h.airborne && next().airborne) {
            if (ac_.approach) {
                // Two reports at the same altitude low on the approach would level the aircraft
                // off, so a descent rate is worked out instead.
                if (next().alt == h.alt && hag <= 1000 && next().vs + h.vs <= 100) {
                    descendAt(approachDescentRate());
                } else {
                    ac_.altStep = (next().alt - ac_.alt) / m;
                }
            } else {
                // Outside the approach, an aircraft within 1000 ft of the ground climbs at 0.2 ft
                // a tick (1200 ft/min) or more even when its reports descend; higher up only the
                // climb is capped.
                const double t = (next().alt - ac_.alt) / m;
                ac_.altStep = hag <= 1000 ? std::min(ac_.maxClimbStep, std::max(t, 0.2))
                                          : std::min(t, ac_.maxClimbStep);
            }
        } else if (h.airborne) {
            if (lf_qnh() <= 1013 && engine_.parkAirport.set()) {
                ac_.altStep = (engine_.parkAirport.elevationFt - ac_.alt) / m;
            } else {
                descendAt(lf_qnh() > 1013 ? approachDescentRate() : -601);
            }
            engine_.setGear(ac_, true);
        } else if (next().airborne) {
            setClimbStep();
        } else {
            // Neither report is airborne, so the summed rates decide: above 100 outside the
            // approach the aircraft is climbing and a later airborne report is sought, otherwise
            // it descends.
            const double rateSum = std::accumulate(reports.begin(), reports.end(), 0.0,
                                                   [](double sum, const PosReport& r) { return sum + r.vs; });
            if (!ac_.approach && rateSum > 100) {
                bool skipped = false;
                const auto lastN = static_cast<std::int32_t>(std::min<std::size_t>(reports.size() - 1, 10));
                for (std::int32_t n = 3; n <= lastN && !skipped; ++n) {
                    skipped = skipToAirborneReport(n);
                }
                if (!skipped) {
                    next().vs = std::max(next().vs, 601.0);
                    ac_.vsFpm = next().vs;
                    ac_.altStep = ac_.vsFpm / 6000;
                }
            } else {
                descendAt(approachDescentRate());
            }
            engine_.setGear(ac_, true);
        }
    }
    // Counted again because skipToAirborneReport may have replaced and retimed the next report.
    const std::int32_t m = ticksUntil(next());
    if (ac_.phase != FlightPhase::take_off && ac_.flareStage == 0) {
        // Descents are capped and then halved, so they tilt the nose less than climbs. A rate of
        // -600 gives a target of 1.9 degrees nose up, 2400 gives 11.8 degrees nose up, and -3000
        // or steeper gives 2.5 degrees nose down.
        double p = next().vs;
        p = p < 0 ? std::max(p, -3000.0) / 2 : std::min(p, 2400.0);
        const double target = kLevelPitch - p / 600 * 2.2 * kDegToRad;
        const double limit = gf_pitchRateLimit(ac_.category);
        ac_.pitchStep = std::clamp((target - ac_.pitch) / m, -limit, limit);
    }
    const PosReport& n = next();
    double e = 0;
    if (n.hasHeading && n.bank && n.trueHeading && hag < (ac_.approach ? 2000 : 1000)) {
        e = gf_normalizeAngle(*n.trueHeading - ac_.heading);
    } else {
        e = turnAtNextReport();
    }
    ac_.headingStep = e / m;
    if (n.bank) {
        ac_.bankStep = (*n.bank - ac_.bank) / m;
    } else {
        setBankStep(e, m);
    }
    // The cruise and lights flags clear each other, so each set of lights is sent once per
    // crossing of 10000 ft.
    if (head().alt >= 10000) {
        if (!ac_.cruiseConfigured) {
            ac_.cruiseConfigured = true;
            ac_.lightsConfigured = false;
            setLights(1, 1, 0, 0, 0, 0, 1);
            setThrottleFor(3);
            engine_.setGear(ac_, false);
            engine_.setFlaps(ac_, 0);
        }
    } else {
        airborneConfiguration();
    }
}

// Averages the first two reports' rates and steepens the result by 6 ft/min for each hPa above
// 1013.25: -700 and -800 at 1023.25 give -750 - 60 = -810. Level or climbing reports still end at
// -601.
double AcMotion::approachDescentRate() const {
    if (ac_.heightAboveGround <= 100) {
        return -600;
    }
    const double v = (ac_.reports[1].vs + ac_.reports[0].vs) / 2 - (lf_qnh() - 1013.25) * 6;
    return std::min(v, -601.0);
}

// A next report at or below the present altitude gives level flight, so it cannot push a departing
// aircraft down.
void AcMotion::setClimbStep() {
    const PosReport& n = next();
    ac_.altStep = n.alt > ac_.alt ? std::min((n.alt - ac_.alt) / ticksUntil(n), ac_.maxClimbStep) : 0.0;
}

// Makes the n-th report, counted from 1, the next one by erasing those between it and the head:
// with n = 4, two go and reports[3] becomes reports[1]. On false the queue is untouched.
bool AcMotion::skipToAirborneReport(std::int32_t n) {
    auto& reports = ac_.reports;
    if (n < 2 || reports.size() < static_cast<std::size_t>(n) || !reports[n - 1].airborne) {
        return false;
    }
    for (std::int32_t i = 0; i < n - 2 && reports.size() > 2; ++i) {
        reports.erase(reports.begin() + 1);
    }
    const std::int32_t t = gf_legTicks(gf_reportDistanceNm(head(), next()), speedBetweenReports());
    retimeNextReport(std::max(t, 25));
    setClimbStep();
    return true;
}

// Bank has the opposite sign to the turn. The limit bounds the angle and the rate bounds the step,
// so a short leg may end before the target is reached.
void AcMotion::setBankStep(double headingChange, std::int32_t ticks) {
    const double limit = gf_bankLimit(ac_.category);
    const double rate = gf_bankRate(ac_.category);
    const double target = std::clamp(headingChange, -limit, limit);
    ac_.bankStep = std::clamp((-target - ac_.bank) / ticks, -rate, rate);
}

void AcMotion::airborneConfiguration() {
    if (!ac_.lightsConfigured) {
        ac_.lightsConfigured = true;
        ac_.cruiseConfigured = false;
        setLights(1, 1, 1, 1, 1, 1, 1);
    }
    const bool airliner = ac_.category == AcCategory::Buzjets || ac_.category == AcCategory::Large ||
                          ac_.category == AcCategory::Heavy;
    const double hag = ac_.heightAboveGround;
    if (hag <= (airliner ? 2050 : 625)) {
        approachConfiguration();
        return;
    }
    relaxRetimeLimits();
    engine_.link.setCabinLights(ac_.objectId, 1);
    ac_.departing = false;
    ac_.approach = false;
    const double d = head().vs;
    if (d <= -250 && ac_.throttleIndex == 3) {
        setThrottleFor(2);
    } else if (d > 400 && ac_.throttleIndex == 4) {
        setThrottleFor(3);
    }
    if (hag >= 2400) {
        engine_.setGear(ac_, false);
        engine_.setFlaps(ac_, 0);
        return;
    }
    if (d > 100) {
        return;
    }
    // The airliner categories left for approachConfiguration at 2050 ft, so they get only flaps 1
    // here. A light aircraft in descent gets 1 below 2400 ft and 2 on a later step below 2000.
    if (hag >= 2000) {
        if (ac_.flapsIndex == 0) {
            engine_.setFlaps(ac_, 1);
        }
    } else if (ac_.flapsIndex == 0) {
        engine_.setFlaps(ac_, 1);
    } else if (ac_.flapsIndex == 1) {
        engine_.setFlaps(ac_, 2);
    }
}

// Switches between approach and climb; the approach and climbConfigured flags keep each from being
// set up twice in a row. An approach starts only within 10 nm of the park airport, and leaving
// that circle without a clear descent ends it. Resetting flareStage gives altitude and pitch back
// to airStep.
void AcMotion::approachConfiguration() {
    engine_.link.setCabinLights(ac_.objectId, 0);
    const EngineParkAirport& park = engine_.parkAirport;
    const bool near = park.set() && gf_distanceNm({ac_.lat, ac_.lon}, {park.lat, park.lon}) <= 10;
    if (head().vs <= -250) {
        if (!ac_.approach && near) {
            setThrottleFor(1);
            engine_.setFlaps(ac_, 3);
            engine_.setGear(ac_, true);
            engine_.identityCheckQueue.push_back(ac_.acId);
            ac_.approach = true;
            ac_.climbConfigured = false;
            clearStandAssignment();
            ac_.rotationTicks = 1;
            ac_.maxDelayTicks = ac_.departing ? 5000 : 3000;
            ac_.maxAdvanceTicks = 3000;
        }
    } else if ((head().vs > 600 || (ac_.approach && !near)) && !ac_.climbConfigured) {
        relaxRetimeLimits();
        engine_.setThrottle(ac_, 4);
        engine_.setGear(ac_, false);
        engine_.setFlaps(ac_, 0);
        ac_.climbConfigured = true;
        ac_.flareStage = 0;
        ac_.approach = false;
    }
}

// Advances one stage at most per call, at 30, 20, 10 and 3 ft above the CG height. With a CG of 12
// ft the flare starts at 42 ft and the sink eases at 32, 22 and 15. The step and the head's rate
// must agree: -450 / 6000 = -0.075.
void AcMotion::flareTick() {
    const double hag = ac_.heightAboveGround;
    const double cg = ac_.cgHeightFt;
    const auto stage = [&](double altStep, double headRate) {
        ac_.runwayElevation.reset();
        ac_.altStep = altStep;
        head().vs = headRate;
        ++ac_.flareStage;
    };
    switch (ac_.flareStage) {
    case 0: {
        if (!ac_.runwayElevation && engine_.parkAirport.set()) {
            ac_.runwayElevation = engine_.parkAirport.elevationFt;
        }
        const double h = ac_.runwayElevation ? ac_.alt - *ac_.runwayElevation : hag;
        ac_.flareHeight = h;
        if (std::min(hag, h) <= cg + 30) {
            ac_.pitchStep = (kFlarePitch - ac_.pitch) / std::max(ac_.flareTicks, 1);
            ac_.altStep = -0.1;
            head().vs = -601;
            ac_.flareStage = 1;
        }
        break;
    }
    case 1:
        if (hag <= cg + 20) {
            stage(-0.075, -450);
        }
        break;
    case 2:
        if (hag <= cg + 10) {
            engine_.setThrottle(ac_, 0);
            stage(-0.05, -300);
        }
        break;
    case 3:
        if (hag <= cg + 3) {
            stage(-0.025, -150);
        }
        break;
    default:
        break;
    }
}

// Every report after the head must show lift-off speed, so a single slow one holds the take-off
// back; a rotorcraft or a lone report passes at once.
bool AcMotion::reachedLiftOffSpeed() const {
    const auto& reports = ac_.reports;
    if (reports.size() <= 1 || lf_isRotorcraft(ac_)) {
        return true;
    }
    const double liftOff = gf_liftOffSpeed(ac_.category);
    return std::all_of(reports.begin() + 1, reports.end(),
                       [&](const PosReport& r) { return r.gs >= liftOff; });
}

void AcMotion::takeOffConfiguration() {
    if (ac_.towed) {
        gf_logWarning("towed aircraft takes-off? {}", ac_.identity.fullDescription());
    }
    ac_.departing = true;
    engine_.setThrottle(ac_, 0);
    engine_.setSpoilers(ac_, false);
    engine_.setFlaps(ac_, 1);
    ac_.approach = false;
    ac_.landed = false;
    ac_.climbConfigured = false;
    setLights(1, 1, 1, 1, 1, 1, 0);
    ac_.maxDelayTicks = 5000;
    ac_.maxAdvanceTicks = 3000;
}

// Starts the countdown that takeOffTick runs, with the way to rotationPitch spread over it; the
// minimum of 1 avoids dividing by 0. Heading step and curve are cleared so that the roll stays
// straight.
void AcMotion::startTakeOffRoll() {
    ac_.rotationTicks = std::max(ac_.rotationTime, 1);
    ac_.bank = 0;
    ac_.bankStep = 0;
    ac_.pitchStep = (ac_.rotationPitch - ac_.pitch) / ac_.rotationTicks;
    if (!ac_.departing) {
        takeOffConfiguration();
    }
    ac_.setPhase(FlightPhase::take_off);
    ac_.headingStep = 0;
    ac_.curve.clear();
    if (ac_.landingRoll) {
        ac_.landingRoll = false;
        ac_.approach = false;
        ac_.landed = false;
        engine_.setThrottle(ac_, 4);
        engine_.setSpoilers(ac_, true);
        engine_.setFlaps(ac_, 1);
    }
}

// rotationTicks is the clock: positive while the nose rises, then negative while altStep is phased
// in at a tenth, a fifth and a half, about 100 ticks each. An altStep of 0.5 yields some 5 + 10 +
// 25 = 40 ft before the full step applies. Pitch is negative nose up, so a greater value has not
// reached its target yet.
void AcMotion::takeOffTick() {
    ac_.rotationTicks = std::max(ac_.rotationTicks - 1, -1000);
    const std::int32_t d = ac_.rotationTicks;
    if (d > 0) {
        ac_.onGround = false;
        if (ac_.pitch > ac_.rotationPitch) {
            ac_.pitch += ac_.pitchStep;
        }
        return;
    }
    ac_.bank = std::clamp(ac_.bank + ac_.bankStep, -kPi, kPi);
    if (ac_.pitch > ac_.climbPitch) {
        ac_.pitch += (ac_.climbPitch - ac_.rotationPitch) / std::max(ac_.pitchUpTicks, 1);
    }
    if (d == 0) {
        return;
    }
    if (d >= -99) {
        ac_.alt += ac_.altStep / 10;
    } else if (d >= -199) {
        ac_.alt += ac_.altStep / 5;
    } else if (d >= -299) {
        ac_.alt += ac_.altStep / 2;
    } else if (d == -300) {
        // The count falls by 1 a call and meets -300 once, so the gear command goes out once.
        engine_.setGear(ac_, false);
        ac_.alt += ac_.altStep;
    } else {
        ac_.alt += ac_.altStep;
        if (ac_.pitch <= ac_.climbPitch) {
            ac_.pitchStep = 0;
            // Below 800 ft the phase stays take_off even at climb pitch; the change to flying
            // hands the pitch to airStep.
            if (ac_.heightAboveGround >= 800) {
                setThrottleFor(3);
                ac_.setPhase(FlightPhase::flying);
                ac_.rotationTicks = 1;
            }
        }
    }
}

} // namespace vrn
