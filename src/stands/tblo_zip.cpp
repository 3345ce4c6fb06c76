/*
 * Copies generated stand files of known airports that carry publisher details into tblo, packs
 * that folder into an archive and asks the user to mail it. gf_packUnknownAirports drives this: it
 * removes or copies files code by code, counts what tblo then holds, lets gf_zipTbloFolder build
 * the archive and clears the XML files. The steps hand over through the folder on disk, so files
 * already lying in tblo are packed too. The button and the mail request follow only a successful
 * zip.
 */
#include "stands/tblo_zip.h"

#include <fstream>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "core/config.h"
#include "core/files.h"
#include "core/log.h"
#include "core/settings_file.h"
#include "core/textfile.h"
#include "core/window_actions.h"
#include "core/window_state.h"
#include "core/zip_archive.h"
#include "refdata/airports.h"
#include "stands/apf_paths.h"
#include "stands/publisher_search.h"

namespace vrn {

namespace fs = std::filesystem;

namespace {

// Room reserved up front, not a limit: a longer list just grows.
constexpr std::size_t kListRoom = 512;

fs::path lf_thirdPartyFolder() {
    return airportsFolder / "my_thirdparty";
}

// Characters of a UTF-8 text.
std::size_t lf_utf8Length(std::string_view text) {
    std::size_t count = 0;
    // Continuation bytes have the form 10xxxxxx and are not counted: "é" is C3 A9, where C3 & C0
    // gives C0 and counts, while A9 & C0 gives 80 and does not, so the length is 1.
    for (unsigned char byte : text)
        count += (byte & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

std::string lf_bool(bool value) {
    return value ? "true" : "false";
}

// Closes the archive and judges the result by the file on disk: it needs a counted entry and a
// size above 0. What close() returned is only logged. A size of -1 stands for a missing file or a
// failed size query.
bool lf_closeZip(ZipArchive& zip, const fs::path& zipPath, std::size_t count) {
    const bool closed = zip.close();
    std::error_code ec;
    const bool exists = fs::exists(zipPath, ec);
    const std::uintmax_t bytes = exists ? fs::file_size(zipPath, ec) : 0;
    const std::int64_t size = !exists || ec ? -1 : static_cast<std::int64_t>(bytes);
    gf_logFlush("[zip] Added {} files, ok_close={}, exists={}, size={} bytes", count, lf_bool(closed),
                lf_bool(exists), size);
    return count != 0 && exists && size > 0;
}

// The generated KMCI file of one publisher is never packed.
bool lf_isNeverPacked(const std::string& code, const fs::path& file) {
    // Tested first, so that only this one airport costs a parse of its file.
    if (code != "KMCI")
        return false;
    pugi::xml_document document;
    document.load_file(file.c_str());
    return gf_findStringParameter(document, "publisher") == std::optional<std::string>("TropicalSim");
}

// The original may be removed only after its copy is in tblo, hence the early return when copying
// fails. Without a link file the original stays where it is.
void lf_copyForLearning(const std::string& code, const fs::path& file) {
    const fs::path target = tbloFolder / gf_apfXmlName(code);
    std::error_code ec;
    fs::copy_file(file, target, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        gf_logWarning("'{}' failed to copy '{}': {}", gf_pathToUtf8(file), gf_pathToUtf8(target),
                      ec.message());
        return;
    }
    gf_logFlush("{} copied to {}", code, gf_pathToUtf8(target));
    const fs::path link = lf_thirdPartyFolder() / gf_apfLinkName(code);
    const fs::file_status status = fs::status(link, ec);
    // A missing link is a normal case, though status may set ec for it as well; only other errors
    // end the work here.
    if (ec && status.type() != fs::file_type::not_found) {
        gf_logWarning("exists({}) failed: {}", gf_pathToUtf8(link), ec.message());
        return;
    }
    // The link stays and wins; the engine uses the archived file. Only a link file counts: a
    // folder in its place (a link that could not be written) would leave the airport nothing.
    const bool linked = fs::is_regular_file(status);
    if (linked && !fs::remove(file, ec))
        gf_logWarning("remove({}) failed: {}", gf_pathToUtf8(file), ec.message());
}

} // namespace

std::vector<std::string> gf_listThirdPartyXmlFiles() {
    std::vector<std::string> codes;
    const fs::path folder = lf_thirdPartyFolder();
    if (!fs::exists(folder))
        return codes;
    codes.reserve(kListRoom);
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const fs::path& path = entry.path();
        const std::string stem = gf_pathToUtf8(path.stem());
        // The length counts characters, not bytes, so a four-letter name with accents passes as
        // well.
        if (entry.is_regular_file() && gf_equalsUpper(".XML", path.extension().native()) &&
            lf_utf8Length(stem) == 4)
            codes.push_back(stem);
    }
    return codes;
}

std::optional<std::string> gf_readFileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return std::nullopt;
    // The stream was opened at its end, so this position is the file's size; -1 means the position
    // could not be had. An empty file gives an empty string, not nullopt.
    const std::streamoff size = in.tellg();
    if (size < 0)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    in.read(bytes.data(), size);
    if (in.bad())
        return std::nullopt;
    return bytes;
}

bool gf_zipTbloFolder(const fs::path& zipPath) {
    if (!fs::is_directory(fs::status(tbloFolder))) {
        gf_log("[zip] Not a directory: {}", gf_pathToUtf8(tbloFolder));
        return false;
    }
    if (zipPath.has_parent_path())
        fs::create_directories(zipPath.parent_path());
    const fs::path zipFile = fs::absolute(zipPath);
    const fs::path source = fs::absolute(tbloFolder);
    gf_logFlush("[zip] Target file: {}", gf_pathToUtf8(zipFile));
    gf_logFlush("[zip] Source dir : {}", gf_pathToUtf8(source));
    std::error_code ec;
    // An old archive inside tblo would itself be a regular file of the folder walked below, so it
    // goes first.
    if (fs::exists(zipFile, ec)) {
        gf_log("[zip] Removing old zip {}", gf_pathToUtf8(zipFile));
        fs::remove(zipFile, ec);
    }
    ZipArchive zip;
    if (!zip.create(zipFile)) {
        gf_log("[zip] Could not open archive for writing");
        return false;
    }
    std::size_t count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
        if (!entry.is_regular_file())
            continue;
        const fs::path& path = entry.path();
        std::optional<std::string> bytes = gf_readFileBytes(path);
        if (!bytes) {
            gf_log("[zip] READ FAIL: {}", gf_pathToUtf8(path));
            continue;
        }
        const std::string name = gf_pathToUtf8(path.filename());
        // Logged before addData, since the bytes are moved away there.
        gf_log("[zip] Adding (data) {} -> {} ({} bytes)", gf_pathToUtf8(path), name, bytes->size());
        try {
            zip.addData(name, std::move(*bytes));
        } catch (const std::exception&) {
            // Unlike an unreadable file, which is skipped, a failed add ends the packing. The
            // archive is closed with the entries added so far, and the result is still true if
            // there was at least one and the file has a size.
            gf_log("[zip] ERROR addData({})", name);
            return lf_closeZip(zip, zipFile, count);
        }
        ++count;
    }
    return lf_closeZip(zip, zipFile, count);
}

