// The updater against vorn-downloads serving a folder that vorn-fixtures laid out.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <pugixml.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/config.h"
#include "core/enums.h"
#include "core/files.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/settings_file.h"
#include "platform/system/shell.h"
#include "refdata/decrypt.h"
#include "refdata/download.h"
#include "refdata/updater.h"

#include "e2e_downloads_process.h"

// Runs the update check against a real server process and judges it by the files on disk, the
// saved settings, the log and the server's own list of requests. The fixture gives a test its own
// folder tree, fills the server folder, starts the server and points the program's configuration
// at it. A test then changes what the server offers or how it fails and calls the check again, as
// a later program start would. Working folder, configuration, shell and settings belong to the
// whole process, so these tests must run one after another within it.
extern char** environ;

namespace vrn {
namespace {

namespace fs = std::filesystem;

// vorn-fixtures gets this key for laying out the files and the program gets it through its
// configuration, so both sides must keep using the same one.
const std::string kKeyHex = "8f0e1d2c3b4a59687766554433221100ffeeddccbbaa99887766554433221100";

class UpdaterEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        // The process id and the test name keep test processes that run side by side out of each
        // other's folders.
        base_ = fs::temp_directory_path() / ("vorn_e2e_updater_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base_);
        serverRoot = base_ / "server";
        work = base_ / "work";
        fs::create_directories(work / "input");
        fs::create_directories(work / "output");
        fs::create_directories(base_ / "config");
        layOut({});
        server = std::make_unique<test::DownloadsProcess>(serverRoot);
        // Stops before the working folder or the configuration is touched. The test body is then
        // left out, but TearDown still runs, which is why previous_ and base_ are filled in first.
        ASSERT_GT(server->port(), 0);

        // The working folder and XDG_CONFIG_HOME are set before the program works out its paths,
        // so that what it derives from them stays below base_.
        fs::current_path(work);
        ::setenv("XDG_CONFIG_HOME", (base_ / "config").c_str(), 1);
        gf_initProgramPaths();
        gf_createDataFolder();
        gf_setLogFolder(work);
        gf_openLog();
        Config config;
        config.downloadsUrl = server->base();
        config.dataKeyHex = kKeyHex;
        gf_setConfig(config);
        shell = std::make_shared<RecordingShell>();
        gf_setShell(shell);
        gf_resetStopRequest();
        // These globals keep the versions an earlier test in the same process stored; with those
        // left in, the first check could skip files the test expects to be fetched.
        for (StringParameter* setting : {&AIG_VERSION, &DBASE_VERSION, &AIRPORTS_VERSION, &LIV_SCAN_VERSION,
                                         &ADDONS_SCAN_VERSION, &ZUVAZODOZA24_VERSION})
            setting->value = std::string();
        msfs2020Selected = true;
    }

    void TearDown() override {
        gf_setDefaultDownloadLimits({});
        gf_closeLog();
        gf_setShell(nullptr);
        // The server serves from the tree and the process stands in it, so the one is stopped and
        // the other moved out before the tree is removed.
        server.reset();
        fs::current_path(previous_);
        fs::remove_all(base_);
    }

    // Lays out the server folder anew with the fixture; options as "--dbase", "1.1.0".
    void layOut(const std::vector<std::string>& options) {
        std::vector<std::string> args = {std::string(VORN_BIN_DIR) + "/vorn-fixtures", "downloads", "--key",
                                         kKeyHex, serverRoot.string()};
        args.insert(args.end(), options.begin(), options.end());
        ASSERT_EQ(test::gf_runProgram(args), 0);
    }

    // A file that cannot be opened reads as an empty string.
    static std::string readFile(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::string logText() {
        // Lines still in the stream's buffer would otherwise be missing from the file.
        g_logFile.flush();
        return readFile(work / "Log.txt");
    }

    // Reads the settings file and not the setting in memory, so a match shows that the update was
    // saved; a name that is not found gives "(none)", which equals no version.
    static std::string savedSetting(const std::string& name) {
        pugi::xml_document doc;
        doc.load_file(gf_parametersPath().c_str());
        return gf_findStringParameter(doc, name).value_or("(none)");
    }

    fs::path serverRoot;
    fs::path work;
    std::unique_ptr<test::DownloadsProcess> server;
    std::shared_ptr<RecordingShell> shell;

private:
    fs::path previous_;
    fs::path base_;
};

const char* const kDataFiles[] = {"dbase.enc", "airports.enc", "AIG-regcodes.enc"};

TEST_F(UpdaterEndToEnd, NewerDataFilesAreFetchedAndEqualOnesAreNot) {
    EXPECT_TRUE(gf_checkForUpdates());
    for (const char* name : kDataFiles) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readFile(work / "input" / name), readFile(serverRoot / "11" / name));
        EXPECT_TRUE(gf_checkDataFile(work / "input" / name));
    }
    EXPECT_EQ(savedSetting("DBASE_VERSION"), "1.0.0");
    EXPECT_EQ(savedSetting("AIRPORTS_VERSION"), "1.0.0");
    EXPECT_EQ(savedSetting("AIG_VERSION"), "1.0.0");
    EXPECT_FALSE(fs::exists(work / "versions.json"));

    // Only the database is newer at the second start; everything else is up to date.
    layOut({"--dbase", "1.1.0"});
    // Without this the exact comparison below would also see the requests of the first check.
    server->resetLog();
    EXPECT_TRUE(gf_checkForUpdates());
    EXPECT_EQ(server->requested(), (std::vector<std::string>{"versions.json", "11/dbase.enc"}));
    EXPECT_EQ(readFile(work / "input" / "dbase.enc"), readFile(serverRoot / "11" / "dbase.enc"));
    EXPECT_EQ(savedSetting("DBASE_VERSION"), "1.1.0");
    EXPECT_NE(logText().find("airports version up-to-date"), std::string::npos);

