#include "stands/airport_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <future>
#include <utility>

#include <fmt/format.h>

#include "core/files.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/scan_tasks.h"
#include "core/settings.h"
#include "core/settings_file.h"
#include "core/sim_paths.h"
#include "core/textfile.h"
#include "core/window_state.h"
#include "stands/airport_scan_task.h"
#include "stands/bgl_records.h"
#include "stands/tblo_zip.h"

namespace vrn {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxPathUnits = 250;
constexpr std::string_view kProblem = "===> ";

struct FolderWalk {
    std::shared_ptr<AirportScanSession> session;
    std::string folderText;
    std::deque<std::future<void>> pending;
};

// True the first time the scan meets a folder, by its device and inode: users link packages
// from other drives into Community, and a link to a sibling package or to a folder above would
// otherwise scan a package twice or walk in circles.
bool lf_firstVisit(AirportScanSession& session, const fs::path& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0)
        return false;
    return session.walkedFolders.emplace(status.st_dev, status.st_ino).second;
}

std::string lf_lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// UTF-16 units of a UTF-8 text: one per character, two for characters beyond the BMP. A byte
// that starts no valid sequence counts as one unit.
std::size_t lf_utf16Units(std::string_view text) {
    std::size_t units = 0;
    for (unsigned char byte : text) {
        if ((byte & 0xC0) == 0x80)
            continue;
        units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

bool lf_isBglFile(const fs::path& path) {
    return lf_lowerAscii(path.extension().string()) == ".bgl";
}

bool lf_excludedFile(const fs::path& path) {
    static constexpr std::string_view excluded[] = {"statics", "afcad updates", "_heliports"};
    const std::string& text = path.native();
    return std::any_of(std::begin(excluded), std::end(excluded),
                       [&](std::string_view part) { return text.find(part) != std::string::npos; });
}

// Takes the oldest task's result; throws on a time-out or the task's own exception. The future
// leaves the pending list in every case; a task that timed out runs on.
void lf_collectOldest(FolderWalk& walk) {
    std::future<void> future = std::move(walk.pending.front());
    walk.pending.pop_front();
    if (future.wait_for(walk.session->options.taskWait) != std::future_status::ready)
        throw std::runtime_error("Future wait timed out after 10 seconds");
    future.get();
}

// Starts the task of one file; false when the wait for a slot ended on a stop.
bool lf_startTask(FolderWalk& walk, const fs::path& path) {
    const auto& session = walk.session;
    // However long the running tasks hang, no task starts past the limit.
    if (!gf_waitForFreeScanTaskSlot())
        return false;
    auto task =
        std::make_shared<std::packaged_task<void()>>([session, path] { gf_processBglFile(session, path); });
    std::future<void> future = task->get_future();
    session->taskStarted();
    try {
        gf_startScanThread([task] { (*task)(); });
    } catch (...) {
        session->taskEnded();
        throw;
    }
    runningScanTasks.fetch_add(1);
    walk.pending.push_back(std::move(future));
    if (walk.pending.size() > static_cast<std::size_t>(std::max(scanTaskLimit.load(), 1))) {
        const std::size_t pending = walk.pending.size();
        try {
            lf_collectOldest(walk);
        } catch (const std::exception& e) {
            session->addToScanLog(fmt::format("{} airports search aborted, futs inner,\n{}\n{}\n{}", kProblem,
                                              e.what(), pending, gf_pathToValidUtf8(path)));
        }
    }
    return true;
}

// Walks one folder depth first in listing order; errors while listing pass the entry over.
// False when a stop ends the whole walk.
bool lf_walk(FolderWalk& walk, const fs::path& folder) {
    const auto& folderError = walk.session->options.folderError;
    std::error_code ec = folderError ? folderError(folder) : std::error_code();
    if (ec)
        return true;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        bool descend = false;
        try {
            if (gf_skipScanPath(path))
                continue;
            std::error_code typeError;
            if (it->is_directory(typeError)) { // links are followed
                descend = lf_firstVisit(*walk.session, path);
            } else if (it->is_regular_file(typeError) && lf_isBglFile(path) && !lf_excludedFile(path) &&
                       gf_hasAirportSection(path)) {
                if (gf_stopping() || !lf_startTask(walk, path))
                    return false;
            }
        } catch (const std::exception& e) {
            walk.session->addToScanLog(fmt::format("{} airports search in folder {} aborted, cause: {}",
                                                   kProblem, walk.folderText, e.what()));
        }
        if (descend && !lf_walk(walk, path))
            return false;
    }
    return true;
}

// The status of a listed folder; a status that cannot be read is the caller's error.
fs::file_status lf_listedStatus(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec && status.type() != fs::file_type::not_found)
        throw fs::filesystem_error("status", path, ec);
    return status;
}

void lf_scanAirportFolders(const std::shared_ptr<AirportScanSession>& session,
                           const std::vector<fs::path>& folders) {
    for (const fs::path& folder : folders) {
        if (folder.empty())
            continue;
        const fs::file_status status = lf_listedStatus(folder);
        if (!fs::exists(status)) {
            gf_setInfoMessage(gf_pathToValidUtf8(folder) + " does not exist, skipped!", true);
            continue;
        }
        if (!fs::is_directory(status)) {
            gf_setInfoMessage(gf_pathToValidUtf8(folder) + " is not a folder name, skipped!", true);
            continue;
        }
        gf_scanFolderForAirports(session, folder);
    }
}

