// A fixture for the window tests: private data, runtime and log folders, every setting and the
// window state back at their start values, and the entry run on a window thread of its own on
// the headless host, with a stand-in run body.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "../core/test_settings_fixture.h"
#include "app/controls.h"
#include "app/program_entry.h"
#include "core/window_actions.h"
#include "platform/ui/headless_window.h"

namespace vrn::testing {

// Waits up to limit for condition; true when it came.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline void resetWindowState() {
    MainWindowState& state = gf_windowState();
    gf_resetStatusLine();
    for (SharedText* text : {&state.userAircraftText, &state.userStandText, &state.simulatorText,
                             &state.parkAirportText, &state.parkAirportNameText, &state.parkPublisherText,
                             &state.qualityFactorText, &state.selectedObjectText})
        text->store({});
    state.staticAverageFit = -1.0f;
    state.liveAverageFit = -1.0f;
    for (auto* count :
         {&state.liveCount, &state.simaddonFileCount, &state.thirdPartyFileCount, &state.liveryCount,
          &state.parkedLiveCount, &state.staticCount, &state.standCount, &state.toParkCount})
        *count = 0;
    for (auto* number : {&state.maxParkPercent, &state.qnh, &state.wantedStaticCount, &state.minutesToRenewal,
                         &state.standUpdates})
        *number = 0;
    for (auto* flag :
         {&state.handmadeFile, &state.parkAirportHasStands, &state.simConnected, &state.flightRunning,
          &state.softModeShown, &state.weekModeShown, &state.reservedStandValid})
        *flag = false;
    state.dataServicePending = true;
    state.userSpanKnown = true;
    state.timeShiftLabelsEnabled = true;
    state.trafficIndicator = readerStopped;
    state.weatherIndicator = readerStopped;
    g_authenticated = false;
    parkingBusy = false;
    parkAirportLoaded = false;
    g_rtTrafficWeek = 0;
    g_tbloAirportCount = 0;
    gf_resetStopRequest();
    windowClosing = false;
    productionMode = false;
    exitCode = 0;
    nowButtonAllowed = false;
    gf_forgetControls();
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = makeTempFolder("vorn-window");
        for (const char* sub : {"config", "data", "work", "log"})
            fs::create_directories(root_ / sub);
        fs::create_directories(root_ / "run");
        ::chmod((root_ / "run").c_str(), 0700);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        gf_initProgramPaths();
        previousFolder_ = fs::current_path();
        fs::current_path(root_ / "work");
        gf_setLogFolder(root_ / "log");
        resetAllSettings();
        resetWindowState();
        gf_setWindowActions(std::make_shared<WindowControlActions>());
    }

    void TearDown() override {
        gf_setWindowActions(nullptr);
        resetAllSettings();
        resetWindowState();
        gf_closeLog();
        gf_setLogFolder({});
        fs::current_path(previousFolder_);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    std::string logText() { return vrn::testing::logText(root_ / "log"); }
    fs::path root() const { return root_; }
    // The value last saved in parameters.xml, empty when none.
    static std::string saved(std::string_view name) {
        const auto values = valuesOf(readEntries(gf_parametersPath()), name);
        return values.empty() ? std::string() : values.back();
    }
    static bool enabled(const ParameterControl& control) {
        ui::ControlHandle handle = control.window.load();
        return handle != nullptr && handle->isEnabled();
    }

    // Creates the window's controls on host as the window does, without a loop.
    void createControls(ui::HeadlessWindowHost& host) {
        gf_createControls(host);
        gf_windowState().mainWindow = &host;
    }

private:
    fs::path root_;
    fs::path previousFolder_;
};

// The entry running on a thread of its own (the window thread) until its loop ends.
class RunningEntry {
public:
    RunningEntry(ProgramEntry entry) : entry_(std::move(entry)) {
        thread_ = std::thread([this] { promise_.set_value(gf_programEntry(entry_)); });
        result_ = promise_.get_future();
    }
    ~RunningEntry() {
        if (thread_.joinable())
            thread_.join();
    }
    // The entry's result, or nothing when it did not return within the limit (the thread is
    // then left to the process's end).
    std::optional<int> result(std::chrono::seconds limit = std::chrono::seconds(20)) {
        if (result_.wait_for(limit) != std::future_status::ready) {
            thread_.detach();
            return std::nullopt;
        }
        thread_.join();
        return result_.get();
    }

private:
    ProgramEntry entry_;
    std::promise<int> promise_;
    std::future<int> result_;
    std::thread thread_;
};

} // namespace vrn::testing
