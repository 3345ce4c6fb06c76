/*
 * Composes the small XML flight plan of an aircraft, writes it to a path derived from the object
 * id, and keeps the books on aircraft the simulator refused to create. The FlightPlanFiles
 * overrides for path and writing only forward to the free functions, where the text is built whole
 * in memory and then handed to the atomic writer. Working out a path creates nothing on disk;
 * making the folder is left to gf_createFlightPlanFolder. The number of refused titles is kept
 * outside this class, and the count handed back decides whether the run ends with an exception.
 */
#include "engine/flight_plan.h"

#include <system_error>

#include <fmt/format.h>

#include "core/error.h"
#include "core/files.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/textfile.h"
#include "core/window_state.h"
#include "engine/engine.h"
#include "liveries/livery_index.h"
#include "liveries/matching_summary.h"

namespace vrn {
namespace {

// Tested with >=, so a count of 19 lets the run go on and 20 ends it.
constexpr std::size_t kFailedTitleLimit = 20;

// A reported code is written byte for byte unless it holds a character that would break the
// XML: the five markup characters are escaped, control characters dropped.
std::string lf_xmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Without the cast, a signed char would make UTF-8 bytes from 0x80 up negative, and the
        // test below would drop them as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            continue;
        }
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// A value outside the listed categories also ends at VFR, as the switch has no default and control
// runs on to the last return.
const char* lf_flightRules(AcCategory category) {
    switch (category) {
    case AcCategory::Buzjets:
    case AcCategory::Large:
    case AcCategory::Heavy:
        return "IFR";
    case AcCategory::Light:
    case AcCategory::HighPerf:
    case AcCategory::Rotorcraft:
        break;
    }
    return "VFR";
}

} // namespace

bool gf_createFlightPlanFolder() {
    const std::filesystem::path folder = gf_programPaths().flightPlanFolder;
    std::error_code error;
    std::filesystem::create_directory(folder, error);
    if (error) {
        gf_log("gf_createFlightPlanFolder: {}", error.message());
    }
    std::error_code queryError;
    const bool exists = std::filesystem::exists(folder, queryError);
    // A missing folder is a plain false here; other query errors, such as denied access, throw.
    if (queryError && queryError != std::errc::no_such_file_or_directory) {
        throw std::filesystem::filesystem_error("exists", folder, queryError);
    }
    return exists;
}

std::filesystem::path gf_flightPlanPath(std::uint32_t objectId) {
    return gf_programPaths().flightPlanFolder / fmt::format("{}.pln", objectId);
}

std::string gf_flightPlanText(AcCategory category, std::string_view origin, std::string_view destination) {
    std::string text = fmt::format(
        "{}\n{}\n{}\n{}{}{}\n{}{}{}\n{}{}{}\n{}\n{}\n", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        "<SimBase.Document Type=\"AceXML\" version=\"4,3\">", "<FlightPlan.FlightPlan>", "<FPType>",
        lf_flightRules(category), "</FPType>", "<DepartureID>", lf_xmlText(origin), "</DepartureID>",
        "<DestinationID>", lf_xmlText(destination), "</DestinationID>", "</FlightPlan.FlightPlan>",
        "</SimBase.Document>");
    // The format already ends in a newline, so this one closes the text with an empty line.
    text.push_back('\n');
    return text;
}

bool gf_writeFlightPlan(const std::filesystem::path& path, const StaticAc& ac) {
    if (path.empty()) {
        return false;
    }
    return gf_writeFileAtomically(
        path, gf_flightPlanText(ac.category, ac.identity.origin, ac.identity.destination));
}

std::filesystem::path FlightPlanFiles::flightPlanPath(std::uint32_t objectId) const {
    return gf_flightPlanPath(objectId);
}

bool FlightPlanFiles::writeFlightPlan(const LiveAc& ac, const std::filesystem::path& path) {
    return gf_writeFlightPlan(path, ac);
}

void FlightPlanFiles::reportCreationFailure(TrafficEngine&, const StaticAc& ac) {
    // While the run is stopping or the window closing, only the message is left out; the refusal
    // is still recorded.
    if (!stopRequested.load() && !windowClosing.load()) {
        gf_setInfoMessage(
            fmt::format("{} '{}' could not be created by your Sim!", ac.identity.callsign, ac.containerTitle),
            true);
    }
    const std::size_t failed = gf_addFailedLiveryTitle(ac.containerTitle);
    gf_addNotCreatedAircraft(ac.identity.icaoType, ac.identity.airline);
    // Comes last, so that title, type and airline are recorded before the exception leaves.
    if (failed >= kFailedTitleLimit) {
        const std::string sentence = "There are too many liveries that could not be created!";
        gf_log("\n{}Error 81, {}\n", "===> ", sentence);
        throw UserErrorException(81, fmt::format("{}, see Log.txt", sentence));
    }
}

void FlightPlanFiles::compactNoMatchList(TrafficEngine& engine) {
    engine.noLiveryKeys.clear();
}

void FlightPlanFiles::logNoMatchList(TrafficEngine& engine) {
    if (engine.noLiveryKeys.empty()) {
        return;
    }
    // Held across the whole list, so that other threads taking this mutex cannot put lines between
    // the keys.
    std::lock_guard lock(g_logMutex);
    gf_writeLogLineLocked("\nNo match found for:");
    for (const std::string& key : engine.noLiveryKeys) {
        gf_writeLogLineLocked(key);
    }
    gf_writeLogLineLocked("");
}

} // namespace vrn
