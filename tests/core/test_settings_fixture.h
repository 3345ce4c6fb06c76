// A fixture for the settings tests: private data, working and log folders in a temporary
// folder, every setting back at its default, no window.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "core/files.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/settings_file.h"
#include "core/window_state.h"
#include "core_test_support.h"
#include "platform/system/codepage.h"

namespace vrn::testing {

namespace fs = std::filesystem;

// Puts the global settings and flags back to a known state. Settings outlive a single test, so
// SettingsTest calls this both before and after each one. The registries are walked first, then
// the objects that need more than their loop does or that the loops don't reach, such as
// parking_percentage and ALL_INSTALL_PATH. A setting in two registries, like AIRP_HEIGHT, is
// simply reset twice.
inline void resetAllSettings() {
    for (auto* s : checkBoxParameters) {
        s->value = s->defaultValue;
        s->window = nullptr;
    }
    for (auto* s : intParameters) {
        s->value = s->defaultValue;
    }
    for (auto* s : intChoiceParameters) {
        s->value = s->defaultValue;
        s->window = nullptr;
    }
    // Has to come before the loop below, which copies defaultValue into value. That way
    // PROGRAM_VERSION ends up empty whatever default it held.
    PROGRAM_VERSION.defaultValue = "";
    for (auto* s : stringParameters) {
        s->value = s->defaultValue;
    }
    for (auto* s : stringControlParameters) {
        s->value = s->defaultValue;
        s->window = nullptr;
    }
    // The string loop resets values only, so window handles are dropped one by one here. A handle
    // left behind would refer to a control of a host that ends with its test.
    AI_PACKAGE_SELECTOR.window = nullptr;
    DESTINATION.window = nullptr;
    DESTINATION.previousProcedure = nullptr;
    parking_percentage.value = parking_percentage.defaultValue;
    parking_percentage.window = nullptr;
    MAX_FIT_FL.value = MAX_FIT_FL.defaultValue;
    MAX_FIT_FL.window = nullptr;
    ALL_INSTALL_PATH.value = "";
    ALL_INSTALL_PATH.window = nullptr;
    stopRequested = false;
    windowClosing = false;
    msfs2020Selected = true;
    gf_windowState().mainWindow = nullptr;
}

inline void writeFile(const fs::path& path, std::string_view bytes) {
    // A bare name such as "EGLL.xml" has an empty parent path. There is no folder to create then,
    // and the file lands in the current folder.
    if (!path.parent_path().empty()) {
        fs::create_directories(path.parent_path());
    }
    // Binary mode keeps the bytes exactly as given, and an existing file is replaced rather than
    // extended.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// The name and value of every entry of a settings file, in file order.
inline Entries readEntries(const fs::path& path) {
    pugi::xml_document document;
    // ASSERT_TRUE works only in functions that return void, so a failed load is recorded here and
    // the function carries on.
    EXPECT_TRUE(document.load_file(path.c_str())) << path;
    Entries entries;
    for (pugi::xml_node entry : gf_findParametersElement(document).children("parameter")) {
        // Repeated names stay separate pairs, which lets tests count duplicates. A missing
        // attribute is read as an empty string.
        entries.emplace_back(entry.attribute("name").value(), entry.attribute("value").value());
    }
    return entries;
}

// The values of the entries of that name, in file order.
inline std::vector<std::string> valuesOf(const Entries& entries, std::string_view name) {
    std::vector<std::string> values;
    for (const auto& [n, v] : entries) {
        if (n == name) {
            values.push_back(v);
        }
    }
    return values;
}

// A settings file of the current layout holding the given entries.
inline std::string settingsFile(const Entries& entries, bool withRoot = true) {
    // Names and values are inserted without XML escaping, so entries must hold text that is
    // already valid inside a quoted attribute.
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    text += withRoot ? "<root>\n<parameters>\n" : "<parameters>\n";
    for (const auto& [name, value] : entries) {
        text += "<parameter name=\"" + name + "\" value=\"" + value + "\" />\n";
    }
    text += withRoot ? "</parameters>\n</root>\n" : "</parameters>\n";
    return text;
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = makeTempFolder("vorn-settings");
        fs::create_directories(root_ / "config");
        fs::create_directories(root_ / "data");
        fs::create_directories(root_ / "work");
        fs::create_directories(root_ / "log");
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        // Runs after the two XDG variables point into the temporary folder, so the program's paths
        // are worked out from them and not from the user's own folders.
        gf_initProgramPaths();
        gf_createDataFolder();
        // The current folder belongs to the whole process, so it is remembered here and restored
        // in TearDown.
        previousFolder_ = fs::current_path();
        fs::current_path(root_ / "work");
        gf_setLogFolder(root_ / "log");
        gf_openLog();
        resetAllSettings();
    }

    void TearDown() override {
        resetAllSettings();
        // The log is closed and the current folder left before the tree that holds both is
        // deleted.
        gf_closeLog();
        fs::current_path(previousFolder_);
        std::error_code ignored;
        // With the error_code overload a failed deletion does not throw, so leftovers in the
        // temporary folder cannot fail a test.
        fs::remove_all(root_, ignored);
    }

    // Everything logged so far.
    std::string logText() { return vrn::testing::logText(root_ / "log"); }

    fs::path parametersPath() const { return gf_parametersPath(); }
    fs::path copyPath() const { return gf_parametersPath().parent_path() / "parameters0.xml"; }
    fs::path root() const { return root_; }

private:
    fs::path root_;
    fs::path previousFolder_;
};

} // namespace vrn::testing
