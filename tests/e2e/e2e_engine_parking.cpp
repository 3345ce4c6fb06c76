// Static parking end to end: the user parked on A5 at the scenario airport, the main loop's
// park-airport cycle at its start, the real data client asking vorn-dataservice for the parked
// traffic, and the static aircraft the real link creates in vorn-simulator.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "../rtclient/rt_test_support.h"
#include "app/main_loop.h"
#include "core/config.h"
#include "core/geo.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/timeutil.h"
#include "e2e_real_time.h"
#include "e2e_rtclient_service.h"
#include "e2e_simulator_process.h"
#include "engine/conflict_rules.h"
#include "engine/engine.h"
#include "engine/live_motion.h"
#include "engine/live_stands.h"
#include "engine/static_parking.h"
#include "fixtures/common/scenario_stands.h"
#include "fixtures/common/stand_files.h"
#include "liveries/livery_index.h"
#include "refdata/airports.h"
#include "refdata/dbase.h"
#include "rtclient/readers.h"
#include "simlink/sim_client.h"
#include "simlink/sim_data.h"
#include "simlink/sim_link.h"
#include "stands/park_airport.h"
#include "stands/user_stand.h"

namespace vrn {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Binary mode keeps the bytes as written, so the exact comparison with "EDDL,A5\n" also checks the
// line ending. A file that cannot be opened gives an empty string instead of an exception, so a
// missing file shows up as a failed expectation in the caller.
std::string lf_readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets its own temporary working folder and its own data service; the simulator, link,
// readers, engine and loop come up only in start(), which the test calls itself. That gap lets a
// test silence or script flights before anything connects. The loop has no thread of its own here:
// it moves only while runUntil() is passing it.
class StaticParkingE2e : public ::testing::Test {
protected:
    void SetUp() override {
        // After a skip TearDown still runs, with folder and previous empty, so the cleanup has to
        // cope with a SetUp that stopped here.
        if (!test::gf_dataServiceBuilt() ||
            access((std::string(VORN_BIN_DIR) + "/vorn-simulator").c_str(), X_OK) != 0) {
            GTEST_SKIP() << "the stand-ins are not built";
        }
        // The random suffix keeps the folders of runs going on at the same time apart.
        std::random_device device;
        folder = std::filesystem::temp_directory_path() / ("vorn-e2e-parking-" + std::to_string(device()));
        std::filesystem::create_directories(folder / "airports" / "my_simaddon");
        // Remembered before the change, because the program's airport files are addressed relative
        // to the working folder, as in "airports\\my_simaddon\\EDDL.xml".
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        gf_setLogFolder(folder);
        gf_openLog();
        // Every stand of the layout but A5's neighbours has a use at any time of the week, each with
        // its own registration.
        vfx::StandFileContent content = vfx::gf_scenarioStandFile();
        // Whatever options the layout brought are replaced by one per day, 1 to 7. The stand at
        // index 3, for example, gets D-APAD and DLH103 on all seven days.
        for (std::size_t i = 0; i < content.stands.size(); ++i) {
            content.stands[i].options.clear();
            for (int day = 1; day <= 7; ++day) {
                content.stands[i].options.push_back(
                    {fixtureReg(i), "", "", day, "0:47", "DLH" + std::to_string(100 + i), false});
            }
        }
        // The temporary stream closes at the end of the statement, so the file is complete before
        // anything reads it.
        std::ofstream(folder / "airports" / "my_simaddon" / "EDDL.xml") << vfx::gf_standFileXml(content);
        pugi::xml_document airports;
        airports.load_string(fmt::format(R"(<root><airports>
  <airport code="EDDL" iata="DUS" lat="{}" lon="{}" alt="{}" stands="0"/></airports></root>)",
                                         vfx::kScenarioLat, vfx::kScenarioLon, vfx::kScenarioElevationFt)
                                 .c_str());
        // The airport table is filled from memory; climbAwayAndReload() later relies on finding
        // EDDL in it.
        gf_readAirportsDocument(airports, "e2e airports");
        service = std::make_unique<test::DataServiceProcess>(std::vector<std::string>{"--seed", "7"});
    }
    // Threads and engine are stopped first because they work with the tables cleared after them.
    // The rest resets process-wide state, so that the next test in this process does not inherit
    // liveries, registrations, airports or a reserved stand.
    void TearDown() override {
        stop();
        gf_publishLiveryTables(std::make_unique<LiveryTables>());
        gf_clearDbase();
        gf_clearAirports();
        gf_setParkAirport(ParkAirportView{});
        gf_setReservedStand("");
        gf_closeLog();
        // The working folder must be left before it is deleted. previous is empty when SetUp
        // skipped before storing it.
        if (!previous.empty()) {
            std::filesystem::current_path(previous);
        }
        std::error_code ignored;
        // With the error code overload a folder that cannot be removed does not throw and so does
        // not fail the test.
        std::filesystem::remove_all(folder, ignored);
    }

