// The per-user and program folders that the program knows by their Windows names, mapped to the
// XDG folders of this platform. Every folder follows its environment variable, so tests point
// them at temporary folders.
#pragma once

#include <filesystem>
#include <optional>

namespace vrn {

enum class KnownFolder {
    RoamingAppData,  // $XDG_CONFIG_HOME, else $HOME/.config
    LocalAppData,    // $XDG_DATA_HOME, else $HOME/.local/share
    ProgramFiles,    // $VORN_PROGRAM_FILES, else /opt
    ProgramFilesX86, // $VORN_PROGRAM_FILES_X86, else $VORN_PROGRAM_FILES, else /opt
};

// The folder's absolute path, or nothing when the environment names no usable folder (an unset
// or relative variable with no absolute fallback). The folder is not required to exist.
std::optional<std::filesystem::path> gf_knownFolder(KnownFolder folder);

} // namespace vrn
