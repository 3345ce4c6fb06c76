// The window's command handlers, one row per click or list choice: the command goes through the
// headless host to the handlers on the window thread of a running entry, and what the handlers
// hand to the run's thread is recorded and carried out as the engine's next tick would. The
// engine's side of two controls (nav lights, live maximum) runs on a fake simulator link.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "../engine/engine_test_support.h"
#include "app/command_handlers.h"
#include "app/main_loop.h"
#include "app/startup.h"
#include "app/startup_neighbours.h"
#include "app/startup_program.h"
#include "app_window_fixture.h"
#include "core/program_state.h"
#include "liveries/livery_index.h"
#include "platform/system/shell.h"
#include "simlink/sim_client.h"
#include "simlink/sim_ids.h"

namespace vrn::testing {
namespace {

// Plays clicks and list choices against a running window and compares every effect with a table
// row: the work handed to the run, the control values, the saved parameters, the status line, the
// log and the repaints. CommandTable starts the entry on its own thread, and RunRecorder stands
// where the run's thread would be, collecting calls from the window thread until the test thread
// drains them. The rows of one test share the window and the globals and run in order, so each
// sets up the state it depends on. The second part needs no window: it calls the engine functions
// directly and reads the queued events and removals.
const char* lf_requestName(LoopRequest request) {
    switch (request) {
    case LoopRequest::Reread:
        return "Reread";
    case LoopRequest::FlushStatic:
        return "FlushStatic";
    case LoopRequest::LookupReset:
        return "LookupReset";
    case LoopRequest::Lookup:
        return "Lookup";
    case LoopRequest::NoMatchCompact:
        return "NoMatchCompact";
    // Leaves the switch for the shared return below, so the function returns a name on every path
    // although the switch has no default.
    case LoopRequest::Block:
        break;
    }
    return "Block";
}

// What the handlers hand to the run's thread, from the window thread.
class RunRecorder {
public:
    void record(std::string what) {
        std::lock_guard lock(mutex_);
        handed_.push_back(std::move(what));
    }
    // Only stores the task. It runs later in drain(), on the test thread, and not on the window
    // thread that posted it.
    void post(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(task));
    }
    // The posted work, carried out in order on the calling thread; then everything handed over.
    std::vector<std::string> drain() {
        // The tasks are swapped out under the lock but run without it, because a task may call a
        // hook that records, and that takes the same non-recursive mutex. A task posted while
        // these run waits for the next drain.
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(mutex_);
            tasks.swap(posted_);
        }
        for (const auto& task : tasks)
            task();
        std::lock_guard lock(mutex_);
        // Leaves the list empty, so the next drain returns only what came after this one. Calls
        // recorded directly by a handler stand before those recorded by its posted tasks.
        return std::exchange(handed_, {});
    }

    // The hooks keep a pointer to this recorder, so it has to outlive their installation; TearDown
    // replaces them once the entry has ended.
    RunNeighbours hooks() {
        RunNeighbours hooks;
        hooks.raiseRequest = [this](LoopRequest r) { record(fmt::format("request {}", lf_requestName(r))); };
        hooks.postToEngine = [this](std::function<void()> task) { post(std::move(task)); };
        hooks.setParkTrafficOnlyLatch = [this](bool on) { record(on ? "latch on" : "latch off"); };
        // Writes the global countdown instead of recording a call, so the Now rows check
        // renewalCountdown and their handed list does not mention it.
        hooks.setRenewalCountdown = [](std::int32_t minutes) { renewalCountdown = minutes; };
        hooks.announceParkingRenewal = [this] {
            record("announce renewal");
            return false;
        };
        hooks.setNavLightsWhileParked = [this](bool on) { record(on ? "nav lights on" : "nav lights off"); };
        hooks.limitLiveAircraft = [this](std::int32_t maximum) {
            record(fmt::format("limit live {}", maximum));
        };
        hooks.resetSelectedAc = [this] { record("reset selected"); };
        hooks.rebuildTrafficForTimeShift = [this] { record("rebuild traffic"); };
        return hooks;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> handed_;
    std::vector<std::function<void()>> posted_;
};

// A run that sets the controls up as a run's start does and then waits for the window's close;
// a stop that a handler raises leaves it running, so that the rows after it still have a window.
RunBody lf_standInRun(std::atomic<bool>& ready) {
    // Holds ready by reference, so the flag must outlive the thread that runs this body.
    return [&ready] {
        lf_enableControlsAfterLoad();
        // Set only after the controls are enabled, because SetUp takes it as the sign that rows
        // may start clicking.
        ready = true;
        // Polls for the close. The five minutes are a cap, so a test that never closes the window
        // does not leave this body waiting for ever.
        waitFor([] { return windowClosing.load(); }, std::chrono::minutes(5));
        gf_postWindowMessage(ui::WM_APP_QUIT);
    };
}

class CommandTable : public WindowTest {
protected:
    // One command with its start state and its expected results. run() calls given, sends the
    // command, compares handed and handled, and calls expect last; given and expect may be empty.
    struct Row {
        std::string name;
        std::function<void()> given;
        ui::ControlId control;
        // The position in the list, not the value shown there: with the callsigns "", "DLH4",
        // "BAW12", entry 2 chooses "BAW12".
        std::optional<int> entry; // a choice of this list entry; a click without one
        // The complete list in order. An empty one therefore demands that the handler hands over
        // nothing.
        std::vector<std::string> handed;
        std::function<void()> expect;
        bool handled = true;
    };

