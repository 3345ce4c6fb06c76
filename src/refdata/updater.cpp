/*
 * Downloads versions.json and walks a fixed list of components, comparing each server version with
 * the one the program or its settings hold. Data files are fetched, scans are only requested by
 * switching on their option, and a newer program version leads to its installer and ends the run.
 * For data files the stored version is written only after a successful download, so a failed one
 * is due again at the next check. A component the server does not list is logged and skipped, and
 * the rest are still handled.
 */
#include "refdata/updater.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/files.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/settings_file.h"
#include "core/version.h"
#include "core/window_state.h"
#include "refdata/decrypt.h"
#include "refdata/download.h"
#include "refdata/new_version.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void lf_logUpdated(std::string_view key, const VersionData& version) {
    gf_log("{} updated to {}", key, version.toString());
}

void lf_logUpToDate(std::string_view key) {
    gf_log("{} version up-to-date", key);
}

void lf_logVersionNotFound(std::string_view key) {
    gf_logWarning("{} version not found", key);
}

// One of major, minor, patch as a 32-bit number. A member that is not a number raises the JSON
// library's type error; one that does not fit is refused rather than silently cut.
std::int32_t lf_versionNumber(const json& component, const char* name) {
    // at() raises the type error for a component that is not an object; gf_componentVersion relies
    // on this.
    const json& member = component.at(name);
    if (member.is_number_float()) {
        const double value = member.get<double>();
        // The range test is negated so that a NaN, for which each comparison is false, is refused
        // as well.
        if (!(value >= std::numeric_limits<std::int32_t>::min() &&
              value <= std::numeric_limits<std::int32_t>::max()))
            throw std::out_of_range(fmt::format("version number {} out of range", name));
        // The fraction is cut off: 2.9 becomes 2.
        return static_cast<std::int32_t>(value);
    }
    // Must come before the signed test, because is_number_integer is true for unsigned values too.
    // The parser stores integers without a minus sign as unsigned, so an ordinary 3 is handled
    // here and a -3 below.
    if (member.is_number_unsigned()) {
        if (member.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            throw std::out_of_range(fmt::format("version number {} out of range", name));
        return static_cast<std::int32_t>(member.get<std::uint64_t>());
    }
    if (member.is_number_integer()) {
        const std::int64_t value = member.get<std::int64_t>();
        if (value < std::numeric_limits<std::int32_t>::min() ||
            value > std::numeric_limits<std::int32_t>::max())
            throw std::out_of_range(fmt::format("version number {} out of range", name));
        return static_cast<std::int32_t>(value);
    }
    // Not a number: the library's type error. A plain conversion would read true as 1.
    return static_cast<std::int32_t>(member.get_ref<const json::number_integer_t&>());
}

// The version a setting holds; an empty text reads 0.0.0.
VersionData lf_storedVersion(const StringParameter& setting) {
    // The local string keeps the text alive while the view on it is read.
    const std::string text = setting.value.load();
    return VersionData(std::string_view(text));
}

void lf_updateDataFile(const char* key, const VersionData& server, StringParameter& setting,
                       std::string_view fileName) {
    const fs::path path = inputFolder / fileName;
    const VersionData stored = lf_storedVersion(setting);
    // Both conditions are needed: with 1.4.0 stored and 1.4.0 on the server, a deleted file is
    // still fetched again. A stored version above the server's counts as up-to-date.
    if (stored >= server && fs::exists(path)) {
        lf_logUpToDate(key);
        return;
    }
    // On failure the setting keeps its old version, so the next check compares and tries again.
    if (gf_downloadDataFile(std::string(fileName), path)) {
        setting.setAndSave(server.toString());
        lf_logUpdated(key, server);
    }
}

// Switches the scan option on, saves it and shows it; no scanning happens here. The server version
// is stored right away, without waiting for a scan, so the same version does not request another
// one by its number alone.
void lf_requestScan(const char* key, const VersionData& server, CheckBoxParameter& scan,
                    StringParameter& setting) {
    scan.value = true;
    gf_saveBoolParameter(scan);
    scan.updateCheckBox();
    gf_repaintOptionsBand();
    setting.setAndSave(server.toString());
    lf_logUpdated(key, server);
}

} // namespace

