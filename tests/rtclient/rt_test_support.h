// Test helpers of the data client: a recording environment, a recording engine, a scripted
// HTTP server on a free loopback port, and a log in a temporary folder.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "core/config.h"
#include "core/flight_info.h"
#include "core/log.h"
#include "rtclient/engine_link.h"
#include "rtclient/readers.h"

namespace vrn::test {

// Everything the readers tell the rest of the program, recorded; plain sleeps take no time but
// move a virtual steady clock.
class RecordingEnvironment : public RtEnvironment {
public:
    // Registers itself as the program-wide environment, and the destructor sets that back to null.
    // Threads that use the environment must therefore have ended before this object goes.
    RecordingEnvironment() { gf_setRtEnvironment(this); }
    ~RecordingEnvironment() override { gf_setRtEnvironment(nullptr); }

    // The vector keeps the history, so a test can check the order of states; the single value is
    // the latest state.
    void setTrafficIndicator(ReaderState state) override {
        std::lock_guard lock(mutex);
        trafficIndicators.push_back(state);
        trafficIndicator = state;
    }
    void setWeatherIndicator(ReaderState state) override {
        std::lock_guard lock(mutex);
        weatherIndicators.push_back(state);
        weatherIndicator_ = state;
    }
    ReaderState weatherIndicator() const override { return weatherIndicator_; }
    void setQnhShown(int32_t hPa) override { qnhShown = hPa; }
    void repaintStatusBand() override { ++repaints; }
    // An empty text is recorded but not logged. gf_log runs while the mutex is held, so nothing it
    // calls may come back into a locking method of this class.
    void setInfoMessage(const std::string& text, bool log) override {
        std::lock_guard lock(mutex);
        infoMessages.push_back(text);
        if (log && !text.empty()) {
            gf_log(text);
        }
    }
    void clearInfoMessage() override { ++infoCleared; }
    void threadStoppedWithError(const std::string& name, bool retry) override {
        std::lock_guard lock(mutex);
        stoppedThreads.emplace_back(name, retry);
    }
    bool authenticated() const override { return authenticated_; }
    void setAuthenticated(bool value) override { authenticated_ = value; }

    std::optional<UserPosition> userPosition() const override {
        std::lock_guard lock(mutex);
        return user;
    }
    void pushCallsignBlocked(int32_t acId) override {
        std::lock_guard lock(mutex);
        blockedEvents.push_back(acId);
    }
    std::string userStandName() override {
        std::lock_guard lock(mutex);
        return userStand;
    }
    LiveParseSettings liveParseSettings() const override {
        std::lock_guard lock(mutex);
        return live;
    }
    ParkedParseSettings parkedParseSettings() const override {
        std::lock_guard lock(mutex);
        return parked;
    }
    bool isSpecialTypeCode(const std::string& type) const override { return gf_isSpecialTypeCode(type); }
    // Reads the map without the lock, so tests fill regs before readers run; the same goes for
    // categories.
    std::optional<RegEntry> lookupReg(const std::string& registration) const override {
        auto it = regs.find(registration);
        return it == regs.end() ? std::nullopt : std::optional<RegEntry>(it->second);
    }
    // Shares its map with aircraftCategory, so a type is known exactly when it has a category.
    bool isKnownType(const std::string& type) const override { return categories.count(type) > 0; }
    std::optional<AcCategory> aircraftCategory(const std::string& type) const override {
        auto it = categories.find(type);
        return it == categories.end() ? std::nullopt : std::optional<AcCategory>(it->second);
    }
    // The virtual clock moves by the full time, but the thread really waits 5 ms at most:
    // sleepMs(30000) advances the clock by 30 s and costs about 5 ms. Timeouts can thus be tested
    // quickly without a waiting loop taking the whole processor.
    void sleepMs(int32_t ms) override {
        sleptMs += ms;
        virtualMs += ms;
        if (realSleeps && ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 5)));
        }
    }
    // This clock starts at zero and stands still between sleeps, so code that waits for a time to
    // pass must do so through sleepMs, or a test must raise virtualMs.
    std::chrono::steady_clock::time_point steadyNow() const override {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(virtualMs.load()));
    }
    int32_t halfHourSlotNow() const override { return slotNow; }

    // Mutable because const getters lock it too. It guards the vectors, the user data and the
    // parse settings; while readers run, a test must hold it to touch those members directly. Most
    // single values are atomics instead.
    mutable std::mutex mutex;
    std::vector<ReaderState> trafficIndicators;
    std::vector<ReaderState> weatherIndicators;
    ReaderState trafficIndicator = readerStopped;
    std::atomic<ReaderState> weatherIndicator_{readerStopped};
    std::atomic<int32_t> qnhShown{0};
    std::atomic<int> repaints{0};
    std::atomic<int> infoCleared{0};
    std::vector<std::string> infoMessages;
    std::vector<std::pair<std::string, bool>> stoppedThreads;
    std::atomic<bool> authenticated_{false};
    // Set by default, so readers find a user position; a test resets it to run without one.
    std::optional<UserPosition> user = UserPosition{51.2895, 6.7668, 1000.0};
    std::string userStand;
    std::vector<int32_t> blockedEvents;
    LiveParseSettings live;
    ParkedParseSettings parked;
    std::map<std::string, RegEntry> regs;
    std::map<std::string, AcCategory> categories{
        {"A320", AcCategory::Large}, {"B738", AcCategory::Large},      {"A388", AcCategory::Heavy},
        {"C172", AcCategory::Light}, {"EC35", AcCategory::Rotorcraft}, {"F16", AcCategory::HighPerf}};
    std::atomic<int64_t> sleptMs{0};
    std::atomic<int64_t> virtualMs{0};
    // Sleep a little for real, so that a waiting thread leaves room for the others.
    bool realSleeps = true;
    int32_t slotNow = 20;
};

