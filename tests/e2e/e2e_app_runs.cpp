// The program as a user runs it: the stand-ins and vorn as child processes in a run folder of
// their own, every wait bounded.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBin = VORN_BIN_DIR;

std::string lf_read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool lf_waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// A child process with its output in a file; killed when forgotten.
class Child {
public:
    Child(std::vector<std::string> args, const fs::path& output,
          const std::vector<std::string>& extraEnv = {}, const fs::path& workDir = {}) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry = *e;
            if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY="))
                env.push_back(entry);
        }
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (!workDir.empty())
            posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void signal(int sig) const { kill(pid_, sig); }
    // The exit code, or nothing when the child did not end within the limit.
    std::optional<int> waitExit(std::chrono::milliseconds limit) {
        std::optional<int> code;
        lf_waitFor(
            [&] {
                int status = 0;
                if (waitpid(pid_, &status, WNOHANG) == pid_) {
                    exited_ = true;
                    code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                    return true;
                }
                return false;
            },
            limit);
        return code;
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

std::optional<int> lf_portFrom(const fs::path& output, const std::string& prefix) {
    std::optional<int> port;
    lf_waitFor(
        [&] {
            std::istringstream lines(lf_read(output));
            std::string line;
            while (std::getline(lines, line)) {
                if (prefix.empty() && !line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
                    port = std::stoi(line);
                    return true;
                }
                if (!prefix.empty() && line.starts_with(prefix + " ")) {
                    port = std::stoi(line.substr(prefix.size() + 1));
                    return true;
                }
            }
            return false;
        },
        10s);
    return port;
}

std::map<std::string, std::string> lf_keyValues(const fs::path& file) {
    std::map<std::string, std::string> values;
    std::istringstream lines(lf_read(file));
    std::string line;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

class RunE2e : public ::testing::Test {
protected:
    void SetUp() override {
        if (access((kBin + "/vorn").c_str(), X_OK) != 0 ||
            access((kBin + "/vorn-simulator").c_str(), X_OK) != 0)
            GTEST_SKIP() << "vorn and the stand-ins are not built here";
        root_ = fs::temp_directory_path() / ("vorn-run-" + std::to_string(getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        setenv("VORN_DATA_KEY", std::string(64, 'c').c_str(), 1);
        Child fixtures({kBin + "/vorn-fixtures", "run-folder", (root_ / "world").string()},
                       root_ / "fixtures.out");
        ASSERT_EQ(fixtures.waitExit(60s), 0) << lf_read(root_ / "fixtures.out");
        world_ = root_ / "world";
        env_ = lf_keyValues(world_ / "env");
        scenario_ = lf_keyValues(world_ / "scenario");
        const std::string user = scenario_["USER_POSITION"];
        simulator_ = std::make_unique<Child>(
            std::vector<std::string>{kBin + "/vorn-simulator", "--titles",
                                     (world_ / "installed_titles.txt").string(), "--field-elevation",
                                     scenario_["FIELD_ELEVATION"], "--user", user, "--user-state", "parked"},
            root_ / "simulator.out");
        service_ = std::make_unique<Child>(
            std::vector<std::string>{kBin + "/vorn-dataservice", "--keys", "e2e-key", "--airport",
                                     scenario_["AIRPORT"], "--lat", user.substr(0, user.find(',')), "--lon",
                                     user.substr(user.find(',') + 1), "--elevation",
                                     scenario_["FIELD_ELEVATION"]},
            root_ / "service.out");
        downloads_ = std::make_unique<Child>(
            std::vector<std::string>{kBin + "/vorn-downloads", (world_ / "downloads").string(), "0"},
            root_ / "downloads.out");
        simPort_ = lf_portFrom(root_ / "simulator.out", "simconnect-port").value_or(0);
        controlPort_ = lf_portFrom(root_ / "simulator.out", "control-port").value_or(0);
        servicePort_ = lf_portFrom(root_ / "service.out", "service-port").value_or(0);
        downloadsPort_ = lf_portFrom(root_ / "downloads.out", "downloads-port").value_or(0);
        ASSERT_TRUE(simPort_ && controlPort_ && servicePort_ && downloadsPort_) << "a stand-in did not start";
    }

    void TearDown() override {
        vorns_.clear();
        downloads_.reset();
        service_.reset();
        simulator_.reset();
        std::error_code ignored;
        if (!HasFailure())
            fs::remove_all(root_, ignored);
    }

    Child& startVorn(std::vector<std::string> extraArgs = {}) {
        std::vector<std::string> args{kBin + "/vorn"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        std::vector<std::string> env{"VORN_SIMCONNECT=127.0.0.1:" + std::to_string(simPort_),
                                     "VORN_SERVICE_URL=http://127.0.0.1:" + std::to_string(servicePort_),
                                     "VORN_DOWNLOADS_URL=http://127.0.0.1:" + std::to_string(downloadsPort_) +
                                         "/downloads/",
                                     "VORN_SERVICE_KEY=e2e-key"};
        for (const auto& [key, value] : env_)
            env.push_back(key + "=" + value);
        vorns_.push_back(std::make_unique<Child>(
            args, root_ / ("vorn" + std::to_string(vorns_.size()) + ".out"), env, world_ / "program"));
        return *vorns_.back();
    }

    std::string log() const { return lf_read(world_ / "program" / "Log.txt"); }
    bool logHas(const std::string& text, std::chrono::milliseconds limit) const {
        return lf_waitFor([&] { return log().find(text) != std::string::npos; }, limit);
    }
    nlohmann::json objects() const {
        httplib::Client client("127.0.0.1", controlPort_);
        auto res = client.Get("/objects");
        return res && res->status == 200 ? nlohmann::json::parse(res->body) : nlohmann::json::array();
    }
    fs::path parametersPath() const {
        return fs::path(env_.at("XDG_CONFIG_HOME")) / "VORN" / "parameters.xml";
    }

    fs::path root_;
    fs::path world_;
    std::map<std::string, std::string> env_;
    std::map<std::string, std::string> scenario_;
    std::unique_ptr<Child> simulator_, service_, downloads_;
    std::vector<std::unique_ptr<Child>> vorns_;
    int simPort_ = 0, controlPort_ = 0, servicePort_ = 0, downloadsPort_ = 0;
};

TEST_F(RunE2e, SteadyStateHeadlessEndsInOrderOnSigterm) {
    Child& vorn = startVorn();
    ASSERT_TRUE(logHas("Traffic Reader connected", 90s)) << log();
    // A second instance leaves at once with -1.
    Child& second = startVorn();
    EXPECT_EQ(second.waitExit(20s), 255);

    vorn.signal(SIGTERM);
    EXPECT_EQ(vorn.waitExit(30s), 0) << log();
    const std::string text = log();
    EXPECT_NE(text.find("Exiting: USER CLOSED SIM"), std::string::npos);
    EXPECT_NE(text.find("Deauthenticated"), std::string::npos);
    EXPECT_TRUE(fs::exists(parametersPath()));
    // No temporary file is left beside the settings.
    for (const auto& entry : fs::directory_iterator(parametersPath().parent_path()))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

// Needs vorn-simulator to forget a client's objects when its connection closes, as the simulator
// does; enabled once the stand-in does so.
TEST_F(RunE2e, DISABLED_SimulatorKeepsNoObjectOfVornAfterItsEnd) {
    Child& vorn = startVorn();
    ASSERT_TRUE(logHas("Traffic Reader connected", 90s)) << log();
    vorn.signal(SIGTERM);
    ASSERT_EQ(vorn.waitExit(30s), 0) << log();
    EXPECT_TRUE(lf_waitFor(
        [&] {
            for (const auto& object : objects())
                if (!object.value("foreign", false))
                    return false;
            return true;
        },
        10s))
        << objects().dump();
}

TEST_F(RunE2e, ProductionModeEndsAfterLoadingWithoutALogin) {
    Child& vorn = startVorn({"--production"});
    EXPECT_EQ(vorn.waitExit(90s), 0) << log();
    const std::string text = log();
    EXPECT_NE(text.find("Exiting: USER CLOSED SIM"), std::string::npos);
    EXPECT_EQ(text.find("Authenticated"), std::string::npos);
}

} // namespace
