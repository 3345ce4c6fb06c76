/*
 * Runs the main window on GTK and hands work for it to one window thread through queue_. Host and
 * control methods pass a lambda to queue_.call and read the answer from captured locals, while
 * messages, redraws, close requests and the quit go through queue_.post without an answer. GTK's
 * signals come back through the static callbacks of Signals, which turn them into calls on the
 * procedure given to createMainWindow. initialise has to succeed before createMainWindow, and that
 * before createControl, since each checks what the step before it left behind. mutex_ guards
 * procedure_ and controls_ and is released before a procedure is called, so a handler may call
 * back into the host.
 */
#include "platform/ui/gtk/gtk_window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "platform/ui/headless_window.h"

namespace vrn::ui {

namespace {

// The sizes of the window's rows (28 pixels apart): GTK's default theme makes lists and edits
// 34 pixels and check boxes 16 pixels high, which would cover the labels and the next row.
constexpr const char* kStyle = R"(
* { font-family: "DejaVu Sans"; font-size: 12px; }
checkbutton { padding: 0; margin: 0; min-height: 12px; min-width: 12px; }
checkbutton check { min-width: 10px; min-height: 10px; margin: 0; padding: 0; }
entry { min-height: 14px; min-width: 0; padding: 0 2px; margin: 0; font-size: 11px; border-radius: 0; }
button { min-height: 18px; min-width: 0; padding: 0 2px; margin: 0; }
combobox button { min-height: 19px; padding: 0 4px; margin: 0; }
combobox box, combobox cellview, combobox arrow { min-height: 0; padding: 0; margin: 0; }
)";

// Requested height of a closed drop-down list; in rows 28 pixels apart it leaves 7 pixels to the
// next one.
constexpr int kListHeight = 21;

// An exception cannot cross GTK's C frames: the window thread ends the process with it.
template <typename Work> void lf_guard(Work work) {
    try {
        work();
    } catch (...) {
        std::terminate();
    }
}

} // namespace

// True as soon as one of the variables has a non-empty value; a variable set to nothing counts as
// absent. Only the environment is read, so true does not prove that the display can be opened.
bool gf_displayNamed() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

// The choice rests on the environment alone. With a display named but unreachable the GTK host is
// still returned, and its initialise then gives false.
std::unique_ptr<WindowHost> gf_makeWindowHost() {
    if (gf_displayNamed())
        return std::make_unique<GtkWindowHost>();
    return std::make_unique<HeadlessWindowHost>();
}

// Pixels are stored row by row: in an image 880 wide, (3, 2) is element 2 * 880 + 3 = 1763. The
// factors are widened before the multiplication so that the index is not computed in int.
Rgb GtkWindowHost::ClientImage::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height)
        return {};
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
}

// Joins a widget with what GTK does not keep for it: the list's entries as strings and the edit
// box's procedure. The overridden operations that touch changing state go through run or get; id
// and kind never change and are read directly. The widget belongs to its GTK container, and this
// object only points to it.
class GtkWindowHost::GtkControl : public Control {
public:
    GtkControl(GtkWindowHost& host, ControlId id, ControlKind kind, GtkWidget* widget)
        : host_(host), id_(id), kind_(kind), widget_(widget) {}

    ControlId id() const override { return id_; }
    ControlKind kind() const override { return kind_; }
    GtkWidget* widget() const { return widget_; }
    GtkWindowHost& host() const { return host_; }
    // The id comes after construction because connecting a signal needs the control's address as
    // its data. Until then handler_ is 0 and quietly has nothing to block.
    void setHandler(unsigned long handler) { handler_ = handler; }

