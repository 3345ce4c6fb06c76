// The add-on airport scan over an installation tree that vorn-fixtures wrote, with reference
// data that vorn-fixtures encrypted and the program decrypts: the report, the links and
// generated files of both stand folders, the offline-learning zip, and the scan request.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "../stands/test_airport_scan_support.h"
#include "core/config.h"
#include "core/files.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/scan_tasks.h"
#include "core/settings.h"
#include "core/settings_file.h"
#include "core/window_state.h"
#include "core/zip_archive.h"
#include "e2e_downloads_process.h"
#include "fixtures/common/scenario_stands.h"
#include "platform/system/codepage.h"
#include "refdata/airports.h"
#include "refdata/dbase.h"
#include "stands/airport_scan.h"
#include "stands/apf_paths.h"
#include "stands/park_airport.h"
#include "stands/stand_file.h"
#include "stands/tblo_zip.h"

// Each test builds its own folder tree, runs the scan on the test's thread and then judges it by
// what it left behind: the report, the log, link files, generated stand files and the zip. SetUp
// has the fixtures program write the encrypted reference data and the simulator tree, enters the
// work folder, and then prepares the program's global state in a fixed order, from paths and log
// to key, settings and reference data. Since that state outlives a test, TearDown waits for
// running scan tasks before it resets it. loadArchived closes the circle by loading a stand file
// through a link the scan wrote, from a local download server.
extern char** environ;

