// Where an airport's stand file lies: a generated file or a link file into the stand archive in
// airports/my_thirdparty or airports/my_simaddon, or for stock airports the archive alone; and the
// download of an archived file.
//
// Paths inside the program are texts with backslashes ("airports\my_thirdparty\EDDL.xml"), the
// form the learned-file rules match; they become native paths only at the file system
// (gf_nativePath). Archive paths use forward slashes ("archive/stock/EDDL.xml").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vrn {

// The folders as the path texts name them.
inline constexpr std::string_view kAirportsText = "airports";
inline constexpr std::string_view kMyThirdPartyText = "airports\\my_thirdparty";
inline constexpr std::string_view kMySimaddonText = "airports\\my_simaddon";
// The local copy of the park airport's downloaded stand file.
inline constexpr std::string_view kParkAirportCopyText = "airports\\park_airport.xml";
// The local copy of a destination airport's downloaded stand file, in the working folder.
inline constexpr std::string_view kDestinationCopyText = "airport.xml";

// CODE.xml and CODE.txt.
std::filesystem::path gf_apfXmlName(std::string_view icao);
std::filesystem::path gf_apfLinkName(std::string_view icao);

// A path text with backslash (or slash) separators as a native path relative to the working
// folder.
std::filesystem::path gf_nativePath(std::string_view text);

// The text without leading and trailing blanks (the blank character only).
std::string gf_trimBlanks(std::string_view text);

// A stand file can be found for the airport (existence only; a link file is not opened). A code
// that is no airport code gives false, logged.
bool gf_hasAirportFile(std::string_view icao);

// The airport's stand file: a usable link file or the stand file (CODE.xml or CODE.XML) of my_thirdparty,
// then of my_simaddon, then the stock archive path of a served airport with archived stands; "" when it has
// none or the code is no airport code (logged). File-system errors other than "not found" reach the caller.
std::string gf_resolveApfPath(std::string_view icao);

// Fetches an archive path into the local file: "" on success, else "failed to download: '{url}'"
// (logged), with no local file left behind. A failing removal raises the file-system error.
std::string gf_downloadApf(const std::string& archivePath, const std::filesystem::path& localFile);

} // namespace vrn
