// A run's end for each exit reason, the start-up's errors, and the settings actions and handlers
// that take effect at once, on the headless host with instant waits.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "app/closing_down.h"
#include "app/command_handlers.h"
#include "app/settings_actions.h"
#include "app/startup.h"
#include "app/startup_neighbours.h"
#include "app_window_fixture.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/sim_paths.h"
#include "core/window_state.h"
#include "simlink/sim_client.h"
#include "simlink/sim_data.h"

namespace vrn {
namespace {

using testing::WindowTest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Drives closing down, start-up, the settings actions and the window handlers on a headless host,
// with the run's neighbours replaced by hooks. A test sets global settings and state, calls one
// function, then compares the posted messages, the time slept, the log and the status line. The
// stop request, the settings and the window's closing flag are globals, so a test that loops over
// rows has to put them back itself between rows.
class RunsTest : public WindowTest {
protected:
    // Installs the hooks last, once sleepFor is in place. A test that changes another hook later
    // calls install again, while onSleep is read through this at each sleep and can be set at any
    // time.
    void SetUp() override {
        WindowTest::SetUp();
        gf_openLog();
        createControls(host);
        // Adds the time before calling onSleep, so a close made in the third one-second sleep
        // still counts that second and leaves slept at 3 s.
        hooks.sleepFor = [this](std::chrono::milliseconds d) {
            slept += d;
            if (onSleep)
                onSleep();
        };
        install();
    }
    // The hooks capture this, so they are replaced before the fixture goes away. simNeverConnected
    // is put back because the handler test leaves it false.
    void TearDown() override {
        gf_setRunNeighbours({});
        simNeverConnected = true;
        WindowTest::TearDown();
    }
    void install() { gf_setRunNeighbours(hooks); }

    // Keeps only the start and quit messages, in the order posted and with repeats. Comparing with
    // a one-element vector therefore also fails when a run posts both, or the same one twice.
    std::vector<std::uint32_t> posted() {
        std::vector<std::uint32_t> messages;
        for (const auto& m : host.postedMessages())
            if (m.message == ui::WM_APP_START || m.message == ui::WM_APP_QUIT)
                messages.push_back(m.message);
        return messages;
    }