    void SetUp() override {
        WindowTest::SetUp();
        // Shell and hooks are put in place before the entry starts its thread, so no command can
        // reach a handler before its effects can be recorded.
        previousShell_ = gf_setShell(shell);
        gf_setRunNeighbours(recorder.hooks());
        // Wraps the real handler to keep its return value, which is what a row's handled is
        // compared with. It runs on the window thread.
        CommandHandler handler = [this](ui::ControlId id, std::uint16_t notification) {
            const bool handled = lf_HandleWMCOMMAND(host, gf_commandParam(id, notification));
            lastHandled = handled;
            return handled;
        };
        entry_.emplace(ProgramEntry{{"vorn"}, &host, lf_standInRun(ready_), handler, {}, {}});
        // If the run is not ready within a minute, this fatal failure skips the test body;
        // TearDown still runs and closes the entry.
        ASSERT_TRUE(waitFor([this] { return ready_.load(); }, std::chrono::minutes(1)));
    }
    void TearDown() override {
        if (entry_) {
            host.postMessage(ui::WM_CLOSE);
            EXPECT_EQ(entry_->result(), 0);
            entry_.reset();
        }
        gf_setShell(previousShell_);
        // Cleared after the entry has returned, since a handler on the window thread could
        // otherwise still be using the hooks.
        gf_setRunNeighbours({});
        // resetWindowState() leaves this flag and liveriesProcessed alone, so they are put back
        // here; a later test would otherwise start with what the scan rows set.
        simNeverConnected = true;
        liveriesProcessed = false;
        parkAirportLoaded = false;
        WindowTest::TearDown();
    }

    // Plays the rows one after another on the same window. A command that the host refuses ends
    // the whole table, because the ASSERT returns from this method; a failed EXPECT lets the
    // following rows run.
    void run(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            // Rows such as the simulator switch raise a stop request. Without this reset the next
            // row would see that request as its own.
            gf_resetStopRequest();
            gf_resetStatusLine();
            // Throws away what the row before left behind, including work that its tasks posted
            // while being drained.
            recorder.drain();
            if (row.given)
                row.given();
            // Cleared after given, as the log mark below is set after it, so repaints and log
            // lines caused by the preparation do not count as the command's.
            host.clearRecords();
            logMark_ = logText().size();
            lastHandled = !row.handled; // a command that never reached the handler shows
            // The checks below do not wait for anything, so they rely on choose and click
            // returning only after the handler on the window thread has finished.
            if (row.entry)
                ASSERT_TRUE(host.choose(row.control, *row.entry));
            else
                ASSERT_TRUE(host.click(row.control));
            // Draining also runs the posted tasks, here on the test thread. It comes before
            // expect, so expect already sees what those tasks changed.
            EXPECT_EQ(recorder.drain(), row.handed);
            EXPECT_EQ(lastHandled.load(), row.handled);
            if (row.expect)
                row.expect();
        }
    }

    // What the row logged.
    std::string logged() { return logText().substr(logMark_); }
    std::string info() { return gf_statusLineTexts().infoText; }
    static bool checked(const CheckBoxParameter& box) { return box.window.load()->isChecked(); }
    // Sets the value and then updates the box from it. Both have to agree beforehand, so that the
    // row's click flips the box from a known state.
    static void setBox(CheckBoxParameter& box, bool on) {
        box.value = on;
        box.updateCheckBox();
    }
    // A new shell starts without recorded boxes or opened paths, so a row counts only its own. The
    // shell saved by SetUp is not touched and still goes back in TearDown.
    void freshShell(bool openResult) {
        shell = std::make_shared<RecordingShell>();
        shell->setOpenResult(openResult);
        gf_setShell(shell);
    }
    // True only for a repaint of exactly this rectangle that also erases; a larger one covering it
    // does not count.
    bool invalidated(const ui::Rect& rect) {
        for (const auto& invalidation : host.invalidations())
            if (invalidation.rect == rect && invalidation.erase)
                return true;
        return false;
    }
    // The entry of a value in an integer list as the run's start filled it.
    static int entryOf(const IntChoiceParameter& list, std::int32_t value) {
        // The position in allowed serves as the list entry. A missing value fails the EXPECT and
        // gives the size, one past the last entry, so no other entry is chosen by mistake.
        const auto at = std::find(list.allowed.begin(), list.allowed.end(), value);
        EXPECT_NE(at, list.allowed.end()) << value;
        return static_cast<int>(at - list.allowed.begin());
    }

