// A new program version (its installer with release notes in the folder new_version) and the
// simaddon link package of MSFS 2024 (the link files in airports/my_simaddon).
#pragma once

#include <filesystem>
#include <string>

#include "core/version.h"

namespace vrn {

// Fetches and unpacks the installer archive of serverVersion; true only when
// install_new_version.exe ended up in new_version. The archive must hold exactly one file
// entry; nothing from it is run.
bool lf_downloadInstaller(const VersionData& serverVersion);

// After lf_downloadInstaller succeeded: release notes, README.txt, the folder shown in the
// shell, and the stop of the run with NEW VERSION.
void gf_presentNewVersion();

// The text of README.txt for a program installed in programFolder.
std::string gf_newVersionMessage(const std::filesystem::path& programFolder);

// Replaces the link files of airports/my_simaddon from the package of serverVersion when it is
// newer than the stored one or the folder is empty; true when the files were replaced and the
// version stored.
bool lf_updateSimaddon(const VersionData& serverVersion);

// True when airports/my_simaddon is missing, is not a folder, or has no entries.
bool lf_simaddonFolderEmpty();

} // namespace vrn
