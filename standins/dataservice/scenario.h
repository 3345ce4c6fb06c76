// Traffic of the data-service stand-in: flights around one airport, either generated from a
// seed (departures, arrivals, overflights, taxiing and parked aircraft) or replayed from a
// captured traffic answer, each aircraft moved on along its track.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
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
    double bank = 0.0; // degrees, right wing down positive
    bool onGround = false;
    std::string source; // "X_adsb_icao", "X_mlat", "T_flarm", "T_adsb"
    std::string type, registration, callsign, flight, origin, destination, category, squawk, airline;
    double time = 0.0; // report time
};

struct ParkedAc {
    std::string hex, stand, type, registration, callsign;
    double lat = 0.0;
    double lon = 0.0;
    double time = 0.0; // report time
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
    // False for a replay of parked aircraft only.
    virtual bool hasTraffic() const { return true; }
    // Replaces the parked aircraft (ParkedList::replace); only the generated scenario can.
    virtual void replaceParked(const nlohmann::json&) {
        throw std::invalid_argument("replacing parked aircraft needs the generated scenario");
    }
    // Takes recorded parked reports in place of its own (a parked answer replayed beside the
    // generated traffic).
    virtual void adoptParked(const std::vector<ParkedAc>&, double) {
        throw std::logic_error("only the generated scenario adopts parked aircraft");
    }
    // Adds (or replaces, by hex) a flight played once along time-stamped points; gives its entry
    // as `flights` lists it. Throws std::invalid_argument for a description it cannot fly.
    virtual nlohmann::json script(const nlohmann::json&, double) {
        throw std::invalid_argument("scripted flights need the generated scenario");
    }
    // Plays a flight's track from `at` seconds into it, from `now` on; false for an unknown hex.
    virtual bool pin(const std::string&, double, double) { return false; }
};

// Flights generated from a seed; each repeats with its own period and phase.
std::unique_ptr<TrafficSource> makeGeneratedScenario(const ScenarioAirport& airport, uint32_t seed);
// Captured answers: a live one (its dataepoch served at startEpoch), a buffered one (served as its
// snapshots, buffer_0 at startEpoch), a parked one (its youngest report made at startEpoch; on the
// scenario airport's stands unless parkedAsRecorded). Throws std::runtime_error, with a text
// naming the file and why, for a file it cannot replay.
std::unique_ptr<TrafficSource> makeReplayScenario(const ScenarioAirport& airport,
                                                  const std::vector<std::string>& paths, double startEpoch,
                                                  bool parkedAsRecorded);

// The shared stand layout at the airport (moved with it when it lies elsewhere), without the
// user's stand; names as the service reports them ("EDDL_A7").
struct StandPlace {
    std::string id, name;
    double lat = 0.0;
    double lon = 0.0;
};
std::vector<StandPlace> scenarioStands(const ScenarioAirport& airport);

// The airport's IATA code, as the real service names an airport in a route, from the fixtures'
// served-airport list (the program keeps a route by the park airport's code there); "null", as
// the service reports an unknown airport, for one the list does not hold or that has none.
std::string routeCodeOf(const ScenarioAirport& airport);

// A number as the real service writes it: a whole value as a JSON integer, any other as a real.
nlohmann::json numberOf(double value);

// The 48-element array of one aircraft, shaped like the real service's.
nlohmann::json itemOf(const AcState& ac, double qnh);

// Great-circle helpers (nautical miles, degrees).
double distanceNm(double lat1, double lon1, double lat2, double lon2);
void moveAlong(double& lat, double& lon, double bearingDeg, double distNm);
double bearingDeg(double lat1, double lon1, double lat2, double lon2);

} // namespace vds