    void enable(bool enabled) override {
        run([&] { gtk_widget_set_sensitive(widget_, enabled); });
    }
    bool isEnabled() const override {
        return get(false, [&] { return gtk_widget_get_sensitive(widget_) != FALSE; });
    }
    void setCheck(bool checked) override {
        run([&] {
            // Other kinds ignore the call. The signal has to be blocked: otherwise
            // Signals::toggled would flip the box straight back and report a click that nobody
            // made.
            if (kind_ == ControlKind::CheckBox)
                quietly([&] { gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget_), checked); });
        });
    }
    bool isChecked() const override {
        return get(false, [&] {
            return kind_ == ControlKind::CheckBox && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget_));
        });
    }
    void setText(std::string_view text) override {
        // A string_view need not end in a null character, which the GTK setters require. Lists and
        // check boxes ignore the text. No blocking is needed, as neither "activate" nor "clicked"
        // is raised by a change of text.
        const std::string copy(text);
        run([&] {
            if (kind_ == ControlKind::EditBox)
                gtk_entry_set_text(GTK_ENTRY(widget_), copy.c_str());
            else if (kind_ == ControlKind::PushButton)
                gtk_button_set_label(GTK_BUTTON(widget_), copy.c_str());
        });
    }
    std::string text() const override {
        return get(std::string(), [&]() -> std::string {
            switch (kind_) {
            case ControlKind::EditBox:
                return gtk_entry_get_text(GTK_ENTRY(widget_));
            case ControlKind::PushButton:
                return gtk_button_get_label(GTK_BUTTON(widget_));
            case ControlKind::DropDownList: {
                // Entry numbers match GTK's rows because addEntry and clearEntries change both
                // together. With nothing selected GTK reports -1, which gives an empty string.
                const int active = gtk_combo_box_get_active(GTK_COMBO_BOX(widget_));
                return active >= 0 && static_cast<std::size_t>(active) < entries_.size()
                           ? entries_[static_cast<std::size_t>(active)]
                           : std::string();
            }
            // A check box is created without a label and setText skips it, so its text is empty.
            case ControlKind::CheckBox:
                break;
            }
            return {};
        });
    }
    void clearEntries() override {
        run([&] {
            if (kind_ != ControlKind::DropDownList)
                return;
            // Removing the selected row would raise "changed" and reach the program as a choice by
            // the user, hence the block.
            quietly([&] { gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(widget_)); });
            entries_.clear();
        });
    }
    // Returns the new entry's index: 0 for the first, 2 for the third. Equal texts are kept as
    // separate entries, and a control that is not a list gives -1.
    int addEntry(std::string_view text) override {
        const std::string copy(text);
        return get(-1, [&] {
            if (kind_ != ControlKind::DropDownList)
                return -1;
            quietly([&] { gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(widget_), copy.c_str()); });
            entries_.push_back(copy);
            return static_cast<int>(entries_.size()) - 1;
        });
    }
    int entryCount() const override {
        return get(0, [&] { return static_cast<int>(entries_.size()); });
    }
    // An index of -1 clears the selection. With three entries -1 to 2 are accepted; 3 gives false
    // and leaves the selection as it was.
    bool setSelection(int index) override {
        return get(false, [&] {
            if (kind_ != ControlKind::DropDownList || index < -1 ||
                index >= static_cast<int>(entries_.size()))
                return false;
            quietly([&] { gtk_combo_box_set_active(GTK_COMBO_BOX(widget_), index); });
            return true;
        });
    }
    int selection() const override {
        return get(-1, [&] {
            return kind_ == ControlKind::DropDownList ? gtk_combo_box_get_active(GTK_COMBO_BOX(widget_)) : -1;
        });
    }
    int findEntryExact(std::string_view text) const override {
        return get(-1, [&] { return gf_findEntryExact(entries_, text); });
    }
    int selectEntryWithPrefix(std::string_view prefix) override {
        return get(-1, [&] {
            const int index = gf_findEntryWithPrefix(entries_, prefix);
            // Without a match the current selection stays and the negative index goes back to the
            // caller.
            if (index >= 0)
                quietly([&] { gtk_combo_box_set_active(GTK_COMBO_BOX(widget_), index); });
            return index;
        });
    }
    WindowProcedure replaceProcedure(WindowProcedure procedure) override {
        // After the swap the parameter holds the former procedure, which is returned so that the
        // caller can pass messages on to it or put it back later.
        run([&] { std::swap(procedure_, procedure); });
        return procedure;
    }
    // Enter in an edit box, as its procedure sees it. Window thread.
    void sendEnter() {
        // The call goes through a copy, so a procedure that replaces itself while it runs does not
        // change the one being executed.
        WindowProcedure procedure = procedure_;
        procedure(this, WM_CHAR, 13, 0);
    }
    // A check box that GTK flipped on a click goes back: the command's handler flips it.
    void undoUserToggle() {
        // The flip back must be silent: it would otherwise raise "toggled" again and enter the
        // same callback without end.
        quietly([&] {
            GtkToggleButton* box = GTK_TOGGLE_BUTTON(widget_);
            gtk_toggle_button_set_active(box, !gtk_toggle_button_get_active(box));
        });
    }

