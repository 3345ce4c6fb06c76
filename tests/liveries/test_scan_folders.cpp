// The folder scan: the walk, the tasks and their wait, the registration step, the filters, the
// scanned-liveries file and the report files.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "core/program_state.h"
#include "core/scan_tasks.h"
#include "core/textfile.h"
#include "liveries/regcodes.h"
#include "liveries/scan_folders.h"
#include "liveries/scanned_liveries.h"
#include "test_scan_support.h"

namespace vrn::test {
namespace {

namespace fs = std::filesystem;

// An aircraft.cfg of one model with one section per title, all of one airline.
std::string cfgText(const std::string& airline, const std::string& model,
                    const std::vector<std::string>& titles, const std::string& extra = "") {
    // Sections are numbered from 0 in the order of the titles. The extra text is repeated inside
    // each section, while the model stands once in [general] and holds for them all.
    std::string text;
    int n = 0;
    for (const std::string& title : titles)
        text += "[fltsim." + std::to_string(n++) + "]\ntitle=" + title + "\nicao_airline=" + airline + "\n" +
                extra + "\n";
    return text + "[general]\nicao_type_designator=" + model + "\n";
}

// Fixture for the layer below the driver. Tests call either walk, for the folder walk alone, or
// gf_scanLiveryFolders, which also applies registrations and filters and writes the files.
class FolderScan : public ScanTest {
protected:
    void SetUp() override {
        ScanTest::SetUp();
        gf_initScanTasks();
        gf_scanOptions() = ScanOptions{};
        LIG_PRIORITIZE.value = false;
        gf_resetStopRequest();
    }
    // The wait is bounded: 2000 rounds of 5 ms give up after about ten seconds, so a task that
    // hangs can't block the test run forever.
    void TearDown() override {
        // Abandoned tasks finish before the folder goes.
        for (int i = 0; i < 2000 && runningScanTasks.load() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        gf_scanOptions() = ScanOptions{};
        gf_resetStopRequest();
        LIG_PRIORITIZE.value = false;
        ScanTest::TearDown();
    }

    // Runs the walk with a session of its own and returns the titles in the order the walk
    // delivered them. Nothing is written to the scanned-liveries file.
    std::vector<std::string> walk(const fs::path& root) {
        std::list<LiveryData> liveries;
        gf_searchLiveriesInFolder(std::make_shared<ScanSession>(), 1, root, liveries);
        return titlesOf(liveries);
    }

    // Goes through the normal reader, which puts records in order if the file isn't. A test of the
    // written order therefore has to load the XML itself.
    std::list<LiveryData> scannedFile() {
        std::list<LiveryData> liveries;
        gf_readScannedLiveries(liveries);
        return liveries;
    }
};

// The file name matches without regard to case but has to match as a whole: Aircraft.Cfg counts,
// while aircraft.cfg.bak and aircraft_old.cfg don't.
TEST_F(FolderScan, WalkFindsConfigurationFilesInWalkOrder) {
    write("pkg/a/aircraft.cfg", cfgText("DLH", "A320", {"A1", "A2"}));
    write("pkg/b/Aircraft.Cfg", cfgText("DLH", "A320", {"B1"}));
    write("pkg/c/aircraft.cfg.bak", cfgText("DLH", "A320", {"Bak"}));
    write("pkg/c/aircraft_old.cfg", cfgText("DLH", "A320", {"Old"}));
    // The x in front shows that the text is found anywhere in a folder name, and the sub folder
    // shows that everything below such a folder is left out as well.
    for (const char* excluded : {"airport", "lvfr", "mkstudios", "simwings", "fsdreamteam", "navigraph",
                                 "flytampa", "inibuilds", "_CVT_"})
        write(fs::path("pkg") / (std::string("x") + excluded) / "sub/aircraft.cfg",
              cfgText("DLH", "A320", {std::string("Excluded ") + excluded}));
    std::vector<std::string> titles = walk(folder / "pkg");
    // The order of a directory listing depends on the file system, so the titles are sorted before
    // the comparison.
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"A1", "A2", "B1"}));

