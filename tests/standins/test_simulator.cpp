// vorn-simulator as the program meets it: the ground rule and the history of every object.
#include "fixtures/common/scenario_stands.h"
#include "sim_client.h"
#include "standin_process.h"

#include <cmath>
#include <fstream>

namespace vrn::test {
namespace {

// Feet, and the same value that start() passes as --field-elevation. The two are written
// separately, so a change to one needs the other.
constexpr double kField = 147.0;
// Height in feet of an aircraft's reference point when its wheels touch. kField + kCg = 153.25 is
// therefore the altitude of an aircraft standing on the field.
constexpr double kCg = 6.25;
// The one line of the titles file, and so the one title the tests create aircraft with.
const char* const kTitle = "Test Airliner Livery";

class SimulatorTest : public ::testing::Test {
protected:
    // Runs before any start(), because the simulator is given the path of this file. The stream is
    // a temporary, so the line is flushed and the file closed at the end of its statement, before
    // a process can read it.
    void SetUp() override {
        titles_ = scratch_.path() / "installed_titles.txt";
        std::ofstream(titles_) << kTitle << "\n";
    }
    // Each call starts a separate process. The extra arguments follow the defaults, and the two
    // names at the end are the ones the tests later pass to port().
    StandinProcess start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--titles", titles_.string(), "--field-elevation", "147"};
        args.insert(args.end(), extra.begin(), extra.end());
        return StandinProcess("vorn-simulator", args, {"simconnect-port", "control-port"});
    }
    // Gives null unless exactly one entry matches. Indexing that null with a key yields null
    // again, so a poll such as entryOf(...)["removed"].is_number() is simply false until the entry
    // is there.
    static nlohmann::json entryOf(int control, DWORD id) {
        auto list = gf_getJson(control, "/history?id=" + std::to_string(id));
        return list.is_array() && list.size() == 1 ? list[0] : nlohmann::json();
    }

