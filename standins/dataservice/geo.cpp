/*
 * Computes distances, bearings and moves on a spherical earth, and prepares stands, route codes
 * and numbers for the service's answers. Angles enter and leave in degrees and are radians only
 * inside; distances are nautical miles. itemOf passes its rounded values through numberOf on their
 * way into a report.
 */
#include "scenario.h"

#include "fixtures/common/fixture_airports.h"
#include "fixtures/common/scenario_stands.h"

#include <algorithm>
#include <cmath>

namespace vds {

namespace {

// Nautical miles per radian of arc, 10800 / pi, so one degree along a great circle is 60.
constexpr double kEarthNm = 3437.7467707849396;
constexpr double kRad = M_PI / 180.0;

} // namespace

double distanceNm(double lat1, double lon1, double lat2, double lon2) {
    double p1 = lat1 * kRad, p2 = lat2 * kRad;
    double dp = p2 - p1, dl = (lon2 - lon1) * kRad;
    double h = std::sin(dp / 2) * std::sin(dp / 2) +
               std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
    // Rounding can lift the root just above 1 for opposite points, where asin would give NaN.
    return 2.0 * kEarthNm * std::asin(std::min(1.0, std::sqrt(h)));
}

void moveAlong(double& lat, double& lon, double bearing, double distNm) {
    double d = distNm / kEarthNm, b = bearing * kRad;
    double p1 = lat * kRad, l1 = lon * kRad;
    double p2 = std::asin(std::sin(p1) * std::cos(d) + std::cos(p1) * std::sin(d) * std::cos(b));
    double l2 =
        l1 + std::atan2(std::sin(b) * std::sin(d) * std::cos(p1), std::cos(d) - std::sin(p1) * std::sin(p2));
    lat = p2 / kRad;
    // Wraps into -180 to 180 after crossing the date line: 181 becomes -179.
    lon = std::remainder(l2 / kRad, 360.0);
}

double bearingDeg(double lat1, double lon1, double lat2, double lon2) {
    double p1 = lat1 * kRad, p2 = lat2 * kRad, dl = (lon2 - lon1) * kRad;
    double y = std::sin(dl) * std::cos(p2);
    double x = std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl);
    double b = std::atan2(y, x) / kRad;
    // atan2 gives -180 to 180, so -90 becomes 270.
    return b < 0 ? b + 360.0 : b;
}

std::vector<StandPlace> scenarioStands(const ScenarioAirport& airport) {
    std::vector<StandPlace> out;
    for (const vfx::ScenarioStand& s : vfx::gf_scenarioStands()) {
        if (s.id != vfx::kScenarioUserStand) {
            // Shifts the stand by the airport's offset from the fixture's reference point, keeping
            // the layout in degrees.
            out.push_back({s.id, airport.icao + "_" + s.id, s.lat + airport.lat - vfx::kScenarioLat,
                           s.lon + airport.lon - vfx::kScenarioLon});
        }
    }
    return out;
}

std::string routeCodeOf(const ScenarioAirport& airport) {
    const vfx::FixtureAirport* known = vfx::gf_findFixtureAirport(airport.icao);
    // An unknown airport and an empty code both give the text "null", not a JSON null.
    return known != nullptr && *known->iata != '\0' ? known->iata : "null";
}

nlohmann::json numberOf(double value) {
    // Larger values stay reals, so that the conversion cannot overflow.
    if (std::isfinite(value) && std::fabs(value) < 9007199254740992.0 && value == std::floor(value)) {
        // 250.0 is written as 250, while 0.5, NaN and infinities stay reals.
        return static_cast<int64_t>(value);
    }
    return value;
}

} // namespace vds
