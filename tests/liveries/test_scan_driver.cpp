// The livery scan driver: automatic package folders or the user's folders, its user errors, the
// scan request after a complete or a stopped scan; and a whole fixture installation.
#include <algorithm>
#include <iconv.h>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "core/error.h"
#include "core/program_state.h"
#include "core/scan_tasks.h"
#include "core/settings_file.h"
#include "core/sim_paths.h"
#include "fixtures/common/livery_tree.h"
#include "liveries/scan.h"
#include "liveries/scan_folders.h"
#include "liveries/scanned_liveries.h"
#include "platform/system/shell.h"
#include "test_scan_support.h"

namespace vrn::test {
namespace {

namespace fs = std::filesystem;

// Gives a minimal aircraft.cfg with one complete section for DLH and the model A320. The title
// goes in byte for byte, so a caller can pass text that is not UTF-8.
std::string oneLivery(const std::string& title) {
    return "[fltsim.0]\ntitle=" + title + "\nicao_airline=DLH\n[general]\nicao_type_designator=A320\n";
}

// True when a strict decoder (glibc's iconv) takes the whole text as UTF-8.
bool isStrictUtf8(std::string text) {
    // iconv_open takes the target encoding first and the source second. Naming the byte order in
    // UTF-32LE keeps a byte order mark out of the output.
    iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
    // UTF-32 takes four bytes for a character that needs at least one byte in UTF-8, so four times
    // the input always fits and a failure can't come from a full buffer. The extra four keep the
    // buffer non-empty for empty text.
    std::string out(text.size() * 4 + 4, '\0');
    char* in = text.data();
    char* to = out.data();
    std::size_t inLeft = text.size();
    std::size_t outLeft = out.size();
    // An invalid or cut-off sequence makes iconv return -1. The check of inLeft also requires that
    // the input was used up to its last byte.
    const bool ok = iconv(cd, &in, &inLeft, &to, &outLeft) != static_cast<std::size_t>(-1) && inLeft == 0;
    iconv_close(cd);
    return ok;
}

// An automatic scan found every valid title of the tree's packages once, and nothing else; the
// user folder outside the simulator is for the manual scan only.
void expectAutomaticTitles(const vfx::LiveryTree& tree, const std::list<LiveryData>& liveries) {
    std::set<std::string> titles;
    for (const LiveryData& l : liveries)
        titles.insert(l.title);
    std::size_t expected = 0;
    for (const std::string& title : tree.validTitles) {
        // Titles starting with "Folder " belong to the user folder; they must be absent here, and
        // the others must be present.
        const bool automatic = !title.starts_with("Folder ");
        expected += automatic ? 1 : 0;
        EXPECT_EQ(titles.count(title), automatic ? 1u : 0u) << title;
    }
    // The loop shows that no expected title is missing; the equal size shows that no unexpected
    // one came in.
    EXPECT_EQ(titles.size(), expected);
}

// Fixture for whole scans started through gf_scanLiveries. Each test begins in automatic mode with
// the scan request on and an empty Community folder, and sets only what differs from that.
class ScanDriver : public ScanTest {
protected:
    // The settings, scan options and stop request outlive a single test, so they are set afresh
    // here. The parameters are saved last, so that the settings file starts with the request on
    // and a later change can be seen in it.
    void SetUp() override {
        ScanTest::SetUp();
        shell = std::make_shared<RecordingShell>();
        // The recorder takes the shell's place, so opened paths and message boxes can be counted.
        // The shell returned here has to be kept for TearDown.
        previousShell = gf_setShell(shell);
        gf_initScanTasks();
        gf_scanOptions() = ScanOptions{};
        gf_resetStopRequest();
        gf_setSimulatorChoice(true);
        LIG_AUTOMATIC.value = true;
        LIG_PRIORITIZE.value = false;
        SCAN_LIVERIES.value = true;
        AI_PACKAGE_SELECTOR.value = "AIG, FSLTL, JF, MTL";
        for (StringParameter* setting : liveryFolders)
            setting->value = "";
        MSFS_INSTALL_PATH.value = (folder / "packages").string();
        fs::create_directories(folder / "packages/Community");
        gf_saveParameters(false);
    }
    void TearDown() override {
        gf_setShell(previousShell);
        for (StringParameter* setting : liveryFolders)
            setting->value = "";
        MSFS_INSTALL_PATH.value = "";
        AI_PACKAGE_SELECTOR.value = "AIG, FSLTL, JF, MTL";
        gf_scanOptions() = ScanOptions{};
        gf_resetStopRequest();
        ScanTest::TearDown();
    }

