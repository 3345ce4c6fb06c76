// Traffic of the data-service stand-in: flights around one airport, either generated from a
// seed (departures, arrivals, overflights, taxiing and parked aircraft) or replayed from a
// captured traffic answer, each aircraft moved on along its track.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vds {

struct ScenarioAirport {
    std::string icao = "EDDL";
    double lat = 51.289444;
    double lon = 6.766778;
    double elevationFt = 147.0;
};

// One aircraft as the service reports it at one moment.
struct AcState {
    std::string hex;
    double lat = 0.0;
    double lon = 0.0;
    double altMslFt = 0.0; // true altitude; the answer carries it referred to 1013.25 hPa
    double gs = 0.0;
    double track = 0.0;
    double vs = 0.0;
    bool onGround = false;
    std::string type, registration, callsign, flight, origin, destination, category, squawk, airline;
    double time = 0.0;
};

struct ParkedAc {
    std::string hex, stand, type, registration, callsign;
    double lat = 0.0;
    double lon = 0.0;
    int64_t time = 0;
};

class TrafficSource {
public:
    virtual ~TrafficSource() = default;
    // Every item (a 48-element array) alive at time t, keyed by its hexadecimal address, for a
    // QNH in hPa.
    virtual std::vector<std::pair<std::string, nlohmann::json>> itemsAt(double t, double qnh) const = 0;
    virtual std::vector<ParkedAc> parkedAt(double t) const = 0;
    // The flights of the scenario with the scenario times of their track points (the cycle under
    // way, or the next one): [{hex, callsign, airline, type, registration, origin, destination,
    // kind, period, active, points: [{t, offset, lat, lon, altFt, gs, onGround, label}]}].
    virtual nlohmann::json flights(double) const { return nlohmann::json::array(); }
    // Plays a flight's track from `at` seconds into it, from `now` on; false for an unknown hex.
    virtual bool pin(const std::string&, double, double) { return false; }
};

// Flights generated from a seed; each repeats with its own period and phase.
std::unique_ptr<TrafficSource> makeGeneratedScenario(const ScenarioAirport& airport, uint32_t seed);
// A captured traffic answer; startEpoch is the scenario time that corresponds to its dataepoch.
std::unique_ptr<TrafficSource> makeReplayScenario(const ScenarioAirport& airport, const std::string& path,
                                                  double startEpoch);

// The 48-element array of one aircraft, shaped like the real service's.
nlohmann::json itemOf(const AcState& ac, double qnh);

// Great-circle helpers (nautical miles, degrees).
double distanceNm(double lat1, double lon1, double lat2, double lon2);
void moveAlong(double& lat, double& lon, double bearingDeg, double distNm);
double bearingDeg(double lat1, double lon1, double lat2, double lon2);

} // namespace vds