    // Index 0 gives D-APAA, 27 gives D-APBB. The letters stay within A to Z, and the registrations
    // distinct, for up to 676 stands.
    static std::string fixtureReg(std::size_t i) {
        return fmt::format("D-AP{}{}", static_cast<char>('A' + i / 26), static_cast<char>('A' + i % 26));
    }

    // A generic livery of every type the stand file's registrations and the parked traffic use.
    void installLiveries(const json& parked) {
        gf_clearDbase();
        // These named records also serve the last test, which picks its scripted flight's
        // registration and type from them.
        g_regRecords["D-AIZA"] = RegRecord{"DLH", "A320", "", false};
        g_regRecords["D-AEWA"] = RegRecord{"EWG", "A319", "", false};
        g_regRecords["G-EUPY"] = RegRecord{"BAW", "A320", "", false};
        g_regRecords["EI-DCL"] = RegRecord{"RYR", "B738", "", false};
        g_regRecords["TC-JFC"] = RegRecord{"THY", "B738", "", false};
        g_regRecords["A6-EUA"] = RegRecord{"UAE", "A388", "", false};
        g_regRecords["D-AALA"] = RegRecord{"GEC", "B77L", "", true};
        // Uses the same numbering as SetUp, so a registration written into the stand file resolves
        // here to a DLH A320.
        for (std::size_t i = 0; i < vfx::gf_scenarioStands().size(); ++i) {
            g_regRecords[fixtureReg(i)] = RegRecord{"DLH", "A320", "", false};
        }
        std::set<std::string> types{"A320", "A319", "B738", "A388", "B77L"};
        for (const json& p : parked) {
            types.insert(p.value("type", ""));
        }
        // A parked entry without a type was inserted as an empty string, which must not become a
        // livery.
        types.erase("");
        std::list<LiveryData> liveries;
        // Each title goes both into the livery table and into the file handed to the simulator, so
        // the two agree on the names. This is why installLiveries() has to run before the
        // simulator is started; the stream closes when the function returns.
        std::ofstream titles(folder / "titles.txt");
        for (const std::string& type : types) {
            g_knownTypes.insert(type);
            g_largeTypes.insert(type);
            environment.categories[type] = AcCategory::Large;
            liveries.push_back({"ZZZ", type, "Generic " + type, "", 0, false});
            titles << "Generic " << type << "\n";
        }
        gf_publishLiveryTables(gf_buildLiveryTables(liveries));
        MATCHING_DEPTH.value = 4;
    }