    fs::path community() const { return folder / "packages/Community"; }
    // The package name is what the automatic search goes by; the path below it is the same for
    // each package.
    void package(const std::string& name, const std::string& title) {
        writeFile(community() / name / "SimObjects/Airplanes/X/aircraft.cfg", oneLivery(title));
    }
    // Returns the bare folder names in the order the search gave them, unsorted, because that
    // order is under test.
    std::vector<std::string> automaticFolderNames() {
        std::vector<fs::path> folders;
        gf_automaticLiveryFolders(community(), folders);
        std::vector<std::string> names;
        for (const fs::path& f : folders)
            names.push_back(f.filename().string());
        return names;
    }
    // Reads the request back from the settings file and not from memory. An empty optional equals
    // neither true nor false, so a missing entry fails both comparisons made with it.
    std::optional<bool> savedScanRequest() {
        pugi::xml_document document;
        document.load_file(gf_parametersPath().c_str());
        return gf_findBoolParameter(document, "SCAN_LIVERIES");
    }
    // The code of the user error a call throws; 0 for none.
    template <typename Fn> std::string userError(Fn fn) {
        try {
            fn();
        } catch (const UserErrorException& e) {
            // The whole text is returned, number and message together, for example "53: no
            // liveries found". Exceptions of other types pass through and fail the test.
            return e.what();
        }
        return {};
    }

    std::shared_ptr<RecordingShell> shell;
    std::shared_ptr<Shell> previousShell;
};

TEST_F(ScanDriver, AutomaticFoldersFollowThePackageOrder) {
    package("justflight-aircraft-traffic-fleet", "JF one");
    package("aig-aitraffic-oci-beta", "AIG one");
    package("aig-aitraffic-oci-second", "AIG two");
    package("fsltl-traffic-base_CVT_", "FSLTL converted");
    package("IVAO_mtl", "IVAO wrong case");
    package("user-aitraffic-mine", "User one");

    // The selector names JF before AIG, the reverse of the order in SetUp, and the result follows
    // it. Of the two AIG packages one is taken, and the user package comes last although the
    // selector doesn't name it.
    AI_PACKAGE_SELECTOR.value = "JF, AIG";
    std::vector<std::string> names = automaticFolderNames();
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "justflight-aircraft-traffic-fleet");
    EXPECT_TRUE(names[1].starts_with("aig-aitraffic-oci-")); // the first in listing order
    EXPECT_EQ(names[2], "user-aitraffic-mine");
    EXPECT_NE(logText().find("Automatic JF scan found folder: '" + (community() / names[0]).string() + "'"),
              std::string::npos);

    // Neither name finds a folder: the FSLTL package has _CVT_ in its name, and IVAO_mtl doesn't
    // match in case. The user package remains.
    AI_PACKAGE_SELECTOR.value = "FSLTL, MTL";
    EXPECT_EQ(automaticFolderNames(), std::vector<std::string>{"user-aitraffic-mine"});

    // Without the blank after the comma the selector is refused. The inner catch checks the
    // message and throws again, because EXPECT_THROW looks at the type alone.
    AI_PACKAGE_SELECTOR.value = "AIG,FSLTL";
    EXPECT_THROW(
        {
            try {
                automaticFolderNames();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "AI_PACKAGE_SELECTOR not set");
                throw;
            }
        },
        std::runtime_error);

    // A Community folder that cannot be listed.
    AI_PACKAGE_SELECTOR.value = "AIG";
    gf_scanOptions().folderError = [](const fs::path&) {
        return std::make_error_code(std::errc::permission_denied);
    };
    // The listing error must reach the caller and not pass for a Community folder without
    // packages.
    EXPECT_THROW(automaticFolderNames(), fs::filesystem_error);
}

