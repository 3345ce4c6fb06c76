// Small geometry and timing helpers of the motion model: angle and longitude arithmetic taken
// the short way, the "same position" test, and leg times in ticks.
#pragma once

#include <cstdint>
#include <numbers>

#include "core/geo.h"

namespace vrn {

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kTwoPi = 2 * std::numbers::pi;
inline constexpr double kTicksPerHour = 360000.0;
inline constexpr double kMetresPerNm = 1852.0;

// Both coordinates within 1e-8 degrees.
bool gf_samePosition(double lat1, double lon1, double lat2, double lon2);

// An angle in radians brought into (-pi, pi].
double gf_normalizeAngle(double angle);
// |a - b| normalised, in degrees.
double gf_angleDiffDeg(double a, double b);
// A heading brought into [0, 2 pi); a result above 2 pi - 1e-12 becomes 0.
double gf_normalizeHeading(double heading);

// Longitude difference to - from in (-180, 180]: across the antimeridian the short way.
double gf_lonDelta(double from, double to);
// The mean of two longitudes the short way, in [-180, 180).
double gf_lonMean(double a, double b);
// A longitude brought into [-180, 180).
double gf_normalizeLon(double lon);

// The great circle from a to b passes within a few degrees of a pole, where steps in latitude
// and longitude no longer follow it.
bool gf_legNearPole(const LatLon& a, const LatLon& b);
// The point a fraction f (0 to 1) of the way from a to b along the great circle.
LatLon gf_greatCirclePoint(const LatLon& a, const LatLon& b, double f);

// Ticks rounded to the nearest integer. Not finite or outside int32: gsl::narrowing_error (a
// double outside the range is never converted).
std::int32_t gf_roundTicks(double ticks);
// d nm at v kt: d x 360000 / v ticks, rounded as gf_roundTicks.
std::int32_t gf_legTicks(double distanceNm, double speedKt);

} // namespace vrn
