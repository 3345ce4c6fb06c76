// The whole program on a given window system: configuration, the installers, the engine with its
// main loop, the window's entry and message loop, and what follows the loop. main() adds only the
// process-wide steps; tests call this in their own process on the headless host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/window.h"

namespace vrn {

class TrafficEngine;

// The engine's part of two window controls, run on the run's thread (the window posts them):
// NAV_LIGHTS_WHILE_PARKED switches the nav lights of the active static and parked live aircraft,
// a lower MAX_LIVE_SEL removes the farthest active live aircraft down to the new maximum.
void gf_setParkedNavLights(TrafficEngine& engine, bool on);
void gf_limitLiveAircraft(TrafficEngine& engine, std::int32_t maximum);

// The entry's code: -1 for a second instance, else the message loop's.
int gf_runVorn(const std::vector<std::string>& arguments, ui::WindowHost& host);

} // namespace vrn
