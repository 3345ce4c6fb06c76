// Shared by the engine tests: a temporary folder with its own log, a small aircraft database and
// livery index, a manual clock, and an engine on a FakeSimLink that the test drives tick by tick.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/log.h"
#include "core/random.h"
#include "core/settings.h"
#include "engine/engine.h"
#include "liveries/livery_index.h"
#include "refdata/dbase.h"
#include "simlink/fake_sim_link.h"

namespace vrn::test {

// A steady clock that moves only when the code under test sleeps or the test says so.
class ManualClock : public EngineClock {
public:
    std::chrono::steady_clock::time_point now() const override { return current; }
    void sleepFor(std::chrono::nanoseconds duration) override {
        slept += duration;
        current += duration;
    }
    std::chrono::steady_clock::time_point current{std::chrono::hours(1)};
    std::chrono::nanoseconds slept{0};
};

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Types: B738, A320 Large; B772 Heavy; EC35 Rotorcraft; C172 Light. Liveries for KLM B738,
// BAW A320 and B772, and the generic B738.
inline void fillEngineDbase() {
    gf_clearDbase();
    g_knownTypes = {"B738", "A320", "B772", "EC35", "C172"};
    g_largeTypes = {"A320", "B738"};
    g_heavyTypes = {"B772"};
    g_rotorcraftTypes = {"EC35"};
    g_regRecords["G-EUUX"] = RegRecord{"BAW", "B772", "", false};
    g_regRecords["PH-BXA"] = RegRecord{"KLM", "B738", "", false};
}

inline std::unique_ptr<LiveryTables> engineLiveryTables() {
    std::list<LiveryData> liveries{{"BAW", "A320", "BAW A320", "", 0, false},
                                   {"BAW", "B772", "BAW B772", "", 0, false},
                                   {"HEL", "EC35", "Heli EC35", "", 0, false},
                                   {"KLM", "B738", "KLM B738", "", 0, false},
                                   {"ZZZ", "B738", "Generic B738", "", 0, false}};
    return gf_buildLiveryTables(liveries);
}

// A fresh temporary folder holding the program's folders and its log, with the small aircraft
// database and livery index above.
inline std::filesystem::path openEngineWorld() {
    std::random_device device;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("vorn-engine-" + std::to_string(device()) + "-" + std::to_string(device()));
    std::filesystem::create_directories(folder);
    // Building the livery index may save settings: into the test's folder, not the user's.
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    gf_initProgramPaths();
    gf_setLogFolder(folder);
    gf_openLog();
    fillEngineDbase();
    gf_publishLiveryTables(engineLiveryTables());
    MATCHING_DEPTH.value = 4;
    MAX_LIVE_SEL.value = 500;
    return folder;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = openEngineWorld();
        gf_seedThreadRandom(7);
        GUID_CHANGES.value = true;
        BLOCK_CALLSIGN.value = "";
        link.userState.latitude = 10.0;
        link.userState.longitude = 10.0;
        engine = std::make_unique<TrafficEngine>(link, clock, batch);
    }
    void TearDown() override {
        engine.reset();
        gf_publishLiveryTables(std::make_unique<LiveryTables>());
        gf_clearDbase();
        gf_closeLog();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string logText() {
        {
            const std::lock_guard lock(g_logMutex);
            g_logFile.flush();
        }
        return readText(gf_logPath());
    }

    // A report of one flight; airborne ones at 5000 ft and 250 kt, ground ones at 10 kt, each
    // moving north at about its speed.
    static LiveAcReport report(std::int32_t acId, double time, EngineTick playTick, bool airborne = true,
                               const std::string& callsign = "KLM123", const std::string& type = "B738") {
        LiveAcReport r;
        r.acId = acId;
        r.reportTime = time;
        r.flightInfo.callsign = callsign;
        r.flightInfo.icaoType = type;
        r.pos.lat = 51.0 + (time - 1000.0) * (airborne ? 0.001 : 0.00004);
        r.pos.lon = 6.0;
        r.pos.airborne = airborne;
        r.pos.alt = airborne ? 5000.0 : 0.0;
        r.pos.gs = airborne ? 250.0 : 10.0;
        r.pos.tas = r.pos.gs;
        r.pos.track = 0.0;
        r.pos.playTick = playTick;
        return r;
    }

    void apply(LiveAcReport r) { engine->applyReport(r); }

    void ticks(int n) {
        for (int i = 0; i < n; ++i) {
            engine->tick();
        }
    }
    // Ticks until the engine's tick count reaches `target`.
    void tickTo(EngineTick target) {
        while (engine->engineTick.load() < target) {
            engine->tick();
        }
    }

    // Two reports (10 s apart, the first due at `playTick`) of a flight.
    void feedFlight(std::int32_t acId, EngineTick playTick, bool airborne = true,
                    const std::string& callsign = "KLM123", const std::string& type = "B738") {
        apply(report(acId, 1000.0, playTick, airborne, callsign, type));
        apply(report(acId, 1010.0, playTick + 1000, airborne, callsign, type));
    }

    // Feeds a flight and ticks until its creation request reached the link.
    void createFlight(std::int32_t acId, EngineTick playTick = 0, bool airborne = true,
                      const std::string& callsign = "KLM123") {
        feedFlight(acId, engine->engineTick.load() + 100 + playTick, airborne, callsign);
        const std::size_t before = link.creations.size();
        for (int i = 0; i < 400 && link.creations.size() == before; ++i) {
            engine->tick();
        }
        ASSERT_EQ(link.creations.size(), before + 1) << "no creation request for " << acId;
    }

    // The simulator confirms the object; ticks until the aircraft is active.
    void confirm(std::int32_t acId, std::uint32_t objectId) {
        link.simulate({objectId, static_cast<std::uint32_t>(acId), 0, SimEventKind::liveCreated, 0, 3000});
        ticks(202);
    }

    LiveAc& live(std::int32_t acId) {
        LiveAc* ac = engine->findLive(acId);
        EXPECT_NE(ac, nullptr);
        return *ac;
    }

    std::filesystem::path folder;
    FakeSimLink link;
    ManualClock clock;
    ReportBatch batch;
    std::unique_ptr<TrafficEngine> engine;
};

} // namespace vrn::test
