// The program's folders and the file operations several subsystems share. The settings live in
// a per-user data folder; everything else is relative to the working folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vrn {

// Fixed folders and files below the working folder.
inline const std::filesystem::path docsFolder{"docs"};
inline const std::filesystem::path inputFolder{"input"};
inline const std::filesystem::path outputFolder{"output"};
inline const std::filesystem::path airportsFolder{"airports"};
inline const std::filesystem::path tbloFolder{"tblo"};
inline const std::filesystem::path newVersionFolder{"new_version"};
inline const std::filesystem::path obsoleteAirportsList = inputFolder / "airports_msfs.xml";
inline const std::filesystem::path obsoleteAirportNamesList = inputFolder / "airports_msfs_names.xml";

// The per-user folders, built from the roaming application-data folder at program start.
struct ProgramPaths {
    std::filesystem::path dataFolder;       // <roaming app data>/VORN; empty when that is unknown
    std::filesystem::path parametersPath;   // dataFolder/parameters.xml
    std::filesystem::path flightPlanFolder; // dataFolder/orig_dest
};

// Builds the paths from the current environment (program start; tests after pointing
// XDG_CONFIG_HOME elsewhere). Logs "Could not find the AppData path" when the folder is unknown.
void gf_initProgramPaths();
// The paths last built (built on first use when gf_initProgramPaths has not run). Any thread.
ProgramPaths gf_programPaths();
std::filesystem::path gf_dataFolder();
std::filesystem::path gf_parametersPath();

// Creates the data folder with its missing parents. Throws std::filesystem::filesystem_error.
void gf_createDataFolder();

// Creates the folders below the working folder that the scans write into (output, output/info,
// output/errors, airports with learned/{stock,simaddon,thirdparty}, my_simaddon, my_thirdparty,
// input/my_regcodes) and removes input/AIG-regcodes0.xml and input/AIG-regcodes00.xml.
// Throws std::filesystem::filesystem_error naming the operation and the path.
void gf_createDataFolders();

// Copies name.ext to name0.ext (the "0" before the last dot) before the caller replaces the
// file. True when copied or when there is nothing to copy; false with a warning otherwise.
bool gf_save1GenerationOf(const std::filesystem::path& path);

// Removes every regular file directly in folder (subfolders stay). Never throws: failures are
// warnings, and a file that cannot be removed does not stop the others.
void gf_removeFilesFromDirectory(const std::filesystem::path& folder);
// The same for the files with the extension ".XML" in any case, by default in "tblo".
void gf_removeXMLFilesFromDirectory(const std::filesystem::path& folder = tbloFolder);

// True for a path whose extension, upper-cased, is ".XML".
bool gf_hasXmlExtension(const std::filesystem::path& path);
// The regular files with an XML extension directly in folder, in directory order. Throws
// std::filesystem::filesystem_error when the folder cannot be read.
std::vector<std::filesystem::path> gf_listXmlFiles(const std::filesystem::path& folder);

// Regular files directly in folder, leaving out the temporary file of a write cut short by a
// crash; 0 for a missing folder. Filesystem errors of the iteration reach the caller.
std::size_t gf_countFiles(const std::filesystem::path& folder);

// A simulator object id as the log writes it: decimal under MSFS 2020, lower-case hexadecimal
// under MSFS 2024 (msfs2020Selected).
std::string gf_formatObjectId(std::uint32_t objectId);

// Removing a file goes through this hook so that tests (which run as root) can make a removal
// fail. nullptr restores std::filesystem::remove.
using RemoveFileFn = bool (*)(const std::filesystem::path&, std::error_code&);
void gf_setRemoveFileHook(RemoveFileFn hook);
// Removes one file through that hook; false with error set when it failed.
bool gf_removeFile(const std::filesystem::path& path, std::error_code& error);

} // namespace vrn
