// The main window's WM_COMMAND: clicks on push buttons and check boxes and new choices in the
// drop-down lists. Runs on the window thread; work on the engine's lists is handed to the run's
// thread (see RunNeighbours::postToEngine).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/ui/window.h"

namespace vrn {

// The selection-change notification of a drop-down list (high word of wParam).
inline constexpr std::uint16_t kSelectionChange = 1;

inline constexpr std::uintptr_t gf_commandParam(std::uint16_t id, std::uint16_t code = 0) {
    return static_cast<std::uintptr_t>(id) | (static_cast<std::uintptr_t>(code) << 16);
}

// True when one of the three handlers took the command; otherwise the options band is repainted
// and the default window procedure is to run.
bool lf_HandleWMCOMMAND(ui::WindowHost& window, std::uintptr_t wParam);
bool lf_handleButton(ui::WindowHost& window, std::uintptr_t wParam);
bool lf_handleCheckBox(ui::WindowHost& window, std::uint16_t controlId);
bool lf_handleComboBox(ui::WindowHost& window, std::uintptr_t wParam);

struct ComboChoice {
    int index = -1;
    std::string text;
};
// The selection of the list `id` when wParam reports a selection change of that list.
std::optional<ComboChoice> lf_getComboText(ui::WindowHost& window, std::uint16_t id, std::uintptr_t wParam);

} // namespace vrn
