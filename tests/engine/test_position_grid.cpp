// The grid of positions answers what a walk over every position answers, also where its cells
// cannot bound the search (poles, the date line, positions off the globe), and the free-stand
// search with it takes the same stand as without.
#include <random>

#include <gtest/gtest.h>

#include "engine/position_grid.h"
#include "stands_test_support.h"

namespace vrn::test {
namespace {

std::vector<PositionGrid::Hit> lf_walk(const std::vector<LatLon>& positions, const LatLon& point,
                                       double radiusNm) {
    std::vector<PositionGrid::Hit> hits;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const double d = gf_distanceNm(point, positions[i]);
        if (d <= radiusNm) {
            hits.push_back({i, d});
        }
    }
    return hits;
}

void lf_expectSame(const std::vector<PositionGrid::Hit>& got, const std::vector<PositionGrid::Hit>& want,
                   const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].index, want[i].index) << what;
        EXPECT_EQ(got[i].distanceNm, want[i].distanceNm) << what;
    }
}

TEST(PositionGridTest, AnswersAsTheWalkOverEveryPosition) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    // Airports on the date line, near a pole and at the origin, with duplicates and positions
    // a file may hold: off the globe, not finite, whole turns of longitude.
    const LatLon centres[] = {{51.28, 6.76}, {-17.75, 179.999}, {89.999, 10.0}, {0.0, 0.0}, {-33.9, -180.0}};
    std::vector<LatLon> positions;
    for (const LatLon& c : centres) {
        for (int i = 0; i < 150; ++i) {
            positions.push_back({c.latitude + unit(random) * 0.01, c.longitude + unit(random) * 0.02});
        }
        positions.push_back(c);
        positions.push_back(c);
    }
    positions.push_back({100.0, 10.0});
    positions.push_back({80.0, -170.0});
    positions.push_back({std::nan(""), 6.76});
    positions.push_back({51.28, 6.76 + 720.0});
    positions.push_back({51.28, 1e9});
    const PositionGrid grid(positions, 40.0 / 1852.0);
    ASSERT_EQ(grid.size(), positions.size());
    std::vector<PositionGrid::Hit> hits;
    for (const LatLon& c : centres) {
        for (const double radius : {0.0, 20.0 / 1852.0, 110.0 / 1852.0, 0.5, 30.0, 6000.0, -1.0, 10800.0}) {
            for (int i = 0; i < 20; ++i) {
                const LatLon point{c.latitude + unit(random) * 0.012, c.longitude + unit(random) * 0.025};
                grid.within(point, radius, hits);
                lf_expectSame(hits, lf_walk(positions, point, radius),
                              fmt::format("{:.6f},{:.6f} r {}", point.latitude, point.longitude, radius));
            }
        }
    }
    // Each of these finds a position in another cell than its own: across the date line, the
    // same place written beyond the pole, whole turns of longitude.
    positions.push_back({-17.75, 179.9995});
    positions.push_back({-17.75, -179.9995});
    const PositionGrid edges(positions, 40.0 / 1852.0);
    for (const LatLon& odd : {LatLon{-17.75, 179.9995}, LatLon{-17.75, -179.9995}, LatLon{80.0, -170.0},
                              LatLon{51.28, 6.76}, LatLon{51.28, 6.76 - 360.0}, LatLon{std::nan(""), 0.0},
                              LatLon{95.0, 6.76}, LatLon{0.0, std::numeric_limits<double>::infinity()}}) {
        const auto want = lf_walk(positions, odd, 110.0 / 1852.0);
        edges.within(odd, 110.0 / 1852.0, hits);
        lf_expectSame(hits, want, fmt::format("{},{}", odd.latitude, odd.longitude));
    }
    const auto holds = [&](std::size_t index) {
        return std::any_of(hits.begin(), hits.end(),
                           [&](const PositionGrid::Hit& h) { return h.index == index; });
    };
    edges.within({-17.75, 179.9995}, 110.0 / 1852.0, hits);
    EXPECT_TRUE(holds(positions.size() - 1)) << "across the date line";
    edges.within({80.0, -170.0}, 1.0 / 1852.0, hits);
    EXPECT_TRUE(holds(positions.size() - 7)) << "the same place written as 100,10";
    grid.within({51.28, 6.76}, std::nan(""), hits);
    EXPECT_TRUE(hits.empty());
    PositionGrid empty;
    empty.within({51.28, 6.76}, 1.0, hits);
    EXPECT_TRUE(hits.empty());
}

class FreeStandGridTest : public StandsTest {};

TEST_F(FreeStandGridTest, TheSearchWithTheGridTakesTheSameStand) {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> metres(-300.0, 300.0);
    // Rows of stands of several radii, some occupied, so that nearest, shrink and airline
    // choices all occur.
    for (int i = 0; i < 120; ++i) {
        Stand& s = addStand("S" + std::to_string(i), (i / 12) * 35.0, 12.0 + (i % 5) * 4.0);
        s.lon += (i % 12) * 40.0 * kMetreLat * 1.6;
        s.occupied = i % 7 == 3;
        StandOption o;
        o.seq = 1;
        o.real = true;
        o.name1 = i % 4 == 0 ? "KLM1" : "DLH2";
        s.options.push_back(o);
    }
    const PositionGrid grid = gf_standGrid(*engine);
    StaticAc ac;
    ac.identity.callsign = "KLM1";
    ac.identity.airline = "KLM";
    ac.identity.icaoType = "B738";
    ac.category = AcCategory::Large;
    int found = 0;
    for (int i = 0; i < 400; ++i) {
        const LatLon at{kStandLat + metres(random) * kMetreLat, kStandLon + metres(random) * kMetreLat * 1.6};
        ac.radiusNm = (10.0 + i % 15) * kMetre;
        const double reach = (i % 3 == 0 ? 110.0 : i % 3 == 1 ? 55.0 : 20.0) * kMetre;
        const bool airline = i % 2 == 0;
        // The shrinking of a stand is part of the answer: both searches start from the same stands.
        const std::vector<Stand> before = engine->parkStands.stands;
        const Stand* walked = gf_findFreeStand(*engine, at, ac, reach, airline);
        const std::int32_t walkedNumber = walked ? walked->number : 0;
        const std::vector<Stand> afterWalk = engine->parkStands.stands;
        engine->parkStands.stands = before;
        const Stand* gridded = gf_findFreeStand(*engine, at, ac, reach, airline, &grid);
        EXPECT_EQ(walkedNumber, gridded ? gridded->number : 0) << i;
        found += walkedNumber != 0 ? 1 : 0;
        for (std::size_t k = 0; k < before.size(); ++k) {
            EXPECT_EQ(afterWalk[k].radius, engine->parkStands.stands[k].radius) << i;
        }
    }
    EXPECT_GT(found, 100);
}

} // namespace
} // namespace vrn::test
