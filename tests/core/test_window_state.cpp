/*
 * Tests the status line's information and error texts, the message clock that ages the
 * information, the repaint requests and the main window's shared state. That state outlives a
 * single test, so the fixture resets the status line and attaches its own headless window before
 * each test, and undoes both afterwards. A test sets a message, steps the clock by hand and reads
 * text and stamp back through gf_statusLineTexts(), while the window's records show the repaints.
 * No test waits for real time, so expiry can be checked at exact clock steps.
 */
#include "core/window_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/log.h"
#include "core_test_support.h"
#include "platform/ui/headless_window.h"

namespace fs = std::filesystem;
using namespace vrn;

namespace {

class WindowStateTest : public vrn::testing::LoggedFolderTest {
protected:
    WindowStateTest() : LoggedFolderTest("vorn-window") {}
    void SetUp() override {
        // Resetting before the window is attached keeps any repaint the reset might ask for out of
        // this window's records, so a test can count from zero.
        gf_resetStatusLine();
        gf_windowState().mainWindow = &window;
    }
    void TearDown() override {
        // The window is a member and dies with the fixture, so the shared pointer has to let go of
        // it first or it would dangle into the next test.
        gf_windowState().mainWindow = nullptr;
        gf_resetStatusLine();
    }
    // Counts over everything the window has recorded so far, so a test compares either with a
    // running total or with a count taken just before the step it checks.
    std::size_t repaints() const {
        std::size_t count = 0;
        for (const auto& posted : window.postedMessages())
            count += posted.message == ui::WM_APP_REPAINT_MESSAGE ? 1 : 0;
        return count;
    }
    void advance(int steps) {
        for (int i = 0; i < steps; ++i)
            gf_advanceMessageClock();
    }
    ui::HeadlessWindowHost window;
};

} // namespace

TEST_F(WindowStateTest, AnErrorBlocksInformationUntilCleared) {
    gf_setInfoMessage("scanning", true);
    EXPECT_EQ(gf_statusLineTexts().infoText, "scanning");
    EXPECT_EQ(repaints(), 1U);

    gf_setErrorMessage("41: VORN must be run from the VORN folder!");
    StatusLineTexts texts = gf_statusLineTexts();
    // Setting the error also wipes the information and its stamp, and the whole change costs a
    // single repaint: the total goes from 1 to 2.
    EXPECT_EQ(texts.infoText, "");
    EXPECT_EQ(texts.infoStamp, 0);
    EXPECT_EQ(texts.errorText, "41: VORN must be run from the VORN folder!");
    EXPECT_EQ(repaints(), 2U);

    // While the error stands, information is neither shown, nor logged, nor repainted.
    gf_setInfoMessage("hidden", true);
    gf_clearInfoMessage();
    EXPECT_EQ(gf_statusLineTexts().infoText, "");
    EXPECT_EQ(repaints(), 2U);
    EXPECT_EQ(logged(), "scanning\nError 41: VORN must be run from the VORN folder!\n");

    // The earlier information does not come back.
    gf_clearErrorMessage();
    texts = gf_statusLineTexts();
    EXPECT_EQ(texts.errorText, "");
    EXPECT_EQ(texts.infoText, "");
    gf_setInfoMessage("visible");
    EXPECT_EQ(gf_statusLineTexts().infoText, "visible");
    EXPECT_EQ(logged(), "scanning\nError 41: VORN must be run from the VORN folder!\n"); // log flag off
}

TEST_F(WindowStateTest, InformationExpiresAfter25Steps) {
    gf_setInfoMessage("first");
    // Stamp 0 is reserved for "no information", which is why a text set at clock 0 gets 1 instead.
    EXPECT_EQ(gf_statusLineTexts().infoStamp, 1); // at clock 0 the stamp is 1
    // The age is clock minus stamp: 25 - 1 = 24 still shows the text, 26 - 1 = 25 removes it.
    advance(25);                                  // clock 25
    EXPECT_EQ(gf_statusLineTexts().infoText, "first");
    advance(1); // clock 26
    EXPECT_EQ(gf_statusLineTexts().infoText, "");
    EXPECT_EQ(gf_statusLineTexts().infoStamp, 0);

    advance(74); // clock 100
    gf_setInfoMessage("second");
    // Away from clock 0 the stamp is the clock itself, so the text lasts until 124 - 100 = 24 and
    // goes at 125.
    EXPECT_EQ(gf_statusLineTexts().infoStamp, 100);
    advance(24); // 124
    EXPECT_EQ(gf_statusLineTexts().infoText, "second");
    const std::size_t before = repaints();
    advance(1); // 125
    EXPECT_EQ(gf_statusLineTexts().infoText, "");
    EXPECT_EQ(repaints(), before + 1);

    // An empty text never expires and an error does not expire at all.
    gf_setInfoMessage("");
    EXPECT_EQ(gf_statusLineTexts().infoStamp, 0);
    gf_setErrorMessage("bad");
    advance(100);
    EXPECT_EQ(gf_statusLineTexts().errorText, "bad");
}

