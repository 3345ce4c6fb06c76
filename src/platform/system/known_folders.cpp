/*
 * Looks up each folder in its environment variable first and then in a fallback: a path below HOME
 * for the per-user folders, /opt for the program folders. Nothing here touches the disk, and the
 * environment is read afresh on each call.
 */
#include "platform/system/known_folders.h"

#include <cstdlib>

namespace vrn {

namespace {

// An environment variable that names an absolute folder; relative values are ignored, as the
// XDG rules say.
std::optional<std::filesystem::path> lf_absoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so the caller goes on to its fallback.
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    std::filesystem::path path(value);
    if (!path.is_absolute())
        return std::nullopt;
    return path;
}

// Without an absolute HOME there is no result, as a relative path would depend on the working
// directory.
std::optional<std::filesystem::path> lf_belowHome(const char* relative) {
    auto home = lf_absoluteFromEnvironment("HOME");
    if (!home)
        return std::nullopt;
    return *home / relative;
}

} // namespace

std::optional<std::filesystem::path> gf_knownFolder(KnownFolder folder) {
    switch (folder) {
    case KnownFolder::RoamingAppData:
        if (auto path = lf_absoluteFromEnvironment("XDG_CONFIG_HOME"))
            return path;
        return lf_belowHome(".config");
    case KnownFolder::LocalAppData:
        if (auto path = lf_absoluteFromEnvironment("XDG_DATA_HOME"))
            return path;
        return lf_belowHome(".local/share");
    case KnownFolder::ProgramFilesX86:
        if (auto path = lf_absoluteFromEnvironment("VORN_PROGRAM_FILES_X86"))
            return path;
        [[fallthrough]];
    case KnownFolder::ProgramFiles:
        if (auto path = lf_absoluteFromEnvironment("VORN_PROGRAM_FILES"))
            return path;
        return std::filesystem::path("/opt");
    }
    // Reached only with a value outside the enumerators.
    return std::nullopt;
}

} // namespace vrn
