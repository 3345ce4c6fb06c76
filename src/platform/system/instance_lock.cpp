/*
 * Turns a lock name into a file in a per-user folder and holds an exclusive flock on it. acquire
 * finds the folder, opens the file and tries the lock once; the resulting object owns the
 * descriptor, and closing that descriptor releases the lock. Moves hand the descriptor on, with -1
 * marking an object that owns nothing.
 */
#include "platform/system/instance_lock.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vrn {

namespace {

[[noreturn]] void lf_throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// As an example, the name Local\$VORN$ gives vorn-Local__VORN_.lock; replacing slashes keeps the
// file directly inside the runtime folder.
std::string lf_lockFileName(std::string_view name) {
    std::string file = "vorn-";
    for (char c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '_' || c == '-';
        file += plain ? c : '_';
    }
    return file + ".lock";
}

} // namespace

std::filesystem::path gf_runtimeFolder() {
    if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value != nullptr && *value == '/')
        return value;

    // A shared temporary folder: use a folder of our own, and only when nobody else made it.
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path base = (tmp != nullptr && *tmp == '/') ? tmp : "/tmp";
    std::filesystem::path folder = base / ("vorn-" + std::to_string(::getuid()));
    // EEXIST is normal after an earlier run; the checks below decide whether that folder is
    // acceptable.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        lf_throwErrno("mkdir " + folder.string());
    struct stat info {};
    // lstat does not follow a symbolic link, so a link in the folder's place fails the S_ISDIR
    // test.
    if (::lstat(folder.c_str(), &info) != 0)
        lf_throwErrno("lstat " + folder.string());
    // 077 selects the rights of group and others: mode 0755 leaves 055 and is refused, 0700 leaves
    // 0.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
        throw std::system_error(EPERM, std::generic_category(), "unsafe runtime folder " + folder.string());
    return folder;
}

std::optional<InstanceLock> InstanceLock::acquire(std::string_view name) {
    std::filesystem::path path = gf_runtimeFolder() / lf_lockFileName(name);
    // Without O_CLOEXEC a started program would inherit the descriptor and could keep the lock
    // after this process ends.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        lf_throwErrno("open " + path.string());
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // close may change errno, so the flock error is kept first.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return std::nullopt;
        errno = error;
        lf_throwErrno("flock " + path.string());
    }
    return InstanceLock(fd, std::move(path));
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

// The file stays: removing it would let a third process lock a new file while a second one
// still waits on the old one.
InstanceLock::~InstanceLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace vrn
