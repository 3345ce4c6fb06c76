// The simulator's packages folder over installation trees built in a temporary folder, and
// opening folders in the shell.
#include <memory>

#include <gtest/gtest.h>

#include "core/sim_paths.h"
#include "platform/system/shell.h"
#include "platform/ui/headless_window.h"
#include "test_settings_fixture.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;

using testing::readEntries;
using testing::SettingsTest;
using testing::valuesOf;
using testing::writeFile;

// gf_msfsPackageFamily() must return exactly this text while the 2020 simulator is selected, and
// storeUserCfg() builds the store's folder from it, so both uses change together.
constexpr const char* kStore2020 = "Microsoft.FlightSimulator_8wekyb3d8bbwe";
constexpr const char* kDashboard = "Microsoft.FlightDashboard_8wekyb3d8bbwe";

// The path whose status query fails with "permission denied" (empty: none).
fs::path g_unreadable;

// Stands in for the status query that detection makes. The comparison is on the path as spelled,
// so g_unreadable has to be built from the same parts as the candidate it is meant to block. Any
// other path gets its real status from the file system.
fs::file_status failingStatus(const fs::path& path, std::error_code& error) {
    if (path == g_unreadable) {
        error = std::make_error_code(std::errc::permission_denied);
        return fs::file_status(fs::file_type::none);
    }
    return fs::status(path, error);
}

// Builds its trees below two separate roots, one for store files and one for Steam files, so a
// test decides which candidates exist simply by writing them or leaving them out.
class SimPaths : public SettingsTest {
protected:
    // The base runs first because the folders hang below root(). g_unreadable is a global that
    // outlives a test, so it is cleared before the hook can see a path left by the test before.
    void SetUp() override {
        SettingsTest::SetUp();
        local = root() / "data";
        roaming = root() / "config";
        g_unreadable.clear();
        gf_setSimPathStatusHook(&failingStatus);
    }
    // The hook is global too. It is taken out before the base cleans up, so later tests query the
    // real file system again.
    void TearDown() override {
        gf_setSimPathStatusHook(nullptr);
        SettingsTest::TearDown();
    }

    // A packages folder with Community and the given official folder.
    fs::path makePackages(const std::string& name, const char* official = "Official") {
        fs::path folder = root() / name;
        fs::create_directories(folder / "Community");
        // A null name leaves the official folder out, which gives a tree with Community alone that
        // detection must refuse.
        if (official != nullptr) {
            fs::create_directories(folder / official);
        }
        return folder;
    }
    // Only puts the path together and creates nothing, so tests can also use it to look for the
    // path in the log or to block it.
    fs::path storeUserCfg(const char* family = kStore2020) {
        return local / "Packages" / family / "LocalCache" / "UserCfg.opt";
    }
    // Gives the form that detection accepts: the key, a space and the path in double quotes. There
    // is no line end, so callers add "\n" where another line follows.
    static std::string line(const fs::path& folder) {
        return "InstalledPackagesPath \"" + gf_pathToUtf8(folder) + "\"";
    }

    fs::path local;
    fs::path roaming;
};

// Both a Steam tree and a store UserCfg.opt with a usable folder exist for the 2024 simulator, so
// the result shows which source has priority.
TEST_F(SimPaths, SteamFolderWinsWithoutReadingUserCfg) {
    msfs2020Selected = false;
    fs::path steam = roaming / "Microsoft Flight Simulator 2024" / "Packages";
    fs::create_directories(steam / "Community");
    fs::create_directories(steam / "Official2024");
    writeFile(local / "Packages" / "Microsoft.Limitless_8wekyb3d8bbwe" / "LocalCache" / "UserCfg.opt",
              line(makePackages("store", "Official2024")));

    EXPECT_TRUE(gf_detectMsfsPackagesPath());
    EXPECT_EQ(MSFS_2024_INSTALL_PATH.value.load(), gf_pathToUtf8(steam));
    // The 2020 setting must stay empty: a detected path goes to the setting of the selected
    // simulator and to ALL_INSTALL_PATH, not to the other simulator.
    EXPECT_EQ(MSFS_INSTALL_PATH.value.load(), "");
    EXPECT_EQ(ALL_INSTALL_PATH.value.load(), gf_pathToUtf8(steam));
    // Comparing with a list of one also proves that the entry stands in the parameters file
    // exactly once.
    EXPECT_EQ(valuesOf(readEntries(parametersPath()), "MSFS_2024_INSTALL_PATH"),
              std::vector<std::string>{gf_pathToUtf8(steam)});
    EXPECT_EQ(gf_simPackagesPath("Community"), steam / "Community");
    std::string log = logText();
    EXPECT_NE(log.find("Steam packages: " + gf_pathToUtf8(steam)), std::string::npos);
    // The right path alone would not prove that the file was left alone, but a log without its
    // name shows that detection stopped at the Steam folder.
    EXPECT_EQ(log.find("UserCfg.opt"), std::string::npos);
}

