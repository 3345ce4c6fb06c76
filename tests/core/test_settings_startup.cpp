// The settings at the start of a run: first start, migration of older and newer files, and the
// stand-fit hours.
#include <cmath>

#include <gtest/gtest.h>

#include "core/settings_startup.h"
#include "platform/ui/headless_window.h"
#include "test_settings_fixture.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;

using testing::Entries;
using testing::readEntries;
using testing::settingsFile;
using testing::SettingsTest;
using testing::valuesOf;
using testing::writeFile;

// Each test prepares a settings file, old files or both, runs gf_initParameters once per case, and
// then compares the file on disk, the values in memory, the working folder and the log.
class SettingsStartup : public SettingsTest {
protected:
    // Leftovers of earlier versions in the working folder.
    void makeOldFiles() {
        // Relative names end up in the temporary work folder, because SetUp made it the current
        // folder.
        writeFile("Callsign2ObjectId.txt", "x");
        writeFile("TO_BE_LEARNED_OFFLINE/EDDF/stands.xml", "x");
        writeFile("versions.json", "{}");
        // The XML names below include near misses: lower case, five letters, or another extension.
        // They show how narrowly the clean-up picks its files.
        writeFile("EGLL.xml", "<root/>");
        writeFile("K2W7.xml", "<root/>");
        writeFile("egll.xml", "<root/>");
        writeFile("dbase.xml", "<root/>");
        writeFile("EDDF.txt", "x");
        writeFile("input/airports_msfs.xml", "x");
        writeFile("input/airports_msfs_names.xml", "x");
        writeFile("new_version/setup.exe", "x");
    }
    void writeSettings(const std::string& version, const Entries& more = {}) {
        // RANGE is 10 while its default is 40, so a test can tell a kept value from a default. LOG
        // appears twice to show how duplicates are treated.
        Entries entries{{"PROGRAM_VERSION", version}, {"RANGE", "10"},  {"LOG", "true"},
                        {"PARK_FAKE", "1"},           {"LOG", "false"}, {"AI_PACKAGE_ORDER", "AIG"}};
        entries.insert(entries.end(), more.begin(), more.end());
        writeFile(parametersPath(), settingsFile(entries));
    }
};

TEST_F(SettingsStartup, FirstStartWritesDefaultsAndAsksForBothScans) {
    // Both flags are switched off first, so finding them true afterwards proves that
    // gf_initParameters set them.
    SCAN_LIVERIES.value = false;
    SCAN_AIRPORTS.value = false;
    makeOldFiles();
    gf_initParameters();
    EXPECT_TRUE(SCAN_LIVERIES.value);
    EXPECT_TRUE(SCAN_AIRPORTS.value);
    Entries entries = readEntries(parametersPath());
    // One entry for each registration: 22 + 8 + 10 + 21 + 2 = 63.
    EXPECT_EQ(entries.size(), 63u);
    EXPECT_EQ(valuesOf(entries, "SCAN_LIVERIES"), std::vector<std::string>{"true"});
    EXPECT_EQ(valuesOf(entries, "PROGRAM_VERSION"), std::vector<std::string>{"11.10.8"});
    EXPECT_EQ(PROGRAM_VERSION.value.load(), ""); // only the file has it until the next load
    EXPECT_TRUE(fs::exists("EGLL.xml"));         // no migration
    EXPECT_EQ(logText().find("version update"), std::string::npos);
}

TEST_F(SettingsStartup, TooOldFileIsReplacedByDefaultsWithoutRemovingAnything) {
    // 11.0.1 lies just below 11.0.2, the lowest version the next test sees converted. Text that is
    // no version counts as 0.0.0 and so takes the same path.
    for (const char* old : {"11.0.1", "10.99.99", "not a version"}) {
        SCOPED_TRACE(old);
        writeSettings(old);
        makeOldFiles();
        gf_initParameters();
        EXPECT_EQ(RANGE.value, 10); // memory keeps what was loaded
        Entries entries = readEntries(parametersPath());
        ASSERT_EQ(entries.size(), 63u);
        // The file now holds the default 40 although memory still has 10, so the defaults are
        // written without going through the loaded values.
        EXPECT_EQ(valuesOf(entries, "RANGE"), std::vector<std::string>{"40"});
        EXPECT_EQ(valuesOf(entries, "PROGRAM_VERSION"), std::vector<std::string>{"11.10.8"});
        // LOG is gone because the whole file was replaced, not because the entry was removed; the
        // missing "removed" message checked at the end confirms it.
        EXPECT_TRUE(valuesOf(entries, "LOG").empty());
        EXPECT_TRUE(fs::exists("EGLL.xml"));
        EXPECT_TRUE(fs::exists("Callsign2ObjectId.txt"));
    }
    std::string log = logText();
    EXPECT_NE(log.find("This is a version update from 11.0.1 -> 11.10.8\n"), std::string::npos);
    EXPECT_NE(log.find("This is a version update from 0.0.0 -> 11.10.8\n"), std::string::npos);
    EXPECT_NE(log.find("\nYour previous version was too old to convert the old text box parameters to the "
                       "newdropbox values.\n"),
              std::string::npos);
    EXPECT_NE(log.find("VORN re-starts with default parameter values ...\n\n"), std::string::npos);
    EXPECT_EQ(log.find("Parameter 'LOG' removed"), std::string::npos);
}

