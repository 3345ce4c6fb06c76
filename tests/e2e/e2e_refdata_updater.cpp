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

extern char** environ;

namespace vrn {
namespace {

namespace fs = std::filesystem;

const std::string kKeyHex = "8f0e1d2c3b4a59687766554433221100ffeeddccbbaa99887766554433221100";

int lf_run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// vorn-downloads on a free loopback port, ended with the test.
class DownloadServerProcess {
public:
    explicit DownloadServerProcess(const fs::path& root) {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        const std::string program = std::string(VORN_BIN_DIR) + "/vorn-downloads";
        const std::string rootText = root.string();
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(rootText.c_str()), nullptr};
        const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (spawned != 0) {
            pid_ = 0;
            ::close(pipeFds[0]);
            return;
        }
        // The first line names the port (its last number); a closed pipe (the server failed) or
        // ten seconds of silence end the read.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        char c = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{pipeFds[0], POLLIN, 0};
            if (::poll(&ready, 1, 100) < 0)
                break;
            if (ready.revents == 0)
                continue;
            if (::read(pipeFds[0], &c, 1) != 1 || c == '\n')
                break;
            line += c;
        }
        ::close(pipeFds[0]);
        const std::size_t end = line.find_last_of("0123456789");
        if (end != std::string::npos) {
            const std::size_t begin = line.find_last_not_of("0123456789", end);
            port_ = std::atoi(line.c_str() + (begin == std::string::npos ? 0 : begin + 1));
        }
    }
    ~DownloadServerProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/downloads/"; }

    nlohmann::json control(const std::string& path, const nlohmann::json& body) const {
        httplib::Client client("127.0.0.1", port_);
        client.set_connection_timeout(5);
        client.set_read_timeout(5);
        auto res = client.Post(path.c_str(), body.dump(), "application/json");
        return res ? nlohmann::json::parse(res->body, nullptr, false) : nlohmann::json();
    }
    // The paths below /downloads/ requested since the last reset, in order.
    std::vector<std::string> requestedPaths() const {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(5);
        std::vector<std::string> paths;
        if (auto res = client.Get("/control/log"))
            for (const auto& entry : nlohmann::json::parse(res->body))
                paths.push_back(entry.at("path").get<std::string>());
        return paths;
    }
    void resetLog() const { control("/control/reset", nlohmann::json::object()); }

private:
    pid_t pid_ = 0;
    int port_ = 0;
};

class UpdaterEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        base_ = fs::temp_directory_path() / ("vorn_e2e_updater_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base_);
        serverRoot = base_ / "server";
        work = base_ / "work";
        fs::create_directories(work / "input");
        fs::create_directories(work / "output");
        fs::create_directories(base_ / "config");
        layOut({});
        server = std::make_unique<DownloadServerProcess>(serverRoot);
        ASSERT_GT(server->port(), 0);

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
        for (StringParameter* setting : {&AIG_VERSION, &DBASE_VERSION, &AIRPORTS_VERSION, &LIV_SCAN_VERSION,
                                         &ADDONS_SCAN_VERSION, &ZUVAZODOZA24_VERSION})
            setting->value = std::string();
        msfs2020Selected = true;
    }

    void TearDown() override {
        gf_setDefaultDownloadLimits({});
        gf_closeLog();
        gf_setShell(nullptr);
        server.reset();
        fs::current_path(previous_);
        fs::remove_all(base_);
    }

    // Lays out the server folder anew with the fixture; options as "--dbase", "1.1.0".
    void layOut(const std::vector<std::string>& options) {
        std::vector<std::string> args = {std::string(VORN_BIN_DIR) + "/vorn-fixtures", "downloads", "--key",
                                         kKeyHex, serverRoot.string()};
        args.insert(args.end(), options.begin(), options.end());
        ASSERT_EQ(lf_run(args), 0);
    }

    static std::string readFile(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::string logText() {
        g_logFile.flush();
        return readFile(work / "Log.txt");
    }

    static std::string savedSetting(const std::string& name) {
        pugi::xml_document doc;
        doc.load_file(gf_parametersPath().c_str());
        return gf_findStringParameter(doc, name).value_or("(none)");
    }

    fs::path serverRoot;
    fs::path work;
    std::unique_ptr<DownloadServerProcess> server;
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
    server->resetLog();
    EXPECT_TRUE(gf_checkForUpdates());
    EXPECT_EQ(server->requestedPaths(), (std::vector<std::string>{"versions.json", "11/dbase.enc"}));
    EXPECT_EQ(readFile(work / "input" / "dbase.enc"), readFile(serverRoot / "11" / "dbase.enc"));
    EXPECT_EQ(savedSetting("DBASE_VERSION"), "1.1.0");
    EXPECT_NE(logText().find("airports version up-to-date"), std::string::npos);

    server->resetLog();
    EXPECT_TRUE(gf_checkForUpdates());
    EXPECT_EQ(server->requestedPaths(), (std::vector<std::string>{"versions.json"}));
}

TEST_F(UpdaterEndToEnd, ABrokenTransferKeepsTheEarlierFileUntilTheNextStart) {
    ASSERT_TRUE(gf_checkForUpdates());
    const std::string earlier = readFile(work / "input" / "dbase.enc");
    layOut({"--dbase", "2.0.0"});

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
    EXPECT_EQ(readFile(newVersion / "install_new_version.exe").substr(0, 23), "VORN installer 11.10.9\n");
    EXPECT_EQ(readFile(newVersion / "ReleaseNotes.pdf"), readFile(serverRoot / "docs" / "ReleaseNotes.pdf"));
    EXPECT_TRUE(readFile(newVersion / "README.txt").starts_with("A new version is available."));
    EXPECT_FALSE(fs::exists(work / "install_new_version.exe"));
    EXPECT_FALSE(fs::exists(work / "setup_VORN_d_v11.10.9.zip"));
    EXPECT_EQ(shell->openedPaths(), (std::vector<fs::path>{newVersion}));
    // The run stops before the data files.
    const auto paths = server->requestedPaths();
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "11/dbase.enc"), 0);
}

TEST_F(UpdaterEndToEnd, Msfs2024GetsTheSimaddonLinks) {
    msfs2020Selected = false;
    EXPECT_TRUE(gf_checkForUpdates());
    const fs::path links = work / "airports" / "my_simaddon";
    EXPECT_EQ(readFile(links / "EHAM.txt"), "archive/simaddon/EHAM.xml\n");
    EXPECT_EQ(readFile(links / "LOWW.txt"), "archive/thirdparty/Some%20Publisher/LOWW.xml\n");
    EXPECT_EQ(savedSetting("ZUVAZODOZA24_VERSION"), "1.0.0");
    EXPECT_NE(logText().find("simaddon updated to 1.0.0"), std::string::npos);

    server->resetLog();
    EXPECT_TRUE(gf_checkForUpdates());
    EXPECT_NE(logText().find("simaddon version up-to-date"), std::string::npos);
    EXPECT_EQ(server->requestedPaths(), (std::vector<std::string>{"versions.json"}));
}

TEST_F(UpdaterEndToEnd, AServerThatStopsAnsweringIsGivenUp) {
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
    EXPECT_TRUE(server->requestedPaths().empty());
}

} // namespace
} // namespace vrn
