// The process's front door and its one window: the single-instance lock, the log, the command
// line, the main window at its remembered place, the first run and the message loop. The entry
// takes its window backend, so that tests run the whole entry in their own process on the
// headless host.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "platform/ui/window.h"

namespace vrn {

// The body of every run's start-up thread (the program's start-up sequence). It runs on a thread
// of its own, started by each WM_APP_START; its closing down ends by posting WM_APP_START
// (restart) or WM_APP_QUIT (end) through gf_postWindowMessage.
using RunBody = std::function<void()>;

// Takes a command of the main window (a user's click or list choice: the control's id and the
// notification code); true when it handled it. Runs on the window thread.
using CommandHandler = std::function<bool(ui::ControlId id, std::uint16_t notification)>;

// The procedure of the three edit boxes (ALL_INSTALL_PATH, BLOCK_CALLSIGN, DESTINATION): sees
// every message of the box named by setting; what it does not handle it passes to
// setting.previousProcedure. Runs on the window thread.
using EditBoxProcedure =
    std::function<std::intptr_t(StringControlParameter& setting, ui::ControlHandle control,
                                std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)>;

struct ProgramEntry {
    // The command line, the program path first.
    std::vector<std::string> arguments;
    // The window system to use; it must outlive the call.
    ui::WindowHost* host = nullptr;
    // Started by every WM_APP_START; nothing runs when empty.
    RunBody runBody;
    // Receives every command; when empty (or it declines) the options band is repainted.
    CommandHandler commandHandler;
    // Installed on the three edit boxes when the window creates them; when empty every message
    // goes to the box's own procedure.
    EditBoxProcedure editBoxProcedure;
    // Starts a run's detached thread with the given body; empty: a std::thread. Throws
    // std::system_error when no thread can be created.
    std::function<void(std::function<void()>)> startThread;
};

// Set by the command line ("--production", "/production"); read by the start-up of a run.
extern std::atomic<bool> productionMode;
// The code the quit message carries: the message loop's result and the process's exit code.
extern std::atomic<std::int32_t> exitCode;

// The whole entry: "Local\$VORN$" held for the process (-1 at once, nothing logged and a line on
// standard error, when another instance holds it), the log opened (1 and the reason on standard
// error when it cannot be), then gf_runApplication. The log stays open for the caller.
int gf_programEntry(const ProgramEntry& entry);

// Command line, window, first run and message loop; the loop's quit code, or 1 when start-up
// failed (logged).
int gf_runApplication(const ProgramEntry& entry);

// The command line's production switch: the last of "--production", "/production",
// "--no-production", "/no-production" (ignoring case) wins; nothing when none is given.
std::optional<bool> gf_productionSwitch(const std::vector<std::string>& arguments);

// Keeps at least 48 pixels of the window inside the work area of the nearest monitor, moving the
// window and saving MAIN_WINDOW_X and MAIN_WINDOW_Y when they change; a position at its limit is
// first replaced by the fallback. Window thread.
void gf_keepWindowOnMonitor(std::int32_t fallbackX, std::int32_t fallbackY);

// Posts a message to the main window from any thread; never blocks. A run's closing down posts
// its last message (WM_APP_START or WM_APP_QUIT) through here: from then on the window counts
// the run as over, so the restart it asks for is not taken for a second run.
void gf_postWindowMessage(std::uint32_t message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

// Whether a run's start-up thread is active (a WM_APP_START meanwhile is logged and ignored).
bool gf_runActive();

// Without a display nobody sees the window: writes "VORN: " and text as one line to standard
// error, so that a user at the terminal learns what the status line says (every new text of it
// comes here). Nothing while the window is shown on a display, or before it exists. Any thread.
void gf_tellTerminal(std::string_view text) noexcept;

} // namespace vrn
