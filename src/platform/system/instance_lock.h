// The single-instance guard: the named mutex of the program, kept as an exclusive lock
// (flock) on a file in the runtime folder. The lock lives as long as the object; the system
// drops it when the process ends in any way.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vrn {

// $XDG_RUNTIME_DIR when it names an absolute folder; else a private folder "vorn-<uid>" in the
// system's temporary folder, created with mode 0700 and refused when another user owns it.
// Throws std::system_error when that folder cannot be made safe.
std::filesystem::path gf_runtimeFolder();

class InstanceLock {
public:
    // Takes the lock named `name` (for instance "Local\\$VORN$"; characters outside
    // [A-Za-z0-9._-] become '_' in the file name). Nothing when another holder has it, in this
    // or another process. Throws std::system_error when the lock file cannot be opened.
    static std::optional<InstanceLock> acquire(std::string_view name);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    const std::filesystem::path& path() const { return path_; }

private:
    InstanceLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::filesystem::path path_;
};

} // namespace vrn
