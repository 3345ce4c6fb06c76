// Shared by the livery tests: a temporary working folder (input, output and the user's
// registration-code folder), its own log and settings folder, a small aircraft database, and the
// producer's side of the data files' secret stream.
#pragma once

#include "fixtures/common/data_stream.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <sodium.h>

#include "core/config.h"
#include "core/files.h"
#include "core/log.h"
#include "core/settings.h"
#include "liveries/livery_index.h"
#include "refdata/dbase.h"
#include "refdata/similar_types.h"

namespace vrn::test {

inline constexpr std::string_view testKeyHex =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

inline std::string encryptBytes(std::string_view plain, std::string_view keyHex = testKeyHex) {
    return vfx::gf_encryptBytes(plain, keyHex);
}

inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The common header of the program's files, as the reader requires it.
inline const std::string xmlHeader =
    R"(<meta><info name="author" value="VORN"/><info name="version" value="11.10.8"/>)"
    R"(<info name="copyright" value="(C) VORN"/><info name="sim" value="1"/></meta>)";

// <root> with the header and the given body.
inline std::string xmlFile(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>" + xmlHeader + body + "</root>\n";
}

// Types of the test database: A319, A320, B738 Large; A321, B772, B77L Heavy; EC35 Rotorcraft;
// C56X Buzjets; F16 HighPerf; every other type (C172, C152) Light. Similar groups: the A320 family
// and the two Cessnas.
inline void fillTestDbase() {
    gf_clearDbase();
    g_largeTypes = {"A319", "A320", "B738"};
    g_heavyTypes = {"B772", "B77L", "A321"};
    g_rotorcraftTypes = {"EC35"};
    g_buzjetTypes = {"C56X"};
    g_highPerfTypes = {"F16"};
    g_similarGroups = {{"A319", "A320", "A321"}, {"C152", "C172"}};
    g_regRecords["G-EUUX"] = RegRecord{"BAW", "B772", "BAW", false};
    g_regRecords["N100FE"] = RegRecord{"FDX", "B77L", "FDX", true};
}

// A fresh working folder for every test; the livery index starts empty.
class LiveriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device device;
        folder = std::filesystem::temp_directory_path() /
                 ("vorn-liveries-" + std::to_string(device()) + "-" + std::to_string(device()));
        std::filesystem::create_directories(folder / "input" / "my_regcodes");
        std::filesystem::create_directories(folder / "output" / "info");
        std::filesystem::create_directories(folder / "output" / "errors");
        previousFolder = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        gf_initProgramPaths();
        gf_createDataFolder();
        gf_setLogFolder(folder);
        gf_openLog();
        Config config;
        config.dataKeyHex = std::string(testKeyHex);
        gf_setConfig(config);
        fillTestDbase();
        MATCHING_DEPTH.value = 4;
        LIGHT_AIRCRAFT.value = true;
        HELICOPTERS.value = true;
        HIGH_PERF_AIRCRAFT.value = true;
        gf_publishLiveryTables(std::make_unique<LiveryTables>());
        liveriesProcessed = false;
    }
    void TearDown() override {
        gf_publishLiveryTables(std::make_unique<LiveryTables>());
        liveriesProcessed = false;
        gf_clearDbase();
        gf_closeLog();
        std::filesystem::current_path(previousFolder);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Everything logged so far.
    std::string logText() {
        {
            const std::lock_guard lock(g_logMutex);
            g_logFile.flush();
        }
        return readFile(gf_logPath());
    }

    std::filesystem::path folder;
    std::filesystem::path previousFolder;
};

} // namespace vrn::test
