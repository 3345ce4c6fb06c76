// The data client's readers against vorn-dataservice on loopback: login, the buffered first
// load, live polling, parked traffic, weather, logout, and each fault mode of the service.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "../rtclient/rt_test_support.h"
#include "core/error.h"
#include "core/geo.h"
#include "e2e_rtclient_service.h"

namespace vrn {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Runs the weather and traffic readers on threads of their own against a service process and
// checks what they hand to a recording environment and a recording engine. A test logs in first,
// because both clients work in the one session the login gives them, then starts a reader and
// polls for a flag, a log line or a request count. Control requests steer the service: they set
// the weather, move its clock, plant faults and return the requests it has seen. Configuration,
// park airport and report batch are shared by the whole process, so SetUp fills in the first two
// and TearDown empties the last two.
constexpr const char* kKey = "e2e-secret-key/42";

// Looks at the condition before the clock, so one that already holds returns true even with no
// time left. On false the caller decides whether the test can go on.
template <typename Pred> bool waitFor(Pred pred, std::chrono::milliseconds limit = 15s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class DataServiceE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here leaves service null and the test body out, but TearDown still runs, so
        // stopReaders has to cope with no login and no threads.
        if (!test::gf_dataServiceBuilt()) {
            GTEST_SKIP() << "vorn-dataservice is not built";
        }
        service = std::make_unique<test::DataServiceProcess>(
            std::vector<std::string>{"--rrl", "40", "--wrrl", "40", "--seed", "7"});
        test::openTestLog();
        Config config;
        config.serviceUrl = service->url();
        config.serviceKey = kKey;
        gf_setConfig(config);
        // User, park airport, reference position and traffic box all describe the same spot, to
        // within a few metres; move one and the others have to follow.
        env.user = UserPosition{51.2895, 6.7668, 140.0};
        env.live.rangeNm = 40.0;
        for (const char* type : {"A20N", "A319", "A321", "E190", "CRJ9", "B77W", "A333"}) {
            env.categories[type] = AcCategory::Large;
        }
        gf_setParkAirport(ParkAirportView{"EDDL", 51.289444, 6.766778, 147.0});
        gf_setReservedStand("");
        traffic.setReferencePosition(LatLon{51.2895, 6.7668});
        gf_updateTrafficBox(traffic, 51.2895, 6.7668, 40.0);
    }
    void TearDown() override {
        // Comes first because the reader threads use this object's members and the shared batch; a
        // std::thread destroyed while still joinable would end the whole test program.
        stopReaders();
        gf_setParkAirport(ParkAirportView{});
        std::lock_guard lock(g_reportBatch.reportBatchMutex);
        g_reportBatch.acceptReports = false;
        g_reportBatch.heldBatch.clear();
    }

    void login() {
        gf_authenticater(weather, traffic);
        ASSERT_FALSE(weather.guid.empty());
        ASSERT_EQ(weather.guid, traffic.guid);
    }
    void startWeather() {
        // Set before the thread is created, so the reader sees it from its first step.
        weather.started = true;
        weatherThread = std::thread([this] { gf_runWeatherReader(weather, traffic); });
    }
    void startTraffic() {
        traffic.started = true;
        trafficThread = std::thread([this] { gf_runTrafficReader(traffic, weather); });
    }
    // Can run twice, once from a test and again from TearDown: the joinable checks pass over
    // threads that were never started or are already joined. Without a session there is nothing to
    // log out of, so the clients are only told to stop.
    void stopReaders() {
        if (!weather.guid.empty()) {
            gf_stopReadersAndLogout(weather, traffic, 10000);
        } else {
            weather.requestStop();
            traffic.requestStop();
        }
        if (weatherThread.joinable()) {
            weatherThread.join();
        }
        if (trafficThread.joinable()) {
            trafficThread.join();
        }
    }
    // Asks the service anew on each call, so a test can watch the list grow.
    json requests() { return service->control("log")["requests"]; }

    // Members are destroyed from the last to the first, so the service process outlives the
    // clients that talk to it.
    std::unique_ptr<test::DataServiceProcess> service;
    test::RecordingEnvironment env;
    test::RecordingEngine engine;
    WeatherClient weather;
    TrafficClient traffic;
    std::thread weatherThread;
    std::thread trafficThread;
};

