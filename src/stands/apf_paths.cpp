/*
 * Maps an airport code to its stand file by looking on disk at each call, keeping no result
 * between calls. A lookup first checks the code, then tries the two local folders in a fixed
 * order, and falls back to the stock archive when the airport table lists stands. The answer is
 * either a backslash text for a local file or a forward-slash archive path; the latter is what
 * gf_downloadApf turns into a URL and fetches.
 */
#include "stands/apf_paths.h"

#include <optional>

#include <fmt/format.h>

#include "core/log.h"
#include "core/program_state.h"
#include "core/textfile.h"
#include "refdata/airports.h"
#include "refdata/archive_path.h"
#include "refdata/download.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;

// The length check comes first because size() - 4 would wrap for a shorter text and make substr
// throw.
bool lf_endsWithXmlIgnoringCase(std::string_view text) {
    return text.size() >= 4 && gf_equalsUpper(".XML", text.substr(text.size() - 4));
}

// Without this a blank or carriage return left after the name would fail the .xml test in
// lf_readLinkFile.
std::string_view lf_cutTrailingSpace(std::string_view text) {
    const auto end = text.find_last_not_of(" \t\r\n\v\f");
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// True and the archive path when the link file exists and its first line is usable.
bool lf_readLinkFile(const fs::path& path, std::string& archivePath) {
    archivePath.clear();
    if (!fs::exists(path))
        return false;
    LineList lines;
    if (!gf_readTextFileLines(gf_detectCharset(path), path, lines) || lines.empty())
        return false;
    const std::string_view line = lf_cutTrailingSpace(lines.front());
    if (!lf_endsWithXmlIgnoringCase(line))
        return false;
    if (!gf_isArchivePath(line)) {
        gf_logWarning("Link file {} ignored: its first line is not an archive path", path.string());
        return false;
    }
    // The view points into lines, which dies on return, so the text is copied out.
    archivePath = std::string(line);
    return true;
}

// The code becomes part of file names and of the stock archive path, so both lookups call this
// before building either.
bool lf_checkedCode(std::string_view icao, std::string_view caller) {
    if (gf_isAirportCode(icao))
        return true;
    gf_logWarning("{}: '{}' is not an airport code", caller, icao);
    return false;
}

bool lf_servedWithArchivedStands(std::string_view icao) {
    const auto airport = gf_findAirport(icao);
    return airport && airport->stands > 0;
}

// The airport's stand file in a local folder: CODE.xml, or CODE.XML as a file system that ignores
// case (the simulator's) finds it too.
std::optional<fs::path> lf_localStandFile(std::string_view folder, std::string_view icao) {
    for (const fs::path& name : {gf_apfXmlName(icao), fs::path(std::string(icao) + ".XML")})
        if (fs::exists(gf_nativePath(folder) / name))
            return name;
    return std::nullopt;
}

std::string lf_join(std::string_view folder, const fs::path& name) {
    return fmt::format("{}\\{}", folder, name.string());
}

} // namespace

fs::path gf_apfXmlName(std::string_view icao) {
    return fs::path(std::string(icao) + ".xml");
}

fs::path gf_apfLinkName(std::string_view icao) {
    return fs::path(std::string(icao) + ".txt");
}

// Empty parts are dropped, so the result stays relative and doubled separators collapse:
// "\airports\\EDDL.xml" becomes airports/EDDL.xml. A trailing separator leaves begin equal to
// size(), where substr still gives an empty part.
fs::path gf_nativePath(std::string_view text) {
    fs::path path;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        const auto end = text.find_first_of("\\/", begin);
        const auto part =
            text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
        if (!part.empty())
            path /= std::string(part);
        if (end == std::string_view::npos)
            break;
        begin = end + 1;
    }
    return path;
}

std::string gf_trimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// A link file counts here even if its first line is unusable, so true does not promise a non-empty
// answer from gf_resolveApfPath.
bool gf_hasAirportFile(std::string_view icao) {
    if (!lf_checkedCode(icao, "gf_hasAirportFile"))
        return false;
    for (std::string_view folder : {kMyThirdPartyText, kMySimaddonText})
        if (lf_localStandFile(folder, icao) || fs::exists(gf_nativePath(folder) / gf_apfLinkName(icao)))
            return true;
    return lf_servedWithArchivedStands(icao);
}

std::string gf_resolveApfPath(std::string_view icao) {
    if (!lf_checkedCode(icao, "gf_resolveApfPath"))
        return {};
    std::string archivePath;
    for (std::string_view folder : {kMyThirdPartyText, kMySimaddonText}) {
        // The link wins over a stand file in the same folder; an unusable link falls through to
        // that stand file, then to the next folder.
        if (lf_readLinkFile(gf_nativePath(folder) / gf_apfLinkName(icao), archivePath))
            return archivePath;
        if (const auto name = lf_localStandFile(folder, icao))
            return lf_join(folder, *name);
    }
    if (lf_servedWithArchivedStands(icao))
        return fmt::format("archive/stock/{}.xml", icao);
    return {};
}

std::string gf_downloadApf(const std::string& archivePath, const fs::path& localFile) {
    // Stock and simaddon files are the same for both simulators and lie below MSFS/ only.
    const bool shared =
        archivePath.starts_with("archive/stock/") || archivePath.starts_with("archive/simaddon/");
    const std::string url =
        gf_downloadUrl((msfs2020Selected || shared ? "MSFS/" : "MSFS2024/") + gf_archiveUrlPath(archivePath));
    Downloader downloader;
    if (downloader.download(url, localFile, false))
        return {};
    // The downloader keeps an earlier file, which may be another airport's.
    if (fs::exists(localFile))
        fs::remove(localFile);
    std::string message = fmt::format("failed to download: '{}'", url);
    gf_log(message);
    return message;
}

} // namespace vrn
