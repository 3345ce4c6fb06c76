/*
 * Turns the findings collected in a ScanSession into text reports in the errors and info folders,
 * with log lines that say where to look. A scan first calls gf_removeScanFiles to clear earlier
 * output, then gf_refreshDontUseTitles for the titles its session is built with, and
 * gf_writeScanReports at its end. Report lines pass through lf_writeReport to a ReportWrites,
 * which writes them on other threads while the next report is prepared.
 */
#include "liveries/scan_reports.h"

#include <algorithm>
#include <future>
#include <memory>
#include <system_error>
#include <utility>

#include "core/files.h"
#include "core/log.h"
#include "core/textfile.h"
#include "liveries/regcodes.h"
#include "refdata/decrypt.h"

namespace vrn {

namespace fs = std::filesystem;

namespace {

const char* const kInvalidAirlineCodes = "InvalidAirlineCodes.txt";
const char* const kInvalidAircraftCodes = "InvalidAircraftCodes.txt";
const char* const kFixes = "Fixes.txt";
const char* const kInvalidCfgFiles = "InvalidAircraftCfgFiles.txt";
const char* const kIncompleteSections = "IncompleFltsimSections.txt";
// This name and kConversions go to the info folder, the names above to the errors folder.
const char* const kNoFltsimSection = "AircraftCfgWithNoFltsimSection.txt";
const char* const kConversions = "AirlineModelConversions.txt";

// Makes the errors folder when nothing exists at its path. create_directory adds a single level,
// so outputFolder must already be there.
void lf_ensureErrorsFolder() {
    const fs::path folder = gf_scanErrorsFolder();
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    // A missing path can set ec too, so not_found is let through to be created below and only
    // other status failures throw.
    if (ec && status.type() != fs::file_type::not_found)
        throw fs::filesystem_error("exists", folder, ec);
    if (status.type() == fs::file_type::not_found) {
        fs::create_directory(folder, ec);
        if (ec)
            throw fs::filesystem_error("create_directory", folder, ec);
    }
}

// The reports' atomic writes, run side by side so that their waits for the disk overlap; the
// destructor waits for every one, so no report is still being written once the scan returns.
class ReportWrites {
public:
    ReportWrites() = default;
    ReportWrites(const ReportWrites&) = delete;
    ReportWrites& operator=(const ReportWrites&) = delete;
    ~ReportWrites() {
        for (std::future<void>& write : writes)
            write.wait();
    }

    void add(std::vector<std::string> lines, fs::path path) {
        // The thread and this function share the job: lines moved into the lambda would be gone
        // when std::async throws, and the fallback below would have nothing to write.
        const auto job = std::make_shared<const std::pair<std::vector<std::string>, fs::path>>(
            std::move(lines), std::move(path));
        try {
            // std::launch::async starts the write at once; a deferred one would run only when the
            // destructor waits for it, one report after another.
            writes.push_back(
                std::async(std::launch::async, [job] { gf_writeLines(job->first, job->second); }));
        } catch (const std::system_error&) {
            // No thread to spare: the report is written here.
            gf_writeLines(job->first, job->second);
        }
    }

private:
    std::vector<std::future<void>> writes;
};

// Writes a report; a line holding a line break (a file name can) would read back as two and is
// left out with a warning.
void lf_writeReport(const std::vector<std::string>& lines, const fs::path& path, ReportWrites& writes) {
    std::vector<std::string> kept;
    kept.reserve(lines.size());
    for (const std::string& line : lines) {
        if (line.find_first_of("\r\n") == std::string::npos)
            kept.push_back(line);
        else
            gf_logWarning("{}: a line with a line break left out", path.string());
    }
    writes.add(std::move(kept), path);
}

// Creates the folder itself because gf_writeFixesFile calls it without lf_ensureErrorsFolder. The
// fixes are not sorted, unlike the lists that go through lf_sorted.
void lf_writeFixesFile(const ScanSession& session, ReportWrites& writes) {
    const fs::path path = gf_scanErrorsFolder() / kFixes;
    try {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec)
            throw fs::filesystem_error("create_directories", path.parent_path(), ec);
        lf_writeReport(session.fixes.lines(), path, writes);
    } catch (const std::exception& e) {
        gf_log("Error writing file {}: {}", path.string(), e.what());
    }
}

// Sorts a copy and leaves the session's list as it is. The order is by bytes, so "B" comes before
// "a".
std::vector<std::string> lf_sorted(const ReportList& list) {
    std::vector<std::string> lines = list.lines();
    std::sort(lines.begin(), lines.end());
    return lines;
}

} // namespace

fs::path gf_scanErrorsFolder() {
    return outputFolder / "errors";
}
fs::path gf_scanInfoFolder() {
    return outputFolder / "info";
}

void gf_removeScanFiles() {
    const fs::path errors = gf_scanErrorsFolder();
    // The errors folder comes last because fs::remove deletes a directory only when it is empty;
    // any other file in it keeps it in place and leads to the log line below.
    const fs::path paths[] = {gf_scanInfoFolder() / kNoFltsimSection,
                              gf_inlineRegcodesPath(),
                              errors / kInvalidAirlineCodes,
                              errors / kInvalidAircraftCodes,
                              errors / kFixes,
                              errors / kInvalidCfgFiles,
                              errors / kIncompleteSections,
                              errors};
    for (const fs::path& path : paths) {
        std::error_code ec;
        // A path that does not exist sets no error. A real failure is logged and ends the loop, so
        // the paths after it stay, but the scan goes on.
        fs::remove(path, ec);
        if (ec) {
            gf_log("problems with removing previous files: {}",
                   fs::filesystem_error("remove", path, ec).what());
            return;
        }
    }
}

