#include "app_window_fixture.h"

#include <csignal>

#include "core/program_state.h"
#include "core/window_state.h"
#include "platform/system/instance_lock.h"

namespace vrn::testing {
namespace {

using ui::HeadlessWindowHost;

// A stand-in run: counts itself, lets the test look at the window at its start, waits for the
// stop flags (bounded) and ends the program as closing down does.
struct StandInRun {
    std::atomic<int> runs{0};
    std::function<void()> atStart;
    RunBody body() {
        return [this] {
            // The count rises before atStart is called, so a test that waits for the count may go
            // on while atStart is still at work. What atStart writes is therefore read after the
            // entry has returned.
            ++runs;
            if (atStart)
                atStart();
            waitFor([] { return stopRequested.load(); });
            // The quit message is posted even when the wait above runs out, so a stop that never
            // comes does not hang the test.
            gf_postWindowMessage(ui::WM_APP_QUIT);
        };
    }
};

class ProgramEntryTest : public WindowTest {
protected:
    void writeParameters(const Entries& entries) { writeFile(gf_parametersPath(), settingsFile(entries)); }
    // Runs the entry until the run has started, closes the window and returns the entry's code.
    std::optional<int> runAndClose(HeadlessWindowHost& host, std::vector<std::string> arguments = {"vorn"},
                                   const std::function<void()>& whileRunning = {}) {
        RunningEntry entry({std::move(arguments), &host, run.body(), {}, {}, {}});
        // A run that never started gives nullopt, which differs from every exit code the tests
        // expect.
        if (!waitFor([&] { return run.runs.load() >= 1; }))
            return std::nullopt;
        if (whileRunning)
            whileRunning();
        host.postMessage(ui::WM_CLOSE);
        return entry.result();
    }
    std::pair<std::string, std::string> savedPosition() {
        const Entries saved = readEntries(gf_parametersPath());
        // A value that is missing from the file comes back as an empty string, so the comparison
        // fails instead of reading past the end of a list.
        const auto x = valuesOf(saved, "MAIN_WINDOW_X");
        const auto y = valuesOf(saved, "MAIN_WINDOW_Y");
        return {x.empty() ? "" : x[0], y.empty() ? "" : y[0]};
    }

    StandInRun run;
};

TEST_F(ProgramEntryTest, ClosingTheWindowEndsTheRunAndSavesThePosition) {
    HeadlessWindowHost host;
    bool fileAtStart = true;
    ui::Rect rectAtStart;
    run.atStart = [&] {
        fileAtStart = fs::exists(gf_parametersPath());
        rectAtStart = host.windowRect();
        gf_shell()->messageBox("Could not open File Explorer at tblo.zip.", "VORN", MessageBoxIcon::Warning);
    };
    // A code that is set before the close is the one the entry returns; closing the window does
    // not replace it with 0.
    exitCode = 3;
    EXPECT_EQ(runAndClose(host), 3);
    EXPECT_FALSE(fileAtStart); // without parameters.xml nothing is written before the run
    // This is the default place, 400 and 20, with a window of 880 by 516. The y of 20 stays
    // because the 48 pixel rule for stored positions is not applied when there is no file.
    EXPECT_EQ(rectAtStart, (ui::Rect{400, 20, 1280, 536}));
    EXPECT_EQ(host.title(), "VORN");
    EXPECT_TRUE(host.shown());
    EXPECT_EQ(exitReason.load(), ExitReason::USER_CLOSED_SIM);
    EXPECT_TRUE(windowClosing.load());
    EXPECT_EQ(savedPosition(), (std::pair<std::string, std::string>{"400", "20"}));
    EXPECT_EQ(gf_statusLineTexts().infoText, "Close window button clicked, closing VORN ...");
    const std::string log = logText();
    EXPECT_NE(log.find("No display: VORN runs without a window"), std::string::npos);
    // Without a display a message box is logged and never waits.
    EXPECT_NE(log.find("Message box VORN: Could not open File Explorer at tblo.zip."), std::string::npos);
    ASSERT_EQ(host.messageBoxes().size(), 1U);
    EXPECT_EQ(host.messageBoxes()[0].icon, MessageBoxIcon::Warning);
    EXPECT_NE(dynamic_cast<SystemShell*>(gf_shell().get()), nullptr);
    // The host ends with this test, so the global pointers to the window and its controls must be
    // cleared by now.
    EXPECT_EQ(gf_windowState().mainWindow.load(), nullptr);
    EXPECT_EQ(nowButton.window.load(), nullptr);
}

// Both "--" and "/" are accepted, unknown words are passed over, and without a switch the result
// is nullopt rather than false. In the third case "/no-production" comes first and "--PRODUCTION"
// last, so the result is true.
TEST_F(ProgramEntryTest, TheLastProductionSwitchWinsIgnoringCase) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<bool> production;
    };
    const Case cases[] = {
        {{"vorn"}, std::nullopt},
        {{"vorn", "--production", "/no-production"}, false},
        {{"vorn", "/no-production", "--PRODUCTION"}, true},
        {{"vorn", "/Production", "--verbose", "x"}, true},
        {{"--production"}, std::nullopt}, // the program path is not an argument
    };
    for (const Case& c : cases)
        EXPECT_EQ(gf_productionSwitch(c.arguments), c.production) << c.arguments.back();