    // Brings up the whole chain in dependency order. A failed ASSERT leaves only this function,
    // not the test, so callers check HasFatalFailure() right afterwards. When it returns, the
    // parking plan already lies in engine->toParkStack, though no pass has run yet.
    void start(std::int32_t customPercentage = -1) {
        // Asked from the service first, because the parked aircraft's types decide which liveries
        // and titles are needed.
        const json parked = service->control("parked")["parked"];
        installLiveries(parked);
        MAX_PARK_SEL.value = 100;
        CUSTOM_PARKING_PERCENTAGE.value = customPercentage;
        WEEK.value = true;
        PARK_SOFT.value = true;
        RT_PARKTRAFFIC_ONLY.value = false;
        INITIAL_LOAD_ONLY.value = false;
        MAX_LIVE_SEL.value = 50;
        AIRP_HEIGHT.value = 2000;
        simulator = std::make_unique<test::SimulatorProcess>(
            std::vector<std::string>{"--titles", (folder / "titles.txt").string(), "--field-elevation",
                                     std::to_string(vfx::kScenarioElevationFt), "--user-stand",
                                     vfx::kScenarioUserStand, "--user-state", "parked"});
        ASSERT_TRUE(simulator->started());
        // The address and URL come from the running processes, so the config can be set only once
        // the simulator is up, and must be set before the link and the readers start.
        Config config;
        config.simConnect = simulator->address();
        config.serviceUrl = service->url();
        config.serviceKey = "e2e-parking-key";
        gf_setConfig(config);
        gf_installStandLookups();
        ASSERT_TRUE(test::gf_startLinkWithUser(linkThread));

        engine = std::make_unique<TrafficEngine>(gf_simLink());
        engine->slots.motion = std::make_shared<LiveMotion>();
        engine->slots.stands = std::make_shared<LiveStands>();
        parking = std::make_shared<StaticParking>();
        // The test's own data client: a process-wide one cannot be started twice.
        parking->requestParkedTraffic = [this](std::vector<ParkedAcReport>& reports) {
            const auto t0 = std::chrono::steady_clock::now();
            bool answered = gf_requestParkedTraffic(traffic);
            if (answered) {
                // The client's report list is guarded by its own mutex, so it is copied under that
                // lock. Without an answer the caller's list is left untouched.
                std::lock_guard lock(traffic.parkedMutex);
                reports = traffic.parkedReports;
            }
            // Keeps the longest duration of all requests, since the call runs on the loop's thread
            // and the loop stands still meanwhile. The first test prints it.
            parkedRequestHeld = std::max(parkedRequestHeld, std::chrono::steady_clock::now() - t0);
            return answered;
        };
        // These two hooks tie the parking to this fixture's traffic client, as the request above
        // does, so all three see the same data.
        parking->takeSeenTraffic = [this](TrafficEngine& e) { lf_takeSeenTraffic(e, traffic); };
        parking->startSeenCollection = [this] { traffic.bufferReceived.store(true); };
        engine->slots.parking = parking;
        const LatLon user{vfx::kScenarioLat, vfx::kScenarioLon};
        environment.user = UserPosition{user.latitude, user.longitude, vfx::kScenarioElevationFt};
        environment.live.rangeNm = 40.0;
        environment.slotNow = gf_halfHourSlot();
        // Reference position and box are in place before the reader threads start, so no request
        // goes out without them. The box uses the same 40 NM as the environment's live range.
        traffic.setReferencePosition(user);
        gf_updateTrafficBox(traffic, user.latitude, user.longitude, 40.0);
        ASSERT_TRUE(test::gf_startReaders(weather, traffic, weatherThread, trafficThread));
        // The user's state is fetched before the park airports are read, because the plan depends
        // on where the user is parked.
        engine->userStateCopy = gf_simLink().requestUserState();
        ASSERT_TRUE(parking->readParkAirports(*engine));
        loop = std::make_unique<MainLoop>(*engine, TimerPeriodCalls{});
        loop->start();
    }

