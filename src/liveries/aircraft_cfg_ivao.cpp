// The model-matching packages keep each model in a folder of its own: the model comes from the
// folder's name, the airline from the first letters of each title.
#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/log.h"
#include "core/textfile.h"
#include "liveries/aircraft_cfg.h"
#include "liveries/aircraft_cfg_keys.h"
#include "refdata/dbase_lookup.h"

namespace vrn {

namespace {

bool lf_contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool lf_equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (gf_upperChar(a[i]) != gf_upperChar(b[i]))
            return false;
    }
    return true;
}

bool lf_isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool lf_isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool lf_isSeparator(char c) {
    return c == '\\' || c == '/';
}

// Splits off the last component of text (either separator); false when there is no separator.
bool lf_popComponent(std::string_view& text, std::string_view& component) {
    std::size_t i = text.size();
    // Stops just behind the last separator: "a/b" leaves "a" in text and gives "b", and a text
    // ending in a separator gives an empty component. Without a separator i reaches 0 and neither
    // argument is changed.
    while (i > 0 && !lf_isSeparator(text[i - 1]))
        --i;
    if (i == 0)
        return false;
    component = text.substr(i);
    text = text.substr(0, i - 1);
    return true;
}

// The model folder's name behind "IVAO_" when the path ends in
// <package>/SimObjects/Airplanes/IVAO_<name>/aircraft.cfg below something.
std::string_view lf_ivaoModelFolder(std::string_view text, std::string_view package) {
    // The path is taken apart from its end. For
    // C:/sim/IVAO_MTL/SimObjects/Airplanes/IVAO_B738/aircraft.cfg the first pop gives the file
    // name, the second the folder whose remainder B738 is the result, and the next three must
    // match the parents, leaving C:/sim in text.
    std::string_view part;
    if (!lf_popComponent(text, part) || !lf_equalsNoCase(part, "aircraft.cfg"))
        return {};
    std::string_view model;
    if (!lf_popComponent(text, model) || model.size() <= 5 || !lf_equalsNoCase(model.substr(0, 5), "IVAO_"))
        return {};
    model.remove_prefix(5);
    for (char c : model) {
        if (!lf_isWordChar(c))
            return {};
    }
    for (std::string_view expected :
         {std::string_view("Airplanes"), std::string_view("SimObjects"), package}) {
        if (!lf_popComponent(text, part) || !lf_equalsNoCase(part, expected))
            return {};
    }
    // At least one character before the package folder.
    return text.empty() ? std::string_view() : model;
}

// The names are matched in exact case and anywhere in the folder's path. A match makes
// gf_airlineFromIvaoTitle demand a 'W' behind the model in the title.
bool lf_isSpecialFolder(std::string_view folderText) {
    for (std::string_view name :
         {"IVAO_B738WLfa", "IVAO_B739WLfa", "IVAO_A320wCFM", "IVAO_A320wIAE", "IVAO_A319fIAEw"}) {
        if (lf_contains(folderText, name))
            return true;
    }
    return false;
}

// A texture name is joined into a path only as one plain component.
bool lf_isPlainName(std::string_view name) {
    // Separators and ".." are refused, so "texture." plus the name stays a single path component.
    // An empty name fails too, which makes a section without a texture key end as incomplete.
    return !name.empty() && name.find_first_of("/\\") == std::string_view::npos &&
           name.find("..") == std::string_view::npos;
}

// What one section has yielded so far; an empty string means not found yet. parkingTypes does not
// go into the record and serves only to notice a second key.
struct IvaoValues {
    std::string title;
    std::string parkingTypes;
    std::string registration;
    std::string texture;
};

