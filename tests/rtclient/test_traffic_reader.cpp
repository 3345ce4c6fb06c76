// The traffic reader: the traffic box, the buffered first load, the live loop with its
// statuses, and the hand-over of batches to the engine.
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/program_state.h"
#include "core/timeutil.h"
#include "rt_test_support.h"

namespace vrn {
namespace {

using nlohmann::json;

// Builds a full live item of 48 elements from a sample and replaces what the tests tell apart:
// index 0 the aircraft id, 10 the report time, 13 the callsign.
json item(const std::string& hex, double reportTime, const std::string& callsign) {
    json j =
        json::parse(R"(["4ba976", 51.257366, 6.702499, 230.63, 3650, 151.3, "7715", "X", "B738", "TC-JKV",
        1724517659.49, "ESB", "DUS", "TKJ3VU", 0, 2816, "VF5", "X_adsb_icao", 3700, 166, 180, 0.268, -0.19,
        0.18, 226.41, 229.49, 2848, "none", "A3", 1003.2, 20000, 39008, 225, "null", 8, 186, 1, 9, 1, 0,
        -8.4, 0, 0, 222, 29, null, null, 1])");
    j[0] = hex;
    j[10] = reportTime;
    j[13] = callsign;
    return j;
}

TEST(TrafficBox, FollowsPositionAndRange) {
    TrafficClient traffic;
    gf_updateTrafficBox(traffic, 52.0, 4.8, 40.0);
    QueryBox box = traffic.trafficBox();
    // 40 NM are about two thirds of a degree of latitude, up and down from 52.0.
    EXPECT_NEAR(box.top, 52.666187, 1e-6);
    EXPECT_NEAR(box.bottom, 51.333813, 1e-6);
    EXPECT_EQ(fmt::format("{:.2F} {:.2F}", box.top, box.bottom), "52.67 51.33");
    EXPECT_LT(box.left, 4.8);
    EXPECT_GT(box.right, 4.8);
    EXPECT_NEAR(box.right - 4.8, 4.8 - box.left, 1e-9);
    // A degree of longitude shrinks with the cosine of the latitude, so the box needs about 1.08
    // degrees on each side to cover the same 40 NM.
    EXPECT_NEAR(box.right - 4.8, 40.0 / 60.0 / std::cos(52.0 * M_PI / 180.0), 0.01);

    gf_updateTrafficBox(traffic, 52.0001, 4.8, 40.0); // a tiny move: unchanged
    EXPECT_EQ(traffic.trafficBox().top, box.top);
    // Small moves add up: this step is as small as the one before, but the position is now 0.0002
    // degrees from 52.0, for which the box was built.
    gf_updateTrafficBox(traffic, 52.0002, 4.8, 40.0);
    EXPECT_NE(traffic.trafficBox().top, box.top);
    box = traffic.trafficBox();
    // A new range rebuilds the box even where the position has not moved.
    gf_updateTrafficBox(traffic, 52.0002, 4.8, 30.0);
    EXPECT_NE(traffic.trafficBox().top, box.top);

    TrafficClient fresh;
    // A position this close to 0/0 counts as not known yet. Box and range keep their defaults, so
    // the first real position still builds a box.
    gf_updateTrafficBox(fresh, 0.00005, -0.00003, 40.0); // no position yet
    EXPECT_EQ(fresh.trafficBox().top, QueryBox{}.top);
    EXPECT_EQ(fresh.boxRange, -1.0);
}

// A fixed clock of 172800 seconds, so that "ahead of now" does not depend on when the test runs.
UnixSeconds lf_dayTwo() {
    return 2 * 86400;
}

// A play tick is the delay plus 1000 plus the distance from the median time, at 100 ticks a
// second. For now - 5 and now - 2 the median is the later one, which plays at 1000, and the other
// plays 300 ticks earlier, at 700.
TEST(ScheduleReports, AReportStampedInTheFutureDoesNotSetTheMedian) {
    test::RecordingEngine engine;
    TrafficClient traffic;
    gf_setSystemClock(lf_dayTwo);
    g_timeOffsetMinutes = 0;
    struct Case {
        std::vector<double> times;
        std::vector<EngineTick> ticks;
    };
    const double now = 2 * 86400;
    const Case cases[] = {
        // Of two, the upper would be the median: the far stamp is kept from it.
        {{now - 5, now + 86400}, {1000, 1000 + 8640500}},
        {{now - 5, now - 2}, {700, 1000}},
        // Every report stamped ahead (the service's clock runs ahead): the median as ever.
        {{now + 300, now + 305}, {500, 1000}},
    };
    for (const Case& c : cases) {
        for (double t : c.times) {
            LiveAcReport r;
            r.reportTime = t;
            traffic.liveReports.push_back(r);
        }
        gf_scheduleReports(traffic, 0);
        // The reports were handed over and the client's list emptied, so the last batch holds
        // those of this case alone.
        const std::vector<LiveAcReport> batch = engine.appliedBatches().back();
        ASSERT_EQ(batch.size(), c.ticks.size());
        for (std::size_t i = 0; i < batch.size(); ++i) {
            EXPECT_EQ(batch[i].pos.playTick, c.ticks[i]) << c.times[i];
        }
    }
    // Returns to the real clock for the tests that follow.
    gf_setSystemClock(nullptr);
}

TEST(ScheduleReports, PlayTicksAndTheHeldBatch) {
    test::RecordingEngine engine;
    TrafficClient traffic;
    auto add = [&](double t) {
        LiveAcReport r;
        r.reportTime = t;
        traffic.liveReports.push_back(r);
    };
    add(100.0);
    add(101.0);
    add(103.26);
    // The median of the three times is 101.0, and the delay of 6 seconds adds 600 ticks.
    gf_scheduleReports(traffic, 6);
    ASSERT_EQ(engine.appliedBatches().size(), 1u);
    auto batch = engine.appliedBatches()[0];
    EXPECT_EQ(batch[0].pos.playTick, 600 + 1000 - 100);
    EXPECT_EQ(batch[1].pos.playTick, 600 + 1000);
    // 2.26 seconds after the median become 2.3: distances are rounded to tenths of a second, which
    // is 10 ticks.
    EXPECT_EQ(batch[2].pos.playTick, 600 + 1000 + 230);
    EXPECT_TRUE(traffic.liveReports.empty());

    // An even count plays against the upper of the two middle times, not their mean.
    add(10.0);
    add(20.0);
    gf_scheduleReports(traffic, 0);
    ASSERT_EQ(engine.appliedBatches().size(), 2u);
    // The median is 20.0, so the report of 10.0 plays ten seconds earlier, at tick 0.
    EXPECT_EQ(engine.appliedBatches()[1][0].pos.playTick, 1000 - 1000);
    EXPECT_EQ(engine.appliedBatches()[1][1].pos.playTick, 1000);

    // Delay 30: held only while the engine accepts and holds nothing.
    add(5.0);
    gf_scheduleReports(traffic, 30);
    // The batch is not kept for later either: the next one is held with a single report, so this
    // one was dropped.
    EXPECT_TRUE(g_reportBatch.heldBatch.empty());
    g_reportBatch.acceptReports = true;
    add(5.0);
    gf_scheduleReports(traffic, 30);
    ASSERT_EQ(g_reportBatch.heldBatch.size(), 1u);
    EXPECT_EQ(g_reportBatch.heldBatch[0].pos.playTick, 3000 + 1000);
    add(6.0);
    gf_scheduleReports(traffic, 30);
    // A batch already held is not replaced or extended; the newer reports are discarded.
    EXPECT_EQ(g_reportBatch.heldBatch[0].reportTime, 5.0);
    EXPECT_TRUE(traffic.liveReports.empty());
    // The held batch is a global, and leaving it filled or accepting would change the tests that
    // follow.
    g_reportBatch.heldBatch.clear();
    g_reportBatch.acceptReports = false;

    traffic.latestReportTime = 7.0;
    gf_scheduleReports(traffic, 30); // an empty batch only clears the latest report time
    EXPECT_EQ(traffic.latestReportTime, 0.0);
    EXPECT_EQ(engine.appliedBatches().size(), 2u);
}

// Fixture for the traffic reader: both clients have a session, and the recording engine catches
// the batches applied without being held.
class TrafficReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::openTestLog();
        traffic.guid = "g-traffic";
        traffic.rrl = 1;
        weather.guid = "g-weather";
        traffic.setReferencePosition(LatLon{51.289444, 6.766778});
    }
    test::RecordingEnvironment env;
    test::RecordingEngine engine;
    test::ScriptedServer server;
    TrafficClient traffic;
    WeatherClient weather;
};

