// How a live aircraft moves between its reports: the decoding of new reports into its queue and
// its flight phases, the steps from one report to the next in the air and on the ground, the
// synthesized reports when reports stop, the stand manoeuvres and the per-tick integration.
// Everything runs on the engine's thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/geo.h"
#include "core/reports.h"
#include "engine/engine_slots.h"

namespace vrn {

class TrafficEngine;
struct LiveAc;

// The engine's motion slot filled with this motion.
class LiveMotion : public MotionSlot {
public:
    void decodeExisting(TrafficEngine& engine, LiveAc& ac, const PosReport& report) override;
    void nextPosMain(TrafficEngine& engine, LiveAc& ac) override;
    void stepMotion(TrafficEngine& engine, LiveAc& ac) override;
    // The window of index 1 around the report.
    bool aheadOfUser(const TrafficEngine& engine, const LiveAc& ac, const PosReport& report) const override;
    void checkCargoStand(TrafficEngine& engine, LiveAc& ac) override;
};

// The limit sets of the ahead-of-user window: 0 the conflict rules', 1 the spawn's.
bool gf_aheadOfUser(const TrafficEngine& engine, double lat, double lon, double altFt, double headingRad,
                    int index);
// Removes the aircraft when it flies in the window ahead of the user aircraft; true when removed.
bool gf_removeIfAheadOfUser(TrafficEngine& engine, LiveAc& ac, int index);
// The drive onto a stand just assigned by the stand search (the queue cut to its head).
void gf_drive2Stand(TrafficEngine& engine, LiveAc& ac, const StandPick& stand);

// One aircraft's motion, bound to its engine for the length of one call. The files of the
// motion each hold the members of one topic.
class AcMotion {
public:
    AcMotion(TrafficEngine& engine, LiveAc& ac) : engine_(engine), ac_(ac) {}

    // Decoding and flight phases.
    void decodeExisting(PosReport report);
    bool filterBirthReport(PosReport& report);
    bool checkExtendingSituations(PosReport& report);
    bool checkNewPosDuringLanding(PosReport& report);
    void leaveStand(PosReport& report);
    void endExtrapolation();
    void makeHeadDue();

    // In the air and on the runway.
    void airStep();
    void approachConfiguration();
    void airborneConfiguration();
    double approachDescentRate() const;
    void setClimbStep();
    bool skipToAirborneReport(std::int32_t n);
    void setBankStep(double headingChange, std::int32_t ticks);
    bool reachedLiftOffSpeed() const;
    void takeOffConfiguration();
    void startTakeOffRoll();
    bool removeIfAheadOfUser(int index);
    void takeOffTick();
    void flareTick();

    // On the ground.
    void nextPosGround();
    void groundStep();
    void buildTaxiCurve();
    void insertMidpoint();
    void insertMidpointOnSpeedChange();

    // From report to report, and per tick.
    void nextPosMain();
    void stepToNextReport();
    bool extendReportQueue();
    void extrapolateReport(std::int32_t count);
    void retimeNextReport(std::int32_t ticks);
    void retimeGroundReport();
    void retimeAirReport();
    void advanceOneTick();
    double speedBetweenReports() const;
    double turnAtNextReport() const;

    // At the stand.
    void chooseStandExit();
    void pullOut();
    void pushBack();
    void pushBackStages();
    void drive2Stand(const StandPick& stand);
    void checkArrivalAtStand();
    void checkCargoStand();

private:
    EngineTick now() const;
    // Ticks until the report is due, at least 25.
    std::int32_t ticksUntil(const PosReport& report) const;
    PosReport& head();
    PosReport& next();
    void relaxRetimeLimits();
    void clearStandAssignment();
    void setLights(int nav, int beacon, int landing, int taxi, int strobes, int logo, int cabin);
    // The throttle index of the category: rotorcraft always 4.
    void setThrottleFor(std::int32_t index);
    void setLeversIdle();
    void turnTowards(double wanted);
    PosReport manoeuvreReport(const LatLon& at, EngineTick playTick) const;
    std::string standName() const;

    TrafficEngine& engine_;
    LiveAc& ac_;
};

// Helpers shared by the motion's files.
double gf_reportDistanceNm(const PosReport& a, const PosReport& b);
double gf_reportBearing(const PosReport& from, const PosReport& to);
bool gf_sameReportPosition(const PosReport& a, const PosReport& b);
// A tick plus an offset, held inside the tick's range.
EngineTick gf_tickPlus(EngineTick tick, std::int64_t offset);

} // namespace vrn