void gf_packUnknownAirports(const std::vector<std::string>& codes) {
    for (const std::string& code : codes) {
        const fs::path file = lf_thirdPartyFolder() / gf_apfXmlName(code);
        // Checked before the copy, so that such a file never reaches tblo from here; it is deleted
        // from the third-party folder instead.
        if (lf_isNeverPacked(code, file)) {
            fs::remove(file);
            continue;
        }
        if (gf_isKnownAirport(code) && gf_hasPublisherInfo(file))
            lf_copyForLearning(code, file);
    }
    // Taken before the new tblo.zip is written into this same folder.
    const std::size_t count = gf_countFiles(tbloFolder);
    if (count == 0) {
        g_tbloAirportCount = 0;
        gf_logFlush("All your third party airports are recognised, no off line learning needed.");
        return;
    }
    const fs::path zipPath = tbloFolder / "tblo.zip";
    const bool zipped = gf_zipTbloFolder(zipPath);
    if (!zipped)
        gf_logWarning("Zippen TBLO folder failed");
    gf_removeXMLFilesFromDirectory(tbloFolder);
    if (!zipped)
        return; // nothing to mail: no count, no button, and the scan removes tblo
    g_tbloAirportCount = count;
    gf_windowActions()->enableButton(WindowButton::Tblo, true);
    std::error_code ec;
    const fs::path shown = fs::absolute(zipPath, ec);
    gf_logFlush(
        "\nPlease mail {} to {}: it holds the stand files of {} add-on airport{} that the archive does not "
        "know yet, for offline learning.\n",
        gf_pathToUtf8(shown), gf_config().supportMail, count, gf_plural(static_cast<std::uint64_t>(count)));
    gf_repaintOptionsBand();
}

} // namespace vrn
