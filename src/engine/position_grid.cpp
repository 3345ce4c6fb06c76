#include "engine/position_grid.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vrn {
namespace {

constexpr double kNmPerDegree = 60.0;
// Widening of every bound, far above the rounding of the distance and of the bounds themselves.
constexpr double kRelativeMargin = 1e-6;
constexpr double kDegreeMargin = 1e-9;
constexpr double kChordMargin = 1e-12;

// A position the cells can hold: a latitude on the globe and a finite longitude, which is
// brought into [-180, 180) (the distance does not change with whole turns).
bool lf_onGlobe(const LatLon& p) {
    return std::isfinite(p.latitude) && std::isfinite(p.longitude) && std::abs(p.latitude) <= 90.0 &&
           std::abs(p.longitude) <= 1e6;
}

double lf_normalLongitude(double longitude) {
    const double turned = std::remainder(longitude, 360.0); // [-180, 180]
    return turned >= 180.0 ? turned - 360.0 : turned;
}

} // namespace

// One search: the point, its radius, and the point on the unit sphere with the longest chord an
// arc of that radius can have.
struct PositionGrid::Search {
    const PositionGrid& grid;
    const LatLon& point;
    double radiusNm;
    std::vector<Hit>& out;
    bool chordTest = false;
    Point p{};
    double maxChord = 0.0;

    // onGlobe: the position has its point on the sphere.
    void test(std::uint32_t index, bool onGlobe) const {
        if (chordTest && onGlobe) {
            const Point& o = grid.points_[index];
            const double dx = o.x - p.x;
            const double dy = o.y - p.y;
            const double dz = o.z - p.z;
            if (dx * dx + dy * dy + dz * dz > maxChord * maxChord) {
                return;
            }
        }
        const double d = gf_distanceNm(point, grid.positions_[index]);
        if (d <= radiusNm) {
            out.push_back({index, d});
        }
    }
};

PositionGrid::PositionGrid(std::vector<LatLon> positions, double cellNm) : positions_(std::move(positions)) {
    cellDeg_ = std::max(cellNm, 1e-6) / kNmPerDegree;
    const auto reference = std::find_if(positions_.begin(), positions_.end(), lf_onGlobe);
    if (reference != positions_.end()) {
        // Columns about as wide in nautical miles as the rows are high, near the reference; any
        // width gives the same answers.
        columnScale_ = std::max(std::cos(reference->latitude * kDegToRad), 0.01);
    }
    cells_.reserve(positions_.size());
    points_.resize(positions_.size());
    for (std::size_t i = 0; i < positions_.size(); ++i) {
        const LatLon& p = positions_[i];
        const auto index = static_cast<std::uint32_t>(i);
        if (!lf_onGlobe(p)) {
            outside_.push_back(index);
            continue;
        }
        cells_.push_back({{rowOf(p.latitude), columnOf(lf_normalLongitude(p.longitude))}, index});
        const double phi = p.latitude * kDegToRad;
        const double lambda = p.longitude * kDegToRad;
        points_[i] = {std::cos(phi) * std::cos(lambda), std::cos(phi) * std::sin(lambda), std::sin(phi)};
    }
    std::sort(cells_.begin(), cells_.end());
}

std::int64_t PositionGrid::rowOf(double latitude) const {
    return static_cast<std::int64_t>(std::floor(latitude / cellDeg_));
}

std::int64_t PositionGrid::columnOf(double longitude) const {
    return static_cast<std::int64_t>(std::floor(longitude * columnScale_ / cellDeg_));
}

void PositionGrid::within(const LatLon& point, double radiusNm, std::vector<Hit>& out) const {
    out.clear();
    Search search{*this, point, radiusNm, out};
    // The angular radius, and the box around the point that holds every position within it:
    // latitudes within that angle, longitudes within the widest the circle reaches at its
    // latitude. A circle over a pole, across the date line or over more cells than there are
    // positions is answered by testing every position.
    const double angle = radiusNm / kEarthRadiusNm * (1.0 + kRelativeMargin);
    bool bounded = lf_onGlobe(point) && radiusNm >= 0.0 && angle < std::numbers::pi / 2;
    double dLat = 0.0;
    double dLon = 0.0;
    double lon = 0.0;
    if (bounded) {
        const double phi = point.latitude * kDegToRad;
        const double lambda = point.longitude * kDegToRad;
        search.chordTest = true;
        search.p = {std::cos(phi) * std::cos(lambda), std::cos(phi) * std::sin(lambda), std::sin(phi)};
        search.maxChord = angle + kChordMargin; // a chord is never longer than its arc
        const double reach = std::sin(angle) / std::cos(phi);
        lon = lf_normalLongitude(point.longitude);
        dLat = angle * kRadToDeg * (1.0 + kRelativeMargin) + kDegreeMargin;
        dLon = reach < 1.0 ? std::asin(reach) * kRadToDeg * (1.0 + kRelativeMargin) + kDegreeMargin : 360.0;
        bounded = lon - dLon >= -180.0 && lon + dLon < 180.0;
    }
    std::int64_t firstRow = 0;
    std::int64_t lastRow = -1;
    std::int64_t firstColumn = 0;
    std::int64_t lastColumn = -1;
    if (bounded) {
        firstRow = rowOf(point.latitude - dLat);
        lastRow = rowOf(point.latitude + dLat);
        firstColumn = columnOf(lon - dLon);
        lastColumn = columnOf(lon + dLon);
        bounded =
            static_cast<double>(lastRow - firstRow + 1) * static_cast<double>(lastColumn - firstColumn + 1) <=
            static_cast<double>(positions_.size());
    }
    if (!bounded) {
        for (std::size_t i = 0; i < positions_.size(); ++i) {
            search.test(static_cast<std::uint32_t>(i), lf_onGlobe(positions_[i]));
        }
        return;
    }
    for (std::int64_t row = firstRow; row <= lastRow; ++row) {
        // The cells of one row lie side by side in the sorted list.
        auto it = std::lower_bound(cells_.begin(), cells_.end(), std::make_pair(Cell{row, firstColumn}, 0u));
        for (; it != cells_.end() && it->first <= Cell{row, lastColumn}; ++it) {
            search.test(it->second, true);
        }
    }
    for (const std::uint32_t i : outside_) {
        search.test(i, false);
    }
    std::sort(out.begin(), out.end(), [](const Hit& a, const Hit& b) { return a.index < b.index; });
}

} // namespace vrn
