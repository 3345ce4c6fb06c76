// Shared by the reference-data tests: a temporary working folder with its own log and data key,
// and the push side of the data files' secret stream to produce encrypted files.
#pragma once

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "fixtures/common/data_stream.h"
#include <sodium.h>

#include "core/config.h"
#include "core/log.h"

namespace vrn::test {

inline constexpr std::string_view testKeyHex =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
inline constexpr std::string_view otherKeyHex =
    "ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

using vfx::StreamEnd;

inline std::string encryptBytes(std::string_view plain, std::string_view keyHex = testKeyHex,
                                StreamEnd end = StreamEnd::finalTag) {
    return vfx::gf_encryptBytes(plain, keyHex, end);
}

inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh folder with an "input" folder below it, the log written into it and the test key
// configured.
class RefdataTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device device;
        folder = std::filesystem::temp_directory_path() /
                 ("vorn-refdata-" + std::to_string(device()) + "-" + std::to_string(device()));
        input = folder / "input";
        std::filesystem::create_directories(input);
        gf_setLogFolder(folder);
        gf_openLog();
        Config config;
        config.dataKeyHex = std::string(testKeyHex);
        gf_setConfig(config);
    }
    void TearDown() override {
        gf_closeLog();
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

    void setKey(std::string_view keyHex) {
        Config config;
        config.dataKeyHex = std::string(keyHex);
        gf_setConfig(config);
    }

    // Entries of the input folder (no temporary or plain file may stay behind).
    std::size_t inputEntries() const {
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(input), std::filesystem::directory_iterator()));
    }

    std::filesystem::path folder;
    std::filesystem::path input;
};

} // namespace vrn::test
