// Shared by the platform and core tests: a temporary folder of the test's own and whole-file reads.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace vrn::testing {

namespace fs = std::filesystem;

// A new folder in the temporary folder, named so that parallel test processes never share one.
inline fs::path makeTempFolder(const std::string& prefix) {
    const fs::path folder = fs::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()) + "-" +
                                                         std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    return folder;
}

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A test with its own temporary folder, `folder`, removed with all it holds after the test.
class TempFolderTest : public ::testing::Test {
protected:
    explicit TempFolderTest(const std::string& prefix) : folder(makeTempFolder(prefix)) {}
    ~TempFolderTest() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path folder;
};

} // namespace vrn::testing
