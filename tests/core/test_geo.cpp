#include "core/geo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vrn;

TEST(Geo, DistanceIsOneNauticalMilePerMinuteOfArc) {
    EXPECT_NEAR(gf_distanceNm({0, 0}, {0, 1}), 60.0, 1e-9);
    EXPECT_NEAR(gf_distanceNm({0, 0}, {1, 0}), 60.0, 1e-9);
    EXPECT_DOUBLE_EQ(gf_distanceNm({51.28, 6.77}, {51.28, 6.77}), 0.0);
    // Antipodes: half the circumference, without a NaN from rounding.
    EXPECT_NEAR(gf_distanceNm({0, 0}, {0, 180}), std::numbers::pi * kEarthRadiusNm, 1e-6);
    // Nearly antipodal points, where rounding pushes the haversine term above 1.
    EXPECT_NEAR(gf_distanceNm({-87.5, 12.3}, {87.5, 12.3 - 180}), std::numbers::pi * kEarthRadiusNm, 1e-4);
    // Symmetric, and measured across the antimeridian the short way.
    EXPECT_NEAR(gf_distanceNm({10, 179.5}, {10, -179.5}), gf_distanceNm({10, -179.5}, {10, 179.5}), 1e-12);
    EXPECT_LT(gf_distanceNm({10, 179.5}, {10, -179.5}), 60.0);
}

TEST(Geo, BearingIsClockwiseFromNorthAndNeverNegative) {
    const struct {
        LatLon to;
        double expected;
    } cases[] = {
        {{1, 0}, 0.0},
        {{0, 1}, std::numbers::pi / 2},
        {{-1, 0}, std::numbers::pi},
        {{0, -1}, 3 * std::numbers::pi / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.to.latitude << "," << c.to.longitude);
        const double bearing = LatLon{0, 0}.bearingTo(c.to);
        EXPECT_NEAR(bearing, c.expected, 1e-12);
        EXPECT_GE(bearing, 0.0);
        EXPECT_LT(bearing, 2 * std::numbers::pi);
    }
}

TEST(Geo, DestinationPointGoesTheDistanceAndWrapsTheLongitude) {
    const LatLon east = gf_destinationPoint({0, 0}, std::numbers::pi / 2, kFeetPerNm);
    EXPECT_NEAR(east.latitude, 0.0, 1e-12);
    EXPECT_NEAR(east.longitude, 1.0 / 60.0, 1e-10);

    // Ten nautical miles east from just west of the antimeridian lands just east of it.
    const LatLon across = gf_destinationPoint({0, 179.95}, std::numbers::pi / 2, 10 * kFeetPerNm);
    EXPECT_GE(across.longitude, -180.0);
    EXPECT_LE(across.longitude, 180.0);
    EXPECT_NEAR(across.longitude, -179.8833333333, 1e-6);

    // Going out and measuring back agrees with the distance and bearing formulas.
    const LatLon start{51.2895, 6.7668};
    const LatLon end = gf_destinationPoint(start, 1.0, 25 * kFeetPerNm);
    EXPECT_NEAR(gf_distanceNm(start, end), 25.0, 1e-7);
    EXPECT_NEAR(start.bearingTo(end), 1.0, 1e-9);
}
