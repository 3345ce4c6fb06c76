// The steps of a run's start-up and of its main worker on the headless host: the hold before the
// data service, the install path's Community suffix, the controls after the load, the stored time
// shift, and the worker's waits for the user's position, the first traffic and the traffic loop.
// Every wait runs on an injected clock.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "../simlink/link_test_support.h"
#include "app/closing_down.h"
#include "app/controls.h"
#include "app/main_worker.h"
#include "app/startup.h"
#include "app/startup_neighbours.h"
#include "app_window_fixture.h"
#include "core/config.h"
#include "core/error.h"
#include "core/program_state.h"
#include "core/timeutil.h"
#include "fixtures/common/data_stream.h"
#include "liveries/livery_index.h"
#include "refdata/airports.h"
#include "rtclient/curl_client.h"
#include "simlink/sim_ids.h"

namespace vrn::testing {
namespace {

using namespace std::chrono_literals;

// Used twice: as the key in the configuration and to encrypt the airports file, so that the load
// can decrypt what SetUp wrote.
constexpr std::string_view kDataKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// The frozen time of day. The rows give the last visit relative to it, so its age is exact to the
// second.
constexpr UnixSeconds kNow = 1'800'000'000;

UnixSeconds lf_fixedNow() {
    return kNow;
}

// A start-up folder the sequence can load: docs, the served airports, scanned liveries, and a
// parameters.xml of the row's settings; the updater and the database are behind it already (a
// restart), and every wait is instant on a clock that moves only when the run sleeps.
class StartUpSteps : public WindowTest {
protected:
    // Writes the input files and sets the state a restart would find, then installs hooks that
    // note each call in events instead of doing the work. The tests compare that list to see what
    // ran and in which order.
    void SetUp() override {
        WindowTest::SetUp();
        gf_openLog();
        createControls(host);
        Config config;
        config.dataKeyHex = std::string(kDataKey);
        gf_setConfig(config);
        gf_setSystemClock(lf_fixedNow);
        fs::create_directories("docs");
        // Encrypted with the same key the configuration holds. It lists a single airport with two
        // stands.
        writeFile(inputFolder / "airports.enc",
                  vfx::gf_encryptBytes(
                      "<?xml version=\"1.0\"?><root><airports><airport code=\"EDDK\" iata=\"CGN\" "
                      "lat=\"50.865917\" lon=\"7.142744\" alt=\"302\" stands=\"2\"/></airports></root>",
                      kDataKey, vfx::StreamEnd::finalTag));
        writeFile(
            outputFolder / "LiveriesScanned.xml",
            "<root><liveries><livery airl=\"KLM\" type=\"B738\" title=\"KLM B738\"/></liveries></root>");
        gf_clearAirports();
        dbaseLoaded = true;
        restartPending = true;
        liveriesProcessed = true;
        // Notes the sleep and moves the clock before onSleep runs, so the callback already sees
        // the later time. A wait measured on steadyNow can only end because of this.
        hooks.sleepFor = [this](std::chrono::milliseconds d) {
            events.push_back(fmt::format("sleep {}", d.count()));
            now += d;
            if (onSleep)
                onSleep(d);
        };
        hooks.steadyNow = [this] { return now; };
        // The task is noted and not run. Work handed to the engine thus shows up as an event,
        // which the time shift test relies on to prove that there was none.
        hooks.postToEngine = [this](const std::function<void()>&) { events.push_back("posted"); };
        hooks.setLastSimTime = [this](std::int64_t t) {
            events.push_back(fmt::format("last sim time {}", t));
        };
        hooks.createFlightPlanFolder = [this] {
            events.push_back("flight plan folder");
            // Far enough: the rows end the run here, before the worker.
            gf_requestProgramEnd(ExitReason::USER_CLOSED_SIM);
        };
        // Marks where closing down begins; beforeClosingDown cuts the list at this event.
        hooks.closeDownTraffic = [this] { events.push_back("close down"); };
        gf_setRunNeighbours(hooks);
    }
    // Joins the simulator client's thread first, while the hooks, which capture this, are still in
    // place. The globals set by SetUp are then put back for the tests that follow.
    void TearDown() override {
        gf_joinSimClientThread();
        gf_setRunNeighbours({});
        gf_setSystemClock(nullptr);
        gf_clearAirports();
        gf_setConfig({});
        dbaseLoaded = false;
        restartPending = false;
        liveriesProcessed = false;
        g_timeOffsetMinutes = 0;
        WindowTest::TearDown();
    }

