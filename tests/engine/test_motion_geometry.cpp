/*
 * Checks the pure calculations beneath the motion: angles and longitudes that wrap, leg times in
 * ticks, limits per aircraft category and the curve flown through a taxi turn. No test shares
 * state with another. Most of the inputs sit on a boundary, such as half a circle, the
 * antimeridian or the edge of a 32-bit integer, because that is where a changed comparison or
 * rounding would show first.
 */
#include "engine/motion_geometry.h"
#include "engine/motion_tables.h"
#include "engine/taxi_curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gsl/narrow>

using namespace vrn;

TEST(MotionGeometry, AnglesCompareInTheHalfOpenCircle) {
    EXPECT_DOUBLE_EQ(gf_normalizeAngle(kPi), kPi);
    // Angles lie above -pi and up to pi, so both ends of the half circle give +pi. Headings
    // instead run from 0 up to but not including a full turn.
    EXPECT_DOUBLE_EQ(gf_normalizeAngle(-kPi), kPi);
    EXPECT_NEAR(gf_normalizeAngle(3 * kPi / 2), -kPi / 2, 1e-12);
    EXPECT_NEAR(gf_normalizeAngle(-5 * kPi / 2), -kPi / 2, 1e-12);
    EXPECT_NEAR(gf_angleDiffDeg(350 * kDegToRad, 10 * kDegToRad), 20.0, 1e-9);
    EXPECT_DOUBLE_EQ(gf_normalizeHeading(-kPi / 2), 3 * kPi / 2);
    // A value just short of a full turn snaps to 0, so that rounding noise does not turn north
    // into nearly 360 degrees.
    EXPECT_DOUBLE_EQ(gf_normalizeHeading(kTwoPi - 1e-13), 0.0);
    EXPECT_DOUBLE_EQ(gf_normalizeHeading(kTwoPi), 0.0);
}

TEST(MotionGeometry, LongitudesAreTakenTheShortWay) {
    EXPECT_DOUBLE_EQ(gf_lonDelta(179.5, -179.5), 1.0);
    EXPECT_DOUBLE_EQ(gf_lonDelta(-179.5, 179.5), -1.0);
    EXPECT_DOUBLE_EQ(gf_lonDelta(0, 180), 180.0);
    // Half a circle is equally far both ways and is always given as +180, while a normalized
    // longitude of 180 becomes -180.
    EXPECT_DOUBLE_EQ(gf_lonDelta(0, -180), 180.0);
    EXPECT_DOUBLE_EQ(gf_lonMean(179.5, -179.5), -180.0);
    // The short way from 179.0 to -179.5 is 1.5 degrees, and half of it added to 179.0 gives
    // 179.75. A plain average would give -0.25.
    EXPECT_DOUBLE_EQ(gf_lonMean(179.0, -179.5), 179.75);
    EXPECT_DOUBLE_EQ(gf_lonMean(6.0, 7.0), 6.5);
    EXPECT_DOUBLE_EQ(gf_normalizeLon(180.0), -180.0);
    EXPECT_DOUBLE_EQ(gf_normalizeLon(-190.0), 170.0);
    EXPECT_TRUE(gf_samePosition(51, 6, 51 + 9e-9, 6 - 9e-9));
    EXPECT_FALSE(gf_samePosition(51, 6, 51, 6 + 2e-8));
}

TEST(MotionGeometry, LegTimesRoundOrThrowWithoutConverting) {
    // 0.05 nm at 3 kt takes 60 seconds, which is 6000 ticks at 100 per second.
    EXPECT_EQ(gf_legTicks(0.05, 3), 6000);
    EXPECT_EQ(gf_roundTicks(2.5), 3);
    EXPECT_EQ(gf_roundTicks(-2.5), -3);
    // The two finite values near the limits only leave the 32-bit range once rounded. The check
    // must come before the cast, because converting an out-of-range double to an integer is
    // undefined.
    for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN(), 2147483647.6, -2147483648.6, 1e300}) {
        EXPECT_THROW(gf_roundTicks(bad), gsl::narrowing_error) << bad;
    }
    EXPECT_THROW(gf_legTicks(1.0, 0.0), gsl::narrowing_error);
}

