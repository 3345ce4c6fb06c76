// How a leg on the ground is flown: along a curve through the next report where the path
// turns, with a midpoint where the speed changes or a sharp slow turn lies ahead, or with a turn
// on the spot; the throttle of a departing aircraft, the runway exit after landing, the start
// of the take-off run, and the hand-over of a stopped aircraft to the stand search.
#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "core/program_state.h"
#include "engine/engine.h"
#include "engine/live_motion.h"
#include "engine/motion_geometry.h"

namespace vrn {
namespace {

constexpr double kSharpTurnLegNm = 0.02699784017278618; // 50 m
constexpr double kSpeedChangeLegNm = 100 / kMetresPerNm;
constexpr double kParkTriggerNm = 0.018898488120950324; // 35 m

} // namespace

// Chooses how the coming leg is flown, by phase. In the default branch the queue may gain a
// midpoint or lose the report a curve bends through, and a parking try may cut it to its head, so
// next() can mean another report after each step.
void AcMotion::nextPosGround() {
    try {
        switch (ac_.phase) {
        case FlightPhase::pushing_back:
            pushBackStages();
            break;
        case FlightPhase::parked:
            ac_.maxDelayTicks = ac_.departing ? 5000 : 3000;
            ac_.maxAdvanceTicks = 3000;
            if (ac_.leavingStand) {
                chooseStandExit();
            }
            break;
        default: {
            auto& reports = ac_.reports;
            if (!next().stopped) {
                if (reports.size() >= 3) {
                    // A curve erases the report it bends through and leads to the one after; if
                    // that one is a stop, only the speed change is looked at.
                    if (reports[2].stopped) {
                        insertMidpointOnSpeedChange();
                    } else {
                        const double a = std::fabs(turnAtNextReport()) * kRadToDeg;
                        const EngineTick dt = next().playTick - head().playTick;
                        if (a <= 3) {
                            insertMidpointOnSpeedChange();
                        } else if (a > 45 && gf_reportDistanceNm(head(), next()) > kSharpTurnLegNm &&
                                   head().gs <= 43 && dt >= 0 && std::max<EngineTick>(dt, 25) >= 600) {
                            // At gs 10, a 90 degree turn after an 80 m leg of 700 ticks gets a
                            // midpoint; with a leg of 500 ticks it goes on to the curve below.
                            insertMidpoint();
                        } else if (a <= 160 && !gf_sameReportPosition(head(), reports[2])) {
                            buildTaxiCurve();
                            // Measured before the curve erased a report; turnAtNextReport would
                            // now look at a different corner.
                            ac_.curveTurnDeg = a;
                        } else {
                            insertMidpointOnSpeedChange();
                        }
                    }
                } else if (ac_.extrapolation <= 0) {
                    insertMidpointOnSpeedChange();
                }
                if (ac_.curve.active()) {
                    ac_.turnToBearing = false;
                } else {
                    ac_.standTurnDeg = gf_angleDiffDeg(ac_.targetBearing, ac_.heading);
                    ac_.turnToBearing = ac_.standTurnDeg > 3;
                }
            }
            // An aircraft whose previous phase was at a stand or leaving one is not parked again
            // at once, unless it is towed.
            const FlightPhase before = ac_.previousPhase;
            if (reports.back().stopped && ac_.phase == FlightPhase::taxi && parkAirportLoaded.load() &&
                (ac_.towed || (before != FlightPhase::pushing_back && before != FlightPhase::pushed_back &&
                               before != FlightPhase::parked))) {
                if (ac_.extrapolation > 0) {
                    // ac_.landed goes in as the stopped argument, which in LiveStands widens the
                    // search from 20 m to 55 m.
                    engine_.slots.stands->try2Park(engine_, ac_, ac_.landed);
                } else if (next().gs <= 5 &&
                           gf_distanceNm({ac_.lat, ac_.lon}, {reports.back().lat, reports.back().lon}) <=
                               kParkTriggerNm) {
                    engine_.slots.stands->try2Park(engine_, ac_, false);
                }
            }
            break;
        }
        }
        if (ac_.reports.size() >= 2) {
            retimeGroundReport();
        }
    } catch (const std::exception& e) {
        gf_log("{}: {}, {}, sz:{}", "nextPosGround", e.what(), ac_.identity.fullDescription(),
               ac_.reports.size());
        throw;
    }
}

void AcMotion::groundStep() {
    const PosReport& h = head();
    const PosReport& n = next();
    const bool rotorcraft = ac_.category == AcCategory::Rotorcraft;
    if (ac_.phase == FlightPhase::flying || ac_.phase == FlightPhase::parked) {
        ac_.setPhase(FlightPhase::taxi);
    } else if (ac_.departing) {
        // The next report's thresholds lie 5 above the head's, and the higher result wins: head 16
        // and next 26 give index 2.
        std::int32_t index = 0;
        if (rotorcraft || h.gs >= 25 || n.gs >= 30) {
            index = 4;
        } else if (h.gs >= 20 || n.gs >= 25) {
            index = 2;
        } else if (h.gs >= 15 || n.gs >= 20) {
            index = 1;
        }
        engine_.setThrottle(ac_, index);
    } else if (ac_.landingRoll) {
        if (gf_angleDiffDeg(ac_.heading, ac_.touchdownHeading) >= 15) {
            // Turned off the runway.
            engine_.setFlaps(ac_, 0);
            // Cleared before the landingRoll test below, so that the retime limits are relaxed in
            // this same step.
            ac_.landingRoll = false;
            ac_.touchdownHeading = 0;
            setThrottleFor(0);
            engine_.setSpoilers(ac_, false);
            setLeversIdle();
            setLights(1, 1, 0, 1, 0, 1, 1);
        } else if (h.gs <= 90) {
            engine_.setSpoilers(ac_, false);
            setLeversIdle();
            engine_.setFlaps(ac_, 1);
        }
    } else {
        setThrottleFor(0);
    }
    if (!ac_.landingRoll && !ac_.departing) {
        relaxRetimeLimits();
    }
    if (ac_.flareStage == 0 && ac_.phase != FlightPhase::take_off) {
        ac_.pitch = ac_.staticPitch;
        ac_.pitchStep = 0;
        ac_.bank = 0;
        ac_.bankStep = 0;
    }
    const std::int32_t m = ticksUntil(next());
    if (ac_.curve.active()) {
        // ticksUntil returns at least 25, so this cannot divide by zero; 200 ticks give a step of
        // 0.005.
        ac_.curveParamStep = 1.0 / m;
    }
    ac_.speedCmd = ac_.phase == FlightPhase::pushing_back ? -next().gs : next().gs;
    if (ac_.departing && ac_.phase != FlightPhase::take_off && head().gs >= 43) {
        const auto& reports = ac_.reports;
        const auto after = reports.begin() + 1;
        const bool slowClimb =
            std::any_of(after, reports.end(), [](const PosReport& r) { return r.vs <= 256; });
        const bool allAirborne =
            std::all_of(after, reports.end(), [](const PosReport& r) { return r.airborne; });
        // One report with vs of 256 or less holds the roll back until lift-off speed is reached
        // and all reports behind the head are airborne; otherwise the roll starts at once.
        if (slowClimb) {
            if (reachedLiftOffSpeed() && allAirborne) {
                ac_.altStep = ac_.maxClimbStep;
                startTakeOffRoll();
            }
        } else {
            // A height gain of 500 over 1000 ticks gives 0.5 a tick; the floor of 0.1 keeps the
            // step positive.
            ac_.altStep = allAirborne ? std::max(next().alt - ac_.alt, 0.1) / m : ac_.maxClimbStep;
            startTakeOffRoll();
        }
    }
}

void AcMotion::buildTaxiCurve() {
    auto& reports = ac_.reports;
    PosReport& n = reports[1];
    PosReport& r2 = reports[2];
    if (r2.gs == 0) {
        // This report becomes next() after the erase, and groundStep commands next().gs, so a zero
        // would command a standstill on the curve; 14 and 10 give 12.
        r2.gs = (n.gs + head().gs) / 2;
    }
    ac_.curve = gf_makeTaxiCurve(ac_.lat, ac_.lon, n.lat, n.lon, r2.lat, r2.lon);
    // Comes last, because n and r2 refer into the queue.
    reports.erase(reports.begin() + 1);
}

void AcMotion::insertMidpoint() {
    const PosReport& h = head();
    const PosReport& n = next();
    PosReport mid = h;
    mid.lat = (h.lat + n.lat) / 2;
    // A plain average of two longitudes on either side of the antimeridian would land on the far
    // side of the globe.
    mid.lon = gf_lonMean(h.lon, n.lon);
    mid.gs = (h.gs + n.gs) / 2;
    mid.alt = std::max((h.alt + n.alt) / 2, 0.0);
    mid.airborne = mid.alt > 0;
    mid.playTick = std::llround((static_cast<double>(h.playTick) + static_cast<double>(n.playTick)) / 2);
    // The copy of the head may carry a stop, which would mark the midpoint as one too.
    mid.stopped = false;
    ac_.reports.insert(ac_.reports.begin() + 1, mid);
}

void AcMotion::insertMidpointOnSpeedChange() {
    const PosReport& h = head();
    const PosReport& n = next();
    if ((h.gs > 0 || n.gs > 0) && std::fabs(h.gs - n.gs) > 5 &&
        gf_reportDistanceNm(h, n) >= kSpeedChangeLegNm) {
        // From gs 20 to 12 over 150 m the leg is split at gs 16; a difference of exactly 5 is left
        // alone.
        insertMidpoint();
    }
}

} // namespace vrn
