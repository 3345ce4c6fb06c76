#include "core/scan_tasks.h"

#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/program_state.h"

namespace vrn {

std::atomic<std::int32_t> runningScanTasks{0};
std::atomic<std::int32_t> scanTaskLimit{2};

void gf_initScanTasks() {
    const unsigned hardware = std::thread::hardware_concurrency();
    scanTaskLimit = hardware < 1 ? 2 : static_cast<std::int32_t>(hardware);
    runningScanTasks = 0;
}

namespace {

// Wakes the scanner when a task ends. The task takes the mutex after its decrement, so a scanner
// that found the limit reached under the mutex is already waiting when the notification comes.
// Never destroyed: detached tasks may still end while the process exits.
struct SlotSignal {
    std::mutex mutex;
    std::condition_variable freed;
};
SlotSignal& lf_slot() {
    static SlotSignal* const slot = new SlotSignal;
    return *slot;
}

bool lf_slotFree() {
    return runningScanTasks.load() < scanTaskLimit.load();
}

bool lf_slotFreeOrStopping() {
    return lf_slotFree() || gf_stopping();
}

constexpr std::size_t kScanThreadStackBytes = 1u << 20;

extern "C" void* lf_runScanThread(void* argument) {
    const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
    try {
        (*body)();
    } catch (...) {
        // A task hands its exceptions over through its future; nothing may leave the thread.
    }
    return nullptr;
}

} // namespace

void gf_scanTaskDone() noexcept {
    runningScanTasks.fetch_sub(1);
    gf_wakeScanTaskWaiters();
}

void gf_wakeScanTaskWaiters() noexcept {
    try {
        const std::lock_guard lock(lf_slot().mutex);
    } catch (...) {
        // A mutex that cannot be locked only delays the scanner until its deadline.
    }
    lf_slot().freed.notify_all();
}

void gf_startScanThread(std::function<void()> body) {
    pthread_attr_t attributes;
    if (const int rc = pthread_attr_init(&attributes); rc != 0)
        throw std::system_error(rc, std::generic_category(), "pthread_attr_init");
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, kScanThreadStackBytes);
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_t thread;
    const int rc = pthread_create(&thread, &attributes, lf_runScanThread, owned.get());
    pthread_attr_destroy(&attributes);
    if (rc != 0)
        throw std::system_error(rc, std::generic_category(), "pthread_create");
    owned.release(); // the thread owns it now
}

bool gf_waitForScanTaskSlot(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(lf_slot().mutex);
    lf_slot().freed.wait_until(lock, deadline, lf_slotFreeOrStopping);
    return lf_slotFree();
}

bool gf_waitForFreeScanTaskSlot() {
    std::unique_lock lock(lf_slot().mutex);
    lf_slot().freed.wait(lock, lf_slotFreeOrStopping);
    return !gf_stopping();
}

} // namespace vrn