// The buffered load asks for five snapshots, six seconds apart, and hands them over from the
// oldest, buffer_4, to buffer_0 with the delays 0, 6, 12, 18 and 24.
TEST_F(TrafficReaderTest, BufferedLoadWithOnlyTheYoungestSnapshot) {
    json answer = {
        {"status", 200}, {"rrl", 1}, {"data", {{"buffer_0", {{"4ba976", item("4ba976", 10.0, "A1")}}}}}};
    server.answer("traffic", answer.dump());
    int status = 0;
    EXPECT_TRUE(traffic.buffer(status));
    EXPECT_TRUE(traffic.bufferReceived);
    EXPECT_EQ(traffic.rrl, 1);
    // Four empty batches apply nothing; the reports of buffer_0 come with the delay 24.
    auto batches = engine.appliedBatches();
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 1u);
    // A single report is its own median, so what remains is the delay of 24 seconds and the fixed
    // 1000 ticks.
    EXPECT_EQ(batches[0][0].pos.playTick, 2400 + 1000);
    auto form = server.forms()[0];
    EXPECT_EQ(form.find("buffercount")->second, "5");
    EXPECT_EQ(form.find("buffertime")->second, "6");
    EXPECT_EQ(form.find("querytype")->second, "locationtraffic");
    // This is the default box: setting the reference position did not move it.
    EXPECT_EQ(form.find("top")->second, "52.44");
    EXPECT_EQ(form.find("GUID")->second, "g-traffic");
}

