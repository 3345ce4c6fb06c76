// The folder scan of a livery scan: walks each folder of the scan's list for aircraft.cfg files,
// parses each file in a task of its own on the scan's threads (at most scanTaskLimit at once), collects the
// liveries in walk order, corrects them from the registration database, filters, sorts and de-duplicates
// them, and writes LiveriesScanned.xml and the report files.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/livery_data.h"
#include "liveries/scan_session.h"

namespace vrn {

// How a scan ended.
enum class ScanOutcome {
    written,      // liveries found, LiveriesScanned.xml and the reports written
    nothingFound, // the walk ended without any livery; the old LiveriesScanned.xml is removed
    stopped,      // a stop flag ended the scan early: nothing is written, the old file stays
};

// Seams of the scan for tests; set on the scanning thread before a scan.
struct ScanOptions {
    // The longest wait for the oldest task; a task not done by then is given up.
    std::chrono::milliseconds taskWait{10000};
    // Runs on a task's thread before its file is read.
    std::function<void(const std::filesystem::path&)> beforeTask;
    // An error for listing a folder (the walk and the Community folder): tests run as root and
    // cannot make a folder unreadable. Empty: no injected errors.
    std::function<std::error_code(const std::filesystem::path&)> folderError;
};
ScanOptions& gf_scanOptions();

// The injected listing error of a folder, if any.
std::error_code gf_injectedFolderError(const std::filesystem::path& folder);

// The whole scan of the folder list (folder index = position among the existing folders, at most
// 10). Throws what the report writer throws, a filesystem error when the status of a listed
// folder cannot be read, and std::runtime_error when LiveriesScanned.xml could not be written.
ScanOutcome gf_scanLiveryFolders(const std::vector<std::filesystem::path>& folders);

// The walk of one folder with its tasks; appends the liveries in walk order. Logs its failures.
void gf_searchLiveriesInFolder(const std::shared_ptr<ScanSession>& session, int folderIndex,
                               const std::filesystem::path& folder, std::list<LiveryData>& liveries);

// Takes cargo flag, airline (operator first) and model from the registration database for
// every livery with a registration; one conversion line per changed field.
void gf_applyRegistrationData(std::list<LiveryData>& liveries, std::vector<std::string>& conversions);

// For each airline and model, keeps only the liveries of the first folder that has them.
void gf_keepFirstFolderPerModel(std::list<LiveryData>& liveries);

// Whether the walk enters a folder or file's path (UTF-8): none of the excluded texts and shorter
// than 250 bytes.
bool gf_walkEnters(std::string_view pathText);
// A file named aircraft.cfg in any case.
bool gf_isAircraftCfgName(const std::filesystem::path& path);

} // namespace vrn