    // Runs the loop on the real clock until done or the time is up.
    void runUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
        // Running out of time is not reported: the function simply returns, so callers test their
        // condition again afterwards.
        const auto end = std::chrono::steady_clock::now() + limit;
        int passes = 0;
        while (std::chrono::steady_clock::now() < end) {
            loop->pass();
            loop->waitForDeadline();
            // The condition is asked only on every hundredth pass, because most callers'
            // conditions fetch the object list from the simulator. One that becomes true in pass
            // 101 is noticed at pass 200.
            if (++passes % 100 == 0 && done()) {
                return;
            }
        }
    }

    // The scenario's own flights would take stands, park beside the test's aircraft and share its
    // registrations: only what a test scripts flies, also in the buffered load of the past minutes.
    void silenceScenarioFlights() {
        // Has to be called before start(), so that the readers find the flights already silenced
        // when they begin.
        const json flights = service->control("flights")["flights"];
        for (const json& flight : flights) {
            service->control("silence", {{"hex", flight["hex"]}, {"since", 600}});
        }
    }

    // Until the planned statics stand in the simulator, each created.
    void waitForStatics(std::chrono::seconds limit) {
        // Taken before the first pass, since the stack shrinks as its entries are handled.
        const std::size_t planned = engine->toParkStack.size();
        runUntil(
            [&] {
                // An empty stack alone only says the entries were taken off. The simulator's own
                // list shows that the objects exist, and the active status that the engine knows
                // about it.
                return engine->toParkStack.empty() && statics().size() >= planned &&
                       std::all_of(engine->staticAcs.begin(), engine->staticAcs.end(),
                                   [](const StaticAc& ac) { return ac.simStatus == SimStatus::active; });
            },
            limit);
    }

    // The log's lines that hold any of the texts, for a failure's message.
    std::string logLines(std::initializer_list<std::string_view> texts) {
        // A line holding several of the texts is still listed once.
        std::istringstream in(test::gf_currentLogText());
        std::string out;
        for (std::string line; std::getline(in, line);) {
            if (std::any_of(texts.begin(), texts.end(),
                            [&](std::string_view t) { return line.find(t) != std::string::npos; })) {
                out += line + "\n";
            }
        }
        return out;
    }

    std::string objectList() {
        std::string out;
        for (const json& o : simulator->get("/objects")) {
            // Missing fields fall back to zero or an empty text, so an incomplete object does not
            // break the failure message that needs this list.
            out += fmt::format("{} {} {:.6f},{:.6f}\n", o.value("id", 0u), o.value("tail", ""),
                               o.value("lat", 0.0), o.value("lon", 0.0));
        }
        return out;
    }

    // Above AIRP_HEIGHT the airport is out of sight: every static leaves at the next cycle, and
    // what was learned lies where the next load reads it. Returns that load.
    ParkAirportState climbAwayAndReload() {
        simulator->post("/user", {{"state", "flying"}});
        // Both sides are awaited: the simulator no longer lists a static, and the engine has let
        // go of the airport.
        runUntil([&] { return statics().empty() && !engine->parkAirport.set(); }, 90s);
        EXPECT_TRUE(statics().empty()) << objectList();
        EXPECT_FALSE(engine->parkAirport.set());
        ParkAirportState reload;
        const auto learned = folder / "airports" / "learned" / "simaddon" / "EDDL.xml";
        EXPECT_TRUE(std::filesystem::exists(learned));
        // The reload works on a fresh state with only the airport filled in, so whatever stands it
        // holds afterwards came from the files and not from the engine's memory.
        reload.parkAirport = *gf_findAirport("EDDL");
        // The file's settings are set again; what was set before is kept to be put back later.
        const std::int32_t savedMaxLive = MAX_LIVE_SEL.value;
        // Moves the setting away from its value so that the read has something to restore. From 50
        // it goes to 57; after the read it must be 50 again, with 57 kept in savedParkSettings.
        MAX_LIVE_SEL.value = savedMaxLive + 7;
        // The path names the user's own file, yet the next check expects the learned file's path
        // to be recorded for it.
        EXPECT_EQ(gf_readApf(reload, "airports\\my_simaddon\\EDDL.xml"), "");
        EXPECT_EQ(reload.learnedPath, "airports\\learned\\simaddon\\EDDL.xml");
        EXPECT_EQ(MAX_LIVE_SEL.value, savedMaxLive);
        EXPECT_EQ(reload.savedParkSettings.maxLiveSel, savedMaxLive + 7);
        MAX_LIVE_SEL.value = savedMaxLive;
        return reload;
    }

    // A static is told from a live aircraft by the asterisk at the end of its tail: DLH9NE* is a
    // static, DLH9NE is not. Each call asks the simulator anew, so the result is what it shows now
    // and not what the engine believes.
    std::vector<json> statics() {
        std::vector<json> out;
        for (const json& o : simulator->get("/objects")) {
            const std::string tail = o.value("tail", "");
            if (!tail.empty() && tail.back() == '*') {
                out.push_back(o);
            }
        }
        return out;
    }

    // The order matters: the readers end first, then the loop that works on the engine, then the
    // engine that works on the link, and the link last. It also runs after a skip or a start()
    // that failed halfway, when loop and engine may still be null.
    void stop() {
        test::gf_stopReaders(weather, traffic, weatherThread, trafficThread);
        loop.reset();
        engine.reset();
        test::gf_stopLink(linkThread);
    }

    std::filesystem::path folder;
    std::filesystem::path previous;
    test::RealTimeEnvironment environment;
    std::unique_ptr<test::DataServiceProcess> service;
    std::unique_ptr<test::SimulatorProcess> simulator;
    std::jthread linkThread;
    WeatherClient weather;
    // Shared between the reader thread and the parking hooks, which capture the fixture and
    // therefore must not outlive it.
    TrafficClient traffic;
    std::thread weatherThread;
    std::thread trafficThread;
    std::unique_ptr<TrafficEngine> engine;
    std::shared_ptr<StaticParking> parking;
    std::unique_ptr<MainLoop> loop;
    // Written only inside the request hook on the test's own thread, so it needs no lock.
    std::chrono::steady_clock::duration parkedRequestHeld{};
};

