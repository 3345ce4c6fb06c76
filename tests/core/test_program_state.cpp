/*
 * Drives the state that all threads of a run share: the stop request with its reason and restart
 * countdown, the closing flag, the status line, the simulator choice, the time shift and the
 * range. The first stop request records its reason and countdown, and later ones leave both alone
 * until a reset. Since all this is global, the fixture resets it before and after each test and
 * lends the program a headless window.
 */
#include "core/program_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/settings.h"
#include "core/window_state.h"
#include "core_test_support.h"
#include "platform/ui/headless_window.h"

namespace fs = std::filesystem;
using namespace vrn;

namespace {

class ProgramStateTest : public vrn::testing::LoggedFolderTest {
protected:
    ProgramStateTest() : LoggedFolderTest("vorn-state") {}
    void SetUp() override {
        gf_windowState().mainWindow = &window;
        lf_reset();
    }
    void TearDown() override {
        lf_reset();
        // The window is a member of the fixture and dies with it, so the global pointers to it and
        // its controls must be cleared first.
        gf_windowState().mainWindow = nullptr;
        RANGE.window = nullptr;
    }
    static void lf_reset() {
        gf_resetStopRequest();
        // Cleared by hand, because gf_resetStopRequest() leaves this flag raised.
        windowClosing = false;
        gf_resetStatusLine();
        gf_applyTimeShift(0);
        gf_setSimulatorChoice(true);
    }
    ui::HeadlessWindowHost window;
};

} // namespace

TEST_F(ProgramStateTest, OnlyTheFirstStopperDecidesTheReason) {
    EXPECT_FALSE(gf_stopping());
    EXPECT_TRUE(gf_requestStop(ExitReason::SIMCONNECT_ERROR, 9));
    EXPECT_FALSE(gf_requestStop(ExitReason::READER_ERROR, 15));
    EXPECT_TRUE(gf_stopping());
    EXPECT_EQ(exitReason.load(), ExitReason::SIMCONNECT_ERROR);
    EXPECT_EQ(restartCountdown.load(), 9);

    // Closing the window raises both flags and keeps the reason already recorded.
    gf_requestProgramEnd(ExitReason::USER_CLOSED_SIM);
    EXPECT_TRUE(windowClosing.load());
    EXPECT_EQ(exitReason.load(), ExitReason::SIMCONNECT_ERROR);

    // A new run starts clear, but a program that is to end stays so.
    gf_resetStopRequest();
    EXPECT_FALSE(stopRequested.load());
    EXPECT_EQ(exitReason.load(), ExitReason::NOT_YET_SET);
    EXPECT_EQ(restartCountdown.load(), 0);
    // The closing flag alone is enough to count as stopping.
    EXPECT_TRUE(gf_stopping());

    windowClosing = false;
    // The reset removed the recorded reason, so this time the request sets its own.
    gf_requestProgramEnd(ExitReason::USER_CLOSED_SIM);
    EXPECT_TRUE(stopRequested.load());
    EXPECT_EQ(exitReason.load(), ExitReason::USER_CLOSED_SIM);
}

