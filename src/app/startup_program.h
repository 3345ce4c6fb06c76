// The whole program on a given window system: configuration, the installers, the engine with its
// main loop, the window's entry and message loop, and what follows the loop. main() adds only the
// process-wide steps; tests call this in their own process on the headless host.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/window.h"

namespace vrn {

// The entry's code: -1 for a second instance, else the message loop's.
int gf_runVorn(const std::vector<std::string>& arguments, ui::WindowHost& host);

} // namespace vrn