private:
    template <typename Work> void run(Work work) const { host_.queue_.call(work); }
    // The work writes into a local captured by reference, so this relies on call returning only
    // once the work is finished. If the work is not run, the caller gets the fallback.
    template <typename T, typename Work> T get(T fallback, Work work) const {
        T result = std::move(fallback);
        host_.queue_.call([&] { result = work(); });
        return result;
    }
    // A change made by code raises no command.
    template <typename Work> void quietly(Work work) const {
        // Zero is not a valid GLib handler id, and edit boxes keep it for good. GLib counts
        // blocks, so each one needs its matching unblock or the control would stay mute.
        if (handler_ != 0)
            g_signal_handler_block(widget_, handler_);
        work();
        if (handler_ != 0)
            g_signal_handler_unblock(widget_, handler_);
    }

    GtkWindowHost& host_;
    const ControlId id_;
    const ControlKind kind_;
    GtkWidget* const widget_;
    unsigned long handler_ = 0;
    std::vector<std::string> entries_;
    // Until replaceProcedure is called, Enter in an edit box does nothing; having a default spares
    // sendEnter a check for an empty procedure.
    WindowProcedure procedure_ = [](ControlHandle, std::uint32_t, std::uintptr_t,
                                    std::intptr_t) -> std::intptr_t { return 0; };
};

// GTK's callbacks, each on the window thread.
struct GtkWindowHost::Signals {
    // The window thread's end of the queue: the descriptor became readable, so waiting work is
    // drained, together with a callback that closes as the window's own close button does.
    // G_SOURCE_CONTINUE keeps the watch; without it later work would no longer wake the loop.
    static gboolean wake(gint, GIOCondition, gpointer data) {
        auto* host = static_cast<GtkWindowHost*>(data);
        lf_guard([&] { host->queue_.drain([host] { host->deliver(WM_CLOSE, 0, 0); }); });
        return G_SOURCE_CONTINUE;
    }
    // TRUE stops GTK's default handler, which would destroy the window while window_, fixed_ and
    // canvas_ still point to widgets in it. onClose decides what follows, and the loop itself ends
    // through postQuit.
    static gboolean deleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
        lf_guard([&] { static_cast<GtkWindowHost*>(data)->deliver(WM_CLOSE, 0, 0); });
        return TRUE; // the window stays
    }
    static gboolean configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
        auto* host = static_cast<GtkWindowHost*>(data);
        GdkWindow* window = gtk_widget_get_window(widget);
        const GdkWindowState state = window ? gdk_window_get_state(window) : GdkWindowState{};
        // A minimised or maximised window leaves normalRect_ alone, so restoredRect can still give
        // the last normal place. The size comes from the constants, not from the event: at (100,
        // 50) an 880 x 516 window is stored as {100, 50, 980, 566}.
        if ((state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED)) == 0) {
            int x = 0;
            int y = 0;
            gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
            host->normalRect_ = {x, y, x + kMainWindowWidth, y + kMainWindowHeight};
        }
        return FALSE;
    }
    static gboolean draw(GtkWidget*, cairo_t* context, gpointer data) {
        lf_guard([&] { static_cast<GtkWindowHost*>(data)->paint(context); });
        return TRUE;
    }
    static void toggled(GtkToggleButton*, gpointer data) {
        auto* control = static_cast<GtkControl*>(data);
        lf_guard([&] {
            // The order counts. A click on an empty box has already ticked it; the undo empties it
            // again, so the command's handler sees the state from before the click and ticks it
            // itself.
            control->undoUserToggle();
            control->host().command(control->id(), BN_CLICKED);
        });
    }
    static void clicked(GtkButton*, gpointer data) {
        auto* control = static_cast<GtkControl*>(data);
        lf_guard([&] { control->host().command(control->id(), BN_CLICKED); });
    }
    static void changed(GtkComboBox*, gpointer data) {
        auto* control = static_cast<GtkControl*>(data);
        // Changes made by the control's own methods are blocked in quietly, so what arrives here
        // is a choice from the list.
        lf_guard([&] { control->host().command(control->id(), CBN_SELCHANGE); });
    }
    // GTK turns a closed list's selection on the mouse wheel, focused or not; a list of this
    // program changes only by a choice from its opened list, so the wheel is ignored here.
    static gboolean ignoreWheel(GtkWidget*, GdkEventScroll*, gpointer) { return TRUE; }
    static void activate(GtkEntry*, gpointer data) {
        lf_guard([&] { static_cast<GtkControl*>(data)->sendEnter(); });
    }
};