TEST_F(ScanDriver, CompleteScanSwitchesTheRequestOff) {
    package("aig-aitraffic-oci-beta", "AIG one");
    package("user-aitraffic-mine", "User one");
    gf_scanLiveries();
    // The request has to go off in memory and in the saved file; otherwise the next start would
    // read it as still on.
    EXPECT_FALSE(SCAN_LIVERIES.value);
    EXPECT_EQ(savedScanRequest(), false);
    std::list<LiveryData> liveries;
    gf_readScannedLiveries(liveries);
    EXPECT_EQ(titlesOf(liveries), (std::vector<std::string>{"AIG one", "User one"}));
    const std::string log = logText();
    EXPECT_NE(log.find("liveries scan automatic starts"), std::string::npos);
    EXPECT_NE(log.find("liveries scan ends"), std::string::npos);
    EXPECT_NE(log.find("2 in total"), std::string::npos);
}

TEST_F(ScanDriver, WindowsTextPastTheSampleIsWrittenAsUtf8) {
    // Each comment line has 2 + 97 + 1 = 100 bytes, so the loop ends at exactly 5000 bytes of
    // plain ASCII. The byte E9 in the title then lies 20 bytes further on, beyond the first 4096
    // bytes.
    std::string comments;
    while (comments.size() < 5000)
        comments += "; " + std::string(97, '-') + "\n";
    writeFile(community() / "aig-aitraffic-oci-beta/SimObjects/Airplanes/X/aircraft.cfg",
              comments + oneLivery("Caf\xE9 A320"));
    gf_scanLiveries();
    std::list<LiveryData> liveries;
    gf_readScannedLiveries(liveries);
    // E9 is é in Windows-1252, and its UTF-8 form is the two bytes C3 A9.
    EXPECT_EQ(titlesOf(liveries), (std::vector<std::string>{"Caf\xC3\xA9 A320"}));
    EXPECT_TRUE(isStrictUtf8(readFile(gf_scannedLiveriesPath())));
}

TEST_F(ScanDriver, StoppedScanKeepsTheRequestOn) {
    package("aig-aitraffic-oci-beta", "AIG one");
    // The stop is already pending when the scan begins. The scan then doesn't count as complete,
    // and the request stays on for a later one.
    gf_requestStop(ExitReason::NEW_SETTINGS, 2);
    gf_scanLiveries();
    EXPECT_TRUE(SCAN_LIVERIES.value);
    EXPECT_EQ(savedScanRequest(), true);
}

TEST_F(ScanDriver, UserErrors) {
    EXPECT_TRUE(
        userError([] { gf_scanLiveries(); }).starts_with("43: Automatic scan has not found any AI packages"));
    // A package folder is now found but holds no aircraft.cfg, which turns error 43 into error
    // 143.
    fs::create_directories(community() / "aig-aitraffic-oci-empty");
    EXPECT_TRUE(
        userError([] { gf_scanLiveries(); }).starts_with("143: Automatic scan has not found any liveries"));
    // A scan that ended in a user error leaves the request on.
    EXPECT_TRUE(SCAN_LIVERIES.value);

    LIG_AUTOMATIC.value = false;
    EXPECT_EQ(
        userError([] { gf_scanLiveries(); }),
        "48: Exit VORN first!   Then set one or more lfolder parameters to your liveries, see Manual 5.2");
    // Counts opened paths and message boxes together over the three errors so far.
    EXPECT_EQ(shell->openedPaths().size() + shell->messageBoxes().size(), 2u);

    writeFile(folder / "mine/aircraft.cfg", oneLivery("Mine"));
    lfolder0.value = (folder / "mine").string();
    // The same folder is given twice on purpose: the error names lfolder2, the missing one, and
    // not the repetition.
    lfolder1.value = (folder / "mine").string();
    lfolder2.value = (folder / "gone").string();
    EXPECT_EQ(userError([] { gf_scanLiveries(); }),
              "243: the path pointed to by parameter 'lfolder2' does not exist, see Log.txt!");
    EXPECT_NE(logText().find("lfolder2: '" + (folder / "gone").string() + "' does not exist"),
              std::string::npos);

    lfolder2.value = "";
    // The folder exists but is empty, so the path check passes and the scan itself finds nothing.
    lfolder0.value = (folder / "nothing").string();
    lfolder1.value = "";
    fs::create_directories(folder / "nothing");
    EXPECT_EQ(userError([] { gf_scanLiveries(); }), "53: no liveries found");

    // One folder with a livery is enough; the empty lfolder0 beside it is no longer an error, and
    // the request goes off.
    lfolder1.value = (folder / "mine").string();
    gf_scanLiveries();
    EXPECT_FALSE(SCAN_LIVERIES.value);
}

