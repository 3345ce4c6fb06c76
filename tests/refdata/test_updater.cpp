/*
 * Checks a whole updater run against a fake server: the version list is fetched, each listed
 * component is compared with its stored version, and data files, scan requests and settings change
 * accordingly. A test serves a list and the files it needs, sets the stored versions and calls
 * gf_checkForUpdates. The result is true when the program may go on, even if single components
 * failed, and a list that cannot be read throws. Request counts and log lines add up within a
 * test, so tests with several runs compare differences or running totals.
 */
#include "refdata/updater.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/enums.h"
#include "test_download_support.h"

namespace vrn::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class UpdaterTest : public DownloadTest {
protected:
    void SetUp() override {
        // The base class goes first because the two folders are created relative to the current
        // folder.
        DownloadTest::SetUp();
        fs::create_directories("input");
        fs::create_directories("output");
    }

    static json version(int major, int minor, int patch) {
        return {{"major", major}, {"minor", minor}, {"patch", patch}};
    }

    // A list with every component at 1.0.0 and the program at its own version.
    static json fullList() {
        json list;
        list["msfs"] = version(11, 10, 8);
        for (const char* key : {"simaddon", "airports", "aig", "liveries", "addons", "dbase"})
            list[key] = version(1, 0, 0);
        return list;
    }

    // Each body contains its own file name, so the three files differ in content.
    void serveDataFiles() {
        for (const char* name : {"dbase.enc", "airports.enc", "AIG-regcodes.enc"})
            server.set(std::string("11/") + name,
                       gf_encryptForTest(std::string("<root>") + name + "</root>"));
    }

    void serveList(const json& list) { server.set("versions.json", list.dump()); }
};

TEST_F(UpdaterTest, FirstStartFetchesEveryDataFileAndRequestsBothScans) {
    serveList(fullList());
    serveDataFiles();
    EXPECT_TRUE(gf_checkForUpdates());

    for (const char* name : {"dbase.enc", "airports.enc", "AIG-regcodes.enc"})
        EXPECT_TRUE(fs::exists(fs::path("input") / name)) << name;
    for (const char* key : {"airports", "aig", "liveries", "addons", "dbase"})
        EXPECT_EQ(countOf(std::string(key) + " updated to 1.0.0"), 1) << key;
    EXPECT_EQ(countOf("msfs program version at web = 11.10.8"), 1);
    EXPECT_EQ(countOf("msfs version up-to-date"), 1);
    EXPECT_EQ(countOf("simaddon"), 0); // MSFS 2020: not even a line
    EXPECT_EQ(DBASE_VERSION.value.load(), "1.0.0");
    EXPECT_EQ(savedSetting("AIRPORTS_VERSION"), "1.0.0");
    EXPECT_EQ(savedSetting("LIV_SCAN_VERSION"), "1.0.0");
    EXPECT_TRUE(SCAN_LIVERIES.value);
    EXPECT_TRUE(SCAN_AIRPORTS.value);
    EXPECT_FALSE(fs::exists("versions.json"));
    EXPECT_FALSE(stopRequested);
    // The components are handled in their fixed order.
    const auto log = logText();
    // A json object keeps its keys sorted, with addons ahead of airports, so this order cannot
    // come from the list. A missing text would give npos, the largest value, but the counts above
    // have already shown that these lines exist.
    EXPECT_LT(log.find("airports updated"), log.find("aig updated"));
    EXPECT_LT(log.find("aig updated"), log.find("liveries updated"));
    EXPECT_LT(log.find("addons updated"), log.find("dbase updated"));
}

