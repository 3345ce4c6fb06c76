// The folder walk of the airport scan and its tasks: what is read and skipped, link loops and
// unreadable folders, failing, held and timed-out tasks, and stops.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/scan_tasks.h"
#include "core/settings.h"
#include "core/textfile.h"
#include "stands/airport_scan.h"
#include "test_airport_scan_support.h"

namespace vrn::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

// Polls for at most 2000 times 10 ms, about 20 s, and then reads the counter once more. False
// means that a task is still running.
bool lf_waitForNoTasks() {
    for (int i = 0; i < 2000 && runningScanTasks.load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return runningScanTasks.load() == 0;
}

// The scan's options, its task counter and its limit are globals shared by all tests, so they are
// set anew before each test, and the options are reset after it as well.
class AirportScanWalk : public ScanFolderTest {
protected:
    void SetUp() override {
        // Must come first: the folders below are built on paths that the base fixture prepares.
        ScanFolderTest::SetUp();
        community = folder / "sim" / "Community";
        fs::create_directories(community);
        fs::create_directories(airportsFolder / "my_thirdparty");
        fs::create_directories(airportsFolder / "my_simaddon");
        fs::create_directories(tbloFolder);
        gf_airportScanOptions() = AirportScanOptions{};
        // Long enough for ordinary tasks to finish. Tests about hanging tasks shorten it.
        gf_airportScanOptions().taskWait = std::chrono::milliseconds(2000);
        runningScanTasks = 0;
        scanTaskLimit = 2;
    }
    void TearDown() override {
        // A task can outlive its scan. It has to end before the options are reset and the base
        // fixture is torn down, as it may still use both.
        EXPECT_TRUE(lf_waitForNoTasks());
        gf_airportScanOptions() = AirportScanOptions{};
        ScanFolderTest::TearDown();
    }
    // A stand file named after the airport is the sign that its scenery file was read.
    bool generated(const std::string& icao) const {
        return fs::exists(airportsFolder / "my_thirdparty" / (icao + ".xml"));
    }
    // The scan's own report, a different file from the program log that logText() returns.
    std::string report() const { return readFile(gf_airportsScanLogPath()); }

    fs::path community;
};

TEST_F(AirportScanWalk, ReadsOnlyTheFilesItMay) {
    writeAirportBgl(community / "pkg" / "scenery" / "EDDL.bgl", "EDDL");
    writeAirportBgl(community / "My-Aircraft-Pack" / "EDDF.bgl", "EDDF");
    // This folder and the one of the next file differ only in the case of one letter. "statics" is
    // skipped and "Statics" is read, so that comparison respects case.
    writeAirportBgl(community / "pkg" / "statics" / "EDDM.bgl", "EDDM");
    writeAirportBgl(community / "pkg" / "Statics" / "EGLL.bgl", "EGLL");
    writeAirportBgl(community / "pkg" / "afcad updates" / "EDLW.bgl", "EDLW");
    writeAirportBgl(community / "pkg" / "x_heliports.bgl", "LOWW");
    // The extension, in contrast, is accepted in capitals. The .bg file below shows that it must
    // still be complete.
    writeAirportBgl(community / "pkg" / "upper" / "KABC.BGL", "KABC");
    writeAirportBgl(community / "pkg" / "notbgl" / "KMCI.bg", "KMCI");
    // Opening a pipe for reading blocks until somebody writes to it. If the walk took it for a
    // scenery file, its task would hang.
    ASSERT_EQ(::mkfifo((community / "pkg" / "pipe.bgl").c_str(), 0644), 0);

    EXPECT_TRUE(gf_runAirportScan({community}));
    for (const char* read : {"EDDL", "EGLL", "KABC"})
        EXPECT_TRUE(generated(read)) << read;
    for (const char* skipped : {"EDDF", "EDDM", "EDLW", "LOWW", "KMCI"})
        EXPECT_FALSE(generated(skipped)) << skipped;
    EXPECT_THAT(report(), HasSubstr("Scanning for addon  airports in " + community.string() + "\n"));
}

TEST_F(AirportScanWalk, FollowsLinksButEntersEachFolderOnce) {
    // Lies outside the community folder, so EDDL can only be found through the link.
    writeAirportBgl(folder / "elsewhere" / "EDDL.bgl", "EDDL");
    writeAirportBgl(community / "pkg" / "EGLL.bgl", "EGLL");
    writeAirportBgl(community / "a" / "inner" / "EDDK.bgl", "EDDK");
    writeAirportBgl(community / "b" / "inner" / "EDDM.bgl", "EDDM");
    fs::create_directory_symlink(folder / "elsewhere", community / "linked-package");
    // Leads back to the folder being walked, and the next link leads to its own parent. Followed
    // without a record of visited folders, either would never end.
    fs::create_directory_symlink(community, community / "pkg" / "up");
    fs::create_directory_symlink(community / "pkg", community / "pkg" / "self");
    // A link to a sibling package, and two packages linked to each other's folders.
    fs::create_directory_symlink(community / "pkg", community / "pkg-again");
    // With the next link this makes a loop over two packages: a/inner leads to b, and b/inner
    // leads back to a.
    fs::create_directory_symlink(community / "b", community / "a" / "inner" / "to-b");
    fs::create_directory_symlink(community / "a", community / "b" / "inner" / "to-a");
    // pkg is given as a root of its own and also lies inside the first root, so the record of
    // entered folders must span all roots.
    gf_runAirportScan({community, community / "pkg"});
    // Each file once: no task of a second path of the same file.
    const std::string text = report();
    for (const char* icao : {"EDDL", "EGLL", "EDDK", "EDDM"}) {
        const std::string line = "Generated " + std::string(icao) + ".xml";
        EXPECT_NE(text.find(line), std::string::npos) << icao;
        // The first and the last occurrence are the same one, so the line is there exactly once.
        EXPECT_EQ(text.find(line), text.rfind(line)) << icao;
    }
}

TEST_F(AirportScanWalk, AnUnreadableFolderIsPassedOver) {
    writeAirportBgl(community / "a-locked" / "EDDL.bgl", "EDDL");
    writeAirportBgl(community / "b-open" / "EGLL.bgl", "EGLL");
    // The error is injected by folder name instead of by file permissions, which would not stop a
    // test run as root.
    gf_airportScanOptions().folderError = [](const fs::path& path) {
        return path.filename() == "a-locked" ? std::make_error_code(std::errc::permission_denied)
                                             : std::error_code();
    };
    gf_runAirportScan({community});
    EXPECT_FALSE(generated("EDDL"));
    EXPECT_TRUE(generated("EGLL"));
}

TEST_F(AirportScanWalk, PathLengthCountsUtf16Units) {
    // `units` counts only the filler. The path's full length is 1 for the slash, plus `units`,
    // plus the tail.
    const auto pathOf = [](const std::string& tail, std::size_t units) {
        // "/" + filler + tail, `units` UTF-16 units long (tail counted by the caller).
        return fs::path("/" + std::string(units, 'a') + tail);
    };
    // 1 + 248 = 249 units are still accepted, and one more is skipped.
    EXPECT_FALSE(gf_skipScanPath(pathOf("", 248)));
    EXPECT_TRUE(gf_skipScanPath(pathOf("", 249)));
    // U+00E9 is one unit in two bytes, U+1F600 two units in four bytes.
    EXPECT_FALSE(gf_skipScanPath(pathOf("\xC3\xA9", 247)));
    // 1 + 247 + 2 = 250 units, but only 249 characters: counting characters would wrongly accept
    // it. With one filler less, the next line is back at 249.
    EXPECT_TRUE(gf_skipScanPath(pathOf("\xF0\x9F\x98\x80", 247)));
    EXPECT_FALSE(gf_skipScanPath(pathOf("\xF0\x9F\x98\x80", 246)));
    // Short paths, so here it is the folder name that decides.
    EXPECT_TRUE(gf_skipScanPath("/x/FSLTL-traffic/a.bgl"));
    EXPECT_TRUE(gf_skipScanPath("/x/Point-Of-Interest/a.bgl"));
    EXPECT_FALSE(gf_skipScanPath("/x/airport-pack/a.bgl"));
}

TEST_F(AirportScanWalk, AFailingTaskIsLoggedAndReported) {
    vfx::BglAirport airport = airportWithStands("EDDL", 2);
    writeBytes(community / "pkg" / "broken.bgl",
               vfx::gf_damagedBglBytes(airport, vfx::BglDamage::longParkingList));
    writeAirportBgl(community / "pkg" / "good" / "EGLL.bgl", "EGLL");
    gf_runAirportScan({community});
    // The failure appears twice: in the program log with the file's path, and in the scan report
    // with the folder searched.
    EXPECT_THAT(logText(), HasSubstr("Exception in lf_processBGLfile (std::ex): " +
                                     (community / "pkg" / "broken.bgl").string() + " \xE2\x80\x94 BGL read"));
    EXPECT_THAT(report(), HasSubstr("===>  airports search in " + community.string() +
                                    " aborted, futs outer error: BGL read"));
    // One broken file must not cost the others their result.
    EXPECT_TRUE(generated("EGLL"));
}

TEST_F(AirportScanWalk, AFailingOlderTaskIsReportedWhenTheLimitIsPassed) {
    // With one task at a time, whatever the listing order, a broken file's task is collected
    // while a later file starts.
    vfx::BglAirport airport = airportWithStands("EDDL", 2);
    const std::string broken = vfx::gf_damagedBglBytes(airport, vfx::BglDamage::longParkingList);
    // Two of the three files are broken, so at least one of them is not the last in any listing
    // order and has a later file to start after it.
    writeBytes(community / "one.bgl", broken);
    writeBytes(community / "two.bgl", broken);
    writeAirportBgl(community / "three.bgl", "EGLL");
    scanTaskLimit = 1;
    gf_runAirportScan({community});
    // "inner" marks a task collected during the walk, while "outer" in the other tests marks one
    // collected after it.
    EXPECT_THAT(report(), HasSubstr("===>  airports search aborted, futs inner,\nBGL read of "));
    EXPECT_TRUE(generated("EGLL"));
}

TEST_F(AirportScanWalk, ATimedOutTaskKeepsItsSlotAndWritesNothingLate) {
    writeAirportBgl(community / "pkg" / "EDDL.bgl", "EDDL");
    // Keeps the task waiting in the hook until open() is called, so the scan is certain to run out
    // of patience first.
    TaskGate gate;
    gf_airportScanOptions().taskWait = std::chrono::milliseconds(100);
    gf_airportScanOptions().beforeTask = [&gate](const fs::path&) { gate.hold(); };
    gf_runAirportScan({community});
    // The scan has returned, but the held task still counts as running and keeps its slot.
    EXPECT_EQ(runningScanTasks.load(), 1);
    const std::string text = report();
    EXPECT_THAT(text, HasSubstr("futs outer error: Future wait timed out after 10 seconds"));
    EXPECT_THAT(text, HasSubstr("===> 1 airport scan task still running"));
    // Only now may the task go on. It finds that its time is over, so neither a stand file nor a
    // further report line may appear.
    gate.open();
    EXPECT_TRUE(lf_waitForNoTasks());
    EXPECT_FALSE(generated("EDDL"));
    EXPECT_EQ(report(), text);
}

TEST_F(AirportScanWalk, NoTaskStartsPastTheLimitHoweverLongOneHangs) {
    writeAirportBgl(community / "a" / "EDDL.bgl", "EDDL");
    writeAirportBgl(community / "b" / "EGLL.bgl", "EGLL");
    scanTaskLimit = 1;
    gf_airportScanOptions().taskWait = std::chrono::milliseconds(50);
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    TaskGate gate;
    gf_airportScanOptions().beforeTask = [&](const fs::path&) {
        const int now = ++inside;
        // Raises the maximum without a lock. A failed exchange loads the current value into
        // `most`, and the loop ends once that is no longer below `now`.
        for (int most = mostInside.load(); now > most && !mostInside.compare_exchange_weak(most, now);) {
        }
        // The count is raised before the hold and lowered after it, so a hanging task is counted
        // for as long as it hangs.
        gate.hold();
        --inside;
    };
    // The first task hangs for many slot waits; a second one would arrive meanwhile.
    std::thread opener([&gate] {
        if (gate.arrived())
            gate.arrived(2, std::chrono::milliseconds(1000));
        gate.open();
    });
    gf_runAirportScan({community});
    opener.join();
    EXPECT_EQ(mostInside.load(), 1);
    // Waiting long for a slot drops no file: both are generated in the end.
    EXPECT_TRUE(generated("EDDL"));
    EXPECT_TRUE(generated("EGLL"));
}

TEST_F(AirportScanWalk, ATaskStalledWhileWritingHoldsNeitherTheReportNorItsFiles) {
    writeAirportBgl(community / "aerosoft-eddl" / "EDDL.bgl", "EDDL");
    TaskGate gate;
    std::atomic<bool> wentOn{false};
    gf_airportScanOptions().taskWait = std::chrono::milliseconds(100);
    // This hook stops the task later than beforeTask does, in the middle of its writing. The flag
    // is set only after the gate, so it stays false while the task is held.
    gf_airportScanOptions().whileOpen = [&](const fs::path&) {
        gate.hold();
        wentOn = true;
    };
    gf_runAirportScan({community});
    EXPECT_FALSE(wentOn.load()); // the scan ended while the task was still held
    const std::string text = report();
    EXPECT_THAT(text, HasSubstr("===> 1 airport scan task still running"));
    gate.open();
    EXPECT_TRUE(lf_waitForNoTasks());
    // Shows that the task really ran on, so the missing files below are not just due to it still
    // being stuck.
    EXPECT_TRUE(wentOn.load());
    // Linked and generated had it gone on in time; now it writes nothing.
    EXPECT_FALSE(fs::exists(airportsFolder / "my_thirdparty" / "EDDL.txt"));
    EXPECT_FALSE(generated("EDDL"));
    EXPECT_EQ(report(), text);
}

TEST_F(AirportScanWalk, ATemporaryFileLeftByACrashIsNoStandFile) {
    writeBytes(airportsFolder / "my_thirdparty" / ".EDDL.xml.4242-0-17.tmp", "<root>");
    // The community folder is empty, so the result depends only on what already lies in
    // my_thirdparty. The temporary file does not count, and the plain EDDL.xml written next does.
    EXPECT_FALSE(gf_runAirportScan({community}));
    writeBytes(airportsFolder / "my_thirdparty" / "EDDL.xml", "<root/>");
    EXPECT_TRUE(gf_runAirportScan({community}));
}

TEST_F(AirportScanWalk, AStopEndsTheWalkAndTheWaits) {
    for (const char* icao : {"EDDL", "EGLL", "EDDK", "EDDM", "KABC"})
        writeAirportBgl(community / icao / (std::string(icao) + ".bgl"), icao);
    // One slot for five files: while the first task is held, the walk is stuck waiting for the
    // slot, which is the wait the stop has to end.
    scanTaskLimit = 1;
    TaskGate gate;
    // Long waits: only the stop can end them early.
    gf_airportScanOptions().taskWait = std::chrono::seconds(15);
    gf_airportScanOptions().beforeTask = [&gate](const fs::path&) { gate.hold(); };
    // Requests the stop only once a task has reached the gate, so it always meets a scan in
    // progress.
    std::thread stopper([&gate] {
        if (gate.arrived())
            gf_requestStop(ExitReason::SYSTEM_ERROR, 0);
    });
    // This entry point takes its folders and the request to scan from the settings, not from
    // arguments.
    MSFS_INSTALL_PATH.value = (folder / "sim").string();
    SCAN_AIRPORTS.value = true;
    gf_scanAddonAirports();
    stopper.join();
    EXPECT_TRUE(SCAN_AIRPORTS.value.load()); // not complete: scanned again at the next start
    const std::string text = report();
    EXPECT_THAT(text, HasSubstr("airport scan task"));
    gate.open();
    EXPECT_TRUE(lf_waitForNoTasks());
    // This includes the held task, which was let go only after the stop.
    for (const char* icao : {"EDDL", "EGLL", "EDDK", "EDDM", "KABC"})
        EXPECT_FALSE(generated(icao)) << icao;
    EXPECT_EQ(report(), text);
}

TEST_F(AirportScanWalk, ACompleteScanSwitchesTheRequestOff) {
    MSFS_INSTALL_PATH.value = (folder / "sim").string();
    SCAN_AIRPORTS.value = true;
    gf_scanAddonAirports(); // Official is missing, Community empty
    // Nothing was found, but the walk reached its end, and that alone completes the request. A
    // stopped scan leaves it on.
    EXPECT_FALSE(SCAN_AIRPORTS.value.load());
    EXPECT_THAT(logText(), HasSubstr("Official does not exist, skipped!"));
    EXPECT_THAT(logText(), HasSubstr("Warning: Scan has not found any add-on airports"));
    EXPECT_THAT(logText(),
                HasSubstr("All your third party airports are recognised, no off line learning needed."));
    // SetUp created this folder, so the scan itself must have removed it.
    EXPECT_FALSE(fs::exists(tbloFolder));
    // The new value is also saved, so the next start does not scan again.
    EXPECT_THAT(readFile(gf_parametersPath()), HasSubstr(R"(name="SCAN_AIRPORTS" value="false")"));
}

} // namespace
} // namespace vrn::test