TEST_F(TrafficReaderTest, BufferedLoadOrderAndEmptyData) {
    json data;
    for (int k = 0; k < 5; ++k) {
        // The age of a snapshot is in its name; callsign and id carry the same number, so the
        // order of the batches can be read from them.
        data[fmt::format("buffer_{}", k)] = {
            {"a", item(fmt::format("{:x}", 0x10000 + k), k, fmt::format("C{}", k))}};
    }
    server.answer("traffic", json{{"status", 200}, {"rrl", 1}, {"data", data}}.dump());
    server.answer("traffic", R"({"status": 200, "rrl": 1, "data": {}})");
    int status = 0;
    EXPECT_TRUE(traffic.buffer(status));
    auto batches = engine.appliedBatches();
    ASSERT_EQ(batches.size(), 5u);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(batches[k][0].flightInfo.callsign, fmt::format("C{}", 4 - k)); // buffer_4 first
        // Each snapshot has one report, hence its own median, and plays 600 ticks after the one
        // before.
        EXPECT_EQ(batches[k][0].pos.playTick, 600 * k + 1000);
    }
    // An empty data object counts as a failed load, although the service answered 200; status
    // stays 0.
    EXPECT_FALSE(traffic.buffer(status));
    EXPECT_EQ(status, 0);
}

