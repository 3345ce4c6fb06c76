#include "app_window_fixture.h"

#include "core/program_state.h"
#include "core/window_state.h"
#include "platform/system/instance_lock.h"

namespace vrn::testing {
namespace {

using ui::HeadlessWindowHost;

// A stand-in run: waits for the stop flags (bounded) and ends the program as closing down does.
RunBody lf_closingRun(std::atomic<int>& runs) {
    return [&runs] {
        ++runs;
        waitFor([] { return stopRequested.load(); });
        gf_postWindowMessage(ui::WM_APP_QUIT);
    };
}

class ProgramEntryTest : public WindowTest {};

TEST_F(ProgramEntryTest, ClosingTheWindowEndsTheRunAndSavesThePosition) {
    HeadlessWindowHost host;
    std::atomic<int> runs{0};
    exitCode = 0;
    RunningEntry entry({{"vorn"}, &host, lf_closingRun(runs), {}, {}});
    ASSERT_TRUE(waitFor([&] { return runs.load() == 1; }));
    EXPECT_EQ(host.title(), "VORN");
    EXPECT_TRUE(host.shown());
    EXPECT_EQ(host.windowRect(), (ui::Rect{400, 20, 1280, 536}));
    host.postMessage(ui::WM_CLOSE);
    EXPECT_EQ(entry.result(), 0);
    EXPECT_EQ(exitReason.load(), ExitReason::USER_CLOSED_SIM);
    EXPECT_TRUE(windowClosing.load());
    const Entries saved = readEntries(gf_parametersPath());
    EXPECT_EQ(valuesOf(saved, "MAIN_WINDOW_X"), std::vector<std::string>{"400"});
    EXPECT_EQ(valuesOf(saved, "MAIN_WINDOW_Y"), std::vector<std::string>{"20"});
    EXPECT_EQ(gf_statusLineTexts().infoText, "Close window button clicked, closing VORN ...");
}

} // namespace
} // namespace vrn::testing
