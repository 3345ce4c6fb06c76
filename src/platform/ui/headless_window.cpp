/*
 * Simulates the main window without a display: control state lives in memory, paints go into a
 * cairo back buffer, and requests are recorded for tests. createMainWindow stores the program's
 * procedure; deliver, paint, click and choose later fetch it under mutex_ and call it with the
 * lock released, because handlers call back into the host. Messages and repaints travel through
 * queue_, which runMessageLoop drains on its own thread until a queued quit sets quit_. Control
 * calls use the same queue but lock the control's own mutex. Requested repaints need the window
 * created and shown first.
 */
#include "platform/ui/headless_window.h"

#include <poll.h>

#include <algorithm>
#include <cctype>

namespace vrn::ui {

namespace {

// Drops the older half of a full record before adding, which keeps the cost per entry constant.
template <typename T> void lf_record(std::vector<T>& records, T entry) {
    // At 4096 entries the first 2048 go in one erase, so the push that follows leaves 2049.
    // Erasing a single entry each time would shift the whole vector on every call once it was
    // full.
    if (records.size() >= HeadlessWindowHost::kRecordLimit)
        records.erase(records.begin(), records.begin() + HeadlessWindowHost::kRecordLimit / 2);
    records.push_back(std::move(entry));
}

} // namespace

// Each control guards its own state, so a control call never waits for the host's records;
// every call goes through the window thread's queue, as a real window's does.
class HeadlessWindowHost::HeadlessControl : public Control {
public:
    HeadlessControl(WindowThreadQueue& queue, ControlId id, ControlKind kind, const Rect& area,
                    std::string text)
        : queue_(queue), id_(id), kind_(kind), area_(area), text_(std::move(text)) {}

    ControlId id() const override { return id_; }
    ControlKind kind() const override { return kind_; }
    Rect area() const { return area_; }

    void enable(bool enabled) override {
        run([&] { enabled_ = enabled; });
    }
    bool isEnabled() const override {
        return get(false, [&] { return enabled_; });
    }

    void setCheck(bool checked) override {
        run([&] {
            // Other kinds keep checked_ at false, so isChecked needs no test of the kind.
            if (kind_ == ControlKind::CheckBox)
                checked_ = checked;
        });
    }
    bool isChecked() const override {
        return get(false, [&] { return checked_; });
    }

    void setText(std::string_view text) override {
        run([&] {
            // A list's text comes from its selected entry, so text() never reads text_ for that
            // kind and a text set by code is ignored.
            if (kind_ != ControlKind::DropDownList)
                text_ = text;
        });
    }
    std::string text() const override {
        return get(std::string(), [&] {
            // No upper bound check is needed: setSelection and selectEntryWithPrefix store only
            // indexes that exist, addEntry only appends, and clearEntries goes back to -1.
            if (kind_ == ControlKind::DropDownList)
                return selection_ >= 0 ? entries_[static_cast<std::size_t>(selection_)] : std::string();
            return text_;
        });
    }

    void clearEntries() override {
        run([&] {
            entries_.clear();
            // The selection must go together with the entries, or text() would index into an empty
            // vector.
            selection_ = -1;
        });
    }
    int addEntry(std::string_view text) override {
        return get(-1, [&] {
            if (kind_ != ControlKind::DropDownList)
                return -1;
            entries_.emplace_back(text);
            return static_cast<int>(entries_.size()) - 1;
        });
    }
    int entryCount() const override {
        return get(0, [&] { return static_cast<int>(entries_.size()); });
    }
    bool setSelection(int index) override {
        return get(false, [&] {
            // The size is cast to int because comparing a signed index with an unsigned size would
            // turn -1 into a huge value and refuse it. With three entries, -1 to 2 are accepted
            // and 3 is refused.
            if (kind_ != ControlKind::DropDownList || index < -1 ||
                index >= static_cast<int>(entries_.size()))
                return false;
            selection_ = index;
            return true;
        });
    }
    int selection() const override {
        return get(-1, [&] { return selection_; });
    }
    int findEntryExact(std::string_view text) const override {
        return get(-1, [&] { return gf_findEntryExact(entries_, text); });
    }
    int selectEntryWithPrefix(std::string_view prefix) override {
        return get(-1, [&] {
            const int index = gf_findEntryWithPrefix(entries_, prefix);
            if (index >= 0)
                selection_ = index;
            return index;
        });
    }

