// The data service's parked aircraft: on the scenario airport's shared stand layout.
#include "fixtures/common/scenario_stands.h"
#include "scenario.h"
#include "service_fixture.h"

namespace vrn::test {
namespace {

// Checks where the service puts parked aircraft and how a test can change them. Positions are
// compared with the stand table that the fixtures share, both for the generated aircraft and for
// the end of each arrival's track. The later tests replace the list through control("parked"),
// move one of its aircraft into the live feed with control("script"), and serve a recorded parked
// answer instead. Each starts a service of its own and reads the effect back through parked() or
// live().
TEST_F(ServiceTest, ParkedAircraftStandOnTheSharedLayoutAndLeaveTheUserStandFree) {
    start();
    const auto answer = parked();
    ASSERT_EQ(answer["status"], 200);
    ASSERT_FALSE(answer["data"].empty());
    int remote = 0;
    for (const auto& [hex, item] : answer["data"].items()) {
        const std::string name = item[2];
        if (name == "EDDL_R1") {
            // One lies 120 m from every stand, too far for any of them.
            ++remote;
            // Starts far above any real distance so that the first stand replaces it; 1852 turns
            // nautical miles into metres.
            double nearest = 1e9;
            for (const auto& s : vfx::gf_scenarioStands()) {
                nearest = std::min(nearest, vds::distanceNm(item[0], item[1], s.lat, s.lon) * 1852.0);
            }
            EXPECT_NEAR(nearest, 120.0, 1.0);
            EXPECT_NE(item[6], "null");
            continue;
        }
        // Asserted before the cut below: "EDDL_A7" without its first five characters is the stand
        // id "A7", and substr throws on a shorter name.
        ASSERT_EQ(name.rfind("EDDL_", 0), 0u) << name;
        const vfx::ScenarioStand* stand = vfx::gf_findScenarioStand(name.substr(5));
        ASSERT_NE(stand, nullptr) << name;
        EXPECT_EQ(vfx::gf_scenarioParkedStandName(*stand), name);
        EXPECT_NE(stand->id, vfx::kScenarioUserStand);
        EXPECT_NEAR(item[0].get<double>(), stand->lat, 1e-6) << name;
        EXPECT_NEAR(item[1].get<double>(), stand->lon, 1e-6) << name;
    }
    EXPECT_EQ(remote, 1);
    // Arrivals end on a stand of the layout too.
    const auto flights = control("flights")["flights"];
    for (const auto& f : flights) {
        if (f["kind"] != "arrival") {
            continue;
        }
        const auto& last = f["points"].back();
        const bool onAStand = std::any_of(vfx::gf_scenarioStands().begin(), vfx::gf_scenarioStands().end(),
                                          [&](const vfx::ScenarioStand& s) {
                                              // 1e-9 degrees is about a tenth of a millimetre, so
                                              // the track must end on the stand's own coordinates,
                                              // not merely near it.
                                              return std::abs(s.lat - last["lat"].get<double>()) < 1e-9 &&
                                                     std::abs(s.lon - last["lon"].get<double>()) < 1e-9 &&
                                                     s.id != vfx::kScenarioUserStand;
                                          });
        EXPECT_TRUE(onAStand) << f["hex"];
    }
}

TEST_F(ServiceTest, TheParkedAircraftAreListedAndReplaced) {
    start();
    const auto listed = control("parked")["parked"];
    ASSERT_FALSE(listed.empty());
    for (const auto& p : listed) {
        EXPECT_GE(p["age"].get<int>(), 0);
        // Ages count half hours, as the check of the report time further down shows, so 47 is 23.5
        // hours and every report is less than a day old.
        EXPECT_LE(p["age"].get<int>(), 47);
        if (p["stand"] == "EDDL_R1") {
            EXPECT_EQ(p["age"], 0); // just reported, so the program examines it
        }
    }
    const auto& a7 = *vfx::gf_findScenarioStand("A7");
    // The first aircraft gives only a short stand name and takes its position from the layout. The
    // second brings its own position and a full stand name, and leaves out its age.
    const nlohmann::json replacement = {
        {"parked",
         {{{"hex", "3c0a07"}, {"stand", "A7"}, {"type", "A320"}, {"registration", "D-AIZC"}, {"age", 3}},
          {{"hex", "3c0b01"},
           {"stand", "EDDL_B1"},
           {"lat", 51.3},
           {"lon", 6.77},
           {"type", "A319"},
           {"registration", "G-EUPA"},
           {"callsign", "BAW4"}}}}};
    const auto now = control("parked", replacement)["parked"];
    ASSERT_EQ(now.size(), 2u);
    // The short name "A7" comes back with the airport's prefix, while "EDDL_B1" is kept as given.
    EXPECT_EQ(now[0]["stand"], "EDDL_A7");
    EXPECT_EQ(now[0]["age"], 3);
    // Left out in the request, the callsign becomes the text "null"; in the same way the second
    // aircraft's missing age becomes 0.
    EXPECT_EQ(now[0]["callsign"], "null");
    EXPECT_EQ(now[1]["age"], 0);
    const auto data = parked()["data"];
    ASSERT_EQ(data.size(), 2u);
    EXPECT_NEAR(data["3c0a07"][0].get<double>(), a7.lat, 1e-6);
    EXPECT_EQ(data["3c0a07"][4], "D-AIZC");
    EXPECT_EQ(data["3c0b01"][2], "EDDL_B1");
    EXPECT_EQ(data["3c0b01"][0], 51.3);
    const double state = control("state")["now"];
    // Age 3 puts the report 3 x 1800 = 5400 s before the service's clock; the 2 s leave room for
    // the time between the requests.
    EXPECT_NEAR(state - data["3c0a07"][5].get<double>(), 3 * 1800.0, 2.0);

    // In turn: no hex, a stand outside the layout with no position given, and text where a list
    // belongs.
    const nlohmann::json bad[] = {
        {{"parked", {{{"stand", "A7"}}}}},
        {{"parked", {{{"hex", "3c0001"}, {"stand", "Z99"}}}}},
        {{"parked", "A7"}},
    };
    for (const auto& b : bad) {
        EXPECT_THROW(control("parked", b), std::invalid_argument) << b;
    }
    EXPECT_EQ(control("parked")["parked"].size(), 2u); // a refused list changes nothing
}

TEST_F(ServiceTest, AParkedAircraftStartsInTheLiveFeedAsAScriptedFlight) {
    start();
    const auto listed = control("parked")["parked"];
    const auto& p = listed[0];
    // Only the hex is passed, so registration and type have to come from the parked entry. `stay`
    // keeps the flight reported, as its single point at 0 s would otherwise be its end.
    control("script", {{"fromParked", p["hex"]},
                       {"stay", true},
                       {"points", {{{"t", 0}, {"lat", p["lat"]}, {"lon", p["lon"]}}}}});
    const auto item = live()["data"][p["hex"].get<std::string>()];
    ASSERT_TRUE(item.is_array());
    EXPECT_EQ(item[9], p["registration"]);
    EXPECT_EQ(item[8], p["type"]);
    EXPECT_EQ(item[14], 1);
    EXPECT_NEAR(item[1].get<double>(), p["lat"].get<double>(), 1e-6);
    // No parked aircraft has this hex, so there is nothing to start from.
    EXPECT_THROW(control("script", {{"fromParked", "000001"}}), std::invalid_argument);
}

TEST_F(ServiceTest, AParkedAnswerReplayedAloneStandsBesideTheGeneratedTraffic) {
    vds::Options options;
    options.replayFiles = {std::string(VORN_TEST_DATA_DIR) + "/standins/parked-egll.json"};
    start(options);
    // Replaying a parked answer alone must not switch off the generated live flights.
    EXPECT_FALSE(live()["data"].empty());
    const auto data = parked()["data"];
    EXPECT_EQ(data.size(), 6u);
    EXPECT_TRUE(data.contains("4007f5"));
    // Its reports keep their ages as the clock moves on.
    const double before = data["4007f5"][5];
    control("clock", {{"advance", 600}});
    EXPECT_NEAR(parked()["data"]["4007f5"][5].get<double>() - before, 600.0, 1.0);
}

} // namespace
} // namespace vrn::test
