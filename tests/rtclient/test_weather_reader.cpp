// The weather reader: the QNH of an answer, the nearest station, the loop and its ends.
#include <gsl/narrow>
#include <gtest/gtest.h>

#include "rt_test_support.h"

namespace vrn {
namespace {

using nlohmann::json;

TEST(ExtractQnh, Values) {
    test::openTestLog();
    struct Case {
        json data;
        int32_t qnh;
    };
    const Case cases[] = {
        {{{"QNH", 1012}}, 1012},   {{{"QNH", 1013.4}}, 1013},     {{{"QNH", 1013.6}}, 1014},
        {{{"QNH", "1009"}}, 1009}, {{{"QNH", "1009 hPa"}}, 1009}, {{{"QNH", "hPa"}}, 1013},
        {{{"QNH", 2992}}, 1013},   {{{"QNH", 3050}}, 1033},       {{{"QNH", nullptr}}, 1013},
        {json::object(), 1013},    {json(nullptr), 1013},         {json::array({1}), 1013},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(extractQNH(c.data), c.qnh) << c.data.dump();
    }
    test::LogMark mark;
    extractQNH(json{{"QNH", "abc"}});
    EXPECT_NE(mark.since().find("extractQNH: abc"), std::string::npos);
    // Too large for an int32, and too large even for single precision: refused, never converted.
    EXPECT_THROW(extractQNH(json{{"QNH", 1e20}}), gsl::narrowing_error);
    EXPECT_THROW(extractQNH(json{{"QNH", -1e300}}), gsl::narrowing_error);
}

class WeatherReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::openTestLog();
        weather.guid = "g-weather";
        weather.wrrl = 1;
        env.setWeatherIndicator(readerIdle);
        g_engineQnh = 1013;
    }
    // A real answer paced at 1 ms, so that the test waits no real seconds.
    static std::string fastPaced(const std::string& file) {
        json answer = json::parse(test::recordedAnswer(file));
        answer["wrrl"] = 1;
        return answer.dump();
    }
    static std::string weatherAnswer(const json& qnh) {
        return json{{"status", 200}, {"wrrl", 1}, {"data", {{"ICAO", "EDDL"}, {"QNH", qnh}}}}.dump();
    }
    test::RecordingEnvironment env;
    test::ScriptedServer server;
    WeatherClient weather;
    TrafficClient traffic;
};

TEST_F(WeatherReaderTest, RealAnswersGiveStationAndQnh) {
    std::string metar = test::recordedAnswer("nearestmetar-eddl.json");
    server.answer("nearestmetar", metar);
    server.answer("weather", fastPaced("weather-locwx-eddl.json"));
    server.answer("weather", R"({"status": 999})");
    env.user = UserPosition{51.3, 6.8, -20.0};
    int status = 0;
    EXPECT_FALSE(weather.receive(status, traffic));
    EXPECT_EQ(status, 999);
    EXPECT_EQ(weather.station, "EDDL");
    EXPECT_EQ(weather.qnh, 1012);
    EXPECT_EQ(traffic.qnh, 1012);
    EXPECT_EQ(g_engineQnh, 1012);
    EXPECT_EQ(env.qnhShown, 1012);
    EXPECT_EQ(env.weatherIndicator(), readerReceiving);
    EXPECT_FALSE(weather.finished) << "only the end of the reader thread marks it finished";
    auto forms = server.forms();
    ASSERT_GE(forms.size(), 2u);
    EXPECT_EQ(forms[0].find("lat")->second, "51.3000");
    auto& w = forms[1];
    EXPECT_EQ(w.find("querytype")->second, "locwx");
    EXPECT_EQ(w.find("alt")->second, "0");
    EXPECT_EQ(w.find("airports")->second, "EDDL");
    EXPECT_EQ(w.find("toffset")->second, "0");
}

