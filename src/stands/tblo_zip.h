// Offline learning: the stand files that the scan generated for other publishers' sceneries and
// that can be told apart by publisher are packed into tblo/tblo.zip, which the user is asked to
// mail to the maker; the window's tblo button opens it. The count of packed files is
// g_tbloAirportCount (core/window_state.h): 0 when none, or when the zip failed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vrn {

// The ICAO codes of the generated stand files in airports/my_thirdparty, in listing order.
std::vector<std::string> gf_listThirdPartyXmlFiles();

// Copies the files worth learning into tblo, removes the packed ones that also have a link
// file, zips tblo and announces the zip (lf_packUnknownAirports).
void gf_packUnknownAirports(const std::vector<std::string>& codes);

// Packs the regular files directly in tblo into the zip (lf_zipFolder); true when the zip holds
// at least one file and has a size above 0.
bool gf_zipTbloFolder(const std::filesystem::path& zipPath);

// A whole file's bytes, or nothing when it cannot be read (lf_readFileBytes).
std::optional<std::string> gf_readFileBytes(const std::filesystem::path& path);

} // namespace vrn
