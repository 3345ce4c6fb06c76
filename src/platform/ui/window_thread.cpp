/*
 * Moves work from other threads onto one window thread. post and call put a Pending in the queue
 * under mutex_ and write a byte to a pipe; the loop sees the pipe readable and calls drain, which
 * runs the batch and wakes waiting callers through done_. The state decides whether work is
 * queued, run inline or refused. The termination handler shares the pipe but writes another byte,
 * which drain turns into onSignal.
 */
#include "platform/ui/window_thread.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <system_error>

namespace vrn::ui {

namespace {

constexpr char kWakeByte = 'w';
constexpr char kSignalByte = 's';
constexpr int kWatchedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The pipe a termination signal writes to; -1 while no loop watches.
std::atomic<int> signalPipe{-1};
// Entry i holds the former action of kWatchedSignals[i]; it has meaning only while signalPipe is
// claimed.
struct sigaction previousActions[3];

// Limited to an atomic load and write, which a signal handler may use; taking mutex_ here could
// deadlock with the interrupted thread.
extern "C" void lf_onTerminationSignal(int) {
    const int fd = signalPipe.load();
    if (fd >= 0) {
        const int savedErrno = errno;
        [[maybe_unused]] ssize_t written = ::write(fd, &kSignalByte, 1);
        errno = savedErrno;
    }
}

} // namespace

// Shared by the queue and a waiting caller, so it outlives whichever lets go first. finished is
// guarded by mutex_.
struct WindowThreadQueue::Pending {
    std::function<void()> work;
    bool finished = false;
};

WindowThreadQueue::WindowThreadQueue(bool inlineBeforeLoop)
    : inlineBeforeLoop_(inlineBeforeLoop), windowThread_(std::this_thread::get_id()) {
    // Non-blocking, so drain's read loop ends on an empty pipe and a write to a full one returns
    // at once.
    if (::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "window queue pipe");
}

WindowThreadQueue::~WindowThreadQueue() {
    // Must precede the closes, or the handler could write to a descriptor number that has since
    // been reused.
    unwatchSignals();
    endLoop();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void WindowThreadQueue::claimWindowThread() {
    std::lock_guard lock(mutex_);
    windowThread_ = std::this_thread::get_id();
}

void WindowThreadQueue::beginLoop() {
    std::lock_guard lock(mutex_);
    windowThread_ = std::this_thread::get_id();
    state_ = State::Running;
}

void WindowThreadQueue::endLoop() {
    {
        std::lock_guard lock(mutex_);
        state_ = State::Ended;
        queue_.clear();
    }
    done_.notify_all();
}

bool WindowThreadQueue::onWindowThread() const {
    std::lock_guard lock(mutex_);
    return windowThread_ == std::this_thread::get_id();
}

bool WindowThreadQueue::loopRunning() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Running;
}

// The caller holds mutex_, which guards woken_.
void WindowThreadQueue::wake() {
    // One byte stands for any amount of queued work; the drain reads it back.
    if (!woken_) {
        woken_ = true;
        [[maybe_unused]] ssize_t written = ::write(pipe_[1], &kWakeByte, 1);
    }
}

void WindowThreadQueue::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (state_ == State::Ended)
        return;
    auto pending = std::make_shared<Pending>();
    pending->work = std::move(work);
    queue_.push_back(std::move(pending));
    wake();
}

bool WindowThreadQueue::call(const std::function<void()>& work) {
    std::unique_lock lock(mutex_);
    const bool inlineHere =
        windowThread_ == std::this_thread::get_id() || (state_ == State::NotStarted && inlineBeforeLoop_);
    if (inlineHere) {
        // The mutex is not recursive, and work may itself call post or call.
        lock.unlock();
        work();
        return true;
    }
    if (state_ == State::Ended)
        return false;
    auto pending = std::make_shared<Pending>();
    pending->work = work;
    queue_.push_back(pending);
    wake();
    done_.wait(lock, [&] { return pending->finished || state_ == State::Ended; });
    return pending->finished;
}

void WindowThreadQueue::drain(const std::function<void()>& onSignal) {
    bool signalled = false;
    char bytes[64];
    for (;;) {
        const ssize_t count = ::read(pipe_[0], bytes, sizeof bytes);
        if (count <= 0)
            break;
        for (ssize_t i = 0; i < count; ++i)
            signalled = signalled || bytes[i] == kSignalByte;
    }
    std::deque<std::shared_ptr<Pending>> batch;
    {
        std::lock_guard lock(mutex_);
        // Reset together with the swap: work queued before this point is in the batch, and work
        // queued later writes a new byte.
        woken_ = false;
        batch.swap(queue_);
    }
    if (signalled && onSignal)
        onSignal();
    for (auto& pending : batch) {
        pending->work();
        {
            // Set under the lock, so a caller between testing its condition and falling asleep
            // cannot miss the notification.
            std::lock_guard lock(mutex_);
            pending->finished = true;
        }
        done_.notify_all();
    }
}

void WindowThreadQueue::watchSignals() {
    int expected = -1;
    // Only the first claim installs handlers; a second would save our own handler as the previous
    // one.
    if (!signalPipe.compare_exchange_strong(expected, pipe_[1]))
        return;
    struct sigaction action {};
    action.sa_handler = lf_onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kWatchedSignals); ++i)
        ::sigaction(kWatchedSignals[i], &action, &previousActions[i]);
}

void WindowThreadQueue::unwatchSignals() {
    int mine = pipe_[1];
    if (!signalPipe.compare_exchange_strong(mine, -1))
        return;
    for (std::size_t i = 0; i < std::size(kWatchedSignals); ++i)
        ::sigaction(kWatchedSignals[i], &previousActions[i], nullptr);
}

} // namespace vrn::ui
