// What the download, updater and new-version tests share: an in-process HTTP server standing in
// for the maker's download server, and a working folder with its own settings, log and
// configuration.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <pugixml.hpp>
#include <sodium.h>
#include <unistd.h>

#include "core/config.h"
#include "core/files.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/settings_file.h"
#include "platform/system/shell.h"
#include "refdata/download.h"

#include "fixtures/common/data_stream.h"

namespace vrn::testing {

inline const std::string kKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
inline const std::string kOtherKeyHex = "ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

inline std::string gf_encryptForTest(const std::string& plain, const std::string& keyHex = kKeyHex) {
    return vfx::gf_encryptBytes(plain, keyHex);
}

// Serves answers by path below /downloads/ and records every request.
class FakeDownloadServer {
public:
    struct Answer {
        int status = 200;
        std::string body;
        // Announce the whole body, send this many bytes, then close the connection.
        long cutAt = -1;
        // Send the headers, then nothing until the server stops (a stalled transfer).
        bool stall = false;
        // Send the body in pieces of chunked encoding, without announcing its length, one
        // piece every pieceDelay, the body again and again while repeat is set (a trickle).
        bool chunked = false;
        std::chrono::milliseconds pieceDelay{0};
        bool repeat = false;
    };
    struct Request {
        std::string path;
        std::string userAgent;
    };

    FakeDownloadServer() {
        server_.Get(R"(/downloads/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            Answer answer;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back({req.matches[1], req.get_header_value("User-Agent")});
                auto it = answers_.find(req.matches[1]);
                if (it == answers_.end()) {
                    res.status = 404;
                    res.set_content("not found", "text/plain");
                    return;
                }
                answer = it->second;
            }
            res.status = answer.status;
            if (answer.stall) {
                res.set_content_provider(1000, "application/octet-stream",
                                         [this](std::size_t, std::size_t, httplib::DataSink&) {
                                             std::unique_lock lock(mutex_);
                                             wake_.wait(lock, [this] { return stopping_; });
                                             return false;
                                         });
            } else if (answer.chunked) {
                auto body = std::make_shared<std::string>(answer.body);
                auto sent = std::make_shared<std::size_t>(0);
                res.set_chunked_content_provider(
                    "application/octet-stream",
                    [this, body, sent, answer](std::size_t, httplib::DataSink& sink) {
                        {
                            std::unique_lock lock(mutex_);
                            if (wake_.wait_for(lock, answer.pieceDelay, [this] { return stopping_; }))
                                return false;
                        }
                        if (*sent >= body->size()) {
                            if (!answer.repeat) {
                                sink.done();
                                return true;
                            }
                            *sent = 0;
                        }
                        const std::size_t piece = std::min<std::size_t>(body->size() - *sent, 4096);
                        *sent += piece;
                        return sink.write(body->data() + *sent - piece, piece);
                    });
            } else if (answer.cutAt >= 0) {
                auto body = std::make_shared<std::string>(answer.body);
                const auto cut = std::min(body->size(), static_cast<std::size_t>(answer.cutAt));
                res.set_content_provider(
                    body->size(), "application/octet-stream",
                    [body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        if (offset < cut)
                            sink.write(body->data() + offset, cut - offset);
                        return false;
                    });
            } else {
                res.set_content(answer.body, "application/octet-stream");
            }
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        // The socket listens from the bind on, so requests wait in its queue until the loop runs.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // A stop that comes before the loop runs would be lost and leave the join hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!server_.is_running()) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("the test server did not start");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~FakeDownloadServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        server_.stop();
        thread_.join();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/downloads/"; }

    void set(const std::string& path, Answer answer) {
        std::lock_guard lock(mutex_);
        answers_[path] = std::move(answer);
    }
    void set(const std::string& path, std::string body) { set(path, Answer{200, std::move(body)}); }

    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int requestCount(const std::string& path) const {
        int n = 0;
        for (const auto& r : requests())
            n += r.path == path ? 1 : 0;
        return n;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::map<std::string, Answer> answers_;
    std::vector<Request> requests_;
};

// A working folder of its own (the program's paths are relative to it), its settings file and
// log inside it, the configuration pointing at the fake server, and a recording shell.
class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        folder = std::filesystem::temp_directory_path() /
                 ("vorn_dl_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "config");
        std::filesystem::current_path(folder);
        ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        gf_initProgramPaths();
        gf_createDataFolder();
        gf_setLogFolder(folder);
        gf_openLog();
        Config config;
        config.downloadsUrl = server.base();
        config.dataKeyHex = kKeyHex;
        gf_setConfig(config);
        gf_setDefaultDownloadLimits({std::chrono::milliseconds(2000), 1, std::chrono::seconds(1)});
        shell = std::make_shared<RecordingShell>();
        gf_setShell(shell);
        // A stop of the run ends every download: none may stand from an earlier test.
        gf_resetStopRequest();
        windowClosing = false;
        for (StringParameter* setting : {&AIG_VERSION, &DBASE_VERSION, &AIRPORTS_VERSION, &LIV_SCAN_VERSION,
                                         &ADDONS_SCAN_VERSION, &ZUVAZODOZA24_VERSION})
            setting->value = std::string();
        SCAN_LIVERIES.value = false;
        SCAN_AIRPORTS.value = false;
        msfs2020Selected = true;
    }

    void TearDown() override {
        gf_closeLog();
        gf_setShell(nullptr);
        gf_setDefaultDownloadLimits({});
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(folder);
    }

    std::string logText() {
        g_logFile.flush();
        return readFile(folder / "Log.txt");
    }

    // How often text stands in the log.
    int countOf(const std::string& text) {
        const std::string log = logText();
        int n = 0;
        for (auto pos = log.find(text); pos != std::string::npos; pos = log.find(text, pos + 1))
            ++n;
        return n;
    }

    static std::string readFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void writeFile(const std::filesystem::path& path, const std::string& bytes) {
        std::filesystem::create_directories(path.parent_path().empty() ? "." : path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // The value saved in the settings file, or "(none)".
    static std::string savedSetting(const std::string& name) {
        pugi::xml_document doc;
        doc.load_file(gf_parametersPath().c_str());
        return gf_findStringParameter(doc, name).value_or("(none)");
    }

    FakeDownloadServer server;
    std::shared_ptr<RecordingShell> shell;
    std::filesystem::path folder;

private:
    std::filesystem::path previous_;
};

} // namespace vrn::testing
