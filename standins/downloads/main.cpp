// vorn-downloads: a stand-in of the maker's download server. Serves a folder on loopback under
// /downloads/, with fault modes a test switches on and a request log it reads:
//   vorn-downloads FOLDER [PORT]     (PORT 0 or absent: a free port; prints "downloads-port N"
//                                    first, the format of every stand-in)
//   GET  /downloads/<path>           the file FOLDER/<path>
//   POST /control/fault              {"path": "<path below /downloads/, empty for every path>",
//                                     "status": 503, "delayMs": 2000, "truncateAt": 100,
//                                     "drop": true, "times": 1}
//                                    status: answer with this status; delayMs: wait before
//                                    answering; truncateAt: send this many body bytes of the full
//                                    length, then close; drop: close after the headers, before
//                                    any body byte; times: how many requests it applies to
//                                    (absent: all)
//   POST /control/reset              no faults, empty log
//   GET  /control/log                [{"method", "path", "status", "fault", "userAgent"}]
//   POST /control/quit               ends the server
// (cpp-httplib refuses a POST without a body: send at least "{}")
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Fault {
    std::string path; // empty: every path
    int status = 0;
    int delayMs = 0;
    long truncateAt = -1;
    bool drop = false;
    int times = -1; // -1: unlimited
};

struct LogEntry {
    std::string method;
    std::string path;
    int status = 0;
    std::string fault;
    std::string userAgent;
};

class DownloadServer {
public:
    explicit DownloadServer(fs::path root) : root_(fs::weakly_canonical(std::move(root))) {}

    httplib::Server& server() { return server_; }

    void setUp() {
        server_.Get(R"(/downloads/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            serve(req.matches[1], req, res);
        });
        server_.Post("/control/fault", [this](const httplib::Request& req, httplib::Response& res) {
            addFault(req.body, res);
        });
        server_.Post("/control/reset", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            faults_.clear();
            log_.clear();
            wake_.notify_all();
            res.set_content("{}", "application/json");
        });
        server_.Get("/control/log", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            json list = json::array();
            for (const auto& e : log_)
                list.push_back({{"method", e.method},
                                {"path", e.path},
                                {"status", e.status},
                                {"fault", e.fault},
                                {"userAgent", e.userAgent}});
            res.set_content(list.dump(), "application/json");
        });
        server_.Post("/control/quit", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content("{}", "application/json");
            stop();
        });
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            wake_.notify_all();
        }
        // Only closes the listening socket; listen_after_bind joins the handler threads.
        server_.stop();
    }

private:
    void addFault(const std::string& body, httplib::Response& res) {
        json j = json::parse(body, nullptr, false);
        if (!j.is_object()) {
            res.status = 400;
            res.set_content(R"({"error":"fault must be a JSON object"})", "application/json");
            return;
        }
        Fault f;
        f.path = j.value("path", std::string());
        f.status = j.value("status", 0);
        f.delayMs = j.value("delayMs", 0);
        f.truncateAt = j.value("truncateAt", -1L);
        f.drop = j.value("drop", false);
        f.times = j.value("times", -1);
        std::lock_guard lock(mutex_);
        faults_.push_back(f);
        res.set_content("{}", "application/json");
    }

    // The first fault that matches the path, its use counted.
    std::optional<Fault> takeFault(const std::string& path) {
        std::lock_guard lock(mutex_);
        for (auto it = faults_.begin(); it != faults_.end(); ++it) {
            if (!it->path.empty() && it->path != path)
                continue;
            Fault f = *it;
            if (it->times > 0 && --it->times == 0)
                faults_.erase(it);
            return f;
        }
        return std::nullopt;
    }

    void record(const httplib::Request& req, const std::string& path, int status, std::string fault) {
        std::lock_guard lock(mutex_);
        log_.push_back({req.method, path, status, std::move(fault), req.get_header_value("User-Agent")});
    }

    // The file below the root for a request path, or nothing when the path is not a plain
    // relative path that stays inside the root.
    std::optional<fs::path> resolve(const std::string& path) const {
        if (path.empty() || path.find('\\') != std::string::npos || path.find('\0') != std::string::npos)
            return std::nullopt;
        const fs::path relative(path);
        if (relative.is_absolute())
            return std::nullopt;
        for (const auto& part : relative)
            if (part == ".." || part == ".")
                return std::nullopt;
        const fs::path full = fs::weakly_canonical(root_ / relative);
        const auto [rootEnd, unused] = std::mismatch(root_.begin(), root_.end(), full.begin(), full.end());
        (void)unused;
        if (rootEnd != root_.end())
            return std::nullopt;
        std::error_code ec;
        if (!fs::is_regular_file(full, ec))
            return std::nullopt;
        return full;
    }

    void serve(const std::string& path, const httplib::Request& req, httplib::Response& res) {
        const auto fault = takeFault(path);
        std::string faultName = "none";
        if (fault && fault->delayMs > 0) {
            faultName = "delay";
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(fault->delayMs), [this] { return stopping_; });
        }
        if (fault && fault->status != 0) {
            record(req, path, fault->status, "status");
            res.status = fault->status;
            res.set_content("fault", "text/plain");
            return;
        }
        const auto file = resolve(path);
        if (!file) {
            record(req, path, 404, faultName);
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        std::ifstream in(*file, std::ios::binary);
        auto body = std::make_shared<std::string>(std::istreambuf_iterator<char>(in),
                                                  std::istreambuf_iterator<char>());
        if (fault && (fault->drop || fault->truncateAt >= 0)) {
            const std::size_t cut =
                fault->drop ? 0 : std::min(body->size(), static_cast<std::size_t>(fault->truncateAt));
            record(req, path, 200, fault->drop ? "drop" : "truncate");
            // The full length is announced, fewer bytes are sent, then the connection is closed.
            res.set_content_provider(body->size(), "application/octet-stream",
                                     [body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset < cut)
                                             sink.write(body->data() + offset, cut - offset);
                                         return false;
                                     });
            return;
        }
        record(req, path, 200, faultName);
        res.set_content(*body, "application/octet-stream");
    }

    fs::path root_;
    httplib::Server server_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::vector<Fault> faults_;
    std::vector<LogEntry> log_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: vorn-downloads FOLDER [PORT]\n");
        return 2;
    }
    std::error_code ec;
    if (!fs::is_directory(argv[1], ec)) {
        std::fprintf(stderr, "vorn-downloads: %s is not a folder\n", argv[1]);
        return 2;
    }
    const int wanted = argc == 3 ? std::atoi(argv[2]) : 0;
    DownloadServer server(argv[1]);
    server.setUp();
    int port = wanted;
    if (wanted == 0) {
        port = server.server().bind_to_any_port("127.0.0.1");
        if (port <= 0) {
            std::fprintf(stderr, "vorn-downloads: cannot bind a loopback port\n");
            return 1;
        }
    } else if (!server.server().bind_to_port("127.0.0.1", wanted)) {
        std::fprintf(stderr, "vorn-downloads: cannot bind port %d\n", wanted);
        return 1;
    }
    std::printf("downloads-port %d\n", port);
    std::fflush(stdout);
    server.server().listen_after_bind();
    return 0;
}
