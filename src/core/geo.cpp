/*
 * Solves spherical triangles for distance, bearing and destination, converting degrees to radians
 * on entry and positions back on return. A result of bearingTo can be passed straight to
 * gf_destinationPoint, but distances change unit: gf_distanceNm returns nautical miles, while
 * gf_destinationPoint takes feet.
 */
#include "core/geo.h"

#include <algorithm>
#include <cmath>

namespace vrn {

namespace {
constexpr double kTwoPi = 6.283185307179586;
// 1 / (kEarthRadiusNm * kFeetPerNm), so it must change together with those two.
constexpr double kRadiansPerFoot = 4.787404208238998e-8;
} // namespace

double gf_distanceNm(const LatLon& a, const LatLon& b) {
    const double phi1 = a.latitude * kDegToRad;
    const double phi2 = b.latitude * kDegToRad;
    const double sinDPhi = std::sin((phi2 - phi1) / 2.0);
    // The sine is squared below, so the date line needs no special case: 179 to -179 counts as 2
    // degrees.
    const double sinDLambda = std::sin((b.longitude - a.longitude) * kDegToRad / 2.0);
    // Rounding can push h just above 1 for nearly antipodal points; the root would be NaN.
    const double h =
        std::min(1.0, sinDPhi * sinDPhi + std::cos(phi1) * std::cos(phi2) * sinDLambda * sinDLambda);
    return std::atan2(std::sqrt(h), std::sqrt(1.0 - h)) * (2.0 * kEarthRadiusNm);
}

double LatLon::bearingTo(const LatLon& other) const {
    const double phi1 = latitude * kDegToRad;
    const double phi2 = other.latitude * kDegToRad;
    const double dLambda = (other.longitude - longitude) * kDegToRad;
    double theta =
        std::atan2(std::sin(dLambda) * std::cos(phi2),
                   std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dLambda));
    // atan2 returns negative angles for westerly courses; due west, -pi/2, becomes 3 pi/2.
    if (theta < 0.0)
        theta += kTwoPi;
    return theta;
}

LatLon gf_destinationPoint(const LatLon& start, double bearingRad, double distanceFt) {
    const double delta = distanceFt * kRadiansPerFoot;
    const double phi1 = start.latitude * kDegToRad;
    const double lambda1 = start.longitude * kDegToRad;
    const double phi2 =
        std::asin(std::sin(phi1) * std::cos(delta) + std::cos(phi1) * std::sin(delta) * std::cos(bearingRad));
    const double lambda2 = lambda1 + std::atan2(std::sin(bearingRad) * std::sin(delta) * std::cos(phi1),
                                                std::cos(delta) - std::sin(phi1) * std::sin(phi2));
    // Crossing the date line can leave the longitude beyond half a turn; remainder folds 181
    // degrees to -179.
    return {phi2 * kRadToDeg, std::remainder(lambda2, kTwoPi) * kRadToDeg};
}

} // namespace vrn
