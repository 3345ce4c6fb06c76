// Where a scanned airport's stands come from: a link file naming the stand file of the maker's
// archive for the scenery's publisher, or a stand file generated from the BGL file's stands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/stand.h"
#include "stands/airport_scan_session.h"

namespace vrn {

// Finds the publisher (filling publisher, manufacturer, creator and the cut bglPath of apf) and,
// when the archive holds the airport for it, writes the link file. archivedCount is the
// archived file's stand count (0 when unknown). True when linked.
bool linkToArchive(Apf& apf, std::int32_t& archivedCount, const std::filesystem::path& bglPath,
                   AirportScanSession::Writer& writer);

// Writes the generated stand file of an airport with stands (mode 1) and reports it.
void generateApf(Apf& apf, int helipadCounter, AirportScanSession::Writer& writer);

// Whether an archive entry ("EGLL120") is the airport's; its digits become archivedCount.
bool matchArchivedEntry(std::string_view publisher, const Apf& apf, std::int32_t& archivedCount,
                        std::string_view entry);

// The BGL path from its Community or Official folder on, so that a stand file sent to the maker
// never carries the user's own folders; the file name alone when neither is on the path. In
// valid UTF-8 (gf_pathToValidUtf8), since the file is sent to the maker.
std::string gf_packageRelativeBglPath(const std::filesystem::path& bglPath);

} // namespace vrn
