#include "scenario.h"

#include <cmath>

namespace vds {

nlohmann::json itemOf(const AcState& s, double qnh) {
    using nlohmann::json;
    // Rounded as the service rounds, and whole values written as integers, as it writes them.
    auto r2 = [](double v) { return numberOf(std::round(v * 100.0) / 100.0); };
    int64_t baro =
        s.onGround ? 0 : static_cast<int64_t>(std::lround((s.altMslFt - (qnh - 1013.25) * 27.0) / 25.0) * 25);
    json a = json::array();
    a.push_back(s.hex);
    a.push_back(std::round(s.lat * 1e6) / 1e6);
    a.push_back(std::round(s.lon * 1e6) / 1e6);
    a.push_back(r2(s.track));
    a.push_back(baro);
    a.push_back(numberOf(std::round(s.gs * 10.0) / 10.0));
    a.push_back(s.squawk);
    a.push_back("X");
    a.push_back(s.type);
    a.push_back(s.registration);
    a.push_back(r2(s.time));
    a.push_back(s.origin.empty() ? "null" : s.origin);
    a.push_back(s.destination.empty() ? "null" : s.destination);
    a.push_back(s.callsign);
    a.push_back(s.onGround ? 1 : 0);
    a.push_back(static_cast<int64_t>(std::lround(s.vs / 64.0) * 64));
    a.push_back(s.flight);
    a.push_back(s.source.empty() ? "X_adsb_icao" : s.source);
    // Multilateration and FLARM give no air data: no true airspeed, no heading, no bank.
    const bool airData = s.source.find("adsb") != std::string::npos || s.source.empty();
    if (s.onGround || !airData) {
        for (int i = 18; i <= 24; ++i) {
            a.push_back(nullptr);
        }
        a.push_back(s.onGround && airData ? json(r2(s.track)) : json(nullptr)); // 25 true heading
        a.push_back(nullptr);
        a.push_back("null");
    } else {
        a.push_back(static_cast<int64_t>(s.altMslFt + 500)); // geometric altitude
        a.push_back(static_cast<int64_t>(s.gs * 0.8));       // indicated airspeed
        a.push_back(static_cast<int64_t>(s.gs));             // true airspeed
        a.push_back(r2(s.gs / 600.0));                       // mach
        a.push_back(r2(0.0));
        a.push_back(r2(s.bank)); // roll
        a.push_back(r2(s.track - 2.0));
        a.push_back(r2(s.track));
        a.push_back(static_cast<int64_t>(s.vs));
        a.push_back("none");
    }
    a.push_back(s.category);
    // The real service sends the pressure of airborne reports only.
    a.push_back(s.onGround || !airData ? json(nullptr) : numberOf(std::round(qnh * 10.0) / 10.0));
    for (int i = 30; i <= 32; ++i) {
        a.push_back(nullptr);
    }
    a.push_back("null");
    for (int i = 34; i <= 46; ++i) {
        a.push_back(i == 34 ? json(8) : json(nullptr));
    }
    a.push_back(1);
    return a;
}

} // namespace vds
