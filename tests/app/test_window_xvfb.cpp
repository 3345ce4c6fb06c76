// The program's window on GTK under an X server of the test's own: mapped, painted and grabbed
// back from the server.
#include "app_window_fixture.h"

#include "../platform/xvfb_support.h"
#include "app/window_paint.h"
#include "core/program_state.h"
#include "platform/ui/gtk/gtk_window.h"

namespace vrn::testing {
namespace {

fs::path lf_artifactFolder() {
    const char* folder = std::getenv("VORN_TEST_ARTIFACTS");
    // An unset variable and one set to nothing both fall back to test-artifacts beside the build's
    // binary folder.
    fs::path path = folder != nullptr && *folder != '\0' ? fs::path(folder)
                                                         : fs::path(VORN_BIN_DIR) / ".." / "test-artifacts";
    fs::create_directories(path);
    return path;
}

class WindowXvfb : public WindowTest {};

TEST_F(WindowXvfb, TheWindowShowsAConnectedFlightAndSavesItsPlaceOnClose) {
    ASSERT_FALSE(XvfbServer::instance().display().empty()) << "Xvfb did not start";
    ui::GtkWindowHost host;
    // The body sets this while the test polls it, so it has to be atomic.
    std::atomic<bool> filled{false};
    RunBody body = [&] {
        MainWindowState& state = gf_windowState();
        state.simConnected = true;
        state.flightRunning = true;
        state.simulatorText = "MSFS 2020 1.37";
        state.userAircraftText = "Cessna 172";
        gf_repaintStatusBand();
        gf_setInfoMessage("Connected to the simulator", false);
        filled = true;
        // The body stays alive until a stop is requested and posts WM_APP_QUIT as its last act.
        waitFor([] { return stopRequested.load(); });
        gf_postWindowMessage(ui::WM_APP_QUIT);
    };
    RunningEntry entry({{"vorn"}, &host, body, {}, {}, {}});
    ASSERT_TRUE(waitFor([&] { return filled.load(); }));
    // Read only once the fill is known to be done: a higher count then means a paint came later,
    // while an earlier one might still have shown the state before the fill.
    const int paintsAfterFill = host.paintCount();
    ASSERT_TRUE(waitFor([&] { return host.paintCount() > paintsAfterFill; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const fs::path png = lf_artifactFolder() / "window-xvfb.png";
    const auto image = host.grabClientArea(png.string());
    // The pixels below are read through this result, so a failed grab has to end the test here.
    ASSERT_TRUE(image);
    EXPECT_TRUE(fs::exists(png));
    EXPECT_EQ(image->width, 880);
    EXPECT_EQ(image->height, 488);
    EXPECT_EQ(image->at(870, 60), colours::black);
    EXPECT_EQ(image->at(870, 380), colours::lightBlue);
    EXPECT_EQ(image->at(870, 470), colours::green);
    EXPECT_EQ(image->at(410, 100), colours::green); // the Sim box of a connected, flying simulator
    // The width agrees with the image, 1280 - 400 = 880; the height, 536 - 20 = 516, is 28 more
    // than the 488 rows of the client area.
    EXPECT_EQ(host.windowRect(), (ui::Rect{400, 20, 1280, 536}));

    host.postMessage(ui::WM_CLOSE);
    EXPECT_EQ(entry.result(), 0);
    const Entries saved = readEntries(gf_parametersPath());
    EXPECT_EQ(valuesOf(saved, "MAIN_WINDOW_X"), std::vector<std::string>{"400"});
    EXPECT_EQ(valuesOf(saved, "MAIN_WINDOW_Y"), std::vector<std::string>{"20"});
}

} // namespace
} // namespace vrn::testing
