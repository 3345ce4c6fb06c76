// Decoding of the reports of existing aircraft into their queues, and the phase changes the
// reports decide: take-off, go-around, moving out of a push back, leaving or losing the stand.
#include <algorithm>

#include "core/log.h"
#include "core/settings.h"
#include "engine/engine.h"
#include "engine/live_motion.h"
#include "engine/motion_geometry.h"
#include "engine/motion_tables.h"

namespace vrn {
namespace {

constexpr double kStandLimitNm = 0.0458963282937365;   // 85 m
constexpr double kStandLeaveNm = 0.10799136069114472;  // 200 m
constexpr double kCreepStepNm = 0.0016198704103671706; // 3 m
constexpr double kTrimNearNm = 0.011879049676025918;   // 22 m
// Seven days in ticks of 10 ms: 7 * 86400 * 100.
constexpr EngineTick kWeekTicks = 60480000;

} // namespace

// Puts the limits back to their normal values, 3000 ticks (30 s), or 5000 (50 s) of delay for a
// departing aircraft. Without extrapolation under way nothing is touched.
void AcMotion::endExtrapolation() {
    if (ac_.extrapolation > 0) {
        ac_.extrapolation = 0;
        ac_.maxAdvanceTicks = 3000;
        ac_.maxDelayTicks = ac_.departing ? 5000 : 3000;
    }
}

// Pulls the head's play time to the next tick, so that updateLiveAc calls nextPosMain then instead
// of waiting for the time the head had.
void AcMotion::makeHeadDue() {
    if (!ac_.reports.empty()) {
        head().playTick = gf_tickPlus(now(), 1);
    }
}

// Works on its own copy of the report, as the filters rewrite its speed, stop flag or even
// position. A report goes through the phase's filter, may trim old stops from the queue, may start
// a take-off or go-around, and is then appended with a later play time than the tail.
void AcMotion::decodeExisting(PosReport report) {
    try {
        auto& reports = ac_.reports;
        // A backlog of more than 200 reports is not played off; the aircraft is removed.
        if (reports.size() > 200) {
            engine_.removeAircraftFromSim(ac_);
            return;
        }
        // A stalled aircraft is not moved over a large gap: if the new report lies beyond the
        // holding threshold from the head, the aircraft is removed.
        if (ac_.stalled && !reports.empty() &&
            gf_reportDistanceNm(head(), report) * kMetresPerNm > HOLDING_THRESHOLD_METERS.value.load()) {
            ac_.stalled = false;
            ac_.stallStartTick = 0;
            engine_.removeAircraftFromSim(ac_);
            return;
        }
        if (ac_.phase == FlightPhase::birth) {
            if (reports.empty() || !filterBirthReport(report)) {
                return;
            }
            report.playTick = std::max(report.playTick, gf_tickPlus(reports.back().playTick, 1));
            reports.push_back(report);
            return;
        }
        // False means that the report is not to be queued: it was dropped, or it only changed the
        // aircraft's state.
        if (!checkExtendingSituations(report)) {
            return;
        }
        if (reports.empty()) {
            reports.push_back(report);
            return;
        }
        // A copy, because the trimming below may erase the element itself.
        const PosReport tail = reports.back();
        if (!report.airborne && tail.stopped) {
            if (!report.stopped) {
                // The aircraft moves again after standing. The search goes back from the report
                // before the tail over at most five entries to the latest moving one, and never
                // reaches index 0, the head. If that one is under 1500 ticks (15 s) older than the
                // tail or within 22 m of the new report, the stops after it go. With 8 reports,
                // indices 6 to 2 are searched; if 4 is the moving one, 5 to 7 are erased.
                if (reports.size() >= 3) {
                    const std::size_t last = reports.size() - 2;
                    const std::size_t first = reports.size() >= 7 ? reports.size() - 6 : 1;
                    for (std::size_t i = last; i >= first; --i) {
                        const PosReport& r = reports[i];
                        if (r.stopped) {
                            continue;
                        }
                        if (tail.playTick - r.playTick < 1500 ||
                            gf_reportDistanceNm(r, report) <= kTrimNearNm) {
                            reports.erase(reports.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                          reports.end());
                        }
                        break;
                    }
                }
            } else if (reports.size() > 1 && std::all_of(reports.begin(), reports.end(),
                                                         [](const PosReport& r) { return r.stopped; })) {
                // A queue of nothing but stops shrinks to its head, so a long stand does not pile
                // up reports.
                reports.resize(1);
            }
        }
        // Keeps play times strictly rising: after a tail at 5000, a report for 4990 is played at
        // 5001.
        report.playTick = std::max(report.playTick, gf_tickPlus(tail.playTick, 1));
        if (!ac_.departing && ac_.onGround && ac_.simStatus == SimStatus::active) {
            if (ac_.landingRoll && tail.airborne && report.airborne) {
                // A go-around or touch-and-go: the phase stays as it is recorded.
                ac_.phase = FlightPhase::taxi;
                ac_.departing = true;
                engine_.setThrottle(ac_, 3);
                engine_.setSpoilers(ac_, true);
                engine_.setFlaps(ac_, 1);
                ac_.approach = false;
                ac_.landed = false;
                ac_.climbConfigured = false;
                setLights(1, 1, 1, 1, 1, 1, 0);
                ac_.maxDelayTicks = 5000;
                ac_.maxAdvanceTicks = 3000;
            } else if (!ac_.landingRoll && ac_.phase == FlightPhase::taxi &&
                       (report.airborne || (report.gs >= 43 && tail.gs >= 43))) {
                takeOffConfiguration();
            }
        }
        reports.push_back(report);
        // Head and follower both stand, so there is nothing to wait for: the head is made due and
        // takes over the newer speed.
        if (reports.size() == 2 && reports[0].stopped && reports[1].stopped) {
            makeHeadDue();
            reports[0].gs = reports[1].gs;
        }
    } catch (const std::exception& e) {
        gf_logWarning("{} exception {}", "decodeExisting", e.what());
        throw;
    }
}

// Returns false for a report to be dropped and may turn one into a stop. With no tail to compare
// with, or for rotorcraft, no rejection applies.
bool AcMotion::filterBirthReport(PosReport& report) {
    if (ac_.reports.empty()) {
        return true;
    }
    const PosReport& tail = ac_.reports.back();
    report.stopped = gf_sameReportPosition(report, tail);
    if (ac_.category == AcCategory::Rotorcraft) {
        return true;
    }
    // A standstill is not believed when the report is airborne, the active aircraft is off the
    // ground, or a departing one still reports speed after a tail at or above the limit.
    const auto standingRejected = [&](double speedLimit) {
        return report.airborne || (ac_.simStatus == SimStatus::active && !ac_.onGround) ||
               (ac_.departing && report.gs > 0 && tail.gs >= speedLimit);
    };
    if (report.stopped) {
        if (standingRejected(30)) {
            return false;
        }
        report.gs = std::min(report.gs, 0.0);
        return true;
    }
    // 1.5e-4 degrees of latitude are about 17 m. So small a shift counts as standing: the report
    // becomes a copy of the tail with speed 0. The copy includes the tail's play time, which
    // decodeExisting then raises by one tick.
    if (std::fabs(report.lat - tail.lat) < 1.5e-4 && std::fabs(gf_lonDelta(tail.lon, report.lon)) < 1.5e-4) {
        if (standingRejected(50)) {
            return false;
        }
        report = tail;
        report.gs = 0;
        report.stopped = true;
        return true;
    }
    if (report.gs == 0 && (ac_.departing || report.airborne)) {
        return tail.gs < 50;
    }
    return true;
}

// Decides by phase whether the report is queued (true) or not (false), and makes the phase changes
// that its distance from the stand or the aircraft calls for.
bool AcMotion::checkExtendingSituations(PosReport& report) {
    switch (ac_.phase) {
    case FlightPhase::parking:
    case FlightPhase::parked: {
        if (ac_.simStatus != SimStatus::active && ac_.simStatus != SimStatus::liveryrespawn &&
            ac_.simStatus != SimStatus::removingfromsim) {
            return false;
        }
        ac_.busy = true;
        const double d = gf_distanceNm({ac_.standLat, ac_.standLon}, {report.lat, report.lon});
        // The limit is 85 m, or 170 m when the previous phase was parking.
        const double limit = kStandLimitNm * (ac_.previousPhase == FlightPhase::parking ? 2 : 1);
        if (d <= limit) {
            ac_.parkTime = engine_.clock.now();
            // Detects slow movement inside the limit; a last distance of 0 means not yet measured.
            // Each gain of 3 m counts as a step, and the aircraft leaves after three steps and
            // half its radius, or at once beyond a full radius. With a radius of 30 m and
            // distances of 5, 11, 16 and 21 m, the third step makes 16 m in all and it leaves.
            // Coming 3 m back restarts the count but keeps the base.
            if (ac_.creepLastDistance == 0) {
                ac_.creepBaseDistance = ac_.creepLastDistance = d;
                ac_.creepCount = 0;
            } else if (d >= ac_.creepLastDistance + kCreepStepNm) {
                ac_.creepLastDistance = d;
                ++ac_.creepCount;
                const double moved = d - ac_.creepBaseDistance;
                if ((ac_.creepCount > 2 && moved >= ac_.radiusNm / 2) || moved > ac_.radiusNm) {
                    leaveStand(report);
                    return true;
                }
            } else if (d <= ac_.creepLastDistance - kCreepStepNm) {
                ac_.creepCount = 0;
            }
            ac_.leavingStand = false;
            return false;
        }
        if (ac_.phase == FlightPhase::parking) {
            ac_.setPhase(FlightPhase::taxi);
            report.stopped = false;
            return true;
        }
        // Up to 200 m is taken as leaving the stand; farther off, the aircraft is removed instead
        // of being driven there. The stand rule is told first, while the record is still intact.
        if (d <= kStandLeaveNm) {
            leaveStand(report);
            return true;
        }
        engine_.slots.stands->addRealStandOption(engine_, ac_, 3);
        engine_.removeAircraftFromSim(ac_);
        return false;
    }
    case FlightPhase::pushing_back:
        // During the push back reports are never queued; in stage 2 they only give the side of the
        // turn. The true heading comes first and is in radians, the track is in degrees and counts
        // as absent when 0. A track of 100 against a heading of 80 degrees gives +20, a right
        // turn.
        if (!STRAIGHT_PBS_ONLY.value.load() && ac_.pushBackStage == 2) {
            if (report.hasHeading && report.trueHeading) {
                ac_.pushBackTurnRight = gf_normalizeAngle(*report.trueHeading - ac_.heading) > 0;
                ac_.pushBackTurnKnown = true;
            } else if (report.track != 0) {
                ac_.pushBackTurnRight = gf_normalizeAngle(report.track * kDegToRad - ac_.heading) > 0;
                ac_.pushBackTurnKnown = true;
            }
        }
        return false;
    case FlightPhase::pushed_back: {
        const double d = gf_distanceNm({ac_.lat, ac_.lon}, {report.lat, report.lon});
        // Moves off beyond 2.75 radii if the distance has also grown since the last report, or
        // beyond 6 radii in any case. For a radius of 30 m that is 82.5 m and 180 m.
        if ((d > 2.75 * ac_.radiusNm && d > ac_.pushedBackDistance) || d > 6 * ac_.radiusNm) {
            report.stopped = false;
            if (ac_.extrapolation > 0) {
                makeHeadDue();
                endExtrapolation();
            }
            ac_.pushBackTurnKnown = false;
            ac_.pushBackStage = 0;
            ac_.setPhase(FlightPhase::taxi);
            clearStandAssignment();
            ac_.stalled = false;
            ac_.stallStartTick = 0;
            return true;
        }
        // The start tick is set only on the first report of the wait, so later ones do not restart
        // it.
        if (!ac_.stalled) {
            ac_.stalled = true;
            ac_.stallStartTick = now();
        }
        ac_.pushedBackDistance = d;
        return false;
    }
    case FlightPhase::taxi:
    case FlightPhase::take_off:
    case FlightPhase::flying: {
        if (ac_.approach || ac_.landingRoll) {
            return checkNewPosDuringLanding(report);
        }
        if (!filterBirthReport(report)) {
            return false;
        }
        if (ac_.extrapolation <= 0) {
            return true;
        }
        if (ac_.reports.empty()) {
            gf_logWarning("{} empty sz?", "checkExtendingSituations");
            return false;
        }
        // In the air, a report that lies 100 degrees or more off the heading is dropped and the
        // extrapolation goes on, so the aircraft does not turn back to it.
        if (!ac_.onGround &&
            gf_angleDiffDeg(gf_reportBearing(ac_.reports.back(), report), ac_.heading) >= 100) {
            return false;
        }
        makeHeadDue();
        endExtrapolation();
        ac_.stalled = false;
        ac_.stallStartTick = 0;
        return true;
    }
    case FlightPhase::birth:
        return true;
    }
    return true;
}

// Keeps the landing path running forward: queued reports that the new one would lie behind are
// taken off, or the new one is refused. Returns false when it is not to be queued.
bool AcMotion::checkNewPosDuringLanding(PosReport& report) {
    auto& reports = ac_.reports;
    if (reports.empty()) {
        gf_logWarning("{} empty sz?", "checkNewPosDuringLanding");
        return false;
    }
    if (gf_sameReportPosition(report, reports.back())) {
        return false;
    }
    const auto offDeg = [&](const PosReport& from) {
        return gf_angleDiffDeg(gf_reportBearing(from, report), ac_.heading);
    };
    if (reports.size() >= 2) {
        // Drops up to two tail reports, but both size tests make sure one always remains for the
        // code below.
        if (offDeg(reports.back()) >= 90) {
            reports.pop_back();
            if (reports.size() >= 2 && offDeg(reports.back()) >= 90) {
                reports.pop_back();
            }
        }
    } else {
        const double off = offDeg(reports.front());
        if (ac_.approach) {
            if (off >= 90) {
                return false;
            }
        } else if (off >= 150) {
            if (ac_.extrapolation > 0) {
                return false;
            }
            // On the landing roll, a point almost straight behind replaces the queue's start with
            // the aircraft's present position, due on the next tick, so the path continues from
            // where it is.
            PosReport restart = reports.front();
            restart.lat = ac_.lat;
            restart.lon = ac_.lon;
            restart.playTick = gf_tickPlus(now(), 1);
            reports.clear();
            reports.push_back(restart);
        }
    }
    endExtrapolation();
    const PosReport& tail = reports.back();
    // Compared again because the tail may now be an earlier report than the one tested at the top.
    if (gf_sameReportPosition(report, tail)) {
        report.stopped = true;
    } else {
        report.stopped = false;
        // Above 40 the speed may not rise while landing: 130 after 120 becomes 120, whereas 35
        // after 30 stays.
        if (report.gs > tail.gs && report.gs > 40) {
            report.gs = tail.gs;
        }
    }
    return true;
}

void AcMotion::leaveStand(PosReport& report) {
    report.stopped = false;
    ac_.leavingStand = true;
    // If the previous phase was parked already, only the two flags above are set; the stand is not
    // released a second time.
    if (ac_.previousPhase == FlightPhase::parked) {
        return;
    }
    if (ac_.extrapolation > 0) {
        if (ac_.phase == FlightPhase::parked) {
            if (ac_.landed) {
                // The parked report lies a week ahead of the time it was made.
                if (const auto window = gf_towedWindowTicks(ac_.category); window && !ac_.reports.empty()) {
                    // Adding the week back gives the age of the parked report. Made at tick 60000,
                    // it has play time 60540000; at tick 60500 the age is 500. This must come
                    // before makeHeadDue, which overwrites the play time.
                    const EngineTick age = now() - head().playTick + kWeekTicks;
                    ac_.towed = age < *window;
                }
                ac_.landed = false;
            }
            makeHeadDue();
        }
        endExtrapolation();
    }
    engine_.slots.stands->addRealStandOption(engine_, ac_, 2);
    engine_.slots.stands->setStandOccupied(engine_, ac_.standNumber, false);
    if (ac_.phase != FlightPhase::parked) {
        ac_.setPhase(FlightPhase::parked);
    }
}

} // namespace vrn