TEST_F(DataServiceE2E, WholeRun) {
    // Taken before the login, so that the search for the key and the session id at the end covers
    // the login's log lines too.
    test::LogMark mark;
    service->control("config", {{"qnh", 1021}});
    login();
    EXPECT_EQ(weather.wrrl, 40);
    startWeather();
    // The shown QNH serves as the signal that the first weather round is through; the checks below
    // need the reader to have filled in the other values before it.
    ASSERT_TRUE(waitFor([&] { return env.qnhShown.load() != 0; }));
    EXPECT_EQ(traffic.qnh, 1021);
    EXPECT_EQ(g_engineQnh, 1021);
    EXPECT_EQ(weather.station, "EDDL");

    startTraffic();
    ASSERT_TRUE(waitFor([&] { return traffic.loopRunning.load(); }));
    // The buffered first load is applied at once, five snapshots with their delays.
    auto batches = engine.appliedBatches();
    ASSERT_FALSE(batches.empty());
    std::size_t reports = 0;
    for (auto& b : batches) {
        reports += b.size();
    }
    EXPECT_GT(reports, 0u);
    EXPECT_TRUE(traffic.bufferReceived);

    // Live polling offers its batches to the engine.
    {
        std::lock_guard lock(g_reportBatch.reportBatchMutex);
        // Opens the batch as a running engine would; the reader thread uses the same fields, hence
        // the lock.
        g_reportBatch.acceptReports = true;
    }
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(g_reportBatch.reportBatchMutex);
        return !g_reportBatch.heldBatch.empty();
    }));
    {
        std::lock_guard lock(g_reportBatch.reportBatchMutex);
        // Ticks are hundredths of a second, so 3000 is the 30 s delay and 6300 allows an age of
        // one minute plus 3 s. With the engine at tick 0, a report 60 s old plays at 3000 - 6000 =
        // -3000, still above the bound of -3300.
        for (const LiveAcReport& r : g_reportBatch.heldBatch) {
            EXPECT_GT(r.acId, 10000);
            // Played 30 s after its report time; some reports are up to a minute old.
            EXPECT_GE(r.pos.playTick, 3000 + engine.tick - 6300);
            EXPECT_FALSE(r.flightInfo.icaoType.empty());
        }
    }

    // Parked traffic, asked on this thread as the engine would.
    ASSERT_TRUE(gf_requestParkedTraffic(traffic));
    {
        std::lock_guard lock(traffic.parkedMutex);
        ASSERT_FALSE(traffic.parkedReports.empty());
        for (const ParkedAcReport& r : traffic.parkedReports) {
            // rfind from position 0 tests for a prefix: the stand name must begin with the park
            // airport's code.
            EXPECT_EQ(r.standName.rfind("EDDL_", 0), 0u) << r.standName;
            EXPECT_GE(r.slot, 0);
            EXPECT_LT(r.slot, 48);
        }
    }

    // Copied now because logging out clears the session id, and the searches below still need it.
    const std::string guid = weather.guid;
    stopReaders();
    EXPECT_TRUE(traffic.guid.empty()); // logged out
    EXPECT_FALSE(env.authenticated());
    // A stop that was asked for is not reported as a reader that failed, unlike the expired
    // session in the next test.
    EXPECT_TRUE(env.stoppedThreads.empty());

    json log = requests();
    std::map<std::string, int> counts;
    for (auto& r : log) {
        // The key joins endpoint and query type, so a request without a type ends in a bare slash,
        // as in "auth/".
        counts[r["endpoint"].get<std::string>() + "/" + r["querytype"].get<std::string>()]++;
        EXPECT_TRUE(r["gzip"].get<bool>());
    }
    EXPECT_EQ(counts["auth/"], 1);
    EXPECT_EQ(counts["deauth/"], 1);
    EXPECT_EQ(counts["traffic/parkedtraffic"], 1);
    EXPECT_GE(counts["traffic/locationtraffic"], 2);
    EXPECT_GE(counts["nearestmetar/"], 1);
    EXPECT_GE(counts["weather/locwx"], 1);
    // Entry 0 is the login; the one after it must carry no buffercount, which would mark the
    // traffic reader's first load.
    EXPECT_EQ(log[1]["params"].value("buffercount", ""), "") << "the weather reader runs first";
    for (auto& r : log) {
        EXPECT_EQ(r["status"], 200) << r.dump();
    }
    // Neither the key nor the session id is written anywhere.
    const std::string text = mark.since();
    // Shows that the marked text really holds the run, without which the searches that must find
    // nothing would prove little.
    EXPECT_NE(text.find("Traffic Reader connected"), std::string::npos);
    EXPECT_EQ(text.find(kKey), std::string::npos);
    EXPECT_EQ(text.find(guid), std::string::npos);
    // Looks for the part of kKey before its slash, so a form with the slash encoded would be found
    // as well; change the two together.
    EXPECT_EQ(log.dump().find("e2e-secret"), std::string::npos);
    EXPECT_EQ(log.dump().find(guid), std::string::npos);
}