// Collects the four keys in whatever order the lines have them. False means a repeated title,
// atc_parking_types or atc_id, already reported, and the caller then gives up the whole section.
bool lf_readIvaoLines(ScanSession& session, SectionLines section, const std::string& folderText,
                      IvaoValues& v) {
    const std::string& header = section.front();
    std::string value;
    for (const std::string& line : section) {
        if (gf_readTitle(line, value)) {
            if (!v.title.empty()) {
                session.addIncompleteSection(folderText + " " + header + " has more than one title key");
                return false;
            }
            v.title = gf_trim(value);
            if (v.title != value)
                gf_log("removed spaces around title '{}' --> '{}'", value, v.title);
            continue;
        }
        // Until a value is stored the line is read strictly; afterwards a line that merely
        // contains the key counts as a second one. A key with an empty value stores nothing, so a
        // later one is still accepted.
        if (v.parkingTypes.empty()) {
            if (gf_readAtcParkingTypes(line, value)) {
                gf_splitWhitespace(value);
                gf_upperAscii(value);
                v.parkingTypes = value;
                continue;
            }
        } else if (gf_hasAtcParkingTypesKey(line)) {
            session.addIncompleteSection(folderText + " " + header +
                                         " has more than one atc_parking_types key");
            return false;
        }
        if (v.registration.empty()) {
            if (gf_readAtcId(line, value)) {
                std::string registration;
                // An invalid atc_id is reported but does not end the section: the airline may
                // still come from the title. A valid list of several also leaves the registration
                // empty, so a later atc_id line can still fill it.
                if (gf_isValidAtcId(value, registration))
                    v.registration = std::move(registration);
                else
                    session.addIncompleteSection(fmt::format("invalid atc_id={} in {}", value, v.title));
                continue;
            }
        } else if (gf_hasAtcIdKey(line)) {
            session.addIncompleteSection(
                fmt::format("{}, {}, has more than one atc_id key", folderText, header));
            return false;
        }
        // The first texture wins; later ones are passed over without a report.
        if (v.texture.empty() && gf_readTexture(line, value))
            v.texture = value;
    }
    return true;
}

// Last step for both airline sources, the title and the registration. It moves strings out of v,
// so the caller must not rely on them afterwards; an empty record tells that the title was
// refused.
LiveryData lf_ivaoRecord(ScanSession& session, int folderIndex, std::string airline, const std::string& model,
                         IvaoValues& v, const std::string& folderText, const std::string& header) {
    if (airline == "ZZZ")
        v.registration.clear();
    // Asked only after the other checks, so a section refused earlier does not get to claim its
    // title.
    if (!session.takeTitle(v.title)) {
        session.addIncompleteSection(folderText + " " + header + " title already exists: " + v.title);
        return {};
    }
    return LiveryData{std::move(airline),        model,       std::move(v.title),
                      std::move(v.registration), folderIndex, false};
}

} // namespace

bool gf_isModelMatchingPath(std::string_view pathText) {
    return lf_contains(pathText, "ivao_x-csl") || lf_contains(pathText, "IVAO_MTL");
}

// One scan from left to right. "B738 KLM City" with model B738 skips four characters and the blank
// and gives "KLM"; blanks are optional, so "B738KLM" gives the same. With special set the title
// must read like "B738W KLM"; without it that title fails, because the three characters "W K"
// include a blank.
std::string gf_airlineFromIvaoTitle(std::string_view title, std::string_view model, bool special) {
    if (title.size() < model.size() || !lf_equalsNoCase(title.substr(0, model.size()), model))
        return {};
    std::size_t i = model.size();
    if (special) {
        if (i >= title.size() || gf_upperChar(title[i]) != 'W')
            return {};
        ++i;
    }
    while (i < title.size() && lf_isSpace(title[i]))
        ++i;
    if (title.size() - i < 3)
        return {};
    for (std::size_t k = i; k < i + 3; ++k) {
        if (!lf_isWordChar(title[k]))
            return {};
    }
    // The rest is ".*$": any text without a line break.
    if (title.find_first_of("\r\n", i + 3) != std::string_view::npos)
        return {};
    return std::string(title.substr(i, 3));
}

std::string gf_modelFromIvaoPath(ScanSession& session, const std::filesystem::path& path) {
    const std::string text = path.string();
    std::string_view name = lf_ivaoModelFolder(text, "IVAO_MTL");
    if (name.empty())
        name = lf_ivaoModelFolder(text, "ivao_x-csl");
    if (name.empty()) {
        session.addInvalidAircraftCode("  ", path);
        return {};
    }
    // Only the first four characters count: IVAO_B738WLfa gives B738. The name is plain ASCII by
    // now, so the cut splits no character. The result may be a corrected code, and titles are
    // later compared with that one.
    return gf_checkModel(session, std::string(name.substr(0, 4)), path);
}