// Checks placement from the simulator's side: as many statics as planned, each within the radius
// of its nearest stand, and none on the user's. Then the climb must remove them all.
TEST_F(StaticParkingE2e, TheUsersAirportFillsWithStaticsAndEmptiesWhenTheUserClimbsAway) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(engine->parkAirport.icao, "EDDL");
    EXPECT_EQ(lf_readFile(folder / "airports" / "my_park_airports.txt"), "EDDL,A5\n");
    const std::size_t planned = engine->toParkStack.size();
    ASSERT_GT(planned, 0u);
    // Waits for at least the planned number; the exact comparison that follows then catches
    // surplus statics.
    runUntil([&] { return engine->toParkStack.empty() && statics().size() >= planned; }, 90s);
    const std::vector<json> shown = statics();
    EXPECT_EQ(shown.size(), planned);
    const vfx::ScenarioStand* a5 = vfx::gf_findScenarioStand(vfx::kScenarioUserStand);
    ASSERT_NE(a5, nullptr);
    for (const json& o : shown) {
        const LatLon at{o["lat"].get<double>(), o["lon"].get<double>()};
        double nearest = 1e9;
        const vfx::ScenarioStand* stand = nullptr;
        for (const vfx::ScenarioStand& s : vfx::gf_scenarioStands()) {
            // Nautical miles times 1852 gives metres, the unit of radiusM: 0.01 NM is 18.52 m.
            const double d = gf_distanceNm(at, LatLon{s.lat, s.lon}) * 1852.0;
            if (d < nearest) {
                nearest = d;
                stand = &s;
            }
        }
        ASSERT_NE(stand, nullptr);
        EXPECT_LE(nearest, stand->radiusM) << o.value("tail", "");
        EXPECT_NE(stand->id, a5->id) << o.value("tail", "") << " on the user's stand";
    }
    {
        // The log stream is buffered and shared, so it is flushed under its mutex before the file
        // is read back.
        std::lock_guard lock(g_logMutex);
        g_logFile.flush();
    }
    const std::string log = lf_readFile(gf_logPath());
    EXPECT_NE(log.find("===> no stand for PT"), std::string::npos) << "the report 120 m from every stand";
    EXPECT_NE(log.find("parking position"), std::string::npos);

    climbAwayAndReload();
    std::printf("%zu statics planned; parked-traffic request held the loop for %.0f ms at most\n", planned,
                std::chrono::duration<double, std::milli>(parkedRequestHeld).count());
}

