// Learned files: what the traffic engine learned about the park airport's stands (changed radii
// and cargo flags, observed uses, the park settings of the moment), and handmade files that
// replace the stand file's stands. They lie in airports\learned\{stock,simaddon,thirdparty\PUBLISHER}.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "stands/park_airport.h"

namespace vrn {

// The learned file of a stand-file path (as gf_resolveApfPath gives it) and the stand file's
// publisher, as a path text with backslashes; "" when it has none. A publisher becomes a folder
// only as one plain name (warned otherwise); a generated file of my_thirdparty without publisher
// has its learned file directly in airports\learned\thirdparty.
std::string gf_learnedApfPath(std::string_view standFilePath, std::string_view publisher);

// Merges the learned file over park.stands, applies its park settings and sets
// park.qualityFactors from the stands it leaves; reports through the log and the status line
// only. A handmade file replaces the stands only when all of them read.
// A file that does not read whole (it does not load, its header is refused, or an error ends
// the read) sets park.learnedFileKept, so that it is not saved over.
void gf_readLearned(const std::filesystem::path& path, ParkAirportState& park);

} // namespace vrn
