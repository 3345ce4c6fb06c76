// Records that travel between the simulator link, the traffic engine and the data client.
#pragma once

#include <cstdint>
#include <string>

namespace vrn {

enum class SimEventKind : std::uint32_t {
    liveCreated = 0,
    staticCreated = 1,
    objectRemoved = 2,
    groundData = 3,
    staticCg = 4,
    callsignBlocked = 5,
    createFailed = 6,
};

// One message to the traffic engine. `a` and `b` depend on the kind: groundData carries the
// ground altitude (ft) in a and the height above ground (ft) in b; liveCreated the height above
// ground in b; staticCg the CG height (ft) in a and the static pitch (rad) in b.
struct SimEvent {
    std::uint32_t objectId = 0;
    // The engine's aircraft id; for groundData the on-ground flag (0 or 1).
    std::uint32_t aircraftId = 0;
    // Always 0 when pushed; the engine counts its waiting ticks in a record of its own.
    std::uint32_t counter = 0;
    SimEventKind kind = SimEventKind::liveCreated;
    double a = 0.0;
    double b = 0.0;
};
static_assert(sizeof(SimEvent) == 32);

// The user aircraft's state in the layout of its data definition (96 bytes).
struct UserAcState {
    double latitude = 0.0;          // degrees
    double longitude = 0.0;         // degrees
    double pitch = 0.0;             // radians
    double bank = 0.0;              // radians
    double heading = 0.0;           // radians, true
    double altitude = 0.0;          // feet
    double heightAboveGround = 0.0; // feet
    double groundSpeed = 0.0;       // knots
    std::int64_t zuluTime = 0;      // seconds of the day
    std::int64_t zuluDayOfYear = 0; // 1-based
    std::int64_t zuluYear = 0;
    std::int64_t lightStates = 0; // mask
};
static_assert(sizeof(UserAcState) == 96);

// The user position counts as known once either coordinate is clearly away from 0.
inline bool gf_positionKnown(double latitude, double longitude) {
    return latitude > 0.0001 || latitude < -0.0001 || longitude > 0.0001 || longitude < -0.0001;
}

// One position for one AI object: the eight values of the position definition, sent as they
// stand (the first 64 bytes), then the object id.
struct AiPositionUpdate {
    double latitude = 0.0;      // degrees
    double longitude = 0.0;     // degrees
    double pitch = 0.0;         // radians
    double bank = 0.0;          // radians
    double heading = 0.0;       // radians, true
    double altitude = 0.0;      // feet
    double verticalSpeed = 0.0; // feet per second
    double trueAirspeed = 0.0;  // knots
    std::uint32_t objectId = 0;
};

// The simulator's initial position of a new object (angles in degrees here).
struct InitPosition {
    double latitude = 0.0;
    double longitude = 0.0;
    double altitude = 0.0; // feet
    double pitch = 0.0;
    double bank = 0.0;
    double heading = 0.0;
    std::uint32_t onGround = 0;
    std::uint32_t airspeed = 0; // knots
};

// One AI creation. The request owns its container title: the livery data it came from may be
// rebuilt while the request waits for the next simulator frame.
struct CreateRequest {
    InitPosition initPos;
    std::string tailNumber;      // the callsign; how the new object is recognised
    std::string containerTitle;  // the livery's title
    std::int32_t aircraftId = 0; // live aircraft above 10000, static 0..9999
};

} // namespace vrn
