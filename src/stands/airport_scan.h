// The add-on airport scan: walks the installed Official (MSFS 2020) and Community packages for
// BGL files with an airport section, hands each to a task of its own, writes the scan report
// AirportsScanLog.txt, packs the files for offline learning and switches SCAN_AIRPORTS off.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "stands/airport_scan_session.h"

namespace vrn {

// The whole scan, on the start-up thread of a run. Filesystem errors of the status queries and
// of the tblo folder reach the caller. A scan cut short by a stop flag leaves SCAN_AIRPORTS on.
void gf_scanAddonAirports();

// One scan of the folder list with its report and packing; true when airports/my_thirdparty
// holds a file afterwards (lf_runAirportScan).
bool gf_runAirportScan(const std::vector<std::filesystem::path>& folders);

// The walk of one folder with its tasks (lf_scanFolderForAirports).
void gf_scanFolderForAirports(const std::shared_ptr<AirportScanSession>& session,
                              const std::filesystem::path& folder);

// A path the walk leaves alone: 250 or more UTF-16 units, or a skip word in its lower-cased text.
bool gf_skipScanPath(const std::filesystem::path& path);

// The report file, output/info/AirportsScanLog.txt.
std::filesystem::path gf_airportsScanLogPath();

} // namespace vrn