    // Replaces the whole parameters file. Both scans are off unless a test says otherwise, and the
    // entries passed in come after them.
    void writeParameters(const Entries& entries) {
        Entries all = {{"SCAN_LIVERIES", "false"}, {"SCAN_AIRPORTS", "false"}};
        all.insert(all.end(), entries.begin(), entries.end());
        writeFile(gf_parametersPath(), settingsFile(all));
    }
    // lf_readDataFiles; the text of the user error it ended on, if any.
    std::optional<std::string> readDataFiles() {
        // Only a user error becomes text. Any other exception leaves the function and fails the
        // test.
        try {
            lf_readDataFiles();
        } catch (const UserErrorException& e) {
            return std::string(e.what());
        }
        return std::nullopt;
    }
    // What happened before closing down began.
    std::vector<std::string> beforeClosingDown() const {
        // When closing down never began, end is the end of the list and all events are returned.
        const auto end = std::find(events.begin(), events.end(), "close down");
        return {events.begin(), end};
    }

    ui::HeadlessWindowHost host;
    RunNeighbours hooks;
    std::vector<std::string> events;
    std::function<void(std::chrono::milliseconds)> onSleep;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
};

// The hold fills the time since the last visit up to two seconds: one second ago leaves 2 - 1 = 1,
// now leaves 2, and two seconds ago or never leaves none. It sleeps in steps of one second, so
// that a close can end it between two steps.
TEST_F(StartUpSteps, TheHoldKeepsTwoSecondsAfterTheLastVisit) {
    struct Row {
        const char* name;
        UnixSeconds lastVisit;
        int seconds; // the hold it announces; 0: none
        // Closes in the first second of the hold, so the second sleep and the rest of start-up
        // must not happen.
        bool closeInTheHold = false;
    };
    const Row rows[] = {
        {"never visited", 0, 0},
        {"visited two seconds ago", kNow - 2, 0},
        {"visited a second ago", kNow - 1, 1},
        {"visited now", kNow, 2},
        {"a visit in the future counts as now", kNow + 100, 2},
        {"a close in the hold ends it at the next second", kNow, 2, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        events.clear();
        gf_resetStopRequest();
        gf_resetStatusLine();
        // The row before ended the program.
        windowClosing = false;
        // Set again for each row, so that start-up counts as a restart and passes the updater by.
        restartPending = true;
        writeParameters(
            {{"MSFS_INSTALL_PATH", "/sim/Packages"}, {"LAST_EPOCH_TIME:", fmt::format("{}", row.lastVisit)}});
        // Replaced for each row because it captures the row by reference.
        onSleep = [&](std::chrono::milliseconds) {
            if (row.closeInTheHold)
                gf_requestProgramEnd(ExitReason::USER_CLOSED_SIM);
        };
        // The log grows over the rows, so only the part written after this mark belongs to the
        // row.
        const std::size_t logMark = logText().size();
        lf_startUpVORN();
        // One sleep per second of the hold, or a single one when it is cut short. The flight plan
        // folder follows only if the run got past the hold.
        std::vector<std::string> expected(row.closeInTheHold ? 1 : static_cast<std::size_t>(row.seconds),
                                          "sleep 1000");
        if (!row.closeInTheHold)
            expected.push_back("flight plan folder");
        EXPECT_EQ(beforeClosingDown(), expected);
        EXPECT_EQ(gf_stopState().exitReason, ExitReason::USER_CLOSED_SIM);
        const std::string holding = fmt::format(
            "Holding for {} seconds... (RT API cannot be revisited within 2 seconds)", row.seconds);
        const std::string logged = logText().substr(logMark);
        // Compares both ways: a row without a hold must not announce one either.
        EXPECT_EQ(logged.find("Holding for") != std::string::npos, row.seconds > 0);
        if (row.seconds > 0) {
            EXPECT_NE(logged.find(holding), std::string::npos);
        }
        // Waits for the client thread a row may have started, so that it cannot run on into the
        // next row.
        gf_joinSimClientThread();
    }
}

// Drops a last folder named Community together with its separator, be it a slash or a backslash. A
// name that merely ends in the word, or the bare word without a separator, is kept.
TEST_F(StartUpSteps, TheCommunityFolderAtTheEndOfTheInstallPathIsDropped) {
    struct Row {
        const char* simulator;
        const char* stored;
        const char* kept;
    };
    const Row rows[] = {
        {"MSFS 2020", R"(C:\MSFS\Packages\Community)", R"(C:\MSFS\Packages)"},
        {"MSFS 2020", "/sim/Packages/Community", "/sim/Packages"},
        {"MSFS 2020", R"(\Community)", ""},
        {"MSFS 2020", R"(C:\MSFS\PackagesCommunity)", R"(C:\MSFS\PackagesCommunity)"},
        {"MSFS 2020", "Community", "Community"},
        {"MSFS 2024", R"(D:\Sim24\Community)", R"(D:\Sim24)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        // Decides which of the two path settings the row is about; the other one gets a path that
        // would be shortened too if the load touched it.
        const bool msfs2020 = std::string_view(row.simulator) == "MSFS 2020";
        StringParameter& chosen = msfs2020 ? MSFS_INSTALL_PATH : MSFS_2024_INSTALL_PATH;
        StringParameter& other = msfs2020 ? MSFS_2024_INSTALL_PATH : MSFS_INSTALL_PATH;
        const std::string otherValue = R"(E:\Other\Community)";
        writeParameters({{"SIM_CHOICE", row.simulator}, {chosen.name, row.stored}, {other.name, otherValue}});
        readDataFiles(); // an emptied path ends in the missing-install-path error
        EXPECT_EQ(chosen.value.load(), row.kept);
        // The shortened path must also reach the parameters file, not just the setting in memory.
        EXPECT_EQ(saved(chosen.name), row.kept);
        EXPECT_EQ(other.value.load(), otherValue) << "only the chosen simulator's path";
    }
}

// Loads a stored shift and checks that the offset is set directly: no event may show work given to
// the engine, and the status line must not announce a shift. 1 day, 2 hours and 3 minutes make
// 1440 + 120 + 3 = 1563 minutes.
TEST_F(StartUpSteps, TheStoredTimeShiftIsRestoredWithoutRebuildingTraffic) {
    struct Row {
        const char* name;
        bool simTime;
        std::int32_t days, hours, minutes;
        std::int32_t offset;             // the offset in force afterwards
        // With the simulator's time on, the offset is left alone and the last simulator time is
        // set to 0 instead.
        std::vector<std::string> events; // before the end of the load
    };
    const Row rows[] = {
        {"a stored shift", false, 1, 2, 3, 1563, {}},
        {"no stored shift leaves the offset alone", false, 0, 0, 0, 77, {}},
        {"with the simulator's time the next second takes it", true, 1, 2, 3, 77, {"last sim time 0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        events.clear();
        gf_resetStatusLine();
        // A value none of the rows stores, so that finding it afterwards proves the load left the
        // offset alone.
        g_timeOffsetMinutes = 77;
        // Switched off first, so that finding them enabled at the end shows the load did it.
        for (const ParameterControl* control : std::initializer_list<const ParameterControl*>{
                 &TIME_SHIFT_DAYS, &TIME_SHIFT_HOURS, &TIME_SHIFT_MINS, &SIM_TIME, &KEEP_SIM_TIME_PAR})
            control->enable(false);
        writeParameters({{"MSFS_INSTALL_PATH", "/sim/Packages"},
                         {"SIM_TIME", row.simTime ? "true" : "false"},
                         {"TIME_SHIFT_DAYS", fmt::format("{}", row.days)},
                         {"TIME_SHIFT_HOURS", fmt::format("{}", row.hours)},
                         {"TIME_SHIFT_MINS", fmt::format("{}", row.minutes)}});
        EXPECT_EQ(readDataFiles(), std::nullopt);
        EXPECT_EQ(g_timeOffsetMinutes.load(), row.offset);
        EXPECT_EQ(events, row.events) << "nothing handed to the engine";
        EXPECT_EQ(gf_statusLineTexts().infoText.find("Time shift"), std::string::npos);
        for (const IntChoiceParameter* list : {&TIME_SHIFT_DAYS, &TIME_SHIFT_HOURS, &TIME_SHIFT_MINS}) {
            ui::ControlHandle box = list->window.load();
            // A full list also rules out one filled twice.
            EXPECT_EQ(box->entryCount(), static_cast<int>(list->allowed.size())) << list->name;
            // These lists begin at 0 and go up by one, so the position selected equals the value.
            EXPECT_EQ(box->selection(), list->value.load()) << list->name;
        }
        for (const ParameterControl* control : std::initializer_list<const ParameterControl*>{
                 &TIME_SHIFT_DAYS, &TIME_SHIFT_HOURS, &TIME_SHIFT_MINS, &SIM_TIME, &KEEP_SIM_TIME_PAR})
            EXPECT_TRUE(enabled(*control)) << control->controlId;
    }
}

// Runs the step after the load in two opposite setups and compares every listed control. The
// setups differ in several settings at once, so a row in the table shows their joint effect and
// not that of one setting.
TEST_F(StartUpSteps, TheControlsAfterTheLoad) {
    struct Setup {
        const char* name;
        bool autoRange, ligAutomatic, initialLoadOnly, parkedTrafficOnly;
        const char* blocked;
        const char* simulator;
    };
    // Each control with its state in the first and in the second setup.
    struct Expected {
        const ParameterControl* control;
        bool first, second;
    };
    // RANGE and AR_ABOVE_HEIGHT swap places: the first is open with the manual range, the second
    // with the automatic one. The unblock button is open only in the setup with a blocked
    // callsign.
    const Expected table[] = {
        {&ALWAYS_ON_TOP, true, true},
        {&NAV_LIGHTS_WHILE_PARKED, true, true},
        {&GUID_CHANGES, true, true},
        {&SCAN_LIVERIES, true, true},
        {&LIG_AUTOMATIC, true, true},
        {&LIG_PRIORITIZE, true, true},
        {&SCAN_AIRPORTS, true, true},
        {&tbloButton, false, false},
        {&MATCHING_DEPTH, true, true},
        {&LIGHT_AIRCRAFT, true, true},
        {&HELICOPTERS, true, true},
        {&HIGH_PERF_AIRCRAFT, true, true},
        {&RANGE, false, true},
        {&AUTO_RANGE, true, true},
        {&AR_ABOVE_HEIGHT, true, false},
        {&AIRBORNE_ONLY, true, true},
        {&COLLISION_USER_GND, true, true},
        {&COLLISION_USER_AIR, true, true},
        {&COLLISION_LIVE_PARKED_GND, true, true},
        {&blockButton, false, false},
        {&BLOCK_CALLSIGN, true, true},
        {&unblockButton, false, true},
        {&nowButton, false, true}, // disabled with INITIAL_LOAD_ONLY off, else as it was (enabled)
        {&MAX_PARK_SEL, true, true},
        {&MAX_LIVE_SEL, true, true},
        {&STRAIGHT_PBS_ONLY, true, true},
        {&callsignToObjectIdButton, false, false},
        {&CALLSIGN_2_OBJECTID, false, false},
        {&AI_PACKAGE_SELECTOR, true, false},
        {&SIM_CHOICE, true, true},
        {&DESTINATION, false, false},
        {&AIRP_RANGE, true, true},
        {&AIRP_HEIGHT, true, true},
        {&rereadButton, false, false},
        // The park selection follows RT_PARKTRAFFIC_ONLY last.
        {&parking_percentage, true, false},
        {&MAX_FIT_FL, true, false},
        {&WEEK, true, false},
        {&PARK_SOFT, true, false},
        {&flushStaticButton, false, false},
        {&RT_PARKTRAFFIC_ONLY, true, true},
        {&INITIAL_LOAD_ONLY, true, true},
    };
    const Setup setups[] = {
        {"automatic range, automatic liveries", true, true, false, false, "", "MSFS 2020"},
        {"manual range, lfolders, initial load only, parked traffic only, a blocked callsign", false, false,
         true, true, "DLH4TX", "MSFS 2024"},
    };
    for (const Setup& c : setups) {
        SCOPED_TRACE(c.name);
        // Compares addresses, which works because the loop takes the setups by reference; a copy
        // would never match the first element.
        const bool first = &c == &setups[0];
        AUTO_RANGE.value = c.autoRange;
        LIG_AUTOMATIC.value = c.ligAutomatic;
        INITIAL_LOAD_ONLY.value = c.initialLoadOnly;
        RT_PARKTRAFFIC_ONLY.value = c.parkedTrafficOnly;
        BLOCK_CALLSIGN.value = std::string(c.blocked);
        SIM_CHOICE.value = std::string(c.simulator);
        RANGE.value = 25;
        MAX_LIVE_SEL.value = 50;
        // Position 13 stands for (13 + 1) / 2 = 7 hours, which the list must show as 7.0.
        MAX_FIT.value = 13; // 7 hours
        // Set to something other than the 30 expected below, so that the 30 must come from the
        // step itself.
        parking_percentage.value = 55;
        nowButtonAllowed = false;
        // Every control starts in the other state, so that each must be set.
        for (const Expected& e : table)
            e.control->enable(!(first ? e.first : e.second));
        // Comes after the loop, which has just set this button to the opposite state. With
        // INITIAL_LOAD_ONLY on the step leaves the button as it finds it, so it must be enabled
        // beforehand for the second setup.
        nowButton.enable(true);
        lf_enableControlsAfterLoad();
        for (const Expected& e : table)
            EXPECT_EQ(enabled(*e.control), first ? e.first : e.second) << e.control->controlId;
        EXPECT_TRUE(nowButtonAllowed.load());
        EXPECT_EQ(msfs2020Selected.load(), first);
        // The simulator's number follows the choice: 1 for MSFS 2020 and 2 for MSFS 2024.
        EXPECT_EQ(simNumber.load(), first ? 1 : 2);
        // The lists are filled and show their values.
        for (const IntChoiceParameter* list :
             {&MATCHING_DEPTH, &RANGE, &AR_ABOVE_HEIGHT, &MAX_PARK_SEL, &MAX_LIVE_SEL, &AIRP_RANGE,
              &AIRP_HEIGHT, &parking_percentage}) {
            // The windows are reached through the parameters, so a list that was never tied to its
            // control would fail here as well.
            ui::ControlHandle box = list->window.load();
            EXPECT_EQ(box->entryCount(), static_cast<int>(list->allowed.size())) << list->name;
            EXPECT_EQ(box->text(), fmt::format("{}", list->value.load())) << list->name;
        }
        EXPECT_EQ(parking_percentage.value.load(), 30);
        EXPECT_EQ(MAX_LIVE_SEL.window.load()->text(), "50");
        EXPECT_EQ(SIM_CHOICE.window.load()->text(), c.simulator);
        EXPECT_EQ(AI_PACKAGE_SELECTOR.window.load()->text(), AI_PACKAGE_SELECTOR.value.load());
        ui::ControlHandle maxFit = MAX_FIT_FL.window.load();
        ASSERT_EQ(maxFit->entryCount(), static_cast<int>(MAX_FIT_FL.allowed.size()));
        // The shortest time, 0.5 hours, must come first: the selection counts half hours from
        // there.
        EXPECT_EQ(maxFit->findEntryExact("0.5"), 0);
        EXPECT_EQ(maxFit->text(), "7.0");
    }
}

} // namespace
} // namespace vrn::testing

namespace vrn::test {
namespace {

using namespace std::chrono_literals;

// The main worker's waits, on the run's injected clock.
class WorkerWaits : public LinkTest {
protected:
    // Gives the sleep and the clock to the test, so a wait of 15 seconds passes at once. The
    // traffic client is a global shared by the tests, so its report time and loop flag are cleared
    // as well.
    void SetUp() override {
        LinkTest::SetUp();
        // A log of its own: the window tests in this program close the shared one.
        logFolder = testing::makeTempFolder("vorn-worker");
        gf_setLogFolder(logFolder);
        gf_openLog();
        // Each sleep is kept with its length. The waits use different steps, so the lengths tell
        // later which of them ran and how often. The sleep is listed before onSleep runs, so
        // sleeps.size() counts the current one.
        hooks.sleepFor = [this](std::chrono::milliseconds d) {
            sleeps.push_back(d);
            now += d;
            if (onSleep)
                onSleep(d);
        };
        hooks.steadyNow = [this] { return now; };
        gf_setRunNeighbours(hooks);
        g_trafficClient.latestReportTime = 0.0;
        g_trafficClient.loopRunning = false;
    }
    // Removes the hooks that capture this first. The log is closed before its folder is deleted,
    // as an open file can block that on Windows, and a deletion that fails is ignored and does not
    // throw.
    void TearDown() override {
        gf_setRunNeighbours({});
        g_trafficClient.latestReportTime = 0.0;
        g_trafficClient.loopRunning = false;
        gf_closeLog();
        gf_setLogFolder({});
        std::error_code ignored;
        std::filesystem::remove_all(logFolder, ignored);
        LinkTest::TearDown();
    }
    // Remembers how long the log is now, so that logged counts only lines written later. A test
    // with several rows calls it before each one.
    void markLog() { logMark = testing::logText(logFolder).size(); }
    // How often the line was logged since the mark.
    std::size_t logged(std::string_view line) const {
        const std::string text = testing::logText(logFolder).substr(logMark);
        std::size_t n = 0;
        // Goes on one character after each match, so repeated lines are counted one by one.
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++n;
        return n;
    }
    // Counts the sleeps of exactly this length; 100 ms and 500 ms belong to different waits.
    int count(std::chrono::milliseconds d) const {
        return static_cast<int>(std::count(sleeps.begin(), sleeps.end(), d));
    }
    // Passes a user state record to the dispatch as though the simulator had answered. The record
    // points at the local s, which lives until dispatch returns.
    static void answerUserState(double latitude, double longitude) {
        UserAcState s;
        s.latitude = latitude;
        s.longitude = longitude;
        s.zuluYear = 2025;
        s.zuluDayOfYear = 1;
        DataRecord(SIMCONNECT_RECV_ID_SIMOBJECT_DATA, reqUserState, 1, &s, sizeof s).dispatch();
    }
    static void answerOnGround() {
        const std::int64_t onGround = 1;
        DataRecord(SIMCONNECT_RECV_ID_SIMOBJECT_DATA, reqUserOnGround, 1, &onGround, sizeof onGround)
            .dispatch();
    }

    std::filesystem::path logFolder;
    std::size_t logMark = 0;
    RunNeighbours hooks;
    std::vector<std::chrono::milliseconds> sleeps;
    std::function<void(std::chrono::milliseconds)> onSleep;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
};

// The first two answers lie within 0.0001 degrees of 0, 0 in both coordinates, the limit itself
// included, and do not count. The third is beyond it in longitude alone, at -0.00011, and that is
// enough to end the wait.
TEST_F(WorkerWaits, AUserPositionNearZeroZeroIsNotYetKnown) {
    ScriptedSim sim;
    connect(sim);
    // The simulator shows its menu for three steps, then flies. The on-ground flag is known; the
    // user's positions within 0.0001 degrees of 0, 0 come first, then a known one.
    userOnGroundKnown = true;
    int menuSteps = 0;
    int positionSteps = 0;
    onSleep = [&](std::chrono::milliseconds d) {
        // Menu steps last 100 ms. The third one starts the flight, so exactly three of them are
        // expected.
        if (d == 100ms && ++menuSteps == 3)
            simRunning = true;
        if (d == 500ms) {
            // Gives one answer in each 500 ms step. If the third were not accepted, no further
            // answer would come and the wait would run into the guard below.
            switch (++positionSteps) {
            case 1:
                answerUserState(0.00009, -0.00009);
                break;
            case 2:
                answerUserState(-0.0001, 0.0001);
                break;
            case 3:
                answerUserState(0.0, -0.00011);
                break;
            }
        }
        // A wait that never ends would hang the test, since its sleeps take no time; this turns it
        // into a failure.
        if (sleeps.size() > 100)
            gf_requestProgramEnd(ExitReason::USER_CLOSED_SIM); // a wait that does not end
    };
    EXPECT_TRUE(lf_waitForSimulator());
    EXPECT_EQ(count(100ms), 3);
    EXPECT_EQ(count(500ms), 3);
    // The on-ground flag was known from the start, so no time is spent waiting for it in 200 ms
    // steps.
    EXPECT_EQ(count(200ms), 0);
    EXPECT_FALSE(stopRequested.load());
    const auto requests = callsOf(sim.waitForCalls(2), scwire::Fn::requestDataOnSimObject);
    ASSERT_FALSE(requests.empty());
    // The on-ground flag every second: request, definition, object, period.
    scwire::Reader args(requests.front().args);
    EXPECT_EQ(args.u32(), static_cast<std::uint32_t>(reqUserOnGround));
    EXPECT_EQ(args.u32(), static_cast<std::uint32_t>(defUserOnGround));
    EXPECT_EQ(args.u32(), static_cast<std::uint32_t>(SIMCONNECT_OBJECT_ID_USER));
    EXPECT_EQ(args.u32(), static_cast<std::uint32_t>(SIMCONNECT_PERIOD_SECOND));
}

// No position ever arrives. The stop made in the first 500 ms step must end the wait right there,
// with false as the result.
TEST_F(WorkerWaits, AStopEndsTheWaitForThePosition) {
    ScriptedSim sim;
    connect(sim);
    simRunning = true;
    userOnGroundKnown = true;
    onSleep = [](std::chrono::milliseconds) { gf_requestProgramEnd(ExitReason::USER_CLOSED_SIM); };
    EXPECT_FALSE(lf_waitForSimulator());
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>{500ms});
}

// The wait looks for a report time every 100 ms, so 15 seconds are 150 steps. Running out of time
// leaves a line in the log but requests no stop.
TEST_F(WorkerWaits, NoTrafficInFifteenSecondsIsOnlyLogged) {
    struct Row {
        const char* name;
        double reportTime; // set before the wait, or after `after` steps
        // 0 sets the time before the wait begins. With -1 it is never set, because the number of
        // sleeps cannot equal it.
        int after;
        int steps;
        bool logged;
    };
    const Row rows[] = {
        {"traffic at once", 1.8e9, 0, 0, false},
        {"traffic after four seconds", 1.8e9, 40, 40, false},
        {"none", 0.0, -1, 150, true},
        {"a time that rounds to 0 is none", 0.4, 0, 150, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sleeps.clear();
        markLog();
        // Set for each row, as the client keeps the time from the row before.
        g_trafficClient.latestReportTime = row.after == 0 ? row.reportTime : 0.0;
        onSleep = [&](std::chrono::milliseconds) {
            if (static_cast<int>(sleeps.size()) == row.after)
                g_trafficClient.latestReportTime = row.reportTime;
        };
        lf_waitForFirstTraffic();
        EXPECT_EQ(count(100ms), row.steps);
        // Together with the line above this shows that every sleep was a 100 ms step and nothing
        // else slept.
        EXPECT_EQ(sleeps.size(), static_cast<std::size_t>(row.steps));
        EXPECT_EQ(logged("No traffic in this region?"), row.logged ? 1u : 0u);
        EXPECT_FALSE(stopRequested.load()) << "the run goes on";
    }
}

// The loop has to start within ten seconds. 100 steps of 100 ms reach exactly 10 s, which is not
// yet too long, so the 101st step ends the wait. The run then stops as a reader error with a
// countdown of 15.
TEST_F(WorkerWaits, ATrafficLoopThatDoesNotStartInTenSecondsRestartsTheRun) {
    struct Row {
        const char* name;
        int startsAfter; // steps; -1 never
        // Another stop stands before the wait begins. It does not shorten the wait, which still
        // takes 101 steps, and it keeps its own reason and countdown of 3 against the reader
        // error.
        bool otherStop;
        int steps;
        ExitReason reason;
        std::int32_t countdown;
    };
    const Row rows[] = {
        {"running already", 0, false, 0, ExitReason::NOT_YET_SET, 0},
        {"starts after three seconds", 30, false, 30, ExitReason::NOT_YET_SET, 0},
        {"never starts", -1, false, 101, ExitReason::READER_ERROR, 15},
        {"never starts while another stop stands", -1, true, 101, ExitReason::NEW_SETTINGS, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sleeps.clear();
        markLog();
        // A row that timed out leaves its stop standing, and the next row would then report that
        // reason as its own.
        gf_resetStopRequest();
        if (row.otherStop)
            gf_requestStop(ExitReason::NEW_SETTINGS, 3);
        // Only the first row starts with the loop running, and so needs no sleep. The others begin
        // with it off, whatever the row before left.
        g_trafficClient.loopRunning = row.startsAfter == 0;
        onSleep = [&](std::chrono::milliseconds) {
            if (static_cast<int>(sleeps.size()) == row.startsAfter)
                g_trafficClient.loopRunning = true;
        };
        lf_waitForTrafficLoop();
        EXPECT_EQ(count(100ms), row.steps);
        // Logged once for a loop that never starts, also when the stop already standing keeps its
        // reason.
        EXPECT_EQ(logged("TrafficReader receiving timed out after 10 seconds?"),
                  row.startsAfter < 0 ? 1u : 0u);
        EXPECT_EQ(gf_stopState().exitReason, row.reason);
        EXPECT_EQ(gf_stopState().restartCountdown, row.countdown);
    }
}

} // namespace
} // namespace vrn::test
