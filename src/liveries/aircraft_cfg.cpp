/*
 * Turns one aircraft.cfg into a list of liveries, and supplies the line reading, number check,
 * model check and section cutting that the model-matching reader calls as well.
 * gf_searchLiveriesinFile drives the common path: lines, section numbers, model, then one call per
 * section; a stage that refuses the file ends it with an empty list. The number check comes before
 * the model, so a file refused there adds no model report. Findings go to the ScanSession handed
 * through the calls, and the functions keep nothing of their own between files.
 */
#include "liveries/aircraft_cfg.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/log.h"
#include "core/textfile.h"
#include "liveries/aircraft_cfg_keys.h"
#include "refdata/dbase.h"

namespace vrn {

namespace {

constexpr std::int64_t kHighestSectionNumber = 10000;

// A section number as a 32-bit signed decimal (optional minus, then digits).
bool lf_parseSectionNumber(std::string_view text, std::int32_t& number) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(begin, end, number);
    // The whole text must be consumed: "12a" stops early at the 'a', and 99999999999 sets an error
    // because it exceeds 32 bits.
    return ec == std::errc() && ptr == end;
}

std::string lf_modelFromBaseContainer(ScanSession& session, const std::filesystem::path& path,
                                      const CfgLines& lines) {
    for (const std::string& line : lines) {
        if (gf_keyInitial(line) != 'b')
            continue;
        std::string code = gf_readBaseContainer(line);
        if (!code.empty())
            return gf_checkModel(session, code, path);
    }
    const std::string text = path.string();
    // Paths holding either of these two names get no report line, yet the model is still empty and
    // the file gives no liveries.
    if (text.find("pmdg-aircraft-7") == std::string::npos && text.find("fnx-aircraft-3") == std::string::npos)
        session.addInvalidCfgFile("Line icao_type_designator= is missing in [General] section of " + text);
    return {};
}

} // namespace

std::string gf_checkModel(ScanSession& session, const std::string& code, const std::filesystem::path& path) {
    if (g_knownTypes.find(code) != g_knownTypes.end())
        return code;
    const auto fix = g_typeFixes.find(code);
    if (fix != g_typeFixes.end()) {
        session.addFix(
            fmt::format("Model fix: {} found in {} changed into {}", code, path.string(), fix->second));
        // The replacement is returned as it stands, without a second look in g_knownTypes.
        return fix->second;
    }
    session.addInvalidAircraftCode(code, path);
    return {};
}

bool gf_checkFltsimNumbers(ScanSession& session, const CfgLines& lines, const std::filesystem::path& path) {
    bool anyHeader = false;
    bool outOfRange = false;
    for (const std::string& line : lines) {
        const std::string number = gf_readFltsimNumber(line);
        if (number.empty())
            continue;
        anyHeader = true;
        std::int32_t value = 0;
        if (!lf_parseSectionNumber(number, value)) {
            gf_logWarning("fltsim num {} incorrect", line);
            // An unreadable number ends the check at once, while one out of range is only
            // remembered, so its report is written once however many sections are affected.
            return false;
        }
        if (value < 0 || value > kHighestSectionNumber)
            outOfRange = true;
    }
    if (!anyHeader) {
        session.addNoFltsimFile(path.string());
        return true;
    }
    if (outOfRange) {
        session.addInvalidCfgFile(path.string() + " contains a [fltsim.x] section with a number < 0 or > " +
                                  std::to_string(kHighestSectionNumber));
        return false;
    }
    return true;
}

std::string gf_modelCode(ScanSession& session, const std::filesystem::path& path, const CfgLines& lines) {
    for (const std::string& line : lines) {
        if (gf_keyInitial(line) != 'i')
            continue;
        std::string code = gf_readIcaoTypeDesignator(line);
        // The first line with a code decides, even when gf_checkModel refuses it: base_container
        // is consulted only when no line gave a designator.
        if (!code.empty())
            return gf_checkModel(session, code, path);
    }
    return lf_modelFromBaseContainer(session, path, lines);
}

bool gf_readCfgLines(const std::filesystem::path& path, NoCharsetReport report, CfgLines& lines) {
    // One read serves both the detection and the text: the scan reads hundreds of these files.
    lines.reserve(4096);
    Charset charset = Charset::none_found;
    if (gf_readDetectedTextFileLines(path, charset, lines))
        return true;
    // charset tells the two failures apart: still none_found means detection failed, another value
    // means a character set was found but the read did not succeed.
    if (charset == Charset::none_found) {
        if (report == NoCharsetReport::warning)
            gf_logWarning("! No text encoding detected for {}", gf_pathToUtf8(path));
        else
            gf_log("! No text encoding detected for {}", gf_pathToUtf8(path));
        return false;
    }
    gf_log("! Failed reading {}", gf_pathToUtf8(path));
    return false;
}

void gf_forEachFltsimSection(const CfgLines& lines, SectionEnd end,
                             const std::function<void(SectionLines)>& onSection) {
    // A section is a run of lines: its header and the lines up to the line that ends it.
    std::size_t begin = 0;
    std::size_t count = 0; // lines of the open section; 0 while none is open
    const auto process = [&] {
        if (count > 0)
            onSection(SectionLines(lines).subspan(begin, count));
        count = 0;
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // Tested first because a [fltsim.N] header also holds a '[' and would otherwise only close
        // the open section.
        if (!gf_readFltsimNumber(line).empty()) {
            process();
            begin = i;
            count = 1;
            continue;
        }
        const std::size_t bracket = line.find('[');
        // With otherHeader the '[' must stand at index 0 to 5, so a bracket inside a value does no
        // harm: in "title=[X]" it is at index 6 and the section goes on. With anyBracket the same
        // line ends the section.
        if (bracket != std::string::npos && (end == SectionEnd::anyBracket || bracket < 6)) {
            process();
            continue;
        }
        // Lines before the first header or after one of another kind find count at 0 and are left
        // out.
        if (count > 0)
            ++count;
    }
    process();
}

LiveryList gf_splitFltsimSections(ScanSession& session, int folderIndex, const CfgLines& lines,
                                  const std::string& model, const std::filesystem::path& path,
                                  const std::filesystem::path& folder) {
    // A header of another kind ([GENERAL], [VERSION] ...) ends a section too.
    LiveryList result;
    gf_forEachFltsimSection(lines, SectionEnd::otherHeader, [&](SectionLines section) {
        // splice moves the list nodes, so no livery is copied.
        result.splice(result.end(),
                      gf_procesFltSimSection(session, folderIndex, section, model, path, folder));
    });
    return result;
}

LiveryList gf_searchLiveriesinFile(ScanSession& session, int folderIndex, const std::filesystem::path& path) {
    try {
        std::error_code ec;
        // With the error code given, a failed query does not throw and counts as a missing file.
        if (!std::filesystem::exists(path, ec))
            return {};
        const std::filesystem::path folder = path.parent_path();
        CfgLines lines;
        if (!gf_readCfgLines(path, NoCharsetReport::log, lines))
            return {};
        if (!gf_checkFltsimNumbers(session, lines, path))
            return {};
        const std::string model = gf_modelCode(session, path, lines);
        if (model.empty())
            return {};
        return gf_splitFltsimSections(session, folderIndex, lines, model, path, folder);
    } catch (const std::exception& e) {
        gf_log("! Exception in lf_searchLiveriesinFile {}: {}", gf_pathToUtf8(path), e.what());
        throw;
    }
}

} // namespace vrn