TEST_F(DataServiceE2E, SecondSessionAndExpiredSession) {
    login();
    WeatherClient second;
    TrafficClient secondTraffic;
    try {
        gf_authenticater(second, secondTraffic);
        ADD_FAILURE() << "a second session was granted";
    } catch (const UserErrorException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("405: More than one RealTraffic session", 0), 0u);
    }
    // The session lapses 120 s after its last use: the readers end with 401 and ask for a restart.
    service->control("clock", {{"advance", 121}});
    startTraffic();
    ASSERT_TRUE(waitFor([&] { return traffic.finished.load(); }));
    // Joined here so that the recorded stops are read after the reader has ended; TearDown then
    // finds nothing left to join.
    trafficThread.join();
    ASSERT_EQ(env.stoppedThreads.size(), 1u);
    EXPECT_EQ(env.stoppedThreads[0], std::make_pair(std::string("Traffic Reader"), true));
    // The weather reader was never started here, yet the traffic reader tells its partner to stop
    // when it ends.
    EXPECT_TRUE(weather.stop);
}

// One fault for the service and the log text it must cause; a null logLine means that no text is
// waited for.
struct FaultCase {
    const char* name;
    json fault;
    const char* logLine;
};

TEST_F(DataServiceE2E, LiveTrafficFaultsNeverEndTheReader) {
    const FaultCase cases[] = {
        {"dropped connection", {{"drop", true}}, "curl traffic code:18"},
        {"broken body", {{"body", "broken"}}, "receive: [json.exception.parse_error"},
        {"empty body", {{"body", "empty"}}, "traffic receive: empty content"},
        {"answer never comes", {{"hang", true}}, "curl traffic code:28"},
        {"status 406", {{"status", 406}}, "curl traffic msg: "},
        {"delay", {{"delayMs", 300}}, nullptr},
    };
    // Lies between the two slow cases: an answer that never comes is cut off after 600 ms with
    // curl's timeout code 28, while one delayed by 300 ms still gets through.
    traffic.timeouts.totalMs = 600;
    login();
    startTraffic();
    ASSERT_TRUE(waitFor([&] { return traffic.loopRunning.load(); }));
    for (const FaultCase& c : cases) {
        test::LogMark mark;
        json fault = c.fault;
        fault["endpoint"] = "traffic";
        fault["count"] = 1;
        // Counted before the fault is planted, so the faulty request may be one of the three
        // awaited below and at least two more must follow it. Only the traffic reader runs here,
        // so the requests are its own.
        const std::size_t before = requests().size();
        service->control("fault", fault);
        if (c.logLine) {
            EXPECT_TRUE(waitFor([&] { return mark.since().find(c.logLine) != std::string::npos; })) << c.name;
        }
        service->control("clear");
        // The next cycles are answered normally again.
        EXPECT_TRUE(waitFor([&] { return requests().size() >= before + 3; })) << c.name;
        EXPECT_TRUE(traffic.loopRunning) << c.name;
    }
    EXPECT_FALSE(traffic.finished);
    EXPECT_TRUE(env.stoppedThreads.empty());
}

// The fault must be planted before the reader starts, because the buffered load is the first thing
// it asks for; the loop then begins with nothing applied to the engine.
TEST_F(DataServiceE2E, BufferedLoadFailureStillStartsTheLiveLoop) {
    service->control("fault", {{"endpoint", "buffer"}, {"status", 500}, {"count", 1}});
    test::LogMark mark;
    login();
    startTraffic();
    ASSERT_TRUE(waitFor([&] { return traffic.loopRunning.load(); }));
    EXPECT_NE(mark.since().find("buffer failed 500"), std::string::npos);
    EXPECT_TRUE(engine.appliedBatches().empty());
}

