/*
 * Starts the desktop handler as a child process, and keeps the process-wide shell that callers
 * fetch with gf_shell. SystemShell::open filters the environment, spawns the handler and polls for
 * its exit until the limit. RecordingShell notes calls under its mutex instead. A separate mutex
 * guards the current shell, which is handed out as a shared pointer, so a caller's shell survives
 * a replacement.
 */
#include "platform/system/shell.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vrn {

Shell::~Shell() = default;

std::vector<std::string> gf_environmentWithoutVorn(const char* const* environment) {
    std::vector<std::string> result;
    for (const char* const* entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
        // Compares five characters, underscore included: VORN_X=1 is dropped, VORNX=1 stays.
        if (std::strncmp(*entry, "VORN_", 5) != 0)
            result.emplace_back(*entry);
    }
    return result;
}

SystemShell::SystemShell(std::string program, std::chrono::milliseconds waitLimit)
    : program_(std::move(program)), waitLimit_(waitLimit) {}

bool SystemShell::open(const std::filesystem::path& target) {
    std::vector<std::string> environment = gf_environmentWithoutVorn(environ);
    // These pointers refer into the strings of environment, which must stay unchanged until the
    // spawn; the list ends with a null pointer.
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string program = program_;
    std::string argument = target.string();
    char* argv[] = {program.data(), argument.data(), nullptr};

    pid_t child = 0;
    // posix_spawnp returns the error number itself, so any value other than 0 is a failure.
    if (::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return false;

    // The handler normally returns at once after starting the viewer; a slow one counts as
    // started and is reaped in the background so that it leaves no zombie.
    const auto deadline = std::chrono::steady_clock::now() + waitLimit_;
    for (;;) {
        int status = 0;
        // WNOHANG gives 0 while the child still runs, which leads on to the deadline test.
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0)
            return false;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The thread outlives this call, so it takes the process id by value.
    std::thread([child] {
        int status = 0;
        ::waitpid(child, &status, 0);
    }).detach();
    return true;
}

void SystemShell::messageBox(std::string_view text, std::string_view caption, MessageBoxIcon /*icon*/) {
    // The views need not end in a zero byte, hence the explicit lengths.
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
}

bool RecordingShell::open(const std::filesystem::path& target) {
    std::lock_guard lock(mutex_);
    opened_.push_back(target);
    return openResult_;
}

void RecordingShell::messageBox(std::string_view text, std::string_view caption, MessageBoxIcon icon) {
    std::lock_guard lock(mutex_);
    boxes_.push_back({std::string(text), std::string(caption), icon});
}

void RecordingShell::setOpenResult(bool result) {
    std::lock_guard lock(mutex_);
    openResult_ = result;
}

std::vector<std::filesystem::path> RecordingShell::openedPaths() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::vector<RecordingShell::MessageBoxCall> RecordingShell::messageBoxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
}

namespace {

std::mutex shellMutex;
std::shared_ptr<Shell>& lf_currentShell() {
    static std::shared_ptr<Shell> shell = std::make_shared<SystemShell>();
    return shell;
}

} // namespace

std::shared_ptr<Shell> gf_shell() {
    std::lock_guard lock(shellMutex);
    return lf_currentShell();
}

std::shared_ptr<Shell> gf_setShell(std::shared_ptr<Shell> shell) {
    if (!shell)
        shell = std::make_shared<SystemShell>();
    std::lock_guard lock(shellMutex);
    // After the swap the parameter holds the old shell, which goes back to the caller, for example
    // to reinstall it later.
    std::swap(lf_currentShell(), shell);
    return shell;
}

} // namespace vrn
