// The window layer as the rest of the program sees it: the main window, which other threads
// post messages to and ask to repaint, and its child controls, found by their id.
//
// Threads: posting and invalidating never block. A control call from another thread runs on
// the window thread while the caller waits, so a caller must hold no lock that a window
// handler takes. Changing a control from code never raises a command.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vrn::ui {

using ControlId = std::uint16_t;

// Messages of the program, posted to the main window.
inline constexpr std::uint32_t WM_APP = 0x8000;
inline constexpr std::uint32_t WM_APP_START = WM_APP + 1;
inline constexpr std::uint32_t WM_APP_QUIT = WM_APP + 2;
inline constexpr std::uint32_t WM_APP_REPAINT_MESSAGE = WM_APP + 0x60;
// A character typed into an edit box (wParam: the character), as edit-box procedures see it.
inline constexpr std::uint32_t WM_CHAR = 0x0102;

// A rectangle of the client area; right and bottom exclusive.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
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

class WindowHost {
public:
    virtual ~WindowHost();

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