GtkWindowHost::GtkWindowHost() = default;

GtkWindowHost::~GtkWindowHost() {
    queue_.endLoop();
    // The watch carries this as its data and must not outlive the host. The widgets are destroyed
    // while controls_ still exists, because their signals carry the addresses of those controls.
    if (sourceId_ != 0)
        g_source_remove(sourceId_);
    if (window_ != nullptr)
        gtk_widget_destroy(window_);
}

bool GtkWindowHost::initialise() {
    // The calling thread becomes the window thread, so initialise belongs on the thread that later
    // runs the loop.
    queue_.claimWindowThread();
    // Wayland cannot place windows: X11 first, where there is one.
    gdk_set_allowed_backends("x11,*");
    // Unlike gtk_init, this reports an unreachable display instead of ending the process.
    // initialised_ then stays false, and createMainWindow and runMessageLoop refuse to work.
    if (!gtk_init_check(nullptr, nullptr))
        return false;
    GtkCssProvider* style = gtk_css_provider_new();
    gtk_css_provider_load_from_data(style, kStyle, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(style),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen holds its own reference to the provider, so the local one can go.
    g_object_unref(style);
    sourceId_ = g_unix_fd_add(queue_.wakeFd(), G_IO_IN, &Signals::wake, this);
    initialised_ = true;
    return true;
}

bool GtkWindowHost::createMainWindow(std::string_view title, const Rect& outer,
                                     MainWindowProcedure& procedure) {
    // A host has one main window: a second call fails and keeps the first window and its
    // procedure.
    if (!initialised_ || window_ != nullptr)
        return false;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    const std::string titleText(title);
    gtk_window_set_title(GTK_WINDOW(window_), titleText.c_str());
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_move(GTK_WINDOW(window_), outer.left, outer.top);
    // Gives restoredRect a valid answer even if the window is minimised before the first configure
    // event.
    normalRect_ = outer;
    fixed_ = gtk_fixed_new();
    // The main window's height includes the caption, which is not part of the client widgets, so
    // it is taken off here.
    gtk_widget_set_size_request(fixed_, kMainWindowWidth, kMainWindowHeight - kCaptionHeight);
    canvas_ = gtk_drawing_area_new();
    gtk_widget_set_size_request(canvas_, kMainWindowWidth, kMainWindowHeight - kCaptionHeight);
    // The canvas goes in first so that controls added later are drawn over the picture.
    gtk_fixed_put(GTK_FIXED(fixed_), canvas_, 0, 0);
    gtk_container_add(GTK_CONTAINER(window_), fixed_);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&Signals::deleteEvent), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(&Signals::configure), this);
    g_signal_connect(canvas_, "draw", G_CALLBACK(&Signals::draw), this);
    {
        std::lock_guard lock(mutex_);
        procedure_ = &procedure;
    }
    // Called only now because its handler may create controls, which needs fixed_, and outside the
    // lock because createControl takes mutex_ itself.
    procedure.onCreate();
    return true;
}

void GtkWindowHost::showMainWindow() {
    queue_.call([this] {
        if (window_ != nullptr)
            gtk_widget_show_all(window_);
    });
}

Rect GtkWindowHost::windowRect() const {
    Rect rect;
    queue_.call([&] {
        if (window_ == nullptr)
            return;
        int x = 0;
        int y = 0;
        gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
        rect = {x, y, x + kMainWindowWidth, y + kMainWindowHeight};
    });
    return rect;
}

// Has a value only while the window is minimised or maximised. In the normal state it is empty,
// and windowRect gives the current place.
std::optional<Rect> GtkWindowHost::restoredRect() const {
    std::optional<Rect> rect;
    queue_.call([&] {
        GdkWindow* window = window_ ? gtk_widget_get_window(window_) : nullptr;
        if (window != nullptr &&
            (gdk_window_get_state(window) & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED)) != 0)
            rect = normalRect_;
    });
    return rect;
}

void GtkWindowHost::moveWindow(int x, int y) {
    queue_.call([&] {
        if (window_ != nullptr)
            gtk_window_move(GTK_WINDOW(window_), x, y);
    });
}

