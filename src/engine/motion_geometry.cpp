/*
 * Stateless arithmetic on doubles: angles and longitudes wrapped the short way round, points on a
 * great circle found through unit vectors, and durations turned into int32 ticks. The longitude
 * mean is built from the wrapped difference, the pole test from the great circle's midpoint, and
 * leg times from the checked rounding. Angles and headings are in radians, whereas positions are
 * in degrees and are converted only inside the vector helpers.
 */
#include "engine/motion_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <gsl/narrow>

namespace vrn {

bool gf_samePosition(double lat1, double lon1, double lat2, double lon2) {
    return std::fabs(lat1 - lat2) < 1e-8 && std::fabs(lon1 - lon2) < 1e-8;
}

double gf_normalizeAngle(double angle) {
    if (!std::isfinite(angle)) {
        return angle;
    }
    double a = std::remainder(angle, kTwoPi); // [-pi, pi]
    // The remainder can be exactly -pi, which the range excludes, so it moves to +pi. An angle of
    // 3 pi / 2 comes out as -pi / 2.
    if (a <= -kPi) {
        a += kTwoPi;
    }
    return a;
}

double gf_angleDiffDeg(double a, double b) {
    return std::fabs(gf_normalizeAngle(a - b)) * kRadToDeg;
}

double gf_normalizeHeading(double heading) {
    if (!std::isfinite(heading)) {
        return heading;
    }
    double h = std::fmod(heading, kTwoPi);
    if (h < 0.0) {
        h += kTwoPi;
    }
    // Adding 2 pi to a tiny negative such as -1e-17 rounds to 2 pi itself, which lies outside the
    // range.
    if (h > kTwoPi - 1e-12) {
        h = 0.0;
    }
    return h;
}

double gf_lonDelta(double from, double to) {
    // From 179 to -179 the raw difference is -358, which becomes 2.
    double d = std::remainder(to - from, 360.0); // [-180, 180]
    if (d <= -180.0) {
        d += 360.0;
    }
    return d;
}

double gf_normalizeLon(double lon) {
    if (!std::isfinite(lon)) {
        return lon;
    }
    double l = std::fmod(lon + 180.0, 360.0);
    if (l < 0.0) {
        l += 360.0;
    }
    l -= 180.0;
    // A tiny negative remainder plus 360 can round to 360 and leave 180 here, which the range
    // excludes.
    return l >= 180.0 ? -180.0 : l;
}

double gf_lonMean(double a, double b) {
    // For 170 and -170 this is 170 + 20 / 2 = 180, normalised to -180; a plain mean would give 0.
    return gf_normalizeLon(a + gf_lonDelta(a, b) / 2.0);
}

namespace {

constexpr double kNearPoleLatDeg = 87.0;

struct UnitVector {
    double x, y, z;
};

UnitVector lf_unit(const LatLon& p) {
    const double lat = p.latitude * kDegToRad;
    const double lon = p.longitude * kDegToRad;
    return {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
}

LatLon lf_latLon(const UnitVector& v) {
    return {std::atan2(v.z, std::hypot(v.x, v.y)) * kRadToDeg, std::atan2(v.y, v.x) * kRadToDeg};
}

} // namespace

bool gf_legNearPole(const LatLon& a, const LatLon& b) {
    if (std::fabs(a.latitude) >= kNearPoleLatDeg || std::fabs(b.latitude) >= kNearPoleLatDeg) {
        return true;
    }
    // Ends below the limit can still have the pole between them; for legs of report length the
    // midpoint shows it.
    return std::fabs(gf_greatCirclePoint(a, b, 0.5).latitude) >= kNearPoleLatDeg;
}

LatLon gf_greatCirclePoint(const LatLon& a, const LatLon& b, double f) {
    const UnitVector u = lf_unit(a);
    const UnitVector v = lf_unit(b);
    // Rounding can push the product of two equal vectors just past 1, where acos returns NaN.
    const double dot = std::clamp(u.x * v.x + u.y * v.y + u.z * v.z, -1.0, 1.0);
    const double angle = std::acos(dot);
    if (angle < 1e-12 || std::sin(angle) < 1e-12) {
        return f < 0.5 ? a : b; // the same point, or opposite ones with no one great circle
    }
    const double wa = std::sin((1 - f) * angle) / std::sin(angle);
    const double wb = std::sin(f * angle) / std::sin(angle);
    return lf_latLon({wa * u.x + wb * v.x, wa * u.y + wb * v.y, wa * u.z + wb * v.z});
}

std::int32_t gf_roundTicks(double ticks) {
    const double rounded = std::round(ticks);
    if (!std::isfinite(rounded) || rounded < std::numeric_limits<std::int32_t>::min() ||
        rounded > std::numeric_limits<std::int32_t>::max()) {
        throw gsl::narrowing_error();
    }
    return static_cast<std::int32_t>(rounded);
}

// 1 nm at 360 kt gives 1000 ticks. A speed of zero gives infinity or NaN, which gf_roundTicks
// turns into its exception.
std::int32_t gf_legTicks(double distanceNm, double speedKt) {
    return gf_roundTicks(distanceNm * kTicksPerHour / speedKt);
}

} // namespace vrn