// Replaces one parked report by another and triggers a renewal. The static of the dropped report
// must go and the new one appear, while the others keep their simulator objects.
TEST_F(StaticParkingE2e, ARenewalFollowsTheParkedTrafficAndKeepsTheOthers) {
    start(60);
    ASSERT_FALSE(HasFatalFailure());
    // No live aircraft: one parked at the renewal counts against the wanted number and crowds the
    // new parked one out, so the outcome would hang on how far the live traffic had come.
    MAX_LIVE_SEL.value = 0;
    const std::size_t planned = engine->toParkStack.size();
    const auto allActive = [&] {
        return std::all_of(engine->staticAcs.begin(), engine->staticAcs.end(),
                           [](const StaticAc& ac) { return ac.simStatus == SimStatus::active; });
    };
    runUntil([&] { return engine->toParkStack.empty() && statics().size() >= planned && allActive(); }, 90s);
    ASSERT_EQ(statics().size(), planned);
    // Object ids by callsign as they stand before the renewal; an id that differs afterwards means
    // the static was removed and created again.
    std::map<std::string, std::uint32_t> before;
    std::set<std::string> taken;
    for (const StaticAc& ac : engine->staticAcs) {
        before[ac.identity.callsign] = ac.objectId;
        taken.insert(gf_standName(*engine, ac.standNumber));
    }
    // One parked aircraft with a static leaves; another arrives on a free stand.
    json parked = service->control("parked")["parked"];
    std::string gone;
    json kept = json::array();
    for (const json& p : parked) {
        // The keys in before carry the asterisk that parked reports lack, so it is added for the
        // lookup. Once gone is set no further report is dropped, so exactly one leaves.
        if (gone.empty() && before.contains(p.value("callsign", "") + "*")) {
            gone = p["callsign"];
            continue;
        }
        kept.push_back(p);
    }
    ASSERT_FALSE(gone.empty()) << "no parked aircraft became a static";
    std::string freeStand;
    for (const vfx::ScenarioStand& s : vfx::gf_scenarioStands()) {
        // There is no break, so the last stand that qualifies is used.
        if (!taken.contains(s.id) && s.id != vfx::kScenarioUserStand && !s.cargo) {
            freeStand = s.id;
        }
    }
    kept.push_back({{"hex", "3c4b21"},
                    {"stand", freeStand},
                    {"type", "A320"},
                    {"registration", "D-AINE"},
                    {"callsign", "DLH9NE"},
                    {"age", 0}});
    service->control("parked", {{"parked", kept}});
    // Brings the countdown to its end, so the test need not sit through a full renewal period.
    renewalCountdown.store(1);
    runUntil(
        [&] {
            // left starts true and is cleared as soon as the old tail turns up; arrived starts
            // false and is set by the new one. Both must hold in the same snapshot.
            bool arrived = false;
            bool left = true;
            for (const json& o : statics()) {
                arrived = arrived || o.value("tail", "") == "DLH9NE*";
                left = left && o.value("tail", "") != gone + "*";
            }
            return arrived && left;
        },
        150s);
    // Collected again after the wait, so that after a time-out the expectations show which half
    // did not happen.
    std::set<std::string> tails;
    for (const json& o : statics()) {
        tails.insert(o.value("tail", ""));
    }
    {
        std::lock_guard lock(g_logMutex);
        g_logFile.flush();
    }
    EXPECT_TRUE(tails.contains("DLH9NE*")) << lf_readFile(gf_logPath()).substr(0, 20000);
    EXPECT_FALSE(tails.contains(gone + "*"));
    for (const StaticAc& ac : engine->staticAcs) {
        const auto it = before.find(ac.identity.callsign);
        // Callsigns that are new since the renewal, and statics not active yet, have no id that
        // could be compared.
        if (it != before.end() && ac.simStatus == SimStatus::active) {
            EXPECT_EQ(ac.objectId, it->second) << ac.identity.callsign << " was created again";
        }
    }
}