    ui::HeadlessWindowHost host;
    RunRecorder recorder;
    std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
    // Atomic because the window thread writes it and the test thread reads it.
    std::atomic<bool> lastHandled{false};

private:
    std::shared_ptr<Shell> previousShell_;
    std::atomic<bool> ready_{false};
    // Declared after host, recorder, shell and ready_, so it is destroyed before them: its
    // destructor joins the thread that still uses them.
    std::optional<RunningEntry> entry_;
    std::size_t logMark_ = 0;
};

// The last three rows build on each other: the first writes tblo.zip, the second needs it still
// there so that only the shell can fail, and the third removes it.
TEST_F(CommandTable, PushButtons) {
    const fs::path tbloZip = fs::current_path() / "tblo" / "tblo.zip";
    const auto refusedBox = [this] {
        const auto boxes = shell->messageBoxes();
        // Fatal, since the lines below read boxes[0] and an empty list has no such element.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Could not open File Explorer at tblo.zip.");
        EXPECT_EQ(boxes[0].caption, "VORN");
        EXPECT_EQ(boxes[0].icon, MessageBoxIcon::Warning);
    };
    const std::vector<Row> rows = {
        {"Now without a park airport does nothing",
         [] {
             // The countdown of 5 and the shown 7 differ from each other and from the 20 of a
             // renewal, so a write to either one would show.
             parkAirportLoaded = false;
             renewalCountdown = 5;
             gf_windowState().minutesToRenewal = 7;
         },
         nowButton.controlId,
         {},
         {},
         [] {
             EXPECT_EQ(renewalCountdown.load(), 5);
             EXPECT_EQ(gf_windowState().minutesToRenewal.load(), 7);
         }},
        {"Now renews the static parking and counts 20 minutes again",
         [] {
             parkAirportLoaded = true;
             // Now renews only with a park airport loaded and this box off; the rows before and
             // after this one each break one of the two conditions.
             INITIAL_LOAD_ONLY.value = false;
             renewalCountdown = 5;
             gf_windowState().minutesToRenewal = 7;
         },
         nowButton.controlId,
         {},
         {"announce renewal"},
         [this] {
             // Both numbers are checked because they are separate: the countdown went from 5 to 20
             // through the hook, the shown minutes from 7 to 20.
             EXPECT_EQ(renewalCountdown.load(), 20);
             EXPECT_EQ(gf_windowState().minutesToRenewal.load(), 20);
             EXPECT_TRUE(invalidated(kOptionsBand));
         }},
        {"Now with Initial Load Only only clears the information",
         [] {
             parkAirportLoaded = true;
             INITIAL_LOAD_ONLY.value = true;
             renewalCountdown = 5;
             // A message is set first, so the empty status line proves that the click cleared it.
             // The countdown must stay at 5.
             gf_setInfoMessage("an earlier hint");
         },
         nowButton.controlId,
         {},
         {},
         [this] {
             EXPECT_EQ(info(), "");
             EXPECT_EQ(renewalCountdown.load(), 5);
         }},
        {"Flush static asks the run to remove every static aircraft",
         [] { flushStaticButton.enable(true); },
         flushStaticButton.controlId,
         {},
         {"request FlushStatic"},
         [this] {
             EXPECT_EQ(info(), "All static parked aircraft will be removed ...");
             // The hint belongs to the status line alone; the scan row that restarts expects its
             // text in the log as well.
             EXPECT_EQ(logged().find("All static parked"), std::string::npos);
             EXPECT_FALSE(enabled(flushStaticButton));
         }},
        {"Re-read asks for the park airports and closes the destination meanwhile",
         [] {
             // Both controls are opened first, so finding them closed afterwards shows that the
             // handler did it.
             rereadButton.enable(true);
             DESTINATION.enable(true);
         },
         rereadButton.controlId,
         {},
         {"request Reread"},
         [] {
             EXPECT_FALSE(enabled(rereadButton));
             EXPECT_FALSE(enabled(DESTINATION));
         }},
        {"Block blocks the chosen callsign and forgets the selected aircraft",
         [] {
             // This choice must arrive in three places: the BLOCK_CALLSIGN value, parameters.xml
             // and the text of its control. Block and Unblock start open and closed and have to
             // end the other way round.
             CALLSIGN_2_OBJECTID.value = std::string("DLH4TX");
             BLOCK_CALLSIGN.value = std::string();
             blockButton.enable(true);
             unblockButton.enable(false);
         },
         blockButton.controlId,
         {},
         {"request Block", "reset selected"},
         [this] {
             EXPECT_EQ(BLOCK_CALLSIGN.value.load(), "DLH4TX");
             EXPECT_EQ(saved("BLOCK_CALLSIGN"), "DLH4TX");
             EXPECT_EQ(BLOCK_CALLSIGN.window.load()->text(), "DLH4TX");
             EXPECT_TRUE(enabled(unblockButton));
             EXPECT_FALSE(enabled(blockButton));
         }},
        {"cs->oid asks for a new lookup and closes Block",
         [] { blockButton.enable(true); },
         callsignToObjectIdButton.controlId,
         {},
         {"request LookupReset"},
         [] { EXPECT_FALSE(enabled(blockButton)); }},
        {"tblo opens the folder of the packed airports",
         [&] {
             fs::create_directories(tbloZip.parent_path());
             writeFile(tbloZip, "zip");
             freshShell(true);
         },
         tbloButton.controlId,
         {},
         {},
         [&] {
             // The path opened is the folder that holds the zip, not the zip itself.
             EXPECT_EQ(shell->openedPaths(), std::vector<fs::path>{tbloZip.parent_path()});
             EXPECT_TRUE(shell->messageBoxes().empty());
         }},
        {"tblo whose shell fails says so in a message box",
         [this] { freshShell(false); },
         tbloButton.controlId,
         {},
         {},
         refusedBox,
         false},
        {"tblo without a packed airport says so in a message box",
         [&] {
             // The shell would succeed here, so the message box can only come from the missing
             // file, and no path may have been opened. Both failing tblo rows expect the handler
             // to return false.
             fs::remove(tbloZip);
             freshShell(true);
         },
         tbloButton.controlId,
         {},
         {},
         [&] {
             EXPECT_TRUE(shell->openedPaths().empty());
             refusedBox();
         },
         false},
    };
    run(rows);
}

