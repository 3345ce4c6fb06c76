// Starts vorn-dataservice on a free loopback port for one test and stops it afterwards.
#pragma once

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace vrn::test {

// The stand-in exists only in builds that made it (a build of chosen targets may not have).
inline bool gf_dataServiceBuilt() {
    // Asks for the right to execute and not just for the file; tests that get false here skip
    // themselves.
    return access((std::string(VORN_BIN_DIR) + "/vorn-dataservice").c_str(), X_OK) == 0;
}

// Owns one child process: the constructor returns once the child has printed its port, and the
// destructor ends it. A copy would signal and reap the same process twice, so copying is ruled
// out.
class DataServiceProcess {
public:
    explicit DataServiceProcess(std::vector<std::string> args = {}) {
        int out[2];
        if (pipe(out) != 0) {
            throw std::runtime_error("pipe failed");
        }
        const std::string binary = std::string(VORN_BIN_DIR) + "/vorn-dataservice";
        args.insert(args.begin(), binary);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv;
            for (auto& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execv(binary.c_str(), argv.data());
            // Reached only when execv fails; _exit leaves without running the exit handlers copied
            // from the test program.
            _exit(127);
        }
        // With the parent's write end still open, fgets would wait forever for a child that died
        // without printing.
        close(out[1]);
        FILE* in = fdopen(out[0], "r");
        char line[128] = {};
        // A line such as "service-port 40123" sets port_ to 40123; an early end of output or any
        // other first line counts as a failed start.
        if (in == nullptr || fgets(line, sizeof line, in) == nullptr ||
            sscanf(line, "service-port %d", &port_) != 1) {
            if (in) {
                fclose(in);
            }
            throw std::runtime_error("vorn-dataservice did not start");
        }
        fclose(in);
    }
    ~DataServiceProcess() {
        kill(pid_, SIGTERM);
        int status = 0;
        // Waits for the child to be gone, so no zombie process is left behind.
        waitpid(pid_, &status, 0);
    }
    DataServiceProcess(const DataServiceProcess&) = delete;
    DataServiceProcess& operator=(const DataServiceProcess&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Posts the body to /control/ plus the name; no answer or a status other than 200 throws,
    // which fails the calling test.
    nlohmann::json control(const std::string& what, const nlohmann::json& body = nlohmann::json::object()) {
        httplib::Client client("127.0.0.1", port_);
        auto res = client.Post(("/control/" + what).c_str(), body.dump(), "application/json");
        if (!res || res->status != 200) {
            throw std::runtime_error("control " + what + " failed");
        }
        return nlohmann::json::parse(res->body);
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace vrn::test
