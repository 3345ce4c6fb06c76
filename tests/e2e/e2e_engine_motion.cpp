// The live motion end to end: vorn-dataservice's generated EDDL traffic through the real data
// client readers into the engine ticking every 10 ms on the real clock, and out through the real
// simulator link to vorn-simulator, whose history shows how each aircraft moved.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "../rtclient/rt_test_support.h"
#include "core/config.h"
#include "core/geo.h"
#include "core/settings.h"
#include "e2e_real_time.h"
#include "e2e_rtclient_service.h"
#include "e2e_simulator_process.h"
#include "engine/engine.h"
#include "engine/live_motion.h"
#include "engine/motion_geometry.h"
#include "fixtures/common/fixture_airports.h"
#include "liveries/livery_index.h"
#include "refdata/dbase.h"
#include "simlink/sim_client.h"
#include "simlink/sim_data.h"
#include "simlink/sim_link.h"

namespace vrn {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

double lf_offsetOf(const json& flight, const std::string& label) {
    for (const json& p : flight["points"]) {
        if (p.value("label", "") == label) {
            return p["offset"].get<double>();
        }
    }
    ADD_FAILURE() << "no point " << label;
    return 0;
}

class EngineMotionE2e : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::gf_dataServiceBuilt() ||
            access((std::string(VORN_BIN_DIR) + "/vorn-simulator").c_str(), X_OK) != 0) {
            GTEST_SKIP() << "the stand-ins are not built";
        }
        std::random_device device;
        folder = std::filesystem::temp_directory_path() / ("vorn-e2e-motion-" + std::to_string(device()));
        std::filesystem::create_directories(folder);
        // Settings the link saves go into the test's folder, not the user's.
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        gf_setLogFolder(folder);
        gf_openLog();
        service = std::make_unique<test::DataServiceProcess>(std::vector<std::string>{"--seed", "7"});
        const json state = service->control("state");
        field = state["airport"]["elevation"].get<double>();
        airport = LatLon{state["airport"]["lat"].get<double>(), state["airport"]["lon"].get<double>()};
        flights = service->control("flights")["flights"];
    }
    void TearDown() override {
        stop();
        gf_publishLiveryTables(std::make_unique<LiveryTables>());
        gf_clearDbase();
        gf_setParkAirport(ParkAirportView{});
        gf_closeLog();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    const json& firstOf(const std::string& kind) {
        for (const json& f : flights) {
            if (f["kind"] == kind) {
                return f;
            }
        }
        throw std::runtime_error("no " + kind + " flight");
    }

    // Installs the flight's livery, starts the simulator, the link, the engine and the readers,
    // pins the flight `at` seconds into its track, and ticks until `done` or the time is up.
    json run(const json& flight, double at, std::chrono::seconds limit,
             const std::function<bool(const json&)>& done) {
        // The stand-in moves its positions evenly between track points while its speed changes
        // linearly (on a take-off roll from 5 to 150 kt), so the reported positions may run ahead
        // of the reported speed, also on the first airborne leg after the roll: the fastest leg of
        // the track bounds every sample too. A jump still fails.
        const json& points = flight["points"];
        for (std::size_t i = 1; i < points.size(); ++i) {
            const json& a = points[i - 1];
            const json& b = points[i];
            const double span = b["offset"].get<double>() - a["offset"].get<double>();
            if (span > 0) {
                const double nm = gf_distanceNm({a["lat"], a["lon"]}, {b["lat"], b["lon"]});
                trackLegKt = std::max(trackLegKt, nm / span * 3600);
            }
        }
        const std::string airline = flight["airline"];
        const std::string type = flight["type"];
        const std::string title = "E2E " + airline + " " + type;
        std::ofstream(folder / "titles.txt") << title << "\n";
        gf_clearDbase();
        g_knownTypes = {type};
        g_largeTypes = {type};
        std::list<LiveryData> liveries{{airline, type, title, "", 0, false}};
        gf_publishLiveryTables(gf_buildLiveryTables(liveries));
        environment.categories[type] = AcCategory::Large;
        MATCHING_DEPTH.value = 4;
        MAX_LIVE_SEL.value = 50;
        BLOCK_CALLSIGN.value = "";

        const LatLon user{airport.latitude + 0.15, airport.longitude};
        simulator = std::make_unique<test::SimulatorProcess>(std::vector<std::string>{
            "--titles", (folder / "titles.txt").string(), "--field-elevation", std::to_string(field),
            "--user", std::to_string(user.latitude) + "," + std::to_string(user.longitude), "--user-state",
            "parked"});
        EXPECT_TRUE(simulator->started());
        Config config;
        config.simConnect = simulator->address();
        config.serviceUrl = service->url();
        config.serviceKey = "e2e-motion-key";
        gf_setConfig(config);
        EXPECT_TRUE(test::gf_startLinkWithUser(linkThread));

        engine = std::make_unique<TrafficEngine>(gf_simLink());
        engine->slots.motion = std::make_shared<LiveMotion>();
        engine->parkAirport.icao = "EDDL";
        // As the served-airport list the fixtures write names it.
        engine->parkAirport.iata = vfx::gf_findFixtureAirport("EDDL")->iata;
        engine->parkAirport.lat = airport.latitude;
        engine->parkAirport.lon = airport.longitude;
        engine->parkAirport.elevationFt = field;
        gf_setParkAirport(ParkAirportView{"EDDL", airport.latitude, airport.longitude, field});
        environment.user = UserPosition{user.latitude, user.longitude, field};
        environment.live.rangeNm = 40.0;
        traffic.setReferencePosition(user);
        gf_updateTrafficBox(traffic, user.latitude, user.longitude, 40.0);

        service->control("pin", {{"hex", flight["hex"]}, {"at", at}});
        EXPECT_TRUE(test::gf_startReaders(weather, traffic, weatherThread, trafficThread));
        engine->setAcceptReports(true);
        engine->setMainLoopRunning(true);

        const std::string callsign = flight["callsign"];
        // The history is read beside the ticks, so that a long answer never holds a tick back.
        std::atomic<bool> finished{false};
        std::jthread watcher([&](std::stop_token stopToken) {
            while (!stopToken.stop_requested() && !finished) {
                const json object = objectWithTail(callsign);
                finished = !object.is_null() && done(object);
                for (int i = 0; i < 20 && !stopToken.stop_requested(); ++i) {
                    std::this_thread::sleep_for(100ms);
                }
            }
        });
        const auto start = std::chrono::steady_clock::now();
        auto next = start;
        while (!finished && std::chrono::steady_clock::now() - start < limit) {
            engine->tick();
            next += 10ms;
            // As the main loop does: a tick far behind restarts the grid instead of a burst.
            if (std::chrono::steady_clock::now() - next > 100ms) {
                next = std::chrono::steady_clock::now() + 10ms;
            }
            std::this_thread::sleep_until(next);
        }
        watcher.request_stop();
        watcher.join();
        stop();
        return objectWithTail(callsign);
    }

    json objectWithTail(const std::string& tail) {
        const json all = objectsWithTail(tail);
        return all.empty() ? json(nullptr) : all[0];
    }
    // Every object the simulator made with that tail, in the order they were made.
    json objectsWithTail(const std::string& tail) {
        json out = json::array();
        for (const json& o : simulator->get("/history")) {
            if (o.value("tail", "") == tail) {
                out.push_back(o);
            }
        }
        return out;
    }

    void stop() {
        test::gf_stopReaders(weather, traffic, weatherThread, trafficThread);
        engine.reset();
        test::gf_stopLink(linkThread);
    }

    // Continuity, the field and the attitude bounds over the object's position writes. The first
    // entry is the creation, made at the report's altitude (0 on the ground) before the first
    // ground data; the engine's own writes follow it.
    void checkPositions(const json& positions) const {
        const double nosedown = 2.5 * kDegToRad + 1e-6;
        const double noseup = -16.5 * 1.05 * kDegToRad - 0.01;
        for (std::size_t i = 0; i < positions.size(); ++i) {
            const json& b = positions[i];
            if (i > 0) {
                EXPECT_GE(b["altFt"].get<double>(), field - 1.0) << "t " << b["t"];
            }
            EXPECT_LE(b["pitch"].get<double>(), nosedown) << "t " << b["t"];
            EXPECT_GE(b["pitch"].get<double>(), noseup) << "t " << b["t"];
            EXPECT_LE(std::fabs(b["bank"].get<double>()), 30 * kDegToRad + 1e-6) << "t " << b["t"];
            EXPECT_GE(b["heading"].get<double>(), 0.0);
            EXPECT_LT(b["heading"].get<double>(), 2 * std::numbers::pi);
            if (i == 0) {
                continue;
            }
            const json& a = positions[i - 1];
            const double dt = b["t"].get<double>() - a["t"].get<double>();
            const double speedKt = std::max(
                {std::fabs(a["speed"].get<double>()), std::fabs(b["speed"].get<double>()), trackLegKt});
            const double movedM = gf_distanceNm({a["lat"], a["lon"]}, {b["lat"], b["lon"]}) * 1852.0;
            EXPECT_LE(movedM, 2 * speedKt * 1852.0 / 3600 * (dt + test::kPositionReadDelayS) + 5)
                << "t " << b["t"];
        }
    }

    static bool hasEvent(const json& object, const std::string& name, int data, double after = -1) {
        for (const json& e : object["events"]) {
            if (e["event"] == name && e["data"] == data && e["t"].get<double>() >= after) {
                return true;
            }
        }
        return false;
    }

    std::filesystem::path folder;
    std::unique_ptr<test::DataServiceProcess> service;
    std::unique_ptr<test::SimulatorProcess> simulator;
    test::RealTimeEnvironment environment;
    WeatherClient weather;
    TrafficClient traffic;
    std::thread weatherThread;
    std::thread trafficThread;
    std::jthread linkThread;
    std::unique_ptr<TrafficEngine> engine;
    json flights;
    double field = 0;
    double trackLegKt = 0;
    LatLon airport;
};

