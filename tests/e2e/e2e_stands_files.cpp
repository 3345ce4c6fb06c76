// The park airport's stand files against the stand-ins: vorn-fixtures lays out the stand archive
// and the local stand, link and learned files, vorn-downloads serves the archive with its faults,
// vorn-simulator holds the user aircraft parked on the scenario airport's stand A5.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "../standins/standin_process.h"
#include "../stands/stands_test_support.h"
#include "core/config.h"
#include "core/error.h"
#include "core/window_state.h"
#include "e2e_downloads_process.h"
#include "fixtures/common/scenario_stands.h"
#include "refdata/download.h"
#include "simlink/sim_client.h"
#include "simlink/sim_data.h"
#include "stands/apf_paths.h"
#include "stands/learned.h"
#include "stands/user_stand.h"

namespace vrn::testing {
namespace {

using vrn::test::gf_eventually;
using vrn::test::StandinProcess;

// Runs the fixture program to its end and returns its exit code, 0 being success. The empty last
// list says that there are no ports to read from its output.
int lf_runFixtures(const std::vector<std::string>& args) {
    StandinProcess fixtures("vorn-fixtures", args, {});
    return fixtures.exitCode();
}

// A file that cannot be loaded marks the test as failed and leaves the document empty.
pugi::xml_document lf_load(const fs::path& path) {
    pugi::xml_document document;
    EXPECT_TRUE(document.load_file(path.c_str())) << path;
    return document;
}

// Lets the program load stand files from a real directory tree and a real download server. SetUp()
// has the fixtures written, fills the airport tables from them and points the configuration at the
// server; the tests then resolve an airport's path, read it into a ParkAirportState and check
// stands, requests and log. Much of the program's state is global, so TearDown() has to put it
// back.
class StandFilesE2e : public StandsTest {
protected:
    void SetUp() override {
        StandsTest::SetUp();
        // Taken after the base class has set up. The served and the reference files go beside this
        // directory, not into it, so a file found locally was either laid out there by the
        // fixtures or written by the program.
        const fs::path work = fs::current_path();
        const fs::path served = work.parent_path() / "served";
        const fs::path reference = work.parent_path() / "reference";
        ASSERT_EQ(lf_runFixtures({"stand-archive", served.string()}), 0);
        ASSERT_EQ(lf_runFixtures({"stand-files", work.string()}), 0);
        ASSERT_EQ(lf_runFixtures({"reference-data", "--key", std::string(64, '0'), reference.string()}), 0);
        // The tables are global, so what an earlier test read is cleared before the new documents
        // are added.
        gf_clearDbase();
        gf_readDbaseDocument(lf_load(reference / "dbase.xml"));
        gf_readAirportsDocument(lf_load(reference / "airports.xml"), "airports.xml");
        // Started after the archive has been written, and before the configuration, which needs
        // its address.
        downloads = std::make_unique<test::DownloadsProcess>(served);
        ASSERT_GT(downloads->port(), 0);
        Config config;
        config.downloadsUrl = downloads->base();
        gf_setConfig(config);
        // Short limits, so that a stalled answer fails within a second.
        gf_setDefaultDownloadLimits({std::chrono::milliseconds(2000), 1, std::chrono::seconds(1)});
    }
    // Undoes what the tests set for the whole program, so that the next test in the same process
    // does not inherit limits, published stands or lookups.
    void TearDown() override {
        gf_setDefaultDownloadLimits({});
        gf_setConfig({});
        gf_publishStands({}, -1);
        gf_setNearestStandLookup(nullptr);
        gf_setClosestStandLookup(nullptr);
        parkAirportLoaded = false;
        downloads.reset();
        StandsTest::TearDown();
    }
    // Returns an empty string on success and a message when the file cannot be fetched or is
    // refused. Faults in the content of a file are thrown as UserErrorException instead.
    std::string load(ParkAirportState& park) {
        return gf_readApf(park, gf_resolveApfPath(park.parkAirport.code));
    }
    // The pointer goes into park.stands and is valid until that list changes; an unknown id gives
    // null.
    const Stand* standOf(const ParkAirportState& park, const std::string& id) {
        for (const Stand& s : park.stands)
            if (s.id == id)
                return &s;
        return nullptr;
    }