// The shared title list is cleared before and after, so the caller's copy holds what this call
// read. An exception only ends the reading with a warning; titles read before it are still
// returned.
std::vector<std::string> gf_refreshDontUseTitles() {
    gf_clearDontUseTitles();
    try {
        // When decryption returns false, this source is skipped and the regcode folder is still
        // read; an exception skips the folder as well.
        if (gf_streamDecrypt(gf_aigRegcodesEncPath(), gf_aigRegcodesXmlPath())) {
            // The decrypted reference data never stays behind, not even when reading fails.
            const PlainFileGuard plain(gf_aigRegcodesXmlPath());
            gf_readAigDontUseTitles(gf_aigRegcodesXmlPath());
        }
        if (gf_countFiles(gf_regcodeFolder()) > 0)
            gf_readFolderDontUseTitles(gf_regcodeFolder());
    } catch (const std::exception& e) {
        gf_logWarning("exception: {}", e.what());
    }
    std::vector<std::string> titles = dontUseTitles;
    gf_clearDontUseTitles();
    return titles;
}

// Returns only after the write has finished, since the destructor of writes waits for it.
void gf_writeFixesFile(const ScanSession& session) {
    ReportWrites writes;
    lf_writeFixesFile(session, writes);
}

void gf_writeScanReports(const ScanSession& session) {
    // Its destructor also runs when a later step throws, so started writes are waited for in
    // either case. A log line below can appear before its report is complete.
    ReportWrites writes;
    const fs::path errors = gf_scanErrorsFolder();
    // Files without an fltsim section and conversions are left out here: they count as
    // information, so a scan with only those logs "No errors".
    const bool anyError = !session.invalidAirlineCodes.empty() || !session.invalidAircraftCodes.empty() ||
                          !session.fixes.empty() || !session.invalidCfgFiles.empty() ||
                          !session.incompleteSections.empty();
    gf_log(std::string_view(anyError ? "\nErrors:" : "\nNo errors"));

    if (!session.invalidAirlineCodes.empty()) {
        const auto lines = lf_sorted(session.invalidAirlineCodes);
        lf_ensureErrorsFolder();
        const fs::path path = errors / kInvalidAirlineCodes;
        lf_writeReport(lines, path, writes);
        const auto count = static_cast<std::int64_t>(lines.size());
        gf_log("{} invalid airline code{}, see {}", count, gf_plural(count), path.string());
    }
    if (!session.invalidAircraftCodes.empty()) {
        const auto lines = lf_sorted(session.invalidAircraftCodes);
        lf_ensureErrorsFolder();
        const fs::path path = errors / kInvalidAircraftCodes;
        lf_writeReport(lines, path, writes);
        const auto count = static_cast<std::int64_t>(lines.size());
        gf_log("{} invalid model code{}, see {}", count, gf_plural(count), path.string());
    }
    if (!session.fixes.empty()) {
        lf_ensureErrorsFolder();
        lf_writeFixesFile(session, writes);
        gf_log("{} code fixes, see {}", session.fixes.size(), (errors / kFixes).string());
    }
    if (!session.invalidCfgFiles.empty()) {
        const auto lines = lf_sorted(session.invalidCfgFiles);
        lf_ensureErrorsFolder();
        const fs::path path = errors / kInvalidCfgFiles;
        lf_writeReport(lines, path, writes);
        gf_log("{} invalid aircraft.cfg files, see {}", lines.size(), path.string());
    }
    if (!session.incompleteSections.empty()) {
        auto lines = lf_sorted(session.incompleteSections);
        // Counted before duplicates go: for the lines a, a, b the log says 3 and the file lists 2.
        // std::unique drops only equal neighbours, so it relies on the sorting done by lf_sorted.
        const std::size_t count = lines.size();
        lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
        lf_ensureErrorsFolder();
        const fs::path path = errors / kIncompleteSections;
        lf_writeReport(lines, path, writes);
        gf_log("{} incomplete [fltsim.x] sections, see {}", count, path.string());
    }

    gf_log("\nInformation:");
    if (!session.noFltsimFiles.empty()) {
        const auto lines = lf_sorted(session.noFltsimFiles);
        const fs::path path = gf_scanInfoFolder() / kNoFltsimSection;
        lf_writeReport(lines, path, writes);
        gf_log("{} empty aircraft.cfg files, see {}", lines.size(), path.string());
    }
    // Left unsorted so that the lines of one livery stay together, in the order cargo, airl, model
    // in which lf_applyRegistration adds them.
    if (!session.conversions.empty()) {
        const fs::path path = gf_scanInfoFolder() / kConversions;
        lf_writeReport(session.conversions, path, writes);
        gf_log("{} liveries updated with real live data from dbase, see {}", session.conversions.size(),
               path.string());
    }
}

} // namespace vrn
