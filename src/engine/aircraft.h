// The traffic engine's aircraft records: the type values every aircraft takes from its category,
// the static parked aircraft, the live aircraft with its report queue and motion state, and the
// planned static aircraft of the park airport. Plain value records, copied and moved as wholes.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/enums.h"
#include "core/flight_info.h"
#include "core/geo.h"
#include "core/reports.h"
#include "engine/taxi_curve.h"

namespace vrn {

// A live aircraft's id is the data service's id, always above this; a static one's is 0..9999.
inline constexpr std::int32_t kLiveIdFloor = 10000;
inline bool gf_isLiveId(std::int64_t acId) {
    return acId > kLiveIdFloor;
}

struct AcTypeData {
    FlightInfo identity;
    double radiusNm = 0.0;      // half wing span
    double cgHeightFt = 0.0;    // static CG above ground; 0 until the simulator reports it
    double staticPitch = 0.0;   // radians when standing; 0 until reported
    double rotationPitch = 0.0; // radians, negative is nose up
    double climbPitch = 0.0;    // radians
    double turnRate = 0.0;      // radians per tick
    double turnStep = 0.0;      // working copy of turnRate (live aircraft)
    double maxClimbStep = 0.0;  // feet per tick (live aircraft)
    double standSpeed = 0.0;    // knots (live aircraft)
    std::int32_t acId = 0;
    AcCategory category = AcCategory::Large;
    // A view of a title held by the livery index, which outlives every aircraft.
    std::string_view containerTitle;
    std::int32_t flareTicks = 0;
    std::int32_t touchdownTicks = 0;
    std::int32_t rotationTime = 0;
    std::int32_t pitchUpTicks = 0;
    bool cargo = false;
    bool fsltlLivery = false;
};

// Type data of a flight: wing span, category and the category's values (pitches with their
// random spread). Live-only values stay 0.
AcTypeData gf_aircraftTypeData(const FlightInfo& identity);
// The category tables of the live-only values.
double gf_maxClimbStep(AcCategory category);
double gf_standSpeed(AcCategory category);

// Copies the identity and every type value, nothing of the static or live parts.
void copyAcIdentity(AcTypeData& target, const AcTypeData& source);

struct ParkSlot {
    std::int32_t day = 0;      // 1 Monday .. 7 Sunday
    std::int32_t halfHour = 0; // 0..47; negative for a candidate parked more than a day before
};

struct StandPosition {
    double lat = 0.0;
    double lon = 0.0;
    double heading = 0.0; // radians
};

struct StaticAc : AcTypeData {
    StaticAc() = default;
    StaticAc(const AcTypeData& typeData, std::int32_t standNumber, StandPosition stand, bool standCargo);

    std::uint32_t objectId = 0;
    double standLat = 0.0;
    double standLon = 0.0;
    double standHeading = 0.0;
    ParkSlot parkSlot;
    std::int32_t parkedTrafficId = 0;
    std::int32_t standNumber = 0;
    SimStatus simStatus = SimStatus::buffer;
    std::int32_t throttleIndex = 5; // 5: none sent yet
    std::int32_t flapsIndex = 4;    // 4: none sent yet
    bool standCargo = false;
    std::int32_t candidateKind = 1;
    bool removeAfterCreate = false;
    bool dropped = false;
    bool withdrawn = false;
    // When the creation request went to the simulator link; none while it waits in the engine.
    std::optional<EngineTick> creationSentTick;

    bool isLive() const { return gf_isLiveId(acId); }
};

struct LiveAc : StaticAc {
    LiveAc() = default;
    LiveAc(const PosReport& first, const AcTypeData& typeData, double reportTime);

    // Sent to the simulator every frame.
    double lat = 0.0;
    double lon = 0.0;
    double pitch = 0.0; // radians, negative is nose up
    double bank = 0.0;
    double heading = 0.0;  // 0..2 pi
    double alt = 0.0;      // feet
    double vsOut = 0.0;    // feet per second
    double speedOut = 0.0; // knots

    std::deque<PosReport> reports; // the head is the next to play
    double lastReportTime = 0.0;
    // The last report the intake took, and the last one it dropped as far off it: a report that
    // agrees with that dropped one shows a real jump and is taken.
    PosReport lastTakenReport;
    std::optional<PosReport> offTrackReport;
    double offTrackTime = 0.0;
    bool offTrackLogged = false;
    LatLon lastCheckedPos;
    std::chrono::steady_clock::time_point parkTime{};
    std::int32_t extrapolation = 0;
    EngineTick stallStartTick = 0;
    FlightPhase phase = FlightPhase::birth;
    FlightPhase previousPhase = FlightPhase::birth;
    bool busy = false;
    bool onGround = false;
    bool hasFlightPlan = false;
    bool userConflict = false;
    bool stalled = false;

    double latStep = 0.0;
    double lonStep = 0.0;
    double pitchStep = 0.0;
    double bankStep = 0.0;
    double headingStep = 0.0;
    double altStep = 0.0;
    double vsFpm = 0.0;
    double speedCmd = 0.0;
    TaxiCurve curve;
    double curveParam = 0.0;
    double curveParamStep = 0.0;
    double curveTurnDeg = 0.0;
    // A leg near a pole is flown along its great circle, a fraction legFractionStep of the way
    // from legStart to legEnd each tick, the heading following its course.
    bool greatCircleLeg = false;
    LatLon legStart;
    LatLon legEnd;
    double legFraction = 0.0;
    double legFractionStep = 0.0;
    PosReport pushBackAltEnd;
    LatLon lastParkingTry;
    std::int32_t maxAdvanceTicks = 1000;
    std::int32_t maxDelayTicks = 1000;
    std::int32_t rotationTicks = 1;
    std::int32_t pushBackStage = 0;
    std::int32_t creepCount = 0;
    double targetBearing = 0.0;
    double heightAboveGround = 2500.0;
    double flareHeight = 0.0;
    double touchdownHeading = 0.0;
    double pushedBackDistance = 0.0;
    double creepBaseDistance = 0.0;
    double creepLastDistance = 0.0;
    double standTurnDeg = 0.0;
    std::optional<double> headingOverride;
    bool pushBackTurnRight = false;
    bool pushBackTurnKnown = false;
    std::optional<double> runwayElevation;
    std::int32_t flareStage = 0;
    bool approach = false;
    bool landed = false;
    bool towed = false;
    bool climbConfigured = false;
    bool departing = false;
    bool cruiseConfigured = false;
    bool lightsConfigured = false;
    bool derotating = false;
    bool landingRoll = false;
    bool leavingStand = false;
    bool turnToBearing = false;

    // Every phase change keeps the old value in previousPhase.
    void setPhase(FlightPhase next) {
        previousPhase = phase;
        phase = next;
    }
};

// One planned static aircraft of the park airport.
struct ParkCandidate {
    std::int32_t parkedTrafficId = 0;
    std::int32_t candidateKind = 1;
    std::int32_t standNumber = 0;
    std::int32_t halfHoursAgo = 0;
    std::string airline;
    std::string type;
    std::string name1;
    std::string name2;
    std::string registration;
    bool firstNameFirst = true;
    // Creation slots it has waited for a static in its way that is being removed.
    std::int32_t waitedSlots = 0;
};

} // namespace vrn
