// The main road of the traffic engine against the stand-ins: reference data and an AI livery
// tree from the fixtures (scanned and indexed), a seeded EDDL scenario of vorn-dataservice, the
// real traffic and weather readers, the simulator link to vorn-simulator, and the main loop on
// the real clock. Five airborne flights of the scenario become simulator objects with their
// liveries and move plausibly; a flight whose reports stop leaves the simulator.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/main_loop.h"
#include "core/config.h"
#include "core/files.h"
#include "core/geo.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/sim_paths.h"
#include "e2e_real_time.h"
#include "e2e_rtclient_service.h"
#include "engine/live_motion.h"
#include "fixtures/common/livery_tree.h"
#include "liveries/livery_index.h"
#include "liveries/scan.h"
#include "refdata/airports.h"
#include "refdata/dbase.h"
#include "rtclient/curl_client.h"
#include "rtclient/readers.h"
#include "simlink/sim_client.h"
#include "simlink/sim_data.h"
#include "simlink/sim_link.h"

// Runs the engine inside the test process and its counterparts as child processes, steered over
// HTTP. Reference data and livery tables come first, because flights are picked by the models
// those tables offer. The data service then has five flights pinned and the others silenced before
// the link, the readers and the loop thread start, in that order. Results are polled from the
// simulator's history; the engine's own title cache is read only after the loop thread has been
// joined. Working directory, stop request and livery tables belong to the whole process, so the
// fixture resets them after the run.
extern char** environ;

namespace vrn::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Used twice and must be the same both times: vorn-fixtures gets it on its command line, and the
// config carries it before the reference data is read.
constexpr const char* kDataKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// A scenario whose arrivals and overflights include five flights with liveries in the tree.
constexpr const char* kSeed = "40";

// The condition is tried before the clock is looked at, so one that already holds returns without
// a sleep, and one that comes true during the last sleep still counts. The limit is not exact: a
// slow condition, such as an HTTP request, can overrun it by its own duration.
template <typename Pred> bool waitUntil(Pred pred, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// A stand-in binary run with its output in a file; the first line that carries `marker`
// followed by a number gives a port.
class StandInProcess {
public:
    // The arguments come by value because argv holds pointers into these strings. The binary's
    // name is therefore inserted before the pointers are collected; growing the vector later could
    // leave them dangling.
    StandInProcess(const std::string& name, std::vector<std::string> args, const std::filesystem::path& out) {
        const std::string binary = std::string(VORN_BIN_DIR) + "/" + name;
        args.insert(args.begin(), binary);
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        // posix_spawn finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The file actions run in the child in the order they are added: standard output is opened
        // on the file first, then standard error is made a copy of it. Swapped, standard error
        // would keep the test's own stream.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            // Marks that there is no child, so stop() does nothing; port() then finds no marker
            // and returns 0 after its wait.
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        output_ = out;
    }
    ~StandInProcess() { stop(); }
    // Two copies would hold the same process id, and both would signal and reap it.
    StandInProcess(const StandInProcess&) = delete;
    StandInProcess& operator=(const StandInProcess&) = delete;

    // Reads the file from the start on each try, since the child may still be writing it. For the
    // marker "service-port" the line "service-port 8123" matches with its space, and the number is
    // read from offset 13, giving 8123. Returns 0 if no such line appears within 10 s.
    int port(const std::string& marker) const {
        int found = 0;
        waitUntil(
            [&] {
                std::ifstream in(output_);
                std::string line;
                while (std::getline(in, line)) {
                    if (line.rfind(marker + " ", 0) == 0) {
                        found = std::atoi(line.c_str() + marker.size() + 1);
                        return true;
                    }
                }
                return false;
            },
            10s);
        return found;
    }
    // Waits for a process that ends by itself; true when it ended with status 0.
    bool finished() {
        // If waitpid fails, the status keeps this value, which WIFEXITED does not take for a
        // normal exit, so the result is false.
        int status = -1;
        waitpid(pid_, &status, 0);
        // The child is reaped and its id may be given to another process, so the destructor must
        // not signal it.
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    void stop() {
        // Makes a second call harmless, and keeps -1 away from kill, which would signal every
        // process this user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    std::filesystem::path output_;
};

// Gives null when no answer came and a discarded value when the body is not JSON; neither case
// throws here, and the HTTP status is not looked at. Anything but "GET" is sent as a POST, with an
// empty object as the default body.
json lf_request(int port, const std::string& method, const std::string& path,
                const json& body = json::object()) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2);
    client.set_read_timeout(10);
    auto res = method == "GET" ? client.Get(path.c_str())
                               : client.Post(path.c_str(), body.dump(), "application/json");
    return res ? json::parse(res->body, nullptr, false) : json();
}

double lf_metres(double lat1, double lon1, double lat2, double lon2) {
    return gf_distanceNm(LatLon{lat1, lon1}, LatLon{lat2, lon2}) * 1852.0;
}

class EngineRoadE2e : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gf_dataServiceBuilt()) {
            GTEST_SKIP() << "the stand-ins are not built";
        }
        std::random_device device;
        // The random number keeps runs at the same time out of each other's folder.
        folder = std::filesystem::temp_directory_path() / ("vorn-road-" + std::to_string(device()));
        for (const char* sub : {"input/my_regcodes", "output/info", "output/errors"}) {
            std::filesystem::create_directories(folder / sub);
        }
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        gf_initProgramPaths();
        gf_createDataFolder();
        gf_setLogFolder(folder);
        gf_openLog();
        // The stop request outlives a test, and this one ends by making one; left set, it would
        // reach the next run.
        gf_resetStopRequest();
        windowClosing = false;
        gf_setSimulatorChoice(true);
    }
    void TearDown() override {
        // Still empty when SetUp skipped the test: TearDown runs even then, but nothing was
        // changed.
        if (folder.empty()) {
            return;
        }
        gf_resetStopRequest();
        gf_publishLiveryTables(std::make_unique<LiveryTables>());
        // Closed before the log is read back below and before its folder is deleted.
        gf_closeLog();
        if (HasFailure()) {
            // The run's own log tells what the engine did.
            std::ifstream in(folder / "Log.txt");
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::printf("--- Log.txt (end) ---\n%s\n",
                        text.substr(text.size() > 6000 ? text.size() - 6000 : 0).c_str());
        }
        // The folder to be deleted is the working directory until here.
        std::filesystem::current_path(previous);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::filesystem::path folder;
    std::filesystem::path previous;
};

