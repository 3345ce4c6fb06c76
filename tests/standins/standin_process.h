// One stand-in in a child process for a test: started with its arguments, its ports read from the
// lines it prints ("NAME-port N"), stopped with SIGTERM at the end. Every wait is bounded.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vrn::test {

// Runs a program as a child with its stdout and stderr on pipes, so that a test can talk to it
// over the ports it announces. The constructor forks, then reads stdout until the wanted ports are
// known; the destructor ends the child and closes the pipes. pid_ stays positive only while there
// is a child to reap, and waitBounded() is what resets it. A test that expects the program to end
// by itself calls exitCode() first and errors() afterwards. The free functions below are the
// matching HTTP calls and bounded polling.
class StandinProcess {
public:
    // Waits (at most ten seconds) until every one of `ports` has been printed.
    StandinProcess(const std::string& name, std::vector<std::string> args, std::vector<std::string> ports) {
        int out[2];
        int err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        const std::string exe = std::string(VORN_BIN_DIR) + "/" + name;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::close(err[0]);
            ::close(err[1]);
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (auto& a : args) {
                argv.push_back(a.data());
            }
            // execv needs a null pointer after the last argument. It returns only when the program
            // could not be started, and the child then ends with 127.
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        // The parent has closed its copies of the write ends, without which reading would never
        // see the end of the output after the child has gone.
        outFd_ = out[0];
        errFd_ = err[0];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // With no ports asked for this is true at once, so the constructor returns without reading
        // and lines() stays empty.
        auto complete = [&] {
            for (const auto& p : ports) {
                if (!ports_.count(p)) {
                    return false;
                }
            }
            return true;
        };
        std::string text;
        while (!complete() && std::chrono::steady_clock::now() < deadline) {
            // The wait is cut into steps of 100 ms so that the deadline is checked even when the
            // child prints nothing.
            pollfd p{outFd_, POLLIN, 0};
            // A signal (a child of another test ending) interrupts the wait: wait on.
            const int ready = ::poll(&p, 1, 100);
            if (ready < 0 && errno != EINTR) {
                break;
            }
            if (ready <= 0 || p.revents == 0) {
                continue;
            }
            char buffer[256];
            const ssize_t n = ::read(outFd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // Zero means the child closed its stdout, usually by ending. The ports it did not
            // print then read as 0 in port().
            if (n <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
            std::size_t eol;
            // One read may hold several lines or part of one: "service-port 80" stays in `text`
            // until "12" and the line end arrive, so 8012 is never taken for 80.
            while ((eol = text.find('\n')) != std::string::npos) {
                std::istringstream line(text.substr(0, eol));
                text.erase(0, eol + 1);
                lines_.push_back(line.str());
                std::string key;
                int value = 0;
                // A line that is not a name followed by a number is kept in lines_ but sets no
                // port.
                if (line >> key >> value) {
                    ports_[key] = value;
                }
            }
        }
    }
    ~StandinProcess() {
        // After a failed fork or a finished wait pid_ is -1, and kill with -1 would signal every
        // process the user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            waitBounded();
        }
        if (outFd_ >= 0) {
            ::close(outFd_);
        }
        if (errFd_ >= 0) {
            ::close(errFd_);
        }
    }
    // A copy would signal the same child and close the same descriptors a second time.
    StandinProcess(const StandinProcess&) = delete;
    StandinProcess& operator=(const StandinProcess&) = delete;

    int port(const std::string& key) const {
        auto it = ports_.find(key);
        // 0 stands for a port that was not printed; tests check for a value above it.
        return it == ports_.end() ? 0 : it->second;
    }
    const std::vector<std::string>& lines() const { return lines_; }

    // The exit code once the process has ended by itself (at most ten seconds), else -1.
    int exitCode() {
        if (pid_ <= 0) {
            return code_;
        }
        waitBounded();
        return code_;
    }
    // What it wrote to stderr (after it ended).
    std::string errors() {
        std::string text;
        char buffer[512];
        pollfd p{errFd_, POLLIN, 0};
        // The zero timeout takes only what is already in the pipe, so the process must have ended
        // for the text to be whole. What is read here is gone for a second call.
        while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(errFd_, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

private:
    void waitBounded() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            // Needs a positive pid_, as waitpid with -1 would reap any child. WNOHANG makes it
            // return 0 while the child still runs.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // A child ended by a signal has no exit code and gives -1.
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        // The killed child has been reaped as well, so none is left as a zombie; code_ keeps its
        // -1.
        pid_ = -1;
        ADD_FAILURE() << "a stand-in did not end within ten seconds";
    }

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    int code_ = -1;
    std::map<std::string, int> ports_;
    std::vector<std::string> lines_;
};

// JSON over HTTP on a loopback port, bounded; null when there is no answer.
inline nlohmann::json gf_getJson(int port, const std::string& path) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(2);
    c.set_read_timeout(10);
    auto res = c.Get(path.c_str());
    // The HTTP status is not looked at, so a refusal with a JSON body is returned like any answer.
    // A body that is not JSON gives a discarded value instead of an exception.
    return res ? nlohmann::json::parse(res->body, nullptr, false) : nlohmann::json();
}

inline nlohmann::json gf_postJson(int port, const std::string& path,
                                  const nlohmann::json& body = nlohmann::json::object()) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(2);
    c.set_read_timeout(10);
    auto res = c.Post(path.c_str(), body.dump(), "application/json");
    return res ? nlohmann::json::parse(res->body, nullptr, false) : nlohmann::json();
}

// Polls a condition for up to ten seconds.
inline bool gf_eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look, for a condition that came true during the final sleep.
    return condition();
}

// A folder of its own under the temporary folder, removed at the end.
class ScratchFolder {
public:
    ScratchFolder() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/vorn-standins-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~ScratchFolder() {
        // With an error code remove_all reports a failure here instead of throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace vrn::test
