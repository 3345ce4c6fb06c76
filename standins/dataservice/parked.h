// The parked aircraft of the data-service stand-in: each with a report made some time before
// the asked time, listed and replaced through the control endpoint.
#pragma once

#include "scenario.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace vds {

// [{hex, stand, lat, lon, type, registration, callsign, age (half-hours at `now`), time}]
nlohmann::json parkedJson(const std::vector<ParkedAc>& parked, double now);

class ParkedList {
public:
    // ageSeconds: how long before the asked time its report was made.
    void add(ParkedAc aircraft, double ageSeconds);
    std::vector<ParkedAc> at(double t) const;
    // Recorded reports (absolute times), each keeping its age at `now` from then on.
    void adopt(const std::vector<ParkedAc>& recorded, double now);
    // Replaces every aircraft by those of body["parked"] ([{hex, stand ("A7" or "EDDL_A7") or lat
    // and lon (both: the name with that position), type, registration, callsign, age (half-hours,
    // 0)}]). Throws std::invalid_argument for an entry it cannot place.
    void replace(const nlohmann::json& body, const ScenarioAirport& airport);

private:
    struct Entry {
        ParkedAc aircraft;
        double ageSeconds = 0.0;
        // A replayed answer keeps its recorded spacing of report times.
        bool recorded = false;
    };
    std::vector<Entry> entries_;
};

} // namespace vds
