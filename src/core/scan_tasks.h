// The scan tasks of the livery scan and of the airport scan share one limit and one counter, so
// that both scans together never run more parsing threads than the processor has.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace vrn {

// Scan tasks (livery files and BGL files) running now. A scanner raises it after a task's thread
// has started; each task lowers it once when it ends, so it may dip below zero for a moment.
extern std::atomic<std::int32_t> runningScanTasks;
// Scan tasks that may run at once.
extern std::atomic<std::int32_t> scanTaskLimit;

// Start of a run, before the scans: the limit becomes the hardware thread count (2 when the
// system reports none), the counter 0.
void gf_initScanTasks();

// A task has ended: lowers runningScanTasks by one and wakes a scanner waiting for a free slot.
// Cannot fail.
void gf_scanTaskDone() noexcept;

// Blocks (without spinning, so that the running tasks keep every processor) until
// runningScanTasks is below scanTaskLimit, a stop flag is raised or the deadline has passed;
// true when a slot is free.
bool gf_waitForScanTaskSlot(std::chrono::steady_clock::time_point deadline);

// The same without a deadline, for a scanner that must never run more than scanTaskLimit tasks
// however long a task hangs: blocks until a slot is free or a stop flag is raised; false on a
// stop.
bool gf_waitForFreeScanTaskSlot();

// Wakes the scanners waiting for a slot so that they see a stop flag at once. Called by the
// stop requests. Cannot fail.
void gf_wakeScanTaskWaiters() noexcept;

// Runs body on a new detached thread with a stack of its own size: a task only parses, and such
// stacks stay in the C library's stack cache, where default stacks of several megabytes would be
// mapped and unmapped for every file. Throws std::system_error when no thread can be started.
void gf_startScanThread(std::function<void()> body);

// Lowers the counter once when it goes out of scope, however the task ends.
class ScanTaskGuard {
public:
    ScanTaskGuard() = default;
    ScanTaskGuard(const ScanTaskGuard&) = delete;
    ScanTaskGuard& operator=(const ScanTaskGuard&) = delete;
    ~ScanTaskGuard() { gf_scanTaskDone(); }
};

} // namespace vrn
