#include "app/program_entry.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include <pugixml.hpp>

#include "app/controls.h"
#include "app/main_window.h"
#include "core/files.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/settings_file.h"
#include "core/window_state.h"
#include "platform/system/instance_lock.h"
#include "platform/system/shell.h"

namespace vrn {

std::atomic<bool> productionMode{false};
std::atomic<std::int32_t> exitCode{0};

namespace {

// The title of the window and the program's name; there are no resources to load it from.
constexpr std::string_view kTitle = "VORN";
// At least this much of the window stays inside the work area, horizontally and vertically.
constexpr int kVisibleMargin = 48;

// The exit code of a start that failed before the first run, for a shell or a launcher to see.
constexpr int kStartFailed = 1;

// The window system of the running entry; the monitor rule needs it before the window exists.
std::atomic<ui::WindowHost*> activeHost{nullptr};

bool lf_equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// One axis of the monitor rule: the window's edge (start) and size along it, in a work area
// from areaStart to areaEnd.
int lf_keepOnAxis(int start, int size, int areaStart, int areaEnd) {
    int end = start + size;
    if (size > areaEnd - areaStart) {
        start = areaStart;
        end = areaStart + size;
    }
    if (end < areaStart + kVisibleMargin)
        start += areaStart + kVisibleMargin - end;
    return std::min(start, areaEnd - kVisibleMargin);
}

// The shell while the window is up: message boxes are the window's dialogs (on a server without
// a display they are logged and never wait); opening files stays with the shell it replaces.
class WindowShell : public Shell {
public:
    WindowShell(std::shared_ptr<Shell> previous, ui::WindowHost& host)
        : previous_(std::move(previous)), host_(host) {}
    bool open(const std::filesystem::path& target) override { return previous_->open(target); }
    void messageBox(std::string_view text, std::string_view caption, MessageBoxIcon icon) override {
        if (!host_.hasDisplay())
            gf_log("Message box {}: {}", caption, text);
        host_.messageBox(text, caption, icon);
    }

private:
    std::shared_ptr<Shell> previous_;
    ui::WindowHost& host_;
};

bool lf_waitForWindowState() {
    const auto begin = std::chrono::steady_clock::now();
    while (!gf_windowState().stateReady.load()) {
        if (std::chrono::steady_clock::now() - begin > std::chrono::nanoseconds(999'999'999))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The remembered window position from parameters.xml. A file that does not parse is kept as
// parameters0.xml and removed; the window then opens at the default position.
void lf_readWindowPosition() {
    const std::filesystem::path path = gf_parametersPath();
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status))
        return;
    pugi::xml_document document;
    const pugi::xml_parse_result result = document.load_file(path.c_str());
    if (!result) {
        gf_logWarning("{} failed to load ({}). Saved as 0.xml and removed.", path.string(),
                      result.description());
        gf_save1GenerationOf(path);
        std::filesystem::remove(path, error);
        return;
    }
    for (IntParameter* setting : {&MAIN_WINDOW_X, &MAIN_WINDOW_Y}) {
        const std::optional<std::int32_t> found = gf_findIntParameter(document, setting->name);
        setting->value = found ? setting->clamp(*found) : setting->defaultValue;
    }
    gf_keepWindowOnMonitor(MAIN_WINDOW_X.defaultValue, MAIN_WINDOW_Y.defaultValue);
}

bool lf_initInstance(ui::WindowHost& host, MainWindow& window) {
    if (!lf_waitForWindowState())
        return false;
    lf_readWindowPosition();
    const int x = MAIN_WINDOW_X.value;
    const int y = MAIN_WINDOW_Y.value;
    if (!host.createMainWindow(kTitle, {x, y, x + ui::kMainWindowWidth, y + ui::kMainWindowHeight}, window))
        return false;
    gf_windowState().mainWindow = &host;
    host.showMainWindow();
    return true;
}

} // namespace

std::optional<bool> gf_productionSwitch(const std::vector<std::string>& arguments) {
    std::optional<bool> production;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (lf_equalsIgnoringCase(argument, "--production") || lf_equalsIgnoringCase(argument, "/production"))
            production = true;
        else if (lf_equalsIgnoringCase(argument, "--no-production") ||
                 lf_equalsIgnoringCase(argument, "/no-production"))
            production = false;
    }
    return production;
}