    ScratchFolder scratch_;
    std::filesystem::path titles_;
};

TEST_F(SimulatorTest, AnAircraftAtItsCgHeightStandsOnTheGroundAndHeightIsAltitudeLessField) {
    StandinProcess sim = start();
    SimClient client(sim.port("simconnect-port"));
    ASSERT_TRUE(client.open());
    const DWORD id = client.create(kTitle, "DLH1", 51.29, 6.77, kField + kCg, true);
    ASSERT_GT(id, 0u);
    // The second and third case enclose the tolerance: 1.0 ft above the standing height still
    // counts as on the ground, 1.5 ft does not. The last one lies below the field and is on the
    // ground too.
    struct Case {
        double altFt;
        bool onGround;
    } cases[] = {{kField + kCg, true},
                 {kField + kCg + 1.0, true},
                 {kField + kCg + 1.5, false},
                 {kField + 500, false},
                 {kField - 3, true}};
    for (const Case& c : cases) {
        client.setPosition(id, 51.29, 6.77, c.altFt, 20);
        double height = -1;
        // Starts as the opposite of the expected answer, and height as -1, so a reply that leaves
        // them unset cannot pass.
        bool onGround = !c.onGround;
        ASSERT_TRUE(client.ground(id, height, onGround)) << c.altFt;
        EXPECT_EQ(onGround, c.onGround) << c.altFt;
        // Height is measured from the field, not from the standing height: 153.25 gives 6.25 and
        // 647 gives 500. Below the field it stops at zero: 144 gives 0, not -3.
        EXPECT_NEAR(height, std::max(0.0, c.altFt - kField), 1e-9) << c.altFt;
    }
}

TEST_F(SimulatorTest, HistoryKeepsSampledPositionsEventsWritesAndTheRemovalOfEveryObject) {
    StandinProcess sim = start();
    const int control = sim.port("control-port");
    SimClient client(sim.port("simconnect-port"));
    ASSERT_TRUE(client.open());
    const DWORD id = client.create(kTitle, "DLH2", 51.29, 6.77, kField + kCg, true);
    ASSERT_GT(id, 0u);

    // Forty writes within about 0.4 s (the sampling rule itself is held with given times): the
    // latest one kept.
    for (int i = 1; i <= 40; ++i) {
        // The latitude grows with i, so the kept position tells which write it came from: the
        // fortieth is 51.2904.
        client.setPosition(id, 51.29 + i * 1e-5, 6.77, kField + kCg, 20, 0.5);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    client.event(id, SimClient::evGear, 1);
    client.setSpoilers(id, 100);
    client.remove(id);
    // The removal is sent last, on another connection than the one the history is read from, so
    // its effect has to be waited for before the entry is examined.
    ASSERT_TRUE(gf_eventually([&] { return entryOf(control, id)["removed"].is_number(); }));

    const auto entry = entryOf(control, id);
    EXPECT_EQ(entry["tail"], "DLH2");
    EXPECT_EQ(entry["title"], kTitle);
    const auto& positions = entry["positions"];
    // Only a lower bound, because the number of samples depends on how long the sleeps really
    // take.
    ASSERT_GE(positions.size(), 2u);
    EXPECT_NEAR(positions.back()["lat"].get<double>(), 51.29 + 40e-5, 1e-9);
    EXPECT_DOUBLE_EQ(positions.back()["heading"].get<double>(), 0.5);
    EXPECT_EQ(positions.back()["speed"], 20.0);
    EXPECT_TRUE(positions.back()["onGround"].get<bool>());
    // Starts at 1 to compare each sample with the one before it. Equal times are allowed, a step
    // back is not.
    for (std::size_t i = 1; i < positions.size(); ++i) {
        EXPECT_GE(positions[i]["t"].get<double>(), positions[i - 1]["t"].get<double>());
    }
    ASSERT_EQ(entry["events"].size(), 1u);
    EXPECT_EQ(entry["events"][0]["event"], "GEAR_SET");
    EXPECT_EQ(entry["events"][0]["data"], 1);
    // The spoiler write is kept under "data", by variable name and as a real, and does not count
    // among the events. That is why each list holds exactly one item.
    ASSERT_EQ(entry["data"].size(), 1u);
    EXPECT_EQ(entry["data"][0]["values"]["SPOILERS HANDLE POSITION"], 100.0);
    EXPECT_GE(entry["removed"].get<double>(), positions.back()["t"].get<double>());
    // The live list drops a removed object at once, while its history entry stays readable.
    EXPECT_TRUE(gf_getJson(control, "/objects").empty());

    // `since` keeps only what happened from then on.
    const double late = entry["removed"].get<double>() + 1;
    // One second after the removal nothing has happened any more. The object is still listed, but
    // with empty lists.
    const auto later = gf_getJson(control, "/history?since=" + std::to_string(late));
    ASSERT_EQ(later.size(), 1u);
    EXPECT_TRUE(later[0]["positions"].empty());
    EXPECT_TRUE(later[0]["events"].empty());
}

TEST_F(SimulatorTest, TheFlightPlanNamedForAnObjectIsReadAndShownOnItsEntry) {
    // The departure holds three XML entities, so the expected A<&"B shows that the text is decoded
    // and not copied raw.
    const auto good = scratch_.path() / "4242.pln";
    std::ofstream(good)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<SimBase.Document Type=\"AceXML\" version=\"4,3\">\n<FlightPlan.FlightPlan>\n"
           "<FPType>IFR</FPType>\n<DepartureID>A&lt;&amp;&quot;B</DepartureID>\n"
           "<DestinationID>EDDL</DestinationID>\n</FlightPlan.FlightPlan>\n</SimBase.Document>\n\n";
    // Ends inside DepartureID with no closing tag, so the file exists and can be opened but is not
    // well-formed.
    const auto cut = scratch_.path() / "4243.pln";
    std::ofstream(cut) << "<?xml version=\"1.0\"?>\n<SimBase.Document><FlightPlan.FlightPlan><DepartureID>ED";
    StandinProcess sim = start();
    const int control = sim.port("control-port");
    SimClient client(sim.port("simconnect-port"));
    ASSERT_TRUE(client.open());
    // A damaged file and a missing one must end alike: a plan with parsed false and an error text.
    struct Case {
        std::filesystem::path file;
        bool parsed;
    } cases[] = {{good, true}, {cut, false}, {scratch_.path() / "missing.pln", false}};
    for (const Case& c : cases) {
        const DWORD id = client.create(kTitle, "DLH3", 51.29, 6.77, kField + kCg, true);
        ASSERT_GT(id, 0u);
        client.flightPlan(id, c.file.string());
        nlohmann::json plan;
        // "plan" is null until the simulator has dealt with the file. The lambda writes to the
        // outer variable, so the value that ended the poll is the one checked below.
        ASSERT_TRUE(gf_eventually([&] {
            plan = entryOf(control, id)["plan"];
            return !plan.is_null();
        })) << c.file;
        // The path is shown as it was sent, even when nothing could be read from it.
        EXPECT_EQ(entryOf(control, id)["flightPlan"], c.file.string());
        EXPECT_EQ(plan["parsed"], c.parsed) << plan;
        if (c.parsed) {
            EXPECT_EQ(plan["departure"], "A<&\"B");
            EXPECT_EQ(plan["destination"], "EDDL");
            EXPECT_EQ(plan["type"], "IFR");
            const auto objects = gf_getJson(control, "/objects");
            // Holds because each round removes its aircraft and waits for the empty list before
            // the next one begins.
            ASSERT_EQ(objects.size(), 1u);
            EXPECT_EQ(objects[0]["plan"], plan);
        } else {
            EXPECT_FALSE(plan["error"].get<std::string>().empty());
        }
        client.remove(id);
        ASSERT_TRUE(gf_eventually([&] { return gf_getJson(control, "/objects").empty(); }));
    }
}

TEST_F(SimulatorTest, AClosedConnectionTakesItsObjectsButNotTheSimulatorsOwn) {
    StandinProcess sim = start();
    const int control = sim.port("control-port");
    // Created through the control port, so it belongs to no client connection and must outlive the
    // one closed below.
    const DWORD foreign = gf_postJson(control, "/foreign", {{"tail", "AS-GEN"}})["id"];
    DWORD ids[2] = {};
    {
        // Lives only in this block. Its destruction at the closing brace is what ends the
        // connection; ids is declared outside so that the objects can still be looked up
        // afterwards.
        SimClient client(sim.port("simconnect-port"));
        ASSERT_TRUE(client.open());
        ids[0] = client.create(kTitle, "DLH4", 51.29, 6.77, kField + kCg, true);
        ids[1] = client.create(kTitle, "DLH5", 51.30, 6.77, 3000, false);
        ASSERT_GT(ids[0] * ids[1], 0u);
        ASSERT_EQ(gf_getJson(control, "/objects").size(), 3u);
    }
    // The simulator notices the closed connection in its own time, hence the poll. Three objects
    // must shrink to the foreign one.
    ASSERT_TRUE(gf_eventually([&] { return gf_getJson(control, "/objects").size() == 1; }));
    EXPECT_EQ(gf_getJson(control, "/objects")[0]["id"], foreign);
    for (DWORD id : ids) {
        EXPECT_TRUE(entryOf(control, id)["removed"].is_number()) << id;
    }
    // A new client starts without them.
    SimClient again(sim.port("simconnect-port"));
    ASSERT_TRUE(again.open());
    EXPECT_EQ(gf_getJson(control, "/objects").size(), 1u);
}

TEST_F(SimulatorTest, TheMapIsOnePageOfItsOwnThatPollsTheObjects) {
    StandinProcess sim = start();
    httplib::Client c("127.0.0.1", sim.port("control-port"));
    c.set_read_timeout(5);
    auto res = c.Get("/map");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // rfind with position 0 is a prefix test, so a charset after the type is accepted.
    EXPECT_EQ(res->get_header_value("Content-Type").rfind("text/html", 0), 0u);
    const std::string& page = res->body;
    for (const char* part :
         {"<canvas", "fetch(\"/objects\")", "fetch(\"/state\")", "mousemove", "endsWith(\"*\")"}) {
        EXPECT_NE(page.find(part), std::string::npos) << part;
    }
    // With none of these strings in it, the page links to and loads nothing from elsewhere, so the
    // map also works offline.
    for (const char* outside : {"http://", "https://", "src=", "href="}) {
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    }
    // It opens at a range that holds every object: 12 nm north needs the 20 nm range.
    const int control = sim.port("control-port");
    EXPECT_EQ(gf_getJson(control, "/state")["mapRangeNm"], 1.0);
    const auto user = gf_getJson(control, "/state")["user"];
    // One minute of latitude is one nautical mile, so 12.0 / 60 degrees puts the object 12 nm
    // north of the user.
    gf_postJson(control, "/foreign", {{"tail", "FAR"}, {"lat", user["lat"].get<double>() + 12.0 / 60}});
    EXPECT_EQ(gf_getJson(control, "/state")["mapRangeNm"], 20.0);
}

TEST_F(SimulatorTest, TheUserParksOnAStandOfTheScenarioAirport) {
    // Dereferenced unchecked: the scenario must contain this stand. The literal "A5" below also
    // ties the test to the value of kScenarioUserStand.
    const vfx::ScenarioStand& a5 = *vfx::gf_findScenarioStand(vfx::kScenarioUserStand);
    // The stand outweighs the state: although "flying" is asked for, the user is expected on the
    // ground with no speed.
    StandinProcess sim = start({"--user-stand", a5.id, "--user-state", "flying"});
    const int control = sim.port("control-port");
    auto user = gf_getJson(control, "/state")["user"];
    EXPECT_EQ(user["stand"], "A5");
    EXPECT_DOUBLE_EQ(user["lat"].get<double>(), a5.lat);
    EXPECT_DOUBLE_EQ(user["lon"].get<double>(), a5.lon);
    // Stands give their heading in degrees, the simulator reports radians: 90 would become about
    // 1.5708.
    EXPECT_NEAR(user["heading"].get<double>(), a5.headingDeg * M_PI / 180, 1e-12);
    EXPECT_TRUE(user["onGround"].get<bool>());
    EXPECT_EQ(user["groundSpeed"], 0.0);

    const vfx::ScenarioStand& a7 = *vfx::gf_findScenarioStand("A7");
    user = gf_postJson(control, "/user", {{"stand", "A7"}});
    EXPECT_EQ(user["stand"], "A7");
    EXPECT_DOUBLE_EQ(user["lat"].get<double>(), a7.lat);
    // An unknown stand is answered with an error and changes nothing, so the user is still on A7
    // afterwards.
    EXPECT_TRUE(gf_postJson(control, "/user", {{"stand", "Z99"}}).contains("error"));
    EXPECT_EQ(gf_getJson(control, "/state")["user"]["stand"], "A7");
    // Moving the user by coordinates clears the stand name, since the position no longer comes
    // from a stand.
    EXPECT_EQ(gf_postJson(control, "/user", {{"lat", 51.3}})["stand"], "");

    // The same unknown stand is fatal on the command line: the process ends with exit code 2.
    StandinProcess refused = start({"--user-stand", "Z99"});
    EXPECT_EQ(refused.exitCode(), 2);
}

} // namespace
} // namespace vrn::test