TEST_F(WeatherReaderTest, QnhIsStoredOnChangeAndAlwaysFor1013) {
    server.answer("nearestmetar", test::recordedAnswer("nearestmetar-eddl.json"));
    for (json q : {json(1020), json(1020), json(1013), json(1013), json(880), json(3400)}) {
        server.answer("weather", weatherAnswer(q));
    }
    server.answer("weather", R"({"status": 403})");
    int status = 0;
    env.user = UserPosition{51.3, 6.8, 1234.9};
    EXPECT_FALSE(weather.receive(status, traffic));
    EXPECT_EQ(status, 403);
    EXPECT_EQ(weather.qnh, 1100);
    EXPECT_EQ(server.forms()[1].find("alt")->second, "1234");
    // 1020 stores, 1020 again nothing, 1013 twice stores twice, 880 -> 900, 3400 hundredths of inHg -> 1151
    // -> 1100.
    EXPECT_EQ(env.repaints, 5);
}

TEST_F(WeatherReaderTest, NearestMetarOutcomes) {
    test::LogMark mark;
    server.answer("nearestmetar", R"({"status": 200, "data": []})");
    server.answer("nearestmetar", R"({"status": 200, "data": [{"ICAO": ""}]})");
    server.answer("nearestmetar", R"({"status": 200, "data": {"ICAO": "EDDL"}})");
    server.answer("nearestmetar", R"({"status": 406, "message": "later"})");
    server.answer("nearestmetar", R"({"status": 403})");
    server.answer("nearestmetar", "{broken");
    server.answer("nearestmetar", R"({"status": 401})");
    int status = 0;
    EXPECT_FALSE(weather.receive(status, traffic));
    EXPECT_EQ(status, 401);
    EXPECT_EQ(server.count("weather"), 0);
    EXPECT_EQ(server.count("nearestmetar"), 7);
    EXPECT_TRUE(weather.station.empty());
    const std::string log = mark.since();
    EXPECT_NE(log.find("nearestmetar: [json.exception.type_error"), std::string::npos);
    EXPECT_NE(log.find("406 json nearestmetar later"), std::string::npos);
    EXPECT_NE(log.find("nearest metar: invalid JSON"), std::string::npos);
}

TEST_F(WeatherReaderTest, WeatherFaultsKeepTheLoop) {
    test::LogMark mark;
    server.answer("nearestmetar", test::recordedAnswer("nearestmetar-eddl.json"));
    server.answer("weather", R"({"status": 500, "message": "db"})");
    server.answer("weather", "");
    server.answer("weather", "not json");
    server.answer("weather", R"({"status": 200, "wrrl": 1, "data": {"QNH": 1e20}})");
    server.answer("weather", fastPaced("weather-info-tinydelta.json"));
    server.answer("weather", R"({"status": 400})");
    int status = 0;
    EXPECT_FALSE(weather.receive(status, traffic));
    EXPECT_EQ(status, 400);
    EXPECT_EQ(weather.qnh, 1013);
    const std::string log = mark.since();
    EXPECT_NE(log.find("500 json weather db"), std::string::npos);
    EXPECT_NE(log.find("Empty content?, no QNH to be found"), std::string::npos);
    EXPECT_NE(log.find("Invalid JSON: not json"), std::string::npos);
    EXPECT_NE(log.find("receive: "), std::string::npos);
}

TEST_F(WeatherReaderTest, ReaderThreadEndingOn403StopsTheTrafficReader) {
    server.answer("nearestmetar", test::recordedAnswer("nearestmetar-eddl.json"));
    server.answer("weather", R"({"status": 403})");
    test::LogMark mark;
    gf_runWeatherReader(weather, traffic);
    EXPECT_TRUE(weather.finished);
    EXPECT_TRUE(traffic.stop);
    ASSERT_EQ(env.stoppedThreads.size(), 1u);
    EXPECT_EQ(env.stoppedThreads[0], std::make_pair(std::string("Weather Reader"), false));
    EXPECT_EQ(env.weatherIndicators.back(), readerStopped);
    EXPECT_NE(mark.since().find("Weather RT API: No data for this license type"), std::string::npos);
}

TEST_F(WeatherReaderTest, WithoutSessionTheReaderEndsAtOnce) {
    weather.guid.clear();
    test::LogMark mark;
    gf_runWeatherReader(weather, traffic);
    EXPECT_TRUE(weather.finished);
    EXPECT_NE(mark.since().find("Weather RT API error: 0"), std::string::npos);
    EXPECT_EQ(server.count("nearestmetar"), 0);
}

} // namespace
} // namespace vrn
