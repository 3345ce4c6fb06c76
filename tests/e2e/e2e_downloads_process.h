// vorn-downloads serving a folder on a free loopback port, ended with the test; and a plain run of
// one of the stand-in programs. Shared by the end-to-end suites that download.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace vrn::test {

// Runs a program to its end; its exit code, or -1 when it could not start or did not exit.
inline int gf_runProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DownloadsProcess {
public:
    explicit DownloadsProcess(const std::filesystem::path& root) {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const std::string program = std::string(VORN_BIN_DIR) + "/vorn-downloads";
        const std::string rootText = root.string();
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(rootText.c_str()), nullptr};
        const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) {
            pid_ = 0;
            ::close(fds[0]);
            return;
        }
        // "downloads-port N" on the first line; a closed pipe (the server failed) or thirty seconds
        // of silence end the read. A signal (another test's child ending) interrupts the wait: wait on.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        char c = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{fds[0], POLLIN, 0};
            const int count = ::poll(&ready, 1, 100);
            if (count < 0 && errno != EINTR)
                break;
            if (count <= 0 || ready.revents == 0)
                continue;
            const ssize_t n = ::read(fds[0], &c, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n != 1 || c == '\n')
                break;
            line += c;
        }
        ::close(fds[0]);
        std::sscanf(line.c_str(), "downloads-port %d", &port_);
    }
    ~DownloadsProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    DownloadsProcess(const DownloadsProcess&) = delete;
    DownloadsProcess& operator=(const DownloadsProcess&) = delete;

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/downloads/"; }

    // A POST to the control endpoint ("/control/fault", "/control/reset"); its JSON answer.
    nlohmann::json control(const std::string& path,
                           const nlohmann::json& body = nlohmann::json::object()) const {
        httplib::Client client("127.0.0.1", port_);
        client.set_connection_timeout(5);
        client.set_read_timeout(5);
        auto res = client.Post(path.c_str(), body.dump(), "application/json");
        return res ? nlohmann::json::parse(res->body, nullptr, false) : nlohmann::json();
    }
    void resetLog() const { control("/control/reset"); }
    // The paths below /downloads/ requested since the last reset, in order.
    std::vector<std::string> requested() const {
        httplib::Client client("127.0.0.1", port_);
        client.set_connection_timeout(5);
        client.set_read_timeout(5);
        std::vector<std::string> paths;
        if (auto res = client.Get("/control/log"))
            for (const auto& entry : nlohmann::json::parse(res->body, nullptr, false))
                if (entry.is_object())
                    paths.push_back(entry.value("path", ""));
        return paths;
    }
    // The HTTP status of a GET, or -1 without an answer.
    int status(const std::string& path) const {
        httplib::Client client("127.0.0.1", port_);
        client.set_connection_timeout(2);
        client.set_read_timeout(5);
        auto res = client.Get(path.c_str());
        return res ? res->status : -1;
    }

private:
    pid_t pid_ = 0;
    int port_ = 0;
};

} // namespace vrn::test