    // A scanned folder whose own path holds an excluded text: only the files directly in it.
    write("airports/mine/aircraft.cfg", cfgText("DLH", "A320", {"Top"}));
    // The text "airport" is already in the root's path, so it is in the path of sub too, and sub
    // isn't entered.
    write("airports/mine/sub/aircraft.cfg", cfgText("DLH", "A320", {"Below"}));
    EXPECT_EQ(walk(folder / "airports/mine"), std::vector<std::string>{"Top"});
}

TEST_F(FolderScan, PathLengthLimitAndReaderChoice) {
    // The length of the root path plus one for the separator. With a root of 30 bytes, base is 31
    // and deepFolder(249) gets a name of 218 letters, which makes a path of exactly 249 bytes.
    const std::size_t base = gf_pathToUtf8(folder / "long").size() + 1;
    const auto deepFolder = [&](std::size_t bytes) {
        return folder / "long" / std::string(bytes - base, 'd');
    };
    writeFile(deepFolder(249) / "aircraft.cfg", cfgText("DLH", "A320", {"Entered"}));
    // One byte more than the folder above. The limit applies to the folder's path without the file
    // name: 249 bytes are entered, 250 are not.
    writeFile(deepFolder(250) / "aircraft.cfg", cfgText("DLH", "A320", {"Not entered"}));
    EXPECT_EQ(walk(folder / "long"), std::vector<std::string>{"Entered"});

    // Below ivao_x-csl the model-matching reader: model from the folder, airline from the title.
    const fs::path ivao = folder / "pkgs/ivao_x-csl/SimObjects/Airplanes/IVAO_A320";
    fs::create_directories(ivao / "texture.T");
    // There is no icao_airline and no [general] section, so the result can come only from the
    // folder name IVAO_A320 and the DLH in the title.
    writeFile(ivao / "aircraft.cfg", "[fltsim.0]\ntitle=A320 DLH by model folder\ntexture=T\n");
    // IVAO_mtl is not the package name (case-sensitive): the common reader, which needs a designator.
    writeFile(folder / "pkgs/IVAO_mtl/SimObjects/Airplanes/IVAO_A320/aircraft.cfg",
              "[fltsim.0]\ntitle=A320 DLH common\ntexture=T\n");
    EXPECT_EQ(walk(folder / "pkgs"), std::vector<std::string>{"A320 DLH by model folder"});
}

TEST_F(FolderScan, LinkedFoldersAndFilesAreWalkedThrough) {
    write("elsewhere/aircraft.cfg", cfgText("DLH", "A320", {"Linked"}));
    write("elsewhere/sub/aircraft.cfg", cfgText("DLH", "A320", {"Below linked"}));
    write("cfgs/real.cfg", cfgText("DLH", "A320", {"Linked file"}));
    fs::create_directories(folder / "pkg/own");
    // A relative link target is resolved from the folder that holds the link, so "../elsewhere"
    // seen from pkg is the folder beside pkg.
    fs::create_directory_symlink("../elsewhere", folder / "pkg/linked");
    // The link's own name decides: real.cfg wouldn't be picked up under its name but is read as
    // aircraft.cfg.
    fs::create_symlink(folder / "cfgs/real.cfg", folder / "pkg/own/aircraft.cfg");
    std::vector<std::string> titles = walk(folder / "pkg");
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"Below linked", "Linked", "Linked file"}));
}

TEST_F(FolderScan, UnreadableFoldersAreSkipped) {
    write("pkg/a/aircraft.cfg", cfgText("DLH", "A320", {"Readable"}));
    write("pkg/locked/aircraft.cfg", cfgText("DLH", "A320", {"Locked"}));
    // The hook supplies the listing error, so the test doesn't depend on the rights of the account
    // it runs under. A default error_code means no error.
    gf_scanOptions().folderError = [this](const fs::path& path) {
        return path == folder / "pkg/locked" ? std::make_error_code(std::errc::permission_denied)
                                             : std::error_code();
    };
    EXPECT_EQ(walk(folder / "pkg"), std::vector<std::string>{"Readable"});

    // Any other listing error ends the walk; what was started is still collected.
    gf_scanOptions().folderError = [](const fs::path&) { return std::make_error_code(std::errc::io_error); };
    // The error already strikes at the root, before a task could be started, so the result is
    // empty.
    EXPECT_TRUE(walk(folder / "pkg").empty());
}

