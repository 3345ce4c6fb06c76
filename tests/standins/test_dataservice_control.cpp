// The data service's control of its generated flights: the list with the tracks' times, pinning a
// flight to a point of its track, silencing one.
#include "scenario.h"
#include "service_fixture.h"

namespace vrn::test {
namespace {

nlohmann::json itemOf(const nlohmann::json& answer, const std::string& hex) {
    return answer["data"].contains(hex) ? answer["data"][hex] : nlohmann::json();
}

TEST_F(ServiceTest, FlightsListEveryKindWithTheScenarioTimesOfTheirTracks) {
    start();
    const auto flights = control("flights")["flights"];
    std::set<std::string> kinds;
    for (const auto& f : flights) {
        kinds.insert(f["kind"].get<std::string>());
        // An airline's flight number, or a private aircraft calling by its registration.
        std::string reg = f["registration"];
        std::erase(reg, '-');
        const std::string callsign = f["callsign"];
        EXPECT_TRUE(callsign.rfind(f["airline"].get<std::string>(), 0) == 0 || callsign == reg) << f;
        EXPECT_FALSE(f["type"].get<std::string>().empty());
        const auto& points = f["points"];
        ASSERT_GE(points.size(), 2u);
        const double start = points[0]["t"].get<double>() - points[0]["offset"].get<double>();
        for (std::size_t i = 1; i < points.size(); ++i) {
            EXPECT_GE(points[i]["offset"].get<double>(), points[i - 1]["offset"].get<double>());
            EXPECT_NEAR(points[i]["t"].get<double>() - points[i]["offset"].get<double>(), start, 1e-6);
        }
        // The cycle named is the one under way or the next one.
        const double now = control("state")["now"];
        EXPECT_LT(start, now + f["period"].get<double>() + 1);
        EXPECT_GT(points.back()["t"].get<double>(), now - 1);
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"arrival", "departure", "overflight", "taxi"}));
}

TEST_F(ServiceTest, APinnedArrivalTouchesDownPastTheThresholdAndRollsOutOnTheGround) {
    start();
    const auto arrival = flight("arrival");
    const std::string hex = arrival["hex"];
    const double threshold = offsetOf(arrival, "threshold");
    const double touchdown = offsetOf(arrival, "touchdown");
    const double exit = offsetOf(arrival, "runway exit");
    // Pinned at an offset, the answer shows the track at that offset less the report's age.
    auto at = [&](double offset, double& reportedOffset) {
        control("pin", {{"hex", hex}, {"at", offset}});
        const auto answer = live();
        const auto item = itemOf(answer, hex);
        reportedOffset = offset - (control("state")["now"].get<double>() - item[10].get<double>());
        return item;
    };
    double reported = 0;
    const auto before = at(threshold - 5, reported);
    ASSERT_TRUE(before.is_array());
    EXPECT_EQ(before[14], 0);
    EXPECT_GT(before[4].get<int>(), 0);
    // Touchdown a few hundred metres past the threshold; the roll-out to the exit on the ground.
    double overAt = 0, downAt = 0;
    const auto over = at(threshold, overAt);
    const auto down = at(touchdown + 8, downAt);
    const double metres = vds::distanceNm(over[1], over[2], down[1], down[2]) * 1852.0;
    const double perSecond = metres / (downAt - overAt);
    const double touchdownMetres = metres - perSecond * (downAt - touchdown);
    EXPECT_GT(touchdownMetres, 250.0);
    EXPECT_LT(touchdownMetres, 700.0);
    for (double t = touchdown + 8; t <= exit + 8; t += (exit - touchdown) / 6) {
        const auto item = at(t, reported);
        if (reported >= touchdown + 0.5 && reported <= exit) {
            EXPECT_EQ(item[14], 1) << "airborne " << reported - touchdown << " s after touchdown";
        }
    }
    EXPECT_THROW(control("pin", {{"hex", "000000"}, {"at", 0}}), std::invalid_argument);
    EXPECT_THROW(control("pin", {{"hex", hex}}), std::invalid_argument);
}

TEST_F(ServiceTest, ASilencedFlightIsNoLongerReportedUntilPinnedAgain) {
    start();
    const auto departure = flight("departure");
    const std::string hex = departure["hex"];
    const auto arrival = flight("arrival");
    control("pin", {{"hex", hex}, {"at", offsetOf(departure, "liftoff") + 20}});
    control("pin", {{"hex", arrival["hex"]}, {"at", offsetOf(arrival, "gate")}});
    ASSERT_TRUE(itemOf(live(), hex).is_array());
    control("silence", {{"hex", hex}});
    const auto answer = live();
    EXPECT_TRUE(itemOf(answer, hex).is_null());
    EXPECT_TRUE(itemOf(answer, arrival["hex"]).is_array());
    control("clock", {{"advance", 60}});
    EXPECT_TRUE(itemOf(live(), hex).is_null());
    control("pin", {{"hex", hex}, {"at", offsetOf(departure, "liftoff") + 20}});
    EXPECT_TRUE(itemOf(live(), hex).is_array());
    // A silence from now leaves the buffered load's earlier snapshots as they were; one reaching
    // back leaves the aircraft out of them too.
    control("silence", {{"hex", hex}});
    EXPECT_NE(buffered().dump().find(hex), std::string::npos);
    control("silence", {{"hex", hex}, {"since", 600}});
    EXPECT_EQ(buffered().dump().find(hex), std::string::npos);
    EXPECT_THROW(control("silence", nlohmann::json::object()), std::invalid_argument);
}

} // namespace
} // namespace vrn::test
