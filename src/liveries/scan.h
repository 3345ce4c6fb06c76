// The livery scan driver: decides which folders are scanned (the known AI packages in the
// Community folder in the chosen package order, or the user's lfolder0..lfolder9), runs the
// folder scan and switches the scan request off after a complete scan.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace vrn {

// One scan, on the start-up thread of a run. Throws UserErrorException 43, 48, 53, 143 or 243,
// std::runtime_error when AI_PACKAGE_SELECTOR holds none of its texts, and the filesystem and
// write errors of the folder scan. A scan cut short by a stop flag leaves SCAN_LIVERIES on.
void gf_scanLiveries();

// The package folders found in the Community folder, in the chosen order, the user's package
// last. Throws std::filesystem::filesystem_error when the folder cannot be listed.
void gf_automaticLiveryFolders(const std::filesystem::path& community,
                               std::vector<std::filesystem::path>& folders);

// The paths of lfolder0..lfolder9 that are set; UserErrorException 243 for one that does not exist.
void gf_manualLiveryFolders(std::vector<std::filesystem::path>& folders);

// The searches named by one allowed text of AI_PACKAGE_SELECTOR ("JF, AIG"): their tokens in order.
std::vector<std::string_view> gf_packageSearchTokens(std::string_view selectorText);

} // namespace vrn