Rect GtkWindowHost::nearestWorkArea(const Rect& rect) const {
    std::vector<Monitor> monitors;
    queue_.call([&] {
        GdkDisplay* display = gdk_display_get_default();
        const int count = display ? gdk_display_get_n_monitors(display) : 0;
        for (int i = 0; i < count; ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            GdkRectangle area;
            GdkRectangle work;
            gdk_monitor_get_geometry(monitor, &area);
            gdk_monitor_get_workarea(monitor, &work);
            // GDK gives an origin and a size, Rect holds edges: a monitor at x = 1920 that is 1280
            // wide gets the right edge 3200. Without a display the list stays empty.
            monitors.push_back({{area.x, area.y, area.x + area.width, area.y + area.height},
                                {work.x, work.y, work.x + work.width, work.y + work.height}});
        }
    });
    return gf_nearestMonitor(monitors, rect).workArea;
}

void GtkWindowHost::setTopmost(bool topmost) {
    queue_.call([&] {
        if (window_ != nullptr)
            gtk_window_set_keep_above(GTK_WINDOW(window_), topmost);
    });
}

int GtkWindowHost::runMessageLoop() {
    if (!initialised_)
        return 0;
    // Blocks in gtk_main until the work posted by postQuit ends it. The steps after the loop undo
    // those before it in reverse order.
    queue_.beginLoop();
    queue_.watchSignals();
    gtk_main();
    queue_.unwatchSignals();
    queue_.endLoop();
    return quitCode_;
}

void GtkWindowHost::postQuit(int code) {
    // gtk_main_quit has to run on the thread of the loop it ends, so it is posted. The code is
    // stored first, as runMessageLoop reads it once gtk_main returns.
    queue_.post([this, code] {
        quitCode_ = code;
        gtk_main_quit();
    });
}

void GtkWindowHost::messageBox(std::string_view text, std::string_view caption, vrn::MessageBoxIcon icon) {
    const std::string message(text);
    const std::string title(caption);
    queue_.call([&] {
        const GtkMessageType type = icon == vrn::MessageBoxIcon::Error     ? GTK_MESSAGE_ERROR
                                    : icon == vrn::MessageBoxIcon::Warning ? GTK_MESSAGE_WARNING
                                                                           : GTK_MESSAGE_INFO;
        // The text is passed through "%s" so that a percent sign in a message is printed and not
        // taken as a format.
        GtkWidget* dialog = gtk_message_dialog_new(window_ ? GTK_WINDOW(window_) : nullptr, GTK_DIALOG_MODAL,
                                                   type, GTK_BUTTONS_OK, "%s", message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        // Runs a loop of its own until the user answers, so the caller is held that long while the
        // main window can still be painted.
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
    });
}

void GtkWindowHost::deliver(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    MainWindowProcedure* procedure = nullptr;
    {
        std::lock_guard lock(mutex_);
        procedure = procedure_;
    }
    // Messages that arrive before createMainWindow has stored a procedure are dropped.
    if (procedure == nullptr)
        return;
    if (message == WM_CLOSE)
        procedure->onClose();
    else
        procedure->onMessage(message, wParam, lParam);
}

void GtkWindowHost::command(ControlId id, std::uint16_t notification) {
    MainWindowProcedure* procedure = nullptr;
    {
        std::lock_guard lock(mutex_);
        procedure = procedure_;
    }
    if (procedure != nullptr)
        procedure->onCommand(id, notification);
}

void GtkWindowHost::postMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    // The values are captured by copy, since the caller may be gone by the time the message is
    // delivered.
    queue_.post([this, message, wParam, lParam] { deliver(message, wParam, lParam); });
}

void GtkWindowHost::invalidateRect(const Rect& /*rect*/, bool /*erase*/) {
    // Every paint draws the whole picture, so requests coalesce into one redraw.
    if (redrawPending_.exchange(true))
        return;
    queue_.post([this] {
        // Cleared before the redraw is queued, so a change made from here on posts a new request
        // and is not lost. Ten requests before this point lead to one redraw.
        redrawPending_ = false;
        if (canvas_ != nullptr)
            gtk_widget_queue_draw(canvas_);
    });
}

