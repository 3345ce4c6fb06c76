// Per-category values of the motion in the air and on the runway. Angles are kept in radians.
// A category missing from a table throws std::out_of_range "invalid unordered_map<K, T> key".
#pragma once

#include <cstdint>
#include <optional>

#include "core/enums.h"

namespace vrn {

double gf_liftOffSpeed(AcCategory category);   // kt
double gf_bankLimit(AcCategory category);      // rad
double gf_bankRate(AcCategory category);       // rad per tick
double gf_pitchRateLimit(AcCategory category); // rad per tick

// How long after its parked report a landed aircraft that leaves its stand still counts as
// towed (ticks); categories that are never towed have none.
std::optional<std::int32_t> gf_towedWindowTicks(AcCategory category);

} // namespace vrn