TEST_F(EngineMotionE2e, ArrivalApproachesFlaresTouchesDownAndTurnsOffTheRunway) {
    const json& flight = firstOf("arrival");
    const double touchdown = lf_offsetOf(flight, "touchdown");
    // About 90 s before touchdown: below 2050 ft and within 10 nm, before the approach configuration.
    const json object = run(flight, touchdown - 90, 230s, [](const json& o) {
        return hasEvent(o, "TAXI_LIGHTS_SET", 1) && hasEvent(o, "FLAPS_SET", 0) &&
               o["positions"].size() > 10 && !o["positions"].back()["onGround"].is_null() &&
               o["positions"].back()["onGround"].get<bool>() &&
               o["positions"].back()["speed"].get<double>() < 20;
    });
    ASSERT_FALSE(object.is_null()) << "the arrival was not created";
    const json& positions = object["positions"];
    ASSERT_GT(positions.size(), 20u);
    checkPositions(positions);

    double touchdownAt = -1;
    double touchdownSpeed = 0;
    double touchdownHeading = 0;
    bool flared = false;
    for (const json& p : positions) {
        const double above = p["altFt"].get<double>() - field;
        if (!p["onGround"].get<bool>() && above < 40 + 6.25 && p["pitch"].get<double>() < -3.5 * kDegToRad) {
            flared = true;
        }
        if (touchdownAt < 0 && p["onGround"].get<bool>()) {
            touchdownAt = p["t"];
            touchdownSpeed = p["speed"];
            touchdownHeading = p["heading"];
        }
    }
    ASSERT_GT(touchdownAt, 0) << "never on the ground";
    EXPECT_TRUE(flared) << "no nose raised in the last 40 ft";
    // The approach configuration before touchdown: gear down, flaps 3, throttle 1.
    EXPECT_TRUE(hasEvent(object, "GEAR_SET", 1));
    EXPECT_TRUE(hasEvent(object, "FLAPS_SET", 16383));
    EXPECT_TRUE(hasEvent(object, "THROTTLE_SET", 4914));
    // Touchdown: spoilers out and the lever write; then off the runway with flaps 0, spoilers in
    // and taxi lights.
    EXPECT_TRUE(hasEvent(object, "SPOILERS_SET", 16383, touchdownAt - 1));
    bool leverWrite = false;
    for (const json& d : object["data"]) {
        leverWrite = leverWrite || d["values"].contains("SPOILERS HANDLE POSITION");
    }
    EXPECT_TRUE(leverWrite);
    EXPECT_TRUE(hasEvent(object, "SPOILERS_SET", 0, touchdownAt));
    EXPECT_TRUE(hasEvent(object, "FLAPS_SET", 0, touchdownAt));
    EXPECT_TRUE(hasEvent(object, "TAXI_LIGHTS_SET", 1, touchdownAt));
    const json& last = positions.back();
    EXPECT_LT(last["speed"].get<double>(), touchdownSpeed);
    EXPECT_GE(gf_angleDiffDeg(last["heading"].get<double>(), touchdownHeading), 15.0)
        << "still on the runway";
}