    HeadlessWindowHost host;
    EXPECT_EQ(runAndClose(host, {"vorn", "/no-production", "--PRODUCTION"}), 0);
    EXPECT_TRUE(productionMode.load());
}

// The top-left corner is moved to lie 48 pixels inside the work area of the nearest monitor. On
// the left monitor -1900 becomes -1920 + 48 = -1872, and 1030 becomes 1040 - 48 = 992. A number at
// or beyond its limit is first replaced by the default.
TEST_F(ProgramEntryTest, TheStoredPositionKeeps48PixelsOnTheNearestMonitor) {
    // Each entry is the whole monitor followed by its work area. The left one loses 40 pixels at
    // the bottom and the right one 40 at the top, so a y of 10 becomes 40 + 48 = 88 there.
    const std::vector<ui::Monitor> twoMonitors = {{{-1920, 0, 0, 1080}, {-1920, 0, 0, 1040}},
                                                  {{0, 0, 1920, 1080}, {0, 40, 1920, 1080}}};
    struct Case {
        std::string name;
        std::string x;
        std::string y;
        std::vector<ui::Monitor> monitors;
        ui::Rect opened;
    };
    const std::vector<Case> cases = {
        {"origin", "0", "0", {{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}}, {48, 48, 928, 564}},
        {"minimum is the fallback", "-30000", "300", {}, {400, 300, 1280, 816}},
        // Both at a limit: the fallbacks (400, 20), and the top-left kept 48 pixels inside.
        {"beyond the limits", "99999", "-99999", {}, {400, 48, 1280, 564}},
        {"negative monitor", "-1900", "1030", twoMonitors, {-1872, 992, -992, 1508}},
        {"right monitor's task bar", "100", "10", twoMonitors, {100, 88, 980, 604}},
        {"off every monitor", "-5000", "500", twoMonitors, {-1872, 500, -992, 1016}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetAllSettings();
        resetWindowState();
        HeadlessWindowHost host;
        host.setMonitors(c.monitors);
        writeParameters({{"MAIN_WINDOW_X", c.x}, {"MAIN_WINDOW_Y", c.y}});
        ui::Rect opened;
        run.runs = 0;
        run.atStart = [&] { opened = host.windowRect(); };
        fs::remove_all(root() / "run");
        // Each start gets a runtime directory of its own, made before the entry starts, so what
        // one start leaves there cannot meet the next.
        fs::create_directories(root() / "run" / c.name);
        ::setenv("XDG_RUNTIME_DIR", (root() / "run" / c.name).c_str(), 1);
        EXPECT_EQ(runAndClose(host), 0);
        EXPECT_EQ(opened, c.opened);
        // The corrected place is saved, not the one that was read from the file.
        EXPECT_EQ(savedPosition(), (std::pair{std::to_string(c.opened.left), std::to_string(c.opened.top)}));
    }
}

// At x = 1900 a 1920 wide area shows 20 pixels of the window, so it goes back to 1920 - 48 = 1872.
// A window of 880 pixels does not fit into 800 and goes to the left edge, 0. Its y of 10 stays, so
// the 48 pixels at the top hold for opening but not for quitting.
TEST_F(ProgramEntryTest, OnQuitTheWindowComesBackFromTheEdgeAndFromMinimised) {
    struct Case {
        std::string name;
        ui::Rect workArea;
        std::function<void(HeadlessWindowHost&)> move;
        ui::Rect closed;
    };
    const std::vector<Case> cases = {
        {"20 pixels left at the right edge",
         {0, 0, 1920, 1080},
         [](HeadlessWindowHost& h) { h.moveWindow(1900, 100); },
         {1872, 100, 2752, 616}},
        {"work area narrower than the window",
         {0, 0, 800, 600},
         [](HeadlessWindowHost& h) { h.moveWindow(300, 10); },
         {0, 10, 880, 526}},
        {"minimised",
         {0, 0, 1920, 1080},
         [](HeadlessWindowHost& h) {
             // A minimised window stands far outside the monitor, so its restored rectangle is the
             // one that has to be saved.
             h.moveWindow(-32000, -32000);
             h.setRestoredRect(ui::Rect{300, 200, 1180, 716});
         },
         {300, 200, 1180, 716}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetAllSettings();
        resetWindowState();
        HeadlessWindowHost host;
        host.setMonitors({{c.workArea, c.workArea}});
        run.runs = 0;
        run.atStart = {};
        fs::create_directories(root() / "run" / c.name);
        ::setenv("XDG_RUNTIME_DIR", (root() / "run" / c.name).c_str(), 1);
        EXPECT_EQ(runAndClose(host, {"vorn"}, [&] { c.move(host); }), 0);
        EXPECT_EQ(savedPosition(), (std::pair{std::to_string(c.closed.left), std::to_string(c.closed.top)}));
        if (c.name != "minimised") {
            EXPECT_EQ(host.windowRect(), c.closed);
        }
    }
}

TEST_F(ProgramEntryTest, ASecondInstanceEndsAtOnceAndLeavesTheFirstLogAlone) {
    // The test holds the lock under the name the entry uses, so the entry finds itself to be the
    // second instance.
    std::optional<InstanceLock> first = InstanceLock::acquire("Local\\$VORN$");
    ASSERT_TRUE(first);
    writeFile(root() / "log" / "Log.txt", "the first instance's log\n");
    HeadlessWindowHost host;
    ::testing::internal::CaptureStderr();
    // The entry is called directly because it must return without waiting for a close. The code -1
    // sets this end apart from the 1 of a start that fails.
    EXPECT_EQ(gf_programEntry({{"vorn"}, &host, run.body(), {}, {}, {}}), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "VORN: another instance is running; this one ends\n");
    EXPECT_EQ(readFile(root() / "log" / "Log.txt"), "the first instance's log\n");
    EXPECT_FALSE(fs::exists(root() / "log" / "Log0.txt"));
    EXPECT_EQ(run.runs.load(), 0);
    EXPECT_FALSE(host.shown());
}

TEST_F(ProgramEntryTest, AnUnreadableParametersFileIsKeptAsACopyAndTheWindowOpensAtTheDefault) {
    // One file is cut off in the middle of a value, the other is binary. The length of 12 is given
    // because the bytes begin with a zero, where a plain C string would end.
    for (std::string bytes : {std::string("<root><parameters><parameter name=\"MAIN_WINDOW_X\" value=\"7"),
                              std::string("\x00\xFF\xFE garbage\x01", 12)}) {
        resetAllSettings();
        resetWindowState();
        MAIN_WINDOW_X.value = MAIN_WINDOW_X.defaultValue;
        writeFile(gf_parametersPath(), bytes);
        HeadlessWindowHost host;
        host.setMonitors({{{0, 0, 300, 300}, {0, 0, 300, 300}}}); // the rule would move the window
        ui::Rect opened;
        bool removed = false;
        run.runs = 0;
        run.atStart = [&] {
            opened = host.windowRect();
            // This is looked at during the run, because closing the window writes a new
            // parameters.xml with the position.
            removed = !fs::exists(gf_parametersPath());
        };
        const std::string runtime = fmt::format("bad{}", bytes.size());
        fs::create_directories(root() / "run" / runtime);
        ::setenv("XDG_RUNTIME_DIR", (root() / "run" / runtime).c_str(), 1);
        EXPECT_EQ(runAndClose(host), 0);
        EXPECT_EQ(opened, (ui::Rect{400, 20, 1280, 536}));
        EXPECT_TRUE(removed);
        // The copy must hold the same bytes as the bad file, and the second round expects its own
        // bytes under the same name.
        EXPECT_EQ(readFile(gf_parametersPath().parent_path() / "parameters0.xml"), bytes);
        EXPECT_NE(logText().find("==> " + gf_parametersPath().string() + " failed to load ("),
                  std::string::npos);
        EXPECT_NE(logText().find("). Saved as 0.xml and removed."), std::string::npos);
    }
}

// The first run sees two start messages: one while it is active, which is refused, and one as its
// last act, which starts the second run. The close then finds the reason NEW_SETTINGS and the
// countdown of 3 already set and must leave both as they are.
TEST_F(ProgramEntryTest, CloseKeepsAnEarlierReasonAndTheStartGuardRefusesASecondRun) {
    HeadlessWindowHost host;
    std::atomic<int> runs{0};
    RunBody body = [&] {
        const int number = ++runs;
        if (number == 1) {
            // Another start while this run is active is refused; the restart of its closing down
            // is taken.
            host.postMessage(ui::WM_APP_START);
            // The run has to be active still when the message is handled, so it waits for the log
            // line before it asks for the stop.
            waitFor([&] {
                return logText().find("Start message while a run is active: ignored") != std::string::npos;
            });
            gf_requestStop(ExitReason::NEW_SETTINGS, 3);
            gf_postWindowMessage(ui::WM_APP_START);
            return;
        }
        waitFor([] { return windowClosing.load(); });
        gf_postWindowMessage(ui::WM_APP_QUIT);
    };
    RunningEntry entry({{"vorn"}, &host, body, {}, {}, {}});
    ASSERT_TRUE(waitFor([&] { return runs.load() == 2; }));
    host.postMessage(ui::WM_CLOSE);
    EXPECT_EQ(entry.result(), 0);
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(exitReason.load(), ExitReason::NEW_SETTINGS);
    EXPECT_EQ(restartCountdown.load(), 3);
    EXPECT_EQ(gf_statusLineTexts().infoText, "Close window button clicked, closing VORN ...");
}

TEST_F(ProgramEntryTest, CommandsReachTheInstalledHandlerAndAnErrorKeepsTheCloseTextAway) {
    HeadlessWindowHost host;
    std::vector<std::pair<ui::ControlId, std::uint16_t>> commands;
    // The result says whether the command was taken. The click on Now is taken, the choice in
    // RANGE is not, and the declined one leads to the repaint checked below.
    CommandHandler handler = [&](ui::ControlId id, std::uint16_t notification) {
        commands.emplace_back(id, notification);
        return id == nowButton.controlId;
    };
    StandInRun closing;
    RunningEntry entry({{"vorn"}, &host, closing.body(), handler, {}, {}});
    ASSERT_TRUE(waitFor([&] { return closing.runs.load() == 1; }));
    // The start has left its own repaints in the records. With those gone, front() is the first
    // repaint after the start.
    host.clearRecords();
    host.click(nowButton.controlId);
    host.choose(RANGE.controlId, -1);
    // An error stands when the close arrives, so the close text is not set as information, unlike
    // in the tests that close without an error.
    gf_setErrorMessage("Simulator gone");
    host.postMessage(0x9999); // unknown: left alone
    host.postMessage(ui::WM_CLOSE);
    EXPECT_EQ(entry.result(), 0);
    const std::vector<std::pair<ui::ControlId, std::uint16_t>> expected{{nowButton.controlId, ui::BN_CLICKED},
                                                                        {RANGE.controlId, ui::CBN_SELCHANGE}};
    EXPECT_EQ(commands, expected);
    // The declined command repaints the options band.
    EXPECT_EQ(host.invalidations().front(), (HeadlessWindowHost::Invalidation{kOptionsBand, true}));
    EXPECT_EQ(gf_statusLineTexts().errorText, "Simulator gone");
    EXPECT_EQ(gf_statusLineTexts().infoText, "");
}

TEST_F(ProgramEntryTest, ATerminationSignalClosesTheWindowInOrder) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        resetWindowState();
        HeadlessWindowHost host;
        run.runs = 0;
        const std::string runtime = fmt::format("signal{}", signal);
        fs::create_directories(root() / "run" / runtime);
        ::setenv("XDG_RUNTIME_DIR", (root() / "run" / runtime).c_str(), 1);
        RunningEntry entry({{"vorn"}, &host, run.body(), {}, {}, {}});
        // The signal handling must be in place before the signal is raised, because the default
        // action of all three signals would end the test process. A started run shows that the
        // entry has come that far.
        ASSERT_TRUE(waitFor([&] { return run.runs.load() == 1; }));
        ::raise(signal); // only posts the close; the run closes down and ends the program
        EXPECT_EQ(entry.result(), 0);
        EXPECT_EQ(exitReason.load(), ExitReason::USER_CLOSED_SIM);
        // Just x is compared: from the second signal on, the window opens at the position saved
        // before, and the 48 pixel rule for stored positions may move y.
        EXPECT_EQ(savedPosition().first, "400");
    }
}