TEST_F(ProgramStateTest, ConcurrentStoppersAgreeOnOneWinner) {
    // One round may run its threads one after another; repeating makes a real overlap more likely.
    for (int round = 0; round < 20; ++round) {
        gf_resetStopRequest();
        std::atomic<int> winners{0};
        std::atomic<int> winnerReason{-1};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&, i] {
                // Reason and countdown are tied together, thread 2 asking for reason 3 with
                // countdown 2. If the values of two threads were mixed, the countdown would no
                // longer be the reason minus one.
                const auto reason = static_cast<ExitReason>(1 + i);
                if (gf_requestStop(reason, i)) {
                    ++winners;
                    winnerReason = static_cast<int>(reason);
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        ASSERT_EQ(winners.load(), 1);
        EXPECT_EQ(static_cast<int>(exitReason.load()), winnerReason.load());
        EXPECT_EQ(restartCountdown.load(), winnerReason.load() - 1);
    }
}

TEST_F(ProgramStateTest, ThreadStoppedWithErrorShowsAndStopsOnce) {
    // The flag marks a reader: true records READER_ERROR with a countdown of 15, false
    // SYSTEM_ERROR with 0.
    gf_threadStoppedWithError("TrafficReader", true);
    EXPECT_EQ(gf_statusLineTexts().infoText, "The TrafficReader has stopped with an error");
    EXPECT_EQ(exitReason.load(), ExitReason::READER_ERROR);
    EXPECT_EQ(restartCountdown.load(), 15);

    // The message is still shown and logged for a later failure, although the stop is already
    // decided.
    gf_threadStoppedWithError("WeatherReader", false);
    EXPECT_EQ(gf_statusLineTexts().infoText, "The WeatherReader has stopped with an error");
    EXPECT_EQ(exitReason.load(), ExitReason::READER_ERROR); // the first stop decided
    EXPECT_EQ(logged(),
              "The TrafficReader has stopped with an error\nThe WeatherReader has stopped with an error\n");

    gf_resetStopRequest();
    gf_threadStoppedWithError("Login", false);
    EXPECT_EQ(exitReason.load(), ExitReason::SYSTEM_ERROR);
    EXPECT_EQ(restartCountdown.load(), 0);
}

TEST_F(ProgramStateTest, SimulatorChoiceSetsBothFlags) {
    gf_setSimulatorChoice(false);
    EXPECT_FALSE(msfs2020Selected.load());
    EXPECT_EQ(simNumber.load(), 2);
    gf_setSimulatorChoice(true);
    EXPECT_TRUE(msfs2020Selected.load());
    EXPECT_EQ(simNumber.load(), 1);
}

TEST_F(ProgramStateTest, TimeShiftIsLimitedToTwoWeeks) {
    EXPECT_EQ(gf_applyTimeShift(90), 90);
    EXPECT_TRUE(timeShiftActive.load());
    EXPECT_EQ(g_timeOffsetMinutes.load(), 90);
    EXPECT_EQ(logged(), "");

    // Two weeks are 14 * 24 * 60 = 20160 minutes. The call returns the shift it really applied, so
    // callers can see that it was cut.
    EXPECT_EQ(gf_applyTimeShift(20161), 20160);
    EXPECT_EQ(g_timeOffsetMinutes.load(), 20160);
    EXPECT_EQ(logged(), "Time shifting is limited to 2 weeks\n");

    EXPECT_EQ(gf_applyTimeShift(0), 0);
    EXPECT_FALSE(timeShiftActive.load());
    EXPECT_EQ(g_timeOffsetMinutes.load(), 0);
}

TEST_F(ProgramStateTest, SetRangeHoldsTheSettingButNotTheRangeInForce) {
    ui::ControlHandle box = window.createControl(RANGE.controlId, ui::ControlKind::DropDownList, {}, "");
    // The entries follow the order of RANGE.allowed, so an index in the box is also an index in
    // that list.
    for (std::int32_t nm : RANGE.allowed)
        box->addEntry(std::to_string(nm));
    RANGE.window = box;

    // The result is the query radius in metres, the range at 1852 m per mile plus a margin of
    // 10000: 222240 + 10000 = 232240. The stored setting stops at 100, while the range in force
    // takes the full 120.
    EXPECT_EQ(gf_setRange(120), 120 * 1852 + 10000);
    EXPECT_EQ(RANGE.value.load(), 100);
    EXPECT_EQ(box->selection(), static_cast<int>(RANGE.allowed.size()) - 1);
    EXPECT_DOUBLE_EQ(trafficRangeNm.load(), 120.0);
    EXPECT_EQ(queryRadius.load(), 232240);

    EXPECT_EQ(gf_setRange(25), 56300);
    EXPECT_EQ(RANGE.value.load(), 25);
    EXPECT_EQ(box->text(), "25");

    // A value that is no entry leaves the selection where it was.
    gf_setRange(7);
    EXPECT_EQ(RANGE.value.load(), 7);
    EXPECT_EQ(box->text(), "25");
    // The same split at the low end: the setting is raised to 2, but the range in force is 1.
    gf_setRange(1);
    EXPECT_EQ(RANGE.value.load(), 2);
    EXPECT_DOUBLE_EQ(trafficRangeNm.load(), 1.0);

    // Without a window the values still change.
    RANGE.window = nullptr;
    EXPECT_EQ(gf_setRange(40), 84080);
    EXPECT_EQ(RANGE.value.load(), 40);
}
