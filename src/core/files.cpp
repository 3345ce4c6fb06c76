/*
 * Keeps the program's paths and does its file housekeeping: creating folders, clearing them,
 * listing or counting their files and saving one older generation of a file. The paths are built
 * on first use or by gf_initProgramPaths and handed out as copies under a mutex. Deletions of
 * existing program files go through one replaceable hook. Failures are treated in two ways:
 * creating folders and listing files throw, while clearing a folder and saving a generation log a
 * warning and let the caller go on.
 */
#include "core/files.h"

#include <atomic>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <unistd.h>

#include "core/log.h"
#include "core/program_state.h"
#include "platform/system/codepage.h"
#include "platform/system/known_folders.h"

namespace fs = std::filesystem;

namespace vrn {

namespace {

// Gives the standard removal the same plain function form as the hook, so that lf_removeFile can
// choose between the two in one expression.
bool lf_standardRemove(const fs::path& path, std::error_code& error) {
    return fs::remove(path, error);
}

std::atomic<RemoveFileFn> removeFileHook{nullptr};

bool lf_removeFile(const fs::path& path, std::error_code& error) {
    // Read once, so the null test and the call use the same pointer even if the hook is changed in
    // between.
    const RemoveFileFn hook = removeFileHook.load();
    return (hook != nullptr ? hook : lf_standardRemove)(path, error);
}

// The temporary file of a write that a crash cut short: the program writes each file to a
// hidden ".NAME....tmp" beside it and renames it over the target (gf_writeFileAtomically,
// gf_save1GenerationOf), and such a leftover is none of the folder's files.
bool lf_isTemporaryFile(const fs::path& path) {
    const std::string name = path.filename().native();
    // At least one character must stand between the leading dot and the ending: ".a.tmp" has six
    // characters and matches, "..tmp" has five and does not.
    return name.size() > 5 && name.front() == '.' && name.ends_with(".tmp");
}

std::mutex pathsMutex;
// The object is never changed after it is built; a new one replaces it as a whole, under
// pathsMutex.
std::shared_ptr<const ProgramPaths> programPaths;

std::shared_ptr<const ProgramPaths> lf_buildPaths() {
    auto paths = std::make_shared<ProgramPaths>();
    // Without the roaming folder all three paths stay empty, and gf_createDataFolder takes an
    // empty data folder as nothing to do.
    if (auto roaming = gf_knownFolder(KnownFolder::RoamingAppData)) {
        paths->dataFolder = *roaming / "VORN";
        paths->parametersPath = paths->dataFolder / "parameters.xml";
        paths->flightPlanFolder = paths->dataFolder / "orig_dest";
    } else {
        gf_logWarning("Could not find the AppData path");
    }
    return paths;
}

// The name with "0" inserted before the last dot of its file name; nothing without a dot.
std::optional<fs::path> lf_generationName(const fs::path& path) {
    // Only the last dot counts: "parameters.xml" becomes "parameters0.xml" and "a.b.xml" becomes
    // "a.b0.xml". The file stays in its folder.
    const std::string name = gf_pathToUtf8(path.filename());
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return std::nullopt;
    return path.parent_path() / gf_utf8ToPath(name.substr(0, dot) + "0" + name.substr(dot));
}

fs::file_status lf_statusOrThrow(const fs::path& path, const char* operation) {
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    // A missing path is an ordinary answer that the caller reads from the returned status; other
    // failures, such as a denied access, throw.
    if (error && error != std::errc::no_such_file_or_directory)
        throw fs::filesystem_error(operation, path, error);
    return status;
}

// Removes the regular files of folder that pass keep(); the shared body of the two clearers.
template <typename Filter> void lf_removeFiles(const fs::path& folder, Filter wanted) {
    const fs::file_status status = lf_statusOrThrow(folder, "status");
    // A folder that does not exist, or a path that is no folder, has nothing to remove and is no
    // error.
    if (!fs::is_directory(status))
        return;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        throw fs::filesystem_error("directory_iterator::directory_iterator", folder, error);
    // Stepping to the next entry can throw as well; both callers catch that. Subfolders are not
    // entered.
    for (const fs::directory_entry& entry : it) {
        const fs::file_status entryStatus = entry.status(error);
        if (error)
            throw fs::filesystem_error("directory_entry::status", entry.path(), error);
        if (!fs::is_regular_file(entryStatus) || !wanted(entry.path()))
            continue;
        // A result of false without an error means the file was already gone, which needs no
        // warning. A file that cannot be removed is logged and the loop goes on with the next one.
        if (!lf_removeFile(entry.path(), error) && error)
            gf_logWarning("Failed to remove {} ({})", gf_pathToUtf8(entry.path()), error.message());
    }
}

} // namespace

bool gf_removeFile(const fs::path& path, std::error_code& error) {
    return lf_removeFile(path, error);
}

void gf_setRemoveFileHook(RemoveFileFn hook) {
    removeFileHook.store(hook);
}

void gf_initProgramPaths() {
    // Built before the lock is taken, so the mutex is held only for the exchange.
    auto paths = lf_buildPaths();
    std::lock_guard lock(pathsMutex);
    programPaths = std::move(paths);
}

// Builds the paths if nobody has done so yet. The copy is made while the lock is held, so the
// caller's paths stay unchanged when gf_initProgramPaths later replaces the shared ones.
ProgramPaths gf_programPaths() {
    std::lock_guard lock(pathsMutex);
    if (!programPaths)
        programPaths = lf_buildPaths();
    return *programPaths;
}

fs::path gf_dataFolder() {
    return gf_programPaths().dataFolder;
}
fs::path gf_parametersPath() {
    return gf_programPaths().parametersPath;
}

void gf_createDataFolder() {
    const fs::path folder = gf_dataFolder();
    if (folder.empty() || fs::exists(lf_statusOrThrow(folder, "status")))
        return;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw fs::filesystem_error("create_directories", folder, error);
}

// Can be called at each start: folders that exist are skipped, and the first one that cannot be
// created ends the work with an exception.
void gf_createDataFolders() {
    const fs::path learned = airportsFolder / "learned";
    const fs::path folders[] = {outputFolder,
                                outputFolder / "info",
                                outputFolder / "errors",
                                airportsFolder,
                                learned,
                                learned / "stock",
                                learned / "simaddon",
                                learned / "thirdparty",
                                airportsFolder / "my_simaddon",
                                airportsFolder / "my_thirdparty",
                                inputFolder / "my_regcodes"};
    std::error_code error;
    for (const fs::path& folder : folders) {
        if (fs::is_directory(lf_statusOrThrow(folder, "status")))
            continue;
        fs::create_directories(folder, error);
        if (error)
            throw fs::filesystem_error("create_directories", folder, error);
    }
    // Two files that must not remain in the input folder. A missing one is skipped, but one that
    // cannot be deleted throws, unlike in the folder clearers.
    for (const char* name : {"AIG-regcodes0.xml", "AIG-regcodes00.xml"}) {
        const fs::path old = inputFolder / name;
        if (!fs::exists(lf_statusOrThrow(old, "exists")))
            continue;
        if (!lf_removeFile(old, error) && error)
            throw fs::filesystem_error("remove", old, error);
    }
}

// Returns true also when there is no file to save, since nothing is lost then. False means a name
// without a dot, an unreadable status or a failed copy; the reason is in the log.
bool gf_save1GenerationOf(const fs::path& path) {
    const auto target = lf_generationName(path);
    if (!target) {
        gf_logWarning("gf_save1GenerationOf: no dot in filename: {}", gf_pathToUtf8(path));
        return false;
    }
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        gf_logWarning("exists({}): {}", gf_pathToUtf8(path), error.message());
        return false;
    }
    if (!fs::exists(status))
        return true;