TEST_F(FolderScan, WholeScanWritesFileAndLogs) {
    write("one/a/aircraft.cfg", cfgText("DLH", "A320", {"T1", "T2", "T3"}));
    write("one/b/aircraft.cfg", cfgText("BAW", "A319", {"T4", "T5"}, "atc_id=D-ACKA\n"));
    write("two/aircraft.cfg", cfgText("EWG", "A320", {"T6"}));
    // Two of the four entries are unusable, one missing and one a file. They are logged and
    // skipped, and the folders after them are still scanned.
    const auto outcome = gf_scanLiveryFolders(
        {folder / "one", folder / "missing", folder / "one/a/aircraft.cfg", folder / "two"});
    ASSERT_EQ(outcome, ScanOutcome::written);
    // After a successful write the list in memory is empty and the file is the only result. A
    // stopped scan leaves the list filled.
    EXPECT_TRUE(scannedLiveries.empty());

    const std::string log = logText();
    EXPECT_NE(log.find("5 liveries found in " + (folder / "one").string()), std::string::npos);
    EXPECT_NE(log.find("1 liverie found in " + (folder / "two").string()), std::string::npos);
    // 3 + 2 liveries from the first folder and 1 from the last.
    EXPECT_NE(log.find("6 in total"), std::string::npos);
    EXPECT_NE(log.find((folder / "missing").string() + " does not exist, skipped!"), std::string::npos);
    EXPECT_NE(log.find((folder / "one/a/aircraft.cfg").string() + " is not a folder name, skipped!"),
              std::string::npos);

    // The registration step: D-ACKA is flown by the operator CLH as a CRJ9.
    const std::list<LiveryData> file = scannedFile();
    // The file is ordered by airline, so the two records changed from BAW to CLH come first, then
    // DLH, and EWG is last.
    ASSERT_EQ(file.size(), 6u);
    EXPECT_EQ(file.front().airl, "CLH");
    EXPECT_EQ(file.front().type, "CRJ9");
    EXPECT_EQ(file.back().airl, "EWG");
    const std::string conversions = readFile(folder / "output/info/AirlineModelConversions.txt");
    // Titles are padded to 80 columns in this report. A changed airline and a changed model each
    // get a line of their own.
    EXPECT_NE(conversions.find(fmt::format("{:80} D-ACKA airl BAW => CLH\n", "T4")), std::string::npos);
    EXPECT_NE(conversions.find(fmt::format("{:80} D-ACKA model A319 => CRJ9\n", "T4")), std::string::npos);
    // Conversions count as information and not as errors, so the errors folder isn't even created.
    EXPECT_NE(log.find("\nNo errors"), std::string::npos);
    EXPECT_NE(log.find("\nInformation:"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder / "output/errors"));

    // One folder: no total.
    ASSERT_EQ(gf_scanLiveryFolders({folder / "two"}), ScanOutcome::written);
    EXPECT_EQ(logText().find("1 in total"), std::string::npos);
}

