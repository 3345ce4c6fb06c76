// What the data service reports of one aircraft, as the data client hands it to the traffic
// engine: live reports (moving traffic) and parked reports (aircraft standing on a stand).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/flight_info.h"

namespace vrn {

// A moment of the traffic engine, counted in ticks of 10 ms since the program started: the
// engine's own tick and the tick at which a report is due. Wide enough never to run out.
using EngineTick = std::int64_t;

// The position part of a live report; the engine copies it into its own queue.
struct PosReport {
    double lat = 0.0; // degrees
    double lon = 0.0;
    double alt = 0.0;        // feet, QNH-corrected; 0 on the ground
    double gs = 0.0;         // ground speed, knots
    double track = 0.0;      // degrees
    double vs = 0.0;         // vertical rate, feet per minute
    double tas = 0.0;        // true airspeed, knots
    EngineTick playTick = 0; // when the report is due; set when scheduled
    bool airborne = false;
    bool stopped = false;
    bool hasHeading = false;
    std::optional<double> bank;        // radians, only for airborne reports
    std::optional<double> trueHeading; // radians
};

struct LiveAcReport {
    FlightInfo flightInfo; // airline, names and flag left empty by the parser
    PosReport pos;
    double reportTime = 0.0; // seconds since 1970 UTC
    int32_t acId = 0;        // from the hexadecimal address; above 10000 when accepted
};

struct ParkedAcReport {
    FlightInfo flightInfo; // airline, type, callsign, registration
    double lat = 0.0;      // degrees
    double lon = 0.0;
    int32_t acId = 0;
    // Half-hour slot 0..47 of the report time; after gf_requestParkedTraffic the age in half-hours.
    int32_t slot = 0;
    std::string standName;
};

// What the Weather and Traffic indicators of the window show.
enum ReaderState : int32_t {
    readerReceiving = 1,
    readerIdle = 2, // connected, but no weather or no traffic in the box
    readerStopped = 3,
};

} // namespace vrn