TEST_F(EngineMotionE2e, DepartureTaxisTakesOffAndClimbs) {
    const json& flight = firstOf("departure");
    const double roll = lf_offsetOf(flight, "takeoff roll");
    // 30 s before the take-off roll: lined up, holding.
    const json object = run(flight, roll - 30, 230s, [this](const json& o) {
        const json& positions = o["positions"];
        return !positions.empty() && !positions.back()["onGround"].get<bool>() &&
               positions.back()["altFt"].get<double>() > field + 400 && hasEvent(o, "GEAR_SET", 0);
    });
    ASSERT_FALSE(object.is_null()) << "the departure was not created";
    const json& positions = object["positions"];
    ASSERT_GT(positions.size(), 20u);
    checkPositions(positions);
    EXPECT_TRUE(positions[1]["onGround"].get<bool>());
    EXPECT_TRUE(hasEvent(object, "LANDING_LIGHTS_SET", 1));
    EXPECT_TRUE(hasEvent(object, "STROBES_SET", 1));
    double liftoffAt = -1;
    double maxGroundSpeed = 0;
    bool noseUp = false;
    for (const json& p : positions) {
        if (p["onGround"].get<bool>()) {
            maxGroundSpeed = std::max(maxGroundSpeed, p["speed"].get<double>());
        } else if (liftoffAt < 0) {
            liftoffAt = p["t"];
        }
        noseUp = noseUp || p["pitch"].get<double>() < -4 * kDegToRad;
    }
    EXPECT_GT(maxGroundSpeed, 100);
    EXPECT_TRUE(noseUp);
    ASSERT_GT(liftoffAt, 0) << "never left the ground";
    EXPECT_TRUE(hasEvent(object, "GEAR_SET", 0, liftoffAt));
    EXPECT_GT(positions.back()["altFt"].get<double>(), field + 400);
}

