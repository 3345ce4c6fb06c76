// What the tasks of one airport scan share: the report lines, the manifests looked up so far and
// the count of the scan's own running tasks. One session per scan, held by shared pointer by the
// scan and by every task. Once the scan closes it, a task that is still running (its wait timed
// out) writes nothing more: no report line, no stand or link file, so it never writes into the
// packing or into the next scan.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "liveries/scan_session.h"
#include "stands/publisher_search.h"

namespace vrn {

// Seams of the airport scan for tests; set on the scanning thread before a scan.
struct AirportScanOptions {
    // The longest wait for the oldest task, for a free task slot and for the scan's own tasks.
    std::chrono::milliseconds taskWait{10000};
    // Runs on a task's thread before its file is read.
    std::function<void(const std::filesystem::path&)> beforeTask;
    // Runs on a task's thread once it holds the scan open, before its airports are handled:
    // where a slow listing or write would hold it.
    std::function<void(const std::filesystem::path&)> whileOpen;
    // An error for listing a folder: tests run as root and cannot make a folder unreadable.
    std::function<std::error_code(const std::filesystem::path&)> folderError;
};
AirportScanOptions& gf_airportScanOptions();

class AirportScanSession {
public:
    // The options are copied: tasks read them while the test thread may set the next ones.
    explicit AirportScanSession(AirportScanOptions scanOptions);
    AirportScanSession(const AirportScanSession&) = delete;
    AirportScanSession& operator=(const AirportScanSession&) = delete;

    // Holds the session open while a task writes: from the task's check that the scan is open
    // to its last write. Closing waits a bounded time until no writer holds it; a writer that
    // holds it longer asks before each write whether the scan is still open.
    class Writer {
    public:
        explicit Writer(AirportScanSession& session) : session_(session), lock_(session.openMutex_) {}
        // gf_addToScanLog: appends one line to the report while the scan is open.
        void addToScanLog(std::string line) {
            if (isOpen())
                session_.report_.add(std::move(line));
        }
        // Whether a file may still be written.
        bool isOpen() const { return session_.open_.load(); }
        AirportScanSession& session() { return session_; }

    private:
        AirportScanSession& session_;
        std::shared_lock<std::shared_timed_mutex> lock_;
    };

    // A writer while the scan is open; nothing once it is closed.
    std::optional<Writer> writer();
    // For the scanning thread itself, which never races its own close.
    void addToScanLog(std::string line);

    // Refuses every later write and answers the report lines, in the order appended. Waits for
    // the writers until the deadline or a stop flag: one stalled in a slow write or listing must
    // not hold the start-up thread; it writes nothing once it goes on.
    std::vector<std::string> close(std::chrono::steady_clock::time_point deadline);

    // The scan's own tasks (the task counter is shared with the livery scan).
    void taskStarted();
    void taskEnded() noexcept;
    // Waits until the scan's tasks have ended, a stop flag is raised or the deadline passes;
    // answers how many still run.
    std::int32_t waitForTasks(std::chrono::steady_clock::time_point deadline);

    const AirportScanOptions options;
    ManifestCache manifests;
    // The folders the walk has entered, by device and inode; the scanning thread's only.
    std::set<std::pair<dev_t, ino_t>> walkedFolders;

private:
    std::shared_timed_mutex openMutex_;
    std::atomic<bool> open_{true};
    ReportList report_;

    std::mutex taskMutex_;
    std::condition_variable taskEnded_;
    std::int32_t runningTasks_ = 0; // guarded by taskMutex_
};

} // namespace vrn
