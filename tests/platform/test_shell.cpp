/*
 * Checks how paths are handed to an external opener, how its outcome becomes true or false, and
 * how the process-wide shell is replaced. The fixture writes a small script as the opener; a test
 * runs it through SystemShell and then reads the files the script left behind. Further tests cover
 * the environment filter, the recording shell, elevation and nested timer periods.
 */
#include "platform/system/shell.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <unistd.h>

#include "platform/system/elevation.h"
#include "platform/system/timer_period.h"
#include "platform_test_support.h"

namespace fs = std::filesystem;
using namespace vrn;
using vrn::testing::readFile;

namespace {

// A stand-in for xdg-open: writes its arguments, one per line, and its environment, then exits
// with the status named in its folder's "status" file.
class ShellTest : public vrn::testing::TempFolderTest {
protected:
    ShellTest() : TempFolderTest("vorn-shell") {}
    void SetUp() override {
        opener = folder / "fake-open";
        std::ofstream(opener) << "#!/bin/sh\n"
                                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                              << (folder / "args").string() << "\"\n"
                              << "env > \"" << (folder / "env").string() << "\"\n"
                              << "exit $(cat \"" << (folder / "status").string() << "\")\n";
        // The script needs its execute bit before it can be started as a program.
        fs::permissions(opener, fs::perms::owner_all);
        // The script reads this file when it runs, so a test changes the exit status by rewriting
        // the file.
        std::ofstream(folder / "status") << "0";
        ::setenv("VORN_SERVICE_KEY", "must-not-leak", 1);
    }
    void TearDown() override { ::unsetenv("VORN_SERVICE_KEY"); }
    fs::path opener;
};

} // namespace

TEST_F(ShellTest, OpensWithAnArgumentVectorAndWithoutVornSettings) {
    SystemShell shell(opener.string());
    // Were this name passed through a shell, it would be split at the spaces and touch would
    // create pwned, in the working directory or in the test's folder.
    const fs::path target = folder / "a folder; $(touch pwned) `x` 'q'";
    EXPECT_TRUE(shell.open(target));
    EXPECT_EQ(readFile(folder / "args"), target.string() + "\n"); // one argument, unchanged
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(folder / "pwned"));
    const std::string environment = readFile(folder / "env");
    // VORN_SERVICE_KEY from SetUp would be found here if it were passed on; the PATH check below
    // shows that the rest was not dropped too.
    EXPECT_EQ(environment.find("VORN_"), std::string::npos);
    EXPECT_NE(environment.find("PATH="), std::string::npos);
}

TEST_F(ShellTest, AFailingOrMissingHandlerIsAFailure) {
    std::ofstream(folder / "status") << "3";
    EXPECT_FALSE(SystemShell(opener.string()).open(folder));
    EXPECT_FALSE(SystemShell((folder / "no-such-program").string()).open(folder));
}

TEST_F(ShellTest, AHandlerThatKeepsRunningCountsAsStarted) {
    // Rewriting the file keeps its execute bit. The script's two seconds far outlast the 50 ms
    // given to the shell.
    std::ofstream(opener) << "#!/bin/sh\nsleep 2\n";
    EXPECT_TRUE(SystemShell(opener.string(), std::chrono::milliseconds(50)).open(folder));
}

TEST(Environment, VornVariablesAreLeftOut) {
    // Only names that start with VORN_ go: XVORN_ has it further in, and VORN lacks the
    // underscore. The null pointer ends the list, as in environ.
    const char* entries[] = {"PATH=/bin", "VORN_DATA_KEY=00", "XVORN_=1", "VORN=2", "HOME=/root", nullptr};
    EXPECT_EQ(gf_environmentWithoutVorn(entries),
              (std::vector<std::string>{"PATH=/bin", "XVORN_=1", "VORN=2", "HOME=/root"}));
}

TEST(ShellReplacement, TestsInstallARecordingShell) {
    auto recording = std::make_shared<RecordingShell>();
    auto previous = gf_setShell(recording);
    ASSERT_NE(previous, nullptr);
    recording->setOpenResult(false);
    EXPECT_FALSE(gf_shell()->open("/x/y"));
    gf_shell()->messageBox("Could not open folder with parameters.xml", "VORN", MessageBoxIcon::Warning);
    EXPECT_EQ(recording->openedPaths(), std::vector<fs::path>{"/x/y"});
    ASSERT_EQ(recording->messageBoxes().size(), 1U);
    EXPECT_EQ(recording->messageBoxes()[0].caption, "VORN");
    EXPECT_EQ(recording->messageBoxes()[0].icon, MessageBoxIcon::Warning);

    // The shell is shared by the whole process, so the recording one must not stay installed for
    // later tests.
    gf_setShell(nullptr); // back to a real shell
    EXPECT_NE(std::dynamic_pointer_cast<SystemShell>(gf_shell()), nullptr);
}

TEST(SystemServices, ElevationIsRootAndTimerPeriodsNest) {
    EXPECT_EQ(gf_isElevated(), ::geteuid() == 0);
    // Both periods are alive together and end in reverse order, inner first.
    TimerPeriod outer(1);
    TimerPeriod inner(1);
}