void GtkWindowHost::paint(void* cairoContext) {
    MainWindowProcedure* procedure = nullptr;
    {
        std::lock_guard lock(mutex_);
        procedure = procedure_;
    }
    // The picture is drawn into the back buffer and then copied to the window in one step, so a
    // half-drawn state is not shown. Without a procedure the buffer's last content is copied
    // again.
    if (procedure != nullptr) {
        cairo_t* context = cairo_create(buffer_.surface());
        {
            // The inner scope ends the painter before its context is destroyed, as the painter
            // only borrows it.
            CairoPainter painter(context);
            procedure->onPaint(painter);
        }
        cairo_destroy(context);
    }
    auto* target = static_cast<cairo_t*>(cairoContext);
    cairo_set_source_surface(target, buffer_.surface(), 0, 0);
    cairo_paint(target);
    ++paints_;
}

ControlHandle GtkWindowHost::createControl(ControlId id, ControlKind kind, const Rect& area,
                                           std::string_view text) {
    ControlHandle created = nullptr;
    queue_.call([&] {
        if (fixed_ == nullptr)
            return;
        {
            std::lock_guard lock(mutex_);
            // A duplicate id is refused before a widget exists. emplace would keep the old control
            // and discard the new one, leaving its widget's signals with a dangling address.
            if (controls_.count(id) != 0)
                return;
        }
        const std::string caption(text);
        int width = area.right - area.left;
        int height = area.bottom - area.top;
        GtkWidget* widget = nullptr;
        switch (kind) {
        case ControlKind::CheckBox:
            widget = gtk_check_button_new();
            break;
        case ControlKind::DropDownList:
            widget = gtk_combo_box_text_new();
            height = kListHeight; // the given height is the dropped list's
            break;
        case ControlKind::EditBox:
            widget = gtk_entry_new();
            gtk_entry_set_text(GTK_ENTRY(widget), caption.c_str());
            // Without this an entry asks for room for 20 characters, wider than its box.
            gtk_entry_set_width_chars(GTK_ENTRY(widget), 1);
            // An edit box wider than the window is clipped by it, not allowed to widen it.
            width = std::min(width, kMainWindowWidth - area.left);
            break;
        case ControlKind::PushButton:
            widget = gtk_button_new_with_label(caption.c_str());
            break;
        }
        // An edit box starting at 800 with a width of 200 has been cut to 80 by now, and one
        // starting at 880 would come to 0. At least 1 is requested, because GTK reads -1 as no
        // request at all.
        gtk_widget_set_size_request(widget, std::max(width, 1), std::max(height, 1));
        gtk_fixed_put(GTK_FIXED(fixed_), widget, area.left, area.top);
        auto control = std::make_unique<GtkControl>(*this, id, kind, widget);
        // This address is the signals' data. It stays valid when the unique_ptr moves into the
        // map, since only the pointer moves and not the control.
        GtkControl* raw = control.get();
        switch (kind) {
        case ControlKind::CheckBox:
            raw->setHandler(g_signal_connect(widget, "toggled", G_CALLBACK(&Signals::toggled), raw));
            break;
        case ControlKind::DropDownList:
            raw->setHandler(g_signal_connect(widget, "changed", G_CALLBACK(&Signals::changed), raw));
            g_signal_connect(widget, "scroll-event", G_CALLBACK(&Signals::ignoreWheel), nullptr);
            break;
        case ControlKind::EditBox:
            g_signal_connect(widget, "activate", G_CALLBACK(&Signals::activate), raw);
            break;
        case ControlKind::PushButton:
            raw->setHandler(g_signal_connect(widget, "clicked", G_CALLBACK(&Signals::clicked), raw));
            break;
        }
        // The tab order is the order of creation; GTK's own would follow the positions.
        focusChain_.push_back(widget);
        GList* chain = nullptr;
        // Setting a chain replaces the former one, so the whole list is built anew for each
        // control. GTK copies it, and g_list_free releases the nodes but not the widgets.
        for (GtkWidget* member : focusChain_)
            chain = g_list_append(chain, member);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_container_set_focus_chain(GTK_CONTAINER(fixed_), chain);
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_list_free(chain);
        // Controls made before showMainWindow are shown by its gtk_widget_show_all; later ones
        // have to be shown one by one.
        if (window_ != nullptr && gtk_widget_get_visible(window_))
            gtk_widget_show(widget);
        // The control enters the map last, so findControl on another thread sees it only when it
        // is fully set up.
        std::lock_guard lock(mutex_);
        created = raw;
        controls_.emplace(id, std::move(control));
    });
    return created;
}

ControlHandle GtkWindowHost::findControl(ControlId id) const {
    std::lock_guard lock(mutex_);
    auto found = controls_.find(id);
    return found == controls_.end() ? nullptr : found->second.get();
}

