// The plain-text reports of a livery scan (output/errors and output/info) and the titles the
// scan must leave out. All of it runs on the scanning thread, before the walk or after every
// task has delivered.
#pragma once

#include <filesystem>
#include <vector>

#include "liveries/scan_session.h"

namespace vrn {

std::filesystem::path gf_scanErrorsFolder(); // output/errors
std::filesystem::path gf_scanInfoFolder();   // output/info

// Removes the reports of the previous scan and then the errors folder itself. The first removal
// that fails ends the removals with one log line; never throws. The scanned-liveries file is not
// touched here: it is replaced only by a complete new one, or removed by a scan that finds nothing.
void gf_removeScanFiles();

// The don't-use titles of the AI registration-code file (decrypted for the moment of reading)
// and of the user's registration-code files; failures are logged, never thrown.
std::vector<std::string> gf_refreshDontUseTitles();

// Writes the error and information reports from the session, with their log lines. Throws
// std::filesystem::filesystem_error when output/errors cannot be examined or created.
void gf_writeScanReports(const ScanSession& session);

// Writes Fixes.txt; failures are logged, never thrown.
void gf_writeFixesFile(const ScanSession& session);

} // namespace vrn