TEST_F(WindowStateTest, TheResetOfARunEmptiesBothTextsAndTheClock) {
    // Moves the clock off zero first; if the reset left it alone, the stamp below would be 10 and
    // not 1.
    advance(10);
    gf_setErrorMessage("bad");
    gf_resetStatusLine();
    const StatusLineTexts texts = gf_statusLineTexts();
    EXPECT_EQ(texts.errorText, "");
    gf_setInfoMessage("new run");
    EXPECT_EQ(gf_statusLineTexts().infoStamp, 1);
}

TEST_F(WindowStateTest, ConcurrentSettersLeaveOneTextWithItsStamp) {
    std::atomic<bool> go{false};
    auto writer = [&](const char* text) {
        while (!go.load()) {
        }
        for (int i = 0; i < 200; ++i)
            gf_setInfoMessage(text);
    };
    std::thread a(writer, "from A");
    std::thread b(writer, "from B");
    std::thread clock([&] {
        while (!go.load()) {
        }
        // Steps and reads while both writers are busy, so expiry, setting and copying overlap.
        for (int i = 0; i < 200; ++i) {
            gf_advanceMessageClock();
            (void)gf_statusLineTexts();
        }
    });
    go = true;
    a.join();
    b.join();
    clock.join();
    const StatusLineTexts texts = gf_statusLineTexts();
    // Empty is a valid end too: the clock may run on for 25 steps after the last write and expire
    // the text.
    EXPECT_TRUE(texts.infoText == "from A" || texts.infoText == "from B" || texts.infoText.empty());
    // Text and stamp must change together: an empty text goes with stamp 0, and a shown text with
    // a stamp that is not 0.
    EXPECT_EQ(texts.infoText.empty(), texts.infoStamp == 0);
}

TEST_F(WindowStateTest, BandsAreRepaintedWithTheirBackgroundAndNothingWithoutAWindow) {
    gf_repaintStatusBand();
    gf_repaintOptionsBand();
    gf_repaintParkRows();
    using I = ui::HeadlessWindowHost::Invalidation;
    // Rectangles are left, top, right, bottom; the bands meet at 112 and 392 without gap or
    // overlap. Comparing the whole list also fixes the order and rules out extra invalidations.
    EXPECT_EQ(
        window.invalidations(),
        (std::vector<I>{{{0, 28, 880, 112}, true}, {{0, 112, 880, 392}, true}, {{0, 392, 880, 448}, true}}));

    gf_windowState().mainWindow = nullptr;
    window.clearRecords();
    gf_setInfoMessage("before the window exists");
    gf_repaintStatusBand();
    EXPECT_TRUE(window.postedMessages().empty());
    EXPECT_TRUE(window.invalidations().empty());
    // Only the repaint depends on a window; the text is stored regardless.
    EXPECT_EQ(gf_statusLineTexts().infoText, "before the window exists");
}

TEST_F(WindowStateTest, StateStartsAsTheWindowExpectsIt) {
    // These start values are read from the shared state, so they hold only if earlier tests left
    // them alone. For the same reason the members written below are set back at the end.
    MainWindowState& state = gf_windowState();
    EXPECT_TRUE(state.stateReady.load());
    EXPECT_EQ(state.trafficIndicator.load(), readerStopped);
    EXPECT_EQ(state.weatherIndicator.load(), readerStopped);
    EXPECT_TRUE(state.userSpanKnown.load());
    EXPECT_TRUE(state.dataServicePending.load());
    EXPECT_EQ(state.staticAverageFit.load(), -1.0f);

    // The link's names reach the same members.
    state.aircraftText = "Cessna";
    EXPECT_EQ(state.userAircraftText.load(), "Cessna");
    state.simRunningShown = true;
    EXPECT_TRUE(state.flightRunning.load());
    state.qnhShown = 1013;
    EXPECT_EQ(state.qnh.load(), 1013);
    state.aircraftText = "";
    state.simRunningShown = false;
    state.qnhShown = 0;

    // A text written on one thread while another paints it.
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i)
            state.userStandText = (i % 2 != 0) ? "A12" : "B7";
    });
    for (int i = 0; i < 200; ++i) {
        // The load takes a copy, so it must be one whole text: empty before the first write, "B7"
        // for even i or "A12" for odd i.
        const std::string stand = state.userStandText.load();
        ASSERT_TRUE(stand.empty() || stand == "A12" || stand == "B7") << stand;
    }
    writer.join();
    state.userStandText = "";
}