TEST_F(SimPaths, UserCfgVariants) {
    fs::path valid = makePackages("packages");
    fs::path noOfficial = makePackages("community-only", nullptr);
    struct Case {
        const char* what;
        std::string text;
        bool found;
        const char* logged;
    };
    const std::vector<Case> cases{
        {"quoted path", "[Other]\nInstalledPackagesPath \"" + gf_pathToUtf8(valid) + "\" trailing\n", true,
         "UserCfg.opt: InstalledPackagesPath="},
        {"path without quotes", "InstalledPackagesPath " + gf_pathToUtf8(valid) + "\n", false,
         "UserCfg.opt: InstalledPackagesPath=InstalledPackagesPath "},
        {"key missing", "Version 1\nPackagesPath \"" + gf_pathToUtf8(valid) + "\"\n", false,
         "UserCfg.opt: InstalledPackagesPath=???"},
        {"folder does not exist", line(root() / "nowhere") + "\n", false, "nowhere"},
        {"only the first line counts", line(root() / "nowhere") + "\n" + line(valid) + "\n", false,
         "nowhere"},
        {"no official folder", line(noOfficial) + "\n", false, "community-only"},
        {"unterminated quote", "InstalledPackagesPath \"" + gf_pathToUtf8(valid) + "\n", false,
         "UserCfg.opt: InstalledPackagesPath=\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared in each round, because the first case stores a path and the failing cases expect
        // the setting to be empty afterwards.
        MSFS_INSTALL_PATH.value = "";
        writeFile(storeUserCfg(), c.text);
        EXPECT_EQ(gf_detectMsfsPackagesPath(), c.found);
        EXPECT_EQ(MSFS_INSTALL_PATH.value.load(), c.found ? gf_pathToUtf8(valid) : "");
        EXPECT_NE(logText().find(c.logged), std::string::npos);
    }
}

// The only file lies in the last place, so detection has to pass the other three and log each of
// them as not found before it succeeds.
TEST_F(SimPaths, CandidatesAreTriedInOrder) {
    fs::path valid = makePackages("packages");
    writeFile(local / "MSFSPackages" / "UserCfg.opt", line(valid));
    EXPECT_TRUE(gf_detectMsfsPackagesPath());
    std::string log = logText();
    EXPECT_NE(log.find("MSFS detection, not found: " + gf_pathToUtf8(storeUserCfg())), std::string::npos);
    EXPECT_NE(log.find("MSFS detection, not found: " +
                       gf_pathToUtf8(roaming / "Microsoft Flight Simulator" / "UserCfg.opt")),
              std::string::npos);
    EXPECT_NE(log.find("MSFS detection, not found: " + gf_pathToUtf8(storeUserCfg(kDashboard))),
              std::string::npos);

    // The dashboard's file comes before the last candidate.
    fs::path other = makePackages("other");
    writeFile(storeUserCfg(kDashboard), line(other));
    // The last candidate is still valid here. The second run must replace the path stored by the
    // first, "packages", with "other".
    EXPECT_TRUE(gf_detectMsfsPackagesPath());
    EXPECT_EQ(MSFS_INSTALL_PATH.value.load(), gf_pathToUtf8(other));
}

// A failed detection must not create the parameters file, so nothing is saved unless a path was
// found.
TEST_F(SimPaths, NothingInstalledFindsNothing) {
    EXPECT_FALSE(gf_detectMsfsPackagesPath());
    EXPECT_NE(logText().find("No UserCfg.opt found?"), std::string::npos);
    EXPECT_FALSE(fs::exists(parametersPath()));
}

TEST_F(SimPaths, ACandidateThatCannotBeReadGivesWayToTheNext) {
    fs::path valid = makePackages("packages");
    writeFile(roaming / "Microsoft Flight Simulator" / "UserCfg.opt", line(valid));

    // Access denied on the first candidate.
    writeFile(storeUserCfg(), line(root() / "nowhere"));
    // The blocked file names a folder that does not exist, so it would fail even if it were read.
    // The "cannot read" line in the log is what shows that the status error stopped it.
    g_unreadable = storeUserCfg();
    EXPECT_TRUE(gf_detectMsfsPackagesPath());
    EXPECT_NE(logText().find("cannot read " + gf_pathToUtf8(storeUserCfg()) + ": "), std::string::npos);

    // A broken (binary) file, and a folder in the file's place.
    g_unreadable.clear();
    for (bool folder : {false, true}) {
        MSFS_INSTALL_PATH.value = "";
        // Clears the place for both rounds. In the second round the file from the first would
        // otherwise stand where the folder has to be created.
        fs::remove_all(storeUserCfg());
        if (folder) {
            fs::create_directories(storeUserCfg());
        } else {
            // The length is given because the text starts with a zero byte and would otherwise end
            // up empty: 4 escaped bytes and the 8 of " garbage" make 12.
            writeFile(storeUserCfg(), std::string("\x00\x01\xff\xfe garbage", 12));
        }
        EXPECT_TRUE(gf_detectMsfsPackagesPath()) << folder;
        EXPECT_EQ(MSFS_INSTALL_PATH.value.load(), gf_pathToUtf8(valid));
    }

    // An unreadable Steam folder is no Steam installation.
    fs::path steam = roaming / "Microsoft Flight Simulator" / "Packages";
    fs::create_directories(steam / "Community");
    fs::create_directories(steam / "Official");
    // The Steam tree is complete, so only the failed query on Community can rule it out. Detection
    // must then go on to the UserCfg.opt beside it and end at "packages" again.
    g_unreadable = steam / "Community";
    EXPECT_TRUE(gf_detectMsfsPackagesPath());
    EXPECT_EQ(MSFS_INSTALL_PATH.value.load(), gf_pathToUtf8(valid));
}

TEST_F(SimPaths, InstallPathsStayUtf8) {
    fs::path valid = makePackages("Fl\xc3\xbcge"); // "Flüge"
    // The simulator may write the file in the ANSI code page (0xFC is ü in Windows-1252).
    writeFile(storeUserCfg(), "InstalledPackagesPath \"" + gf_pathToUtf8(root()) + "/Fl\xfcge\"\n");
    // The lone byte 0xFC is not valid UTF-8. Detection has to turn it into C3 BC to find the
    // folder made above, and the setting, the parameters file and the log must all hold the
    // converted form.
    EXPECT_TRUE(gf_detectMsfsPackagesPath());
    EXPECT_EQ(MSFS_INSTALL_PATH.value.load(), gf_pathToUtf8(valid));
    EXPECT_EQ(valuesOf(readEntries(parametersPath()), "MSFS_INSTALL_PATH"),
              std::vector<std::string>{gf_pathToUtf8(valid)});
    EXPECT_NE(logText().find("MSFS_INSTALL_PATH=\"" + gf_pathToUtf8(valid) + "\""), std::string::npos);
}

TEST_F(SimPaths, DetectionShowsThePathInItsEditBox) {
    ui::HeadlessWindowHost host;
    // Only ALL_INSTALL_PATH gets a control, and it starts empty, so the text checked below can
    // only come from detection.
    ALL_INSTALL_PATH.window =
        host.createControl(ALL_INSTALL_PATH.controlId, ui::ControlKind::EditBox, {}, "");
    fs::path valid = makePackages("packages");
    writeFile(storeUserCfg(), line(valid));
    EXPECT_TRUE(gf_detectMsfsPackagesPath());
    EXPECT_EQ(ALL_INSTALL_PATH.window.load()->text(), gf_pathToUtf8(valid));
}

TEST_F(SimPaths, NamesFollowTheChosenSimulator) {
    EXPECT_EQ(gf_msfsPackageFamily(), kStore2020);
    EXPECT_EQ(gf_msfsSteamFolder(), "Microsoft Flight Simulator");
    MSFS_INSTALL_PATH.value = "/sim/2020";
    MSFS_2024_INSTALL_PATH.value = "/sim/2024";
    EXPECT_EQ(gf_simPackagesPath("Official"), fs::path("/sim/2020/Official"));
    // Both install paths stay set, so the flag alone must switch the family, the official folder
    // and the base of gf_simPackagesPath() to 2024.
    msfs2020Selected = false;
    EXPECT_EQ(gf_msfsPackageFamily(), "Microsoft.Limitless_8wekyb3d8bbwe");
    EXPECT_EQ(gf_msfsOfficialFolder(), "Official2024");
    EXPECT_EQ(gf_simPackagesPath("Community"), fs::path("/sim/2024/Community"));
}

TEST_F(SimPaths, UnknownAppDataFolderGivesAWarningAndNoCandidates) {
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    ::setenv("XDG_DATA_HOME", "relative", 1);
    const char* home = std::getenv("HOME");
    // Copied before HOME is removed, because the pointer from getenv need not stay valid after the
    // environment changes.
    std::string savedHome = home != nullptr ? home : "";
    ::unsetenv("HOME");
    // This folder really exists below the current folder, so detection would have a place to look
    // if it accepted the relative XDG paths. With HOME gone as well, there is nothing to fall back
    // on.
    fs::create_directories("relative/MSFSPackages");
    EXPECT_TRUE(gf_appDataPath().empty());
    EXPECT_FALSE(gf_detectMsfsPackagesPath());
    // HOME belongs to the whole process, so it is put back before the checks that follow and for
    // later tests.
    if (!savedHome.empty()) {
        ::setenv("HOME", savedHome.c_str(), 1);
    }
    std::string log = logText();
    EXPECT_NE(log.find("==> Could not find the AppData path\n"), std::string::npos);
    EXPECT_NE(log.find("==> Could not find the Local AppData path\n"), std::string::npos);
}

// Swaps the global shell for one that records calls, so no real window or folder opens. The
// fixture shares ownership of the recorder, which lets tests read it while the program uses it.
class ShellTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        shell = std::make_shared<RecordingShell>();
        previous = gf_setShell(shell);
    }
    // The former shell goes back before the base cleans up, so no later test reaches this
    // recorder.
    void TearDown() override {
        gf_setShell(previous);
        SettingsTest::TearDown();
    }
    std::shared_ptr<RecordingShell> shell;
    std::shared_ptr<Shell> previous;
};

