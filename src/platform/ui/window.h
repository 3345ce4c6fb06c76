// The window layer as the rest of the program sees it: the main window, which other threads
// post messages to and ask to repaint, and its child controls, found by their id.
//
// Threads: posting and invalidating never block. A control call from another thread runs on
// the window thread while the caller waits, so a caller must hold no lock that a window
// handler takes. Changing a control from code never raises a command.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/shell.h" // MessageBoxIcon

namespace vrn::ui {

using ControlId = std::uint16_t;

// Messages of the program, posted to the main window.
inline constexpr std::uint32_t WM_APP = 0x8000;
inline constexpr std::uint32_t WM_APP_START = WM_APP + 1;
inline constexpr std::uint32_t WM_APP_QUIT = WM_APP + 2;
inline constexpr std::uint32_t WM_APP_REPAINT_MESSAGE = WM_APP + 0x60;
// A character typed into an edit box (wParam: the character), as edit-box procedures see it.
inline constexpr std::uint32_t WM_CHAR = 0x0102;
// The window is to close (its close button, the window manager, a termination signal).
inline constexpr std::uint32_t WM_CLOSE = 0x0010;

// Notification codes of a command: a button or check box was clicked, a list's selection changed.
inline constexpr std::uint16_t BN_CLICKED = 0;
inline constexpr std::uint16_t CBN_SELCHANGE = 1;

// The main window's outer size (caption included) and the back buffer that paints fill.
inline constexpr int kMainWindowWidth = 880;
inline constexpr int kMainWindowHeight = 516;
// The caption a desktop draws above the client area; the client area is the rest.
inline constexpr int kCaptionHeight = 28;

// A rectangle of the client area; right and bottom exclusive.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A monitor of the desktop and the part of it that windows may use.
struct Monitor {
    Rect area;
    Rect workArea;
};

// The monitor that a rectangle lies on most, or the one nearest to it when it lies on none
// (ties: the first); a desktop without monitors counts as one 1920 x 1080 monitor at (0, 0).
Monitor gf_nearestMonitor(const std::vector<Monitor>& monitors, const Rect& rect);

// The entries of a drop-down list, as both hosts search them: the first entry equal to text, and
// the first that begins with prefix ignoring ASCII case; -1 when none.
int gf_findEntryExact(const std::vector<std::string>& entries, std::string_view text);
int gf_findEntryWithPrefix(const std::vector<std::string>& entries, std::string_view prefix);

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Draws into the main window's 880 x 516 back buffer, in client coordinates.
class Painter {
public:
    virtual ~Painter();
    // Fills the rectangle (right and bottom exclusive) with exactly that colour.
    virtual void fillRect(const Rect& rect, Rgb colour) = 0;
    // A crisp 1-pixel horizontal or vertical line from (x0, y0) up to, not including, (x1, y1).
    virtual void drawLine(int x0, int y0, int x1, int y1, Rgb colour) = 0;
    // One line of text (valid UTF-8) in the window's font with its top-left corner at (x, y);
    // only the letters are drawn.
    virtual void drawText(int x, int y, std::string_view text, Rgb colour) = 0;
};

enum class ControlKind { CheckBox, DropDownList, EditBox, PushButton };

class Control;
// A control's handle, as the settings keep it: null until the window has created the control.
using ControlHandle = Control*;
// The message procedure of a control; an edit box's may be replaced to catch keys, the
// replacement passing what it does not handle to the previous one.
using WindowProcedure = std::function<std::intptr_t(ControlHandle control, std::uint32_t message,
                                                    std::uintptr_t wParam, std::intptr_t lParam)>;

// One child control of the main window. Calls that do not fit the control's kind do nothing
// (a check on an edit box, an entry added to a button) and answer false or -1.
class Control {
public:
    virtual ~Control();

    virtual ControlId id() const = 0;
    virtual ControlKind kind() const = 0;

    virtual void enable(bool enabled) = 0;
    virtual bool isEnabled() const = 0;

    // Check boxes.
    virtual void setCheck(bool checked) = 0;
    virtual bool isChecked() const = 0;