// Lets a parked aircraft that has a static appear in the live feed too. The live aircraft must
// come up, and the static with the same callsign must then vanish, so the same aircraft does not
// stand there twice.
TEST_F(StaticParkingE2e, AParkedAircraftStartingInTheLiveFeedLosesItsStaticTwin) {
    silenceScenarioFlights();
    start();
    ASSERT_FALSE(HasFatalFailure());
    waitForStatics(90s);
    // A static made from a parked-traffic report, and that report's aircraft.
    const json parked = service->control("parked")["parked"];
    std::string hex;
    std::string callsign;
    for (const StaticAc& ac : engine->staticAcs) {
        for (const json& p : parked) {
            const std::string c = p.value("callsign", "");
            // hex.empty() keeps the first match. Reports whose callsign is the text "null" are
            // passed over, as they could not be recognised again in the live feed.
            if (hex.empty() && ac.candidateKind == 0 && ac.simStatus == SimStatus::active && c != "null" &&
                ac.identity.callsign == c + "*") {
                hex = p["hex"];
                callsign = c;
            }
        }
    }
    ASSERT_FALSE(hex.empty()) << "no static from a parked report:\n" << objectList();
    // Asks the simulator rather than the engine, so the twin counts as gone only when its object
    // is.
    const auto twinShown = [&] {
        const std::vector<json> shown = statics();
        return std::any_of(shown.begin(), shown.end(),
                           [&](const json& o) { return o.value("tail", "") == callsign + "*"; });
    };
    ASSERT_TRUE(twinShown()) << objectList();

    service->control("script", {{"fromParked", hex}, {"stay", true}});
    const auto liveActive = [&] {
        return std::any_of(engine->liveAcs.begin(), engine->liveAcs.end(), [&](const LiveAc& ac) {
            // The live aircraft carries the callsign without the asterisk, so its static cannot
            // satisfy this.
            return ac.identity.callsign == callsign && ac.simStatus == SimStatus::active;
        });
    };
    // A standing aircraft's reports come seconds apart and are played late: coming live takes a
    // while; once it is live the twin goes soon after.
    runUntil(liveActive, 120s);
    // Fatal, because waiting for the twin to leave means nothing unless the live aircraft has
    // come.
    ASSERT_TRUE(liveActive()) << callsign << " did not come live:\n" << objectList() << logLines({callsign});
    runUntil([&] { return !twinShown(); }, 60s);
    EXPECT_FALSE(twinShown()) << callsign << "* stayed beside its live aircraft:\n"
                              << objectList() << logLines({callsign});
}

