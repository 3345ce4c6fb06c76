// The main loop: its per-second schedules, the 10 ms grid on an injected clock, the timer period,
// the stop flags, the not-running tick and the window's requests.
#include <gtest/gtest.h>

#include <thread>

#include "../engine/engine_test_support.h"
#include "app/main_loop.h"
#include "core/program_state.h"
#include "core/timeutil.h"
#include "core/window_actions.h"
#include "core/window_state.h"
#include "rtclient/curl_client.h"

namespace vrn::test {
namespace {

using namespace std::chrono_literals;

// Steps a MainLoop by hand against a scripted simulator link and clock, and checks what each step
// leaves behind. The parking and stands slots are replaced by doubles that count calls and the
// window by one that records time shifts, so effects can be read as plain numbers. A test
// typically sets secondsCounter just below the value it wants and lets second() deliver the
// simulator's answer that moves it on. Settings, renewal flags and window state are globals shared
// with the code under test, so SetUp, TearDown and several tests put them back.
struct CountingParking : ParkingSlot {
    void parkAirportCycle(TrafficEngine&, bool start) override { cycles.push_back(start); }
    void parkingAdjustments(TrafficEngine&, bool) override { ++adjustments; }
    bool checkMyParkAirports(TrafficEngine&, bool, std::string& text) override {
        // RereadWaitsWhileParkingIsBusy expects exactly this text to arrive as the window's info
        // message.
        text = "re-read done";
        ++rereads;
        return true;
    }
    std::vector<bool> cycles;
    int adjustments = 0;
    int rereads = 0;
};

struct CountingStands : StandsSlot {
    void removeStaticDuplicates(TrafficEngine&) override { ++duplicateRuns; }
    void removeAllStatic(TrafficEngine&) override { ++flushes; }
    // The fixed 2 is the number NotRunningTickRefusesReportsAndResumes looks for in
    // parkedLiveCount; change both together.
    std::int32_t countLiveParked(const TrafficEngine&, bool) const override { return 2; }
    int duplicateRuns = 0;
    int flushes = 0;
};

// The two control calls only switch the global parkingBusy, the flag that also holds back re-reads
// and automatic renewals. A renewal that disabled the controls and did not restore them would
// therefore leave parkingBusy true.
struct RecordingWindow : WindowActions {
    void setTimeShift(std::int32_t minutes, bool silent) override { shifts.emplace_back(minutes, silent); }
    void disableControlsForParking() override { parkingBusy = true; }
    void restoreControlsAfterParking() override { parkingBusy = false; }
    std::vector<std::pair<std::int32_t, bool>> shifts;
};

// A constant clock makes the difference between simulator time and real time exact, so the
// expected shifts can be written as whole minutes.
UnixSeconds lf_fixedNow() {
    return 1'800'000'000;
}

class MainLoopTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        parking = std::make_shared<CountingParking>();
        stands = std::make_shared<CountingStands>();
        window = std::make_shared<RecordingWindow>();
        // The engine and the fixture share ownership of the doubles, so a test can read the
        // counters while the loop calls through the slots.
        engine->slots.parking = parking;
        engine->slots.stands = stands;
        gf_setWindowActions(window);
        gf_resetStopRequest();
        renewalRequested = false;
        // The full countdown in minutes, the same value an expired countdown is expected to return
        // to.
        renewalCountdown = 20;
        parkingBusy = false;
        SIM_TIME.value = false;
        loop = std::make_unique<MainLoop>(*engine, timer);
    }
    void TearDown() override {
        // The loop was built on *engine, so it goes before the base class tears down.
        loop.reset();
        gf_setWindowActions(nullptr);
        gf_setSystemClock(nullptr);
        gf_resetStopRequest();
        parkingBusy = false;
        EngineTest::TearDown();
    }
    // One pass with the simulator's once-a-second answer.
    void second() {
        link.secondElapsed = true;
        loop->pass();
    }

    TimerPeriodCalls timer{[this](unsigned) { return timerBegins; }, [this](unsigned) { ++timerEnds; }};
    bool timerBegins = true;
    int timerEnds = 0;
    std::shared_ptr<CountingParking> parking;
    std::shared_ptr<CountingStands> stands;
    std::shared_ptr<RecordingWindow> window;
    std::unique_ptr<MainLoop> loop;
};

TEST_F(MainLoopTest, SecondsDriveTheLongerSchedules) {
    loop->start();
    EXPECT_EQ(parking->cycles, std::vector<bool>{true});
    EXPECT_TRUE(batch.acceptReports);
    loop->secondsCounter = 79;
    second(); // 80: a multiple of 5 and of 16
    EXPECT_EQ(parking->cycles.size(), 1u);
    loop->secondsCounter = 95;
    second(); // 96
    EXPECT_EQ(parking->cycles, (std::vector<bool>{true, false}));
    loop->secondsCounter = 304;
    second(); // 305: a multiple of 61 and of 5
    EXPECT_EQ(stands->duplicateRuns, 0);
    loop->secondsCounter = 365;
    second(); // 366
    EXPECT_EQ(stands->duplicateRuns, 1);
    engine->tick();
    const EngineTick ticksBefore = engine->engineTick;
    loop->pass(); // no second's answer: only the tick
    EXPECT_EQ(engine->engineTick, ticksBefore + 1);
    EXPECT_EQ(loop->secondsCounter, 366);

    loop->secondsCounter = 86399;
    second();
    EXPECT_EQ(loop->secondsCounter, 0) << "a day of seconds starts the count again";
    second();
    EXPECT_EQ(loop->secondsCounter, 1);
}