TEST_F(ScanDriver, WholeFixtureInstallation) {
    vfx::LiveryTreeOptions options;
    options.hugeLineBytes = 300000;
    const vfx::LiveryTree tree = vfx::gf_writeLiveryTree(folder / "sim", options);

    // The installation is found the way a real one is: through UserCfg.opt.
    MSFS_INSTALL_PATH.value = "";
    // The variable points the detection at the fixture's data folder. It is removed afterwards so
    // that later tests don't see it.
    setenv("XDG_DATA_HOME", tree.localAppData.c_str(), 1);
    ASSERT_TRUE(gf_detectMsfsPackagesPath());
    EXPECT_EQ(fs::path(MSFS_INSTALL_PATH.value.load()), tree.packages);
    unsetenv("XDG_DATA_HOME");

    gf_scanLiveries();
    std::list<LiveryData> liveries;
    gf_readScannedLiveries(liveries);
    expectAutomaticTitles(tree, liveries);
    const std::vector<std::string> found = titlesOf(liveries);
    for (const char* absent : {"Broken B77W without airline", "Broken number zero", "Converted DLH A320"})
        EXPECT_EQ(std::count(found.begin(), found.end(), absent), 0) << absent;

    // Liveries with "Generic" in the title must have been given the airline ZZZ, at least one of
    // them.
    const auto generic = std::count_if(liveries.begin(), liveries.end(), [](const LiveryData& l) {
        return l.airl == "ZZZ" && l.title.find("Generic") != std::string::npos;
    });
    EXPECT_GT(generic, 0);
    EXPECT_TRUE(fs::exists(folder / "output/errors/IncompleFltsimSections.txt"));
    EXPECT_NE(readFile(folder / "output/info/AircraftCfgWithNoFltsimSection.txt").find("AIG_BROKEN_NOFLTSIM"),
              std::string::npos);
    EXPECT_NE(readFile(folder / "output/errors/InvalidAircraftCfgFiles.txt").find("AIG_BROKEN_NUMBER"),
              std::string::npos);

    // The same packages with the user folder, in manual mode.
    LIG_AUTOMATIC.value = false;
    lfolder0.value = tree.community.string();
    lfolder1.value = tree.userFolder.string();
    gf_scanLiveries();
    gf_readScannedLiveries(liveries);
    // Manual mode brings in the "Folder " titles too, so the full number is expected. The list
    // still held the first scan's records, so the equality also needs the reader to replace them.
    EXPECT_EQ(liveries.size(), tree.validTitles.size());
}

TEST_F(ScanDriver, RealShapedPackage) {
    // Texture, model and sound folders of many files beside every aircraft.cfg, and Windows-1252
    // characters past the first 4096 bytes of some files.
    const vfx::LiveryTree tree =
        vfx::gf_writeLiveryTree(folder / "sim", vfx::gf_realShapedLiveryTreeOptions());
    // Makes sure the tree really has files that need converting; without them the UTF-8 check at
    // the end would prove nothing.
    ASSERT_GT(tree.ansiFiles, 10u);
    MSFS_INSTALL_PATH.value = tree.packages.string();
    gf_scanLiveries();
    std::list<LiveryData> liveries;
    gf_readScannedLiveries(liveries);
    expectAutomaticTitles(tree, liveries);
    EXPECT_TRUE(isStrictUtf8(readFile(gf_scannedLiveriesPath())));
}

} // namespace
} // namespace vrn::test