TEST_F(UpdaterTest, DataFileIsFetchedOnlyWhenNewerOrMissing) {
    struct Case {
        const char* stored;
        json server;
        bool filePresent;
        bool fetched;
    };
    // Numbers are compared as numbers: 1.10.0 beats 1.9.9, which a text comparison would reverse.
    // An empty setting is no older than 0.0.0. A missing file is fetched whatever the versions
    // say, even when the server's is older.
    const Case cases[] = {
        {"1.2.3", version(1, 2, 3), true, false},  {"1.2.3", version(1, 2, 3), false, true},
        {"1.10.0", version(1, 9, 9), true, false}, {"", version(0, 0, 0), true, false},
        {"1.0.0", version(1, 0, 1), true, true},   {"2.0.0", version(1, 99, 99), false, true},
    };
    serveDataFiles();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " vs " + c.server.dump());
        json list;
        // The other components are absent from the list, which is reported but does not make the
        // run fail.
        list["dbase"] = c.server;
        serveList(list);
        DBASE_VERSION.value = std::string(c.stored);
        fs::remove("input/dbase.enc");
        if (c.filePresent)
            writeFile("input/dbase.enc", "present");
        // Server and log keep counting across the rounds, so each round looks at the increase.
        const int before = server.requestCount("11/dbase.enc");
        const int upToDate = countOf("dbase version up-to-date");

        EXPECT_TRUE(gf_checkForUpdates());
        EXPECT_EQ(server.requestCount("11/dbase.enc") - before, c.fetched ? 1 : 0);
        EXPECT_EQ(countOf("dbase version up-to-date") - upToDate, c.fetched ? 0 : 1);
        const std::string serverText =
            fmt::format("{}.{}.{}", c.server["major"].get<int>(), c.server["minor"].get<int>(),
                        c.server["patch"].get<int>());
        // After a fetch the setting follows the server even downwards: 2.0.0 becomes 1.99.99 in
        // the last case.
        EXPECT_EQ(DBASE_VERSION.value.load(), c.fetched ? serverText : std::string(c.stored));
    }
}

TEST_F(UpdaterTest, FailedDataFileDownloadKeepsFileAndSetting) {
    json list;
    list["aig"] = version(2, 0, 0);
    serveList(list);
    server.set("11/AIG-regcodes.enc", FakeDownloadServer::Answer{500, "down"});
    AIG_VERSION.value = std::string("1.0.0");
    writeFile("input/AIG-regcodes.enc", "earlier");
    EXPECT_TRUE(gf_checkForUpdates());
    EXPECT_EQ(AIG_VERSION.value.load(), "1.0.0");
    // "(none)" shows that nothing was saved. Had 2.0.0 been stored, the next start would take the
    // earlier file for the new one.
    EXPECT_EQ(savedSetting("AIG_VERSION"), "(none)");
    EXPECT_EQ(readFile("input/AIG-regcodes.enc"), "earlier");
    EXPECT_EQ(countOf("aig updated"), 0);
}

TEST_F(UpdaterTest, ComponentsThatAreNotThereAreReportedOneByOne) {
    // Valid JSON but not an object, so every component lookup misses: msfs, airports, aig,
    // liveries, addons and dbase make six.
    serveList(json::array({1, 2}));
    EXPECT_TRUE(gf_checkForUpdates());
    EXPECT_EQ(countOf(" version not found"), 6); // simaddon is not handled under MSFS 2020

    msfs2020Selected = false;
    EXPECT_TRUE(gf_checkForUpdates());
    // The count runs on: six from the first run and seven from this one, which also handles
    // simaddon.
    EXPECT_EQ(countOf(" version not found"), 6 + 7);

    // A component without all three numbers counts as not found; the others are handled.
    json list = fullList();
    list["dbase"] = {{"major", 2}, {"minor", 0}};
    list.erase("aig");
    serveList(list);
    serveDataFiles();
    // Simaddon is handled in this run as well; its failed download must not keep the others from
    // being updated.
    server.set("zuvazodoza24/my_simaddon2024.zip", FakeDownloadServer::Answer{404, ""});
    EXPECT_TRUE(gf_checkForUpdates());
    // One line from each of the three runs; in the last one dbase lacks its patch number.
    EXPECT_EQ(countOf("==> dbase version not found"), 3);
    EXPECT_EQ(countOf("==> aig version not found"), 3);
    EXPECT_EQ(countOf("airports updated to 1.0.0"), 1);
    EXPECT_EQ(server.requestCount("11/dbase.enc"), 0);
}

