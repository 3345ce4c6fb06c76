// A quadratic Bezier curve on the ground, in local metres around the point where it starts, so
// that a turn onto a taxiway is flown smoothly instead of as a corner.
#pragma once

#include <cmath>
#include <limits>
#include <optional>

namespace vrn {

inline constexpr double kMetresPerDegree = 111132.95;

struct TaxiCurve {
    double originLat = 0.0; // degrees: the start point P0
    double originLon = 0.0;
    double startParam = 0.0;
    double endNorth = 0.0; // metres of the end point P2 from the origin
    double endEast = 0.0;
    double endParam = 1.0;
    // Metres of the control point P1; not a number: no curve.
    double controlEast = std::numeric_limits<double>::quiet_NaN();
    double controlNorth = std::numeric_limits<double>::quiet_NaN();

    bool active() const { return !std::isnan(controlEast) && !std::isnan(controlNorth); }
    void clear() { *this = TaxiCurve{}; }
};

struct CurvePoint {
    double lat = 0.0;
    double lon = 0.0;
    double heading = 0.0; // radians, the tangent's direction in [0, 2 pi]
};

// The curve from the origin through the control point to the end point (degrees); longitude
// differences are taken the short way.
TaxiCurve gf_makeTaxiCurve(double originLat, double originLon, double controlLat, double controlLon,
                           double endLat, double endLon);

// The point and tangent at parameter x; nothing when there is no curve or x lies outside it.
std::optional<CurvePoint> gf_bezierPoint(const TaxiCurve& curve, double x);

} // namespace vrn