TEST_F(ProgramEntryTest, AStartUpThreadThatCannotBeCreatedIsLoggedBeforeItEndsTheProcess) {
    HeadlessWindowHost host;
    ProgramEntry entry{{"vorn"}, &host, run.body(), {}, {}, {}};
    // This is the error std::thread throws when the system cannot give another thread. The entry
    // logs it and lets it pass on, so the caller still sees the exception.
    entry.startThread = [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    EXPECT_THROW(gf_programEntry(entry), std::system_error);
    EXPECT_NE(logText().find("==> Start-up thread could not be created: "), std::string::npos);
    EXPECT_EQ(run.runs.load(), 0);
}

// A window system that cannot start, as a display that is named but cannot be opened.
class UnreachableDisplay : public HeadlessWindowHost {
public:
    bool initialise() override { return false; }
};

TEST_F(ProgramEntryTest, AStartThatFailsEndsWithOneAndSaysWhy) {
    // A window system that cannot start.
    {
        UnreachableDisplay host;
        EXPECT_EQ(gf_programEntry({{"vorn"}, &host, run.body(), {}, {}, {}}), 1);
        EXPECT_NE(logText().find("Failed to register window class"), std::string::npos);
    }
    // A log that cannot be written: the folder and the cause on standard error.
    gf_closeLog();
    // The log of the start before is closed first, so the next start has to open one, in a folder
    // that does not exist. Without a log to take the message, it goes to standard error with the
    // full path.
    gf_setLogFolder(root() / "no such folder");
    fs::create_directories(root() / "run" / "second");
    ::setenv("XDG_RUNTIME_DIR", (root() / "run" / "second").c_str(), 1);
    HeadlessWindowHost host;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(gf_programEntry({{"vorn"}, &host, run.body(), {}, {}, {}}), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "VORN: Failed to write file " +
                                                            (root() / "no such folder" / "Log.txt").string() +
                                                            ": No such file or directory\n");
    EXPECT_EQ(run.runs.load(), 0);
    EXPECT_FALSE(host.shown());
}

// A repeated text is printed once, clearing prints nothing, and an error gets the word Error in
// front. The close text is missing from the output because the last error still stands when the
// close comes.
TEST_F(ProgramEntryTest, WithoutADisplayEachNewStatusTextGoesToStandardErrorOnce) {
    HeadlessWindowHost host;
    ::testing::internal::CaptureStderr();
    const auto code = runAndClose(host, {"vorn"}, [&] {
        gf_setInfoMessage("Waiting for authentication at RT server ...");
        gf_setInfoMessage("Waiting for authentication at RT server ...");
        gf_clearInfoMessage();
        // Replaced before any repaint: nobody would have seen it in the window, the terminal does.
        gf_setErrorMessage("The Authenticater has stopped with an error");
        gf_clearErrorMessage();
        gf_setInfoMessage("Restarting after 15 seconds");
        gf_setErrorMessage("41: VORN must be run from the VORN folder!");
        gf_setErrorMessage("41: VORN must be run from the VORN folder!");
    });
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(printed, "VORN: Waiting for authentication at RT server ...\n"
                       "VORN: Error The Authenticater has stopped with an error\n"
                       "VORN: Restarting after 15 seconds\n"
                       "VORN: Error 41: VORN must be run from the VORN folder!\n");
}

} // namespace
} // namespace vrn::testing
