// The settings at the start of a run: load, migration of a file of another program version,
// and the stand-fit hours.
#include "core/settings_startup.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/log.h"
#include "core/settings_file.h"
#include "core/version.h"
#include "core/xml.h"
#include "platform/system/codepage.h"

namespace fs = std::filesystem;

namespace vrn {

namespace {

// Loads the settings and, when the file comes from an older program version, cleans out what that
// version left behind. gf_initParameters drives it: an existing file goes through
// lf_convertParameters, which stamps the running version and removes obsolete entries, files and
// folders, or reports a file too old to convert, which is then saved anew. Entries are removed one
// by one in the file on disk, under the same ParametersFileLock that gf_initParameters already
// holds, so a thread must be able to take that lock twice. The remaining functions translate
// between the stored half-hour limit and the hours in the list.
constexpr VersionData kOldestConvertible{11, 0, 2};

void lf_removeObsoleteEntry(const char* name) {
    Parameter(name).removeFromFile();
}

// Each only when it exists; a failure to test or remove raises the file-system error.
void lf_removeObsoleteFile(const fs::path& path) {
    if (fs::exists(path)) {
        fs::remove(path);
    }
}

void lf_removeObsoleteFolder(const fs::path& path) {
    if (fs::exists(path)) {
        fs::remove_all(path);
    }
}

// A stand file of earlier versions left in the working folder: an airport code of four
// upper-case letters or digits with ".xml".
bool lf_isStandFileName(const fs::path& path) {
    // The comparison is case-sensitive, so a file ending in ".XML" is kept. "EDDF.xml" passes the
    // whole test, "Eddf.xml" does not.
    if (path.extension() != ".xml") {
        return false;
    }
    std::string stem = path.stem().string();
    if (stem.size() != 4) {
        return false;
    }
    for (char c : stem) {
        // The casts matter: a negative char, such as a byte of a non-ASCII name, is undefined
        // input for isupper and isdigit.
        if (!(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)))) {
            return false;
        }
    }
    return true;
}

void lf_removeStandFilesFromWorkingFolder() {
    try {
        fs::path folder = fs::current_path();
        gf_log(gf_pathToUtf8(folder));
        // Matches are collected first and removed afterwards, because it is unspecified whether a
        // running directory_iterator notices changes to its folder.
        std::vector<fs::path> doomed;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            if (entry.is_regular_file() && lf_isStandFileName(entry.path().filename())) {
                doomed.push_back(entry.path());
            }
        }
        for (const fs::path& path : doomed) {
            fs::remove(path);
            gf_log("Removed obsolete {}", gf_pathToUtf8(path.filename()));
        }
    } catch (const std::exception& e) {
        gf_logWarning("{} exception: {}", "lf_convertParameters", e.what());
    }
}

// All three removals share one try block: the first failure skips the rest, is logged, and lets
// the start go on.
void lf_removeObsoleteLists() {
    try {
        lf_removeObsoleteFile(obsoleteAirportsList);
        lf_removeObsoleteFile(obsoleteAirportNamesList);
        lf_removeObsoleteFolder(newVersionFolder);
    } catch (const std::exception& e) {
        gf_logWarning("{} exception: {}", "lf_convertParameters", e.what());
    }
}

void lf_setProgramVersion(const std::string& text) {
    PROGRAM_VERSION.value = text;
    gf_saveStringParameter(PROGRAM_VERSION);
}

// Brings a file written by another program version up to date; true when it is too old to
// convert.
bool lf_convertParameters() {
    const std::string newText = g_programVersion.toString();
    const std::string oldText = PROGRAM_VERSION.value.load();
    // Without a recorded version there is nothing to compare, so the file is only stamped and no
    // clean-up runs.
    if (oldText.empty()) {
        lf_setProgramVersion(newText);
        return false;
    }
    const VersionData old(oldText);
    // A file from a newer version is stamped too, with the lower running version, but leaves at
    // the next test without any clean-up.
    if (old != g_programVersion) {
        lf_setProgramVersion(newText);
    }
    if (!(old < g_programVersion)) {
        return false;
    }
    gf_log("This is a version update from {} -> {}", old.toString(), newText);
    // Leaves before any removal; 11.0.2 itself is still converted, 11.0.1 is not.
    if (old < kOldestConvertible) {
        return true;
    }

    for (const char* name : {"CALLSIGN_OBJECTIDS", "PARK_FAKE", "SUPPRESS_STUB", "LOG", "LEARN_SOFT"}) {
        lf_removeObsoleteEntry(name);
    }
    lf_removeObsoleteFile("Callsign2ObjectId.txt");
    for (const char* name :
         {"PROGRAM_INSTALL_PATH", "LATERAL_RANGE", "CUSTOM_MAX_PARK", "MAX_LIVE", "AIRPORT_RANGE",
          "AUTO_RANGE_ABOVE_HEIGHT", "AIRPORT_HEIGHT", "MSFS_2020", "AI_PACKAGE_ORDER"}) {
        lf_removeObsoleteEntry(name);
    }
    lf_removeObsoleteFolder("TO_BE_LEARNED_OFFLINE");
    lf_removeObsoleteFile("versions.json");

    lf_removeStandFilesFromWorkingFolder();
    lf_removeObsoleteLists();
    return false;
}

} // namespace