GtkWidget* GtkWindowHost::widgetOf(ControlId id) const {
    // The cast holds because createControl puts only GtkControl objects into the map; a null
    // handle stays null.
    GtkControl* control = static_cast<GtkControl*>(findControl(id));
    return control != nullptr ? control->widget() : nullptr;
}

Rect GtkWindowHost::allocatedArea(ControlId id) const {
    Rect area;
    queue_.call([&] {
        GtkWidget* widget = widgetOf(id);
        // A widget that is not realized has no meaningful place yet, so the result stays an empty
        // rectangle. Otherwise it is the area GTK really gave, which may be larger than the one
        // requested.
        if (widget == nullptr || !gtk_widget_get_realized(widget))
            return;
        GtkAllocation allocation;
        gtk_widget_get_allocation(widget, &allocation);
        area = {allocation.x, allocation.y, allocation.x + allocation.width,
                allocation.y + allocation.height};
    });
    return area;
}

void GtkWindowHost::requestClose() {
    queue_.post([this] {
        // Raises the same delete-event as a close by the user, so onClose still decides.
        if (window_ != nullptr)
            gtk_window_close(GTK_WINDOW(window_));
    });
}

bool GtkWindowHost::click(ControlId id) {
    bool clicked = false;
    queue_.call([&] {
        GtkWidget* widget = widgetOf(id);
        // A check box is a GtkButton too and is accepted; lists and edit boxes give false. The
        // signal handlers run inside gtk_button_clicked, so the command has been handled before
        // the result is returned.
        if (widget != nullptr && GTK_IS_BUTTON(widget)) {
            gtk_button_clicked(GTK_BUTTON(widget));
            clicked = true;
        }
    });
    return clicked;
}

bool GtkWindowHost::scroll(ControlId id, bool down) {
    bool delivered = false;
    queue_.call([&] {
        GtkWidget* widget = widgetOf(id);
        GdkWindow* window = widget != nullptr ? gtk_widget_get_window(widget) : nullptr;
        if (window == nullptr)
            return;
        GdkEvent* event = gdk_event_new(GDK_SCROLL);
        // gdk_event_free releases the event's window, so the event needs a reference of its own.
        event->scroll.window = GDK_WINDOW(g_object_ref(window));
        event->scroll.send_event = TRUE;
        event->scroll.time = GDK_CURRENT_TIME;
        event->scroll.direction = down ? GDK_SCROLL_DOWN : GDK_SCROLL_UP;
        if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window)))
            gdk_event_set_device(event, gdk_seat_get_pointer(seat));
        gtk_widget_event(widget, event);
        gdk_event_free(event);
        // Tells that the event was sent, not that it changed anything: on a list ignoreWheel
        // swallows it.
        delivered = true;
    });
    return delivered;
}

std::optional<GtkWindowHost::ClientImage> GtkWindowHost::grabClientArea(const std::string& pngPath) {
    std::optional<ClientImage> image;
    queue_.call([&] {
        GdkWindow* window = window_ ? gtk_widget_get_window(window_) : nullptr;
        if (window == nullptr)
            return;
        // The window's real size: a control that widened it shows here.
        GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                       gdk_window_get_height(window));
        if (pixbuf == nullptr)
            return;
        gdk_pixbuf_save(pixbuf, pngPath.c_str(), "png", nullptr, nullptr);
        ClientImage grabbed;
        grabbed.width = gdk_pixbuf_get_width(pixbuf);
        grabbed.height = gdk_pixbuf_get_height(pixbuf);
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        const int channels = gdk_pixbuf_get_n_channels(pixbuf);
        const guchar* data = gdk_pixbuf_get_pixels(pixbuf);
        for (int y = 0; y < grabbed.height; ++y)
            for (int x = 0; x < grabbed.width; ++x) {
                // Rows may be padded, so the stride is used and not width * channels. With 5
                // pixels of 3 bytes in rows of 16 bytes, pixel (2, 1) starts at 16 + 6 = 22. A
                // fourth channel, if present, is skipped.
                const guchar* p = data + y * stride + x * channels;
                grabbed.pixels.push_back({p[0], p[1], p[2]});
            }
        // data points into the pixbuf, so it is released only after all pixels are copied.
        g_object_unref(pixbuf);
        image = std::move(grabbed);
    });
    return image;
}

} // namespace vrn::ui
