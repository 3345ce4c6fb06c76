// Great-circle geometry on a spherical earth whose radius makes one minute of arc one nautical
// mile. Positions in degrees, bearings in radians clockwise from true north.
#pragma once

namespace vrn {

inline constexpr double kEarthRadiusNm = 3437.7467707849396; // 10800 / pi
inline constexpr double kDegToRad = 0.017453292519943295;
inline constexpr double kRadToDeg = 57.29577951308232;
inline constexpr double kFeetPerNm = 6076.115485564304;

struct LatLon {
    double latitude = 0.0;
    double longitude = 0.0;

    // Initial great-circle bearing towards other, in [0, 2 pi).
    double bearingTo(const LatLon& other) const;

    friend bool operator==(const LatLon&, const LatLon&) = default;
};

// Great-circle distance in nautical miles (haversine).
double gf_distanceNm(const LatLon& a, const LatLon& b);

// The point reached from start along the bearing (radians) after distanceFt feet; its longitude
// is brought into [-180, 180].
LatLon gf_destinationPoint(const LatLon& start, double bearingRad, double distanceFt);

} // namespace vrn
