// vorn-simulator's map: one self-contained page that shows its objects around the user aircraft.
#pragma once

namespace vsim {

// HTML with a canvas and its script; it polls /objects and /state of the same server.
extern const char* const kMapPage;

} // namespace vsim