    // Copied beside the target first, so a failed copy never leaves a half-written generation.
    static std::atomic<unsigned> copies{0};
    // The process id and the counter keep simultaneous saves apart, as in
    // ".parameters0.xml.4711.0.tmp". The file lies in the target's folder because a rename works
    // only within one file system.
    const fs::path temporary =
        target->parent_path() /
        gf_utf8ToPath(fmt::format(".{}.{}.{}.tmp", gf_pathToUtf8(target->filename()), ::getpid(), copies++));
    // The rename runs only after a successful copy, and both steps report into the same error,
    // which is tested once below.
    if (fs::copy_file(path, temporary, fs::copy_options::overwrite_existing, error))
        fs::rename(temporary, *target, error);
    if (error) {
        // The clean-up has its own error code, so the reason for the failed copy is still there
        // for the warning.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        gf_logWarning("copy {} -> {} failed: {}", gf_pathToUtf8(path), gf_pathToUtf8(*target),
                      error.message());
        return false;
    }
    return true;
}

// Empties the folder of regular files but keeps its subfolders. A failure is logged and does not
// reach the caller, so some files may remain.
void gf_removeFilesFromDirectory(const fs::path& folder) {
    try {
        lf_removeFiles(folder, [](const fs::path&) { return true; });
    } catch (const std::exception& e) {
        gf_logWarning("{} exception: {}", "gf_removeFilesFromDirectory", e.what());
    }
}

void gf_removeXMLFilesFromDirectory(const fs::path& folder) {
    try {
        lf_removeFiles(folder, gf_hasXmlExtension);
    } catch (const std::exception& e) {
        gf_logWarning("{} exception: {}", "gf_removeXMLFilesFromDirectory", e.what());
    }
}

bool gf_hasXmlExtension(const fs::path& path) {
    // Only the letters a to z are raised, so the result does not depend on the locale: ".xml" and
    // ".Xml" both match.
    std::string extension = gf_pathToUtf8(path.extension());
    for (char& c : extension)
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return extension == ".XML";
}

// Throws when the folder is missing, unlike gf_countFiles, which returns 0. The order is whatever
// the file system delivers, so a caller that needs one must sort.
std::vector<fs::path> gf_listXmlFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && gf_hasXmlExtension(entry.path()))
            files.push_back(entry.path());
    }
    return files;
}

std::size_t gf_countFiles(const fs::path& folder) {
    if (!fs::exists(folder))
        return 0;
    std::size_t count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        // Leftovers of interrupted writes are excluded, otherwise a crash would raise the count.
        if (entry.is_regular_file() && !lf_isTemporaryFile(entry.path()))
            ++count;
    }
    return count;
}

std::string gf_formatObjectId(std::uint32_t objectId) {
    // The same id is written in decimal for the 2020 simulator and in lower-case hexadecimal
    // otherwise: 255 gives "255" or "ff".
    return msfs2020Selected.load() ? fmt::format("{}", objectId) : fmt::format("{:x}", objectId);
}

} // namespace vrn