TEST_F(CommandTable, CheckBoxes) {
    // Checks the three places a box's state lives in: the value, the tick in the window and the
    // saved text "true" or "false". The argument on is the state after the click, the opposite of
    // what the row set up.
    const auto flipsAndSaves = [this](CheckBoxParameter& box, bool on) {
        EXPECT_EQ(box.value.load(), on);
        EXPECT_EQ(checked(box), on);
        EXPECT_EQ(saved(box.name), on ? "true" : "false");
    };
    const std::vector<Row> rows = {
        {"LIG_AUTOMATIC off names the lfolders and closes the package order",
         [] {
             setBox(LIG_AUTOMATIC, true);
             AI_PACKAGE_SELECTOR.enable(true);
         },
         LIG_AUTOMATIC.controlId,
         {},
         {},
         [&] {
             flipsAndSaves(LIG_AUTOMATIC, false);
             EXPECT_EQ(info(), "The liveries defined by your lfolder parameters will be scanned");
             EXPECT_FALSE(enabled(AI_PACKAGE_SELECTOR));
         }},
        {"LIG_AUTOMATIC on clears the hint and opens the package order",
         [] {
             setBox(LIG_AUTOMATIC, false);
             AI_PACKAGE_SELECTOR.enable(false);
             gf_setInfoMessage("an earlier hint");
         },
         LIG_AUTOMATIC.controlId,
         {},
         {},
         [&] {
             flipsAndSaves(LIG_AUTOMATIC, true);
             EXPECT_EQ(info(), "");
             EXPECT_TRUE(enabled(AI_PACKAGE_SELECTOR));
         }},
        {"SCAN_LIVERIES once connected waits for the next start",
         [] {
             // With a simulator seen before, the tick only takes effect at the next start: the
             // index stays, no stop is raised and the hint is not logged.
             simNeverConnected = false;
             liveriesProcessed = true;
             setBox(SCAN_LIVERIES, false);
             AI_PACKAGE_SELECTOR.enable(true);
         },
         SCAN_LIVERIES.controlId,
         {},
         {},
         [&] {
             flipsAndSaves(SCAN_LIVERIES, true);
             EXPECT_EQ(info(), "Your liveries will be scanned at the next start of VORN");
             EXPECT_EQ(logged().find("will be scanned"), std::string::npos);
             EXPECT_TRUE(liveriesProcessed.load()) << "the index stays";
             EXPECT_FALSE(stopRequested.load());
             EXPECT_FALSE(enabled(AI_PACKAGE_SELECTOR));
         }},
        {"SCAN_LIVERIES before the simulator connected clears the index and restarts now",
         [] {
             // The same click as in the row before, with only this flag different. Now the index
             // is dropped, a rebuild is requested and the run is asked to stop for new settings.
             simNeverConnected = true;
             liveriesProcessed = true;
             setBox(SCAN_LIVERIES, false);
         },
         SCAN_LIVERIES.controlId,
         {},
         {},
         [&] {
             flipsAndSaves(SCAN_LIVERIES, true);
             EXPECT_EQ(info(), "Your liveries will be scanned");
             EXPECT_NE(logged().find("Your liveries will be scanned"), std::string::npos);
             EXPECT_FALSE(liveriesProcessed.load());
             EXPECT_TRUE(gf_liveryRebuildRequested());
             EXPECT_EQ(gf_stopState().exitReason, ExitReason::NEW_SETTINGS);
             // The restart counts from 2 here, while a simulator switch in the Lists test counts
             // from 3.
             EXPECT_EQ(gf_stopState().restartCountdown, 2);
         }},
        {"SCAN_LIVERIES off opens the package order",
         [] {
             setBox(SCAN_LIVERIES, true);
             AI_PACKAGE_SELECTOR.enable(false);
             gf_setInfoMessage("an earlier hint");
         },
         SCAN_LIVERIES.controlId,
         {},
         {},
         [&] {
             flipsAndSaves(SCAN_LIVERIES, false);
             EXPECT_EQ(info(), "");
             EXPECT_TRUE(enabled(AI_PACKAGE_SELECTOR));
         }},
        {"INITIAL_LOAD_ONLY on closes Now",
         [] {
             setBox(INITIAL_LOAD_ONLY, false);
             // Opened first, so that the closed button afterwards is the work of the click.
             nowButton.enable(true);
         },
         INITIAL_LOAD_ONLY.controlId,
         {},
         {},
         [&] {
             flipsAndSaves(INITIAL_LOAD_ONLY, true);
             EXPECT_EQ(
                 info(),
                 "Initial Load Only: static parked aircraft are generated once, no renewal every 20 minutes");
             EXPECT_FALSE(enabled(nowButton));
             EXPECT_TRUE(invalidated(kOptionsBand));
         }},
        {"INITIAL_LOAD_ONLY off gives Now back where it was allowed",
         [] {
             setBox(INITIAL_LOAD_ONLY, true);
             nowButton.enable(false);
             // Switching the box off does not open Now by itself; this flag decides. It is true
             // here and false in the next row.
             nowButtonAllowed = true;
         },
         INITIAL_LOAD_ONLY.controlId,
         {},
         {},
         [&] {
             flipsAndSaves(INITIAL_LOAD_ONLY, false);
             EXPECT_TRUE(enabled(nowButton));
         }},
        {"INITIAL_LOAD_ONLY off keeps Now closed where it was not allowed",
         [] {
             setBox(INITIAL_LOAD_ONLY, true);
             // Starts open on purpose: the row passes only if the handler closes the button, not
             // if it merely leaves it alone.
             nowButton.enable(true);
             nowButtonAllowed = false;
         },
         INITIAL_LOAD_ONLY.controlId,
         {},
         {},
         [] { EXPECT_FALSE(enabled(nowButton)); }},
        {"RT_PARKTRAFFIC_ONLY on latches the renewal and closes the park selection",
         [] {
             setBox(RT_PARKTRAFFIC_ONLY, false);
             gf_enableParkSelection();
         },
         RT_PARKTRAFFIC_ONLY.controlId,
         {},
         {"latch on"},
         [&] {
             flipsAndSaves(RT_PARKTRAFFIC_ONLY, true);
             // The list type is written out because the controls are named through pointers to
             // their common base. The control id in the message tells which of the four failed.
             for (const ParameterControl* control : std::initializer_list<const ParameterControl*>{
                      &PARK_SOFT, &WEEK, &parking_percentage, &MAX_FIT_FL})
                 EXPECT_FALSE(enabled(*control)) << control->controlId;
             EXPECT_TRUE(invalidated(kParkRows));
         }},
        {"RT_PARKTRAFFIC_ONLY off releases the latch and opens the park selection",
         [] {
             setBox(RT_PARKTRAFFIC_ONLY, true);
             gf_enableParkSelection();
         },
         RT_PARKTRAFFIC_ONLY.controlId,
         {},
         {"latch off"},
         [] {
             for (const ParameterControl* control : std::initializer_list<const ParameterControl*>{
                      &PARK_SOFT, &WEEK, &parking_percentage, &MAX_FIT_FL})
                 EXPECT_TRUE(enabled(*control)) << control->controlId;
         }},
        {"ALWAYS_ON_TOP on keeps the window above the others",
         [this] {
             setBox(ALWAYS_ON_TOP, false);
             // The host is set against the expected result, so topmost() can only be true if the
             // handler set it.
             host.setTopmost(false);
         },
         ALWAYS_ON_TOP.controlId,
         {},
         {},
         [&] {
             flipsAndSaves(ALWAYS_ON_TOP, true);
             EXPECT_EQ(info(), "VORN's window will remain visible");
             EXPECT_TRUE(host.topmost());
             EXPECT_TRUE(invalidated(kOptionsBand));
         }},
        {"ALWAYS_ON_TOP off lets the window go behind",
         [this] {
             setBox(ALWAYS_ON_TOP, true);
             host.setTopmost(true);
             gf_setInfoMessage("an earlier hint");
         },
         ALWAYS_ON_TOP.controlId,
         {},
         {},
         [&] {
             EXPECT_EQ(info(), "");
             EXPECT_FALSE(host.topmost());
         }},
        {"NAV_LIGHTS_WHILE_PARKED hands the switch to the run and leaves the repaint to the dispatcher",
         [] { setBox(NAV_LIGHTS_WHILE_PARKED, false); },
         NAV_LIGHTS_WHILE_PARKED.controlId,
         {},
         {"nav lights on"},
         [&] {
             flipsAndSaves(NAV_LIGHTS_WHILE_PARKED, true);
             // The options band must be repainted although the handler returns false for this
             // command, as the row's last value states.
             EXPECT_TRUE(invalidated(kOptionsBand));
         },
         false},
    };
    run(rows);
}

