#include "platform/ui/window.h"

namespace vrn::ui {

Control::~Control() = default;
WindowHost::~WindowHost() = default;

} // namespace vrn::ui