TEST_F(FolderScan, TheFileListsTheRecordsInByteOrderOfAirlineModelAndTitle) {
    // The registration step gives codes longer than eight bytes and codes that are prefixes of
    // others; the order must be that of the byte strings whatever their length.
    g_regRecords["D-LONGA"] = RegRecord{"", "A320", "LONGOPERATORONE", false};
    g_regRecords["D-LONGB"] = RegRecord{"", "A320", "LONGOPERATOR", false};
    g_regRecords["D-SHORT"] = RegRecord{"", "A3", "DL", false};
    g_regRecords["D-LTYPE"] = RegRecord{"", "A320LONGMODEL", "DLH", false};
    // The explicit length keeps the zero byte in the string. "DL" with a zero byte sorts after
    // "DL" and before "DLH"; a comparison padded with zeros would take the first two as equal and
    // give T2, T3, T7.
    g_regRecords["D-ZEROS"] = RegRecord{"", "A3", std::string("DL\0", 3), false};
    std::string text;
    const std::pair<const char*, const char*> sections[] = {
        {"T9", "D-LONGA"}, {"T8", "D-LONGB"}, {"T7", "D-SHORT"}, {"T6", "D-LTYPE"}, {"T5", ""},
        {"T4", "D-LONGA"}, {"T3", "D-ZEROS"}, {"T2", "D-SHORT"}, {"T1", ""}};
    int n = 0;
    // The titles count down from T9, so the input is far from the expected order. A section
    // without a registration keeps DLH and A320.
    for (const auto& [title, reg] : sections)
        text += fmt::format("[fltsim.{}]\ntitle={}\nicao_airline=DLH\n{}\n", n++, title,
                            *reg == '\0' ? "" : fmt::format("atc_id={}", reg));
    write("p/aircraft.cfg", text + "[general]\nicao_type_designator=A320\n");
    ASSERT_EQ(gf_scanLiveryFolders({folder / "p"}), ScanOutcome::written);

    // As written, not as read back (the reader sorts a file that is out of order).
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(gf_scannedLiveriesPath().c_str()));
    std::vector<std::string> written;
    for (const pugi::xml_node livery : document.child("root").child("liveries").children("liv"))
        written.push_back(livery.attribute("title").value());
    // By airline DL, DL with a zero byte, DLH, LONGOPERATOR, LONGOPERATORONE. Within DLH the model
    // A320 comes before A320LONGMODEL, and records with equal codes follow their titles, as T1 and
    // T5 do.
    EXPECT_EQ(written, (std::vector<std::string>{"T2", "T7", "T3", "T1", "T5", "T6", "T8", "T4", "T9"}));
}

TEST_F(FolderScan, DontUseTitlesOfTheUsersFilesAreLeftOut) {
    write("p/aircraft.cfg", cfgText("DLH", "A320", {"Wanted", "Unwanted"}));
    // A line holding just a title excludes that livery, and the extension is accepted in capitals.
    write("input/my_regcodes/mine.TXT", "Unwanted\n");
    ASSERT_EQ(gf_scanLiveryFolders({folder / "p"}), ScanOutcome::written);
    EXPECT_EQ(titlesOf(scannedFile()), std::vector<std::string>{"Wanted"});
    // And those of the AI registration-code file, whose decrypted copy is gone afterwards.
    writeFile(gf_aigRegcodesEncPath(),
              encryptBytes(xmlFile(R"(<AIG-regcodes><livery title="Wanted"/></AIG-regcodes>)")));
    // One title is now excluded by each source, so none is left and the scan reports nothingFound.
    ASSERT_EQ(gf_scanLiveryFolders({folder / "p"}), ScanOutcome::nothingFound);
    EXPECT_FALSE(fs::exists(gf_aigRegcodesXmlPath()));
    fs::remove(gf_aigRegcodesEncPath());
    // The titles are refreshed for every scan.
    fs::remove(folder / "input/my_regcodes/mine.TXT");
    // With both sources removed the two titles are back, so no exclusion is carried over from an
    // earlier scan.
    ASSERT_EQ(gf_scanLiveryFolders({folder / "p"}), ScanOutcome::written);
    EXPECT_EQ(titlesOf(scannedFile()), (std::vector<std::string>{"Unwanted", "Wanted"}));
}

