#include "core/scan_tasks.h"

#include <thread>

namespace vrn {

std::atomic<std::int32_t> runningScanTasks{0};
std::atomic<std::int32_t> scanTaskLimit{2};

void gf_initScanTasks() {
    const unsigned hardware = std::thread::hardware_concurrency();
    scanTaskLimit = hardware < 1 ? 2 : static_cast<std::int32_t>(hardware);
    runningScanTasks = 0;
}

void gf_scanTaskDone() noexcept {
    runningScanTasks.fetch_sub(1);
}

} // namespace vrn