    WindowProcedure replaceProcedure(WindowProcedure procedure) override {
        // The swap leaves the previous procedure in the parameter, which is then returned. Doing
        // both halves under one lock means two callers cannot receive the same previous procedure.
        run([&] { std::swap(procedure_, procedure); });
        return procedure;
    }
    // Hands out a copy, so that sendToControl can run it without the control's mutex. That mutex
    // is not recursive: a procedure that reads or changes its own control would otherwise
    // deadlock.
    WindowProcedure procedure() const {
        return get(WindowProcedure(), [&] { return procedure_; });
    }

private:
    // The control's lock is taken inside the queued work, on the thread that runs it. A caller
    // that locked first and then waited could block the window thread on the same control, and
    // neither would go on.
    template <typename Work> void run(Work work) const {
        queue_.call([&] {
            std::lock_guard lock(mutex_);
            work();
        });
    }
    // The fallback is what the caller gets when the queue drops the work, as it does after the
    // loop has ended. Capturing locals by reference relies on queue_.call not returning before the
    // work has run or been dropped.
    template <typename T, typename Work> T get(T fallback, Work work) const {
        T result = std::move(fallback);
        queue_.call([&] {
            std::lock_guard lock(mutex_);
            result = work();
        });
        return result;
    }

    // The host's own queue. The host declares it before its controls, so it is destroyed after
    // them and the reference stays valid.
    WindowThreadQueue& queue_;
    // The id, kind and area are fixed at construction, which is why their accessors use neither
    // the lock nor the queue.
    const ControlId id_;
    const ControlKind kind_;
    const Rect area_;
    mutable std::mutex mutex_;
    std::string text_;
    bool enabled_ = true;
    bool checked_ = false;
    std::vector<std::string> entries_;
    int selection_ = -1;
    // A control's own procedure handles nothing of what the program sends it.
    WindowProcedure procedure_ = [](ControlHandle, std::uint32_t, std::uintptr_t,
                                    std::intptr_t) -> std::intptr_t { return 0; };
};

// Draws into the back buffer and keeps every call for the tests.
class HeadlessWindowHost::RecordingPainter : public Painter {
public:
    RecordingPainter(Painter& target, std::vector<PaintCall>& calls) : target_(target), calls_(calls) {}
    void fillRect(const Rect& rect, Rgb colour) override {
        calls_.push_back({PaintCall::Kind::Fill, rect, {}, colour});
        target_.fillRect(rect, colour);
    }
    void drawLine(int x0, int y0, int x1, int y1, Rgb colour) override {
        calls_.push_back({PaintCall::Kind::Line, {x0, y0, x1, y1}, {}, colour});
        target_.drawLine(x0, y0, x1, y1, colour);
    }
    void drawText(int x, int y, std::string_view text, Rgb colour) override {
        // Only the top-left corner is known here, so it is stored twice: text at (10, 20) is
        // recorded as {10, 20, 10, 20}. The text is copied because the view may not outlive the
        // call.
        calls_.push_back({PaintCall::Kind::Text, {x, y, x, y}, std::string(text), colour});
        target_.drawText(x, y, text, colour);
    }

private:
    Painter& target_;
    std::vector<PaintCall>& calls_;
};

HeadlessWindowHost::HeadlessWindowHost() = default;
HeadlessWindowHost::~HeadlessWindowHost() = default;

bool HeadlessWindowHost::createMainWindow(std::string_view title, const Rect& outer,
                                          MainWindowProcedure& procedure) {
    {
        std::lock_guard lock(mutex_);
        title_ = title;
        rect_ = outer;
        procedure_ = &procedure;
    }
    // The lock must be free by now, since onCreate creates the controls and createControl takes
    // mutex_. procedure_ is already set, so messages posted from onCreate are queued.
    procedure.onCreate();
    return true;
}

void HeadlessWindowHost::showMainWindow() {
    {
        std::lock_guard lock(mutex_);
        shown_ = true;
    }
    // shown_ has to be set before this call, because invalidateRect posts no paint while it is
    // false.
    invalidateRect({0, 0, kMainWindowWidth, kMainWindowHeight}, true);
}

Rect HeadlessWindowHost::windowRect() const {
    std::lock_guard lock(mutex_);
    // A stored procedure is the sign that the window exists.
    return procedure_ ? rect_ : Rect{};
}

std::optional<Rect> HeadlessWindowHost::restoredRect() const {
    std::lock_guard lock(mutex_);
    return restored_;
}

void HeadlessWindowHost::moveWindow(int x, int y) {
    std::lock_guard lock(mutex_);
    // The size is carried over from the old edges: {100, 50, 980, 566} moved to (0, 0) becomes {0,
    // 0, 880, 516}. Before the window exists the move is ignored.
    if (procedure_ != nullptr)
        rect_ = {x, y, x + rect_.right - rect_.left, y + rect_.bottom - rect_.top};
}

Rect HeadlessWindowHost::nearestWorkArea(const Rect& rect) const {
    std::lock_guard lock(mutex_);
    return gf_nearestMonitor(monitors_, rect).workArea;
}

void HeadlessWindowHost::setTopmost(bool topmost) {
    std::lock_guard lock(mutex_);
    topmost_ = topmost;
}

void HeadlessWindowHost::deliver(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    MainWindowProcedure* procedure = nullptr;
    {
        std::lock_guard lock(mutex_);
        procedure = procedure_;
    }
    if (procedure == nullptr)
        return;
    // A posted WM_CLOSE and a termination signal both arrive here and become onClose, so onMessage
    // never sees that message.
    if (message == WM_CLOSE)
        procedure->onClose();
    else
        procedure->onMessage(message, wParam, lParam);
}

int HeadlessWindowHost::runMessageLoop() {
    queue_.beginLoop();
    queue_.watchSignals();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // Tested once per turn, so the drain in which a quit is set returns before the loop
            // ends.
            if (quit_)
                break;
        }
        // Sleeps until the queue signals work, but at most 100 ms. The result is not needed: after
        // a timeout or an interrupted wait, the drain and the quit test run just the same.
        pollfd wake{queue_.wakeFd(), POLLIN, 0};
        ::poll(&wake, 1, 100);
        queue_.drain([this] { deliver(WM_CLOSE, 0, 0); });
    }
    // Teardown runs in the reverse order of the start. Once endLoop has run, control calls are
    // dropped and yield their fallback values.
    queue_.unwatchSignals();
    queue_.endLoop();
    std::lock_guard lock(mutex_);
    return quitCode_;
}