TEST_F(MainLoopTest, TicksKeepATenMillisecondGrid) {
    loop->start();
    // 150 ms late: the grid starts again 10 ms from now.
    clock.current = loop->deadline + 150ms;
    clock.slept = 0ns;
    loop->waitForDeadline();
    EXPECT_EQ(clock.slept, 10ms);

    // 50 ms late: ticks follow without sleep until the grid has caught up.
    clock.current = loop->deadline + 50ms;
    int withoutSleep = 0;
    for (int i = 0; i < 10; ++i) {
        clock.slept = 0ns;
        loop->waitForDeadline();
        if (clock.slept == 0ns) {
            ++withoutSleep;
        } else {
            EXPECT_EQ(clock.slept, 10ms);
            break;
        }
    }
    EXPECT_EQ(withoutSleep, 6) << "five late deadlines and the one that is exactly now";

    // A second's answer already waiting moves the grid to now and is kept for the next pass.
    clock.current = loop->deadline - 5ms;
    link.secondElapsed = true;
    loop->waitForDeadline();
    EXPECT_EQ(loop->deadline, clock.current + 10ms);
    const std::int32_t seconds = loop->secondsCounter;
    loop->pass();
    EXPECT_EQ(loop->secondsCounter, seconds + 1);
}

TEST_F(MainLoopTest, LoopEndsOnEitherStopFlagAndEndsItsTimerPeriod) {
    struct Case {
        bool running;
        bool closing;
        bool timerBegins;
        int ends;
    };
    for (const Case& c :
         {Case{true, false, true, 1}, Case{false, false, true, 1}, Case{true, true, false, 0}}) {
        timerEnds = 0;
        timerBegins = c.timerBegins;
        link.running = c.running;
        gf_resetStopRequest();
        if (c.closing) {
            gf_requestProgramEnd(ExitReason::USER_CLOSED_SIM);
        } else {
            gf_requestStop(ExitReason::NEW_SETTINGS, 3);
        }
        MainLoop(*engine, timer).run(); // no seconds arrive: still ends at once
        EXPECT_EQ(timerEnds, c.ends);
        EXPECT_FALSE(engine->mainLoopRunning());
    }
    windowClosing = false;
}

TEST_F(MainLoopTest, NotRunningTickRefusesReportsAndResumes) {
    loop->start();
    link.running = false;
    bool requestRan = false;
    engine->postRequest([&](TrafficEngine&) { requestRan = true; });
    for (int i = 0; i < 100; ++i) {
        loop->pass();
    }
    EXPECT_TRUE(requestRan);
    EXPECT_FALSE(batch.acceptReports);
    EXPECT_EQ(link.positionClears, 1);
    EXPECT_EQ(gf_windowState().parkedLiveCount.load(), 2u) << "statistics once a second";
    EXPECT_NE(engine->timeOfWeek.load(), 0u);
    EXPECT_EQ(engine->engineTick, 0) << "the engine's ticks pause";
    const std::string log = logText();
    const auto first = log.find("Flight not running");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("Flight not running", first + 1), std::string::npos);

    link.running = true;
    second();
    EXPECT_TRUE(batch.acceptReports);
    EXPECT_NE(logText().find("Flight resumed"), std::string::npos);
}

TEST_F(MainLoopTest, EverySecondOfTheLoopWritesTheLogToDisk) {
    loop->start();
    gf_log("a line of the running flight");
    second();
    EXPECT_NE(readText(gf_logPath()).find("a line of the running flight"), std::string::npos);
    // Also while no flight runs: the not-running tick's second.
    link.running = false;
    loop->pass(); // "Flight not running"
    gf_log("a line while paused");
    for (int i = 0; i < 100; ++i)
        loop->pass();
    EXPECT_NE(readText(gf_logPath()).find("a line while paused"), std::string::npos);
}

// The window's "Now" announces a renewal on the window thread while the run counts its seconds.
TEST_F(MainLoopTest, NowOnTheWindowThreadReadsTheSecondsWithoutARace) {
    loop->start();
    std::thread window([&] {
        for (int i = 0; i < 200; ++i)
            loop->announceParkingRenewal();
    });
    for (int i = 0; i < 200; ++i)
        loop->tasksEverySecond();
    window.join();
    EXPECT_EQ(loop->secondsCounter, 200);
    EXPECT_TRUE(renewalRequested);
    renewalRequested = false;
}

