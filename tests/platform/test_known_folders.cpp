/*
 * Checks how gf_knownFolder turns environment variables into folders and which fallback applies
 * when one is missing. The fixture's set changes a variable and remembers its earlier value, and
 * TearDown writes the remembered values back, so tests should change the environment through set
 * alone.
 */
#include "platform/system/known_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

using namespace vrn;

namespace {

// Sets environment variables for one test and puts the old values back afterwards.
class EnvironmentTest : public ::testing::Test {
protected:
    // Only the first change of a name records the old value. The first test sets HOME twice, and a
    // second record would replace the real value with /home/pilot.
    void set(const char* name, const char* value) {
        if (!saved.contains(name)) {
            // The value is copied into a string before setenv runs, because that call may
            // invalidate the pointer from getenv.
            const char* old = std::getenv(name);
            saved[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    // nullopt marks a variable that was not set and has to be unset again.
    std::map<std::string, std::optional<std::string>> saved;
};

} // namespace

TEST_F(EnvironmentTest, FoldersFollowTheirVariablesThenHome) {
    set("HOME", "/home/pilot");
    set("XDG_CONFIG_HOME", "/tmp/t/config");
    set("XDG_DATA_HOME", "/tmp/t/data");
    EXPECT_EQ(gf_knownFolder(KnownFolder::RoamingAppData), std::filesystem::path("/tmp/t/config"));
    EXPECT_EQ(gf_knownFolder(KnownFolder::LocalAppData), std::filesystem::path("/tmp/t/data"));

    // Unset or relative (which the XDG rules ignore): the folder below HOME.
    set("XDG_CONFIG_HOME", nullptr);
    set("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(gf_knownFolder(KnownFolder::RoamingAppData), std::filesystem::path("/home/pilot/.config"));
    EXPECT_EQ(gf_knownFolder(KnownFolder::LocalAppData), std::filesystem::path("/home/pilot/.local/share"));

    // Without a usable HOME the folder is unknown.
    set("HOME", "");
    // An empty HOME counts as none; the answer is nullopt, not a path relative to the working
    // directory.
    EXPECT_EQ(gf_knownFolder(KnownFolder::RoamingAppData), std::nullopt);
    EXPECT_EQ(gf_knownFolder(KnownFolder::LocalAppData), std::nullopt);
}

TEST_F(EnvironmentTest, ProgramFilesFolders) {
    set("VORN_PROGRAM_FILES", nullptr);
    set("VORN_PROGRAM_FILES_X86", nullptr);
    EXPECT_EQ(gf_knownFolder(KnownFolder::ProgramFiles), std::filesystem::path("/opt"));
    EXPECT_EQ(gf_knownFolder(KnownFolder::ProgramFilesX86), std::filesystem::path("/opt"));

    set("VORN_PROGRAM_FILES", "/tmp/t/programs");
    EXPECT_EQ(gf_knownFolder(KnownFolder::ProgramFiles), std::filesystem::path("/tmp/t/programs"));
    // The X86 folder has no variable of its own yet, so it follows VORN_PROGRAM_FILES before
    // falling back to /opt.
    EXPECT_EQ(gf_knownFolder(KnownFolder::ProgramFilesX86), std::filesystem::path("/tmp/t/programs"));

    set("VORN_PROGRAM_FILES_X86", "/tmp/t/programs86");
    EXPECT_EQ(gf_knownFolder(KnownFolder::ProgramFilesX86), std::filesystem::path("/tmp/t/programs86"));
    // The fallback goes one way: the X86 variable leaves the plain folder alone.
    EXPECT_EQ(gf_knownFolder(KnownFolder::ProgramFiles), std::filesystem::path("/tmp/t/programs"));
}
