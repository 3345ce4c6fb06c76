// A window host without a window: keeps every control's state and records the posted messages
// and repaint requests, so that code calling into the window runs in tests and on machines
// without a display. Safe from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ui/window.h"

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

    HeadlessWindowHost();
    ~HeadlessWindowHost() override;

    void postMessage(std::uint32_t message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0) override;
    void invalidateRect(const Rect& rect, bool erase) override;
    ControlHandle createControl(ControlId id, ControlKind kind, const Rect& area,
                                std::string_view text) override;
    ControlHandle findControl(ControlId id) const override;

    // Delivers a message to a control's procedure as the window thread would (a key typed
    // into an edit box); 0 when the control does not exist or has no procedure.
    std::intptr_t sendToControl(ControlId id, std::uint32_t message, std::uintptr_t wParam = 0,
                                std::intptr_t lParam = 0);

    // What the tests look at.
    std::vector<PostedMessage> postedMessages() const;
    std::vector<Invalidation> invalidations() const;
    void clearRecords();

private:
    class HeadlessControl;
    mutable std::mutex mutex_;
    std::map<ControlId, std::unique_ptr<HeadlessControl>> controls_;
    std::vector<PostedMessage> posted_;
    std::vector<Invalidation> invalidated_;
};

} // namespace vrn::ui