// Works on a fresh parse of the file and leaves the value in memory alone. False means the file
// could not be loaded or holds no such entry, and nothing is written then.
bool Parameter::removeFromFile() const {
    ParametersFileLock lock;
    pugi::xml_document document;
    if (!document.load_file(gf_parametersPath().c_str(), pugi::parse_default, pugi::encoding_auto)) {
        return false;
    }
    pugi::xml_node parameters = gf_findParametersElement(document);
    for (pugi::xml_node entry : parameters.children("parameter")) {
        if (name == entry.attribute("name").value()) {
            // Removing the child invalidates the loop's current node, so the function must return
            // without advancing; only the first match is removed.
            parameters.remove_child(entry);
            gf_logUnlessStopping("Parameter '{}' removed", name);
            gf_saveXml(document, gf_parametersPath());
            return true;
        }
    }
    return false;
}

void gf_rewriteParametersFile() {
    ParametersFileLock lock;
    gf_log("\nPlacing a root level around a new parameters.xml to make it 100% xml compliance\n");
    // The new file replaces the old one in one step: no moment without a complete file.
    gf_saveParameters(false);
}

void gf_initParameters() {
    bool newFile = false;
    {
        // One lock spans load and conversion, so no other holder can change the file between them.
        ParametersFileLock lock;
        newFile = gf_loadParameters();
        if (!newFile && lf_convertParameters()) {
            gf_log("\nYour previous version was too old to convert the old text box parameters to the "
                   "newdropbox "
                   "values.");
            gf_log("{} re-starts with default parameter values ...\n", "VORN");
            gf_saveParameters(true);
        }
    }
    if (newFile) {
        for (CheckBoxParameter* setting : {&SCAN_LIVERIES, &SCAN_AIRPORTS}) {
            setting->value = true;
            gf_saveBoolParameter(*setting);
            setting->updateCheckBox();
        }
    }
}

float gf_maxFitFactor(std::int32_t halfHours) {
    struct Step {
        std::int32_t from;
        float hours;
    };
    // The first row that fits wins, so the rows must stay in descending order of `from`. For 25
    // half-hours, 44 to 26 fail and 22 matches, giving 12 hours.
    static constexpr Step steps[] = {{44, 24.0f}, {38, 21.0f}, {32, 18.0f}, {26, 15.0f},
                                     {22, 12.0f}, {20, 11.0f}, {18, 10.0f}, {16, 9.0f},
                                     {14, 8.0f},  {12, 7.0f},  {10, 6.0f}};
    for (const Step& step : steps) {
        if (halfHours >= step.from) {
            return step.hours;
        }
    }
    // Below the table the result is exact: 9 gives (9 + 1) / 2 = 5 hours, and 0 or less falls
    // through to half an hour.
    if (halfHours >= 1) {
        return static_cast<float>(halfHours + 1) / 2.0f;
    }
    return 0.5f;
}

void gf_selectMaxFitCombo() {
    MAX_FIT_FL.value = gf_maxFitFactor(MAX_FIT.value);
    auto index = MAX_FIT_FL.findCurrent();
    ui::ControlHandle control = MAX_FIT_FL.window.load();
    // Without a matching entry or a window control only the value in memory changes.
    if (index && control != nullptr) {
        control->setSelection(static_cast<int>(*index));
    }
}

void gf_storeMaxFitHours(float hours) {
    MAX_FIT_FL.value = hours;
    // Inverse of gf_maxFitFactor for the hours it returns: 12 is stored as 23, which reads back as
    // 12. Hours between table rows do not survive: 7.5 is stored as 14 and reads back as 8.
    MAX_FIT.setAndSave(MAX_FIT.clamp(static_cast<std::int32_t>(std::lround(2.0f * hours)) - 1));
}

} // namespace vrn