namespace vrn {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// The fixtures program encrypts with this key and Config::dataKeyHex decrypts with it, so both
// sides must be given the same text: 64 hex digits, which make 32 bytes.
const std::string kKeyHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Binary mode keeps line ends as they are, so link files can be compared byte for byte. A file
// that cannot be opened gives an empty string, not an error.
std::string lf_read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The program under test keeps its paths, settings, options and log in globals, so tests of this
// fixture must run one after another within a process. Separate processes do not meet, since each
// has its own folder.
class AirportScanE2e : public ::testing::Test {
protected:
    void SetUp() override {
        // Kept because TearDown has to step out of the test's folder before it can delete it.
        previous_ = fs::current_path();
        // The process id keeps parallel runs apart and the test name keeps the tests of one run
        // apart.
        base_ = fs::temp_directory_path() / ("vorn_e2e_airscan_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base_);
        work = base_ / "work";
        const std::string fixtures = std::string(VORN_BIN_DIR) + "/vorn-fixtures";
        // Nothing in SetUp creates the work folder itself. It comes into being with the input
        // folder written here, and the change of directory further down throws if it is not there.
        ASSERT_EQ(
            test::gf_runProgram({fixtures, "reference-data", "--key", kKeyHex, (work / "input").string()}),
            0);
        ASSERT_EQ(test::gf_runProgram({fixtures, "airports", (base_ / "sim").string()}), 0);
        packages = base_ / "sim" / "Packages";

        // From here relative paths resolve inside the test's tree and no longer in the directory
        // the tests were started from.
        fs::current_path(work);
        ::setenv("XDG_CONFIG_HOME", (base_ / "config").c_str(), 1);
        // XDG_CONFIG_HOME must be set before this call, so that settings are read from and saved
        // to the test's folder and not the user's.
        gf_initProgramPaths();
        gf_createDataFolder();
        gf_setLogFolder(work);
        gf_openLog();
        Config config;
        config.dataKeyHex = kKeyHex;
        // The key has to be in place before gf_readDbase and gf_readAirports below, because the
        // files they read are encrypted with it.
        gf_setConfig(config);
        gf_loadParameters();
        gf_createDataFolders();
        ASSERT_TRUE(gf_readDbase(inputFolder));
        ASSERT_TRUE(gf_readAirports(inputFolder));
        // A stop requested by an earlier test in this process would otherwise still stand when
        // this one starts its scan.
        gf_resetStopRequest();
        gf_initScanTasks();
        gf_airportScanOptions() = AirportScanOptions{};
        // Both simulators point at the same packages, so a test that switches the simulator choice
        // changes only how the scan treats the tree, not what is in it.
        MSFS_INSTALL_PATH.value = packages.string();
        MSFS_2024_INSTALL_PATH.value = packages.string();
        // True selects MSFS 2020, the default for these tests; the MSFS 2024 test passes false.
        gf_setSimulatorChoice(true);
    }
    void TearDown() override {
        // Tasks can outlive the scan that started them, and they use the globals and folders torn
        // down below. The wait is at most 2000 x 10 ms, about 20 s, and the check after it fails
        // the test if a task still runs.
        for (int i = 0; i < 2000 && runningScanTasks.load() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(runningScanTasks.load(), 0);
        // Also drops a beforeTask hook, which may refer to a gate that lived in the test body and
        // is gone by now.
        gf_airportScanOptions() = AirportScanOptions{};
        windowClosing = false; // only a test starts again after the program was to end
        gf_resetStopRequest();
        gf_setSimulatorChoice(true);
        gf_clearDbase();
        gf_closeLog();
        gf_setLogFolder({});
        fs::current_path(previous_);
        // With an error code the removal does not throw, so a leftover file cannot fail a test
        // that has passed.
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }

    // Log lines may still sit in the stream's buffer, so they are flushed under the log's own
    // mutex first. The lock ends with the inner block, before the file is read.
    std::string logText() {
        {
            const std::lock_guard lock(g_logMutex);
            g_logFile.flush();
        }
        return lf_read(gf_logPath());
    }
    std::string report() const { return lf_read(work / "output" / "info" / "AirportsScanLog.txt"); }
    static fs::path thirdParty(const std::string& name) { return airportsFolder / "my_thirdparty" / name; }
    static fs::path simaddon(const std::string& name) { return airportsFolder / "my_simaddon" / name; }
    // Looks at the saved parameters file, not at SCAN_AIRPORTS in memory, because the saved value
    // is what the next start sees. Anything but an explicit "false" counts as still on, including
    // a file without the entry.
    bool scanRequestStillOn() const {
        return lf_read(gf_parametersPath()).find(R"(name="SCAN_AIRPORTS" value="false")") ==
               std::string::npos;
    }

    // Each text after the one before it in the report.
    static void expectInOrder(const std::string& text, const std::vector<std::string>& parts) {
        // The search resumes behind the last match, so one piece of text cannot serve two parts.
        // With text "A B" and parts B, A, the B is found at 2, the search goes on at 3, and A is
        // reported as missing.
        std::size_t at = 0;
        for (const std::string& part : parts) {
            const std::size_t found = text.find(part, at);
            ASSERT_NE(found, std::string::npos) << "missing in order: " << part;
            at = found + part.size();
        }
    }

    // The stands of the scenario airport, as the BGL file holds them, and its helipad.
    static void expectScenarioStands(const std::vector<Stand>& stands) {
        // The one extra stand is the helipad, which is not in the scenario's list and is checked
        // on its own at the end.
        ASSERT_EQ(stands.size(), vfx::gf_scenarioStands().size() + 1);
        for (const vfx::ScenarioStand& expected : vfx::gf_scenarioStands()) {
            // Matched by id, so the order in which the stands were read does not matter.
            const auto it = std::find_if(stands.begin(), stands.end(),
                                         [&](const Stand& s) { return s.id == expected.id; });
            ASSERT_NE(it, stands.end()) << expected.id;
            EXPECT_NEAR(it->lat, expected.lat, 1e-6) << expected.id;
            EXPECT_NEAR(it->lon, expected.lon, 1e-6) << expected.id;
            // Stand holds the radius in nautical miles and the heading in radians, while the
            // scenario gives metres and degrees. A radius of 0.02 becomes 0.02 x 1852 = 37.04 m.
            EXPECT_NEAR(it->radius * 1852.0, expected.radiusM, 0.1) << expected.id;
            EXPECT_NEAR(it->heading * 57.29577951308232, expected.headingDeg, 0.1) << expected.id;
            EXPECT_EQ(it->cargo, expected.cargo) << expected.id;
        }
        EXPECT_TRUE(std::any_of(stands.begin(), stands.end(),
                                [](const Stand& s) { return s.id == "helipad1" && s.heli; }));
    }
    // An airport that is not in the reference data leaves parkAirport at its defaults; the helper
    // itself does not fail.
    static ParkAirportState parkAt(const std::string& icao) {
        ParkAirportState park;
        if (const auto airport = gf_findAirport(icao))
            park.parkAirport = *airport;
        return park;
    }

    // The airport's stand file loaded through its link once the maker's archive (MSFS/archive on
    // the download server) holds `bytes` at `inArchive`.
    struct ArchivedLoad {
        // What the link resolved to, before anything was loaded from it.
        std::string source;
        // The result of gf_readApf, empty when the load succeeded.
        std::string error;
        ParkAirportState park;
    };
    // Needs a completed scan whose link for `icao` names `inArchive`: the file is put where the
    // server looks for it, the program is pointed at the server, and then the link is resolved and
    // read as in normal use.
    ArchivedLoad loadArchived(const std::string& icao, const fs::path& inArchive, const std::string& bytes) {
        const fs::path archived = base_ / "server" / "MSFS" / "archive" / inArchive;
        fs::create_directories(archived.parent_path());
        // The stream is a temporary, so it is closed at the end of this statement and the file is
        // complete before the server starts.
        std::ofstream(archived, std::ios::binary) << bytes;
        // Lives until the function returns, which covers the load below. That is why the load
        // happens here and not in the test.
        const test::DownloadsProcess server(base_ / "server");
        EXPECT_GT(server.port(), 0);
        // Starts from the current config so that the data key stays set and only the download
        // address changes.
        Config config = gf_config();
        config.downloadsUrl = "http://127.0.0.1:" + std::to_string(server.port()) + "/downloads/";
        gf_setConfig(config);
        ArchivedLoad load;
        load.source = gf_resolveApfPath(icao);
        load.park = parkAt(icao);
        load.error = gf_readApf(load.park, load.source);
        return load;
    }

    fs::path work;
    fs::path packages;

private:
    // The root of everything a test writes, the server's folder included; TearDown deletes it
    // whole.
    fs::path base_;
    fs::path previous_;
};

TEST_F(AirportScanE2e, Msfs2020ScanWritesReportLinksGeneratedFilesAndZip) {
    SCAN_AIRPORTS.value = true;
    gf_scanAddonAirports();

    const std::string text = report();
    const fs::path eddl = packages / "Community" / "aerosoft-airport-eddl" / "scenery" / "EDDL.bgl";
    expectInOrder(text, {"Scanning for addon  airports in " + (packages / "Official").string(),
                         "Scanning for addon  airports in " + (packages / "Community").string()});
    // A link is made even though the archived file has fewer positions than the package: 20
    // against 25. The 25 are the scenario's 24 stands and its helipad.
    expectInOrder(text, {"\nTry to find publisher in: " + eddl.string(), "publisher 'Aerosoft' found",
                         "thirdparty airport EDDL linked to archive/thirdparty/Aerosoft/EDDL.xml",
                         "===> EDDL has 25 parkpos while archived one has 20",
                         "Generated EDDL.xml: 25 positions, of which 1 helipad"});
    expectInOrder(text, {"from filename => publisher simaddon",
                         "simaddon airport EDDK linked to archive/simaddon/EDDK.xml"});
    // With no archived file to link to, the scan generates one from the BGL file instead.
    expectInOrder(text, {"EDLV does not exist as simaddon", "Generated EDLV.xml: 3 positions"});
    expectInOrder(text, {"from manifest.json: manufacturer 'Just Sim' => publisher 'Just Sim'",
                         "thirdparty Just Sim EDLW does not exist", "Generated EDLW.xml: 5 positions"});
    EXPECT_THAT(text, HasSubstr("ZZZZ is not an airport supported by RealTraffic \n"));
    // This is the JSON library's message for a manifest value of the wrong type. Like the BGL
    // exception expected in the log below, it must cost only the package concerned, while the
    // other airports are still handled.
    EXPECT_THAT(text, HasSubstr("type must be string, but is number"));
    EXPECT_THAT(text, Not(HasSubstr("XYZ")));
    for (const char* skipped : {"EDDF", "LHBP", "LTFJ"})
        EXPECT_THAT(text, Not(HasSubstr(std::string("Generated ") + skipped))) << skipped;
    EXPECT_THAT(logText(), HasSubstr("Exception in lf_processBGLfile (std::ex): "));

    // A link file is a single line, the archive path and a newline.
    EXPECT_EQ(lf_read(simaddon("EDDK.txt")), "archive/simaddon/EDDK.xml\n");
    EXPECT_FALSE(fs::exists(simaddon("EDDK.xml")));
    EXPECT_TRUE(fs::exists(simaddon("EDLV.xml")));
    EXPECT_EQ(lf_read(thirdParty("EDDL.txt")), "archive/thirdparty/Aerosoft/EDDL.xml\n");
    EXPECT_FALSE(fs::exists(thirdParty("EDDL.xml"))); // packed, and its link wins
    // Being packed does not remove a file from this folder: EDLW, OMDB and EDDB are in the zip
    // too. EDDL is gone because it has a link.
    for (const char* kept : {"EDLW", "EDLN", "EGCC", "LTFM", "ETNN", "OMDB", "EDDB", "LEPA", "KJFK"})
        EXPECT_TRUE(fs::exists(thirdParty(std::string(kept) + ".xml"))) << kept;
    pugi::xml_document edln;
    ASSERT_TRUE(edln.load_file(thirdParty("EDLN.xml").c_str()));
    // The path is stored relative to the Packages folder, with forward slashes.
    EXPECT_EQ(gf_findStringParameter(edln, "BGLpath"), "Community/unknown-edln/scenery/EDLN.bgl");
    EXPECT_EQ(gf_findStringParameter(edln, "creator"), "Bob");

    ZipArchive zip;
    ASSERT_TRUE(zip.openRead(work / "tblo" / "tblo.zip"));
    std::vector<std::string> names;
    std::string eddlFile;
    for (const ZipEntry& entry : zip.entries()) {
        names.push_back(entry.name);
        if (entry.name == "EDDL.xml")
            eddlFile = zip.readText(entry.index);
    }
    EXPECT_THAT(names, UnorderedElementsAre("EDDL.xml", "EDLW.xml", "OMDB.xml", "EDDB.xml"));
    EXPECT_EQ(g_tbloAirportCount.load(), 4u);
    // Only the zip itself is left; the files gathered for it are not.
    EXPECT_EQ(gf_countFiles(work / "tblo"), 1u);

    // The packed file reads back with the BGL file's stands.
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(eddlFile.c_str()));
    EXPECT_EQ(gf_findIntParameter(document, "altitude"), 147);
    std::vector<Stand> packed;
    gf_readParkPositions(document, packed);
    expectScenarioStands(packed);

    // Once the maker's archive holds it, the linked EDDL loads from the download server.
    const ArchivedLoad load =
        loadArchived("EDDL", fs::path("thirdparty") / "Aerosoft" / "EDDL.xml", eddlFile);
    EXPECT_EQ(load.source, "archive/thirdparty/Aerosoft/EDDL.xml");
    EXPECT_EQ(load.error, "");
    expectScenarioStands(load.park.stands);

    // A completed scan clears its request both in memory and in the saved parameters, so it is not
    // repeated at the next start.
    EXPECT_FALSE(SCAN_AIRPORTS.value.load());
    EXPECT_FALSE(scanRequestStillOn());
}

TEST_F(AirportScanE2e, Msfs2024ScansCommunityOnlyAndKeepsTheMakersLinks) {
    gf_setSimulatorChoice(false);
    fs::create_directories(airportsFolder / "my_simaddon");
    // Written before the scan, so the test can tell that an existing simaddon link survives a scan
    // that makes no simaddon links of its own.
    std::ofstream(simaddon("EHAM.txt")) << "archive/simaddon/EHAM.xml\n";
    gf_scanAddonAirports();

    EXPECT_THAT(logText(), HasSubstr("The scan will search 1 folder\n"));
    EXPECT_EQ(lf_read(simaddon("EHAM.txt")), "archive/simaddon/EHAM.xml\n");
    EXPECT_FALSE(fs::exists(simaddon("EDDK.txt")));
    EXPECT_FALSE(fs::exists(simaddon("EDLV.xml")));
    const std::string text = report();
    EXPECT_THAT(text, Not(HasSubstr((packages / "Official").string())));
    // The 2024 list links EDLW; a linked airport is not read under MSFS 2024.
    EXPECT_THAT(text, HasSubstr("thirdparty airport EDLW linked to archive/thirdparty/Just%20Sim/EDLW.xml"));
    EXPECT_FALSE(fs::exists(thirdParty("EDLW.xml")));
    EXPECT_THAT(text, HasSubstr("thirdparty Aerosoft EDDL does not exist"));
    EXPECT_FALSE(scanRequestStillOn());

    // Not linked under MSFS 2024: the generated file loads with the BGL file's stands.
    const std::string source = gf_resolveApfPath("EDDL");
    // A local source comes back with backslashes, and gf_readApf takes it in that form.
    EXPECT_EQ(source, "airports\\my_thirdparty\\EDDL.xml");
    ParkAirportState park = parkAt("EDDL");
    EXPECT_EQ(gf_readApf(park, source), "");
    expectScenarioStands(park.stands);
    EXPECT_EQ(park.apfInfo.altitude, 147);
}

TEST_F(AirportScanE2e, PackagesWithForeignNamesAreLinkedLoadedAndPackedInUtf8) {
    // A publisher whose name holds characters of a request, and a package folder named in
    // Windows-1252 whose manifest was written in it too.
    const std::string publisher = "Ridge & Vale #2";
    // The group ties the publisher to the text "ridge-vale" in a package name, and the list entry
    // below gives that publisher an archived EDLE. Both are needed for the link to be made.
    g_publisherGroups.push_back({publisher, "ridge-vale"});
    g_thirdParties20.push_back({publisher, {"EDLE99"}});
    test::writeAirportBgl(packages / "Community" / "ridge-vale-edle" / "scenery" / "EDLE.bgl", "EDLE");
    // The single byte E9 is an e with acute accent in Windows-1252 but not valid UTF-8 here. The
    // characters after both E9 escapes matter to the compiler: a hex digit there, such as the D of
    // Design without its space, would be taken into the escape.
    const fs::path cafe = packages / "Community" / "caf\xE9-etng";
    test::writeBytes(cafe / "manifest.json", "{\"manufacturer\":\"Caf\xE9 Design\"}");
    test::writeAirportBgl(cafe / "scenery" / "ETNG.bgl", "ETNG");
    gf_scanAddonAirports();

    // Only the spaces are escaped in the link; the ampersand and the hash stay as they are.
    const std::string archivePath = "archive/thirdparty/Ridge%20&%20Vale%20#2/EDLE.xml";
    EXPECT_EQ(lf_read(thirdParty("EDLE.txt")), archivePath + "\n");
    EXPECT_FALSE(fs::exists(thirdParty("EDLE.xml")));
    // The conversion serves as a check of the encoding: it throws if a Windows-1252 byte got into
    // the report unconverted.
    EXPECT_NO_THROW(utf8_to_wide(report()));

    ZipArchive zip;
    ASSERT_TRUE(zip.openRead(work / "tblo" / "tblo.zip"));
    std::string etngFile;
    for (const ZipEntry& entry : zip.entries())
        if (entry.name == "ETNG.xml")
            etngFile = zip.readText(entry.index);
    EXPECT_NO_THROW(utf8_to_wide(etngFile));
    pugi::xml_document etng;
    ASSERT_TRUE(etng.load_string(etngFile.c_str()));
    // The byte E9 of the folder name has become C3 A9, the same letter in UTF-8.
    EXPECT_EQ(gf_findStringParameter(etng, "BGLpath"), "Community/caf\xC3\xA9-etng/scenery/ETNG.bgl");
    EXPECT_EQ(gf_findStringParameter(etng, "manufacturer"), "Caf\xC3\xA9 Design");

    // The archived file of that publisher loads from the download server.
    const ArchivedLoad load = loadArchived("EDLE", fs::path("thirdparty") / publisher / "EDLE.xml", etngFile);
    // The server's folder has the publisher's plain name while the source keeps the escaped one,
    // so a successful load shows that the request was encoded and decoded correctly on the way.
    EXPECT_EQ(load.source, archivePath);
    EXPECT_EQ(load.error, "");
    // The archived bytes are those of the generated ETNG file, so the three stands are that
    // file's.
    EXPECT_EQ(load.park.stands.size(), 3u);
}

TEST_F(AirportScanE2e, HeldTasksAndAStopEndTheScanWithinItsWaits) {
    test::TaskGate gate;
    // With a single task allowed, the one held at the gate keeps all others from starting.
    scanTaskLimit = 1;
    gf_airportScanOptions().taskWait = std::chrono::seconds(15);
    // The hook refers to the local gate, so no task may still be running when the test body ends.
    gf_airportScanOptions().beforeTask = [&gate](const fs::path&) { gate.hold(); };
    // Asks for the end only once a task has reached the gate, so the stop always meets a scan that
    // is under way.
    std::thread stopper([&gate] {
        if (gate.arrived())
            gf_requestProgramEnd(ExitReason::SYSTEM_ERROR);
    });
    SCAN_AIRPORTS.value = true;
    gf_scanAddonAirports();
    stopper.join();
    // Taken while the task is still held, to compare with the report after its release.
    const std::string text = report();
    EXPECT_THAT(text, HasSubstr("airport scan task"));
    // A scan that was cut short leaves its request on, unlike the completed one in the first test.
    EXPECT_TRUE(SCAN_AIRPORTS.value.load());
    gate.open();
    // Lets the released task run to its end, so that the checks below see whatever it would still
    // write.
    for (int i = 0; i < 2000 && runningScanTasks.load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(report(), text);
    EXPECT_EQ(gf_countFiles(airportsFolder / "my_thirdparty"), 0u);
    EXPECT_EQ(gf_countFiles(airportsFolder / "my_simaddon"), 0u);
}

TEST_F(AirportScanE2e, ALinkAndAZipThatCannotBeWrittenAreReported) {
    // A folder in the link file's place cannot be opened for writing, and since it is not empty a
    // plain remove does not clear it either. The zip below is blocked in the same way.
    fs::create_directories(thirdParty("EDDL.txt") / "in-the-way");
    fs::create_directories(work / "tblo" / "tblo.zip" / "in-the-way");
    gf_scanAddonAirports();
    const std::string text = report();
    EXPECT_THAT(text,
                HasSubstr("===> link file airports/my_thirdparty/EDDL.txt could not be written, not linked"));
    // Without a written link there is nothing to replace the generated file, so it has to stay or
    // EDDL would have no stands at all.
    EXPECT_TRUE(fs::exists(thirdParty("EDDL.xml")));
    EXPECT_THAT(logText(), HasSubstr("==> Zippen TBLO folder failed"));
    EXPECT_THAT(logText(), Not(HasSubstr("Please mail")));
    EXPECT_EQ(g_tbloAirportCount.load(), 0u);
    // The whole folder goes after the failure, including the one that stood in the zip's place.
    EXPECT_FALSE(fs::exists(work / "tblo"));
}

} // namespace
} // namespace vrn
