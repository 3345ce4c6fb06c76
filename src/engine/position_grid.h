// Positions indexed by the cells of a grid, so that a search near a point looks only at the cells
// around it rather than at every position: the stands of a large airport against each parked
// report, or the statics against each moving aircraft. A search answers exactly what a walk over
// all positions with gf_distanceNm would, in the order the positions were given, so that callers
// keep their "first in stored order" rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/geo.h"

namespace vrn {

class PositionGrid {
public:
    PositionGrid() = default;
    // cellNm is the side of a cell: a search within about that distance visits 3 x 3 cells.
    PositionGrid(std::vector<LatLon> positions, double cellNm);

    struct Hit {
        std::size_t index;
        double distanceNm; // gf_distanceNm(point, position)
    };
    // Replaces out by the positions p with gf_distanceNm(point, p) <= radiusNm, by ascending
    // index.
    void within(const LatLon& point, double radiusNm, std::vector<Hit>& out) const;

    std::size_t size() const { return positions_.size(); }

private:
    using Cell = std::pair<std::int64_t, std::int64_t>; // row, column

    std::int64_t rowOf(double latitude) const;
    std::int64_t columnOf(double longitude) const;
    struct Point {
        double x, y, z;
    };
    struct Search;

    std::vector<LatLon> positions_;
    // The positions as points on the unit sphere: the straight line between two is never longer
    // than the arc, and costs no sine, so that most positions of the cells are ruled out cheaply.
    std::vector<Point> points_;
    // Positions on the grid, sorted by cell and within a cell by index.
    std::vector<std::pair<Cell, std::uint32_t>> cells_;
    // Positions with a latitude beyond the poles: tested at every search.
    std::vector<std::uint32_t> outside_;
    double cellDeg_ = 1.0;
    double columnScale_ = 1.0; // cosine of the reference latitude
};

} // namespace vrn