TEST(MotionTables, ValuesInRadiansAndUnknownCategoriesThrow) {
    EXPECT_DOUBLE_EQ(gf_liftOffSpeed(AcCategory::Heavy), 150);
    EXPECT_DOUBLE_EQ(gf_liftOffSpeed(AcCategory::Rotorcraft), 0);
    EXPECT_NEAR(gf_bankLimit(AcCategory::Light), 40 * kDegToRad, 1e-15);
    EXPECT_NEAR(gf_bankLimit(AcCategory::Heavy), 20 * kDegToRad, 1e-15);
    EXPECT_NEAR(gf_bankRate(AcCategory::Large), 0.02 * kDegToRad, 1e-15);
    EXPECT_NEAR(gf_pitchRateLimit(AcCategory::Heavy), 0.005 * kDegToRad, 1e-15);
    EXPECT_EQ(gf_towedWindowTicks(AcCategory::Buzjets), 90000);
    EXPECT_FALSE(gf_towedWindowTicks(AcCategory::Light));
    const auto bad = static_cast<AcCategory>(17);
    for (auto lookup : {gf_liftOffSpeed, gf_bankLimit, gf_bankRate, gf_pitchRateLimit}) {
        try {
            lookup(bad);
            ADD_FAILURE() << "no throw";
        } catch (const std::out_of_range& e) {
            // The text is compared exactly, so a look-up that words its exception differently
            // fails here even with the right type.
            EXPECT_STREQ(e.what(), "invalid unordered_map<K, T> key");
        }
    }
}

TEST(TaxiCurve, RunsFromOriginThroughControlToEnd) {
    // A 90-degree turn: north along the control leg, then east.
    const double lat = 51.28;
    const double lon = 6.77;
    const double dLat = 100 / kMetresPerDegree;
    // A degree of longitude shrinks with the cosine of the latitude, so this is needed to make
    // both legs 100 m.
    const double dLon = 100 / (std::cos(lat * kDegToRad) * kMetresPerDegree);
    const TaxiCurve curve = gf_makeTaxiCurve(lat, lon, lat + dLat, lon, lat + dLat, lon + dLon);
    ASSERT_TRUE(curve.active());
    EXPECT_NEAR(curve.controlNorth, 100, 1e-9);
    EXPECT_NEAR(curve.endEast, 100, 1e-9);

    const auto start = gf_bezierPoint(curve, 0.0);
    ASSERT_TRUE(start);
    EXPECT_DOUBLE_EQ(start->lat, lat);
    EXPECT_NEAR(start->heading, 0.0, 1e-12);
    const auto middle = gf_bezierPoint(curve, 0.5);
    ASSERT_TRUE(middle);
    // Halfway along, a quadratic curve runs parallel to the line from start to end, here 100 m
    // north and 100 m east, hence 45 degrees.
    EXPECT_NEAR(middle->heading, kPi / 4, 1e-12);
    const auto end = gf_bezierPoint(curve, 1.0);
    ASSERT_TRUE(end);
    EXPECT_NEAR(end->lat, lat + dLat, 1e-12);
    EXPECT_NEAR(end->lon, lon + dLon, 1e-12);
    EXPECT_NEAR(end->heading, kPi / 2, 1e-12);

    EXPECT_FALSE(gf_bezierPoint(curve, -0.01));
    EXPECT_FALSE(gf_bezierPoint(curve, 1.01));
    EXPECT_FALSE(gf_bezierPoint(TaxiCurve{}, 0.5));
}

TEST(TaxiCurve, AcrossTheAntimeridianStaysLocal) {
    const TaxiCurve curve = gf_makeTaxiCurve(0.0, 179.9995, 0.0005, 179.9995, 0.0005, -179.9995);
    // The ends are 0.001 degrees apart, about 111 m at the equator. Subtracting the raw longitudes
    // would send the curve almost once round the earth.
    EXPECT_LT(std::fabs(curve.endEast), 200.0);
    const auto end = gf_bezierPoint(curve, 1.0);
    ASSERT_TRUE(end);
    EXPECT_NEAR(gf_normalizeLon(end->lon), -179.9995, 1e-9);
}
