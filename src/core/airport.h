// One airport served by the live-traffic data service, as the served-airport list holds it.
#pragma once

#include <cstdint>
#include <string>

#include "core/geo.h"

namespace vrn {

struct Airport {
    std::string code; // ICAO code; empty for "no airport"
    std::string iata; // IATA code, may be empty
    LatLon position;  // degrees
    double alt = 0.0; // altitude, feet
    // Stand-archive class: above 0 when the stand archive holds a stock stand file for it.
    std::int32_t stands = 0;

    // The code ("?" when empty), followed by " (IATA)" when the IATA code is not empty.
    std::string displayName() const {
        std::string name = code.empty() ? std::string("?") : code;
        if (!iata.empty())
            name += " (" + iata + ")";
        return name;
    }
};

} // namespace vrn