void lf_rescanAirports(const std::vector<fs::path>& folders) {
    if (msfs2020Selected.load())
        gf_removeFilesFromDirectory(airportsFolder / "my_simaddon");
    gf_removeFilesFromDirectory(airportsFolder / "my_thirdparty");
    if (!gf_runAirportScan(folders))
        gf_setInfoMessage("Warning: Scan has not found any add-on airports", true);
    if (gf_stopping())
        return; // not complete: the next start scans again
    SCAN_AIRPORTS.setAndSave(false);
    SCAN_AIRPORTS.updateCheckBox();
    gf_repaintOptionsBand();
}

// An empty tblo folder for the scan: emptied when it exists, created when not.
void lf_prepareTbloFolder() {
    const fs::file_status status = lf_listedStatus(tbloFolder);
    if (fs::exists(status))
        gf_removeFilesFromDirectory(tbloFolder);
    else
        fs::create_directory(tbloFolder);
}

} // namespace

fs::path gf_airportsScanLogPath() {
    return outputFolder / "info" / "AirportsScanLog.txt";
}

bool gf_skipScanPath(const fs::path& path) {
    static constexpr std::string_view skipWords[] = {
        "fs-base",       "tutorials",           "aircraft",   "bushtrip",
        "discovery",     "point-of-interest",   "simobjects", "vcockpits",
        "aig-aitraffic", "justflight-aircraft", "fsltl",      "gsx-pro",
        "gsx-world",     "landingchallenge"};
    const std::string text = gf_pathToUtf8(path);
    if (lf_utf16Units(text) >= kMaxPathUnits)
        return true;
    const std::string lower = lf_lowerAscii(text);
    return std::any_of(std::begin(skipWords), std::end(skipWords),
                       [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

void gf_scanFolderForAirports(const std::shared_ptr<AirportScanSession>& session, const fs::path& folder) {
    FolderWalk walk{session, gf_pathToValidUtf8(folder), {}};
    session->addToScanLog(fmt::format("Scanning for {} airports in {}", "addon ", walk.folderText));
    if (lf_firstVisit(*session, folder))
        lf_walk(walk, folder);
    if (gf_stopping()) {
        walk.pending.clear(); // a stop waits for no task: the closed session keeps them from writing
        return;
    }
    while (!walk.pending.empty()) {
        try {
            lf_collectOldest(walk);
        } catch (const std::exception& e) {
            session->addToScanLog(fmt::format("{} airports search in {} aborted, futs outer error: {}",
                                              kProblem, walk.folderText, e.what()));
        }
    }
}

bool gf_runAirportScan(const std::vector<fs::path>& folders) {
    gf_logFlush("The scan will search {} folder{}", folders.size(),
                gf_plural(static_cast<std::int64_t>(folders.size())));
    const fs::path reportPath = gf_airportsScanLogPath();
    std::error_code ec;
    fs::remove(reportPath, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        gf_log("problems with removing previous files (maybe still open?): " + ec.message());
    g_tbloAirportCount = 0;
    const auto session = std::make_shared<AirportScanSession>(gf_airportScanOptions());

    lf_scanAirportFolders(session, folders);

    // The counter is shared with the livery scan; the report waits for this scan's own tasks.
    // One bound for both waits: a task stalled while writing holds the report no longer.
    const auto deadline = std::chrono::steady_clock::now() + session->options.taskWait;
    const std::int32_t running = session->waitForTasks(deadline);
    if (running > 0)
        session->addToScanLog(fmt::format("{}{} airport scan task{} still running, left out of this report",
                                          kProblem, running, gf_plural(running)));
    const std::vector<std::string> lines = session->close(deadline);
    fs::create_directories(reportPath.parent_path(), ec);
    gf_writeLines(lines, reportPath);
    gf_log("{} written", gf_pathToUtf8(reportPath));
    gf_clearInfoMessage();

    gf_packUnknownAirports(gf_listThirdPartyXmlFiles());
    return gf_countFiles(airportsFolder / "my_thirdparty") > 0;
}

void gf_scanAddonAirports() {
    gf_setInfoMessage("Scanning for addon airports ...");
    gf_logFlush("\n++++++++++++++++++++++++ airports scan {} starts +++++++++++++++++++++++++++++",
                "automatic ");
    lf_prepareTbloFolder();
    std::vector<fs::path> folders;
    if (msfs2020Selected.load())
        folders.push_back(gf_simPackagesPath("Official"));
    folders.push_back(gf_simPackagesPath("Community"));
    lf_rescanAirports(folders);
    if (g_tbloAirportCount.load() == 0) {
        std::error_code ec;
        fs::remove_all(tbloFolder, ec);
        if (ec)
            gf_logWarning("remove({}) failed: {}", gf_pathToUtf8(tbloFolder), ec.message());
    }
    gf_repaintStatusBand();
    gf_logFlush("-------------------------- airports scan ends    ----------------------------\n");
}

} // namespace vrn
