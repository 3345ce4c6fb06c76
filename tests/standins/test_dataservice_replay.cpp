// The data service replaying recorded answers: live, buffered (as its snapshots) and parked (on
// the scenario stands or as recorded), every report keeping its age; a file it cannot replay is
// refused at the start.
#include "service_fixture.h"
#include "standin_process.h"

#include <fstream>

namespace vrn::test {
namespace {

// The recorded live answer lies with the other recorded answers, the rest with the stand-ins' data.
std::string dataFile(const std::string& name) {
    const char* folder = name == "traffic-location-eddl.json" ? "/realtraffic/" : "/standins/";
    return std::string(VORN_TEST_DATA_DIR) + folder + name;
}

nlohmann::json readJson(const std::string& path) {
    std::ifstream in(path);
    // A missing or broken file makes the parser throw, which fails the test at once.
    return nlohmann::json::parse(in);
}

// Every item's report time less the newest one's.
std::map<std::string, double> ages(const nlohmann::json& items) {
    // Lower than any report time, so the first item always replaces it. With no items the result
    // is an empty map.
    double newest = -1e18;
    for (const auto& [hex, item] : items.items()) {
        newest = std::max(newest, item[10].get<double>());
    }
    std::map<std::string, double> out;
    for (const auto& [hex, item] : items.items()) {
        // Reports at 100 and 97.5 give ages 0 and 2.5. Measured from the newest report, they can
        // be compared whatever the clock says.
        out[hex] = newest - item[10].get<double>();
    }
    return out;
}

// Compares the spread of the report times, not the times themselves. Equal sizes together with
// every recorded hex being found mean that both hold the same aircraft. A failed ASSERT leaves
// only this function, and the calling test goes on.
void expectSameAges(const nlohmann::json& served, const nlohmann::json& recorded) {
    const auto a = ages(served);
    const auto b = ages(recorded);
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [hex, age] : b) {
        ASSERT_TRUE(a.count(hex)) << hex;
        EXPECT_NEAR(a.at(hex), age, 0.02) << hex;
    }
}

// Starts the service on recorded files and asks it for an area wide enough to hold them. replay()
// has to come first in a test: it starts the service and sets now_, the service's clock just after
// the start, against which report times are checked.
class ReplayTest : public ServiceTest {
protected:
    void replay(std::vector<std::string> files, bool asRecorded = false) {
        vds::Options options;
        for (const auto& f : files) {
            options.replayFiles.push_back(dataFile(f));
        }
        options.replayParkedAsRecorded = asRecorded;
        start(options);
        now_ = control("state")["now"];
    }
    nlohmann::json wide(std::map<std::string, std::string> form = {}) {
        // insert leaves keys that are already there alone, so a caller can pass its own bounds.
        // The default box, 40 to 60 north and 5 west to 15 east, covers both Düsseldorf and
        // London.
        form.insert({{"top", "60"}, {"bottom", "40"}, {"left", "-5"}, {"right", "15"}});
        return ask(form);
    }
    double now_ = 0;
};

TEST_F(ReplayTest, ALiveAnswerIsServedNowWithTheSpreadOfItsReportTimes) {
    replay({"traffic-location-eddl.json"});
    const auto recorded = readJson(dataFile("traffic-location-eddl.json"));
    const auto served = wide();
    expectSameAges(served["data"], recorded["data"]);
    // The whole recording is moved by one amount. With a recorded epoch of 1000 and a clock at
    // 5000, a report from 990 is expected at 4990.
    const double shift = now_ - recorded["dataepoch"].get<double>();
    for (const auto& [hex, item] : served["data"].items()) {
        EXPECT_NEAR(item[10].get<double>(), recorded["data"][hex][10].get<double>() + shift, 1.0) << hex;
    }
}

TEST_F(ReplayTest, ABufferedAnswerIsServedAsItsSnapshotsThenMovesOn) {
    replay({"traffic-buffered-eddl.json"});
    const auto recorded = readJson(dataFile("traffic-buffered-eddl.json"))["data"];
    // Asks for one snapshot more than was recorded, to see what the service does when they run
    // out.
    const auto served = wide({{"buffercount", "5"}, {"buffertime", "6"}})["data"];
    for (int k = 0; k < 4; ++k) {
        const std::string key = "buffer_" + std::to_string(k);
        SCOPED_TRACE(key);
        // Ages are taken within each snapshot, so this holds although the snapshots lie at
        // different times.
        expectSameAges(served[key], recorded[key]);
        for (const auto& [hex, item] : served[key].items()) {
            EXPECT_NEAR(item[1].get<double>(), recorded[key][hex][1].get<double>(), 1e-4) << hex;
        }
    }
    // The recording holds four snapshots: the fifth one asked for is empty.
    EXPECT_TRUE(served["buffer_4"].empty());
    // Later the youngest snapshot is moved on.
    control("clock", {{"advance", 60}});
    const auto later = wide()["data"];
    // The plain live answer continues from buffer_0 alone, so it must hold exactly as many
    // aircraft as that snapshot.
    ASSERT_EQ(later.size(), recorded["buffer_0"].size());
    const auto& airliner = later["896456"];
    // Index 1 and 2 are latitude and longitude. More than 5 nm in 60 s means over 300 knots, which
    // an aircraft left at its recorded place or moved only a little would not reach.
    EXPECT_GT(vds::distanceNm(airliner[1], airliner[2], recorded["buffer_0"]["896456"][1],
                              recorded["buffer_0"]["896456"][2]),
              5.0);
}

TEST_F(ReplayTest, AParkedAnswerStandsOnTheScenarioStandsOrWhereItWasRecorded) {
    const auto recorded = readJson(dataFile("parked-egll.json"))["data"];
    // The same file is replayed under both settings, with a fresh start each time; the ages and
    // copied fields must agree in both.
    for (bool asRecorded : {false, true}) {
        SCOPED_TRACE(asRecorded ? "as recorded" : "on the scenario stands");
        replay({"parked-egll.json"}, asRecorded);
        const auto served = ask({{"querytype", "parkedtraffic"},
                                 {"top", "60"},
                                 {"bottom", "40"},
                                 {"left", "-5"},
                                 {"right", "15"}})["data"];
        ASSERT_EQ(served.size(), recorded.size());
        double newestRecorded = 0, newestServed = 0;
        for (const auto& [hex, item] : recorded.items()) {
            newestRecorded = std::max(newestRecorded, item[5].get<double>());
            newestServed = std::max(newestServed, served[hex][5].get<double>());
        }
        // The newest report is placed at the service's present time, and the others follow at
        // their recorded distance behind it.
        EXPECT_NEAR(newestServed, now_, 1.0);
        std::set<std::string> stands;
        for (const auto& [hex, item] : served.items()) {
            const auto& original = recorded[hex];
            EXPECT_NEAR(newestServed - item[5].get<double>(), newestRecorded - original[5].get<double>(),
                        0.02);
            EXPECT_EQ(item[4], original[4]);
            EXPECT_EQ(item[6], original[6]);
            const std::string stand = item[2];
            stands.insert(stand);
            if (asRecorded) {
                EXPECT_EQ(stand, original[2]);
                EXPECT_EQ(item[0], original[0]);
            } else {
                // When the recorded places are not kept, the aircraft must be on the A stands,
                // without A5, and within 1.5 nm of the given point at the scenario airport.
                EXPECT_EQ(stand.rfind("EDDL_A", 0), 0u) << stand;
                EXPECT_NE(stand, "EDDL_A5");
                EXPECT_LT(vds::distanceNm(item[0], item[1], 51.289444, 6.766778), 1.5);
            }
        }
        // The set drops repeated names, so equal sizes mean that no two aircraft share a stand.
        EXPECT_EQ(stands.size(), served.size());
    }
}

TEST_F(ReplayTest, AFileItCannotReplayIsRefusedAtTheStart) {
    ScratchFolder scratch;
    // In turn: text cut off in the middle, an error answer, an answer without aircraft, one whose
    // data is not aircraft at all, and snapshots that are all empty.
    const std::pair<const char*, const char*> cases[] = {
        {"not-json.json", "{\"data\": {"},
        {"status.json", R"({"status": 401, "message": "GUID not found or expired"})"},
        {"empty.json", R"({"status": 200, "data": {}})"},
        {"weather.json", R"({"status": 200, "data": {"ICAO": "EDDL", "QNH": 1013, "METAR": "EDDL 1"}})"},
        {"buffer-empty.json", R"({"status": 200, "data": {"buffer_0": {}, "buffer_1": {}}})"},
    };
    for (const auto& [name, text] : cases) {
        const std::string path = (scratch.path() / name).string();
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the service opens the file.
        std::ofstream(path) << text;
        vds::Options options;
        options.replayFiles = {path};
        try {
            vds::Service service(options);
            ADD_FAILURE() << name << " was accepted";
        } catch (const std::runtime_error& e) {
            // The message has to name the file, so that the user can tell which of several was
            // refused.
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    // The program says so and ends before it listens.
    StandinProcess process("vorn-dataservice", {"--replay", (scratch.path() / "weather.json").string()}, {});
    // Waits for the process to end, which errors() needs to read the whole message.
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_NE(process.errors().find("cannot replay"), std::string::npos);
    // This file was never written, so the failure is in reading it and has its own message.
    StandinProcess missing("vorn-dataservice", {"--replay", (scratch.path() / "none.json").string()}, {});
    EXPECT_EQ(missing.exitCode(), 1);
    EXPECT_NE(missing.errors().find("cannot read the replay file"), std::string::npos);
}

TEST(StandinPorts, EveryStandInPrintsItsPortsInOneFormat) {
    ScratchFolder scratch;
    // For each program: its name, its arguments and the ports in the order it must print them.
    // Only the downloads one is given a folder, and `scratch` outlives every process that uses it.
    const std::tuple<const char*, std::vector<std::string>, std::vector<std::string>> standins[] = {
        {"vorn-simulator", {}, {"simconnect-port", "control-port"}},
        {"vorn-dataservice", {}, {"service-port"}},
        {"vorn-downloads", {scratch.path().string()}, {"downloads-port"}},
    };
    for (const auto& [name, args, ports] : standins) {
        // Destroyed at the end of each turn, so one program has ended before the next starts.
        StandinProcess process(name, args, ports);
        // Nothing but the port lines may have been read by then. It is an ASSERT because the loop
        // below indexes lines() by port.
        ASSERT_EQ(process.lines().size(), ports.size()) << name;
        for (std::size_t i = 0; i < ports.size(); ++i) {
            EXPECT_GT(process.port(ports[i]), 0) << name;
            // Rebuilding the line catches what the parser lets through: "service-port 8012 ready"
            // would still give 8012, but fails here.
            EXPECT_EQ(process.lines()[i], ports[i] + " " + std::to_string(process.port(ports[i])));
        }
    }
}

} // namespace
} // namespace vrn::test
