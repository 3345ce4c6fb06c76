// The window host on a desktop: GTK 3 with cairo. GTK is not thread-safe, so every call that
// touches a widget runs on the window thread (the thread that initialised the host and runs its
// loop): other threads hand it over through the window thread's queue and wait, and posting or
// invalidating never waits. Changes made by code never raise a command; a user's click on a
// check box reaches the main window as a command without flipping the box (the handler flips it).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/cairo_painter.h"
#include "platform/ui/window.h"
#include "platform/ui/window_thread.h"

typedef struct _GtkWidget GtkWidget;

namespace vrn::ui {

// True when the environment names a display (DISPLAY or WAYLAND_DISPLAY set and not empty).
bool gf_displayNamed();

// The program's window system: the desktop window when a display is named, else the headless
// host (a server without a display).
std::unique_ptr<WindowHost> gf_makeWindowHost();

class GtkWindowHost : public WindowHost {
public:
    GtkWindowHost();
    ~GtkWindowHost() override;

    bool initialise() override;
    bool hasDisplay() const override { return true; }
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

    // For tests: the window manager's close (a delete event), a user's click on a control (as
    // GTK delivers it: a check box flips itself first), paints so far, and the client area as
    // the X server shows it, saved as a PNG.
    void requestClose();
    bool click(ControlId id);
    // A turn of the mouse wheel over a control (pointer over it, no focus needed), delivered to
    // the control as GTK delivers the X server's; false when the control is not on screen.
    bool scroll(ControlId id, bool down);
    int paintCount() const { return paints_.load(); }
    // Where GTK has placed a control in the client area (all edges 0 before it is laid out).
    Rect allocatedArea(ControlId id) const;
    struct ClientImage {
        int width = 0;
        int height = 0;
        std::vector<Rgb> pixels;
        Rgb at(int x, int y) const;
    };
    std::optional<ClientImage> grabClientArea(const std::string& pngPath);

private:
    class GtkControl;
    struct Signals;
    friend struct Signals;
    void deliver(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    void command(ControlId id, std::uint16_t notification);
    void paint(void* cairoContext);
    GtkWidget* widgetOf(ControlId id) const; // null when no control has that id

    mutable WindowThreadQueue queue_{false};
    mutable std::mutex mutex_; // controls_ and procedure_
    std::map<ControlId, std::unique_ptr<GtkControl>> controls_;
    std::vector<GtkWidget*> focusChain_;
    MainWindowProcedure* procedure_ = nullptr;
    // Widgets and what they show: window thread only.
    GtkWidget* window_ = nullptr;
    GtkWidget* fixed_ = nullptr;
    GtkWidget* canvas_ = nullptr;
    BackBuffer buffer_;
    Rect normalRect_;
    unsigned sourceId_ = 0;
    int quitCode_ = 0;
    bool initialised_ = false;
    std::atomic<bool> redrawPending_{false};
    std::atomic<int> paints_{0};
};

} // namespace vrn::ui