    // The text of an edit box, button or check box (UTF-8).
    virtual void setText(std::string_view text) = 0;
    virtual std::string text() const = 0;

    // Drop-down lists: entries in the order added; selection -1 means none.
    virtual void clearEntries() = 0;
    virtual int addEntry(std::string_view text) = 0; // the new entry's index
    virtual int entryCount() const = 0;
    virtual bool setSelection(int index) = 0; // -1 clears; false when out of range
    virtual int selection() const = 0;
    virtual int findEntryExact(std::string_view text) const = 0; // first equal entry, -1 when none
    // Selects the first entry that begins with prefix, ignoring ASCII case; its index or -1
    // (the selection then stays).
    virtual int selectEntryWithPrefix(std::string_view prefix) = 0;

    // Installs a new message procedure and returns the one it replaces.
    virtual WindowProcedure replaceProcedure(WindowProcedure procedure) = 0;
};

// What the main window does with its messages; every call runs on the window thread.
class MainWindowProcedure {
public:
    virtual ~MainWindowProcedure();
    // During createMainWindow, before it returns: the child controls are created here.
    virtual void onCreate() = 0;
    // The window needs repainting: draw the whole picture.
    virtual void onPaint(Painter& painter) = 0;
    // The user, the window manager or a termination signal asks the window to close. The
    // window stays; only a quit ends the loop.
    virtual void onClose() = 0;
    // A user's click or choice in a child control (never a change made by code).
    virtual void onCommand(ControlId id, std::uint16_t notification) = 0;
    // Every other posted message.
    virtual void onMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
};

class WindowHost {
public:
    virtual ~WindowHost();

    // --- The main window; called on the window thread (the thread that runs the loop) ------
    // Starts the window system; false when it cannot (a display named but not reachable).
    virtual bool initialise() = 0;
    // Whether windows appear on a display (false: the headless host).
    virtual bool hasDisplay() const = 0;
    // Creates the main window with its outer rectangle; procedure.onCreate runs inside the call.
    // False when it cannot be created. The procedure must outlive the host's loop.
    virtual bool createMainWindow(std::string_view title, const Rect& outer,
                                  MainWindowProcedure& procedure) = 0;
    virtual void showMainWindow() = 0;
    // The main window's outer rectangle; all edges 0 while it does not exist.
    virtual Rect windowRect() const = 0;
    // The restored (normal) rectangle while the window is minimised or maximised; nothing
    // when it is shown normally or the placement cannot be read.
    virtual std::optional<Rect> restoredRect() const = 0;
    // Moves the window's top-left corner without changing its size or z-order or activating it.
    virtual void moveWindow(int x, int y) = 0;
    // The work area of the monitor nearest to rect.
    virtual Rect nearestWorkArea(const Rect& rect) const = 0;
    // Keeps the window above every other (or not).
    virtual void setTopmost(bool topmost) = 0;
    // Delivers posted messages, commands and paints until a quit; returns the quit's code.
    // While it runs, SIGINT, SIGTERM and SIGHUP each post WM_CLOSE.
    virtual int runMessageLoop() = 0;
    // Ends the loop with code once the message being handled is done; from any thread.
    virtual void postQuit(int code) = 0;
    // Shows a message box over the window and returns when it is dismissed (the headless
    // host only records it).
    virtual void messageBox(std::string_view text, std::string_view caption, vrn::MessageBoxIcon icon) = 0;

    // Queues a message for the window thread; never blocks.
    virtual void postMessage(std::uint32_t message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0) = 0;
    // Marks a rectangle for repainting (erase: fill with the background first); never blocks.
    virtual void invalidateRect(const Rect& rect, bool erase) = 0;

    // Creates a child control; an id already in use gives null. Controls live as long as the host.
    virtual ControlHandle createControl(ControlId id, ControlKind kind, const Rect& area,
                                        std::string_view text) = 0;
    // The child with that id, or null.
    virtual ControlHandle findControl(ControlId id) const = 0;
};

} // namespace vrn::ui
