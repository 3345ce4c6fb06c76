// Live aircraft at the park airport from the socket to the simulator: flights scripted in
// vorn-dataservice reach the engine through the real traffic reader, the stands come from the
// park airport's stand file through the loader at the main loop's start, and the real link shows
// the aircraft in vorn-simulator. Flight-plan files the simulator parses, ghosts replaced by their
// flight, a taxiing arrival that gets a stand and drives onto it, and live aircraft removed from
// under the user; the main loop runs on the real clock.
#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "../engine/engine_test_support.h"
#include "app/main_loop.h"
#include "core/config.h"
#include "core/program_state.h"
#include "core/window_state.h"
#include "e2e_real_time.h"
#include "e2e_rtclient_service.h"
#include "e2e_simulator_process.h"
#include "engine/conflict_rules.h"
#include "engine/flight_plan.h"
#include "engine/live_motion.h"
#include "engine/live_stands.h"
#include "engine/motion_geometry.h"
#include "engine/static_parking.h"
#include "fixtures/common/scenario_stands.h"
#include "fixtures/common/stand_files.h"
#include "refdata/airports.h"
#include "rtclient/readers.h"
#include "simlink/sim_client.h"
#include "simlink/sim_data.h"
#include "stands/user_stand.h"

namespace vrn::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr double kFieldLat = vfx::kScenarioLat;
constexpr double kFieldLon = vfx::kScenarioLon;
constexpr double kFieldFt = vfx::kScenarioElevationFt;
// What must happen ends the wait as soon as it does; the bounds only stop a test that hangs. The
// reader hands the engine each answer 30 s after it came, so a new flight takes that long and more
// on a loaded machine.
constexpr auto kCreated = 120s;
constexpr auto kWait = 60s;

// A point `metres` from a stand along its nose direction (negative: behind it).
LatLon lf_fromStand(const vfx::ScenarioStand& stand, double metres) {
    return gf_destinationPoint({stand.lat, stand.lon}, stand.headingDeg * kDegToRad,
                               metres / kMetresPerNm * kFeetPerNm);
}

json lf_point(double t, LatLon at, std::optional<double> gs = std::nullopt) {
    json p{{"t", t}, {"lat", at.latitude}, {"lon", at.longitude}};
    if (gs) {
        p["gs"] = *gs;
    }
    return p;
}

