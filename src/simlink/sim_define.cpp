// The link's vocabulary, declared once per connection in a fixed order.
#include "simlink/sim_client.h"
#include "simlink/sim_ids.h"

namespace vrn {
namespace {

// One row of a data definition. The units pointer is null for the string variables, which have no
// unit.
struct Datum {
    const char* name;
    const char* units;
    SIMCONNECT_DATATYPE type;
};

// Appends the rows one by one to the definition, so the list order becomes the byte layout of the
// record. A C++ struct or array exchanged under this id must keep the same order and field sizes.
void lf_addDefinition(HANDLE handle, SimDefinitionId id, std::initializer_list<Datum> data) {
    for (const Datum& d : data) {
        // The zero epsilon and the unused datum id mean plain, untagged fields. A field is found
        // only by its offset in the record.
        SimConnect_AddToDataDefinition(handle, id, d.name, d.units, d.type, 0, SIMCONNECT_UNUSED);
    }
}

// The last argument marks the event as maskable within the group.
void lf_addToEventGroup(HANDLE handle, SimClientEventId id) {
    SimConnect_AddClientEventToNotificationGroup(handle, groupAi, id, 1);
}

constexpr auto F64 = SIMCONNECT_DATATYPE_FLOAT64;
// Flags and masks are read as 64-bit integers too, so the numeric fields are all 8 bytes wide and
// the matching structs need no padding.
constexpr auto I64 = SIMCONNECT_DATATYPE_INT64;

} // namespace

// Runs once per connection: a second call on the same handle would append the same fields again
// and make the records longer than their structs. Client events are mapped to their simulator
// names before the group refers to them by id.
void gf_defineSimData(HANDLE h) {
    SimConnect_SubscribeToSystemEvent(h, evSim, "Sim");
    SimConnect_SubscribeToSystemEvent(h, evObjectAdded, "ObjectAdded");
    SimConnect_SubscribeToSystemEvent(h, evObjectRemoved, "ObjectRemoved");
    SimConnect_SubscribeToSystemEvent(h, evFlightLoaded, "FlightLoaded");
    SimConnect_SubscribeToSystemEvent(h, evFrame, "Frame");

    // The title has variable length, so it gets a definition of its own instead of shifting the
    // fields of a fixed record.
    lf_addDefinition(h, defUserTitle, {{"TITLE", nullptr, SIMCONNECT_DATATYPE_STRINGV}});
    lf_addDefinition(h, defUserModel, {{"ATC MODEL", nullptr, SIMCONNECT_DATATYPE_STRING32}});
    lf_addDefinition(h, defUserOnGround, {{"SIM ON GROUND", "Bool", I64}});
    // Eight doubles, 64 bytes. gf_onSimFrame writes them from a plain array, so a change of order
    // or units here must be made there as well.
    lf_addDefinition(h, defAiPosition,
                     {{"Plane Latitude", "degree", F64},
                      {"Plane Longitude", "degree", F64},
                      {"Plane Pitch degrees", "radians", F64},
                      {"Plane Bank degrees", "radians", F64},
                      {"Plane Heading degrees true", "radians", F64},
                      {"Plane Altitude", "feet", F64},
                      {"Vertical Speed", "feet per second", F64},
                      {"Airspeed True", "knots", F64}});
    // Eight doubles followed by four 64-bit integers, 96 bytes in all. The time fields arrive as
    // seconds, day and year, the reverse of the parameter order of gf_simDateToUnix.
    lf_addDefinition(h, defUserState,
                     {{"Plane Latitude", "degree", F64},
                      {"Plane Longitude", "degree", F64},
                      {"Plane Pitch degrees", "radians", F64},
                      {"Plane Bank degrees", "radians", F64},
                      {"Plane Heading degrees true", "radians", F64},
                      {"Plane Altitude", "feet", F64},
                      {"Plane Alt Above Ground", "feet", F64},
                      {"Ground Velocity", "knots", F64},
                      {"ZULU TIME", "Seconds", I64},
                      {"ZULU DAY OF YEAR", "Number", I64},
                      {"ZULU YEAR", "Number", I64},
                      {"LIGHT STATES", "Mask", I64}});
    // Same order as StaticCgData: height first, then pitch.
    lf_addDefinition(h, defStaticCg,
                     {{"Static CG to Ground", "feet", F64}, {"Static Pitch", "radians", F64}});
    lf_addDefinition(h, defLightStates, {{"Light On States", "Mask", I64}});
    // Layout of AiGroundData: 8 + 8 + 8 + 32 = 56 bytes, the size its static_assert checks. The
    // ATC ID is what ties an aircraft to the tail number it was created with.
    lf_addDefinition(h, defAiGround,
                     {{"Plane Alt Above Ground", "feet", F64},
                      {"Ground Altitude", "feet", F64},
                      {"SIM ON GROUND", "Bool", I64},
                      {"ATC ID", nullptr, SIMCONNECT_DATATYPE_STRING32}});
    // Layout of Levers, three doubles or 24 bytes, written by setLevers.
    lf_addDefinition(h, defLevers,
                     {{"SPOILERS HANDLE POSITION", "percent", F64},
                      {"GENERAL ENG THROTTLE LEVER POSITION:1", "percent", F64},
                      {"GENERAL ENG THROTTLE LEVER POSITION:2", "percent", F64}});

    const std::pair<SimClientEventId, const char*> events[] = {
        {evGearSet, "GEAR_SET"},
        {evEngineAutoStart, "ENGINE_AUTO_START"},
        {evEngineAutoShutdown, "ENGINE_AUTO_SHUTDOWN"},
        {evThrottleSet, "THROTTLE_SET"},
        {evFlapsSet, "FLAPS_SET"},
        {evSpoilersSet, "SPOILERS_SET"},
        {evNavLightsSet, "NAV_LIGHTS_SET"},
        {evBeaconLightsSet, "BEACON_LIGHTS_SET"},
        {evLandingLightsSet, "LANDING_LIGHTS_SET"},
        {evTaxiLightsSet, "TAXI_LIGHTS_SET"},
        {evStrobesSet, "STROBES_SET"},
        {evLogoLightsSet, "LOGO_LIGHTS_SET"},
        {evCabinLightsSet, "CABIN_LIGHTS_SET"},
        {evAllLightsToggle, "ALL_LIGHTS_TOGGLE"},
        {evFreezeLatLonSet, "FREEZE_LATITUDE_LONGITUDE_SET"},
        {evFreezeAltitudeSet, "FREEZE_ALTITUDE_SET"},
        {evFreezeAttitudeSet, "FREEZE_ATTITUDE_SET"},
    };
    // Ties each numeric id to the simulator's event name; transmitting later uses the id alone.
    for (const auto& [id, name] : events) {
        SimConnect_MapClientEventToSimEvent(h, id, name);
    }

    // ENGINE_AUTO_START stays outside the group; it is still transmitted in it.
    for (SimClientEventId id :
         {evNavLightsSet, evBeaconLightsSet, evLandingLightsSet, evTaxiLightsSet, evStrobesSet,
          evLogoLightsSet, evCabinLightsSet, evAllLightsToggle, evFlapsSet, evSpoilersSet, evGearSet,
          evEngineAutoShutdown, evThrottleSet, evFreezeLatLonSet, evFreezeAltitudeSet, evFreezeAttitudeSet}) {
        lf_addToEventGroup(h, id);
    }
    // gf_onSimFrame passes groupAi with each event it transmits, so this priority applies to those
    // events.
    SimConnect_SetNotificationGroupPriority(h, groupAi, SIMCONNECT_GROUP_PRIORITY_HIGHEST);
}

} // namespace vrn
