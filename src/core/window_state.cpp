/*
 * Holds the process's single window state and the functions that change its status line. A setter
 * changes the texts under messageMutex, releases it, echoes a text that differs from the one
 * shown, and posts a repaint. An error text outranks information: it wipes the information text
 * and blocks new ones until it is cleared. Information expires through gf_advanceMessageClock,
 * which compares the running clock with the stamp taken when the text was set.
 */
#include "core/window_state.h"

#include <algorithm>

#include "core/log.h"

namespace vrn {

namespace {

// An information text stands for this many per-second steps of the main loop.
constexpr std::int32_t kInfoSteps = 25;

// Where each new text of the status line goes besides the window (see gf_setStatusLineEcho).
std::atomic<StatusLineEcho> statusLineEcho{nullptr};

void lf_echo(std::string_view line) {
    if (const StatusLineEcho echo = statusLineEcho.load())
        echo(line);
}

void lf_invalidate(const ui::Rect& band, bool erase) {
    if (ui::WindowHost* window = gf_windowState().mainWindow.load())
        window->invalidateRect(band, erase);
}

} // namespace

std::atomic<std::int32_t> g_rtTrafficWeek{0};
std::atomic<std::uint64_t> g_tbloAirportCount{0};

MainWindowState::MainWindowState() {
    stateReady.store(true);
}

MainWindowState& gf_windowState() {
    // Built on the first call, whichever thread makes it; the language guarantees a single
    // construction.
    static MainWindowState state;
    return state;
}

void gf_setStatusLineEcho(StatusLineEcho echo) {
    statusLineEcho = echo;
}

void gf_postStatusLineRepaint() {
    if (ui::WindowHost* window = gf_windowState().mainWindow.load())
        window->postMessage(ui::WM_APP_REPAINT_MESSAGE);
}

void gf_repaintStatusBand() {
    lf_invalidate(kStatusBand, true);
}
void gf_repaintOptionsBand() {
    lf_invalidate(kOptionsBand, true);
}
void gf_repaintParkRows() {
    lf_invalidate(kParkRows, true);
}

void gf_setErrorMessage(std::string_view text) {
    // Called from catch blocks of every thread: nothing may escape from here.
    try {
        MainWindowState& state = gf_windowState();
        bool isNew = false;
        {
            std::lock_guard lock(state.messageMutex);
            // Compared before the assignment below; setting the same error again is logged and
            // repainted but not echoed.
            isNew = !text.empty() && state.errorText != text;
            state.infoText.clear();
            state.infoStamp = 0;
            state.errorText = text;
            gf_log("Error {}", text);
        }
        if (isNew)
            lf_echo(fmt::format("Error {}", text));
        gf_postStatusLineRepaint();
    } catch (...) {
    }
}

void gf_setInfoMessage(std::string_view text, bool log) {
    try {
        MainWindowState& state = gf_windowState();
        bool isNew = false;
        {
            std::lock_guard lock(state.messageMutex);
            // Checked under the same lock as the change, so no error can slip in between the test
            // and the new text.
            if (!state.errorText.empty())
                return;
            isNew = !text.empty() && state.infoText != text;
            state.infoText = text;
            // Stamp 0 means no text, so a text set while the clock is still 0 gets stamp 1.
            state.infoStamp = text.empty() ? 0 : std::max<std::int32_t>(1, state.messageClock);
        }
        if (log && !text.empty())
            gf_log(text);
        if (isNew)
            lf_echo(text);
        gf_postStatusLineRepaint();
    } catch (...) {
    }
}

void gf_clearInfoMessage() {
    gf_setInfoMessage({}, false);
}

void gf_clearErrorMessage() {
    {
        MainWindowState& state = gf_windowState();
        std::lock_guard lock(state.messageMutex);
        // The error goes first, since gf_setInfoMessage returns early while one is set. The block
        // ends before that call because it locks the same mutex, which is not recursive.
        state.errorText.clear();
    }
    gf_clearInfoMessage();
}

void gf_advanceMessageClock() {
    MainWindowState& state = gf_windowState();
    bool expired = false;
    {
        // Cleared under the same hold, so that a text set meanwhile by another thread is not
        // taken for the expired one.
        std::lock_guard lock(state.messageMutex);
        ++state.messageClock;
        // A text stamped 10 expires when the clock reaches 35; one set at clock 0 has stamp 1 and
        // expires at 26.
        expired = state.infoStamp > 0 && state.messageClock - state.infoStamp >= kInfoSteps;
        if (expired) {
            state.infoText.clear();
            state.infoStamp = 0;
        }
    }
    if (expired)
        gf_postStatusLineRepaint();
}

void gf_resetStatusLine() {
    MainWindowState& state = gf_windowState();
    {
        std::lock_guard lock(state.messageMutex);
        state.infoText.clear();
        state.errorText.clear();
        // Stamp and clock are reset together; an old stamp against a restarted clock would keep a
        // text far beyond its 25 steps.
        state.infoStamp = 0;
        state.messageClock = 0;
    }
    gf_postStatusLineRepaint();
}

StatusLineTexts gf_statusLineTexts() {
    MainWindowState& state = gf_windowState();
    std::lock_guard lock(state.messageMutex);
    return {state.infoText, state.errorText, state.infoStamp};
}

} // namespace vrn
