/*
 * Gathers the folders a livery scan has to read, runs the scan over them and turns the outcome
 * into a user error, a log line or a cleared scan request. In automatic mode the package
 * selector's current text is split into tokens, which pick name searches of the Community folder;
 * in manual mode the folder settings supply the paths. Both ways fill one vector, which must hold
 * something before the scan itself is called. Failures leave as exceptions, so the steps that mark
 * the scan as done run only after a written result.
 */
#include "liveries/scan.h"

#include <array>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "core/error.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/settings_file.h"
#include "core/sim_paths.h"
#include "core/textfile.h"
#include "core/window_state.h"
#include "liveries/scan_folders.h"

namespace vrn {

namespace fs = std::filesystem;

namespace {

// One search of the Community folder for a package folder.
struct PackageSearch {
    std::string_view token;
    // Alternatives for one search, not two folders to collect: the first entry that contains
    // either ends it. An unused slot stays empty.
    std::array<std::string_view, 2> names; // the entry's name contains one of them
    std::string_view logName;
};

constexpr PackageSearch kSearches[] = {
    {"AIG", {"aig-aitraffic-oci", {}}, "AIG"},
    {"FSLTL", {"fsltl-traffic-base", {}}, "FSLTL"},
    {"JF", {"justflight-aircraft-traffic-fleet", "justflight-fstraffic-module"}, "JF"},
    {"MTL", {"IVAO_MTL", {}}, "IVAO_MTL"},
};
// Kept out of kSearches because it runs whatever the selector says.
constexpr PackageSearch kUserSearch{"", {"user-aitraffic", {}}, "user-aitraffic"};

bool lf_nameMatches(const PackageSearch& search, std::string_view name) {
    // Tested first, so the marker rules out a name that would match otherwise, such as
    // "fsltl-traffic-base_CVT_x".
    if (name.find("_CVT_") != std::string_view::npos)
        return false;
    for (std::string_view part : search.names) {
        // An empty part is found at position 0 of any string, so without the first test an unused
        // slot would accept every entry.
        if (!part.empty() && name.find(part) != std::string_view::npos)
            return true;
    }
    return false;
}

// Appends the first entry of the Community folder that passes the search's name test.
void lf_findPackageFolder(const PackageSearch& search, const fs::path& community,
                          std::vector<fs::path>& folders) {
    // An error set here takes the same path as a failed opening: the folder is not listed and the
    // caller gets an exception, not an empty result.
    std::error_code ec = gf_injectedFolderError(community);
    fs::directory_iterator it;
    if (!ec)
        it = fs::directory_iterator(community, ec);
    if (ec)
        throw fs::filesystem_error("directory_iterator::directory_iterator", community, ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            throw fs::filesystem_error("directory_iterator::operator++", community, ec);
        if (lf_nameMatches(search, it->path().filename().native())) {
            gf_logFlush("Automatic {} scan found folder: '{}'", search.logName, it->path().string());
            folders.push_back(it->path());
            return;
        }
    }
    // A failing increment makes the iterator equal to the end, which stops the loop just as a
    // finished listing does; only ec tells the two apart.
    if (ec)
        throw fs::filesystem_error("directory_iterator::operator++", community, ec);
}

// Being noreturn, it lets callers end a branch or a switch case with it, without a break.
[[noreturn]] void lf_throwUserError(int code, const std::string& text) {
    throw UserErrorException(code, text);
}

} // namespace

// Splits at a comma plus one blank: "AIG, JF" gives "AIG" from 0 to 3, then start becomes 5 and
// the rest gives "JF". Without the blank, "AIG,JF" stays one token. Empty text gives one empty
// token. The tokens are views, so the text must outlive them.
std::vector<std::string_view> gf_packageSearchTokens(std::string_view selectorText) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    while (start <= selectorText.size()) {
        const std::size_t comma = selectorText.find(", ", start);
        const std::size_t end = comma == std::string_view::npos ? selectorText.size() : comma;
        tokens.push_back(selectorText.substr(start, end - start));
        if (comma == std::string_view::npos)
            break;
        start = comma + 2;
    }
    return tokens;
}