// Puts a scripted flight on a free stand and follows what is learned from it: first in the
// engine's stands, then in the file read back after the airport is left.
TEST_F(StaticParkingE2e, AFlightStandingOnAFreeStandIsCreatedParkedAndItsUseIsLearned) {
    silenceScenarioFlights();
    start(60);
    ASSERT_FALSE(HasFatalFailure());
    waitForStatics(90s);
    // A stand no static, parked report or user aircraft holds or touches.
    const json parked = service->control("parked")["parked"];
    // The user's stand and the two beside it are excluded from the start, so the flight cannot
    // touch the user's aircraft.
    std::set<std::string> taken{"A4", vfx::kScenarioUserStand, "A6"};
    std::set<std::string> registrations;
    for (const StaticAc& ac : engine->staticAcs) {
        taken.insert(gf_standName(*engine, ac.standNumber));
    }
    for (const json& p : parked) {
        const std::string stand = p.value("stand", "");
        // Reports may name a stand with the airport in front: "EDDL_A12" becomes "A12", while a
        // plain "A12" stays as it is.
        taken.insert(stand.starts_with("EDDL_") ? stand.substr(5) : stand);
        registrations.insert(p.value("registration", ""));
    }
    const vfx::ScenarioStand* stand = nullptr;
    for (const vfx::ScenarioStand& s : vfx::gf_scenarioStands()) {
        if (!taken.contains(s.id) && !s.cargo) {
            stand = &s;
        }
    }
    ASSERT_NE(stand, nullptr) << "no free stand:\n" << objectList();
    // A registration the lookup knows that no parked aircraft carries.
    std::string registration;
    for (const char* r : {"D-AEWA", "G-EUPY", "EI-DCL", "TC-JFC", "D-AIZA"}) {
        // A registration that is also parked would have a second aircraft with the same identity,
        // so the first unused one is taken.
        if (registration.empty() && !registrations.contains(r)) {
            registration = r;
        }
    }
    ASSERT_FALSE(registration.empty());
    const std::string callsign = "VRN4PK";
    service->control("script",
                     {{"hex", "3c6a4b"},
                      {"callsign", callsign},
                      {"registration", registration},
                      {"type", g_regRecords.at(registration).type},
                      {"stay", true},
                      {"points", json::array({{{"t", 0}, {"lat", stand->lat}, {"lon", stand->lon}}})}});

    // The layout knows stands by id, the live aircraft by number, so the id is translated here.
    // Zero remains when the engine has no such stand.
    std::int32_t standNumber = 0;
    for (const Stand& s : engine->parkStands.stands) {
        if (s.id == stand->id) {
            standNumber = s.number;
        }
    }
    ASSERT_GT(standNumber, 0);
    const auto parkedThere = [&] {
        return std::any_of(engine->liveAcs.begin(), engine->liveAcs.end(), [&](const LiveAc& ac) {
            return ac.identity.callsign == callsign && ac.simStatus == SimStatus::active &&
                   ac.phase == FlightPhase::parked && ac.standNumber == standNumber;
        });
    };
    // Takes the stands as a parameter so that the same test serves the engine's memory and the
    // reloaded file.
    const auto learnedOn = [&](const std::vector<Stand>& stands) {
        return std::any_of(stands.begin(), stands.end(), [&](const Stand& s) {
            return s.id == stand->id &&
                   std::any_of(s.options.begin(), s.options.end(), [&](const StandOption& o) {
                       return o.reg == registration && o.source == 0 && o.real;
                   });
        });
    };
    runUntil(parkedThere, 120s);
    // Gathered before the checks, while the aircraft is still there to be listed.
    const std::string seen = objectList() + logLines({callsign});
    ASSERT_TRUE(parkedThere()) << callsign << " is not parked on " << stand->id << ":\n" << seen;
    // The format pads both names with blanks to eight characters: stand A12 would read "A12     :
    // VRN4PK   parks".
    EXPECT_NE(test::gf_currentLogText().find(fmt::format("{:8}: {:8} parks", stand->id, callsign)), std::string::npos)
        << seen;
    EXPECT_TRUE(learnedOn(engine->parkStands.stands)) << seen;

    // The engine's stands are checked before this call, because climbing away makes it give up the
    // airport.
    const ParkAirportState reload = climbAwayAndReload();
    EXPECT_TRUE(learnedOn(reload.stands)) << "the learned file lost " << registration << " on " << stand->id;
}

} // namespace
} // namespace vrn
