// The user's simulator installation: its packages folder (holding Community and Official or
// Official2024) for the simulator chosen in SIM_CHOICE, found from the Steam folder or the
// InstalledPackagesPath of UserCfg.opt; the user's data folders; opening folders in the shell.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace vrn {

// The roaming application-data folder; empty (with the warning "Could not find the AppData
// path") when the system names none.
std::filesystem::path gf_appDataPath();
// The local application-data folder; empty (with "Could not find the Local AppData path").
std::filesystem::path gf_localAppDataPath();

// Names of the chosen simulator (msfs2020Selected): its store package family, its folder under
// the roaming application-data folder, and its official packages folder.
std::string_view gf_msfsPackageFamily();
std::string_view gf_msfsSteamFolder();
std::string_view gf_msfsOfficialFolder();

// Finds the chosen simulator's packages folder (Steam first, then UserCfg.opt), stores it in
// MSFS_INSTALL_PATH or MSFS_2024_INSTALL_PATH (saved at once) and in ALL_INSTALL_PATH (shown).
// False when none is found. A candidate that cannot be read is skipped with a log line.
bool gf_detectMsfsPackagesPath();

// The chosen simulator's install-path setting joined with `name` ("Community", "Official").
std::filesystem::path gf_simPackagesPath(std::string_view name);

// Status queries of the detection go through this hook so that tests (which run as root) can
// make a candidate unreadable. nullptr restores std::filesystem::status.
using PathStatusFn = std::filesystem::file_status (*)(const std::filesystem::path&, std::error_code&);
void gf_setSimPathStatusHook(PathStatusFn hook);
// The status of a path through that hook; the install path typed into the window is examined
// with it too.
std::filesystem::file_status gf_simPathStatus(const std::filesystem::path& path, std::error_code& error);

// Opens the folder that contains `path` in the shell; false when the path does not exist or the
// shell reports a failure.
bool gf_openWithShell(const std::filesystem::path& path);
// Opens the folder of parameters.xml; a message box on failure.
bool gf_openParametersFolder();
// Opens the folder of docs/Manual.pdf below the working folder; a message box on failure.
bool gf_openManual();

} // namespace vrn