// Folders come in the order of the selector's tokens, the user's own last. A token that no search
// carries is passed over silently, so a new selector choice needs its row in kSearches.
void gf_automaticLiveryFolders(const fs::path& community, std::vector<fs::path>& folders) {
    const auto position = AI_PACKAGE_SELECTOR.findCurrent();
    if (!position)
        throw std::runtime_error(fmt::format("{} not set", AI_PACKAGE_SELECTOR.name));
    for (std::string_view token : gf_packageSearchTokens(AI_PACKAGE_SELECTOR.allowed[*position])) {
        for (const PackageSearch& search : kSearches) {
            if (search.token == token)
                lf_findPackageFolder(search, community, folders);
        }
    }
    lf_findPackageFolder(kUserSearch, community, folders);
}

// Unset settings are skipped, so the result may be empty, which gf_scanLiveries reports. The first
// missing path throws, with the folders before it already appended.
void gf_manualLiveryFolders(std::vector<fs::path>& folders) {
    for (const StringParameter* setting : liveryFolders) {
        const std::string value = setting->value.load();
        if (value.empty())
            continue;
        const fs::path path = gf_utf8ToPath(value);
        std::error_code ec;
        // With an error code exists does not throw but returns false, so a path that cannot be
        // examined is reported as missing too.
        if (!fs::exists(path, ec)) {
            gf_logWarning("{}: '{}' does not exist", setting->name, value);
            lf_throwUserError(
                ErrorCode::manualFolderMissing,
                fmt::format("the path pointed to by parameter '{}' does not exist, see Log.txt!",
                            setting->name));
        }
        folders.push_back(path);
    }
}

void gf_scanLiveries() {
    AI_PACKAGE_SELECTOR.enable(false);
    gf_setInfoMessage(fmt::format("Scanning {}for liveries ...", LIG_PRIORITIZE.value ? "prioritized " : ""),
                      false);
    const bool automatic = LIG_AUTOMATIC.value;
    gf_log("\n++++++++++++++++++++++++ liveries scan {} starts ++++++++++++++++++++++++++++++++",
           automatic ? "automatic" : "manual");

    std::vector<fs::path> folders;
    folders.reserve(10);
    if (automatic)
        gf_automaticLiveryFolders(gf_simPackagesPath("Community"), folders);
    else
        gf_manualLiveryFolders(folders);

    if (folders.empty()) {
        if (automatic) {
            // The throw skips the enabling at the end, and the message asks for another selection,
            // so the selector must be usable again first.
            AI_PACKAGE_SELECTOR.enable();
            lf_throwUserError(
                ErrorCode::autoScanNoPackages,
                "Automatic scan has not found any AI packages, choose a different selection (or go "
                "to Manual mode, see Manual 5.2)");
        }
        gf_openManual();
        gf_openParametersFolder();
        lf_throwUserError(
            ErrorCode::manualScanNoFolders,
            fmt::format(
                "Exit {} first!   Then set one or more lfolder parameters to your liveries, see Manual 5.2",
                "VORN"));
    }

    switch (gf_scanLiveryFolders(folders)) {
    case ScanOutcome::nothingFound:
        if (automatic) {
            AI_PACKAGE_SELECTOR.enable();
            lf_throwUserError(
                ErrorCode::autoScanNoLiveries,
                "Automatic scan has not found any liveries, choose a different selection, or switch "
                "off automatic and set lfolder parameter(-s)");
        }
        lf_throwUserError(ErrorCode::manualScanNoLiveries, "no liveries found");
    case ScanOutcome::stopped:
        // Not complete: SCAN_LIVERIES stays on, so the next start scans again.
        AI_PACKAGE_SELECTOR.enable();
        gf_logFlush("liveries scan stopped before its end, it runs again at the next start");
        return;
    case ScanOutcome::written:
        break;
    }
    // Reached only after a written scan; a throw or a stop leaves the request on. The value
    // changes before the parameter is handed on for saving.
    SCAN_LIVERIES.value = false;
    gf_saveBoolParameter(SCAN_LIVERIES);
    SCAN_LIVERIES.updateCheckBox();
    gf_repaintOptionsBand();
    AI_PACKAGE_SELECTOR.enable();
    gf_repaintStatusBand();
    gf_logFlush("\n++++++++++++++++++++++++ liveries scan ends ++++++++++++++++++++++++++++++++\n");
}

} // namespace vrn
