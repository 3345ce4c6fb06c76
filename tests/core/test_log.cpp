/*
 * Opens, rotates, writes and closes the program log as real files in a folder of the test's own,
 * then compares their text. The log folder, the clock and the stop flags are shared by the whole
 * program, so the fixture sets the folder before each test and puts all of them back afterwards.
 * Writers do nothing until gf_openLog() has succeeded, and most tests close the log before they
 * read it.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "core/program_state.h"
#include "core/timeutil.h"
#include "core_test_support.h"

namespace fs = std::filesystem;
using namespace vrn;
using vrn::testing::readFile;

namespace {

// Binary mode keeps line feeds as they are, and the temporary stream closes at the end of the
// statement, so the text is on disk when this returns.
void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// 15 December 2026 06:25:04 UTC.
UnixSeconds fixedClock() {
    return 1797315904;
}

class LogTest : public vrn::testing::TempFolderTest {
protected:
    LogTest() : TempFolderTest("vorn-log") {}
    void SetUp() override { gf_setLogFolder(folder); }
    void TearDown() override {
        // A test may end with the log still open, so it is closed before the folder is taken away.
        gf_closeLog();
        gf_setLogFolder({});
        gf_setSystemClock(nullptr);
        stopRequested = false;
        windowClosing = false;
    }
    // The log's content after its opening line.
    std::string body() const { return vrn::testing::afterFirstLine(readFile(folder / "Log.txt")); }
};

TEST_F(LogTest, OpeningLineNamesTimeVersionAndSimulators) {
    // Must come before the opening, which writes the time into the first line.
    gf_setSystemClock(fixedClock);
    gf_openLog();
    gf_closeLog();
    EXPECT_EQ(readFile(folder / "Log.txt"),
              "Tue Dec 15 06:25:04 2026 (utc) VORN version 11.10.8 for MSFS 2020/2024\n");
}

TEST_F(LogTest, OpeningKeepsThreeGenerations) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> before;
        std::map<std::string, std::string> after; // "" = must not exist; Log.txt not checked
    };
    // The shift copies from the oldest down: Log00 to Log000, Log0 to Log00, then Log to Log0. In
    // the last case there is no Log0 to overwrite Log00, so L00 ends up in both Log00 and Log000.
    const std::vector<Case> cases{
        {"no earlier logs", {}, {{"Log0.txt", ""}, {"Log00.txt", ""}, {"Log000.txt", ""}}},
        {"two present",
         {{"Log.txt", "L"}, {"Log0.txt", "L0"}},
         {{"Log0.txt", "L"}, {"Log00.txt", "L0"}, {"Log000.txt", ""}}},
        {"all four present",
         {{"Log.txt", "L"}, {"Log0.txt", "L0"}, {"Log00.txt", "L00"}, {"Log000.txt", "L000"}},
         {{"Log0.txt", "L"}, {"Log00.txt", "L0"}, {"Log000.txt", "L00"}}},
        {"gap without Log0",
         {{"Log.txt", "L"}, {"Log00.txt", "L00"}},
         {{"Log0.txt", "L"}, {"Log00.txt", "L00"}, {"Log000.txt", "L00"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, so files left by the case before would count as earlier
        // generations.
        for (const auto& entry : fs::directory_iterator(folder)) {
            fs::remove(entry.path());
        }
        for (const auto& [name, text] : c.before) {
            writeFile(folder / name, text);
        }
        gf_openLog();
        gf_log("new");
        gf_closeLog();
        EXPECT_TRUE(readFile(folder / "Log.txt").ends_with("\nnew\n"));
        for (const auto& [name, text] : c.after) {
            if (text.empty()) {
                EXPECT_FALSE(fs::exists(folder / name)) << name;
            } else {
                EXPECT_EQ(readFile(folder / name), text) << name;
            }
        }
    }
}

TEST_F(LogTest, GenerationsInsertZerosBeforeTheLastDot) {
    writeFile(folder / "a.b.txt", "x");
    writeFile(folder / "a.b0.txt", "x0");
    EXPECT_TRUE(gf_saveUpto3GenerationsOf(folder / "a.b.txt"));
    EXPECT_EQ(readFile(folder / "a.b0.txt"), "x");
    EXPECT_EQ(readFile(folder / "a.b00.txt"), "x0");
    EXPECT_FALSE(fs::exists(folder / "a.b000.txt"));
    // The source is copied and not moved, so it is still there after the shift.
    EXPECT_EQ(readFile(folder / "a.b.txt"), "x");

    // A dot in the folder's name is not the file's extension.
    fs::create_directories(folder / "dir.d");
    writeFile(folder / "dir.d" / "plain", "p");
    // A name without a dot has no place for the zeros, so the call returns false.
    EXPECT_FALSE(gf_saveUpto3GenerationsOf(folder / "dir.d" / "plain"));
    EXPECT_FALSE(fs::exists(folder / "dir0.d"));
}

TEST_F(LogTest, AFailedCopyIsReported) {
    writeFile(folder / "f.txt", "x");
    fs::create_directories(folder / "f0.txt" / "blocker"); // a folder cannot be overwritten by a file
    EXPECT_FALSE(gf_saveUpto3GenerationsOf(folder / "f.txt"));
}

TEST_F(LogTest, WritersAddTheirPrefixAndOneLineFeed) {
    gf_openLog();
    gf_log("plain");
    // Only the end of the text gets an added line feed; the one inside is written unchanged.
    gf_log("two\nlines");
    gf_logWarning("warned");
    gf_logIndented("detail");
    gf_logFlush("flushed");
    gf_log("{} of {} {}", 3, "x", 2.5);
    // A single ready-made string is not read as a format, so text from outside may contain braces.
    gf_log(std::string("{} kept as it is"));
    {
        // The locked writer expects its caller to hold g_logMutex; holding it over both calls
        // keeps other threads from writing between the two lines.
        std::lock_guard lock(g_logMutex);
        gf_writeLogLineLocked("block 1");
        gf_writeLogLineLocked("block 2");
    }
    gf_closeLog();
    EXPECT_EQ(body(),
              "plain\ntwo\nlines\n==> warned\n          detail\nflushed\n3 of x 2.5\n{} kept as it is\n"
              "block 1\nblock 2\n");
}

TEST_F(LogTest, WarningsReachTheFileAtOnce) {
    gf_openLog();
    gf_logWarning("urgent");
    // Read while the log is still open, so a warning that waited in a buffer for the close would
    // fail here.
    EXPECT_TRUE(readFile(folder / "Log.txt").ends_with("==> urgent\n"));
}

TEST_F(LogTest, StopFlagsSilenceOnlyTheStoppingWriter) {
    gf_openLog();
    // Each flag is raised alone, to show that either one is enough to drop a line.
    stopRequested = true;
    gf_logUnlessStopping("dropped 1");
    stopRequested = false;
    windowClosing = true;
    gf_logUnlessStopping("dropped {}", 2);
    gf_log("kept");
    windowClosing = false;
    gf_logUnlessStopping("shown");
    gf_closeLog();
    EXPECT_EQ(body(), "kept\nshown\n");
}

TEST_F(LogTest, WritersAreSilentWhileTheLogIsClosed) {
    gf_log("before");
    gf_logWarning("before");
    {
        std::lock_guard lock(g_logMutex);
        gf_writeLogLineLocked("before");
    }
    EXPECT_FALSE(fs::exists(folder / "Log.txt"));
}

TEST_F(LogTest, UnopenableLogThrowsWithTheWholePathAndTheReason) {
    gf_setLogFolder(folder / "missing");
    try {
        gf_openLog();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to write file " +
                                             fs::absolute(folder / "missing" / "Log.txt").string() +
                                             ": No such file or directory");
    }
    // A failed opening leaves the log closed, so writers stay harmless instead of throwing.
    gf_log("nothing happens");
}

TEST_F(LogTest, LinesFromManyThreadsNeverInterleave) {
    gf_openLog();
    constexpr int kThreads = 6;
    constexpr int kLines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                if (i % 2 == 0) {
                    // Each thread has its own filler letter, such as 50 times "c" for thread 2, so
                    // a mix of two threads' text shows up in the filler. Even lines are plain and
                    // odd ones are warnings, which mixes both writers.
                    gf_log("thread {} line {} {}", t, i, std::string(50, 'a' + t));
                } else {
                    gf_logWarning("thread {} line {} {}", t, i, std::string(50, 'a' + t));
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    gf_closeLog();
    std::istringstream lines(body());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        const bool warning = line.starts_with("==> ");
        // Takes off the four characters of the warning prefix, so both kinds of line split into
        // the same five words.
        std::istringstream words(warning ? line.substr(4) : line);
        std::string thread, lineWord, filler;
        int t = -1, i = -1;
        words >> thread >> t >> lineWord >> i >> filler;
        ASSERT_EQ(filler, std::string(50, 'a' + t)) << line;
        EXPECT_EQ(warning, i % 2 == 1) << line;
    }
    // 6 threads with 400 lines each must give 2400 lines, so none is lost or split.
    EXPECT_EQ(count, kThreads * kLines);
}

TEST(LogBanner, FramesATextOrFillsTheWidth) {
    struct Case {
        int fill, extra;
        bool leading, trailing;
        const char* text;
        std::string expected;
    };
    // With a text, a fill of 70 gives 34 stars on each side; with "parameters" and its two blanks
    // that makes 80 characters. Without a text the stars number fill plus extra, 70 + 10 = 80, and
    // an odd 71 comes out as 72. A text that does not fit stands without stars but keeps its line
    // feeds.
    const std::vector<Case> cases{
        {70, 0, true, false, "parameters",
         "\n" + std::string(34, '*') + " parameters " + std::string(34, '*')},
        {70, 10, false, true, "", std::string(80, '*') + "\n"},
        {71, 0, false, false, "", std::string(72, '*')},
        {10, 0, true, true, "a text that does not fit", "\na text that does not fit\n"},
        {12, 0, false, false, "ten chars.", "ten chars."}, // 10 + 2 is not below 12
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gf_makeBannerLine(c.fill, c.extra, c.leading, c.trailing, c.text), c.expected) << c.text;
    }
}

} // namespace
