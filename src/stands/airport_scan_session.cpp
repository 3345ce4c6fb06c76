#include "stands/airport_scan_session.h"

#include "core/program_state.h"

namespace vrn {

namespace {
// How often the wait for the scan's own tasks looks at the stop flags, which notify no one here.
constexpr std::chrono::milliseconds kStopPoll{20};
} // namespace

AirportScanOptions& gf_airportScanOptions() {
    static AirportScanOptions options;
    return options;
}

AirportScanSession::AirportScanSession(AirportScanOptions scanOptions) : options(std::move(scanOptions)) {}

std::optional<AirportScanSession::Writer> AirportScanSession::writer() {
    std::optional<Writer> writer(std::in_place, *this);
    if (!writer->isOpen())
        writer.reset();
    return writer;
}

void AirportScanSession::addToScanLog(std::string line) {
    if (open_.load())
        report_.add(std::move(line));
}

std::vector<std::string> AirportScanSession::close(std::chrono::steady_clock::time_point deadline) {
    // Taking the lock means that every writer has finished its work; failing to take it in time
    // leaves a stalled writer behind, which finds the scan closed at its next write.
    std::unique_lock lock(openMutex_, std::defer_lock);
    while (!lock.try_lock_for(kStopPoll)) {
        if (gf_stopping() || std::chrono::steady_clock::now() >= deadline)
            break;
    }
    open_ = false;
    return report_.lines();
}

void AirportScanSession::taskStarted() {
    const std::lock_guard lock(taskMutex_);
    ++runningTasks_;
}

void AirportScanSession::taskEnded() noexcept {
    {
        const std::lock_guard lock(taskMutex_);
        --runningTasks_;
    }
    taskEnded_.notify_all();
}

std::int32_t AirportScanSession::waitForTasks(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(taskMutex_);
    while (runningTasks_ > 0 && !gf_stopping()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        taskEnded_.wait_until(lock, std::min(deadline, now + kStopPoll));
    }
    return runningTasks_;
}

} // namespace vrn
