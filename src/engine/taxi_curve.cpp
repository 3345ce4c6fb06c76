/*
 * Evaluates a quadratic Bezier curve in a flat local frame. gf_makeTaxiCurve turns degrees into
 * metres north and east of the start, and gf_bezierPoint works in those metres and converts back.
 * Both scale longitude by the start's latitude, so the round trip agrees.
 */
#include "engine/taxi_curve.h"

#include "engine/motion_geometry.h"

namespace vrn {
namespace {

// A degree of longitude shrinks with the cosine of the latitude: at 60 degrees it is half of
// kMetresPerDegree, about 55566 metres.
double lf_metresPerLonDegree(double originLat) {
    if (originLat > 180.0) {
        originLat -= 360.0;
    }
    return std::cos(originLat * kDegToRad) * kMetresPerDegree;
}

} // namespace

TaxiCurve gf_makeTaxiCurve(double originLat, double originLon, double controlLat, double controlLon,
                           double endLat, double endLon) {
    const double eastScale = lf_metresPerLonDegree(originLat);
    TaxiCurve curve;
    curve.originLat = originLat;
    curve.originLon = originLon;
    curve.endNorth = (endLat - originLat) * kMetresPerDegree;
    curve.endEast = gf_lonDelta(originLon, endLon) * eastScale;
    curve.controlNorth = (controlLat - originLat) * kMetresPerDegree;
    curve.controlEast = gf_lonDelta(originLon, controlLon) * eastScale;
    return curve;
}

std::optional<CurvePoint> gf_bezierPoint(const TaxiCurve& curve, double x) {
    if (!curve.active() || x < curve.startParam || x > curve.endParam) {
        return std::nullopt;
    }
    const double s = (x - curve.startParam) / (curve.endParam - curve.startParam);
    // Written negated so that a not-a-number s is refused too, as when startParam equals endParam
    // and the division is 0/0.
    if (!(s >= 0.0 && s <= 1.0)) {
        return std::nullopt;
    }
    const double dE = 2 * (1 - s) * curve.controlEast + 2 * s * (curve.endEast - curve.controlEast);
    const double dN = 2 * (1 - s) * curve.controlNorth + 2 * s * (curve.endNorth - curve.controlNorth);
    // East goes first, so 0 is north and the angle grows clockwise towards east.
    double heading = std::atan2(dE, dN);
    if (heading < 0.0) {
        heading += kTwoPi;
    }
    const double east = 2 * (1 - s) * s * curve.controlEast + s * s * curve.endEast;
    const double north = 2 * (1 - s) * s * curve.controlNorth + s * s * curve.endNorth;
    CurvePoint point;
    point.lat = curve.originLat + north / kMetresPerDegree;
    point.lon = curve.originLon + east / lf_metresPerLonDegree(curve.originLat);
    point.heading = heading;
    return point;
}

} // namespace vrn