TEST_F(MainLoopTest, SimulatorClockJumpsMoveTheTimeShift) {
    gf_setSystemClock(lf_fixedNow);
    SIM_TIME.value = true;
    loop->start();
    struct Case {
        std::int64_t simTime;
        std::vector<std::pair<std::int32_t, bool>> shifts;
    };
    const Case cases[] = {{lf_fixedNow() - 90 * 60, {{90, false}}},
                          {lf_fixedNow() - 90 * 60 + 1, {}}, // runs along with real time
                          {lf_fixedNow() + 3600, {{0, false}}}};
    lastSimTime = lf_fixedNow();
    for (const Case& c : cases) {
        window->shifts.clear();
        link.unixTime = c.simTime;
        second();
        EXPECT_EQ(window->shifts, c.shifts) << c.simTime;
    }
    SIM_TIME.value = false;
}

TEST_F(MainLoopTest, WindowRequestsOfTheSecond) {
    loop->start();
    createFlight(20001);
    confirm(20001, 300);
    CALLSIGN_2_OBJECTID.value = "KLM123";
    lookupRequested = true;
    second();
    EXPECT_EQ(engine->selectedObjectId, 300u);
    EXPECT_EQ(gf_windowState().selectedObjectText.load(), "= " + gf_formatObjectId(300));
    CALLSIGN_2_OBJECTID.value = "GONE1";
    lookupRequested = true;
    second();
    EXPECT_EQ(gf_windowState().selectedObjectText.load(), "has left");

    INITIAL_LOAD_ONLY.value = false;
    flushStaticRequested = true;
    second();
    EXPECT_EQ(stands->flushes, 1);
    EXPECT_TRUE(INITIAL_LOAD_ONLY.value.load());
    INITIAL_LOAD_ONLY.value = false;

    BLOCK_CALLSIGN.value = "KLM123";
    blockRequested = true;
    second();
    EXPECT_EQ(live(20001).simStatus, SimStatus::removingfromsim);
    EXPECT_FALSE(blockRequested);
    BLOCK_CALLSIGN.value = "";

    gf_setInfoMessage("shown for a while");
    for (int i = 0; i < 24; ++i) {
        second();
    }
    EXPECT_EQ(gf_statusLineTexts().infoText, "shown for a while");
    second();
    EXPECT_EQ(gf_statusLineTexts().infoText, "") << "cleared at the 25th second";
}

TEST_F(MainLoopTest, AutomaticRenewalOnlyWhenAllowed) {
    struct Case {
        bool loaded;
        bool initialOnly;
        bool busy;
        bool underWay;
        bool announced;
    };
    for (const Case& c : {Case{true, false, false, false, true}, Case{false, false, false, false, false},
                          Case{true, true, false, false, false}, Case{true, false, true, false, false},
                          Case{true, false, false, true, false}}) {
        parkAirportLoaded = c.loaded;
        INITIAL_LOAD_ONLY.value = c.initialOnly;
        parkingBusy = c.busy;
        renewalRequested = c.underWay;
        gf_clearInfoMessage();
        renewalCountdown = 1;
        loop->secondsCounter = 120;
        loop->tasksEvery15s();
        const bool announced =
            gf_statusLineTexts().infoText.find("will update static parking") != std::string::npos;
        EXPECT_EQ(announced, c.announced);
        EXPECT_EQ(renewalCountdown.load(), 20) << "the 20 minutes start again";
    }
    parkAirportLoaded = false;
    INITIAL_LOAD_ONLY.value = false;
    parkingBusy = false;
    renewalRequested = false;
}

TEST_F(MainLoopTest, RenewalTakesTwoStepsAndLetsSeenTrafficGoWithoutStands) {
    loop->secondsCounter = 14;
    EXPECT_FALSE(loop->announceParkingRenewal());
    EXPECT_NE(gf_statusLineTexts().infoText.find("in 1 second ..."), std::string::npos);
    loop->secondsCounter = 15;
    loop->tasksEvery15s();
    EXPECT_TRUE(loop->renewalFirstPhaseDone);
    EXPECT_TRUE(g_trafficClient.bufferReceived);
    loop->secondsCounter = 30;
    loop->tasksEvery15s();
    EXPECT_FALSE(renewalRequested);
    EXPECT_FALSE(g_trafficClient.bufferReceived) << "no park airport: the seen traffic is discarded";
    EXPECT_FALSE(parkingBusy);
    EXPECT_EQ(parking->adjustments, 0);

    engine->parkAirport = {"EDDL", "DUS", 51.28, 6.76, 147, true};
    renewalRequested = true;
    loop->secondsCounter = 45;
    loop->tasksEvery15s();
    loop->secondsCounter = 60;
    loop->tasksEvery15s();
    EXPECT_EQ(parking->adjustments, 1);
}

TEST_F(MainLoopTest, RereadWaitsWhileParkingIsBusy) {
    rereadRequested = true;
    parkingBusy = true;
    EXPECT_TRUE(loop->checkRereadDone());
    EXPECT_EQ(parking->rereads, 0);
    EXPECT_TRUE(rereadRequested);
    parkingBusy = false;
    EXPECT_TRUE(loop->checkRereadDone());
    EXPECT_EQ(parking->rereads, 1);
    EXPECT_FALSE(rereadRequested);
    EXPECT_EQ(gf_statusLineTexts().infoText, "re-read done");
}

} // namespace
} // namespace vrn::test
