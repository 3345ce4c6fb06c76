// The fixed vocabulary of identifiers the link declares to the simulator once per connection.
// The engine and the main worker use the same ids.
#pragma once

#include <cstdint>

namespace vrn {

enum SimSystemEventId : std::uint32_t {
    evSim = 201,
    evObjectAdded = 202,
    evObjectRemoved = 203,
    evFrame = 204,
    evFlightLoaded = 205,
};

enum SimDefinitionId : std::uint32_t {
    defLevers = 401,
    defAiPosition = 402,
    defUserState = 403,
    defAiGround = 404,
    defStaticCg = 405,
    defLightStates = 406,
    defUserTitle = 407,
    defUserModel = 408,
    defUserOnGround = 409,
};

enum SimClientEventId : std::uint32_t {
    evBeaconLightsSet = 206,
    evNavLightsSet = 207,
    evTaxiLightsSet = 208,
    evStrobesSet = 209,
    evLandingLightsSet = 210,
    evCabinLightsSet = 211,
    evLogoLightsSet = 212,
    evAllLightsToggle = 213,
    evFreezeLatLonSet = 214,
    evFreezeAltitudeSet = 215,
    evFreezeAttitudeSet = 216,
    evFlapsSet = 217,
    evSpoilersSet = 218,
    evGearSet = 219,
    evEngineAutoStart = 220,
    evEngineAutoShutdown = 221,
    evThrottleSet = 222,
};

enum SimGroupId : std::uint32_t {
    groupAi = 301,
};

enum SimRequestId : std::uint32_t {
    reqAiInRange = 101,
    reqStaticCg = 102,
    reqReleaseControl = 103,
    reqCreateAi = 104,
    reqRemoveAi = 105,
    reqUserTitle = 106,
    reqUserModel = 107,
    reqUserOnGround = 108,
    reqUserState = 109,
    reqFlightPlan = 110,
};

// Records that arrive with the answers (layouts of their definitions).
struct AiGroundData {
    double heightAboveGround; // feet
    double groundAltitude;    // feet
    std::int64_t onGround;    // 0 or 1
    char atcId[32];           // zero-terminated
};
static_assert(sizeof(AiGroundData) == 56);

struct StaticCgData {
    double cgHeight;    // feet above ground
    double staticPitch; // radians
};

// The lever record of the engine's writes (24 bytes).
struct Levers {
    double spoilers = 0.0;  // percent
    double throttle1 = 0.0; // percent
    double throttle2 = 0.0; // percent
};
static_assert(sizeof(Levers) == 24);

} // namespace vrn
