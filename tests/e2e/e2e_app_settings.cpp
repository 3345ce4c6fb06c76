// The settings of the window taking effect in a running program: the whole program in the test's
// own process on the headless host, the stand-ins as children, driven through its controls.
#include <cstdlib>
#include <thread>

#include "app/startup_program.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/window_state.h"
#include "e2e_app_support.h"
#include "platform/ui/headless_window.h"

namespace vrn::e2e {
namespace {

using namespace std::chrono_literals;

class SettingsE2e : public AppWorld {
protected:
    void SetUp() override { startWorld(false); }
    void TearDown() override {
        if (program_.joinable()) {
            // Closed again until it ends: a test that failed early may close before the
            // window exists, and that close reaches nobody.
            if (gf_waitFor(
                    [&] {
                        host_.postMessage(ui::WM_CLOSE);
                        return ended_.load();
                    },
                    60s))
                program_.join();
            else
                program_.detach();
        }
        if (!previousFolder_.empty())
            fs::current_path(previousFolder_);
        stopWorld();
    }

    // The program as main() runs it, on a thread of the test's own (its window thread).
    void startProgram() {
        for (const auto& [key, value] : vornEnvironment())
            ::setenv(key.c_str(), value.c_str(), 1);
        ::unsetenv("DISPLAY");
        previousFolder_ = fs::current_path();
        fs::current_path(world_ / "program");
        program_ = std::thread([this] {
            code_ = gf_runVorn({"vorn"}, host_);
            ended_ = true;
        });
    }

    // The service's traffic requests seen so far.
    std::vector<nlohmann::json> trafficRequests() {
        std::vector<nlohmann::json> requests;
        for (const auto& entry : service("log").value("requests", nlohmann::json::array()))
            if (entry.value("endpoint", "") == "traffic" && entry.value("querytype", "") == "locationtraffic")
                requests.push_back(entry);
        return requests;
    }

    int indexOf(const IntChoiceParameter& setting, std::int32_t value) {
        for (std::size_t i = 0; i < setting.allowed.size(); ++i)
            if (setting.allowed[i] == value)
                return static_cast<int>(i);
        return -1;
    }

    void typeInto(const StringControlParameter& setting, const std::string& text) {
        ui::ControlHandle box = host_.findControl(setting.controlId);
        ASSERT_NE(box, nullptr);
        box->setText(text);
        host_.sendToControl(setting.controlId, ui::WM_CHAR, 13);
    }

    // The status line shows text (or shows it within the limit).
    bool shown(const std::string& text, std::chrono::milliseconds limit = 5s) {
        return gf_waitFor([&] { return gf_statusLineTexts().infoText == text; }, limit);
    }

    ui::HeadlessWindowHost host_;
    std::thread program_;
    std::atomic<int> code_{-2};
    std::atomic<bool> ended_{false};
    fs::path previousFolder_;
};

TEST_F(SettingsE2e, ControlsTakeEffectInTheRunningProgram) {
    startProgram();
    ASSERT_TRUE(logHas("Traffic Reader connected", 90s)) << log();

    // No light aircraft, helicopters or fighter jets are installed here: building the livery
    // index switched their categories off, and their boxes show it.
    for (const CheckBoxParameter* category : {&LIGHT_AIRCRAFT, &HELICOPTERS, &HIGH_PERF_AIRCRAFT}) {
        SCOPED_TRACE(category->name);
        EXPECT_FALSE(category->value.load());
        ui::ControlHandle box = host_.findControl(category->controlId);
        ASSERT_NE(box, nullptr);
        EXPECT_FALSE(box->isChecked());
    }

    // A ticked scan once the simulator is connected only announces the next start.
    ASSERT_TRUE(host_.click(SCAN_AIRPORTS.controlId));
    ASSERT_TRUE(host_.click(SCAN_AIRPORTS.controlId));
    EXPECT_FALSE(stopRequested);

    // RANGE: the traffic box follows the new range.
    ASSERT_TRUE(host_.choose(RANGE.controlId, indexOf(RANGE, 10)));
    EXPECT_EQ(RANGE.value, 10);
    EXPECT_TRUE(gf_waitFor(
        [&] {
            const auto requests = trafficRequests();
            if (requests.empty())
                return false;
            const auto& params = requests.back()["params"];
            return std::stod(params.value("top", "0")) - std::stod(params.value("bottom", "0")) < 0.4;
        },
        20s));

    // A time shift of one hour: the requests carry it.
    ASSERT_TRUE(host_.choose(TIME_SHIFT_HOURS.controlId, indexOf(TIME_SHIFT_HOURS, 1)));
    EXPECT_TRUE(shown("Time shifted 60 minutes")) << gf_statusLineTexts().infoText;
    EXPECT_TRUE(gf_waitFor(
        [&] {
            const auto requests = trafficRequests();
            return !requests.empty() && requests.back()["params"].value("toffset", "") == "60";
        },
        20s));

    // A blocked callsign, typed in lower case, with Enter; then unblocked.
    typeInto(BLOCK_CALLSIGN, "dlh4711");
    EXPECT_EQ(BLOCK_CALLSIGN.value.load(), "DLH4711");
    ASSERT_TRUE(host_.click(0x803D));
    EXPECT_TRUE(BLOCK_CALLSIGN.value.empty());
    EXPECT_TRUE(shown("no more blocking of live aircraft 'DLH4711'"));

    // A destination of the served-airport list.
    DESTINATION.enable(true);
    typeInto(DESTINATION, "eddk");
    EXPECT_EQ(DESTINATION.value.load(), "EDDK");
    EXPECT_TRUE(shown("New destination: EDDK"));
    typeInto(DESTINATION, "zzzz");
    EXPECT_TRUE(shown("destination 'ZZZZ' is unknown ..."));
    EXPECT_EQ(DESTINATION.value.load(), "EDDK");

    // The other simulator: forget the liveries, scan again, restart.
    ASSERT_TRUE(host_.choose(SIM_CHOICE.controlId, 1));
    EXPECT_TRUE(shown("Switching Simulator to MSFS 2024") || logHas("Exiting: NEW SETTINGS", 1s));
    EXPECT_TRUE(logHas("Exiting: NEW SETTINGS", 30s)) << log();
    // The restarted run finds no MSFS 2024 here and waits with error 150 until the user closes.
    EXPECT_TRUE(logHas("Error 150", 60s)) << log();
    ASSERT_TRUE(logHas("Exiting: SYSTEM ERROR", 30s)) << log();

    host_.postMessage(ui::WM_CLOSE);
    ASSERT_TRUE(gf_waitFor([&] { return ended_.load(); }, 30s)) << log();
    program_.join();
    EXPECT_EQ(code_, 0);
    EXPECT_TRUE(DESTINATION.value.empty()) << "closing down empties the destination";
}

} // namespace
} // namespace vrn::e2e
