/*
 * Connects an airport found in a BGL file to an archived stand file, or writes a stand file from
 * the scanned data. linkToArchive determines the publisher, looks the airport up in the lists for
 * that publisher and writes a small link file holding the archive path. generateApf writes the
 * airport's own stands instead, and picks its folder by the publisher that linkToArchive stored in
 * the Apf, so linking has to come first. Both report through the session's writer and write no
 * airport file once it is closed.
 */
#include "stands/airport_scan_links.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "core/files.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/textfile.h"
#include "refdata/archive_path.h"
#include "refdata/dbase.h"
#include "stands/apf_paths.h"
#include "stands/publisher_search.h"

namespace vrn {

namespace fs = std::filesystem;

namespace {

// Serves both as the publisher value compared against and as a folder name in the archive path, so
// changing it affects both.
constexpr std::string_view kSimaddon = "simaddon";
constexpr std::string_view kProblem = "===> ";

fs::path lf_simaddonFolder() {
    return airportsFolder / "my_simaddon";
}

fs::path lf_thirdPartyFolder() {
    return airportsFolder / "my_thirdparty";
}

// Only blanks are replaced, "A B" becoming "A%20B"; other characters pass through unchanged. The
// escaped form is for the path alone, as the lists are compared with the plain publisher name.
std::string lf_blanksEscaped(std::string_view publisher) {
    std::string escaped;
    for (char c : publisher) {
        if (c == ' ')
            escaped += "%20";
        else
            escaped += c;
    }
    return escaped;
}

// Membership in the set decides alone; whether the archive file can be reached is not checked
// here.
std::optional<std::string> lf_findSimaddonArchive(const Apf& apf, AirportScanSession::Writer& writer) {
    if (g_simaddons20.contains(apf.icao))
        return fmt::format("archive/{}/{}.xml", kSimaddon, apf.icao);
    writer.addToScanLog(fmt::format("{} does not exist as simaddon", apf.icao));
    return std::nullopt;
}

std::optional<std::string> lf_findThirdPartyArchive(const std::string& publisher, const Apf& apf,
                                                    std::int32_t& archivedCount,
                                                    AirportScanSession::Writer& writer) {
    const std::string path =
        fmt::format("archive/thirdparty/{}/{}.xml", lf_blanksEscaped(publisher), apf.icao);
    const std::vector<ThirdPartyAirports>& lists =
        msfs2020Selected.load() ? g_thirdParties20 : g_thirdParties24;
    // The search goes on after a list without a match, so a publisher may appear in several lists.
    // The first matching entry ends it, with archivedCount filled in by matchArchivedEntry.
    for (const ThirdPartyAirports& list : lists) {
        if (list.pub != publisher)
            continue;
        for (const std::string& entry : list.arpts) {
            if (matchArchivedEntry(publisher, apf, archivedCount, entry))
                return path;
        }
    }
    writer.addToScanLog(fmt::format("thirdparty {} {} does not exist", publisher, apf.icao));
    return std::nullopt;
}

// Writes the link file; a path that the link reader would refuse, or a write that fails, is
// reported and leaves the airport unlinked, so that its stands are generated instead.
bool lf_writeLink(const fs::path& folder, const Apf& apf, const std::string& archivePath,
                  AirportScanSession::Writer& writer) {
    const fs::path link = folder / gf_apfLinkName(apf.icao);
    if (!writer.isOpen())
        return false; // the scan has ended without this task
    if (!gf_isArchivePath(archivePath)) {
        writer.addToScanLog(
            fmt::format("{}archive path {} of {} refused, not linked", kProblem, archivePath, apf.icao));
        return false;
    }
    // The error can be ignored because a folder that could not be created makes the write below
    // fail, and that is reported.
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    if (!gf_writeTextFile(archivePath, link, true)) {
        writer.addToScanLog(fmt::format("{}link file {} could not be written, not linked", kProblem,
                                        gf_pathToValidUtf8(link)));
        return false;
    }
    return true;
}

} // namespace

// Keeps the path from the first component named exactly "Community" or "Official":
// "/x/Community/pkg/a.bgl" becomes "Community/pkg/a.bgl". Without such a component only the file
// name is left.
std::string gf_packageRelativeBglPath(const fs::path& bglPath) {
    fs::path relative;
    bool inside = false;
    for (const fs::path& part : bglPath) {
        if (!inside && (part == "Community" || part == "Official"))
            inside = true;
        if (inside)
            relative /= part;
    }
    return gf_pathToValidUtf8(inside ? relative : bglPath.filename());
}

// An entry is an airport code followed by a number read from the fifth character on: "LFPG85"
// matches LFPG and sets archivedCount to 85. A missing or malformed number, as in "LFPG8x", is
// logged and leaves archivedCount alone, but the entry still counts as a match.
bool matchArchivedEntry(std::string_view publisher, const Apf& apf, std::int32_t& archivedCount,
                        std::string_view entry) {
    if (entry.size() < apf.icao.size() || entry.substr(0, apf.icao.size()) != apf.icao)
        return false;
    // The minimum keeps substr from throwing on entries shorter than four characters.
    const std::string_view digits = entry.substr(std::min<std::size_t>(4, entry.size()));
    std::int32_t count = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        gf_logWarning("{} {} {} {}", publisher, apf.icao, entry, "invalid number");
    else
        archivedCount = count;
    return true;
}

// Returns true only when a link file was written. The path and publisher fields of apf are filled
// in even when it returns false, since generateApf relies on the publisher.
bool linkToArchive(Apf& apf, std::int32_t& archivedCount, const fs::path& bglPath,
                   AirportScanSession::Writer& writer) {
    archivedCount = 0;
    apf.bglPath = gf_packageRelativeBglPath(bglPath);
    PublisherInfo info = gf_searchPublisher(
        bglPath, [&writer](std::string line) { writer.addToScanLog(std::move(line)); },
        writer.session().manifests);
    apf.publisher = std::move(info.publisher);
    apf.manufacturer = std::move(info.manufacturer);
    apf.creator = std::move(info.creator);
    if (apf.publisher.empty())
        return false;
    if (apf.publisher == kSimaddon) {
        const std::optional<std::string> archive = lf_findSimaddonArchive(apf, writer);
        if (!archive || !lf_writeLink(lf_simaddonFolder(), apf, *archive, writer))
            return false;
        writer.addToScanLog(fmt::format("{} airport {} linked to {}", kSimaddon, apf.icao, *archive));
        return true;
    }
    const std::optional<std::string> archive =
        lf_findThirdPartyArchive(apf.publisher, apf, archivedCount, writer);
    if (!archive || !lf_writeLink(lf_thirdPartyFolder(), apf, *archive, writer)) {
        // The lookup may already have stored a count, say 85, before the link failed; without a
        // link it must read 0 again.
        archivedCount = 0;
        return false;
    }
    writer.addToScanLog(fmt::format("thirdparty airport {} linked to {}", apf.icao, *archive));
    return true;
}

// An airport without stands gets no file and no log line.
void generateApf(Apf& apf, int helipadCounter, AirportScanSession::Writer& writer) {
    if (apf.stands.empty() || !writer.isOpen())
        return;
    // The counter runs one ahead of the number of helipads: 3 is reported as 2 helipads, and
    // anything below 2 adds no text.
    const std::string helipads =
        helipadCounter < 2
            ? std::string()
            : fmt::format(", of which {} helipad{}", helipadCounter - 1, gf_plural(helipadCounter - 1));
    const auto count = static_cast<std::int64_t>(apf.stands.size());
    writer.addToScanLog(fmt::format("Generated {}: {} position{}{}", gf_pathToUtf8(gf_apfXmlName(apf.icao)),
                                    count, gf_plural(count), helipads));
    // Reorders the caller's stands in place; stands with equal ids keep their relative order.
    std::stable_sort(apf.stands.begin(), apf.stands.end(),
                     [](const Stand& a, const Stand& b) { return a.id < b.id; });
    const fs::path folder = apf.publisher == kSimaddon ? lf_simaddonFolder() : lf_thirdPartyFolder();
    // Unlike in lf_writeLink, a failure here throws and reaches the caller.
    fs::create_directories(folder);
    const fs::path path = folder / gf_apfXmlName(apf.icao);
    if (!apf.writeApf(path, ApfMode::generated, simNumber.load()))
        writer.addToScanLog(
            fmt::format("{}Generating {} did not succeed", kProblem, gf_pathToValidUtf8(path)));
}

} // namespace vrn