TEST_F(EngineMotionE2e, AFlightReportedOnItsWayBackToTheParkAirportKeepsItsRoute) {
    // A departure of the scenario, its route as the service names it (from the park airport's IATA
    // code), played as a flight cruising 5 nm north of the user.
    const json& departure = firstOf("departure");
    const std::string from = departure["origin"];
    const std::string to = departure["destination"];
    const std::string elsewhere = to == "VIE" ? "BER" : "VIE";
    const double lat = airport.latitude + 0.15 + 5.0 / 60;
    const double west = airport.longitude - 0.55;
    const double east = airport.longitude + 0.55;
    const auto script = [&](const std::string& origin, const std::string& destination, double startsAt) {
        return service->control(
            "script",
            {{"hex", departure["hex"]},
             {"callsign", departure["callsign"]},
             {"registration", departure["registration"]},
             {"type", departure["type"]},
             {"origin", origin},
             {"destination", destination},
             {"points",
              {{{"t", startsAt}, {"lat", lat}, {"lon", west}, {"altFt", field + 8000}},
               {{"t", startsAt + 600}, {"lat", lat}, {"lon", east}, {"altFt", field + 8000}}}}})["flight"];
    };
    const json flight = script(from, to, 0);
    // The same flight further along its track, from now on reported with another route.
    const auto reroute = [&](const std::string& origin, const std::string& destination) {
        double begun = 0;
        const json listed = service->control("flights")["flights"];
        for (const json& f : listed) {
            if (f["hex"] == departure["hex"]) {
                begun = f["points"][0]["t"];
            }
        }
        script(origin, destination, begun - service->control("state")["now"].get<double>());
    };

    // Once the aircraft flies: first reported on its way back (the route stays, so the aircraft
    // stays as it is), 20 s later with a route elsewhere (taken: the aircraft is made again).
    GUID_CHANGES.value = true;
    int step = 0;
    std::size_t madeBeforeElsewhere = 0;
    auto since = std::chrono::steady_clock::now();
    const std::string callsign = departure["callsign"];
    run(flight, 0, 200s, [&](const json& object) {
        if (step == 0 && object["positions"].size() > 5) {
            reroute(to, from);
            step = 1;
            since = std::chrono::steady_clock::now();
        } else if (step == 1 && std::chrono::steady_clock::now() - since > 20s) {
            madeBeforeElsewhere = objectsWithTail(callsign).size();
            reroute(to, elsewhere);
            step = 2;
        }
        return step == 2 && objectsWithTail(callsign).size() > madeBeforeElsewhere;
    });
    ASSERT_EQ(step, 2) << "the flight was never made";
    EXPECT_EQ(madeBeforeElsewhere, 1u) << "the way back was taken as a new route";
    EXPECT_EQ(objectsWithTail(callsign).size(), madeBeforeElsewhere + 1)
        << "the route elsewhere was not taken";
}

} // namespace
} // namespace vrn