TEST_F(FolderScan, PriorityKeepsTheFirstFolderOfEachModel) {
    write("f1/aircraft.cfg", cfgText("DLH", "A320", {"T1"}));
    write("f2/a/aircraft.cfg", cfgText("DLH", "A320", {"T2"}));
    write("f2/b/aircraft.cfg", cfgText("DLH", "A321", {"T3"}));
    // The order of the folders decides: f1 already supplied DLH with the A320, so T2 is dropped,
    // while the A321 of T3 is new and stays.
    LIG_PRIORITIZE.value = true;
    ASSERT_EQ(gf_scanLiveryFolders({folder / "f1", folder / "f2"}), ScanOutcome::written);
    EXPECT_EQ(titlesOf(scannedFile()), (std::vector<std::string>{"T1", "T3"}));
    LIG_PRIORITIZE.value = false;
    ASSERT_EQ(gf_scanLiveryFolders({folder / "f1", folder / "f2"}), ScanOutcome::written);
    EXPECT_EQ(titlesOf(scannedFile()), (std::vector<std::string>{"T1", "T2", "T3"}));
}

TEST_F(FolderScan, ReportFilesOfOneScan) {
    // The second Good is a duplicate title, and the two [fltsim.5] sections are identical and have
    // no title.
    write("p/a/aircraft.cfg", cfgText("DLH", "A320", {"Good", "Good"}) +
                                  "[fltsim.5]\nicao_airline=DLH\n[fltsim.5]\nicao_airline=DLH\n");
    write("p/b/aircraft.cfg", cfgText("ZQX", "C172", {"Private"}));
    write("p/c/aircraft.cfg", cfgText("DLH", "QQQ1", {"Bad model"}));
    write("p/d/aircraft.cfg", "[GENERAL]\nicao_type_designator=A320\n");
    write("p/e/aircraft.cfg", cfgText("DLH", "B77F", {"Fixed"}));
    // A file that isn't one of the scan's reports. It is there to make the clean-up before the
    // scan log a problem, which must not stop the scan.
    write("output/errors/user.txt", "mine");
    write("output/errors/Fixes.txt", "old fix\n");
    ASSERT_EQ(gf_scanLiveryFolders({folder / "p"}), ScanOutcome::written);

    const std::string log = logText();
    // The comparison covers the whole file, so it also shows that the old line is gone and the
    // report wasn't appended to.
    EXPECT_EQ(readFile(folder / "output/errors/Fixes.txt"),
              fmt::format("Model fix: B77F found in {} changed into B77L\n",
                          (folder / "p/e/aircraft.cfg").string()));
    EXPECT_NE(log.find("problems with removing previous files: "), std::string::npos);
    EXPECT_NE(log.find("\nErrors:"), std::string::npos);
    EXPECT_NE(log.find("1 invalid airline code, see "), std::string::npos);
    EXPECT_NE(log.find("1 invalid model code, see "), std::string::npos);
    EXPECT_NE(log.find("1 code fixes, see "), std::string::npos);
    EXPECT_NE(log.find("1 empty aircraft.cfg files, see "), std::string::npos);
    EXPECT_EQ(readFile(folder / "output/info/AircraftCfgWithNoFltsimSection.txt"),
              (folder / "p/d/aircraft.cfg").string() + "\n");
    EXPECT_EQ(readFile(folder / "output/errors/InvalidAircraftCodes.txt"),
              fmt::format("{:16} in {}\n", "QQQ1", (folder / "p/c/aircraft.cfg").string()));

    // The incomplete sections come sorted, repeated lines once; the log counts them all.
    const std::string incomplete = readFile(folder / "output/errors/IncompleFltsimSections.txt");
    EXPECT_NE(incomplete.find("title 'Good' already exists"), std::string::npos);
    EXPECT_NE(incomplete.find("misses title"), std::string::npos);
    // The log counts four reports, the file has three lines: one line occurred twice and was
    // written once.
    EXPECT_NE(log.find("4 incomplete [fltsim.x] sections, see "), std::string::npos);
    std::vector<std::string> lines;
    gf_splitLines(incomplete, lines);
    EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
    EXPECT_EQ(lines.size(), 3u);
    // An unknown airline is reported but its livery is kept, while an unknown model drops the
    // livery. Fixed follows Good because its model is now B77L.
    EXPECT_EQ(titlesOf(scannedFile()), (std::vector<std::string>{"Good", "Fixed", "Private"}));

    // The next scan starts with empty lists: the fix of this scan is not written again.
    fs::remove(folder / "output/errors/user.txt");
    // The folder with the B77F goes too, so a Fixes.txt after the second scan could only come from
    // lists that weren't emptied.
    fs::remove_all(folder / "p/e");
    ASSERT_EQ(gf_scanLiveryFolders({folder / "p"}), ScanOutcome::written);
    EXPECT_FALSE(fs::exists(folder / "output/errors/Fixes.txt"));
}