TEST_F(UpdaterTest, BrokenListsEndTheUpdaterWithTheParsersError) {
    struct Case {
        const char* name;
        std::string text;
        bool syntax; // a list that does not parse stays for the next start
    };
    // The first three texts fail in the parser, before the downloaded file is removed. The others
    // parse, lose their file and fail when the numbers are read; 1e300 is valid JSON but far
    // outside the range of an int.
    const Case lists[] = {
        {"syntax", R"({"dbase": {"major": 1,)", true},
        {"comment", "{ /* no comments */ }", true},
        {"empty", "", true},
        {"component not an object", R"({"msfs": 11})", false},
        {"number as text", R"({"msfs": {"major": "11", "minor": 0, "patch": 0}})", false},
        {"number as truth value", R"({"msfs": {"major": 11, "minor": true, "patch": 0}})", false},
        {"number too large", R"({"msfs": {"major": 1e300, "minor": 0, "patch": 0}})", false},
    };
    for (const auto& c : lists) {
        SCOPED_TRACE(c.name);
        // A list kept by an earlier round would otherwise make the check for the file meaningless.
        fs::remove("versions.json");
        server.set("versions.json", c.text);
        EXPECT_ANY_THROW(gf_checkForUpdates());
        EXPECT_EQ(fs::exists("versions.json"), c.syntax);
    }
    // Nothing but the list was fetched.
    EXPECT_EQ(server.requests().size(), std::size(lists));
}

TEST_F(UpdaterTest, AnUnreachableListChangesNothing) {
    server.set("versions.json", FakeDownloadServer::Answer{503, ""});
    // A list from an earlier start; the failed download must not overwrite or delete it.
    writeFile("versions.json", "{}");
    EXPECT_TRUE(gf_checkForUpdates());
    EXPECT_EQ(countOf("==> Downloading version info from my web site failed!"), 1);
    EXPECT_EQ(readFile("versions.json"), "{}");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(UpdaterTest, ScanRequestsFollowTheirVersionsAndTheScannedFile) {
    json list;
    list["liveries"] = version(3, 0, 0);
    list["addons"] = version(3, 0, 0);
    serveList(list);
    // Both stored versions equal the server's, so a scan request can only come from the missing
    // file.
    LIV_SCAN_VERSION.value = std::string("3.0.0");
    ADDONS_SCAN_VERSION.value = std::string("3.0.0");
    // No scanned-liveries file: a rescan is due even with the same version.
    EXPECT_TRUE(gf_checkForUpdates());
    EXPECT_TRUE(SCAN_LIVERIES.value);
    EXPECT_FALSE(SCAN_AIRPORTS.value);
    EXPECT_EQ(countOf("addons version up-to-date"), 1);

    // Reset by hand, so that a request seen after the second run must come from that run.
    SCAN_LIVERIES.value = false;
    writeFile("output/LiveriesScanned.xml", "<root/>");
    EXPECT_TRUE(gf_checkForUpdates());
    EXPECT_FALSE(SCAN_LIVERIES.value);
    EXPECT_EQ(countOf("liveries version up-to-date"), 1);
}

TEST_F(UpdaterTest, AFailedNewVersionIsShownAndTheOtherComponentsAreHandled) {
    json list = fullList();
    // Newer than the program, but no installer is served, so its download fails. Unlike a
    // successful one, that must neither stop the program nor skip the remaining components.
    list["msfs"] = version(11, 10, 9);
    serveList(list);
    serveDataFiles();
    EXPECT_TRUE(gf_checkForUpdates());
    EXPECT_EQ(
        countOf("The downloading/unzipping of the new version failed? Try manually via the Brannoc website."),
        1);
    EXPECT_EQ(countOf("dbase updated to 1.0.0"), 1);
    EXPECT_FALSE(stopRequested);
}

} // namespace
} // namespace vrn::testing