TEST_F(TrafficReaderTest, LiveLoopKeepsGoingOn406AndEndsOn401) {
    test::LogMark mark;
    // The failed buffered load is logged as "buffer failed 0" and the reader still goes on to the
    // live loop.
    server.answer("traffic", R"({"status": 200, "rrl": 1, "data": {}})"); // the buffered load
    json live = {{"status", 200},
                 {"rrl", 1},
                 {"data",
                  {{"a", item("4ba976", 1.0, "A1")},
                   {"short", json::array({1, 2})},
                   {"n", 5},
                   {"b", item("4ba977", 2.0, "A2")}}}};
    // One element too many, 49 in place of 48, rejects an item just as one that is too short.
    json longer = item("4ba978", 3.0, "A3");
    longer.push_back(0);
    live["data"]["c"] = longer;
    // Live batches go to the held batch here, so the engine has to accept them before the first
    // live answer arrives.
    g_reportBatch.acceptReports = true;
    server.answer("traffic", live.dump());
    server.answer("traffic", R"({"status": 406, "message": "slow down"})");
    server.answer("traffic", R"({"status": 401})");
    int status = 0;
    EXPECT_FALSE(traffic.receive(status));
    EXPECT_EQ(status, 401);
    EXPECT_FALSE(traffic.loopRunning);
    // One buffered load and three live requests: 406 led to another request, 401 to none.
    EXPECT_EQ(server.count("traffic"), 4);
    {
        std::lock_guard lock(g_reportBatch.reportBatchMutex);
        // Only "a" and "b" remain; the short array, the plain number and the long item are dropped
        // one by one without losing the rest.
        ASSERT_EQ(g_reportBatch.heldBatch.size(), 2u);
        g_reportBatch.heldBatch.clear();
        g_reportBatch.acceptReports = false;
    }
    const std::string log = mark.since();
    EXPECT_NE(log.find("buffer failed 0"), std::string::npos);
    EXPECT_NE(log.find("curl traffic msg: slow down"), std::string::npos);
}

TEST_F(TrafficReaderTest, TransportFailuresAndBrokenAnswersNeverEndTheLoop) {
    // The empty answer meets the buffered load; the others reach the live loop, which 403 ends.
    server.answer("traffic", "");
    server.answer("traffic", "{broken");
    // A status given as text raises a type error in the JSON library; it is caught and logged, and
    // the loop goes on.
    server.answer("traffic", R"({"status": "200"})");
    server.answer("traffic", R"({"status": 200, "rrl": 1, "data": null})");
    server.answer("traffic", R"({"status": 403})");
    test::LogMark mark;
    int status = 0;
    EXPECT_FALSE(traffic.receive(status));
    EXPECT_EQ(status, 403);
    const std::string log = mark.since();
    EXPECT_NE(log.find("buffer traffic: empty content"), std::string::npos);
    EXPECT_NE(log.find("receive: [json.exception.parse_error"), std::string::npos);
    EXPECT_NE(log.find("receive: [json.exception.type_error"), std::string::npos);
}

TEST_F(TrafficReaderTest, AFailedRequestCountsAsAnAnswerOfNoReports) {
    // Each request notes the count that the answer before it left: what the indicator reads.
    std::mutex mutex;
    std::vector<std::int64_t> counts;
    // Makes a server handler that notes the count and then returns the given body. The body is
    // captured by value because the handler runs long after this call has ended.
    const auto noting = [&](std::string body) {
        return [&, body](const httplib::Request&) {
            std::lock_guard lock(mutex);
            // Read before this request is answered, so the value still belongs to the answer
            // before it.
            counts.push_back(traffic.reportCount);
            return body;
        };
    };
    const std::string live =
        json{{"status", 200},
             {"rrl", 1},
             {"data", {{"a", item("4ba976", 1.0, "A1")}, {"b", item("4ba977", 2.0, "A2")}}}}
            .dump();
    server.answer("traffic", R"({"status": 200, "rrl": 1, "data": {}})"); // the buffered load
    for (const std::string& body : {live, std::string(), live, std::string("{broken"), live,
                                    std::string(R"({"status": 406})"), std::string(R"({"status": 403})")})
        server.answer("traffic", noting(body));
    int status = 0;
    EXPECT_FALSE(traffic.receive(status));
    EXPECT_EQ(status, 403);
    std::lock_guard lock(mutex);
    // The first 0 comes from the empty buffered load. After that each live answer leaves 2, and
    // the empty, the broken and the 406 answer each leave 0.
    EXPECT_EQ(counts, (std::vector<std::int64_t>{0, 2, 0, 2, 0, 2, 0}));
}