    ui::HeadlessWindowHost host;
    RunNeighbours hooks;
    std::chrono::milliseconds slept{0};
    // Lets a test act in the middle of a wait, since the waits themselves take no real time. Empty
    // means a sleep only adds up.
    std::function<void()> onSleep;
};

// Requests a stop for each reason, closes down and checks what is left. The countdown asked for is
// not always the one waited: NEW_FLIGHT asks for 45 and waits 10 s, while READER_ERROR waits its
// full 15 s.
TEST_F(RunsTest, EachExitReasonEndsOrRestartsAsItsRowSays) {
    struct Row {
        ExitReason reason;
        std::int32_t countdown;
        bool restarts;
        // True where closing down also switches both scan settings off, so that the restarted run
        // does not scan.
        bool scansOff;
        // The sum of all sleeps in lf_closingDown, not the length of a single one.
        std::chrono::milliseconds wait;
        const char* name;
    };
    const Row rows[] = {
        {ExitReason::SIM_WAS_CLOSED, 0, false, false, 0ms, "SIM WAS CLOSED"},
        {ExitReason::NEW_FLIGHT, 45, false, false, 10s, "NEW FLIGHT"},
        {ExitReason::NEW_SETTINGS, 3, true, false, 3s, "NEW SETTINGS"},
        {ExitReason::USER_CLOSED_SIM, 0, false, false, 0ms, "USER CLOSED SIM"},
        {ExitReason::SIMCONNECT_ERROR, 9, true, true, 9s, "SIMCONNECT ERROR"},
        {ExitReason::READER_ERROR, 15, true, true, 15s, "READER ERROR"},
        {ExitReason::NEW_VERSION, 0, false, false, 0ms, "NEW VERSION"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        host.clearRecords();
        slept = 0ms;
        // Set again for each row, because the row before has emptied the destination and the
        // callsign and may have switched the scans off.
        SCAN_LIVERIES.value = true;
        SCAN_AIRPORTS.value = true;
        DESTINATION.value = std::string("EDDK");
        BLOCK_CALLSIGN.value = std::string("DLH123");
        // The request must be taken here: a stop still standing from the row before would keep its
        // own reason, and the row would test the wrong one.
        ASSERT_TRUE(gf_requestStop(row.reason, row.countdown));
        lf_closingDown();
        EXPECT_NE(logText().find(fmt::format("Exiting: {}", row.name)), std::string::npos);
        EXPECT_EQ(posted(), std::vector<std::uint32_t>{row.restarts ? ui::WM_APP_START : ui::WM_APP_QUIT});
        EXPECT_EQ(restartPending, row.restarts);
        EXPECT_EQ(slept, row.wait);
        EXPECT_EQ(SCAN_LIVERIES.value, !row.scansOff);
        EXPECT_EQ(SCAN_AIRPORTS.value, !row.scansOff);
        EXPECT_TRUE(DESTINATION.value.empty());
        EXPECT_TRUE(BLOCK_CALLSIGN.value.empty());
        // A restart resets the run; an end leaves the stop standing.
        EXPECT_EQ(stopRequested.load(), !row.restarts);
        // An end leaves the stop standing and a restart leaves restartPending set; both are
        // cleared so that the next row starts from the same state.
        gf_resetStopRequest();
        restartPending = false;
    }
}

// A neighbour that throws while closing down is logged, and the quit message is still posted;
// otherwise the window would wait for a message that never comes. With SYSTEM_ERROR the countdown
// of 0 does not end the wait at once: it lasts until the window closes.
TEST_F(RunsTest, SystemErrorWaitsForTheCloseAndAFailingStepStillPosts) {
    hooks.closeDownTraffic = [] { throw std::runtime_error("parking broke"); };
    install();
    // The user closes the window after a few half seconds of the wait.
    int waits = 0;
    // Closes in the fourth sleep. The steps are 500 ms long, so the total is 4 x 500 = 2000 ms.
    // Without this the wait would have no end.
    onSleep = [&] {
        if (++waits == 4)
            windowClosing = true;
    };
    gf_requestStop(ExitReason::SYSTEM_ERROR, 0);
    lf_closingDown();
    EXPECT_EQ(slept, 2000ms);
    const std::string log = logText();
    EXPECT_NE(log.find("User closed VORN"), std::string::npos);
    EXPECT_NE(log.find("lf_closingDown exception parking broke"), std::string::npos);
    EXPECT_EQ(posted(), std::vector<std::uint32_t>{ui::WM_APP_QUIT});
}

// READER_ERROR would normally restart the run. A close that comes before closing down, in its
// countdown or in its reset must turn the restart into a quit.
TEST_F(RunsTest, ACloseBeforeTheRestartIsPostedEndsTheProgram) {
    struct Case {
        const char* name;
        // Runs after the stop is requested and before closing down, so both requests stand when it
        // begins; empty for the other cases.
        std::function<void()> closeAtStart;
        int closeAtSleep; // the countdown's second to close in; 0: none
        bool closeInReset;
        std::chrono::milliseconds slept;
    };
    // Ends the program through the same call each time. The stop requested earlier keeps its
    // reason, which is why the log shows READER ERROR as well as the user's close.
    const auto close = [] { gf_requestProgramEnd(ExitReason::USER_CLOSED_SIM); };
    // The sleep totals show where each close takes hold: none of the countdown, 3 of its 15
    // seconds, or all 15, since the reset comes after the countdown.
    const Case cases[] = {
        {"the reader stopped the run first", close, 0, false, 0ms},
        {"during the countdown", {}, 3, false, 3s},
        {"during the reset", {}, 0, true, 15s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.clearRecords();
        slept = 0ms;
        // The case before left the window closing, and with that still set this one would end at
        // once.
        windowClosing = false;
        gf_resetStopRequest();
        int sleeps = 0;
        onSleep = [&] {
            if (++sleeps == c.closeAtSleep)
                close();
        };
        // The traffic reset is the last chance to close before the restart is posted. The other
        // cases get an empty function, which also removes the close of an earlier case.
        hooks.resetTraffic = c.closeInReset ? std::function<void()>(close) : std::function<void()>();
        install();
        gf_requestStop(ExitReason::READER_ERROR, 15);
        if (c.closeAtStart)
            c.closeAtStart();
        lf_closingDown();
        EXPECT_EQ(posted(), std::vector<std::uint32_t>{ui::WM_APP_QUIT});
        EXPECT_EQ(slept, c.slept);
        EXPECT_FALSE(restartPending);
        EXPECT_TRUE(windowClosing) << "a later start would end at once too";
        EXPECT_NE(logText().find("Exiting: READER ERROR"), std::string::npos);
        EXPECT_NE(logText().find("User closed VORN"), std::string::npos);
    }
}

// Fills the window state, lets a READER_ERROR restart go through and checks which fields survive.
// A new field belongs in one of the two groups below.
TEST_F(RunsTest, WithoutACloseTheRestartResetsWhatTheRunShowedAndKeepsTheRest) {
    MainWindowState& state = gf_windowState();
    // Each value differs from what the reset leaves, so a field that was skipped shows up. That is
    // why userSpanKnown and timeShiftLabelsEnabled start false: they are reset to true.
    state.liveryCount = 1200;
    state.simaddonFileCount = 7;
    state.thirdPartyFileCount = 3;
    state.toParkCount = 4;
    state.liveCount = 25;
    state.standCount = 80;
    state.standUpdates = 2;
    state.qnh = 1020;
    state.handmadeFile = true;
    state.weekModeShown = true;
    state.userSpanKnown = false;
    state.timeShiftLabelsEnabled = false;
    state.trafficIndicator = readerReceiving;
    state.simulatorText = std::string("KittyHawk");
    gf_requestStop(ExitReason::READER_ERROR, 15);
    lf_closingDown();
    EXPECT_EQ(posted(), std::vector<std::uint32_t>{ui::WM_APP_START});
    EXPECT_FALSE(stopRequested);
    EXPECT_EQ(exitReason, ExitReason::NOT_YET_SET);
    EXPECT_NE(logText().find("Restarting after 15 seconds"), std::string::npos);
    // The next run does not show these again: they keep their values.
    EXPECT_EQ(state.liveryCount, 1200u);
    EXPECT_EQ(state.simaddonFileCount, 7u);
    EXPECT_EQ(state.thirdPartyFileCount, 3u);
    EXPECT_EQ(state.toParkCount, 4u);
    // What the run showed starts again.
    EXPECT_EQ(state.liveCount, 0u);
    EXPECT_EQ(state.standCount, 0u);
    EXPECT_EQ(state.standUpdates, 0);
    EXPECT_EQ(state.qnh, 0);
    EXPECT_FALSE(state.handmadeFile);
    EXPECT_FALSE(state.weekModeShown);
    EXPECT_TRUE(state.userSpanKnown);
    EXPECT_TRUE(state.timeShiftLabelsEnabled);
    EXPECT_EQ(state.trafficIndicator, readerStopped);
    EXPECT_TRUE(state.simulatorText.load().empty());
}

// Both passes have SIM_TIME off and differ only in the keep setting: with it the shift of 1 hour
// 30 minutes stays, without it hours and minutes both go to 0.
TEST_F(RunsTest, TimeShiftSurvivesOnlyWithKeepSimTimeAndSimTimeOff) {
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        KEEP_SIM_TIME_PAR.value = keep;
        SIM_TIME.value = false;
        TIME_SHIFT_HOURS.value = 1;
        TIME_SHIFT_MINS.value = 30;
        gf_requestStop(ExitReason::USER_CLOSED_SIM, 0);
        lf_closingDown();
        EXPECT_EQ(TIME_SHIFT_HOURS.value, keep ? 1 : 0);
        EXPECT_EQ(TIME_SHIFT_MINS.value, keep ? 30 : 0);
        gf_resetStopRequest();
    }
}

// The test does not run from the program folder, so start-up ends in a user error. That counts as
// SYSTEM_ERROR and waits for the user to close the window.
TEST_F(RunsTest, StartUpOutsideTheProgramFolderShowsErrorFortyOneAndWaits) {
    // Closes in the first sleep; the wait after a system error ends only with the window.
    onSleep = [] { windowClosing = true; };
    lf_startUpVORN();
    EXPECT_EQ(gf_statusLineTexts().errorText, "41: VORN must be run from the VORN folder!");
    EXPECT_EQ(exitReason, ExitReason::SYSTEM_ERROR);
    EXPECT_EQ(posted(), std::vector<std::uint32_t>{ui::WM_APP_QUIT});
}

// Two weeks are 14 x 24 x 60 = 20160 minutes, so 20161 is one too many and is cut to the limit.
// The lists then show 13 days 23 hours 0 minutes, which is 20100 minutes, while the offset itself
// stays at 20160.
TEST_F(RunsTest, TimeShiftIsLimitedToTwoWeeks) {
    gf_setTimeShift(20161, true);
    EXPECT_EQ(g_timeOffsetMinutes, 20160);
    EXPECT_EQ(TIME_SHIFT_DAYS.value, 13);
    EXPECT_EQ(TIME_SHIFT_HOURS.value, 23);
    EXPECT_EQ(TIME_SHIFT_MINS.value, 0);
    EXPECT_NE(logText().find("Time shifting is limited to 2 weeks"), std::string::npos);
    gf_setTimeShift(0, true);
    EXPECT_EQ(gf_statusLineTexts().infoText, "Time shift = 0");
}

TEST_F(RunsTest, AutoRangeFollowsTheDistanceToTheParkAirport) {
    userOnGround = false;
    // The user stands at 0, 0 (no state received): one degree of latitude north is 60 nm.
    for (auto [nm, range] :
         {std::pair{7.4, 8}, std::pair{36.6, 35}, std::pair{37.0, 40}, std::pair{5.0, 10}}) {
        SCOPED_TRACE(nm);
        // Turns miles into degrees of latitude: 36.6 nm becomes 0.61 degrees north of the user.
        hooks.firstParkAirportPosition = [nm] { return std::optional<LatLon>(LatLon{nm / 60.0, 0.0}); };
        install();
        gf_computeAutoRange();
        EXPECT_EQ(RANGE.value, range);
    }
    // The last row left the range at 10, so the 40 checked below can only come from this call.
    AUTO_RANGE.value = false;
    gf_applyAutoRange();
    EXPECT_EQ(RANGE.value, 40) << "switched off before it was ever on: the default range";
}

TEST_F(RunsTest, MaxFitHoursAndScanTicksThroughTheHandlers) {
    ui::ControlHandle list = host.findControl(MAX_FIT_FL.controlId);
    ASSERT_NE(list, nullptr);
    // Refilled in the order of the allowed values, so that a position in allowed is also the
    // position of its entry in the list.
    list->clearEntries();
    for (float hours : MAX_FIT_FL.allowed)
        list->addEntry(fmt::format("{:.1f}", hours));
    for (auto [hours, maxFit] : {std::pair{1.5f, 2}, std::pair{24.0f, 47}, std::pair{0.5f, 0}}) {
        const auto at = std::find(MAX_FIT_FL.allowed.begin(), MAX_FIT_FL.allowed.end(), hours);
        ASSERT_NE(at, MAX_FIT_FL.allowed.end());
        list->setSelection(static_cast<int>(at - MAX_FIT_FL.allowed.begin()));
        EXPECT_TRUE(lf_HandleWMCOMMAND(host, gf_commandParam(MAX_FIT_FL.controlId, kSelectionChange)));
        EXPECT_EQ(MAX_FIT.value, maxFit);
    }

    // Before the simulator connects a ticked scan restarts the run; another stop keeps its reason.
    simNeverConnected = true;
    SCAN_AIRPORTS.value = false;
    // Brings the box in line with the setting, so the command that follows ticks it and turns the
    // setting on.
    SCAN_AIRPORTS.updateCheckBox();
    EXPECT_TRUE(lf_HandleWMCOMMAND(host, gf_commandParam(SCAN_AIRPORTS.controlId)));
    EXPECT_TRUE(SCAN_AIRPORTS.value);
    EXPECT_EQ(gf_stopState().exitReason, ExitReason::NEW_SETTINGS);
    EXPECT_EQ(gf_stopState().restartCountdown, 2);
    gf_resetStopRequest();
    // With a reader error already standing, ticking the scan must not replace it with
    // NEW_SETTINGS.
    gf_requestStop(ExitReason::READER_ERROR, 15);
    SCAN_AIRPORTS.value = false;
    SCAN_AIRPORTS.updateCheckBox();
    lf_HandleWMCOMMAND(host, gf_commandParam(SCAN_AIRPORTS.controlId));
    EXPECT_EQ(gf_stopState().exitReason, ExitReason::READER_ERROR);
    gf_resetStopRequest();
    // Once connected it only announces the scan for the next start.
    simNeverConnected = false;
    SCAN_AIRPORTS.value = false;
    SCAN_AIRPORTS.updateCheckBox();
    lf_HandleWMCOMMAND(host, gf_commandParam(SCAN_AIRPORTS.controlId));
    EXPECT_FALSE(stopRequested);
    EXPECT_EQ(gf_statusLineTexts().infoText, "Your airports will be scanned at the next start of VORN");
}

// The cases build on each other: the first stores DLH4TX, and the later ones are judged against
// it. Changing their order changes the texts expected.
TEST_F(RunsTest, BlockedCallsignsAreUpperCasedAndCheckedForLength) {
    ui::ControlHandle box = host.findControl(BLOCK_CALLSIGN.controlId);
    ASSERT_NE(box, nullptr);
    struct Case {
        const char* typed;
        const char* stored;
        // The status text expected; null leaves the text unchecked.
        const char* shown;
    };
    const Case cases[] = {
        {"dlh4tx", "DLH4TX", nullptr},
        {"DLH4TX", "DLH4TX", "callsign 'DLH4TX' was already set ..."},
        {"DLH", "DLH4TX", "callsign 'DLH' is not valid"},
        {"DLH123456", "DLH4TX", "callsign 'DLH123456' is not valid"},
        {"", "", "no more blocking of live aircraft 'DLH4TX'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        box->setText(c.typed);
        // Character 13 is the Enter key, which makes the edit box take what was typed.
        lf_editBoxProc(BLOCK_CALLSIGN, box, ui::WM_CHAR, 13, 0);
        EXPECT_EQ(BLOCK_CALLSIGN.value.load(), c.stored);
        if (c.shown != nullptr) {
            EXPECT_EQ(gf_statusLineTexts().infoText, c.shown);
        }
        EXPECT_EQ(box->text(), c.stored) << "the box shows the setting again";
    }
}

// Accepts the Community folder itself, with or without a slash at the end, or the folder that
// holds it, and stores the holding folder each time. Only an accepted path asks for a restart.
TEST_F(RunsTest, InstallPathsTypedWithEnter) {
    const fs::path packages = root() / "Packages";
    fs::create_directories(packages / "Community");
    fs::create_directories(root() / "Empty");
    const std::string packagesText = packages.string();
    struct Case {
        std::string typed;
        std::string stored; // empty: unchanged
        std::string shown;
        bool restarts;
    };
    const Case cases[] = {
        {(packages / "Community").string(), packagesText, "Community path found, VORN will restart ...",
         true},
        {(packages / "Community").string() + "/", packagesText, "Community path found, VORN will restart ...",
         true},
        {packagesText, packagesText, "Community path found, VORN will restart ...", true},
        {(root() / "Missing").string(), "",
         "This install path does not exist: " + (root() / "Missing").string(), false},
        {(root() / "Empty").string(), "", "This path exists but is not a path to Community ...", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Emptied before each case, so that an unchanged setting reads as the empty string in the
        // table.
        MSFS_INSTALL_PATH.value = std::string();
        gf_resetStopRequest();
        lf_enterInstallPath(MSFS_INSTALL_PATH, c.typed);
        EXPECT_EQ(MSFS_INSTALL_PATH.value.load(), c.stored);
        EXPECT_EQ(gf_statusLineTexts().infoText, c.shown);
        EXPECT_EQ(gf_stopState().exitReason, c.restarts ? ExitReason::NEW_SETTINGS : ExitReason::NOT_YET_SET);
    }
    // A folder that cannot be examined says why and changes nothing.
    gf_setSimPathStatusHook([](const fs::path&, std::error_code& error) {
        error = std::make_error_code(std::errc::permission_denied);
        return fs::file_status(fs::file_type::none);
    });
    gf_resetStopRequest();
    lf_enterInstallPath(MSFS_INSTALL_PATH, packagesText);
    gf_setSimPathStatusHook(nullptr);
    // Finding the text at position 0 means it starts with it. What follows is the system's own
    // error message, which differs between platforms.
    EXPECT_EQ(gf_statusLineTexts().infoText.rfind("Cannot access install path '" + packagesText + "': ", 0),
              0u);
    EXPECT_FALSE(stopRequested);
}

// None of these inputs leaves a destination. The text shows how far each one got: three letters
// are refused as typed, four are put in upper case and looked up, and an empty box clears the
// setting.
TEST_F(RunsTest, DestinationsAreLookedUpInUpperCase) {
    ui::ControlHandle box = host.findControl(DESTINATION.controlId);
    ASSERT_NE(box, nullptr);
    const char* outcomes[][3] = {
        {"edd", "", "destination 'edd' is not valid"},
        {"zzzz", "", "destination 'ZZZZ' is unknown ..."},
        {"", "", "destination set to empty"},
    };
    for (const auto& [typed, stored, shown] : outcomes) {
        SCOPED_TRACE(typed);
        box->setText(typed);
        lf_editBoxProc(DESTINATION, box, ui::WM_CHAR, 13, 0);
        EXPECT_EQ(DESTINATION.value.load(), stored);
        EXPECT_EQ(gf_statusLineTexts().infoText, shown);
    }
}

} // namespace
} // namespace vrn