TEST_F(FolderScan, AReportLineWithALineBreakIsLeftOut) {
    write("p/ok/aircraft.cfg", cfgText("DLH", "A320", {"T"}));
    // The line break is part of the folder name. Written out, this path would fill two lines of a
    // report that has one path per line.
    write("p/two\nlines/aircraft.cfg", "[GENERAL]\nicao_type_designator=A320\n");
    write("p/plain/aircraft.cfg", "[GENERAL]\nicao_type_designator=A320\n");
    ASSERT_EQ(gf_scanLiveryFolders({folder / "p"}), ScanOutcome::written);
    EXPECT_EQ(readFile(folder / "output/info/AircraftCfgWithNoFltsimSection.txt"),
              (folder / "p/plain/aircraft.cfg").string() + "\n");
    EXPECT_NE(logText().find("a line with a line break left out"), std::string::npos);
}

TEST_F(FolderScan, NothingFoundRemovesTheOldFileAStopKeepsIt) {
    write("full/aircraft.cfg", cfgText("DLH", "A320", {"Kept"}));
    ASSERT_EQ(gf_scanLiveryFolders({folder / "full"}), ScanOutcome::written);
    const std::string before = readFile(gf_scannedLiveriesPath());

    // A stop raised while the first folder is walked: that folder is finished, then the scan
    // ends without writing; the old file stays.
    write("a/aircraft.cfg", cfgText("DLH", "A320", {"New"}));
    write("b/aircraft.cfg", cfgText("DLH", "A320", {"Never"}));
    // The hook runs before a task and raises the stop at the first one, while folder a is being
    // walked. Folder b is then never started.
    gf_scanOptions().beforeTask = [](const fs::path&) { gf_requestStop(ExitReason::NEW_SETTINGS, 0); };
    EXPECT_EQ(gf_scanLiveryFolders({folder / "a", folder / "b"}), ScanOutcome::stopped);
    // The result of the finished folder stays in memory, though nothing was written.
    EXPECT_EQ(titlesOf(scannedLiveries), std::vector<std::string>{"New"});
    EXPECT_EQ(readFile(gf_scannedLiveriesPath()), before);
    // The stop request remains set until it is cleared, and the hook would raise it again, so both
    // have to go before the next scan.
    gf_resetStopRequest();
    gf_scanOptions().beforeTask = nullptr;

    fs::create_directories(folder / "empty");
    EXPECT_EQ(gf_scanLiveryFolders({folder / "empty"}), ScanOutcome::nothingFound);
    // A scan that ran to its end and found nothing removes the old file, so its liveries don't
    // live on as if they were still installed.
    EXPECT_FALSE(fs::exists(gf_scannedLiveriesPath()));
}

