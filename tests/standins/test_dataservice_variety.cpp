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

// As the real service writes its numbers: a whole value is a JSON integer, any other a real.
void lf_expectNumberShape(const nlohmann::json& value, const std::string& where) {
    if (value.is_null()) {
        return;
    }
    ASSERT_TRUE(value.is_number()) << where << ": " << value;
    const double v = value.get<double>();
    EXPECT_EQ(value.is_number_integer(), v == std::floor(v)) << where << ": " << value;
}

TEST_F(VarietyTest, WholeNumbersAreIntegersAsInTheRecordedAnswers) {
    int integers = 0;
    for (const auto& answer : sample()) {
        for (const auto& [hex, item] : answer["data"].items()) {
            for (int index : {3, 5, 10, 21, 22, 23, 24, 25, 29}) {
                lf_expectNumberShape(item[index], hex + "[" + std::to_string(index) + "]");
                integers += item[index].is_number_integer() ? 1 : 0;
            }
            // Positions stay reals: the program reads a whole-degree integer as 0.
            EXPECT_TRUE(item[1].is_number_float() && item[2].is_number_float()) << item;
        }
    }
    EXPECT_GT(integers, 0);
}

TEST_F(ServiceTest, BufferedAnswersEndThirtySecondsBeforeTheirTimeAndParkedAnswersAreShapedLikeLiveOnes) {
    start();
    const auto answer = buffered();
    EXPECT_EQ(answer["endepoch"].get<int64_t>(), answer["dataepoch"].get<int64_t>() - 30);
    // Report times with hundredths of a second; a whole one is an integer.
    control("parked",
            {{"parked",
              {{{"hex", "3c0a07"}, {"stand", "A7"}, {"type", "A320"}, {"registration", "D-AIZC"}},
               {{"hex", "3c0a08"}, {"stand", "A6"}, {"type", "A320"}, {"registration", "D-AIZD"}}}}});
    // Reported 0.37 s before the whole second asked for: at 1724517661.63.
    control("clock", {{"set", 1724517662.63}});
    const auto fractional = parked();
    ASSERT_EQ(fractional["data"].size(), 2u);
    for (const auto& [hex, item] : fractional["data"].items()) {
        lf_expectNumberShape(item[5], hex);
        EXPECT_TRUE(item[5].is_number_float()) << item;
        EXPECT_TRUE(item[0].is_number_float() && item[1].is_number_float()) << item;
    }
    EXPECT_EQ(fractional["full_count"], 2);
    EXPECT_EQ(fractional["dataepoch"], 1724517662);
    const auto keys = [](const nlohmann::json& a) {
        std::vector<std::string> out;
        for (const auto& [key, value] : a.items()) {
            out.push_back(key);
        }
        return out;
    };
    EXPECT_EQ(keys(fractional), keys(live()));
    // Asked for just after a half-hour begins, a report of this half-hour is made at its start.
    control("clock", {{"set", 1724517000.5}});
    const auto whole = parked()["data"];
    for (const auto& [hex, item] : whole.items()) {
        EXPECT_TRUE(item[5].is_number_integer()) << item;
        EXPECT_EQ(item[5], 1724517000);
    }
}

} // namespace
} // namespace vrn::test
