// A window host without a window: keeps every control's state, paints into an image and
// records the posted messages, repaint requests, paints and message boxes, so that code calling
// into the window runs in tests and on machines without a display. Safe from any thread.
//
// Before its loop runs, control calls run on the calling thread; once it runs they are handed
// to the loop's thread and the caller waits, as with a real window (so a lock held across a
// control call deadlocks here too); after the loop they are dropped.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ui/cairo_painter.h"
#include "platform/ui/window.h"
#include "platform/ui/window_thread.h"

namespace vrn::ui {

class HeadlessWindowHost : public WindowHost {
public:
    struct PostedMessage {
        std::uint32_t message;
        std::uintptr_t wParam;
        std::intptr_t lParam;
    };
    struct Invalidation {
        Rect rect;
        bool erase;
        friend bool operator==(const Invalidation&, const Invalidation&) = default;
    };
    // One call of a paint, as the painter received it.
    struct PaintCall {
        enum class Kind { Fill, Line, Text } kind;
        Rect rect; // a fill's rectangle; a line's two points as (left, top)-(right, bottom)
        std::string text;
        Rgb colour;
    };
    struct MessageBoxCall {
        std::string text;
        std::string caption;
        vrn::MessageBoxIcon icon;
    };

    HeadlessWindowHost();
    ~HeadlessWindowHost() override;

    bool initialise() override { return true; }
    bool hasDisplay() const override { return false; }
    bool createMainWindow(std::string_view title, const Rect& outer, MainWindowProcedure& procedure) override;
    void showMainWindow() override;
    Rect windowRect() const override;
    std::optional<Rect> restoredRect() const override;
    void moveWindow(int x, int y) override;
    Rect nearestWorkArea(const Rect& rect) const override;
    void setTopmost(bool topmost) override;
    int runMessageLoop() override;
    void postQuit(int code) override;
    void messageBox(std::string_view text, std::string_view caption, vrn::MessageBoxIcon icon) override;

    void postMessage(std::uint32_t message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0) override;
    void invalidateRect(const Rect& rect, bool erase) override;
    ControlHandle createControl(ControlId id, ControlKind kind, const Rect& area,
                                std::string_view text) override;
    ControlHandle findControl(ControlId id) const override;

    // Delivers a message to a control's procedure as the window thread would (a key typed
    // into an edit box); 0 when the control does not exist or has no procedure.
    std::intptr_t sendToControl(ControlId id, std::uint32_t message, std::uintptr_t wParam = 0,
                                std::intptr_t lParam = 0);
    // A user's click on a button or check box (a check box does not flip itself: the command's
    // handler flips it), or a user's choice of a list entry: the command reaches the main
    // window's procedure on the window thread. False when the control does not exist.
    bool click(ControlId id);
    bool choose(ControlId id, int index);

    // What a test sets up: the desktop's monitors (one 1920 x 1080 monitor by default), and a
    // minimised or maximised window's restored rectangle.
    void setMonitors(std::vector<Monitor> monitors);
    void setRestoredRect(std::optional<Rect> rect);

    // Paints the whole window now, on the calling thread when no loop runs.
    void paintNow();

    // What the tests look at: the latest entries of each kind, at most kRecordLimit, so that a long
    // headless run does not keep every repaint it ever asked for.
    static constexpr std::size_t kRecordLimit = 4096;
    std::vector<PostedMessage> postedMessages() const;
    std::vector<Invalidation> invalidations() const;
    std::vector<MessageBoxCall> messageBoxes() const;
    // The calls of the last paint, and how many paints there were.
    std::vector<PaintCall> lastPaint() const;
    int paintCount() const;
    Rgb pixel(int x, int y) const;
    bool savePng(const char* path) const;
    std::string title() const;
    bool shown() const;
    bool topmost() const;
    // Ids in creation order (the tab order).
    std::vector<ControlId> controlOrder() const;
    Rect controlArea(ControlId id) const;
    void clearRecords();

private:
    class HeadlessControl;
    class RecordingPainter;
    void paint();
    void deliver(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

    WindowThreadQueue queue_{true};
    mutable std::mutex mutex_;
    std::map<ControlId, std::unique_ptr<HeadlessControl>> controls_;
    std::vector<ControlId> order_;
    std::vector<PostedMessage> posted_;
    std::vector<Invalidation> invalidated_;
    std::vector<MessageBoxCall> boxes_;
    std::vector<Monitor> monitors_;
    MainWindowProcedure* procedure_ = nullptr;
    std::string title_;
    Rect rect_;
    std::optional<Rect> restored_;
    bool shown_ = false;
    bool topmost_ = false;
    bool paintPending_ = false;
    bool quit_ = false;
    int quitCode_ = 0;
    // Touched by the painting thread only, read under mutex_.
    BackBuffer buffer_;
    std::vector<PaintCall> lastPaint_;
    int paintCount_ = 0;
};

} // namespace vrn::ui