    server->resetLog();
    EXPECT_TRUE(gf_checkForUpdates());
    EXPECT_EQ(server->requested(), (std::vector<std::string>{"versions.json"}));
}

TEST_F(UpdaterEndToEnd, ABrokenTransferKeepsTheEarlierFileUntilTheNextStart) {
    ASSERT_TRUE(gf_checkForUpdates());
    const std::string earlier = readFile(work / "input" / "dbase.enc");
    layOut({"--dbase", "2.0.0"});

    // Each fault is used up by one request, so the plain check after the loop gets a whole answer.
    const nlohmann::json faults[] = {
        {{"path", "11/dbase.enc"}, {"truncateAt", 5000}, {"times", 1}},
        {{"path", "11/dbase.enc"}, {"drop", true}, {"times", 1}},
        {{"path", "11/dbase.enc"}, {"status", 503}, {"times", 1}},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.dump());
        server->control("/control/fault", fault);
        EXPECT_TRUE(gf_checkForUpdates());
        EXPECT_EQ(readFile(work / "input" / "dbase.enc"), earlier);
        // The saved version stays behind the server's 2.0.0, which makes the next check try the
        // file again.
        EXPECT_EQ(savedSetting("DBASE_VERSION"), "1.0.0");
    }
    EXPECT_TRUE(gf_checkForUpdates());
    EXPECT_EQ(readFile(work / "input" / "dbase.enc"), readFile(serverRoot / "11" / "dbase.enc"));
    EXPECT_EQ(savedSetting("DBASE_VERSION"), "2.0.0");
}

TEST_F(UpdaterEndToEnd, ANewerProgramVersionStopsTheRunWithTheInstallerInNewVersion) {
    layOut({"--msfs", "11.10.9"});
    EXPECT_FALSE(gf_checkForUpdates());
    EXPECT_TRUE(stopRequested);
    EXPECT_EQ(exitReason.load(), ExitReason::NEW_VERSION);
    const fs::path newVersion = work / "new_version";
    // Compares the first line only: 15 characters of text, 7 of version and the line break make
    // 23.
    EXPECT_EQ(readFile(newVersion / "install_new_version.exe").substr(0, 23), "VORN installer 11.10.9\n");
    EXPECT_EQ(readFile(newVersion / "ReleaseNotes.pdf"), readFile(serverRoot / "docs" / "ReleaseNotes.pdf"));
    EXPECT_TRUE(readFile(newVersion / "README.txt").starts_with("A new version is available."));
    EXPECT_FALSE(fs::exists(work / "install_new_version.exe"));
    EXPECT_FALSE(fs::exists(work / "setup_VORN_d_v11.10.9.zip"));
    EXPECT_EQ(shell->openedPaths(), (std::vector<fs::path>{newVersion}));
    // The run stops before the data files.
    const auto paths = server->requested();
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "11/dbase.enc"), 0);
}

TEST_F(UpdaterEndToEnd, Msfs2024GetsTheSimaddonLinks) {
    msfs2020Selected = false;
    EXPECT_TRUE(gf_checkForUpdates());
    const fs::path links = work / "airports" / "my_simaddon";
    EXPECT_EQ(readFile(links / "EHAM.txt"), "archive/simaddon/EHAM.xml\n");
    // The space in the publisher's folder name has to come out as %20.
    EXPECT_EQ(readFile(links / "LOWW.txt"), "archive/thirdparty/Some%20Publisher/LOWW.xml\n");
    EXPECT_EQ(savedSetting("ZUVAZODOZA24_VERSION"), "1.0.0");
    EXPECT_NE(logText().find("simaddon updated to 1.0.0"), std::string::npos);

    server->resetLog();
    EXPECT_TRUE(gf_checkForUpdates());
    EXPECT_NE(logText().find("simaddon version up-to-date"), std::string::npos);
    EXPECT_EQ(server->requested(), (std::vector<std::string>{"versions.json"}));
}

TEST_F(UpdaterEndToEnd, AServerThatStopsAnsweringIsGivenUp) {
    // The server holds its answer back for 20 s, far past the 2 s set here, so the limit has to
    // end the wait; the check still returns true and the program goes on.
    gf_setDefaultDownloadLimits({std::chrono::milliseconds(2000), 1, std::chrono::seconds(1)});
    server->control("/control/fault", {{"path", "versions.json"}, {"delayMs", 20000}, {"times", 1}});
    EXPECT_TRUE(gf_checkForUpdates());
    gf_setDefaultDownloadLimits({});
    EXPECT_NE(
        logText().find("Download timed out: 'Timeout was reached' for " + server->base() + "versions.json"),
        std::string::npos);
    EXPECT_NE(logText().find("==> Downloading version info from my web site failed!"), std::string::npos);
}

TEST_F(UpdaterEndToEnd, WithoutADownloadsAddressTheRunGoesOn) {
    gf_setConfig(Config{});
    EXPECT_TRUE(gf_checkForUpdates());
    EXPECT_NE(logText().find("==> Downloading version info from my web site failed!"), std::string::npos);
    // The address SetUp configured must no longer be used once the configuration is replaced.
    EXPECT_TRUE(server->requested().empty());
}

} // namespace
} // namespace vrn