    std::unique_ptr<test::DownloadsProcess> downloads;
};

TEST_F(StandFilesE2e, TheServerHoldsTheArchiveOfBothSimulators) {
    EXPECT_EQ(downloads->status("/downloads/MSFS/archive/stock/EDDL.xml"), 200);
    EXPECT_EQ(downloads->status("/downloads/MSFS/archive/simaddon/EDDK.xml"), 200);
    EXPECT_EQ(downloads->status("/downloads/MSFS2024/archive/thirdparty/Just%20Sim/EDLW.xml"), 200);
    // Each simulator has its own archive: the stock EDDL exists for MSFS and is not offered under
    // MSFS2024.
    EXPECT_EQ(downloads->status("/downloads/MSFS2024/archive/stock/EDDL.xml"), 404);
    EXPECT_EQ(downloads->status("/downloads/archive/stock/EDDL.xml"), 404);
    EXPECT_EQ(downloads->status("/downloads/MSFS/archive/stock/ZZZZ.xml"), 404);
}

TEST_F(StandFilesE2e, AStockAirportIsFetchedAndItsLearnedFileMerged) {
    ParkAirportState park = parkAt("EDDL");
    ASSERT_EQ(gf_resolveApfPath("EDDL"), "archive/stock/EDDL.xml");
    ASSERT_EQ(load(park), "");
    // One request in all: the learned file is taken from the local directory and never asked for
    // at the server.
    EXPECT_EQ(downloads->requested(), std::vector<std::string>{"MSFS/archive/stock/EDDL.xml"});
    EXPECT_EQ(park.learnedPath, "airports\\learned\\stock\\EDDL.xml");
    // 24 stands of the layout, two ramp stands and the learned file's manual stand.
    ASSERT_EQ(park.stands.size(), 27u);
    // Numbers start at 1 and follow the order of the list, without a gap where ramp and manual
    // stands were added.
    for (std::size_t i = 0; i < park.stands.size(); ++i)
        EXPECT_EQ(park.stands[i].number, static_cast<std::int32_t>(i + 1));
    EXPECT_EQ(park.stands[4].id, vfx::kScenarioUserStand);
    // Radii are kept in nautical miles; times 1852 gives metres.
    EXPECT_NEAR(standOf(park, "A3")->radius * 1852.0, 35.0, 1e-6);
    EXPECT_TRUE(standOf(park, "A4")->cargo && standOf(park, "A4")->cargoChange);
    EXPECT_EQ(standOf(park, "A3")->options.size(), 4u);
    EXPECT_TRUE(standOf(park, "M1")->manual);
    // An overlap is entered on both sides, so each of the two ramp stands names the other.
    EXPECT_EQ(standOf(park, "G1")->overlapping, std::vector<std::uint32_t>{26});
    EXPECT_EQ(standOf(park, "G2")->overlapping, std::vector<std::uint32_t>{25});
    EXPECT_TRUE(standOf(park, "A1")->overlapping.empty());
    EXPECT_EQ(park.qualityFactors, gf_qualityFactors(park.stands));
    EXPECT_GT(gf_realQualityFactor(park.qualityFactors), 0);
    // Loading also changes settings that live outside the park state. The percentage is 60 here
    // and 45 after EDLW.
    EXPECT_EQ(RANGE.value, 30);
    EXPECT_EQ(parking_percentage.value, 60);
    EXPECT_EQ(park.rtTrafficWeek, 2);
    EXPECT_EQ(park.parkAirport.alt, 147.0);
    // A learned stand without a counterpart is logged and skipped; it does not make the load fail.
    EXPECT_NE(logText().find("learned stand X9 in airports/learned/stock/EDDL.xml not found?"),
              std::string::npos);
}

TEST_F(StandFilesE2e, OldUnloadableAndSimaddonLearnedFiles) {
    ParkAirportState eddk = parkAt("EDDK");
    ASSERT_EQ(gf_resolveApfPath("EDDK"), "archive/simaddon/EDDK.xml");
    ASSERT_EQ(load(eddk), "");
    EXPECT_NEAR(standOf(eddk, "C1")->radius * 1852.0, 40.0, 1e-6);
    EXPECT_EQ(standOf(eddk, "C1")->options.size(), 1u); // the old file's use is dropped

    ParkAirportState etng = parkAt("ETNG");
    // The extension keeps its capitals, which a file system that tells case apart needs to find
    // the file.
    ASSERT_EQ(gf_resolveApfPath("ETNG"), "airports\\my_simaddon\\ETNG.XML");
    ASSERT_EQ(load(etng), "");
    EXPECT_EQ(etng.stands.size(), 2u);
    EXPECT_TRUE(fs::exists("airports/learned/simaddon/ETNG0.XML"));

    // An unsafe link is passed over for the next place.
    EXPECT_EQ(gf_resolveApfPath("ETNN"), "airports\\my_simaddon\\ETNN.xml");
    EXPECT_NE(logText().find("Link file airports/my_thirdparty/ETNN.txt ignored"), std::string::npos);
}

TEST_F(StandFilesE2e, AThirdPartyLinkUnderMsfs2024) {
    // False selects MSFS 2024, which moves the requests to the MSFS2024 branch of the server.
    gf_setSimulatorChoice(false);
    ParkAirportState park = parkAt("EDLW");
    ASSERT_EQ(gf_resolveApfPath("EDLW"), "archive/thirdparty/Just%20Sim/EDLW.xml");
    ASSERT_EQ(load(park), "");
    // The resolved path holds the publisher's name encoded, "Just%20Sim". The server records it
    // decoded, and the learned path below also has the plain space.
    EXPECT_EQ(downloads->requested(),
              std::vector<std::string>{"MSFS2024/archive/thirdparty/Just Sim/EDLW.xml"});
    EXPECT_EQ(park.learnedPath, "airports\\learned\\thirdparty\\Just Sim\\EDLW.xml");
    EXPECT_EQ(standOf(park, "D2")->options.size(), 2u);
    EXPECT_EQ(parking_percentage.value, 45);

    // A UTF-16 link ending in ".XML" to a publisher whose name holds "stock".
    ParkAirportState edln = parkAt("EDLN");
    ASSERT_EQ(load(edln), "");
    // The folder must be judged as a whole: "Livestock Sim" contains "stock" but belongs under
    // thirdparty. The capital extension is requested as written.
    EXPECT_EQ(downloads->requested().back(), "MSFS2024/archive/thirdparty/Livestock Sim/EDLN.XML");
    // Back to the choice that the other tests rely on, since TearDown() above does not set it.
    gf_setSimulatorChoice(true);
}

TEST_F(StandFilesE2e, AHandmadeFileSavedAfterARadiusChangeReloadsWhole) {
    ParkAirportState park = parkAt("EDLV");
    ASSERT_EQ(gf_resolveApfPath("EDLV"),
              "airports\\my_thirdparty\\EDLV.xml"); // the link's first line is blank
    ASSERT_EQ(load(park), "");
    ASSERT_TRUE(park.handmade);
    ASSERT_EQ(park.stands.size(), 4u);
    EXPECT_EQ(park.qualityFactors, gf_qualityFactors(park.stands));
    // 41 m, turned into the nautical miles that the stands are kept in.
    park.stands[1].radius = 41.0 / 1852.0;
    park.stands[1].radiusChange = true;
    // The file header is rebuilt from what was loaded, so that the second load finds the same
    // airport name and altitude.
    Apf apf;
    apf.icao = "EDLV";
    apf.airportName = park.apfInfo.airportName;
    apf.altitude = park.apfInfo.altitude;
    apf.stands = park.stands;
    // The learned path is held with backslashes and has to be converted before a file can be
    // opened with it here.
    ASSERT_TRUE(apf.writeApf(gf_nativePath(park.learnedPath), ApfMode::learned, simNumber, park.handmade));

    // A new state, so whatever it holds can have come only from the file just written.
    ParkAirportState again = parkAt("EDLV");
    ASSERT_EQ(load(again), "");
    ASSERT_TRUE(again.handmade);
    ASSERT_EQ(again.stands.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(again.stands[i].id, park.stands[i].id);
        // A millionth of a degree of latitude is about 0.11 m; the radius below may differ by 0.1
        // m.
        EXPECT_NEAR(again.stands[i].lat, park.stands[i].lat, 1e-6);
        EXPECT_NEAR(again.stands[i].radius, park.stands[i].radius, 0.1 / 1852.0);
    }
}

TEST_F(StandFilesE2e, EveryDownloadFaultFailsCleanlyAndTheNextLoadWorks) {
    const std::string path = "MSFS/archive/stock/EDDL.xml";
    const std::string failed = "failed to download: '" + downloads->base() + path + "'";
    // The delay of 2500 ms is longer than both durations set as limits in SetUp().
    const nlohmann::json faults[] = {
        {{"status", 503}}, {{"drop", true}}, {{"truncateAt", 100}}, {{"delayMs", 2500}}};
    // Copied, because path and times are added to each fault below.
    for (nlohmann::json fault : faults) {
        ParkAirportState park = parkAt("EDDL");
        ASSERT_EQ(load(park), "") << fault.dump(); // leaves an earlier copy
        ASSERT_TRUE(fs::exists("airports/park_airport.xml"));
        fault["path"] = path;
        // The fault is used up by one request, so the next round can begin with a good load.
        fault["times"] = 1;
        downloads->control("/control/fault", fault);
        ParkAirportState failing = parkAt("EDDL");
        EXPECT_EQ(load(failing), failed) << fault.dump();
        // The copy of the earlier load has to be gone; otherwise old stands could pass for the
        // ones just asked for.
        EXPECT_FALSE(fs::exists("airports/park_airport.xml")) << fault.dump();
        EXPECT_TRUE(failing.stands.empty());
    }
    ParkAirportState park = parkAt("EDDL");
    EXPECT_EQ(load(park), "");
    EXPECT_EQ(park.stands.size(), 27u);
}

TEST_F(StandFilesE2e, BrokenArchivedFilesAreRefused) {
    // Refusals that come back as the returned message. OMDB stands among them as the contrast: one
    // invalid use is tolerated, and the load succeeds with an empty message.
    const std::pair<const char*, std::string> refused[] = {
        {"EDDF", "archive/stock/EDDF.xml: could not load file: airports/park_airport.xml"},
        {"KJFK", "archive/stock/KJFK.xml: could not load file: airports/park_airport.xml"},
        {"EDDM", "archive/stock/EDDM.xml: refused to load"},
        {"OMDB", ""}}; // an hh of 48 makes one use invalid, not the file
    for (const auto& [code, expected] : refused) {
        ParkAirportState park = parkAt(code);
        EXPECT_EQ(load(park), expected) << code;
    }
    // These files can be read, but their content breaks a rule, which raises an exception whose
    // text begins with the error number.
    const std::pair<const char*, std::string> errors[] = {
        {"EHAM", "65: Parameter altitude not found"},
        {"EGLL", "94: Parking position 'L1' appears more than once."},
        {"LFPG", "93: Parking position #2 has empty 'id' attribute."}};
    for (const auto& [code, expected] : errors) {
        ParkAirportState park = parkAt(code);
        try {
            load(park);
            // Reached only when load() did not throw.
            ADD_FAILURE() << code << " raised nothing";
        } catch (const UserErrorException& e) {
            EXPECT_EQ(e.what(), expected);
        }
    }
}

TEST_F(StandFilesE2e, TheClosestAirportComparesTheirStands) {
    // Installed before the question is put, as TearDown() leaves no lookups behind.
    gf_installStandLookups();
    const LatLon between{51.348, 6.856}; // 4.9 nm from EDDL, 4.5 nm from EDLE
    const auto chosen = gf_closestAirport(between);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->code, "EDLE");
    // The stands of EDLE come from its local file, so the comparison needs a single download.
    EXPECT_EQ(downloads->requested(), std::vector<std::string>{"MSFS/archive/stock/EDDL.xml"});
    EXPECT_FALSE(fs::exists("airport.xml"));
    EXPECT_TRUE(fs::exists("airports/my_thirdparty/EDLE.xml"));
    EXPECT_NE(logText().find("Airport EDLE is closest, neighbour is EDDL"), std::string::npos);
}

// Two threads meet here: the link thread looks up the user's stand with every answer, while the
// test thread replaces the stands that it looks through. The stand text must be right before and
// after the replacements.
TEST_F(StandFilesE2e, TheLinkShowsTheUsersStandWhileAnotherAirportLoads) {
    const vfx::ScenarioStand* a5 = vfx::gf_findScenarioStand(vfx::kScenarioUserStand);
    ASSERT_NE(a5, nullptr);
    // Seven decimals place the user within about a centimetre of the stand's position.
    StandinProcess simulator(
        "vorn-simulator",
        {"--user", fmt::format("{:.7f},{:.7f}", a5->lat, a5->lon), "--user-state", "parked"},
        {"simconnect-port", "control-port"});
    // Starts from the current configuration and not from an empty one, which would lose the
    // download address.
    Config config = gf_config();
    config.simConnect = "127.0.0.1:" + std::to_string(simulator.port("simconnect-port"));
    gf_setConfig(config);
    gf_resetSimLinkRunState();
    // Emptied so that an "A5" seen later must come from this run.
    gf_windowState().userStandText = std::string();
    gf_installStandLookups();
    ParkAirportState park = parkAt("EDDL");
    // The stands are in place before the link starts, so the first answers already have something
    // to be matched against.
    ASSERT_EQ(load(park), "");

    std::jthread link(gf_simClientThread);
    ASSERT_TRUE(gf_eventually([] { return simRunning.load(); }));
    ASSERT_TRUE(gf_requestUserOnGround());
    ASSERT_TRUE(gf_eventually([] {
        gf_requestUserState();
        return gf_windowState().userStandText.load() == "A5";
    }));
    // The link keeps asking while this thread replaces the stands again and again.
    for (const char* code : {"EDLE", "EDDK", "EDDL", "EDLV", "EDDL"}) {
        park = parkAt(code);
        // The old stands are withdrawn first, so that none of them is offered while the next
        // airport is being read.
        gf_clearStands(park);
        EXPECT_EQ(load(park), "") << code;
        gf_requestUserState();
    }
    EXPECT_TRUE(gf_eventually([] {
        gf_requestUserState();
        return gf_windowState().userStandText.load() == "A5";
    }));
    link.request_stop();
    // The thread has to be finished before the run state is reset, since it uses that state until
    // its end.
    link.join();
    gf_resetSimLinkRunState();
}

} // namespace
} // namespace vrn::testing