TEST_F(SettingsStartup, UpdateFromAConvertibleVersionRemovesWhatIsObsolete) {
    // The two ends of the range that is converted. 11.9.99 is older than 11.10.8 only when the
    // parts are compared as numbers, since as plain text "11.9" would sort after "11.10".
    for (const char* old : {"11.0.2", "11.9.99"}) {
        SCOPED_TRACE(old);
        writeSettings(old);
        makeOldFiles();
        gf_initParameters();
        Entries entries = readEntries(parametersPath());
        EXPECT_EQ(valuesOf(entries, "PROGRAM_VERSION"), std::vector<std::string>{"11.10.8"});
        // Here the new version also reaches memory, unlike on a first start, where only the file
        // has it.
        EXPECT_EQ(PROGRAM_VERSION.value.load(), "11.10.8");
        EXPECT_EQ(valuesOf(entries, "RANGE"), std::vector<std::string>{"10"});
        // Only the first of two entries of one name goes.
        EXPECT_EQ(valuesOf(entries, "LOG"), std::vector<std::string>{"false"});
        EXPECT_TRUE(valuesOf(entries, "PARK_FAKE").empty());
        EXPECT_TRUE(valuesOf(entries, "AI_PACKAGE_ORDER").empty());

        for (const char* gone :
             {"Callsign2ObjectId.txt", "TO_BE_LEARNED_OFFLINE", "versions.json", "EGLL.xml", "K2W7.xml",
              "input/airports_msfs.xml", "input/airports_msfs_names.xml", "new_version"}) {
            // TO_BE_LEARNED_OFFLINE and new_version are folders with files inside, so they have to
            // be removed with their content.
            EXPECT_FALSE(fs::exists(gone)) << gone;
        }
        // Only names of the form of a stand file are deleted.
        for (const char* kept : {"egll.xml", "dbase.xml", "EDDF.txt"}) {
            // K2W7.xml was deleted, so digits count as well as capitals. These three stay because
            // of lower case, a longer name in lower case, and the extension.
            EXPECT_TRUE(fs::exists(kept)) << kept;
        }
    }
    std::string log = logText();
    EXPECT_NE(log.find("This is a version update from 11.0.2 -> 11.10.8\n"), std::string::npos);
    EXPECT_NE(log.find("Parameter 'LOG' removed\n"), std::string::npos);
    EXPECT_NE(log.find("Parameter 'AI_PACKAGE_ORDER' removed\n"), std::string::npos);
    EXPECT_EQ(log.find("Parameter 'MSFS_2020' removed"), std::string::npos); // absent: silent
    EXPECT_NE(log.find("EGLL.xml"), std::string::npos);
    EXPECT_NE(log.find(gf_pathToUtf8(fs::current_path()) + "\n"), std::string::npos);
}

TEST_F(SettingsStartup, NewerOrSameVersionChangesNothingButTheVersion) {
    // A file from the newer 11.11.0 is also set back to 11.10.8, but its obsolete entries and the
    // old files stay.
    for (const char* stored : {"11.11.0", "11.10.8"}) {
        SCOPED_TRACE(stored);
        writeSettings(stored);
        makeOldFiles();
        gf_initParameters();
        Entries entries = readEntries(parametersPath());
        EXPECT_EQ(valuesOf(entries, "PROGRAM_VERSION"), std::vector<std::string>{"11.10.8"});
        EXPECT_EQ(valuesOf(entries, "LOG").size(), 2u);
        EXPECT_TRUE(fs::exists("EGLL.xml"));
        EXPECT_TRUE(fs::exists("new_version"));
    }
    EXPECT_EQ(logText().find("version update"), std::string::npos);
}

// An empty version is not treated like an unreadable one: "not a version" leads to a replaced
// file, while an empty string only gets the current version filled in.
TEST_F(SettingsStartup, EmptyStoredVersionIsSetWithoutMigration) {
    writeSettings("");
    makeOldFiles();
    gf_initParameters();
    EXPECT_EQ(valuesOf(readEntries(parametersPath()), "PROGRAM_VERSION"),
              std::vector<std::string>{"11.10.8"});
    EXPECT_TRUE(fs::exists("Callsign2ObjectId.txt"));
}

