// The engine with its live stands and flight plans on the program's simulator link against
// vorn-simulator: flight-plan files the simulator parses, ghosts replaced by their flight, and
// live aircraft removed from under the user. The test feeds the reports and runs the engine's
// ticks and per-second checks in real time, as the main loop does.
#include "../engine/engine_test_support.h"
#include "e2e_simulator_process.h"

#include <fmt/format.h>

#include <thread>

#include "core/config.h"
#include "core/program_state.h"
#include "core/window_state.h"
#include "engine/flight_plan.h"
#include "engine/live_motion.h"
#include "engine/live_stands.h"
#include "simlink/sim_client.h"
#include "simlink/sim_data.h"
#include "simlink/user_aircraft.h"

namespace vrn::test {
namespace {

constexpr double kFieldLat = 51.28;
constexpr double kFieldLon = 6.76;
constexpr double kFieldFt = 147;
// Waits for what must happen end as soon as it does; the bound only stops a test that hangs, and
// leaves room for a loaded machine where the engine's ticks fall behind the clock.
constexpr double kWaitS = 30;

class LiveStandsE2e : public ::testing::Test {
protected:
    void SetUp() override {
        folder = openEngineWorld();
        COLLISION_USER_GND.value = false;
        COLLISION_USER_AIR.value = false;
        gf_resetSimLinkRunState();
        gf_resetStopRequest();
        gf_setSimulatorChoice(true);
        gf_createDataFolder();
        ASSERT_TRUE(gf_createFlightPlanFolder());

        std::ofstream(folder / "titles.txt") << "KLM B738\nBAW A320\nGeneric B738\n";
        sim = std::make_unique<SimulatorProcess>(std::vector<std::string>{
            "--titles", (folder / "titles.txt").string(), "--field-elevation", "147", "--user",
            std::to_string(kFieldLat) + "," + std::to_string(kFieldLon), "--user-state", "parked"});
        ASSERT_TRUE(sim->started());
        Config config;
        config.simConnect = sim->address();
        gf_setConfig(config);
        linkThread = std::jthread(gf_simClientThread);
        ASSERT_TRUE(runUntil([] { return simRunning.load(); }, kWaitS));
        ASSERT_TRUE(gf_requestUserOnGround());

        engine = std::make_unique<TrafficEngine>(gf_simLink(), gf_realEngineClock(), batch);
        engine->slots.motion = std::make_shared<LiveMotion>();
        engine->slots.stands = std::make_shared<LiveStands>();
        engine->slots.flightPlan = std::make_shared<FlightPlanFiles>();
        engine->parkAirport = {"EDDL", "DUS", kFieldLat, kFieldLon, kFieldFt, true};
        engine->timeOfWeek = gf_packTimeOfWeek(3, 20);
    }
    void TearDown() override {
        engine.reset();
        if (linkThread.joinable()) {
            linkThread.request_stop();
            linkThread.join();
        }
        sim.reset();
        gf_resetSimLinkRunState();
        COLLISION_USER_GND.value = false;
        COLLISION_USER_AIR.value = false;
        parkAirportLoaded = false;
        gf_publishLiveryTables(std::make_unique<LiveryTables>());
        gf_clearDbase();
        gf_closeLog();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Runs 10-ms engine ticks (and, once a second, the checks the main loop runs while the user
    // is on the ground) until the condition holds or the seconds have passed.
    bool runUntil(const std::function<bool()>& condition, double seconds) {
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        auto nextSecond = start + std::chrono::seconds(1);
        auto nextLook = start;
        while (std::chrono::steady_clock::now() < deadline) {
            // The conditions ask the simulator over HTTP: not on every tick, and counted from the
            // answer, since on a loaded machine one round trip can outlast the interval and the
            // loop would then run a single tick per question.
            if (std::chrono::steady_clock::now() >= nextLook) {
                if (condition()) {
                    return true;
                }
                nextLook = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            }
            if (engine) {
                engine->tick();
                if (std::chrono::steady_clock::now() >= nextSecond) {
                    nextSecond += std::chrono::seconds(1);
                    if (gf_simLink().userOnGround()) {
                        if (COLLISION_USER_GND.value.load()) {
                            engine->slots.stands->checkUserOverlap(*engine);
                        }
                    } else if (COLLISION_USER_AIR.value.load()) {
                        engine->slots.stands->checkUserPath(*engine);
                    }
                }
            }
            std::this_thread::sleep_for(tickSleep);
        }
        return condition();
    }

    // Two reports of a flight north of the field, the first due in one second.
    void feed(std::int32_t acId, const std::string& callsign, double northNm, bool airborne,
              const std::string& origin = "EHAM", const std::string& destination = "EGLL") {
        const std::int32_t due = engine->engineTick.load() + 100;
        const double step = airborne ? 10 : 20; // a standing aircraft's reports come 20 s apart
        for (int i = 0; i < 2; ++i) {
            LiveAcReport r;
            r.acId = acId;
            r.reportTime = 1000.0 + step * i;
            r.flightInfo.callsign = callsign;
            r.flightInfo.icaoType = "B738";
            r.flightInfo.registration = "PH-BXA";
            r.flightInfo.origin = origin;
            r.flightInfo.destination = destination;
            r.pos.lat = kFieldLat + northNm / 60.0 + (airborne ? i * 0.01 : 0.0);
            r.pos.lon = kFieldLon;
            r.pos.airborne = airborne;
            r.pos.alt = airborne ? 5000.0 : 0.0;
            r.pos.gs = airborne ? 250.0 : 0.0;
            r.pos.tas = r.pos.gs;
            r.pos.playTick = due + static_cast<std::int32_t>(step * 100) * i;
            engine->applyReport(r);
        }
    }
    std::string logText() {
        {
            const std::lock_guard lock(g_logMutex);
            g_logFile.flush();
        }
        return readText(gf_logPath());
    }
    // A live aircraft created parked on a stand half a mile north of the user.
    void parkedAtHalfMile() {
        Stand stand("B5", {}, kFieldLat + 0.5 / 60.0, kFieldLon, 0.0, 25.0, false, false, false);
        stand.number = 1;
        engine->parkStands.stands.push_back(stand);
        feed(20001, "KLM123", 0.5, false);
        ASSERT_TRUE(runUntil([&] { return active(20001) && exists("KLM123"); }, kWaitS));
        EXPECT_EQ(engine->findLive(20001)->standNumber, 1);
        EXPECT_EQ(engine->findLive(20001)->phase, FlightPhase::parked);
    }
    // What the engine and the simulator hold, for a removal that did not happen.
    std::string removalReport() {
        std::string out = "simulator objects: " + sim->get("/objects").dump() + "\n";
        if (const LiveAc* ac = engine->findLive(20001)) {
            out += fmt::format("engine: {:.7f},{:.7f} status {} onGround {} radius {:.5f} nm\n", ac->lat,
                               ac->lon, static_cast<int>(ac->simStatus), ac->onGround, ac->radiusNm);
        } else {
            out += "engine: the aircraft is gone\n";
        }
        out += fmt::format("user: {:.7f},{:.7f} on the ground {} half span {} tick {} link failed {}\n",
                           engine->userStateCopy.latitude, engine->userStateCopy.longitude,
                           gf_simLink().userOnGround(), engine->link.userHalfSpan().value_or(-1.0),
                           engine->engineTick.load(), simConnectFailed.load());
        return out + logText();
    }
    nlohmann::json object(const std::string& tail) { return sim->objectWithTail(tail); }
    bool exists(const std::string& tail) { return !object(tail).is_null(); }
    bool active(std::int32_t acId) {
        const LiveAc* ac = engine->findLive(acId);
        return ac != nullptr && ac->simStatus == SimStatus::active;
    }

    std::filesystem::path folder;
    // Real time by default; a long drive runs its ticks faster than the clock.
    std::chrono::milliseconds tickSleep{10};
    std::unique_ptr<SimulatorProcess> sim;
    std::jthread linkThread;
    ReportBatch batch;
    std::unique_ptr<TrafficEngine> engine;
};

TEST_F(LiveStandsE2e, FlightPlanIsParsedBySimulatorAndGoesWithItsObject) {
    feed(20001, "KLM123", 8, true, "A<&\"B", "EGLL");
    ASSERT_TRUE(runUntil([&] { return active(20001); }, kWaitS));
    const std::uint32_t objectId = engine->findLive(20001)->objectId;
    const auto path = gf_dataFolder() / "orig_dest" / (std::to_string(objectId) + ".pln");
    EXPECT_TRUE(std::filesystem::exists(path));
    nlohmann::json plan;
    ASSERT_TRUE(runUntil(
        [&] {
            plan = object("KLM123").value("plan", nlohmann::json());
            return plan.is_object();
        },
        kWaitS));
    EXPECT_EQ(plan.value("parsed", false), true) << plan.dump();
    EXPECT_EQ(plan.value("departure", ""), "A<&\"B");
    EXPECT_EQ(plan.value("destination", ""), "EGLL");

    engine->removeAircraftFromSim(*engine->findLive(20001));
    EXPECT_TRUE(runUntil([&] { return !std::filesystem::exists(path) && !exists("KLM123"); }, kWaitS));
}

TEST_F(LiveStandsE2e, GhostGivesWayToItsFlight) {
    feed(20001, "DLH400_", 8, true);
    ASSERT_TRUE(runUntil([&] { return active(20001) && exists("DLH400_"); }, kWaitS));
    feed(20002, "DLH400", 9, true);
    EXPECT_TRUE(runUntil([&] { return active(20002) && exists("DLH400") && !exists("DLH400_"); }, kWaitS));
    EXPECT_NE(logText().find("DLH400_  is a ghost and will be removed, continue with DLH400"),
              std::string::npos);
    // The ghost's later reports do not bring it back.
    feed(20003, "DLH400_", 10, true);
    runUntil([] { return false; }, 3);
    EXPECT_FALSE(exists("DLH400_"));
    EXPECT_TRUE(exists("DLH400"));
}

// The per-second checks remove the aircraft within four seconds at full speed. On a loaded machine
// the ticks fall behind the clock, and the user's position reaches the engine only every hundred
// ticks, one request late: the limit leaves room for that.
constexpr double kRemovalLimitS = 40.0;

TEST_F(LiveStandsE2e, UserMovedOntoALiveAircraftOnTheGroundRemovesIt) {
    parkedAtHalfMile();
    const nlohmann::json ac = object("KLM123");
    COLLISION_USER_GND.value = true;
    sim->post("/user", {{"lat", ac["lat"]}, {"lon", ac["lon"]}, {"altFt", kFieldFt}, {"onGround", true}});
    EXPECT_TRUE(runUntil([&] { return !exists("KLM123"); }, kRemovalLimitS)) << removalReport();
}

TEST_F(LiveStandsE2e, LowUserApproachingALiveAircraftOnTheGroundRemovesIt) {
    parkedAtHalfMile();
    COLLISION_USER_AIR.value = true;
    // 300 ft above the field, half a mile south of the aircraft, heading at it.
    sim->post("/user", {{"lat", kFieldLat},
                        {"lon", kFieldLon},
                        {"altFt", kFieldFt + 300},
                        {"headingDeg", 0},
                        {"groundSpeed", 130},
                        {"onGround", false},
                        {"state", "flying"}});
    EXPECT_TRUE(runUntil([&] { return !exists("KLM123"); }, kRemovalLimitS)) << removalReport();
}

TEST_F(LiveStandsE2e, TaxiingArrivalStopsGetsAStandAndDrivesOntoIt) {
    constexpr double kMetreLat = 1.0 / 111194.9266;
    const double standLat = kFieldLat + 0.5 / 60.0;
    Stand stand("C7", {}, standLat, kFieldLon, 0.0, 37.0, false, false, false);
    stand.number = 1;
    engine->parkStands.stands.push_back(stand);
    engine->timeOfWeek = gf_packTimeOfWeek(3, 20);
    gf_windowState().standUpdates = 0;
    parkAirportLoaded = true;
    tickSleep = std::chrono::milliseconds(2);

    // Taxiing north at 10 kt, slowing to stop 10 m past the stand, then standing there.
    struct Leg {
        double seconds;
        double gs;
    };
    const std::vector<Leg> legs{{0, 10}, {10, 10}, {10, 10}, {10, 10}, {10, 10}, {10, 2}, {16, 0}};
    double north = -226.7;
    double time = 1000;
    double previousGs = 10;
    std::int32_t playTick = engine->engineTick.load() + 300;
    for (const Leg& leg : legs) {
        if (leg.gs > 0) {
            north += (previousGs + leg.gs) / 2 * 1852.0 / 3600.0 * leg.seconds;
        }
        time += leg.seconds;
        playTick += static_cast<std::int32_t>(leg.seconds * 100);
        previousGs = leg.gs;
        LiveAcReport r;
        r.acId = 20001;
        r.reportTime = time;
        r.flightInfo.callsign = "KLM123";
        r.flightInfo.icaoType = "B738";
        r.flightInfo.registration = "PH-BXA";
        r.flightInfo.origin = "EHAM";
        r.flightInfo.destination = "EDDL";
        r.pos.lat = standLat + north * kMetreLat;
        r.pos.lon = kFieldLon;
        r.pos.gs = leg.gs;
        r.pos.tas = leg.gs;
        r.pos.playTick = playTick;
        engine->applyReport(r);
    }
    ASSERT_TRUE(runUntil([&] { return active(20001); }, kWaitS));
    EXPECT_TRUE(runUntil(
        [&] {
            const LiveAc* ac = engine->findLive(20001);
            return ac != nullptr && ac->phase == FlightPhase::parked;
        },
        3 * kWaitS));
    EXPECT_EQ(engine->findLive(20001)->standNumber, 1);
    EXPECT_NE(logText().find("C7      : KLM123   arrived at stand"), std::string::npos);
    runUntil([] { return false; }, 0.5); // the last position reaches the simulator
    const nlohmann::json history = sim->get("/history");
    const auto entry = std::find_if(history.begin(), history.end(),
                                    [](const nlohmann::json& h) { return h.value("tail", "") == "KLM123"; });
    ASSERT_NE(entry, history.end());
    const nlohmann::json& last = (*entry)["positions"].back();
    EXPECT_LT(gf_distanceNm({last["lat"].get<double>(), last["lon"].get<double>()}, {standLat, kFieldLon}),
              37.0 / 1852.0);
    const auto& options = engine->parkStands.stands[0].options;
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options[0].reg, "PH-BXA");
    EXPECT_EQ(options[0].source, 0);
    EXPECT_EQ(options[0].day, 3);
    EXPECT_EQ(options[0].halfHours, std::uint64_t{1} << 20);
    EXPECT_EQ(gf_windowState().standUpdates.load(), 1);
}

} // namespace
} // namespace vrn::test