class LiveStandsE2e : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gf_dataServiceBuilt() ||
            access((std::string(VORN_BIN_DIR) + "/vorn-simulator").c_str(), X_OK) != 0) {
            GTEST_SKIP() << "the stand-ins are not built";
        }
        folder = openEngineWorld();
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        COLLISION_USER_GND.value = false;
        COLLISION_USER_AIR.value = false;
        AIRP_HEIGHT.value = 2000;
        gf_resetSimLinkRunState();
        gf_resetStopRequest();
        gf_setSimulatorChoice(true);
        gf_createDataFolder();
        ASSERT_TRUE(gf_createFlightPlanFolder());

        // The scenario airport's stands without uses, so that no static aircraft takes one.
        vfx::StandFileContent content = vfx::gf_scenarioStandFile();
        for (vfx::FixtureStand& stand : content.stands) {
            stand.options.clear();
        }
        std::filesystem::create_directories(folder / "airports" / "my_simaddon");
        std::ofstream(folder / "airports" / "my_simaddon" / "EDDL.xml") << vfx::gf_standFileXml(content);
        pugi::xml_document airports;
        airports.load_string(fmt::format(R"(<root><airports>
  <airport code="EDDL" iata="DUS" lat="{}" lon="{}" alt="{}" stands="0"/></airports></root>)",
                                         kFieldLat, kFieldLon, kFieldFt)
                                 .c_str());
        gf_readAirportsDocument(airports, "e2e airports");

        // Only what a test scripts flies or stands, also in the buffered load of the past minutes.
        service = std::make_unique<DataServiceProcess>(std::vector<std::string>{"--seed", "7"});
        const json flights = service->control("flights")["flights"];
        for (const json& flight : flights) {
            service->control("silence", {{"hex", flight["hex"]}, {"since", 600}});
        }
        service->control("parked", {{"parked", json::array()}});

        std::ofstream(folder / "titles.txt") << "KLM B738\nBAW A320\nGeneric B738\n";
        sim = std::make_unique<SimulatorProcess>(std::vector<std::string>{
            "--titles", (folder / "titles.txt").string(), "--field-elevation", std::to_string(kFieldFt),
            "--user-stand", vfx::kScenarioUserStand, "--user-state", "parked"});
        ASSERT_TRUE(sim->started());
        Config config;
        config.simConnect = sim->address();
        config.serviceUrl = service->url();
        config.serviceKey = "e2e-stands-key";
        gf_setConfig(config);
        gf_installStandLookups();
        ASSERT_TRUE(gf_startLinkWithUser(linkThread));

        engine = std::make_unique<TrafficEngine>(gf_simLink());
        engine->slots.motion = std::make_shared<LiveMotion>();
        engine->slots.stands = std::make_shared<LiveStands>();
        engine->slots.flightPlan = std::make_shared<FlightPlanFiles>();
        auto parking = std::make_shared<StaticParking>();
        // The test's own data client: a process-wide one cannot be started twice.
        parking->requestParkedTraffic = [this](std::vector<ParkedAcReport>& reports) {
            const bool answered = gf_requestParkedTraffic(traffic);
            if (answered) {
                std::lock_guard lock(traffic.parkedMutex);
                reports = traffic.parkedReports;
            }
            return answered;
        };
        parking->takeSeenTraffic = [this](TrafficEngine& e) { lf_takeSeenTraffic(e, traffic); };
        parking->startSeenCollection = [this] { traffic.bufferReceived.store(true); };
        engine->slots.parking = parking;
        environment.user = UserPosition{kFieldLat, kFieldLon, kFieldFt};
        environment.live.rangeNm = 40.0;
        traffic.setReferencePosition({kFieldLat, kFieldLon});
        gf_updateTrafficBox(traffic, kFieldLat, kFieldLon, 40.0);
        ASSERT_TRUE(gf_startReaders(weather, traffic, weatherThread, trafficThread));
        engine->userStateCopy = gf_simLink().requestUserState();
        ASSERT_TRUE(parking->readParkAirports(*engine));
        loop = std::make_unique<MainLoop>(*engine, TimerPeriodCalls{});
        loop->start(); // the park-airport cycle loads the stands of the airport under the user
        ASSERT_TRUE(parkAirportLoaded.load()) << logText();
        ASSERT_EQ(engine->parkStands.stands.size(), vfx::gf_scenarioStands().size());
    }
    void TearDown() override {
        if (folder.empty()) {
            return;
        }
        gf_stopReaders(weather, traffic, weatherThread, trafficThread);
        loop.reset();
        engine.reset();
        gf_stopLink(linkThread);
        sim.reset();
        service.reset();
        COLLISION_USER_GND.value = false;
        COLLISION_USER_AIR.value = false;
        parkAirportLoaded = false;
        gf_publishLiveryTables(std::make_unique<LiveryTables>());
        gf_clearDbase();
        gf_clearAirports();
        gf_setParkAirport(ParkAirportView{});
        gf_setReservedStand("");
        gf_closeLog();
        std::filesystem::current_path(previous);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Runs the main loop on the real clock until the condition holds (looked at once a second)
    // or the time is up.
    bool runUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (int passes = 1; std::chrono::steady_clock::now() < end; ++passes) {
            loop->pass();
            loop->waitForDeadline();
            if (passes % 100 == 0 && condition()) {
                return true;
            }
        }
        return condition();
    }

    // A flight of the data service: its identity and its points.
    void script(const std::string& hex, const std::string& callsign, const json& points, bool stay = false,
                const std::string& origin = "EHAM", const std::string& destination = "EGLL") {
        service->control("script", {{"hex", hex},
                                    {"callsign", callsign},
                                    {"registration", "PH-BXA"},
                                    {"type", "B738"},
                                    {"origin", origin},
                                    {"destination", destination},
                                    {"stay", stay},
                                    {"points", points}});
    }
    // Flying south at 5000 ft past the field, from `northNm` north of it.
    void scriptAirborne(const std::string& hex, const std::string& callsign, double northNm,
                        const std::string& origin = "EHAM") {
        json points = json::array();
        for (int i = 0; i <= 1; ++i) {
            json p = lf_point(300.0 * i, {kFieldLat + (northNm - 20.0 * i) / 60.0, kFieldLon});
            p["altFt"] = 5000;
            points.push_back(p);
        }
        script(hex, callsign, points, false, origin);
    }
    // Standing on the stand, reported on and on.
    void scriptParked(const std::string& hex, const vfx::ScenarioStand& stand) {
        script(hex, "KLM123", json::array({lf_point(0, {stand.lat, stand.lon})}), true);
    }

    LiveAc* liveByCallsign(const std::string& callsign) {
        for (LiveAc& ac : engine->liveAcs) {
            if (ac.identity.callsign == callsign) {
                return &ac;
            }
        }
        return nullptr;
    }
    bool active(const std::string& callsign) {
        const LiveAc* ac = liveByCallsign(callsign);
        return ac != nullptr && ac->simStatus == SimStatus::active;
    }
    json object(const std::string& tail) { return sim->objectWithTail(tail); }
    bool exists(const std::string& tail) { return !object(tail).is_null(); }
    std::string logText() { return gf_currentLogText(); }
    std::int32_t standNumber(const vfx::ScenarioStand& stand) {
        for (const Stand& s : engine->parkStands.stands) {
            if (s.id == stand.id) {
                return s.number;
            }
        }
        return 0;
    }

    // A live aircraft created parked on A12, well away from the user's stand.
    void parkedOnA12() {
        const vfx::ScenarioStand& stand = *vfx::gf_findScenarioStand("A12");
        scriptParked("4840d6", stand);
        ASSERT_TRUE(runUntil([&] { return active("KLM123") && exists("KLM123"); }, kCreated)) << logText();
        EXPECT_EQ(liveByCallsign("KLM123")->standNumber, standNumber(stand));
        EXPECT_EQ(liveByCallsign("KLM123")->phase, FlightPhase::parked);
    }
    // What the engine and the simulator hold, for a removal that did not happen.
    std::string removalReport() {
        std::string out = "simulator objects: " + sim->get("/objects").dump() + "\n";
        if (const LiveAc* ac = liveByCallsign("KLM123")) {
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

    std::filesystem::path folder;
    std::filesystem::path previous;
    RealTimeEnvironment environment;
    std::unique_ptr<DataServiceProcess> service;
    std::unique_ptr<SimulatorProcess> sim;
    std::jthread linkThread;
    WeatherClient weather;
    TrafficClient traffic;
    std::thread weatherThread;
    std::thread trafficThread;
    std::unique_ptr<TrafficEngine> engine;
    std::unique_ptr<MainLoop> loop;
};

TEST_F(LiveStandsE2e, FlightPlanIsParsedBySimulatorAndGoesWithItsObject) {
    scriptAirborne("4840d6", "KLM123", 8, "A<&\"B");
    ASSERT_TRUE(runUntil([&] { return active("KLM123"); }, kCreated)) << logText();
    const std::uint32_t objectId = liveByCallsign("KLM123")->objectId;
    const auto path = gf_dataFolder() / "orig_dest" / (std::to_string(objectId) + ".pln");
    EXPECT_TRUE(std::filesystem::exists(path));
    json plan;
    ASSERT_TRUE(runUntil(
        [&] {
            plan = object("KLM123").value("plan", json());
            return plan.is_object();
        },
        kWait));
    EXPECT_EQ(plan.value("parsed", false), true) << plan.dump();
    EXPECT_EQ(plan.value("departure", ""), "A<&\"B");
    EXPECT_EQ(plan.value("destination", ""), "EGLL");

    engine->removeAircraftFromSim(*liveByCallsign("KLM123"));
    EXPECT_TRUE(runUntil([&] { return !std::filesystem::exists(path) && !exists("KLM123"); }, kWait));
}

TEST_F(LiveStandsE2e, GhostGivesWayToItsFlight) {
    scriptAirborne("4840d6", "DLH400_", 8);
    ASSERT_TRUE(runUntil([&] { return active("DLH400_") && exists("DLH400_"); }, kCreated)) << logText();
    scriptAirborne("4840d7", "DLH400", 9);
    EXPECT_TRUE(
        runUntil([&] { return active("DLH400") && exists("DLH400") && !exists("DLH400_"); }, kCreated))
        << logText();
    EXPECT_NE(logText().find("DLH400_  is a ghost and will be removed, continue with DLH400"),
              std::string::npos);
    // The ghost's later reports, which the service goes on sending, do not bring it back.
    runUntil([] { return false; }, 5s);
    EXPECT_FALSE(exists("DLH400_"));
    EXPECT_TRUE(exists("DLH400"));
}

TEST_F(LiveStandsE2e, UserMovedOntoALiveAircraftOnTheGroundRemovesIt) {
    parkedOnA12();
    ASSERT_FALSE(HasFatalFailure());
    const json ac = object("KLM123");
    COLLISION_USER_GND.value = true;
    sim->post("/user", {{"lat", ac["lat"]}, {"lon", ac["lon"]}, {"altFt", kFieldFt}, {"onGround", true}});
    EXPECT_TRUE(runUntil([&] { return !exists("KLM123"); }, kWait)) << removalReport();
}

TEST_F(LiveStandsE2e, LowUserApproachingALiveAircraftOnTheGroundRemovesIt) {
    parkedOnA12();
    ASSERT_FALSE(HasFatalFailure());
    const json ac = object("KLM123");
    COLLISION_USER_AIR.value = true;
    // 300 ft above the field, half a mile south of the aircraft, heading at it.
    sim->post("/user", {{"lat", ac["lat"].get<double>() - 0.5 / 60.0},
                        {"lon", ac["lon"]},
                        {"altFt", kFieldFt + 300},
                        {"headingDeg", 0},
                        {"groundSpeed", 130},
                        {"onGround", false},
                        {"state", "flying"}});
    EXPECT_TRUE(runUntil([&] { return !exists("KLM123"); }, kWait)) << removalReport();
}

TEST_F(LiveStandsE2e, TaxiingArrivalStopsGetsAStandAndDrivesOntoIt) {
    const vfx::ScenarioStand& stand = *vfx::gf_findScenarioStand("A16");
    gf_windowState().standUpdates = 0;
    // Taxiing in at 10 kt along the stand's line, slowing to stop 10 m past the stand, then
    // standing there.
    script("4840d6", "KLM123",
           json::array({lf_point(0, lf_fromStand(stand, -226.7), 10),
                        lf_point(40, lf_fromStand(stand, -20.9), 10),
                        lf_point(50, lf_fromStand(stand, 10), 2), lf_point(66, lf_fromStand(stand, 10), 0)}),
           true, "EHAM", "EDDL");
    ASSERT_TRUE(runUntil([&] { return active("KLM123"); }, kCreated)) << logText();
    const ParkSlot before = gf_unpackTimeOfWeek(engine->timeOfWeek.load());
    EXPECT_TRUE(runUntil(
        [&] {
            const LiveAc* ac = liveByCallsign("KLM123");
            return ac != nullptr && ac->phase == FlightPhase::parked;
        },
        kCreated))
        << logText();
    const ParkSlot after = gf_unpackTimeOfWeek(engine->timeOfWeek.load());
    ASSERT_NE(liveByCallsign("KLM123"), nullptr);
    EXPECT_EQ(liveByCallsign("KLM123")->standNumber, standNumber(stand));
    EXPECT_NE(logText().find("A16     : KLM123   arrived at stand"), std::string::npos);
    runUntil([] { return false; }, 1s); // the last position reaches the simulator
    const json history = sim->get("/history");
    const auto entry = std::find_if(history.begin(), history.end(),
                                    [](const json& h) { return h.value("tail", "") == "KLM123"; });
    ASSERT_NE(entry, history.end());
    const json& last = (*entry)["positions"].back();
    EXPECT_LT(gf_distanceNm({last["lat"].get<double>(), last["lon"].get<double>()}, {stand.lat, stand.lon}),
              stand.radiusM / kMetresPerNm);
    const Stand& loaded = engine->parkStands.stands.at(static_cast<std::size_t>(standNumber(stand) - 1));
    ASSERT_EQ(loaded.options.size(), 1u);
    const StandOption& learned = loaded.options[0];
    EXPECT_EQ(learned.reg, "PH-BXA");
    EXPECT_EQ(learned.source, 0);
    // At the time of week of the arrival, which may have turned to the next half-hour meanwhile.
    const std::array<ParkSlot, 2> slots{before, after};
    const bool atArrival = std::any_of(slots.begin(), slots.end(), [&](const ParkSlot& slot) {
        return learned.day == slot.day && learned.halfHours == std::uint64_t{1} << slot.halfHour;
    });
    EXPECT_TRUE(atArrival) << "learned on day " << learned.day << ", half-hours " << learned.halfHours;
    EXPECT_EQ(gf_windowState().standUpdates.load(), 1);
}

} // namespace
} // namespace vrn::test