// Each refusal returns the empty record, which the caller recognises by its empty airl. The
// airline comes from the title if it holds one, and the registration is looked up only if it does
// not.
LiveryData gf_processIvaoSection(ScanSession& session, int folderIndex, SectionLines section,
                                 const std::string& model, const std::filesystem::path& path,
                                 const std::filesystem::path& folder) {
    if (section.empty())
        return {};
    const std::string folderText = folder.string();
    const std::string& header = section.front();
    const bool special = lf_isSpecialFolder(folderText);
    IvaoValues v;
    if (!lf_readIvaoLines(session, section, folderText, v))
        return {};

    const std::string textureText = folderText + "/texture." + v.texture;
    bool textureFound = false;
    if (lf_isPlainName(v.texture)) {
        const std::filesystem::path textureFolder = folder / ("texture." + v.texture);
        std::error_code ec;
        const auto status = std::filesystem::status(textureFolder, ec);
        // A name too long for the file system names no folder: that section is incomplete, and
        // the file's other liveries stay.
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory &&
            ec != std::errc::filename_too_long)
            throw std::filesystem::filesystem_error("status", textureFolder, ec);
        textureFound = std::filesystem::is_directory(status);
    }
    if (!textureFound) {
        session.addIncompleteSection(textureText + " " + header + " does not exist");
        return {};
    }
    if (v.title.empty()) {
        session.addIncompleteSection(folderText + " " + header + " misses title");
        return {};
    }
    // A title the session marks this way is dropped without a report line.
    if (session.isDontUseTitle(v.title))
        return {};

    std::string airline = gf_airlineFromIvaoTitle(v.title, model, special);
    if (!airline.empty()) {
        // A code in the title that is not a known airline ends the section; the registration is
        // not tried instead.
        if (!gf_isKnownAirline(airline)) {
            session.addInvalidAirlineCode(airline, path, header);
            return {};
        }
        return lf_ivaoRecord(session, folderIndex, std::move(airline), model, v, folderText, header);
    }
    if (v.registration.empty()) {
        session.addIncompleteSection(folderText + " " + header + " misses airlinecode in title: " + v.title +
                                     ", and no regcode");
        return {};
    }
    const auto record = gf_lookupReg(v.registration);
    if (!record) {
        session.addIncompleteSection(folderText + " " + header + " misses airlinecode in title: " + v.title +
                                     ", and regcode unknown " + v.registration);
        return {};
    }
    return lf_ivaoRecord(session, folderIndex, record->airl, model, v, folderText, header);
}

LiveryList gf_splitIvaoSections(ScanSession& session, int folderIndex, const CfgLines& lines,
                                const std::string& model, const std::filesystem::path& path,
                                const std::filesystem::path& folder) {
    // Here any line holding a '[' ends a section.
    LiveryList result;
    gf_forEachFltsimSection(lines, SectionEnd::anyBracket, [&](SectionLines section) {
        LiveryData record = gf_processIvaoSection(session, folderIndex, section, model, path, folder);
        if (!record.airl.empty())
            result.push_back(std::move(record));
    });
    return result;
}

LiveryList gf_searchLiveriesinIVAOFile(ScanSession& session, int folderIndex,
                                       const std::filesystem::path& path) {
    try {
        // The model comes first: when the folder gives none, the file is not opened at all.
        const std::string model = gf_modelFromIvaoPath(session, path);
        if (model.empty())
            return {};
        const std::filesystem::path folder = path.parent_path();
        CfgLines lines;
        if (!gf_readCfgLines(path, NoCharsetReport::warning, lines))
            return {};
        if (!gf_checkFltsimNumbers(session, lines, path))
            return {};
        return gf_splitIvaoSections(session, folderIndex, lines, model, path, folder);
    } catch (const std::exception& e) {
        gf_log("! Exception in lf_searchLiveriesinIVAOFile {}: {}", gf_pathToUtf8(path), e.what());
        // Covers exceptions not derived from std::exception; both handlers log and pass the
        // original on.
        throw;
    } catch (...) {
        gf_log("! Unknown exception in lf_searchLiveriesinIVAOFile {}", gf_pathToUtf8(path));
        throw;
    }
}

} // namespace vrn