TEST_F(DataServiceE2E, WeatherFaults) {
    test::LogMark mark;
    login();
    // Two weather answers fail and later ones succeed, so a QNH can only show up if the reader
    // tries again.
    service->control("fault", {{"endpoint", "weather"}, {"status", 500}, {"count", 2}});
    startWeather();
    ASSERT_TRUE(waitFor([&] { return mark.since().find("500 json weather") != std::string::npos; }));
    ASSERT_TRUE(waitFor([&] { return env.qnhShown.load() != 0; }));
    // A nearest-METAR answer of 401 ends the weather reader and stops the traffic reader.
    service->control("fault", {{"endpoint", "nearestmetar"}, {"status", 401}});
    ASSERT_TRUE(waitFor([&] { return weather.finished.load(); }));
    weatherThread.join();
    EXPECT_TRUE(traffic.stop);
    ASSERT_EQ(env.stoppedThreads.size(), 1u);
    EXPECT_EQ(env.stoppedThreads[0], std::make_pair(std::string("Weather Reader"), true));
}

// A refusal the user has to act on, 402 or 404, comes out as an exception and records no stopped
// thread. The other faults are handled inside the login and record exactly one. In both cases the
// session id stays empty.
TEST_F(DataServiceE2E, LoginFaults) {
    struct Case {
        json fault;
        bool refused;
    };
    const Case cases[] = {{{{"status", 402}}, true},     {{{"status", 404}}, true},
                          {{{"status", 400}}, false},    {{{"drop", true}}, false},
                          {{{"body", "broken"}}, false}, {{{"body", "empty"}}, false}};
    for (const Case& c : cases) {
        json fault = c.fault;
        fault["endpoint"] = "auth";
        fault["count"] = 1;
        service->control("fault", fault);
        // The recorder is shared by all cases, and the count below is meant for this one alone.
        env.stoppedThreads.clear();
        bool refused = false;
        try {
            gf_authenticater(weather, traffic);
        } catch (const UserErrorException&) {
            refused = true;
        }
        EXPECT_EQ(refused, c.refused) << c.fault.dump();
        EXPECT_EQ(env.stoppedThreads.size(), c.refused ? 0u : 1u) << c.fault.dump();
        EXPECT_TRUE(weather.guid.empty()) << c.fault.dump();
    }
}

TEST(DataServiceReplay, CapturedAnswerMovesOn) {
    if (!test::gf_dataServiceBuilt()) {
        GTEST_SKIP() << "vorn-dataservice is not built";
    }
    test::openTestLog();
    test::DataServiceProcess service{
        {"--replay", test::recordedPath("traffic-location-eddl.json"), "--rrl", "40"}};
    test::RecordingEnvironment env;
    test::RecordingEngine engine;
    Config config;
    config.serviceUrl = service.url();
    config.serviceKey = kKey;
    gf_setConfig(config);
    WeatherClient weather;
    TrafficClient traffic;
    gf_authenticater(weather, traffic);
    traffic.setReferencePosition(LatLon{51.2895, 6.7668});
    gf_updateTrafficBox(traffic, 51.2895, 6.7668, 40.0);
    int status = 0;
    // Calls the buffered load directly on this thread, so the batches are complete when it
    // returns.
    ASSERT_TRUE(traffic.buffer(status));
    auto batches = engine.appliedBatches();
    ASSERT_EQ(batches.size(), 5u);
    // The airliner at 25825 ft moves on between the oldest and the youngest snapshot.
    auto find = [](const std::vector<LiveAcReport>& batch) {
        for (const LiveAcReport& r : batch) {
            if (r.acId == 0x896456) {
                return std::optional<LiveAcReport>(r);
            }
        }
        return std::optional<LiveAcReport>();
    };
    auto oldest = find(batches.front());
    auto youngest = find(batches.back());
    ASSERT_TRUE(oldest && youngest);
    // Five snapshots have four gaps, so 24 s means 6 s from one to the next on average.
    EXPECT_NEAR(youngest->reportTime - oldest->reportTime, 24.0, 0.05);
    // 2.5 nm in 24 s is 375 knots, so a position that is merely repeated or nudged a little fails.
    EXPECT_GT(
        gf_distanceNm(LatLon{oldest->pos.lat, oldest->pos.lon}, LatLon{youngest->pos.lat, youngest->pos.lon}),
        2.5);
    traffic.guid = weather.guid;
    // There is no fixture here to log out, so the test ends its session itself.
    traffic.deauthenticate();
}

} // namespace
} // namespace vrn
