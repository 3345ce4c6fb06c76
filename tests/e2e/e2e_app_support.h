// What the program's end-to-end tests share: child processes with bounded waits, and a world of
// one run folder with the three stand-ins on free loopback ports.
#pragma once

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
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace vrn::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string kBin = VORN_BIN_DIR;

// A file that does not exist yet reads as an empty string, which lets callers poll for output
// before its writer has created it.
inline std::string gf_read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Tests the condition before the clock, so it runs at least once even with a limit of zero. The
// limit is checked only between calls: a slow condition, or the last 50 ms sleep, can carry the
// wait past it.
inline bool gf_waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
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
            // Children get no display of the desktop the tests run on; extraEnv is appended
            // unfiltered afterwards, so a test can still hand one over.
            if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY="))
                env.push_back(entry);
        }
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        // These arrays point into the strings of args and env, so they are filled only once both
        // vectors are complete: a later push_back could move the strings and leave the pointers
        // dangling.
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
        // The actions run in the order they were added: stdout is the file by now, so stderr
        // shares it and its write position, and the two streams do not overwrite each other.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        // Comes after the open, so a relative output path still counts from the test's own folder,
        // while a relative program path would count from workDir.
        if (!workDir.empty())
            posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        // A child already collected by waitExit is left alone, because the system may have given
        // its pid to another process. Otherwise the waitpid after the kill keeps a zombie from
        // staying behind.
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
        gf_waitFor(
            [&] {
                int status = 0;
                // With WNOHANG the call returns 0 while the child still runs, so only its own pid
                // means that it has ended.
                if (waitpid(pid_, &status, WNOHANG) == pid_) {
                    exited_ = true;
                    // A child ended by a signal reports 128 plus the signal number, as shells do:
                    // SIGKILL (9) gives 137.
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

// Rereads the whole output on each poll and takes the first line that fits, or gives nothing after
// ten seconds. With a prefix, "control-port 5012" yields 5012; with an empty prefix, the first
// line starting with a digit counts.
inline std::optional<int> gf_portFrom(const fs::path& output, const std::string& prefix) {
    std::optional<int> port;
    gf_waitFor(
        [&] {
            std::istringstream lines(gf_read(output));
            std::string line;
            while (std::getline(lines, line)) {
                if (prefix.empty() && !line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
                    port = std::stoi(line);
                    return true;
                }
                // The added space makes the whole word match, so a longer word that merely begins
                // with the prefix is passed over.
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

// Splits at the first '=' only, so "A=b=c" gives A the value "b=c". Lines without '=' are dropped,
// and the last of several equal keys wins.
inline std::map<std::string, std::string> gf_keyValues(const fs::path& file) {
    std::map<std::string, std::string> values;
    std::istringstream lines(gf_read(file));
    std::string line;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

class AppWorld : public ::testing::Test {
protected:
    // The run folder and the stand-ins; the test is skipped where they are not built.
    void startWorld(bool needsVornExecutable = true) {
        if ((needsVornExecutable && access((kBin + "/vorn").c_str(), X_OK) != 0) ||
            access((kBin + "/vorn-simulator").c_str(), X_OK) != 0)
            GTEST_SKIP() << "vorn and the stand-ins are not built here";
        // The process id and test name keep test processes running side by side out of each
        // other's folders.
        root_ = fs::temp_directory_path() / ("vorn-run-" + std::to_string(getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        // Has to precede the first Child, whose constructor copies the environment as it stands at
        // that moment.
        setenv("VORN_DATA_KEY", std::string(64, 'c').c_str(), 1);
        Child fixtures({kBin + "/vorn-fixtures", "run-folder", (root_ / "world").string()},
                       root_ / "fixtures.out");
        // A timeout gives an empty optional, which is unequal to 0 too, so a hanging fixtures run
        // fails here just like one with an error code.
        ASSERT_EQ(fixtures.waitExit(60s), 0) << gf_read(root_ / "fixtures.out");
        world_ = root_ / "world";
        env_ = gf_keyValues(world_ / "env");
        scenario_ = gf_keyValues(world_ / "scenario");
        const std::string user = scenario_["USER_POSITION"];
        simulator_ = std::make_unique<Child>(
            std::vector<std::string>{kBin + "/vorn-simulator", "--titles",
                                     (world_ / "installed_titles.txt").string(), "--field-elevation",
                                     scenario_["FIELD_ELEVATION"], "--user", user, "--user-state", "parked"},
            root_ / "simulator.out");
        service_ = std::make_unique<Child>(
            std::vector<std::string>{kBin + "/vorn-dataservice", "--keys", "e2e-key", "--airport",
                                     scenario_["AIRPORT"], "--lat", scenario_["AIRPORT_LAT"], "--lon",
                                     scenario_["AIRPORT_LON"], "--elevation", scenario_["FIELD_ELEVATION"]},
            root_ / "service.out");
        downloads_ = std::make_unique<Child>(
            std::vector<std::string>{kBin + "/vorn-downloads", (world_ / "downloads").string(), "0"},
            root_ / "downloads.out");
        // A port that was not announced in time becomes 0, which the check below turns into a
        // failure.
        simPort_ = gf_portFrom(root_ / "simulator.out", "simconnect-port").value_or(0);
        controlPort_ = gf_portFrom(root_ / "simulator.out", "control-port").value_or(0);
        servicePort_ = gf_portFrom(root_ / "service.out", "service-port").value_or(0);
        downloadsPort_ = gf_portFrom(root_ / "downloads.out", "downloads-port").value_or(0);
        ASSERT_TRUE(simPort_ && controlPort_ && servicePort_ && downloadsPort_) << "a stand-in did not start";
    }

    void stopWorld() {
        // Each reset kills its child and waits for it, so none is still writing into the folder
        // when it is removed.
        downloads_.reset();
        service_.reset();
        simulator_.reset();
        std::error_code ignored;
        // After a failure the folder stays, with the log and the children's output, for looking
        // into.
        if (!HasFailure())
            fs::remove_all(root_, ignored);
    }

    // The environment of a run of vorn in this world.
    std::map<std::string, std::string> vornEnvironment() const {
        std::map<std::string, std::string> values{
            {"VORN_SIMCONNECT", "127.0.0.1:" + std::to_string(simPort_)},
            {"VORN_SERVICE_URL", "http://127.0.0.1:" + std::to_string(servicePort_)},
            {"VORN_DOWNLOADS_URL", "http://127.0.0.1:" + std::to_string(downloadsPort_) + "/downloads/"},
            {"VORN_SERVICE_KEY", "e2e-key"}};
        // Entries of the folder's env file replace the values above when they share a name.
        for (const auto& [key, value] : env_)
            values[key] = value;
        return values;
    }

    std::string log() const { return gf_read(world_ / "program" / "Log.txt"); }
    // Searches the log from its start each time, so an earlier occurrence satisfies it at once;
    // count tells repeated ones apart.
    bool logHas(const std::string& text, std::chrono::milliseconds limit) const {
        return gf_waitFor([&] { return log().find(text) != std::string::npos; }, limit);
    }
    nlohmann::json objects() const {
        httplib::Client client("127.0.0.1", controlPort_);
        auto res = client.Get("/objects");
        return res && res->status == 200 ? nlohmann::json::parse(res->body) : nlohmann::json::array();
    }
    // The simulator's /state: whether a client is connected, the user aircraft, every object.
    nlohmann::json simulatorState() const {
        httplib::Client client("127.0.0.1", controlPort_);
        auto res = client.Get("/state");
        // Unparsable text becomes a discarded value instead of an exception, and the next line
        // turns that into an empty object, so callers can look up keys without checking first.
        auto state = res && res->status == 200 ? nlohmann::json::parse(res->body, nullptr, false)
                                               : nlohmann::json::object();
        return state.is_object() ? state : nlohmann::json::object();
    }
    // The HTTP status is not looked at: an error answer's body is parsed like any other. No answer
    // gives null, and a body that is not JSON gives a discarded value.
    nlohmann::json post(int port, const std::string& path,
                        const nlohmann::json& body = nlohmann::json::object()) {
        httplib::Client client("127.0.0.1", port);
        auto res = client.Post(path.c_str(), body.dump(), "application/json");
        return res ? nlohmann::json::parse(res->body, nullptr, false) : nlohmann::json();
    }
    nlohmann::json simulator(const std::string& path, const nlohmann::json& body = nlohmann::json::object()) {
        return post(controlPort_, path, body);
    }
    nlohmann::json service(const std::string& what, const nlohmann::json& body = nlohmann::json::object()) {
        return post(servicePort_, "/control/" + what, body);
    }
    std::size_t count(const std::string& text) const {
        const std::string all = log();
        std::size_t n = 0;
        // Moves on by one character after each hit, so overlapping occurrences count as well: "aa"
        // is found twice in "aaa".
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    }
    std::size_t versionListRequests() const {
        httplib::Client client("127.0.0.1", downloadsPort_);
        auto res = client.Get("/control/log");
        std::size_t n = 0;
        if (res)
            for (const auto& entry : nlohmann::json::parse(res->body, nullptr, false))
                if (entry.is_object() && entry.value("path", "").ends_with("versions.json"))
                    ++n;
        return n;
    }
    // Throws when env_ has no XDG_CONFIG_HOME, so it can be called only after startWorld has read
    // the env file.
    fs::path parametersPath() const {
        return fs::path(env_.at("XDG_CONFIG_HOME")) / "VORN" / "parameters.xml";
    }

    fs::path root_;
    fs::path world_;
    std::map<std::string, std::string> env_;
    std::map<std::string, std::string> scenario_;
    std::unique_ptr<Child> simulator_, service_, downloads_;
    int simPort_ = 0, controlPort_ = 0, servicePort_ = 0, downloadsPort_ = 0;
};

} // namespace vrn::e2e
