#include "platform/ui/headless_window.h"

#include <algorithm>
#include <cctype>

namespace vrn::ui {

namespace {

bool lf_startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (prefix.size() > text.size())
        return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

} // namespace

// Each control guards its own state, so a control call never waits for the host's records.
class HeadlessWindowHost::HeadlessControl : public Control {
public:
    HeadlessControl(ControlId id, ControlKind kind, std::string text)
        : id_(id), kind_(kind), text_(std::move(text)) {}

    ControlId id() const override { return id_; }
    ControlKind kind() const override { return kind_; }

    void enable(bool enabled) override {
        std::lock_guard lock(mutex_);
        enabled_ = enabled;
    }
    bool isEnabled() const override {
        std::lock_guard lock(mutex_);
        return enabled_;
    }

    void setCheck(bool checked) override {
        std::lock_guard lock(mutex_);
        if (kind_ == ControlKind::CheckBox)
            checked_ = checked;
    }
    bool isChecked() const override {
        std::lock_guard lock(mutex_);
        return checked_;
    }

    void setText(std::string_view text) override {
        std::lock_guard lock(mutex_);
        if (kind_ != ControlKind::DropDownList)
            text_ = text;
    }
    std::string text() const override {
        std::lock_guard lock(mutex_);
        if (kind_ == ControlKind::DropDownList)
            return selection_ >= 0 ? entries_[static_cast<std::size_t>(selection_)] : std::string();
        return text_;
    }

    void clearEntries() override {
        std::lock_guard lock(mutex_);
        entries_.clear();
        selection_ = -1;
    }
    int addEntry(std::string_view text) override {
        std::lock_guard lock(mutex_);
        if (kind_ != ControlKind::DropDownList)
            return -1;
        entries_.emplace_back(text);
        return static_cast<int>(entries_.size()) - 1;
    }
    int entryCount() const override {
        std::lock_guard lock(mutex_);
        return static_cast<int>(entries_.size());
    }
    bool setSelection(int index) override {
        std::lock_guard lock(mutex_);
        if (kind_ != ControlKind::DropDownList || index < -1 || index >= static_cast<int>(entries_.size()))
            return false;
        selection_ = index;
        return true;
    }
    int selection() const override {
        std::lock_guard lock(mutex_);
        return selection_;
    }
    int findEntryExact(std::string_view text) const override {
        std::lock_guard lock(mutex_);
        auto found = std::find(entries_.begin(), entries_.end(), text);
        return found == entries_.end() ? -1 : static_cast<int>(found - entries_.begin());
    }
    int selectEntryWithPrefix(std::string_view prefix) override {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (lf_startsWithIgnoringCase(entries_[i], prefix)) {
                selection_ = static_cast<int>(i);
                return selection_;
            }
        }
        return -1;
    }

    WindowProcedure replaceProcedure(WindowProcedure procedure) override {
        std::lock_guard lock(mutex_);
        std::swap(procedure_, procedure);
        return procedure;
    }
    WindowProcedure procedure() const {
        std::lock_guard lock(mutex_);
        return procedure_;
    }

private:
    const ControlId id_;
    const ControlKind kind_;
    mutable std::mutex mutex_;
    std::string text_;
    bool enabled_ = true;
    bool checked_ = false;
    std::vector<std::string> entries_;
    int selection_ = -1;
    WindowProcedure procedure_;
};

HeadlessWindowHost::HeadlessWindowHost() = default;
HeadlessWindowHost::~HeadlessWindowHost() = default;

void HeadlessWindowHost::postMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    std::lock_guard lock(mutex_);
    posted_.push_back({message, wParam, lParam});
}

void HeadlessWindowHost::invalidateRect(const Rect& rect, bool erase) {
    std::lock_guard lock(mutex_);
    invalidated_.push_back({rect, erase});
}

ControlHandle HeadlessWindowHost::createControl(ControlId id, ControlKind kind, const Rect& /*area*/,
                                                std::string_view text) {
    std::lock_guard lock(mutex_);
    auto [slot, inserted] = controls_.try_emplace(id);
    if (!inserted)
        return nullptr;
    slot->second = std::make_unique<HeadlessControl>(id, kind, std::string(text));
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
    WindowProcedure procedure = control->procedure();
    return procedure ? procedure(control, message, wParam, lParam) : 0;
}

std::vector<HeadlessWindowHost::PostedMessage> HeadlessWindowHost::postedMessages() const {
    std::lock_guard lock(mutex_);
    return posted_;
}

std::vector<HeadlessWindowHost::Invalidation> HeadlessWindowHost::invalidations() const {
    std::lock_guard lock(mutex_);
    return invalidated_;
}

void HeadlessWindowHost::clearRecords() {
    std::lock_guard lock(mutex_);
    posted_.clear();
    invalidated_.clear();
}

} // namespace vrn::ui