TEST_F(SettingsStartup, AnObsoleteFileThatCannotBeRemovedEndsTheStartUp) {
    writeSettings("11.5.0");
    // Removing a single path fails on a folder that still has content, which gives a dependable
    // error without changing permissions.
    writeFile("Callsign2ObjectId.txt/inside", "x"); // a folder that is not empty
    EXPECT_THROW(gf_initParameters(), fs::filesystem_error);
    // The settings file is complete all the same.
    EXPECT_EQ(valuesOf(readEntries(parametersPath()), "PROGRAM_VERSION"),
              std::vector<std::string>{"11.10.8"});
}

TEST(MaxFitFactor, MapsHalfHoursToTheHoursShown) {
    struct Case {
        std::int32_t halfHours;
        float hours;
    };
    // A stored n stands for (n + 1) / 2 hours, which is then fitted to the coarser steps shown. 43
    // means 22 hours and becomes 21, while 44 means 22.5, halfway between 21 and 24, and becomes
    // 24. Likewise 21 gives 11 and 22, meaning 11.5, gives 12. Values below zero give the smallest
    // step, 0.5.
    for (const Case& c : {Case{47, 24.0f}, Case{44, 24.0f}, Case{43, 21.0f}, Case{38, 21.0f}, Case{32, 18.0f},
                          Case{26, 15.0f}, Case{22, 12.0f}, Case{21, 11.0f}, Case{20, 11.0f}, Case{19, 10.0f},
                          Case{16, 9.0f}, Case{14, 8.0f}, Case{12, 7.0f}, Case{10, 6.0f}, Case{9, 5.0f},
                          Case{2, 1.5f}, Case{1, 1.0f}, Case{0, 0.5f}, Case{-3, 0.5f}}) {
        EXPECT_EQ(gf_maxFitFactor(c.halfHours), c.hours) << c.halfHours;
    }
    // Every entry of the hours list survives the round trip through MAX_FIT.
    for (float hours : MAX_FIT_FL.allowed) {
        // For 12 hours this gives 2 * 12 - 1 = 23, and gf_maxFitFactor(23) has to return 12 again.
        // The clamp keeps the result within MAX_FIT's limits.
        std::int32_t stored = std::clamp(static_cast<std::int32_t>(std::lround(2.0f * hours)) - 1, 0, 47);
        EXPECT_EQ(gf_maxFitFactor(stored), hours) << hours;
    }
}

TEST_F(SettingsTest, MaxFitListShowsAndStoresTheStandFit) {
    ui::HeadlessWindowHost host;
    ui::ControlHandle combo = host.createControl(MAX_FIT_FL.controlId, ui::ControlKind::DropDownList, {}, "");
    MAX_FIT_FL.window = combo;
    // Entries are added in the order of the allowed list, so a combo index equals a list index and
    // 24 hours, the last of 20, sits at 19.
    for (float hours : MAX_FIT_FL.allowed) {
        combo->addEntry(fmt::format("{}", hours));
    }
    MAX_FIT.value = 47;
    gf_selectMaxFitCombo();
    EXPECT_EQ(MAX_FIT_FL.value, 24.0f);
    EXPECT_EQ(combo->selection(), 19);
    MAX_FIT.value = 20; // 11 hours: not in the list, the selection stays
    gf_selectMaxFitCombo();
    // The value follows MAX_FIT even when the combo has no entry for it, so the two can differ
    // here.
    EXPECT_EQ(MAX_FIT_FL.value, 11.0f);
    EXPECT_EQ(combo->selection(), 19);

    struct Case {
        float hours;
        std::int32_t stored;
    };
    // The stored numbers follow 2 * hours - 1: 1.5 gives 2, 12 gives 23, and the ends 0.5 and 24
    // give 0 and 47.
    for (const Case& c : {Case{1.5f, 2}, Case{24.0f, 47}, Case{0.5f, 0}, Case{12.0f, 23}}) {
        gf_storeMaxFitHours(c.hours);
        EXPECT_EQ(MAX_FIT_FL.value, c.hours);
        EXPECT_EQ(MAX_FIT.value, c.stored);
        // Read back from disk after each call, which shows that gf_storeMaxFitHours writes the
        // settings file itself and needs no separate save.
        EXPECT_EQ(valuesOf(readEntries(parametersPath()), "MAX_FIT"),
                  std::vector<std::string>{std::to_string(c.stored)});
    }
}

} // namespace
} // namespace vrn