TEST_F(FolderScan, AStuckTaskIsGivenUpAndCannotTouchTheNextScan) {
    write("p/a/aircraft.cfg", cfgText("DLH", "A320", {"Fast A"}));
    write("p/slow/aircraft.cfg", cfgText("DLH", "A320", {"Slow"}));
    write("p/z/aircraft.cfg", cfgText("DLH", "A320", {"Fast Z"}));
    // Shared between the test and the task threads, hence atomic. The hooks hold it by reference,
    // so no task may still use it when the test returns.
    std::atomic<bool> release{false};
    // Half a second is enough for the two quick files and keeps the test short.
    gf_scanOptions().taskWait = std::chrono::milliseconds(500);
    gf_scanOptions().beforeTask = [&release](const fs::path& path) {
        if (path.parent_path().filename() == "slow") {
            // Held until the scan has given it up (bounded, should that never happen).
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!release.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    // Giving up one task doesn't fail the scan: the file is written with the results that arrived.
    ASSERT_EQ(gf_scanLiveryFolders({folder / "p"}), ScanOutcome::written);
    std::vector<std::string> titles = titlesOf(scannedFile());
    EXPECT_EQ(titles, (std::vector<std::string>{"Fast A", "Fast Z"}));
    // The logged text speaks of ten seconds even with the wait of 500 ms set above.
    EXPECT_NE(logText().find("Future wait timed out after 10 seconds"), std::string::npos);

    // The next scan runs while the abandoned task wakes up and reports into its own scan's lists.
    gf_scanOptions().beforeTask = [&release](const fs::path&) { release = true; };
    ASSERT_EQ(gf_scanLiveryFolders({folder / "p"}), ScanOutcome::written);
    // Waits for the released task as well, since it reads the local variable release.
    for (int i = 0; i < 2000 && runningScanTasks.load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(runningScanTasks.load(), 0);
    // Slow appears once, from the second scan's own reading; the late result of the first scan
    // hasn't doubled it.
    EXPECT_EQ(titlesOf(scannedFile()), (std::vector<std::string>{"Fast A", "Fast Z", "Slow"}));
}

TEST_F(FolderScan, TaskLimitHoldsNewTasksBack) {
    scanTaskLimit = 1;
    std::atomic<int> inFlight{0};
    std::atomic<int> most{0};
    gf_scanOptions().beforeTask = [&](const fs::path&) {
        // The increment returns the number of tasks inside the hook, this one included.
        const int now = ++inFlight;
        int seen = most.load();
        // Raises the maximum without a lock. When another thread got in first, the exchange fails
        // and loads the newer value into seen; the loop ends once that is no smaller than now.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Keeps the task in the hook long enough for a second one to overlap with it, should the
        // limit not hold.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --inFlight;
    };
    for (int i = 0; i < 6; ++i)
        write("p/" + std::to_string(i) + "/aircraft.cfg", cfgText("DLH", "A320", {"L" + std::to_string(i)}));
    ASSERT_EQ(gf_scanLiveryFolders({folder / "p"}), ScanOutcome::written);
    EXPECT_EQ(scannedFile().size(), 6u);
    // A maximum of 1 shows that the tasks ran one after another, and the six records show that
    // held-back tasks were still carried out.
    EXPECT_EQ(most.load(), 1);
}

TEST_F(FolderScan, ResultsKeepTheWalkOrderWhileTheWalkGoesOnPastASlowTask) {
    scanTaskLimit = 2;
    for (int i = 0; i < 8; ++i)
        write("p/" + std::to_string(i) + "/aircraft.cfg", cfgText("DLH", "A320", {"L" + std::to_string(i)}));
    // The walk's order is the listing's.
    std::vector<std::string> expected;
    // Lists the folder the same way to learn the order, because it needn't be 0 to 7. The folder
    // named 3 gives the title L3.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder / "p"))
        expected.push_back("L" + entry.path().filename().string());
    // Takes the L off again, so "L3" becomes the folder name "3". The first folder of the walk is
    // made the slow one, because the others can then overtake it.
    const std::string slow = expected.front().substr(1);
    gf_scanOptions().beforeTask = [&slow](const fs::path& path) {
        if (path.parent_path().filename() == slow)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    // Compared unsorted: results collected in the order of completion would put the delayed first
    // title further back.
    EXPECT_EQ(walk(folder / "p"), expected);
}

TEST_F(FolderScan, AnIncompleteFileIsNoSuccess) {
    write("p/aircraft.cfg", cfgText("DLH", "A320", {"T"}));
    // A folder in the file's place cannot be replaced.
    write("output/LiveriesScanned.xml/keep", "x");
    // The failed write has to surface as an exception; returning ScanOutcome::written would let
    // the caller take the scan for complete.
    EXPECT_THROW(gf_scanLiveryFolders({folder / "p"}), std::runtime_error);
    EXPECT_TRUE(fs::is_directory(folder / "output/LiveriesScanned.xml"));
}

} // namespace
} // namespace vrn::test
