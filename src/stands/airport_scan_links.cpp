#include "stands/airport_scan_links.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "core/files.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/textfile.h"
#include "refdata/dbase.h"
#include "stands/publisher_search.h"

namespace vrn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSimaddon = "simaddon";
constexpr std::string_view kProblem = "===> ";

fs::path lf_xmlName(const std::string& icao) {
    return icao + ".xml";
}

// An airport code of 3 or 4 upper-case letters or digits.
bool lf_isAirportCode(std::string_view code) {
    return (code.size() == 3 || code.size() == 4) && std::all_of(code.begin(), code.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

// One plain path component: no separator, no "." or "..", no blank (written "%20") or control byte.
bool lf_isPlainComponent(std::string_view part) {
    return !part.empty() && part != "." && part != ".." && std::none_of(part.begin(), part.end(), [](char c) {
        return c == '/' || c == '\\' || c == ' ' || c == ':' || static_cast<unsigned char>(c) < 0x20;
    });
}

// The forms a link file may name: archive/simaddon/CODE.xml or
// archive/thirdparty/PUBLISHER/CODE.xml, each part plain.
bool lf_isArchiveLinkPath(std::string_view path) {
    constexpr std::string_view simaddon = "archive/simaddon/";
    constexpr std::string_view thirdParty = "archive/thirdparty/";
    std::string_view file;
    if (path.starts_with(simaddon)) {
        file = path.substr(simaddon.size());
    } else if (path.starts_with(thirdParty)) {
        const std::string_view rest = path.substr(thirdParty.size());
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos || !lf_isPlainComponent(rest.substr(0, slash)))
            return false;
        file = rest.substr(slash + 1);
    } else {
        return false;
    }
    return file.ends_with(".xml") && lf_isAirportCode(file.substr(0, file.size() - 4));
}

fs::path lf_simaddonFolder() {
    return airportsFolder / "my_simaddon";
}

fs::path lf_thirdPartyFolder() {
    return airportsFolder / "my_thirdparty";
}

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
    const fs::path link = folder / fs::path(apf.icao + ".txt");
    if (!lf_isArchiveLinkPath(archivePath)) {
        writer.addToScanLog(
            fmt::format("{}archive path {} of {} refused, not linked", kProblem, archivePath, apf.icao));
        return false;
    }
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    if (!gf_writeTextFile(archivePath, link, true)) {
        writer.addToScanLog(
            fmt::format("{}link file {} could not be written, not linked", kProblem, gf_pathToUtf8(link)));
        return false;
    }
    return true;
}

} // namespace

std::string gf_packageRelativeBglPath(const fs::path& bglPath) {
    fs::path relative;
    bool inside = false;
    for (const fs::path& part : bglPath) {
        if (!inside && (part == "Community" || part == "Official"))
            inside = true;
        if (inside)
            relative /= part;
    }
    return gf_pathToUtf8(inside ? relative : bglPath.filename());
}

bool matchArchivedEntry(std::string_view publisher, const Apf& apf, std::int32_t& archivedCount,
                        std::string_view entry) {
    if (entry.size() < apf.icao.size() || entry.substr(0, apf.icao.size()) != apf.icao)
        return false;
    const std::string_view digits = entry.substr(std::min<std::size_t>(4, entry.size()));
    std::int32_t count = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        gf_logWarning("{} {} {} {}", publisher, apf.icao, entry, "invalid number");
    else
        archivedCount = count;
    return true;
}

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
        archivedCount = 0;
        return false;
    }
    writer.addToScanLog(fmt::format("thirdparty airport {} linked to {}", apf.icao, *archive));
    return true;
}

void generateApf(Apf& apf, int helipadCounter, AirportScanSession::Writer& writer) {
    if (apf.stands.empty())
        return;
    const std::string helipads =
        helipadCounter < 2
            ? std::string()
            : fmt::format(", of which {} helipad{}", helipadCounter - 1, gf_plural(helipadCounter - 1));
    const auto count = static_cast<std::int64_t>(apf.stands.size());
    writer.addToScanLog(fmt::format("Generated {}: {} position{}{}", gf_pathToUtf8(lf_xmlName(apf.icao)),
                                    count, gf_plural(count), helipads));
    std::stable_sort(apf.stands.begin(), apf.stands.end(),
                     [](const Stand& a, const Stand& b) { return a.id < b.id; });
    const fs::path folder = apf.publisher == kSimaddon ? lf_simaddonFolder() : lf_thirdPartyFolder();
    fs::create_directories(folder);
    const fs::path path = folder / lf_xmlName(apf.icao);
    if (!apf.writeApf(path, ApfMode::generated, simNumber.load()))
        writer.addToScanLog(fmt::format("{}Generating {} did not succeed", kProblem, gf_pathToUtf8(path)));
}

} // namespace vrn
