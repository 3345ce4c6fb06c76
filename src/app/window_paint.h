// The main window's picture, drawn whole on every paint from the window state: the header, the
// status band with the simulator and data-service boxes, the labels beside the controls, the
// two park-airport rows and the status line. Window thread only.
#pragma once

#include <string_view>

#include "platform/ui/window.h"

namespace vrn {

namespace colours {
inline constexpr ui::Rgb black{0, 0, 0};
inline constexpr ui::Rgb white{255, 255, 255};
inline constexpr ui::Rgb red{255, 0, 0};
inline constexpr ui::Rgb green{50, 205, 50};
inline constexpr ui::Rgb yellow{255, 255, 0};
inline constexpr ui::Rgb grey{160, 160, 160};
inline constexpr ui::Rgb lightBlue{153, 204, 255};
} // namespace colours

// The constant third text of the header.
inline constexpr std::string_view kHeaderText = "live traffic for MSFS";

// One text with its top-left at (x, y). A text that is not UTF-8 is logged (unless stopping)
// and not drawn.
void gf_drawText(ui::Painter& painter, int x, int y, std::string_view text, ui::Rgb colour);

void gf_paintMainWindow(ui::Painter& painter);

} // namespace vrn
