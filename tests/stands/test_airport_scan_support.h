// Shared by the airport-scan tests: a temporary working folder with its own log and settings
// folder, a served-airport set, publisher groups and archive lists, and file helpers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "../core/core_test_support.h"
#include "core/files.h"
#include "core/program_state.h"
#include "fixtures/common/bgl_writer.h"
#include "refdata/airports.h"
#include "refdata/dbase.h"

namespace vrn::test {

using vrn::testing::readFile;

inline void writeBytes(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Holds scan tasks in their hook until released; every wait bounded.
class TaskGate {
public:
    void hold() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
    }
    // `count` tasks have arrived at the gate within the wait.
    bool arrived(int count = 1, std::chrono::milliseconds within = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, within, [&] { return arrived_ >= count; });
    }
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool open_ = false;
};

// A BGL file of one airport with `stands` gates (A1, A2, ...) near a position.
inline vfx::BglAirport airportWithStands(const std::string& icao, int stands) {
    vfx::BglAirport airport;
    airport.icao = icao;
    airport.name = icao;
    airport.altitudeMm = 30480; // 100 ft
    for (int i = 1; i <= stands; ++i) {
        vfx::BglParking p;
        p.number = i;
        p.lat = 50.0 + i * 0.0005;
        p.lon = 7.0 + i * 0.0005;
        airport.parkings.push_back(p);
    }
    return airport;
}

inline void writeAirportBgl(const std::filesystem::path& path, const std::string& icao, int stands = 3) {
    vfx::BglFile file;
    file.airports.push_back(airportWithStands(icao, stands));
    writeBytes(path, vfx::gf_bglFileBytes(file));
}

// Served airports and the archive as the scan tests expect them.
inline void fillScanRefdata() {
    gf_clearDbase();
    g_airportCodes = {"EDDL", "EDDK", "EDDM", "EDLW", "EGLL", "KABC", "KMCI", "LOWW"};
    g_publisherGroups = {{"Aerosoft", "aerosoft"}, {"Big Sky", "bigsky"}, {"JustSim", "Just Sim"}};
    g_simaddons20 = {"EDDK"};
    g_thirdParties20 = {{"Aerosoft", {"EDDL2", "EGLL120"}}, {"Big Sky", {"KABC"}}};
    g_thirdParties24 = {{"Aerosoft", {"EGLL120"}}};
}

// The working folder is the test's folder, whose log is open.
class ScanFolderTest : public vrn::testing::LoggedFolderTest {
protected:
    ScanFolderTest() : LoggedFolderTest("vorn-airscan") {}
    void SetUp() override {
        previousFolder_ = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        gf_initProgramPaths();
        gf_createDataFolder();
        fillScanRefdata();
        gf_resetStopRequest();
        gf_setSimulatorChoice(true);
    }
    void TearDown() override {
        gf_resetStopRequest();
        gf_clearDbase();
        g_airportCodes.clear();
        std::filesystem::current_path(previousFolder_);
    }

    std::string logText() const { return logged(); }

private:
    std::filesystem::path previousFolder_;
};

} // namespace vrn::test