TEST_F(ShellTest, OpensTheFolderThatContainsAPath) {
    writeFile("docs/Manual.pdf", "%PDF");
    EXPECT_TRUE(gf_openWithShell("docs/Manual.pdf"));
    EXPECT_TRUE(gf_openManual());
    // A missing file is refused before the shell is asked, which is why only two opened paths are
    // recorded. It shows no message box either, as the count of boxes further down proves.
    EXPECT_FALSE(gf_openWithShell("docs/missing.pdf"));
    ASSERT_EQ(shell->openedPaths().size(), 2u);
    // The recorded path is the folder around the file, made absolute from the relative text.
    EXPECT_EQ(shell->openedPaths()[0], fs::current_path() / "docs");

    // From here the shell reports failure. gf_openManual() still reaches it, which makes the third
    // opened path, and then shows a box. gf_openParametersFolder() shows its box without a shell
    // call, so the count stays at 3.
    shell->setOpenResult(false);
    EXPECT_FALSE(gf_openManual());
    EXPECT_FALSE(gf_openParametersFolder()); // parameters.xml does not exist: no call
    ASSERT_EQ(shell->messageBoxes().size(), 2u);
    EXPECT_EQ(shell->messageBoxes()[0].text, "Could not open local folder with Manual");
    EXPECT_EQ(shell->messageBoxes()[1].text, "Could not open folder with parameters.xml");
    EXPECT_EQ(shell->messageBoxes()[1].caption, "VORN");
    EXPECT_EQ(shell->messageBoxes()[1].icon, MessageBoxIcon::Warning);
    EXPECT_EQ(shell->openedPaths().size(), 3u);
}

} // namespace
} // namespace vrn