std::optional<VersionData> gf_componentVersion(const json& list, std::string_view key) {
    const std::string name(key);
    if (!list.is_object() || !list.contains(name))
        return std::nullopt;
    const json& component = list.at(name);
    // Only an object with a missing number counts as not found. A component of another type passes
    // this test and raises the type error in lf_versionNumber.
    if (component.is_object() &&
        (!component.contains("major") || !component.contains("minor") || !component.contains("patch")))
        return std::nullopt;
    const std::int32_t major = lf_versionNumber(component, "major");
    const std::int32_t minor = lf_versionNumber(component, "minor");
    const std::int32_t patch = lf_versionNumber(component, "patch");
    return VersionData(major, minor, patch);
}

bool gf_checkForUpdates() {
    const fs::path versionsPath = "versions.json";
    {
        Downloader downloader;
        // Without version info the run goes on with what it has, hence true.
        if (!downloader.download(gf_downloadUrl("versions.json"), versionsPath, false)) {
            gf_logWarning("Downloading version info from my web site failed!");
            return true;
        }
    }
    json list;
    {
        // The block closes the stream before the file is removed; Windows does not delete a file
        // that is still open this way.
        std::ifstream in(versionsPath);
        if (!in) {
            gf_logWarning("Cannot open versions.json");
            return true;
        }
        list = json::parse(in);
    }
    fs::remove(versionsPath);

    // msfs stands first: when a new program version is ready the function returns before any other
    // component is touched.
    for (const char* key : {"msfs", "simaddon", "airports", "aig", "liveries", "addons", "dbase"}) {
        const std::string_view name(key);
        // The link package belongs to MSFS 2024, so with MSFS 2020 selected it is passed over
        // before the lookup and logs no missing version.
        if (name == "simaddon" && msfs2020Selected)
            continue;
        const auto server = gf_componentVersion(list, key);
        if (!server) {
            lf_logVersionNotFound(key);
            continue;
        }
        if (name == "msfs") {
            gf_log("{} program version at web = {}", key, server->toString());
            if (*server > g_programVersion) {
                if (lf_downloadInstaller(*server)) {
                    gf_presentNewVersion();
                    return false;
                }
                // A failed installer download does not end the run; the message is set and the
                // loop continues with the next component.
                gf_setInfoMessage("The downloading/unzipping of the new version failed? Try manually via the "
                                  "Brannoc website.",
                                  true);
            } else {
                lf_logUpToDate(key);
            }
        } else if (name == "simaddon") {
            if (lf_updateSimaddon(*server))
                lf_logUpdated(key, *server);
            else
                lf_logUpToDate(key);
        } else if (name == "airports") {
            lf_updateDataFile(key, *server, AIRPORTS_VERSION, airportsEncName);
        } else if (name == "aig") {
            lf_updateDataFile(key, *server, AIG_VERSION, aigRegcodesEncName);
        } else if (name == "dbase") {
            lf_updateDataFile(key, *server, DBASE_VERSION, dbaseEncName);
        } else if (name == "liveries") {
            // The scan result must exist as well: without LiveriesScanned.xml a scan is requested
            // even when the versions are equal.
            if (lf_storedVersion(LIV_SCAN_VERSION) >= *server &&
                fs::exists(outputFolder / "LiveriesScanned.xml"))
                lf_logUpToDate(key);
            else
                lf_requestScan(key, *server, SCAN_LIVERIES, LIV_SCAN_VERSION);
        } else if (name == "addons") {
            // Here the version alone decides: 2.0.1 on the server against a stored 2.0.0 requests
            // a scan, an equal one does not.
            if (*server > lf_storedVersion(ADDONS_SCAN_VERSION))
                lf_requestScan(key, *server, SCAN_AIRPORTS, ADDONS_SCAN_VERSION);
            else
                lf_logUpToDate(key);
        }
    }
    return true;
}

} // namespace vrn