TEST_F(EngineRoadE2e, LiveFlightsBecomeMovingAircraftAndGoWhenSilenced) {
    // Reference data and the installed liveries, as a start-up builds them.
    {
        StandInProcess fixtures("vorn-fixtures",
                                {"reference-data", "--key", kDataKey, (folder / "input").string()},
                                folder / "fixtures.out");
        // Blocks until the generator has ended, so the readers below open complete files.
        ASSERT_TRUE(fixtures.finished());
    }
    Config config;
    config.dataKeyHex = kDataKey;
    gf_setConfig(config);
    ASSERT_TRUE(gf_readDbase(folder / "input"));
    ASSERT_TRUE(gf_readAirports(folder / "input"));
    vfx::LiveryTreeOptions options;
    options.broken = false;
    options.hugeLineBytes = 1000;
    const vfx::LiveryTree tree = vfx::gf_writeLiveryTree(folder / "sim", options);
    MSFS_INSTALL_PATH.value = "";
    setenv("XDG_DATA_HOME", tree.localAppData.c_str(), 1);
    ASSERT_TRUE(gf_detectMsfsPackagesPath());
    unsetenv("XDG_DATA_HOME");
    gf_scanLiveries();
    liveriesProcessed = false;
    gf_processScannedLiveries();
    // With empty tables no flight would pass the livery test below, and the failure would look
    // like a fault of the scenario.
    ASSERT_GT(gf_liveryTables().liveryCount, 0u);

    // The scenario: five airborne flights with liveries, each played from a point in range.
    StandInProcess service("vorn-dataservice", {"--seed", kSeed, "--rrl", "2000", "--wrrl", "2000"},
                           folder / "service.out");
    const int servicePort = service.port("service-port");
    ASSERT_GT(servicePort, 0);
    const json state = lf_request(servicePort, "POST", "/control/state");
    const double airportLat = state["airport"]["lat"];
    const double airportLon = state["airport"]["lon"];
    const double elevation = state["airport"]["elevation"];
    // Sorted by hex code, so the flight silenced later, the first entry, is the same one whenever
    // the same five are chosen.
    std::map<std::string, json> chosen; // hex -> flight
    const json flights = lf_request(servicePort, "POST", "/control/flights")["flights"];
    for (const json& flight : flights) {
        const std::string kind = flight["kind"];
        const bool airborneKind = kind == "arrival" || kind == "overflight";
        const std::string type = flight["type"];
        const bool hasLivery = gf_airlineHasModel(flight["airline"].get<std::string>(), type) ||
                               gf_airlineHasModel("ZZZ", type); // the model's generic livery
        // The loop goes on after five are found, because the remaining flights, suitable or not,
        // must be silenced too.
        if (!airborneKind || chosen.size() == 5 || !hasLivery) {
            lf_request(servicePort, "POST", "/control/silence", {{"hex", flight["hex"]}});
            continue;
        }
        // The first moment along the track within 35 nm that has four minutes of flight after it.
        const json& points = flight["points"];
        // Stays 0 for a track without an airborne point; the test for remaining flight time then
        // fails at each step.
        double lastAirborne = 0;
        for (const json& p : points) {
            if (!p["onGround"].get<bool>()) {
                lastAirborne = p["offset"];
            }
        }
        std::optional<double> start;
        for (std::size_t i = 1; i < points.size() && !start; ++i) {
            const json& a = points[i - 1];
            const json& b = points[i];
            const double t0 = a["offset"];
            const double t1 = b["offset"];
            // Tries a position every 10 s on the straight line between two points. From offset 100
            // to 140 these are 100, 110, 120 and 130; at 110, f is 0.25. The end belongs to the
            // next pair, and two points with equal offsets give no step, hence no division by
            // zero.
            for (double t = t0; t < t1 && !start; t += 10) {
                const double f = (t - t0) / (t1 - t0);
                const LatLon at{
                    a["lat"].get<double>() + f * (b["lat"].get<double>() - a["lat"].get<double>()),
                    a["lon"].get<double>() + f * (b["lon"].get<double>() - a["lon"].get<double>())};
                // The remaining time counts from t, not from the later pinned moment. With the
                // last airborne point at 1000, t = 750 passes and 760 does not; pinned at 780, the
                // flight has 220 s left in the air.
                if (!a["onGround"].get<bool>() && gf_distanceNm(at, LatLon{airportLat, airportLon}) < 35 &&
                    lastAirborne - t > 240) {
                    start = t + 30; // the buffered snapshots reach 24 s back
                }
            }
        }
        if (!start) {
            lf_request(servicePort, "POST", "/control/silence", {{"hex", flight["hex"]}});
            continue;
        }
        lf_request(servicePort, "POST", "/control/pin", {{"hex", flight["hex"]}, {"at", *start}});
        chosen[flight["hex"]] = flight;
    }
    ASSERT_EQ(chosen.size(), 5u) << "the seeded scenario no longer offers five such flights";

    // The simulator with the tree's titles and the user parked at the airport.
    StandInProcess simulator("vorn-simulator",
                             {"--titles", tree.titlesFile.string(), "--user",
                              std::to_string(airportLat) + "," + std::to_string(airportLon), "--user-state",
                              "parked", "--field-elevation", std::to_string(elevation)},
                             folder / "simulator.out");
    const int simPort = simulator.port("simconnect-port");
    const int controlPort = simulator.port("control-port");
    ASSERT_GT(controlPort, 0);
    // The ports are known only once both programs run, so the config is published a second time,
    // before the link thread and the readers start.
    config.simConnect = "127.0.0.1:" + std::to_string(simPort);
    config.serviceUrl = "http://127.0.0.1:" + std::to_string(servicePort);
    config.serviceKey = "e2e-road-key";
    gf_setConfig(config);

    // The run's start-up and main worker, step by step.
    TrafficEngine engine(gf_simLink());
    engine.slots.motion = std::make_shared<LiveMotion>();
    std::jthread link(gf_simClientThread);
    // The requests that follow go over the link, so they wait until it reports that it runs.
    ASSERT_TRUE(waitUntil([] { return simRunning.load(); }, 20s));
    ASSERT_TRUE(gf_requestUserOnGround());
    ASSERT_TRUE(waitUntil(
        [] {
            const UserAcState s = gf_simLink().requestUserState();
            return gf_positionKnown(s.latitude, s.longitude);
        },
        20s));
    gf_updateTrafficBox();
    gf_authenticater();
    ASSERT_TRUE(g_authenticated.load());
    gf_startWeatherReader();
    // The result is ignored on purpose: a true pressure of 1013 looks the same as no weather yet,
    // so after 3 s the test goes on either way.
    waitUntil([] { return g_trafficClient.qnh.load() != 1013 || g_engineQnh.load() != 1013; }, 3s);
    gf_startTrafficReader();
    ASSERT_TRUE(waitUntil([] { return g_trafficClient.loopRunning.load(); }, 30s));

    MainLoop loop(engine);
    std::thread loopThread([&] { loop.run(); });
    // Cleans up also when an ASSERT leaves the test early, where destroying a joinable std::thread
    // would end the program. Its object is declared last and so destroyed first, while the loop,
    // the engine and both child processes still exist.
    struct Ending {
        std::thread& loop;
        std::jthread& link;
        ~Ending() {
            gf_requestStop(ExitReason::USER_CLOSED_SIM, 0);
            // On the normal path the test has already joined this thread, and a second join would
            // throw.
            if (loop.joinable()) {
                loop.join();
            }
            // Comes after the loop has ended and before the link is stopped; the data service is
            // still running to receive the logout.
            gf_stopReadersAndLogout(10000);
            link.request_stop();
            if (link.joinable()) {
                link.join();
            }
        }
    } ending{loopThread, link};

    // An object for each flight, its tail the callsign (within 60 s, for a loaded machine).
    auto history = [&] { return lf_request(controlPort, "GET", "/history"); };
    // Returns a copy of the first object with this tail that is not marked foreign, or null. A
    // request without an answer gives a null list, which has no elements, so the caller simply
    // polls again.
    auto objectOf = [](const json& list, const std::string& callsign) -> json {
        for (const json& o : list) {
            if (o.value("tail", "") == callsign && !o.value("foreign", false)) {
                return o;
            }
        }
        return json();
    };
    const bool allCreated = waitUntil(
        [&] {
            // One answer serves all five flights, so they must be present in the same snapshot.
            const json list = history();
            for (const auto& [hex, flight] : chosen) {
                if (objectOf(list, flight["callsign"]).is_null()) {
                    return false;
                }
            }
            return true;
        },
        60s);
    ASSERT_TRUE(allCreated) << history().dump().substr(0, 2000);

    // One of them stops reporting; it goes (the bound leaves room for ticks that fall behind the
    // clock on a loaded machine), the others stay.
    const auto silenced = chosen.begin();
    const std::string silencedCallsign = silenced->second["callsign"];
    lf_request(servicePort, "POST", "/control/silence", {{"hex", silenced->first}});
    // A removed object stays in the history and gets a "removed" value, so its going is read from
    // that field and not from its absence.
    const bool gone = waitUntil(
        [&] { return !objectOf(history(), silencedCallsign).value("removed", json()).is_null(); }, 170s);
    EXPECT_TRUE(gone) << silencedCallsign << " stayed";

    // Taken before the stop request, so that objects which go during the shutdown do not count as
    // having left early.
    const json list = history();
    gf_requestStop(ExitReason::USER_CLOSED_SIM, 0);
    // The loop thread works on the engine, so its title cache is read below only once that thread
    // has ended.
    loopThread.join();

    for (const auto& [hex, flight] : chosen) {
        const std::string callsign = flight["callsign"];
        const json object = objectOf(list, callsign);
        ASSERT_FALSE(object.is_null()) << callsign;
        const std::int32_t acId = static_cast<std::int32_t>(gf_parseHexId(hex));
        // Ends the test with the callsign if the entry is missing, where at() on the next line
        // would throw.
        ASSERT_TRUE(engine.titleCache.contains(acId)) << callsign;
        EXPECT_EQ(object["title"], std::string(engine.titleCache.at(acId))) << callsign;
        if (callsign != silencedCallsign) {
            EXPECT_TRUE(object["removed"].is_null()) << callsign << " left early";
        }
        // No jump beyond twice what its sent speed allows, plus 5 m; an airborne one moves.
        const json& positions = object["positions"];
        // Below two positions the jump check would pass without comparing anything.
        ASSERT_GE(positions.size(), 2u) << callsign;
        for (std::size_t i = 1; i < positions.size(); ++i) {
            const json& a = positions[i - 1];
            const json& b = positions[i];
            const double dt = b["t"].get<double>() - a["t"].get<double>();
            // Knots to metres per second, from the faster of the two ends because the speed may
            // change in between: 250 kt give about 128.6 m/s.
            const double speed =
                std::max(a["speed"].get<double>(), b["speed"].get<double>()) * 1852.0 / 3600.0;
            const double moved = lf_metres(a["lat"], a["lon"], b["lat"], b["lon"]);
            // At 250 kt and 2 s between positions the bound is about 519 m, before the read delay
            // adds its share. At speed 0 only the 5 m remain.
            EXPECT_LE(moved, 2 * speed * (dt + test::kPositionReadDelayS) + 5) << callsign << " at " << b["t"];
        }
        const json& first = positions.front();
        const json& last = positions.back();
        // Measured straight from first to last position, for the silenced flight too; at 250 kt
        // this takes about 4 s.
        EXPECT_GT(lf_metres(first["lat"], first["lon"], last["lat"], last["lon"]), 500.0) << callsign;
    }
}

} // namespace
} // namespace vrn::test
