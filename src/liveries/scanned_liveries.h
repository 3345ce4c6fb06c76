// The scanned-liveries file output/LiveriesScanned.xml: the result of the last livery scan, from
// which every start-up builds the livery index.
//   <root><meta .../><liveries><liv airl= type= [cargo="true"] title= [atcid=]/>...</liveries></root>
#pragma once

#include <filesystem>
#include <future>
#include <list>
#include <vector>

#include <pugixml.hpp>

#include "core/livery_data.h"

namespace vrn {

// The liveries of the last scan (filled by the scan, sorted and de-duplicated) or of the file
// (filled at start-up). Used only on the start-up thread of a run.
extern std::list<LiveryData> scannedLiveries;

// output/LiveriesScanned.xml below the working folder.
std::filesystem::path gf_scannedLiveriesPath();

// Writes the liveries with the common header (this program's version and simulator), atomically,
// and logs "{} liveries in {}". Writes nothing for an empty list. False when saving failed.
bool gf_writeScannedLiveries(const std::list<LiveryData>& liveries,
                             const std::filesystem::path& path = gf_scannedLiveriesPath());

// The same, its atomic write (and the wait for the disk) left running on a thread of its own so
// that the caller can go on with other files: the log line comes at once, the future gives the
// result. A ready true for an empty list.
std::future<bool>
gf_startWritingScannedLiveries(const std::list<LiveryData>& liveries,
                               const std::filesystem::path& path = gf_scannedLiveriesPath());

// The same for a scan's records in the order of `order` (pointers into `records`): the writer's
// thread takes both over, builds the text there and frees the records after it, so that the
// scan goes on with its reports at once.
std::future<bool>
gf_startWritingScannedLiveries(std::list<LiveryData>&& records, std::vector<const LiveryData*>&& order,
                               const std::filesystem::path& path = gf_scannedLiveriesPath());

// Replaces `liveries` by the records of the file, stably sorted by airline, model and title, and
// logs "{} liveries read from {}". Throws UserErrorException 51 (missing or malformed file),
// 52 (no <liveries> below root), 999 (an element without airl, type or title; the records before
// it stay in the list) or 533 (no liveries at all).
void gf_readScannedLiveries(std::list<LiveryData>& liveries,
                            const std::filesystem::path& path = gf_scannedLiveriesPath());

// The records of an already loaded document, with the same checks as gf_readScannedLiveries;
// `path` only names the file in messages.
void gf_readScannedLiveriesDocument(const pugi::xml_document& document, std::list<LiveryData>& liveries,
                                    const std::filesystem::path& path);

} // namespace vrn
