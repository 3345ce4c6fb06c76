// Starts vorn-simulator in a child process for one test and stops it afterwards; its control
// endpoint answers JSON over loopback.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace vrn::test {

// vorn-simulator in a child process; its ports are read from its first lines.
class SimulatorProcess {
public:
    // Forks, runs vorn-simulator with its output on a pipe and reads that pipe until both ports
    // are known. Failure does not throw: the ports stay 0 and started() is false. A child that
    // cannot run the program leaves with _exit(), so it never continues as a second copy of the
    // test.
    explicit SimulatorProcess(std::vector<std::string> args) {
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            const std::string exe = std::string(VORN_BIN_DIR) + "/vorn-simulator";
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (auto& a : args) {
                argv.push_back(a.data());
            }
            // execv() finds the end of the arguments by this null pointer.
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The newline is awaited too, because a read may end in the middle of a number:
        // "control-port 80" could be the start of 8080.
        while (text.find("control-port") == std::string::npos || text.back() != '\n') {
            pollfd p{out[0], POLLIN, 0};
            if (std::chrono::steady_clock::now() > deadline) {
                break;
            }
            // A signal (a child of another test ending) interrupts the wait: wait on.
            const int ready = ::poll(&p, 1, 100);
            if (ready < 0 && errno != EINTR) {
                break;
            }
            char buffer[256];
            if (ready > 0 && p.revents != 0) {
                const ssize_t n = ::read(out[0], buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                // Zero means that the child has closed its output, usually because it ended; there
                // is nothing more to wait for.
                if (n <= 0) {
                    break;
                }
                text.append(buffer, static_cast<std::size_t>(n));
            }
        }
        ::close(out[0]);
        std::sscanf(text.c_str(), "simconnect-port %d\ncontrol-port %d", &simPort_, &controlPort_);
    }
    // Waiting after the signal collects the child, so no zombie is left. The test on pid_ matters:
    // kill() with -1 would address every process it may signal.
    ~SimulatorProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // True once the process has ended (it ends by itself after a quit).
    bool exited() {
        // WNOHANG makes this a question and not a wait. A child collected here must be forgotten,
        // as its number may be given to another process.
        if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
        }
        return pid_ <= 0;
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(simPort_); }
    bool started() const { return simPort_ > 0 && controlPort_ > 0; }

    // Gives null when the simulator does not answer, for example after a quit.
    nlohmann::json get(const std::string& path) {
        httplib::Client c("127.0.0.1", controlPort_);
        c.set_connection_timeout(2);
        c.set_read_timeout(5);
        auto res = c.Get(path.c_str());
        return res ? nlohmann::json::parse(res->body, nullptr, false) : nlohmann::json();
    }
    nlohmann::json post(const std::string& path, const nlohmann::json& body = nlohmann::json::object()) {
        httplib::Client c("127.0.0.1", controlPort_);
        c.set_connection_timeout(2);
        c.set_read_timeout(5);
        auto res = c.Post(path.c_str(), body.dump(), "application/json");
        return res ? nlohmann::json::parse(res->body, nullptr, false) : nlohmann::json();
    }
    // Each call fetches a new list, so the result is a snapshot. Null means that no object has
    // this tail, or that no answer came.
    nlohmann::json objectWithTail(const std::string& tail) {
        for (const auto& o : get("/objects")) {
            if (o.value("tail", "") == tail) {
                return o;
            }
        }
        return nullptr;
    }

private:
    pid_t pid_ = -1;
    int simPort_ = 0;
    int controlPort_ = 0;
};

} // namespace vrn::test
