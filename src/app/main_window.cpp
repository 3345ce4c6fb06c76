#include "app/main_window.h"

#include <cstdio>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "app/controls.h"
#include "app/window_paint.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/settings_file.h"
#include "core/timeutil.h"
#include "core/window_state.h"

namespace vrn {

namespace {

std::atomic<bool> runActive{false};
// Set on a run's start-up thread until its closing down posts its last message.
thread_local bool onRunThread = false;

} // namespace

bool gf_runActive() {
    return runActive.load();
}

void gf_tellTerminal(std::string_view text) noexcept {
    const ui::WindowHost* window = gf_windowState().mainWindow.load();
    if (window == nullptr || window->hasDisplay())
        return;
    try {
        const std::string line = fmt::format("VORN: {}\n", text);
        std::fwrite(line.data(), 1, line.size(), stderr);
    } catch (...) {
        // a line that cannot be formatted is not worth ending a thread for
    }
}

void gf_postWindowMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (onRunThread && (message == ui::WM_APP_START || message == ui::WM_APP_QUIT)) {
        onRunThread = false;
        runActive.store(false);
    }
    if (ui::WindowHost* window = gf_windowState().mainWindow.load())
        window->postMessage(message, wParam, lParam);
}

MainWindow::MainWindow(ui::WindowHost& host, const ProgramEntry& entry)
    : host_(host), runBody_(entry.runBody), commandHandler_(entry.commandHandler),
      editBoxProcedure_(entry.editBoxProcedure), startThread_(entry.startThread) {
    if (!startThread_)
        startThread_ = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
}

void MainWindow::onCreate() {
    gf_createControls(host_, editBoxProcedure_);
}

void MainWindow::onPaint(ui::Painter& painter) {
    gf_paintMainWindow(painter);
}

void MainWindow::onClose() {
    // The window stays: the run notices the flags, closes down and posts WM_APP_QUIT.
    gf_setInfoMessage(fmt::format("Close window button clicked, closing {} ...", "VORN"), false);
    gf_requestProgramEnd(ExitReason::USER_CLOSED_SIM);
}

void MainWindow::onCommand(ui::ControlId id, std::uint16_t notification) {
    if (commandHandler_ && commandHandler_(id, notification))
        return;
    gf_repaintOptionsBand();
}

void MainWindow::onMessage(std::uint32_t message, std::uintptr_t /*wParam*/, std::intptr_t /*lParam*/) {
    switch (message) {
    case ui::WM_APP_START:
        startRun();
        break;
    case ui::WM_APP_QUIT:
        quit();
        break;
    case ui::WM_APP_REPAINT_MESSAGE:
        host_.invalidateRect(kStatusLine, false);
        break;
    default:
        break; // what the window does not know, it leaves alone
    }
}

void MainWindow::startRun() {
    // Two runs never share the engine: a start while one is active is refused.
    if (runActive.exchange(true)) {
        gf_logWarning("Start message while a run is active: ignored");
        return;
    }
    try {
        startThread_([body = runBody_] {
            onRunThread = true;
            try {
                if (body)
                    body();
            } catch (...) {
                // The run's own guard reports its failures; none may end the process here.
            }
            if (onRunThread) {
                onRunThread = false;
                runActive.store(false);
            }
        });
    } catch (const std::system_error& error) {
        runActive.store(false);
        gf_logWarning("Start-up thread could not be created: {}", error.what());
        throw;
    }
}

void MainWindow::quit() {
    const std::optional<ui::Rect> restored = host_.restoredRect();
    const ui::Rect rect = restored ? *restored : host_.windowRect();
    const std::int32_t previousX = MAIN_WINDOW_X.value;
    const std::int32_t previousY = MAIN_WINDOW_Y.value;
    MAIN_WINDOW_X.value = MAIN_WINDOW_X.clamp(rect.left);
    gf_saveIntParameter(MAIN_WINDOW_X);
    MAIN_WINDOW_Y.value = MAIN_WINDOW_Y.clamp(rect.top);
    gf_saveIntParameter(MAIN_WINDOW_Y);
    gf_keepWindowOnMonitor(previousX, previousY);
    gf_log(gf_timeText(gf_systemTime()));
    host_.postQuit(exitCode.load());
}

} // namespace vrn
