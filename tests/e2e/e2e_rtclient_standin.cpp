// vorn-dataservice itself: the shape of its answers, sessions, pacing, statuses, the scenario
// clock and the request log, as the data client relies on them.
#include <gtest/gtest.h>

#include "e2e_rtclient_service.h"

namespace vrn {
namespace {

using nlohmann::json;

// Starts a private vorn-dataservice for each test, so sessions, clock, pacing and log never carry
// over from one test to the next. The tests send forms through post(), take a GUID from login()
// and put it into later requests, and use the control calls of the service to move time or change
// its settings. Results are judged by the "status" member inside the JSON body; the HTTP status
// itself is not looked at.
class StandIn : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp() keeps the test body from running, so service may stay null here.
        if (!test::gf_dataServiceBuilt()) {
            GTEST_SKIP() << "vorn-dataservice is not built";
        }
        // Each key has a role in the tests: "old" is answered with 402, "basic" logs in but gets
        // 403 for parked traffic, k1 and k2 are ordinary. The 100 given for --rrl is the number
        // expected back in the traffic answer.
        service = std::make_unique<test::DataServiceProcess>(std::vector<std::string>{
            "--keys", "k1,k2,old,basic", "--expired-keys", "old", "--limited-keys", "basic", "--rrl", "100"});
    }
    // A new client per call means that no connection is shared between requests. Without an answer
    // the test is marked failed and a null value comes back; text that is not JSON gives a
    // discarded value instead of an exception.
    json post(const std::string& path, const std::string& form, httplib::Headers headers = {}) {
        httplib::Client client(service->url());
        auto res = client.Post(path.c_str(), headers, form, "application/x-www-form-urlencoded");
        EXPECT_TRUE(res);
        if (!res) {
            return json();
        }
        // Kept for the caller because the returned JSON no longer shows whether the body came
        // compressed.
        lastEncoding = res->get_header_value("Content-Encoding");
        return json::parse(res->body, nullptr, false);
    }
    // Returns an empty string when the answer has no GUID, so a caller that needs a session has to
    // check for that or for the status that follows.
    std::string login(const std::string& key = "k1") {
        json a = post("/v4/auth", "license=" + key + "&software=VORN_11.10.8");
        return a.value("GUID", "");
    }
    // Starts with "&" because it follows "GUID=...". The toffset comes last on purpose: appending
    // "1" turns it into 01, while appending "&buffercount=5" begins a new parameter.
    std::string box(const char* querytype) {
        return std::string("&top=51.60&bottom=50.95&left=6.24&right=7.30&querytype=") + querytype +
               "&toffset=0";
    }

    std::unique_ptr<test::DataServiceProcess> service;
    std::string lastEncoding;
};

