// The scan tasks of the livery scan and of the airport scan share one limit and one counter, so
// that both scans together never run more parsing threads than the processor has.
#pragma once

#include <atomic>
#include <cstdint>

namespace vrn {

// Scan tasks (livery files and BGL files) running now. A scanner raises it after a task's thread
// has started; each task lowers it once when it ends, so it may dip below zero for a moment.
extern std::atomic<std::int32_t> runningScanTasks;
// Scan tasks that may run at once.
extern std::atomic<std::int32_t> scanTaskLimit;

// Start of a run, before the scans: the limit becomes the hardware thread count (2 when the
// system reports none), the counter 0.
void gf_initScanTasks();

// A task has ended: lowers runningScanTasks by one. Cannot fail.
void gf_scanTaskDone() noexcept;

// Lowers the counter once when it goes out of scope, however the task ends.
class ScanTaskGuard {
public:
    ScanTaskGuard() = default;
    ScanTaskGuard(const ScanTaskGuard&) = delete;
    ScanTaskGuard& operator=(const ScanTaskGuard&) = delete;
    ~ScanTaskGuard() { gf_scanTaskDone(); }
};

} // namespace vrn