void HeadlessWindowHost::postQuit(int code) {
    // The flag is set by queued work and not at once, so a handler that calls postQuit finishes
    // first.
    queue_.post([this, code] {
        std::lock_guard lock(mutex_);
        quit_ = true;
        quitCode_ = code;
    });
}

void HeadlessWindowHost::messageBox(std::string_view text, std::string_view caption,
                                    vrn::MessageBoxIcon icon) {
    std::lock_guard lock(mutex_);
    lf_record(boxes_, MessageBoxCall{std::string(text), std::string(caption), icon});
}

void HeadlessWindowHost::postMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    std::lock_guard lock(mutex_);
    // The message is recorded even when no window exists; it is queued only when there is a
    // procedure to receive it. mutex_ is held while posting, so post must only enqueue: deliver
    // takes the same mutex.
    lf_record(posted_, PostedMessage{message, wParam, lParam});
    if (procedure_ != nullptr)
        queue_.post([this, message, wParam, lParam] { deliver(message, wParam, lParam); });
}

void HeadlessWindowHost::invalidateRect(const Rect& rect, bool erase) {
    std::lock_guard lock(mutex_);
    lf_record(invalidated_, Invalidation{rect, erase});
    // Invalidations coalesce: one paint serves every request made before it runs.
    if (procedure_ != nullptr && shown_ && !paintPending_) {
        paintPending_ = true;
        queue_.post([this] {
            {
                std::lock_guard inner(mutex_);
                // Cleared before painting starts, so a request made during the paint queues
                // another one. Clearing it afterwards would lose a change that onPaint had already
                // passed over.
                paintPending_ = false;
            }
            paint();
        });
    }
}

void HeadlessWindowHost::paint() {
    MainWindowProcedure* procedure = nullptr;
    {
        std::lock_guard lock(mutex_);
        procedure = procedure_;
    }
    if (procedure == nullptr)
        return;
    // Calls are gathered in a local vector and moved to lastPaint_ at the end, so lastPaint()
    // never returns half a paint.
    std::vector<PaintCall> calls;
    cairo_t* context = cairo_create(buffer_.surface());
    {
        // The inner block ends both painters before cairo_destroy gives up the context they draw
        // through.
        CairoPainter target(context);
        RecordingPainter recorder(target, calls);
        procedure->onPaint(recorder);
    }
    cairo_destroy(context);
    std::lock_guard lock(mutex_);
    lastPaint_ = std::move(calls);
    ++paintCount_;
}

void HeadlessWindowHost::paintNow() {
    // Waits for the paint, so the caller can look at its result straight away. It skips the shown_
    // and paintPending_ tests and therefore also paints a window that is not shown.
    queue_.call([this] { paint(); });
}

ControlHandle HeadlessWindowHost::createControl(ControlId id, ControlKind kind, const Rect& area,
                                                std::string_view text) {
    std::lock_guard lock(mutex_);
    // One lookup both tests and reserves the id. A duplicate leaves the existing control and the
    // tab order untouched.
    auto [slot, inserted] = controls_.try_emplace(id);
    if (!inserted)
        return nullptr;
    // The control is allocated on its own and controls_ never loses an entry, so the returned
    // handle stays valid until the host is destroyed.
    slot->second = std::make_unique<HeadlessControl>(queue_, id, kind, area, std::string(text));
    order_.push_back(id);
    return slot->second.get();
}

