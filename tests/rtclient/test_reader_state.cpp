// The reader indicators, the reset between runs, and the end of the readers at closing down.
#include <thread>

#include <gtest/gtest.h>

#include "rt_test_support.h"

namespace vrn {
namespace {

// Each state is applied twice in a row, so a second identical update must add neither an indicator
// nor a repaint.
TEST(ReaderIndicators, WrittenOnlyOnAChange) {
    test::RecordingEnvironment env;
    WeatherClient weather;
    TrafficClient traffic;
    weather.weatherOk = true;
    traffic.reportCount = 3;
    gf_updateReaderIndicators(weather, traffic); // not logged in: nothing
    EXPECT_TRUE(env.weatherIndicators.empty());
    EXPECT_EQ(env.repaints, 0);

    env.setAuthenticated(true);
    gf_updateReaderIndicators(weather, traffic);
    gf_updateReaderIndicators(weather, traffic);
    weather.weatherOk = false;
    traffic.reportCount = 0;
    gf_updateReaderIndicators(weather, traffic);
    gf_updateReaderIndicators(weather, traffic);
    // Only the weather changes back; the traffic indicator stays idle and gets no third entry.
    weather.weatherOk = true;
    gf_updateReaderIndicators(weather, traffic);
    EXPECT_EQ(env.weatherIndicators,
              (std::vector<ReaderState>{readerReceiving, readerIdle, readerReceiving}));
    EXPECT_EQ(env.trafficIndicators, (std::vector<ReaderState>{readerReceiving, readerIdle}));
    // One repaint for each written change: three for the weather and two for the traffic.
    EXPECT_EQ(env.repaints, 5);
}

// The clients are idle after the reset, yet the first update must still write that state: the
// reset also forgets what was shown last.
TEST(ReaderIndicators, AfterAResetTheFirstIdleUpdateShowsIdle) {
    test::RecordingEnvironment env;
    env.setAuthenticated(true);
    WeatherClient weather;
    TrafficClient traffic;
    gf_resetServiceClients(weather, traffic);
    gf_updateReaderIndicators(weather, traffic);
    EXPECT_EQ(env.weatherIndicators, std::vector<ReaderState>{readerIdle});
    EXPECT_EQ(env.trafficIndicators, std::vector<ReaderState>{readerIdle});
}

// Gives the fields values that a fresh run must not inherit, then checks them after the reset.
TEST(ResetServiceClients, FreshRun) {
    test::RecordingEnvironment env;
    WeatherClient weather;
    TrafficClient traffic;
    weather.guid = traffic.guid = "g";
    weather.qnh = 1020;
    weather.station = "EDDL";
    weather.weatherOk = true;
    weather.stop = traffic.stop = true;
    traffic.finished = true;
    traffic.qnh = 1020;
    traffic.rrl = 1500;
    traffic.latestReportTime = 5.0;
    traffic.bufferReceived = true;
    traffic.setParkElevation(147.0);
    traffic.reportCount = 9;
    traffic.announceBlocked = false;
    traffic.setTrafficBox(QueryBox{1, 2, 3, 4});
    traffic.boxRange = 40;
    gf_resetServiceClients(weather, traffic);
    EXPECT_TRUE(weather.guid.empty());
    EXPECT_TRUE(traffic.guid.empty());
    EXPECT_EQ(weather.qnh, 1013);
    EXPECT_EQ(traffic.qnh, 1013);
    EXPECT_TRUE(weather.station.empty());
    EXPECT_FALSE(weather.weatherOk);
    EXPECT_FALSE(weather.stop);
    EXPECT_FALSE(traffic.stop);
    EXPECT_FALSE(traffic.finished);
    // The exception among these fields: rrl keeps its value across the reset.
    EXPECT_EQ(traffic.rrl, 1500);
    EXPECT_EQ(traffic.latestReportTime, 0.0);
    EXPECT_FALSE(traffic.bufferReceived);
    EXPECT_FALSE(traffic.parkElevation());
    EXPECT_EQ(traffic.reportCount, 0);
    EXPECT_TRUE(traffic.announceBlocked);
    EXPECT_EQ(traffic.trafficBox().top, 52.44);
    // No real range equals -1, so the next update with a known position has to build a new box.
    EXPECT_EQ(traffic.boxRange, -1.0);
    EXPECT_NE(traffic.trafficHandle(), nullptr);
}

TEST(StopReaders, NeverStartedReaderCountsAsFinished) {
    test::openTestLog();
    test::RecordingEnvironment env;
    test::ScriptedServer server;
    server.answer("deauth", R"({"status": 200, "message": "bye", "server": "s"})");
    WeatherClient weather;
    TrafficClient traffic;
    weather.guid = traffic.guid = "g";
    weather.started = true; // the weather reader runs, the traffic reader was never started
    // Stands in for the weather reader: it sleeps until the stop wakes it and then reports its
    // end, which the closing down waits for.
    std::thread reader([&] {
        weather.interruptibleWait(60000);
        weather.finished = true;
    });
    gf_stopReadersAndLogout(weather, traffic, 10000);
    reader.join();
    // The traffic reader was never started and never sets finished. Waiting for it would have used
    // up the whole 10000 ms.
    EXPECT_LT(env.virtualMs, 10000);
    EXPECT_EQ(server.count("deauth"), 1);
    EXPECT_TRUE(traffic.guid.empty());

    // A reader that never ends does not hold closing down for ever.
    WeatherClient stuck;
    stuck.guid = "g";
    // Started, but no thread exists that could set finished, so the wait has to run into its
    // limit.
    stuck.started = true;
    test::LogMark mark;
    gf_stopReadersAndLogout(stuck, traffic, 1000);
    EXPECT_NE(mark.since().find("The readers did not end within 1000 ms"), std::string::npos);

    // Without a login of this run nothing is stopped or logged out.
    WeatherClient none;
    gf_stopReadersAndLogout(none, traffic, 1000);
    // The two logouts are those of the first run and of the stuck reader; the client without a
    // guid adds none.
    EXPECT_EQ(server.count("deauth"), 2);
}

} // namespace
} // namespace vrn

namespace vrn {
namespace {

// This test works on the program's global clients, so it has to reset them at its end.
TEST(StartReaders, ReferencePositionIsSetBeforeTheTrafficReaderRuns) {
    test::openTestLog();
    test::RecordingEnvironment env;
    env.user = UserPosition{51.2895, 6.7668, 100.0};
    g_trafficClient.guid.clear(); // the reader ends at once without a session
    gf_startTrafficReader();
    // Checked straight after the start, without waiting: the position must be set by the starting
    // thread, not by the reader.
    EXPECT_EQ(g_trafficClient.referencePosition(), (LatLon{51.2895, 6.7668}));
    // Waits up to about five seconds of real time, so a reader that hangs fails the test and does
    // not block it.
    for (int i = 0; i < 5000 && !g_trafficClient.finished; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(g_trafficClient.finished);
    // Its exit guard stopped the weather reader; the reset of the next run clears that again.
    EXPECT_TRUE(g_weatherClient.stop);
    gf_resetServiceClients();
    EXPECT_FALSE(g_weatherClient.stop);
    EXPECT_FALSE(g_trafficClient.started);
}

} // namespace
} // namespace vrn