// The order of the requests matters, because they share one session, its pacing and the clock.
TEST_F(StandIn, SessionsAndStatuses) {
    json auth = post("/v4/auth", "license=k1&software=VORN_11.10.8");
    EXPECT_EQ(auth["status"], 200);
    for (const char* key : {"rrl", "wrrl", "type", "expiry", "GUID", "server"}) {
        EXPECT_TRUE(auth.contains(key)) << key;
    }
    const std::string guid = auth["GUID"];
    EXPECT_EQ(guid.size(), 36u);
    // A license without software gives 405, whereas software without a license, further down,
    // gives 400.
    EXPECT_EQ(post("/v4/auth", "license=k1")["status"], 405);
    EXPECT_EQ(post("/v4/auth", "license=unknown")["status"], 404);
    EXPECT_EQ(post("/v4/auth", "license=old")["status"], 402);
    const std::string basic = login("basic");
    EXPECT_EQ(post("/v4/traffic", "GUID=" + basic + box("parkedtraffic"))["status"], 403);
    EXPECT_EQ(post("/v4/auth", "software=x")["status"], 400);
    EXPECT_EQ(post("/v4/traffic", "GUID=nope" + box("locationtraffic"))["status"], 401);
    // The malformed box is refused with 400 and does not count for the pacing: the valid request
    // right after it is still answered with 200.
    EXPECT_EQ(post("/v4/traffic", "GUID=" + guid + "&top=x&querytype=locationtraffic")["status"], 400);
    EXPECT_EQ(post("/v4/traffic", "GUID=" + guid + box("locationtraffic") + "1")["status"], 200); // toffset 1
    EXPECT_EQ(post("/v4/traffic", "GUID=" + guid + box("locationtraffic"))["status"], 406);       // too soon
    // A session lapses 120 s after its last use; a key may log in again then.
    service->control("clock", {{"advance", 121}});
    // The session was last used by the traffic requests above, so 121 s takes it one second past
    // its limit and it is treated like an unknown GUID.
    EXPECT_EQ(post("/v4/weather", "GUID=" + guid + "&querytype=locwx&lat=51.3&lon=6.8")["status"], 401);
    const std::string again = login();
    EXPECT_FALSE(again.empty());
    json bye = post("/v4/deauth", "GUID=" + again);
    EXPECT_EQ(bye["status"], 200);
    // Logging out ends the session at once, so a second logout with the same GUID finds none.
    EXPECT_EQ(post("/v4/deauth", "GUID=" + again)["status"], 401);
}

TEST_F(StandIn, TrafficAnswersAreShapedLikeTheRealOnes) {
    const std::string guid = login();
    json live =
        post("/v4/traffic", "GUID=" + guid + box("locationtraffic"), {{"Accept-Encoding", "deflate,gzip"}});
    // The client offers deflate first, yet gzip is the one expected.
    EXPECT_EQ(lastEncoding, "gzip");
    ASSERT_EQ(live["status"], 200);
    EXPECT_EQ(live["rrl"], 100);
    ASSERT_TRUE(live["data"].is_object());
    ASSERT_FALSE(live["data"].empty());
    for (auto& [hex, item] : live["data"].items()) {
        ASSERT_TRUE(item.is_array());
        // Asserted before the single fields are looked at, since the checks reach up to index 47,
        // the last of 48.
        ASSERT_EQ(item.size(), 48u);
        EXPECT_EQ(item[0], hex);
        // The parser keeps 51.0 and 51 apart as float and integer, so these checks also fix how
        // the service writes its numbers.
        EXPECT_TRUE(item[1].is_number_float());
        EXPECT_TRUE(item[6].is_string()); // the squawk
        EXPECT_TRUE(item[4].is_number_integer());
        EXPECT_TRUE(item[11].is_string());
        EXPECT_EQ(item[47], 1);
    }
    // The requests that follow come without any delay and would otherwise be refused with 406.
    service->control("config", {{"pacing", false}});
    json buffered =
        post("/v4/traffic", "GUID=" + guid + box("locationtraffic") + "&buffercount=5&buffertime=6");
    ASSERT_EQ(buffered["status"], 200);
    EXPECT_TRUE(buffered.contains("endepoch"));
    for (int k = 0; k < 5; ++k) {
        EXPECT_TRUE(buffered["data"].contains("buffer_" + std::to_string(k)));
    }
    // buffer_0 is the youngest; a report's age varies by up to 2 s between answers.
    const json& youngest = buffered["data"]["buffer_0"];
    const json& oldest = buffered["data"]["buffer_4"];
    int common = 0;
    for (auto& [hex, item] : youngest.items()) {
        if (oldest.contains(hex)) {
            ++common;
            // Five buffers 6 s apart put four steps between buffer_0 and buffer_4: 4 x 6 = 24 s.
            // The tolerance is the 2 s of varying age plus a little for rounding.
            EXPECT_NEAR(item[10].get<double>() - oldest[hex][10].get<double>(), 24.0, 2.05) << hex;
        }
    }
    // Without an aircraft present in both buffers the loop above would have compared nothing.
    EXPECT_GT(common, 0);

    // The time offset moves the answer back in time.
    json now = post("/v4/traffic", "GUID=" + guid + box("locationtraffic"));
    json earlier = post(
        "/v4/traffic",
        "GUID=" + guid + "&top=51.60&bottom=50.95&left=6.24&right=7.30&querytype=locationtraffic&toffset=60");
    // The offset counts in minutes: 60 of them are 3600 s.
    EXPECT_NEAR(now["dataepoch"].get<double>() - earlier["dataepoch"].get<double>(), 3600.0, 2.0);
    // 14 days are 20160 minutes, so 20161 is one minute more and is refused with 407.
    EXPECT_EQ(post("/v4/traffic",
                   "GUID=" + guid +
                       "&top=51.60&bottom=50.95&left=6.24&right=7.30&querytype=locationtraffic&toffset=20161")
                  ["status"],
              407);

    json parked =
        post("/v4/traffic",
             "GUID=" + guid + "&top=51.34&bottom=51.24&left=6.69&right=6.85&querytype=parkedtraffic");
    ASSERT_EQ(parked["status"], 200);
    ASSERT_FALSE(parked["data"].empty());
    EXPECT_EQ(parked["full_count"], parked["data"].size());
    EXPECT_TRUE(parked["dataepoch"].is_number_integer());
    for (auto& [hex, item] : parked["data"].items()) {
        EXPECT_TRUE(item[0].is_number_float());
        // rfind() with position 0 looks at the start only, so this asks for the prefix "EDDL_".
        EXPECT_EQ(item[2].get<std::string>().rfind("EDDL_", 0), 0u);
        EXPECT_TRUE(item[5].is_number()); // report times with hundredths, a whole one an integer
    }
}