ControlHandle HeadlessWindowHost::findControl(ControlId id) const {
    std::lock_guard lock(mutex_);
    auto found = controls_.find(id);
    return found == controls_.end() ? nullptr : found->second.get();
}

std::intptr_t HeadlessWindowHost::sendToControl(ControlId id, std::uint32_t message, std::uintptr_t wParam,
                                                std::intptr_t lParam) {
    HeadlessControl* control = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto found = controls_.find(id);
        if (found == controls_.end())
            return 0;
        control = found->second.get();
    }
    std::intptr_t result = 0;
    queue_.call([&] {
        // procedure() goes through queue_ again from inside queued work, which relies on the queue
        // running a nested call in place.
        WindowProcedure procedure = control->procedure();
        result = procedure ? procedure(control, message, wParam, lParam) : 0;
    });
    return result;
}

bool HeadlessWindowHost::click(ControlId id) {
    ControlHandle control = findControl(id);
    if (control == nullptr)
        return false;
    queue_.call([&] {
        std::unique_lock lock(mutex_);
        MainWindowProcedure* procedure = procedure_;
        lock.unlock();
        if (procedure != nullptr)
            procedure->onCommand(id, BN_CLICKED);
    });
    // True means that the control exists, not that a procedure received the command.
    return true;
}

bool HeadlessWindowHost::choose(ControlId id, int index) {
    ControlHandle control = findControl(id);
    if (control == nullptr)
        return false;
    queue_.call([&] {
        // The selection changes before the command, so the handler already reads the new entry. An
        // index out of range leaves the old selection, and the command is still raised.
        control->setSelection(index);
        std::unique_lock lock(mutex_);
        MainWindowProcedure* procedure = procedure_;
        lock.unlock();
        if (procedure != nullptr)
            procedure->onCommand(id, CBN_SELCHANGE);
    });
    return true;
}

void HeadlessWindowHost::setMonitors(std::vector<Monitor> monitors) {
    std::lock_guard lock(mutex_);
    // An empty list is allowed: nearestWorkArea then gets the default monitor from
    // gf_nearestMonitor.
    monitors_ = std::move(monitors);
}

void HeadlessWindowHost::setRestoredRect(std::optional<Rect> rect) {
    std::lock_guard lock(mutex_);
    // restoredRect hands this value back as it is; moveWindow changes only rect_.
    restored_ = rect;
}

std::vector<HeadlessWindowHost::PostedMessage> HeadlessWindowHost::postedMessages() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, as the other record getters do, so a test can walk through it while other
    // threads add entries.
    return posted_;
}

std::vector<HeadlessWindowHost::Invalidation> HeadlessWindowHost::invalidations() const {
    std::lock_guard lock(mutex_);
    return invalidated_;
}

std::vector<HeadlessWindowHost::MessageBoxCall> HeadlessWindowHost::messageBoxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
}

std::vector<HeadlessWindowHost::PaintCall> HeadlessWindowHost::lastPaint() const {
    std::lock_guard lock(mutex_);
    return lastPaint_;
}

int HeadlessWindowHost::paintCount() const {
    std::lock_guard lock(mutex_);
    return paintCount_;
}

Rgb HeadlessWindowHost::pixel(int x, int y) const {
    std::lock_guard lock(mutex_);
    return buffer_.pixel(x, y);
}

bool HeadlessWindowHost::savePng(const char* path) const {
    std::lock_guard lock(mutex_);
    return buffer_.savePng(path);
}

std::string HeadlessWindowHost::title() const {
    std::lock_guard lock(mutex_);
    return title_;
}

bool HeadlessWindowHost::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

bool HeadlessWindowHost::topmost() const {
    std::lock_guard lock(mutex_);
    return topmost_;
}

std::vector<ControlId> HeadlessWindowHost::controlOrder() const {
    std::lock_guard lock(mutex_);
    return order_;
}

Rect HeadlessWindowHost::controlArea(ControlId id) const {
    std::lock_guard lock(mutex_);
    auto found = controls_.find(id);
    // The host's lock is enough here, because a control's area never changes.
    return found == controls_.end() ? Rect{} : found->second->area();
}

void HeadlessWindowHost::clearRecords() {
    std::lock_guard lock(mutex_);
    // Only the request records are emptied: the last paint, the paint count and work already
    // queued stay.
    posted_.clear();
    invalidated_.clear();
    boxes_.clear();
}

} // namespace vrn::ui