TEST_F(CommandTable, Lists) {
    // The rows below choose by position in this list: 1 is "DLH4" and 2 is "BAW12". The combo is
    // filled from it before the table runs.
    CALLSIGN_2_OBJECTID.callsigns->assign({"", "DLH4", "BAW12"});
    gf_fillCallsignCombo();
    const fs::path scanned = fs::current_path() / "output" / "LiveriesScanned.xml";
    // Makes the start state for a switch away from the simulator named in from. The inner lambda
    // copies the path, and from points to a string literal, so both are still valid when the row
    // runs later.
    const auto switchGiven = [scanned](const char* from) {
        return [scanned, from] {
            SIM_CHOICE.value = std::string(from);
            // Keeps the msfs2020Selected flag in step with the choice stored on the line before;
            // switched() checks both after the command.
            gf_setSimulatorChoice(std::string(from) == "MSFS 2020");
            // A scan result has to exist beforehand, or its absence after the switch would prove
            // nothing. For the same reason the index is marked as processed and both scan boxes
            // start off.
            writeFile(scanned, "<root/>");
            ZUVAZODOZA24_VERSION.value = std::string("24.1");
            ALL_INSTALL_PATH.value = std::string("/sim/Packages");
            gf_setControlText(ALL_INSTALL_PATH);
            liveriesProcessed = true;
            for (CheckBoxParameter* scan : {&SCAN_AIRPORTS, &SCAN_LIVERIES})
                setBox(*scan, false);
        };
    };
    // The effects that both directions of the switch share. What happens to the add-on version
    // differs, so the rows check that themselves.
    const auto switched = [this, scanned](const char* to) {
        EXPECT_EQ(SIM_CHOICE.value.load(), to);
        EXPECT_EQ(saved("SIM_CHOICE"), to);
        EXPECT_EQ(msfs2020Selected.load(), std::string(to) == "MSFS 2020");
        EXPECT_FALSE(fs::exists(scanned));
        EXPECT_FALSE(liveriesProcessed.load());
        EXPECT_TRUE(gf_liveryRebuildRequested());
        // Both scans are switched on by the handler, and each must show in the value, in the
        // window and in parameters.xml.
        for (CheckBoxParameter* scan : {&SCAN_AIRPORTS, &SCAN_LIVERIES}) {
            EXPECT_TRUE(scan->value.load()) << scan->name;
            EXPECT_TRUE(checked(*scan)) << scan->name;
            EXPECT_EQ(saved(scan->name), "true");
        }
        const std::string text = fmt::format("Switching Simulator to {}", to);
        EXPECT_EQ(info(), text);
        EXPECT_NE(logged().find(text), std::string::npos);
        EXPECT_EQ(ALL_INSTALL_PATH.value.load(), "");
        EXPECT_EQ(ALL_INSTALL_PATH.window.load()->text(), "");
        EXPECT_EQ(gf_stopState().exitReason, ExitReason::NEW_SETTINGS);
        EXPECT_EQ(gf_stopState().restartCountdown, 3);
    };
    const std::vector<Row> rows = {
        {"MAX_LIVE_SEL lower hands the new maximum to the run",
         [] { MAX_LIVE_SEL.value = 500; },
         MAX_LIVE_SEL.controlId,
         entryOf(MAX_LIVE_SEL, 10),
         {"limit live 10"},
         [this] {
             // Entry 10 is below the 500 set before, so the run is told to limit; the new value is
             // stored as well.
             EXPECT_EQ(MAX_LIVE_SEL.value.load(), 10);
             EXPECT_EQ(saved("MAX_LIVE_SEL"), "10");
         }},
        {"MATCHING_DEPTH deeper asks for the no-match list to be compacted",
         [] { MATCHING_DEPTH.value = 2; },
         MATCHING_DEPTH.controlId,
         entryOf(MATCHING_DEPTH, 4),
         {"request NoMatchCompact"},
         [this] { EXPECT_EQ(saved("MATCHING_DEPTH"), "4"); }},
        {"MATCHING_DEPTH shallower only stores",
         [] { MATCHING_DEPTH.value = 4; },
         MATCHING_DEPTH.controlId,
         entryOf(MATCHING_DEPTH, 2),
         {},
         [this] {
             // From 4 down to 2 nothing is handed over, whereas the row before, from 2 up to 4,
             // asks for the compaction.
             EXPECT_EQ(MATCHING_DEPTH.value.load(), 2);
             EXPECT_EQ(saved("MATCHING_DEPTH"), "2");
         }},
        {"CALLSIGN_2_OBJECTID asks for the aircraft and opens Block while nothing is blocked",
         [] {
             CALLSIGN_2_OBJECTID.value = std::string();
             // Text about an earlier aircraft, which the new choice has to clear because it no
             // longer fits the callsign.
             gf_windowState().selectedObjectText.store(std::string("KLM1 B738"));
             unblockButton.enable(false);
             blockButton.enable(false);
         },
         CALLSIGN_2_OBJECTID.controlId,
         2,
         {"request Lookup"},
         [this] {
             EXPECT_EQ(CALLSIGN_2_OBJECTID.value.load(), "BAW12");
             EXPECT_EQ(saved("CALLSIGN_2_OBJECTID"), "") << "never kept in parameters.xml";
             EXPECT_EQ(gf_windowState().selectedObjectText.load(), "");
             EXPECT_TRUE(invalidated(kOptionsBand));
             EXPECT_TRUE(enabled(blockButton));
         }},
        {"CALLSIGN_2_OBJECTID keeps Block closed while a callsign is blocked",
         [] {
             CALLSIGN_2_OBJECTID.value = std::string();
             // An open Unblock is what tells the handler that a callsign is blocked. Block also
             // starts open, so the handler has to close it.
             unblockButton.enable(true);
             blockButton.enable(true);
         },
         CALLSIGN_2_OBJECTID.controlId,
         1,
         {"request Lookup"},
         [] { EXPECT_FALSE(enabled(blockButton)); }},
        {"CALLSIGN_2_OBJECTID chosen again does nothing",
         [] {
             // Already the value of entry 1, so choosing that entry changes nothing: no lookup is
             // requested and the text of the selected aircraft stays.
             CALLSIGN_2_OBJECTID.value = std::string("DLH4");
             gf_windowState().selectedObjectText.store(std::string("DLH4 A320"));
         },
         CALLSIGN_2_OBJECTID.controlId,
         1,
         {},
         [] { EXPECT_EQ(gf_windowState().selectedObjectText.load(), "DLH4 A320"); }},
        {"SIM_CHOICE to MSFS 2024 forgets the scans, the install path and the add-on version",
         switchGiven("MSFS 2020"),
         SIM_CHOICE.controlId,
         1,
         {},
         [&] {
             switched("MSFS 2024");
             // Only the switch to MSFS 2024 empties this version; the next row expects "24.1" to
             // survive the switch to MSFS 2020.
             EXPECT_EQ(ZUVAZODOZA24_VERSION.value.load(), "");
             EXPECT_EQ(saved("ZUVAZODOZA24_VERSION"), "");
         }},
        {"SIM_CHOICE to MSFS 2020 keeps the add-on version",
         switchGiven("MSFS 2024"),
         SIM_CHOICE.controlId,
         0,
         {},
         [&] {
             switched("MSFS 2020");
             EXPECT_EQ(ZUVAZODOZA24_VERSION.value.load(), "24.1");
         }},
        {"SIM_CHOICE chosen again does nothing",
         switchGiven("MSFS 2020"),
         SIM_CHOICE.controlId,
         0,
         {},
         [scanned] {
             // Entry 0 is the simulator already chosen, so nothing may be deleted, reset or
             // restarted. These checks are the opposite of those in switched().
             EXPECT_TRUE(fs::exists(scanned));
             EXPECT_TRUE(liveriesProcessed.load());
             EXPECT_FALSE(SCAN_AIRPORTS.value.load());
             EXPECT_FALSE(stopRequested.load());
         }},
    };
    run(rows);
}

} // namespace
} // namespace vrn::testing

