// The task of one BGL file of the airport scan: reads the file whole, walks its airport records
// and, for each served airport, links it to the maker's archive or generates its stand file.
#pragma once

#include <filesystem>
#include <memory>

#include "stands/airport_scan_session.h"

namespace vrn {

// lf_processBGLfile: the task body. Logs an exception and passes it on to the task's future;
// on every way out lowers runningScanTasks (gf_scanTaskDone) and the session's own count once.
void gf_processBglFile(const std::shared_ptr<AirportScanSession>& session, const std::filesystem::path& path);

} // namespace vrn
