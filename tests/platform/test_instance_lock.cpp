/*
 * Checks that a named lock has one holder at a time, inside the process and against a second
 * process, and that its file lands in the expected folder. The fixture points XDG_RUNTIME_DIR
 * below its own temporary folder before each test and puts the old variables back afterwards. The
 * tests then acquire, move and end locks, with flock(1) as the outside observer of the same file.
 */
#include "platform/system/instance_lock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform_test_support.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace vrn;

namespace {

class InstanceLockTest : public vrn::testing::TempFolderTest {
protected:
    InstanceLockTest() : TempFolderTest("vorn-lock") {}
    void SetUp() override {
        fs::create_directories(folder / "runtime");
        // Both variables are saved before a test can change them; the last test unsets one and
        // overwrites the other.
        save("XDG_RUNTIME_DIR", savedRuntime);
        save("TMPDIR", savedTmp);
        ::setenv("XDG_RUNTIME_DIR", (folder / "runtime").c_str(), 1);
    }
    void TearDown() override {
        restore("XDG_RUNTIME_DIR", savedRuntime);
        restore("TMPDIR", savedTmp);
    }
    // An unset variable is kept as nullopt, distinct from one set to empty text, so restore knows
    // when to unset.
    static void save(const char* name, std::optional<std::string>& slot) {
        const char* value = std::getenv(name);
        slot = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& slot) {
        if (slot)
            ::setenv(name, slot->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Exit status of flock(1) trying the lock file without waiting: 0 free, 1 held.
    static int otherProcessTries(const fs::path& file) {
        // posix_spawnp takes non-const char pointers, so the words live in writable strings that
        // last until the call returns.
        std::string program = "flock", noWait = "-n", path = file.string(), command = "true";
        char* argv[] = {program.data(), noWait.data(), path.data(), command.data(), nullptr};
        pid_t child = 0;
        if (::posix_spawnp(&child, "flock", nullptr, nullptr, argv, environ) != 0)
            return -1;
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child ended by a signal gives -1, as a failed start does, so neither can pass for 0 or
        // 1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::optional<std::string> savedRuntime, savedTmp;
};

} // namespace

TEST_F(InstanceLockTest, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
    auto first = InstanceLock::acquire("Local\\$VORN$");
    ASSERT_TRUE(first.has_value());
    // The backslash and both dollar signs each become an underscore: Local\$VORN$ gives
    // Local__VORN_.
    EXPECT_EQ(first->path(), folder / "runtime" / "vorn-Local__VORN_.lock");
    EXPECT_FALSE(InstanceLock::acquire("Local\\$VORN$").has_value());
    EXPECT_EQ(otherProcessTries(first->path()), 1);

    // Another name is another lock.
    EXPECT_TRUE(InstanceLock::acquire("Other").has_value());

    // Moving keeps the lock; ending the holder frees it.
    InstanceLock moved = std::move(*first);
    // Destroys the moved-from object, which must not release the lock that moved now holds.
    first.reset();
    EXPECT_FALSE(InstanceLock::acquire("Local\\$VORN$").has_value());
    { [[maybe_unused]] InstanceLock gone = std::move(moved); }
    EXPECT_EQ(otherProcessTries(folder / "runtime" / "vorn-Local__VORN_.lock"), 0);
    EXPECT_TRUE(InstanceLock::acquire("Local\\$VORN$").has_value());
}

TEST_F(InstanceLockTest, NamesNeverLeaveTheRuntimeFolder) {
    auto lock = InstanceLock::acquire("../../etc/x");
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(lock->path().parent_path(), folder / "runtime");
    // Slashes become underscores and dots stay, so ../../etc/x turns into the single file name
    // part .._.._etc_x.
    EXPECT_EQ(lock->path().filename(), "vorn-.._.._etc_x.lock");
}

TEST_F(InstanceLockTest, WithoutARuntimeFolderAPrivateTemporaryFolderIsUsed) {
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", folder.c_str(), 1);
    const fs::path expected = folder / ("vorn-" + std::to_string(::getuid()));
    EXPECT_EQ(gf_runtimeFolder(), expected);
    struct stat info {};
    ASSERT_EQ(::stat(expected.c_str(), &info), 0);
    // The mask drops the file type bits; what remains must be access for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700U);
    EXPECT_TRUE(InstanceLock::acquire("Local\\$VORN$").has_value());

    // A folder that others may write into is not trusted.
    fs::permissions(expected, fs::perms::all);
    // The folder already exists with mode 0777 here, so its permissions must be checked on reuse,
    // not just set on creation.
    EXPECT_THROW(gf_runtimeFolder(), std::system_error);
    EXPECT_THROW(InstanceLock::acquire("Local\\$VORN$"), std::system_error);
}