namespace vrn::test {
namespace {

// The engine's side of the nav-lights box and the live maximum, on the engine's own lists.
class ParkedEngineActions : public EngineTest {
protected:
    // Adds a live aircraft due north of the user, so that its distance is simply northNm.
    LiveAc& addLive(std::int32_t acId, std::uint32_t objectId, SimStatus status, FlightPhase phase,
                    double northNm) {
        LiveAc& ac = engine->liveAcs.emplace_back();
        ac.acId = acId;
        ac.objectId = objectId;
        ac.simStatus = status;
        ac.phase = phase;
        // One minute of latitude is about one nautical mile, so 25 nm is 25 / 60 = 0.417 degrees.
        // The longitude stays the user's and adds no distance.
        ac.lat = link.userState.latitude + northNm / 60.0;
        ac.lon = link.userState.longitude;
        return ac;
    }
    // Sets no position, because the nav lights test that uses it tells static aircraft apart by
    // status alone.
    void addStatic(std::int32_t acId, std::uint32_t objectId, SimStatus status) {
        StaticAc& ac = engine->staticAcs.emplace_back();
        ac.acId = acId;
        ac.objectId = objectId;
        ac.simStatus = status;
    }
};

// Of the five aircraft only 101 and 201 qualify. 102 and 203 are still being added to the
// simulator, and 202 is active but taxiing.
TEST_F(ParkedEngineActions, NavLightsReachActiveStaticAndParkedLiveAircraftOnly) {
    addStatic(1, 101, SimStatus::active);
    addStatic(2, 102, SimStatus::adding2sim);
    addLive(10001, 201, SimStatus::active, FlightPhase::parked, 1);
    addLive(10002, 202, SimStatus::active, FlightPhase::taxi, 1);
    addLive(10003, 203, SimStatus::adding2sim, FlightPhase::parked, 1);
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        // Without this the second pass would also find the events of the first, and the comparison
        // would fail.
        link.clientEvents.clear();
        gf_setParkedNavLights(*engine, on);
        const std::uint32_t value = on ? 1 : 0;
        // The comparison includes the order: the static aircraft comes before the live one, each
        // with exactly one event.
        const std::vector<QueuedClientEvent> expected{{101, evNavLightsSet, value},
                                                      {201, evNavLightsSet, value}};
        EXPECT_EQ(link.clientEvents, expected);
    }
}

TEST_F(ParkedEngineActions, ALowerLiveMaximumRemovesTheFarthestActiveAircraft) {
    // 25 active at 1..25 nm, and farther ones that are not active.
    for (int i = 1; i <= 25; ++i)
        addLive(10000 + i, static_cast<std::uint32_t>(100 + i), SimStatus::active, FlightPhase::flying, i);
    // These two are farther away than all the active ones but are not active themselves, so they
    // must neither be queued for removal nor count towards the maximum.
    addLive(10100, 300, SimStatus::adding2sim, FlightPhase::flying, 90);
    addLive(10101, 301, SimStatus::removingfromsim, FlightPhase::flying, 95);
    struct Case {
        std::int32_t maximum;
        std::vector<std::uint32_t> removed;
    };
    // Object id 100 + i flies at i nm, so the farthest is 125. Going from 25 active to 10 removes
    // 15: ids 125 down to 111, farthest first.
    std::vector<std::uint32_t> farthest15;
    for (std::uint32_t id = 125; id > 110; --id)
        farthest15.push_back(id);
    // The cases run on the same engine, so their order matters. A maximum equal to the 25 active,
    // or above it, must leave the queue empty; 10 comes last because its 15 entries would stay in
    // the queue for any case after it.
    const Case cases[] = {{25, {}}, {500, {}}, {10, farthest15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maximum);
        gf_limitLiveAircraft(*engine, c.maximum);
        EXPECT_EQ(std::vector<std::uint32_t>(engine->removalQueue.begin(), engine->removalQueue.end()),
                  c.removed);
    }
    // The 15 queued aircraft no longer count as active, which leaves those at 1 to 10 nm.
    EXPECT_EQ(engine->activeLiveCount(), 10);
}

} // namespace
} // namespace vrn::test