// The engine's side of the hand-over, recorded.
class RecordingEngine : public EngineFeed {
public:
    // Registered program-wide like the environment, with the same rule: the readers must be
    // finished before it is destroyed.
    RecordingEngine() { gf_setEngineFeed(this); }
    ~RecordingEngine() override { gf_setEngineFeed(nullptr); }
    EngineTick currentTick() const override { return tick; }
    // Stores a copy and leaves the caller's reports unchanged. An empty batch is recorded too, so
    // the number of batches equals the number of calls.
    void applyReports(std::vector<LiveAcReport>& reports) override {
        std::lock_guard lock(mutex);
        applied.push_back(reports);
    }
    // Returns a copy, so a test can look through the batches while readers deliver more.
    std::vector<std::vector<LiveAcReport>> appliedBatches() {
        std::lock_guard lock(mutex);
        return applied;
    }
    // Read without the lock, so set it before the readers start.
    EngineTick tick = 1000;
    std::mutex mutex;
    std::vector<std::vector<LiveAcReport>> applied;
};

// A loopback HTTP server that answers each path from a queue of scripted bodies (the last one
// repeats) and records the request bodies.
class ScriptedServer {
public:
    using Handler = std::function<std::string(const httplib::Request&)>;

    ScriptedServer() {
        // The word after /v4/ is the key for the scripted answers, and a path with a further slash
        // does not match this route.
        server_.Post(R"(/v4/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::string path = req.matches[1];
            Handler handler;
            std::string body;
            {
                // The lock covers recording the request and picking its handler, but not running
                // it. A handler may therefore call answer() or requests() without blocking on a
                // mutex this thread already holds, and a slow one does not hold up other requests.
                std::lock_guard lock(mutex_);
                requests_.emplace_back(path, req.body);
                forms_.push_back(req.params);
                auto& queue = answers_[path];
                if (!queue.empty()) {
                    // Copied, because pop_front destroys the queued original.
                    handler = queue.front();
                    // The last entry stays in the queue: with bodies A and B scripted, the
                    // requests get A, B, B and so on.
                    if (queue.size() > 1) {
                        queue.pop_front();
                    }
                }
            }
            // A path without a script gets 404, but its request has already been recorded and
            // counts.
            if (!handler) {
                res.status = 404;
                return;
            }
            res.set_content(handler(req), "application/json");
        });
        // Binding comes before the thread starts, so the port is known when url() is called below.
        // Listening blocks, hence the thread of its own.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Returns as soon as the server runs, checked every millisecond, and gives up after ten
        // seconds so that a failed start cannot hang the test run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!server_.is_running()) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("the test server did not start");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Replaces the whole program configuration with defaults plus these two values; a test
        // that needs other settings must make them after creating the server.
        Config config;
        config.serviceUrl = url();
        config.serviceKey = "test-key";
        gf_setConfig(config);
    }
    ~ScriptedServer() {
        // Stopping makes the listening call return; joining first would wait forever.
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void answer(const std::string& path, const std::string& body) {
        // The body is captured by value, as the handler runs long after the caller's string may be
        // gone.
        answer(path, [body](const httplib::Request&) { return body; });
    }
    void answer(const std::string& path, Handler handler) {
        std::lock_guard lock(mutex_);
        // Appends and does not replace: if A is already waiting, the next request still gets A,
        // and the new answer follows.
        answers_[path].push_back(std::move(handler));
    }
    std::vector<std::pair<std::string, std::string>> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Entries match requests() by index, since both lists grow under the same lock.
    std::vector<httplib::Params> forms() {
        std::lock_guard lock(mutex_);
        return forms_;
    }
    int count(const std::string& path) {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (auto& r : requests_) {
            // The comparison binds tighter than +=, so each match adds one.
            n += r.first == path;
        }
        return n;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, std::deque<Handler>> answers_;
    std::vector<std::pair<std::string, std::string>> requests_;
    std::vector<httplib::Params> forms_;
};

// Log.txt in a fresh temporary folder for this test process, removed when the process ends.
class ProcessLogFolder {
public:
    ProcessLogFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorn-rt-XXXXXX").string();
        // mkdtemp replaces the six X in place, so it needs the string's own writable buffer, and
        // pattern holds the real folder name afterwards.
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder for the test log");
        }
        folder = pattern;
        gf_setLogFolder(folder);
        gf_openLog();
    }
    ~ProcessLogFolder() {
        // The log is closed before its folder is removed. The error code keeps a failed removal
        // from throwing out of a destructor.
        gf_closeLog();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::filesystem::path folder;
};

