// The data service's parked aircraft: on the scenario airport's shared stand layout.
#include "fixtures/common/scenario_stands.h"
#include "service_fixture.h"

namespace vrn::test {
namespace {

TEST_F(ServiceTest, ParkedAircraftStandOnTheSharedLayoutAndLeaveTheUserStandFree) {
    start();
    const auto answer = parked();
    ASSERT_EQ(answer["status"], 200);
    ASSERT_FALSE(answer["data"].empty());
    for (const auto& [hex, item] : answer["data"].items()) {
        const std::string name = item[2];
        ASSERT_EQ(name.rfind("EDDL_", 0), 0u) << name;
        const vfx::ScenarioStand* stand = vfx::gf_findScenarioStand(name.substr(5));
        ASSERT_NE(stand, nullptr) << name;
        EXPECT_EQ(vfx::gf_scenarioParkedStandName(*stand), name);
        EXPECT_NE(stand->id, vfx::kScenarioUserStand);
        EXPECT_NEAR(item[0].get<double>(), stand->lat, 1e-6) << name;
        EXPECT_NEAR(item[1].get<double>(), stand->lon, 1e-6) << name;
    }
    // Arrivals end on a stand of the layout too.
    const auto flights = control("flights")["flights"];
    for (const auto& f : flights) {
        if (f["kind"] != "arrival") {
            continue;
        }
        const auto& last = f["points"].back();
        const bool onAStand = std::any_of(vfx::gf_scenarioStands().begin(), vfx::gf_scenarioStands().end(),
                                          [&](const vfx::ScenarioStand& s) {
                                              return std::abs(s.lat - last["lat"].get<double>()) < 1e-9 &&
                                                     std::abs(s.lon - last["lon"].get<double>()) < 1e-9 &&
                                                     s.id != vfx::kScenarioUserStand;
                                          });
        EXPECT_TRUE(onAStand) << f["hex"];
    }
}

} // namespace
} // namespace vrn::test
