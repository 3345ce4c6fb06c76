// The simulator's packages folder, the user's data folders and opening folders in the shell.
#include "core/sim_paths.h"

#include <atomic>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/files.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/settings_file.h"
#include "core/textfile.h"
#include "platform/system/codepage.h"
#include "platform/system/known_folders.h"
#include "platform/system/shell.h"

namespace fs = std::filesystem;

namespace vrn {

namespace {

constexpr std::string_view kUserCfg = "UserCfg.opt";
constexpr std::string_view kPackagesKey = "InstalledPackagesPath";
constexpr std::string_view kDashboardFamily = "Microsoft.FlightDashboard_8wekyb3d8bbwe";

std::atomic<PathStatusFn> g_statusHook{nullptr};

bool lf_msfs2020() {
    return msfs2020Selected.load();
}

// The status of a path through the test hook. An error other than "not found" is logged and
// counts as a path that cannot be used, so the detection goes on with its next candidate.
fs::file_status lf_status(const fs::path& path) {
    std::error_code error;
    fs::file_status status = gf_simPathStatus(path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        gf_logWarning("MSFS detection, cannot read {}: {}", gf_pathToUtf8(path), error.message());
        return fs::file_status(fs::file_type::unknown);
    }
    if (error) {
        return fs::file_status(fs::file_type::not_found);
    }
    return status;
}

bool lf_isFolder(const fs::path& path) {
    return fs::is_directory(lf_status(path));
}

// A path read from a file of the simulator: UTF-8 as it stands, else the ANSI code page.
std::string lf_toUtf8(const std::string& bytes) {
    try {
        utf8_to_wide(bytes);
        return bytes;
    } catch (const std::exception&) {
        return gf_ansiToUtf8(bytes);
    }
}

// The four places of UserCfg.opt, in the order they are tried. A known folder that the system
// does not name gives no candidates (never a path relative to the working folder).
std::vector<fs::path> lf_userCfgCandidates() {
    fs::path local = gf_localAppDataPath();
    fs::path roaming = gf_appDataPath();
    std::vector<fs::path> candidates;
    if (!local.empty()) {
        candidates.push_back(local / "Packages" / gf_msfsPackageFamily() / "LocalCache" / kUserCfg);
    }
    if (!roaming.empty()) {
        candidates.push_back(roaming / gf_msfsSteamFolder() / kUserCfg);
    }
    if (!local.empty()) {
        candidates.push_back(local / "Packages" / kDashboardFamily / "LocalCache" / kUserCfg);
        candidates.push_back(local / "MSFSPackages" / kUserCfg);
    }
    return candidates;
}

// The packages folder that one UserCfg.opt names: nothing when the file cannot be read or
// names none; an empty path when it names a folder that does not exist.
std::optional<fs::path> lf_packagesPathFromUserCfg(const fs::path& file) {
    TextFile text(file);
    TextFile::ReadResult result = text.readLines(32);
    if (!result) {
        gf_logWarning("MSFS detection, cannot read {}: {}", gf_pathToUtf8(file), result.error);
        return std::nullopt;
    }
    for (const std::string& line : result.lines) {
        if (line.size() <= 20 || line.find(kPackagesKey) == std::string::npos) {
            continue;
        }
        std::string value = line;
        if (std::size_t open = line.find('"'); open != std::string::npos) {
            std::size_t close = line.find('"', open + 1);
            value = close == std::string::npos ? std::string() : line.substr(open + 1, close - open - 1);
        }
        value = lf_toUtf8(value);
        gf_log("UserCfg.opt: InstalledPackagesPath={}", value);
        fs::path path = gf_utf8ToPath(value);
        if (fs::exists(lf_status(path))) {
            return path;
        }
        return fs::path();
    }
    gf_log("UserCfg.opt: InstalledPackagesPath=???");
    return std::nullopt;
}

fs::path lf_steamPackagesPath() {
    fs::path roaming = gf_appDataPath();
    if (roaming.empty()) {
        return {};
    }
    fs::path path = roaming / gf_msfsSteamFolder() / "Packages";
    if (!fs::exists(lf_status(path))) {
        return {};
    }
    gf_log("Steam packages: {}", gf_pathToUtf8(path));
    return path;
}

// The folder named in the first usable UserCfg.opt. A candidate that cannot be read, or that
// names no folder, gives way to the next one.
fs::path lf_installedPackagesPath() {
    bool anyFound = false;
    for (const fs::path& candidate : lf_userCfgCandidates()) {
        fs::file_status status = lf_status(candidate);
        if (status.type() == fs::file_type::not_found) {
            gf_log("MSFS detection, not found: {}", gf_pathToUtf8(candidate));
            continue;
        }
        anyFound = true;
        if (status.type() == fs::file_type::unknown) {
            continue; // lf_status has said why
        }
        if (!fs::is_regular_file(status)) {
            gf_logWarning("MSFS detection, not a readable file: {}", gf_pathToUtf8(candidate));
            continue;
        }
        if (auto path = lf_packagesPathFromUserCfg(candidate)) {
            return *path;
        }
    }
    if (!anyFound) {
        gf_log("No UserCfg.opt found?");
    }
    return {};
}

bool lf_isValidPackagesFolder(const fs::path& path) {
    return !path.empty() && lf_isFolder(path) && lf_isFolder(path / "Community") &&
           lf_isFolder(path / gf_msfsOfficialFolder());
}

} // namespace

fs::file_status gf_simPathStatus(const fs::path& path, std::error_code& error) {
    PathStatusFn hook = g_statusHook.load();
    return hook != nullptr ? hook(path, error) : fs::status(path, error);
}

void gf_setSimPathStatusHook(PathStatusFn hook) {
    g_statusHook.store(hook);
}

fs::path gf_appDataPath() {
    if (auto folder = gf_knownFolder(KnownFolder::RoamingAppData)) {
        return *folder;
    }
    gf_logWarning("Could not find the AppData path");
    return {};
}

fs::path gf_localAppDataPath() {
    if (auto folder = gf_knownFolder(KnownFolder::LocalAppData)) {
        return *folder;
    }
    gf_logWarning("Could not find the Local AppData path");
    return {};
}

std::string_view gf_msfsPackageFamily() {
    return lf_msfs2020() ? "Microsoft.FlightSimulator_8wekyb3d8bbwe" : "Microsoft.Limitless_8wekyb3d8bbwe";
}

std::string_view gf_msfsSteamFolder() {
    return lf_msfs2020() ? "Microsoft Flight Simulator" : "Microsoft Flight Simulator 2024";
}

std::string_view gf_msfsOfficialFolder() {
    return lf_msfs2020() ? "Official" : "Official2024";
}

bool gf_detectMsfsPackagesPath() {
    fs::path found = lf_steamPackagesPath();
    if (!lf_isValidPackagesFolder(found)) {
        found = lf_installedPackagesPath();
        if (!lf_isValidPackagesFolder(found)) {
            return false;
        }
    }
    std::string text = gf_pathToUtf8(found);
    StringParameter& setting = lf_msfs2020() ? MSFS_INSTALL_PATH : MSFS_2024_INSTALL_PATH;
    setting.setAndSave(text);
    ALL_INSTALL_PATH.value = text;
    gf_setControlText(ALL_INSTALL_PATH);
    return true;
}

fs::path gf_simPackagesPath(std::string_view name) {
    const StringParameter& setting = lf_msfs2020() ? MSFS_INSTALL_PATH : MSFS_2024_INSTALL_PATH;
    return gf_utf8ToPath(setting.value.load()) / gf_utf8ToPath(name);
}

bool gf_openWithShell(const fs::path& path) {
    std::error_code error;
    if (!fs::exists(path, error)) {
        return false;
    }
    fs::path folder = fs::absolute(path, error).parent_path();
    if (error || folder.empty()) {
        return false;
    }
    return gf_shell()->open(folder);
}

bool gf_openParametersFolder() {
    if (gf_openWithShell(gf_parametersPath())) {
        return true;
    }
    gf_shell()->messageBox("Could not open folder with parameters.xml", "VORN", MessageBoxIcon::Warning);
    return false;
}

bool gf_openManual() {
    if (gf_openWithShell(docsFolder / "Manual.pdf")) {
        return true;
    }
    gf_shell()->messageBox("Could not open local folder with Manual", "VORN", MessageBoxIcon::Warning);
    return false;
}

} // namespace vrn