inline std::filesystem::path openTestLog() {
    // Created at the first call and shared by the tests of this process, so the log holds lines of
    // earlier tests too; LogMark separates them.
    static const ProcessLogFolder log;
    return log.folder;
}

// The log as written so far, wherever it was opened.
inline std::string gf_currentLogText() {
    {
        // Lines may still sit in the stream's buffer, where the second stream opened below would
        // not see them. The lock keeps writers out during the flush and is released before
        // reading.
        std::lock_guard lock(g_logMutex);
        g_logFile.flush();
    }
    std::ifstream in(gf_logPath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string logText() {
    // Makes sure a log exists, so this also works as the first call of a test.
    openTestLog();
    return gf_currentLogText();
}

// Log lines written after a mark.
class LogMark {
public:
    // Remembers the present length, so since() returns what was added later, or an empty text if
    // nothing was. This relies on the log only growing: substr throws if the text is shorter than
    // the mark.
    LogMark() : offset_(logText().size()) {}
    std::string since() const { return logText().substr(offset_); }

private:
    std::size_t offset_;
};

// The path of a recorded answer of the service, kept in the repository.
inline std::string recordedPath(const std::string& name) {
    return std::string(VORN_TEST_DATA_DIR) + "/realtraffic/" + name;
}

// A recorded answer of the service; a missing file fails the test at once rather than handing
// an empty answer on to a reader that would retry it.
inline std::string recordedAnswer(const std::string& name) {
    // Binary mode passes the recorded bytes on unchanged, line ends included.
    std::ifstream in(recordedPath(name), std::ios::binary);
    if (!in) {
        throw std::runtime_error("missing test data file " + recordedPath(name));
    }
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace vrn::test