TEST_F(TrafficReaderTest, StopEndsTheReaderWithoutEnteringTheLoop) {
    // The stop arrives while the buffered load is still waiting for its answer, so it has to be
    // noticed before the loop begins.
    server.answer("traffic", [this](const httplib::Request&) {
        traffic.requestStop();
        return std::string(R"({"status": 200, "rrl": 60000, "data": {}})");
    });
    int status = 0;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(traffic.receive(status));
    // Measured in real time: the answer sets an rrl of 60000, and the reader must not sit that
    // out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    // No status from the service ended the reader, and 9999 is what is reported in that case.
    EXPECT_EQ(status, 9999);
    EXPECT_EQ(server.count("traffic"), 1);
}

TEST_F(TrafficReaderTest, NoSessionNoRequest) {
    traffic.guid.clear();
    int status = 0;
    EXPECT_FALSE(traffic.receive(status));
    // Without a guid not even the buffered load is sent.
    EXPECT_EQ(server.count("traffic"), 0);
}

TEST_F(TrafficReaderTest, ReaderThreadEndingOn401StopsTheWeatherReaderAndAsksForARestart) {
    server.answer("traffic", R"({"status": 401})");
    test::LogMark mark;
    // Runs the whole reader on the test's thread; it returns by itself because the 401 already
    // ends it.
    gf_runTrafficReader(traffic, weather);
    EXPECT_TRUE(traffic.finished);
    // The exit of the traffic reader also ends the weather reader, since the session is no longer
    // accepted.
    EXPECT_TRUE(weather.stop);
    ASSERT_EQ(env.stoppedThreads.size(), 1u);
    EXPECT_EQ(env.stoppedThreads[0], std::make_pair(std::string("Traffic Reader"), true));
    ASSERT_GE(env.trafficIndicators.size(), 2u);
    // The indicator shows receiving from the start, before an answer has come, and the stopped
    // state has to be the last one written.
    EXPECT_EQ(env.trafficIndicators.front(), readerReceiving);
    EXPECT_EQ(env.trafficIndicators.back(), readerStopped);
    EXPECT_NE(mark.since().find("re-authentication to RT API is needed, restart VORN"), std::string::npos);
    EXPECT_NE(mark.since().find("Traffic Reader connected"), std::string::npos);
}

TEST_F(TrafficReaderTest, ReaderStoppedFromOutsideReportsNothing) {
    server.answer("traffic", R"({"status": 200, "rrl": 1, "data": {}})");
    std::thread reader([&] { gf_runTrafficReader(traffic, weather); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Also leaves the wait if the reader has already finished, or at the deadline, so that a
    // failing start cannot hang the test.
    while (!traffic.loopRunning && !traffic.finished && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(traffic.loopRunning || traffic.finished) << "the reader never started its loop";
    // Requested before the join, since the loop would otherwise go on and the join would not
    // return.
    traffic.requestStop();
    reader.join();
    EXPECT_TRUE(traffic.finished);
    // An ordered stop is not a failure: the weather reader is left alone and no stopped thread is
    // reported, unlike the end on 401.
    EXPECT_FALSE(weather.stop);
    EXPECT_TRUE(env.stoppedThreads.empty());
}

} // namespace
} // namespace vrn