void gf_keepWindowOnMonitor(std::int32_t fallbackX, std::int32_t fallbackY) {
    ui::WindowHost* host = activeHost.load();
    if (host == nullptr)
        return;
    for (auto [setting, fallback] :
         {std::pair{&MAIN_WINDOW_X, fallbackX}, std::pair{&MAIN_WINDOW_Y, fallbackY}}) {
        if (setting->value == setting->minimum || setting->value == setting->maximum) {
            setting->value = setting->clamp(fallback);
            gf_saveIntParameter(*setting);
        }
    }
    const ui::Rect current = host->windowRect();
    const int width = current.right - current.left;
    const int height = current.bottom - current.top;
    const int x = MAIN_WINDOW_X.value;
    const int y = MAIN_WINDOW_Y.value;
    const ui::Rect area = host->nearestWorkArea({x, y, x + width, y + height});
    const int left = lf_keepOnAxis(x, width, area.left, area.right);
    const int top = lf_keepOnAxis(y, height, area.top, area.bottom);
    if (left == x && top == y)
        return;
    MAIN_WINDOW_X.value = MAIN_WINDOW_X.clamp(left);
    gf_saveIntParameter(MAIN_WINDOW_X);
    MAIN_WINDOW_Y.value = MAIN_WINDOW_Y.clamp(top);
    gf_saveIntParameter(MAIN_WINDOW_Y);
    if (width > 0 || height > 0)
        host->moveWindow(left, top);
}

int gf_runApplication(const ProgramEntry& entry) {
    ui::WindowHost& host = *entry.host;
    const std::optional<bool> production = gf_productionSwitch(entry.arguments);
    if (!host.initialise()) {
        gf_log("Failed to register window class");
        return kStartFailed;
    }
    if (!host.hasDisplay())
        gf_log("No display: {} runs without a window", kTitle);
    try {
        gf_createDataFolder();
    } catch (const std::filesystem::filesystem_error& error) {
        gf_log("Failed to create directory: {}", error.what());
        return kStartFailed;
    }
    activeHost = &host;
    std::shared_ptr<Shell> shell = gf_shell();
    // On every way out, also an exception from the loop, the window is gone for everybody: late
    // posts, control calls and message boxes find nothing.
    struct WindowGone {
        std::shared_ptr<Shell> shell;
        ~WindowGone() {
            gf_setShell(shell);
            gf_setStatusLineEcho(nullptr);
            gf_windowState().mainWindow = nullptr;
            gf_forgetControls();
            activeHost = nullptr;
        }
    } windowGone{shell};
    gf_setStatusLineEcho(&gf_tellTerminal);
    MainWindow window(host, entry);
    int code = kStartFailed;
    if (!lf_initInstance(host, window)) {
        gf_logWarning("initInstance failed");
    } else {
        if (production == true)
            productionMode = true;
        if (gf_windowState().mainWindow.load() != nullptr)
            host.postMessage(ui::WM_APP_START);
        // A shell that tests installed stays theirs.
        if (dynamic_cast<SystemShell*>(shell.get()) != nullptr)
            gf_setShell(std::make_shared<WindowShell>(shell, host));
        code = host.runMessageLoop();
    }
    return code;
}

int gf_programEntry(const ProgramEntry& entry) {
    // Held until the process ends (the next entry of a test replaces it).
    static std::optional<InstanceLock> instanceLock;
    try {
        std::optional<InstanceLock> lock = InstanceLock::acquire("Local\\$VORN$");
        if (!lock) {
            // The running instance owns Log.txt: only the terminal hears of this one.
            std::fprintf(stderr, "VORN: another instance is running; this one ends\n");
            return -1;
        }
        instanceLock = std::move(lock);
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "VORN: single-instance lock: %s\n", error.what());
        return -1;
    }
    try {
        gf_openLog();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "VORN: %s\n", error.what());
        return kStartFailed;
    }
    return gf_runApplication(entry);
}

} // namespace vrn
