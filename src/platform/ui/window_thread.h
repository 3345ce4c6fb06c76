// The window thread's own queue: other threads hand it work through a locked queue and a pipe
// that its loop watches. Posting never waits; a call waits until the window thread has run it,
// runs inline on the window thread itself, and is dropped once the loop has ended, so a late
// caller can never hang the exit. Termination signals reach the loop through the same pipe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vrn::ui {

class WindowThreadQueue {
public:
    // inlineBeforeLoop: before any loop has run, a call from any thread runs at once on the
    // calling thread (the headless host, whose controls guard themselves); otherwise it waits
    // for the loop to start.
    explicit WindowThreadQueue(bool inlineBeforeLoop);
    ~WindowThreadQueue();
    WindowThreadQueue(const WindowThreadQueue&) = delete;
    WindowThreadQueue& operator=(const WindowThreadQueue&) = delete;

    // The read end of the pipe: readable while work waits.
    int wakeFd() const { return pipe_[0]; }

    // The calling thread is the window thread from now on (the one that starts the toolkit).
    void claimWindowThread();
    // Window thread: the calling thread runs the loop from now on.
    void beginLoop();
    // Window thread: the loop is over; callers still waiting return, queued work is dropped.
    void endLoop();
    // Window thread: runs the queued work in order. onSignal runs once when a termination
    // signal arrived since the last drain.
    void drain(const std::function<void()>& onSignal);

    bool onWindowThread() const;
    bool loopRunning() const;

    // Any thread; never blocks. Dropped once the loop has ended.
    void post(std::function<void()> work);
    // Any thread: runs work on the window thread and waits for it; false when it did not run
    // because the loop has ended.
    bool call(const std::function<void()>& work);

    // While a loop runs: SIGINT, SIGTERM and SIGHUP write to this queue's pipe (the previous
    // handlers come back with unwatchSignals). One queue at a time watches.
    void watchSignals();
    void unwatchSignals();

private:
    struct Pending;
    void wake();

    const bool inlineBeforeLoop_;
    int pipe_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::condition_variable done_;
    std::deque<std::shared_ptr<Pending>> queue_;
    std::thread::id windowThread_;
    enum class State { NotStarted, Running, Ended } state_ = State::NotStarted;
    bool woken_ = false;
};

} // namespace vrn::ui
