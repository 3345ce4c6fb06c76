// The generated scenario answers with the variety of the real service: spread and late report
// times, banked turns, mixed sources, missing air data where the source has none, every category.
#include "service_fixture.h"

#include <cmath>
#include <set>

namespace vrn::test {
namespace {

class VarietyTest : public ServiceTest {
protected:
    // Live answers over the whole area every 20 s of an hour of the scenario.
    std::vector<nlohmann::json> sample() {
        start();
        std::vector<nlohmann::json> answers;
        for (int i = 0; i < 180; ++i) {
            answers.push_back(ask({{"top", "52.6"}, {"bottom", "50.0"}, {"left", "4.6"}, {"right", "9.0"}}));
            control("clock", {{"advance", 20}});
        }
        return answers;
    }
};

TEST_F(VarietyTest, LiveAnswersVaryAsTheRealOnesDo) {
    std::set<std::string> sources, categories;
    double widestSpread = 0, oldest = 0, largestBank = 0;
    for (const auto& answer : sample()) {
        const double epoch = answer["dataepoch"];
        double first = 1e18, last = -1e18;
        for (const auto& [hex, item] : answer["data"].items()) {
            const double reported = item[10];
            first = std::min(first, reported);
            last = std::max(last, reported);
            oldest = std::max(oldest, epoch - reported);
            EXPECT_LE(epoch - reported, 62.0) << item;
            const std::string source = item[17];
            sources.insert(source);
            categories.insert(item[28].get<std::string>());
            const bool airborne = item[14] == 0;
            const bool airData = source == "X_adsb_icao" || source == "T_adsb";
            if (airborne && !airData) {
                EXPECT_TRUE(item[20].is_null()) << item; // no true airspeed
            }
            if (airborne && airData) {
                EXPECT_TRUE(item[20].is_number()) << item;
                const double bank = item[23];
                EXPECT_LT(std::abs(bank), 35.0) << item;
                largestBank = std::max(largestBank, std::abs(bank));
            }
        }
        if (answer["data"].size() > 1) {
            widestSpread = std::max(widestSpread, last - first);
        }
    }
    EXPECT_GT(widestSpread, 15.0);
    EXPECT_GT(oldest, 20.0);
    EXPECT_GT(largestBank, 5.0);
    EXPECT_EQ(sources, (std::set<std::string>{"X_adsb_icao", "X_mlat", "T_flarm", "T_adsb"}));
    EXPECT_EQ(categories, (std::set<std::string>{"A0", "A1", "A2", "A3", "A4", "A5", "null"}));
}

TEST_F(ServiceTest, BufferedAnswersEndThirtySecondsBeforeTheirTimeAndParkedTimesAreReals) {
    start();
    const auto answer = buffered();
    EXPECT_EQ(answer["endepoch"].get<int64_t>(), answer["dataepoch"].get<int64_t>() - 30);
    bool fractional = false;
    const auto items = parked()["data"];
    for (const auto& [hex, item] : items.items()) {
        ASSERT_TRUE(item[5].is_number_float()) << item;
        fractional = fractional || std::fmod(item[5].get<double>(), 1.0) != 0.0;
    }
    EXPECT_TRUE(fractional);
}

} // namespace
} // namespace vrn::test