TEST_F(StandIn, WeatherAndTheRequestLog) {
    const std::string guid = login("k2");
    json metar = post("/v4/nearestmetar", "GUID=" + guid + "&toffset=0&lat=51.3000&lon=6.8000");
    ASSERT_EQ(metar["status"], 200);
    EXPECT_EQ(metar["data"][0]["ICAO"], "EDDL");
    // A position far from the station gets an empty list, not the nearest station at any distance.
    EXPECT_EQ(post("/v4/nearestmetar", "GUID=" + guid + "&toffset=0&lat=0&lon=0")["data"].size(), 0u);
    service->control("config", {{"qnh", "1009"}});
    json wx = post("/v4/weather",
                   "GUID=" + guid + "&querytype=locwx&toffset=0&lat=51.3&lon=6.8&alt=0&airports=EDDL");
    EXPECT_EQ(wx["data"]["QNH"], "1009");
    EXPECT_EQ(wx["data"]["ICAO"], "EDDL");
    // The same question repeated at once: the answer then carries "TinyDelta" as its Info.
    json soon = post("/v4/weather",
                     "GUID=" + guid + "&querytype=locwx&toffset=0&lat=51.3&lon=6.8&alt=0&airports=EDDL");
    EXPECT_EQ(soon["data"]["locWX"]["Info"], "TinyDelta");

    json log = service->control("log")["requests"];
    ASSERT_GE(log.size(), 4u);
    // The log must reveal neither the session nor the key; it notes their presence through the
    // flags hasGuid and hasLicense.
    EXPECT_EQ(log.dump().find(guid), std::string::npos);
    EXPECT_EQ(log.dump().find("k2"), std::string::npos);
    EXPECT_TRUE(log[0]["hasLicense"]);
    EXPECT_TRUE(log[1]["hasGuid"]);
    // Entry 0 is the login and entry 1 the first METAR request. Parameters are logged as the text
    // that was sent, so the trailing zeros of 51.3000 survive.
    EXPECT_EQ(log[1]["params"]["lat"], "51.3000");
}

} // namespace
} // namespace vrn
