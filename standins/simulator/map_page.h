// vorn-simulator's map: one self-contained page that shows its objects around the user aircraft.
#pragma once

namespace vsim {

// HTML with a canvas and its script; it polls /objects and /state of the same server.
extern const char* const kMapPage;

// The range the map opens at: the smallest of 1, 2, 5, 10, 20, 50, 100 and 200 nm whose outer
// ring holds an object that far from the user with a margin for its symbol and tail (200 for
// anything farther).
double gf_mapRangeNm(double farthestNm);

} // namespace vsim
