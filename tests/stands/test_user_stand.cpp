// The lookups other threads use: the stand under the user aircraft and the nearest stand of a
// destination airport, installed by one call.
#include <atomic>
#include <thread>

#include "simlink/sim_data.h"
#include "stands/closest_stand.h"
#include "stands/user_stand.h"
#include "stands_download_support.h"

namespace vrn::testing {
namespace {

Stand standAt(const std::string& id, double lat, double lon) {
    return Stand(id, {}, lat, lon, 0.0, 20.0, false, false, false);
}

constexpr double kNmPerDegree = 60.0;

class UserStandTest : public ArchiveServerTest {
protected:
    void TearDown() override {
        gf_publishStands({}, -1);
        gf_setNearestStandLookup(nullptr);
        gf_setClosestStandLookup(nullptr);
        userOnGround = false;
        ArchiveServerTest::TearDown();
    }
};

TEST_F(UserStandTest, NearestStandWithin55MetresFirstOfEqual) {
    EXPECT_EQ(gf_findNearestStand(51.0, 6.0), "");
    const double m = 1.0 / 1852.0 / kNmPerDegree;    // one metre of latitude
    const double e = m / std::cos(51.0 * kDegToRad); // one metre of longitude there
    gf_publishStands({standAt("FAR", 51.0 + 56 * m, 6.0), standAt("A1", 51.0, 6.0 - 40 * e),
                      standAt("A2", 51.0, 6.0 + 40 * e)},
                     -1);
    EXPECT_EQ(gf_findNearestStand(51.0, 6.0), "A1");
    EXPECT_EQ(gf_findNearestStand(51.0 + 110 * m, 6.0), "FAR");
    EXPECT_EQ(gf_findNearestStand(51.0 + 112 * m, 6.0), "");
    // The same position answers from the kept answer, even after new stands came.
    gf_publishStands({standAt("B1", 51.0 + 112 * m, 6.0)}, -1);
    EXPECT_EQ(gf_findNearestStand(51.0 + 112 * m + 1e-9, 6.0), "");
    EXPECT_EQ(gf_findNearestStand(51.0 + 113 * m, 6.0), "B1");
    gf_publishStands({}, -1);
    EXPECT_EQ(gf_findNearestStand(51.0 + 113 * m, 6.0), "");
}

TEST_F(UserStandTest, OneCallInstallsBothLookups) {
    gf_installStandLookups();
    gf_publishStands({standAt("A5", 51.3, 6.76)}, -1);
    userOnGround = true;
    EXPECT_EQ(gf_nearestStandName(51.3, 6.76), "A5");
    userOnGround = false;
    EXPECT_EQ(gf_nearestStandName(51.3, 6.76), "");

    // Between EDDL and EDLE, both within 5 nm, the airport with the nearer stand is chosen.
    writeFile("airports/my_simaddon/EDDL.xml",
              standFileText("", R"(<parkpos id="A1" latitude="51.34" longitude="6.85"/>)"));
    writeFile("airports/my_thirdparty/EDLE.xml",
              standFileText("", R"(<parkpos id="E1" latitude="51.4023" longitude="6.9373"/>)"));
    const LatLon middle{51.348, 6.856}; // 4.8 nm from EDDL, 4.5 nm from EDLE
    const auto chosen = gf_closestAirport(middle);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->code, "EDDL");
}

TEST_F(UserStandTest, ClosestStandOfLocalAndArchivedFiles) {
    const LatLon here{51.0, 6.0};
    std::string id = "kept";
    EXPECT_EQ(gf_readDestApfForClosestStand("EDLE", here, id), 100.0); // no stand file
    EXPECT_EQ(id, "kept");

    writeFile("airports/my_thirdparty/EDLE.xml",
              "<parkpositions><parkpos id=\"B\" latitude=\"51.0\" longitude=\"6.1\"/>"
              "<parkpos id=\"C\" latitude=\"51.0\" longitude=\"5.9\"/></parkpositions>");
    writeFile("airport.xml", "stale");
    EXPECT_NEAR(gf_readDestApfForClosestStand("EDLE", here, id), 0.1 * 60 * std::cos(51.0 * kDegToRad), 1e-3);
    EXPECT_EQ(id, "B"); // equal distances: the first
    EXPECT_TRUE(fs::exists("airports/my_thirdparty/EDLE.xml"));

    writeFile("airports/my_thirdparty/EDLE.xml",
              standFileText("", R"(<parkpos id="F" latitude="53.0" longitude="6.0"/>)"));
    id = "kept";
    EXPECT_EQ(gf_readDestApfForClosestStand("EDLE", here, id), 100.0);
    EXPECT_EQ(id, "kept");

    server.set("MSFS/archive/stock/EDDK.xml",
               standFileText("", R"(<parkpos id="K1" latitude="51.0" longitude="6.0"/>)"));
    EXPECT_EQ(gf_readDestApfForClosestStand("EDDK", here, id), 0.0);
    EXPECT_EQ(id, "K1");
    EXPECT_FALSE(fs::exists("airport.xml"));
    EXPECT_EQ(server.requestCount("MSFS/archive/stock/EDDK.xml"), 1);
    // A copy that does not load stays until the next download replaces it; one without stands
    // is removed; a local file that does not load stays where it is.
    server.set("MSFS/archive/stock/EDDK.xml", "<root><parkpositions><parkpos");
    EXPECT_EQ(gf_readDestApfForClosestStand("EDDK", here, id), 100.0);
    EXPECT_EQ(id, "K1");
    EXPECT_TRUE(fs::exists("airport.xml"));
    server.set("MSFS/archive/stock/EDDK.xml", "<root><meta/></root>");
    EXPECT_EQ(gf_readDestApfForClosestStand("EDDK", here, id), 100.0);
    EXPECT_FALSE(fs::exists("airport.xml"));
    writeFile("airports/my_thirdparty/EDLE.xml", "<root><parkpos");
    EXPECT_EQ(gf_readDestApfForClosestStand("EDLE", here, id), 100.0);
    EXPECT_EQ(id, "K1");
    EXPECT_TRUE(fs::exists("airports/my_thirdparty/EDLE.xml"));
    server.set("MSFS/archive/stock/EDDK.xml", FakeDownloadServer::Answer{500, "no"});
    EXPECT_EQ(gf_readDestApfForClosestStand("EDDK", here, id), 100.0);
    EXPECT_NE(logText().find("failed to download: '" + server.base() + "MSFS/archive/stock/EDDK.xml'"),
              std::string::npos);
}

// The link thread asks while the loading thread replaces the stands: every answer is whole.
TEST_F(UserStandTest, LookupsWhileTheStandsAreReplaced) {
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0};
    std::thread reader([&] {
        for (int i = 0; !stop; ++i) {
            const std::string name = gf_findNearestStand(51.3 + (i % 2) * 1e-6, 6.76);
            EXPECT_TRUE(name.empty() || name == "A5" || name == "B5") << name;
            seen += name.empty() ? 0 : 1;
        }
    });
    for (int i = 0; i < 300; ++i)
        gf_publishStands({standAt(i % 2 ? "A5" : "B5", 51.3, 6.76)}, -1);
    stop = true;
    reader.join();
}

} // namespace
} // namespace vrn::testing
