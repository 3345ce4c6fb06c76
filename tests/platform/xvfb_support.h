// An X server of the test process's own: Xvfb started once with -displayfd (it picks a free
// display and needs no xauth), 24-bit, never the user's display. DISPLAY points at it for the
// rest of the process; the server ends with the process.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace vrn::testing {

class XvfbServer {
public:
    // The process's server, started on first use; display() is empty when it could not start.
    static XvfbServer& instance() {
        static XvfbServer server;
        return server;
    }
    const std::string& display() const { return display_; }

    ~XvfbServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    XvfbServer() {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen",  "0",
                              "1280x1024x24", "-nolisten",  "tcp",      "-noreset", nullptr};
        const bool started =
            ::posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) == 0;
        ::close(fds[1]);
        std::string number;
        pollfd ready{fds[0], POLLIN, 0};
        // The server writes its display number once it accepts clients.
        while (started && ::poll(&ready, 1, 15000) > 0) {
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        ::close(fds[0]);
        if (!started || number.empty()) {
            pid_ = started ? pid_ : -1;
            return;
        }
        display_ = ":" + number;
        ::setenv("DISPLAY", display_.c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
    }

    pid_t pid_ = -1;
    std::string display_;
};

} // namespace vrn::testing
