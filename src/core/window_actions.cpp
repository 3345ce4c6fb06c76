/*
 * Keeps one process-wide implementation of the window's actions behind an atomic shared pointer,
 * with a do-nothing object standing in whenever none is installed.
 */
#include "core/window_actions.h"

#include <atomic>

namespace vrn {

namespace {

std::shared_ptr<WindowActions> lf_noActions() {
    static const auto none = std::make_shared<WindowActions>();
    return none;
}

std::atomic<std::shared_ptr<WindowActions>> installedActions{lf_noActions()};

} // namespace

void gf_setWindowActions(std::shared_ptr<WindowActions> actions) {
    installedActions.store(actions ? std::move(actions) : lf_noActions());
}

std::shared_ptr<WindowActions> gf_windowActions() {
    return installedActions.load();
}

} // namespace vrn
