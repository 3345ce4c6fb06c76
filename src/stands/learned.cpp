#include "stands/learned.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/settings_file.h"
#include "core/settings_startup.h"
#include "core/textfile.h"
#include "core/timeutil.h"
#include "core/version.h"
#include "core/window_actions.h"
#include "core/window_state.h"
#include "core/xml.h"
#include "stands/apf_paths.h"
#include "stands/park_settings.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;

constexpr VersionData kFirstCurrentLearnedVersion{11, 10, 0};

// One plain folder or file name: not empty, not "." or "..", no separator, colon or control
// character, so that it cannot lead out of its folder.
bool lf_isPlainComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':')
            return false;
    return true;
}

std::string lf_replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t pos = 0;;) {
        const auto found = text.find(from, pos);
        result.append(text.substr(pos, found == std::string_view::npos ? found : found - pos));
        if (found == std::string_view::npos)
            return result;
        result.append(to);
        pos = found + from.size();
    }
}

// The learned folder of a publisher, or "" (warned) when the name could leave it.
std::string lf_publisherFolder(std::string_view publisher, std::string_view fileName) {
    const std::string folder = gf_trimBlanks(publisher);
    if (folder.empty())
        return {};
    if (!lf_isPlainComponent(folder)) {
        gf_logWarning("No learned file for publisher '{}': not a plain folder name", folder);
        return {};
    }
    return fmt::format("airports\\learned\\thirdparty\\{}\\{}", folder, fileName);
}

// Every part of the path below airports\learned is a plain name.
bool lf_staysInLearned(std::string_view path) {
    constexpr std::string_view learned = "airports\\learned\\";
    if (!path.starts_with(learned))
        return false;
    path.remove_prefix(learned.size());
    while (true) {
        const auto slash = path.find('\\');
        if (!lf_isPlainComponent(path.substr(0, slash)))
            return false;
        if (slash == std::string_view::npos)
            return true;
        path.remove_prefix(slash + 1);
    }
}

std::string lf_learnedPathOf(const std::string& p, std::string_view publisher) {
    const auto lastSlash = p.rfind('\\');
    const std::string fileName = lastSlash == std::string::npos ? p : p.substr(lastSlash + 1);
    const auto dot = fileName.rfind('.');
    if (dot == std::string::npos || !gf_equalsUpper(".XML", std::string_view(fileName).substr(dot)))
        return {};
    constexpr std::string_view thirdParty = "archive\\thirdparty\\";
    if (const auto at = p.find(thirdParty); at != std::string::npos) {
        const auto begin = at + thirdParty.size();
        const auto end = p.find('\\', begin);
        if (end == std::string::npos)
            return {};
        return lf_publisherFolder(lf_replaceAll(p.substr(begin, end - begin), "%20", " "), fileName);
    }
    if (p.find("archive\\stock\\") != std::string::npos)
        return "airports\\learned\\stock\\" + fileName;
    if (p.find("archive\\simaddon\\") != std::string::npos)
        return "airports\\learned\\simaddon\\" + fileName;
    constexpr std::string_view airports = "airports\\";
    if (!p.starts_with(airports))
        return {};
    const std::string_view rest = std::string_view(p).substr(airports.size());
    if (rest.starts_with("stock\\"))
        return fmt::format("airports\\learned\\{}", rest);
    if (rest.starts_with("my_simaddon\\"))
        return "airports\\learned\\simaddon\\" + fileName;
    if (rest.starts_with("my_thirdparty2024\\") || rest.starts_with("my_thirdparty\\")) {
        // Without a publisher the engine saves the learned file directly in the thirdparty
        // folder; reading it from there keeps what was learned.
        if (gf_trimBlanks(publisher).empty())
            return "airports\\learned\\thirdparty\\" + fileName;
        return lf_publisherFolder(publisher, fileName);
    }
    return fmt::format("airports\\learned\\{}", rest);
}

void lf_setCheckBox(CheckBoxParameter& setting, bool value) {
    setting.value = value;
    setting.updateCheckBox();
    gf_logIndented("{:24}: {}", setting.name, value);
}

// The park settings of a learned file, each only when present; none is saved.
void lf_applyLearnedSettings(const pugi::xml_document& document) {
    if (auto value = gf_findIntParameter(document, MAX_LIVE_SEL.name)) {
        MAX_LIVE_SEL.value = MAX_LIVE_SEL.clamp(*value);
        gf_selectComboEntry(MAX_LIVE_SEL);
        gf_logIndented("{:24}: {}", MAX_LIVE_SEL.name, MAX_LIVE_SEL.value.load());
    }
    if (auto value = gf_findIntParameter(document, RANGE.name)) {
        gf_setRange(*value);
        RANGE.enable();
        gf_logIndented("{:24}: {}", RANGE.name, RANGE.value.load());
    }
    if (auto value = gf_findBoolParameter(document, AUTO_RANGE.name)) {
        lf_setCheckBox(AUTO_RANGE, *value);
        gf_windowActions()->applyAutoRange();
    }
    if (auto value = gf_findIntParameter(document, parking_percentage.name)) {
        parking_percentage.value = *value;
        gf_logIndented("{:24}: {}", parking_percentage.name, *value);
    } else {
        parking_percentage.value = 30;
    }
    gf_selectComboEntry(parking_percentage);
    if (auto value = gf_findBoolParameter(document, WEEK.name))
        lf_setCheckBox(WEEK, *value);
    if (auto value = gf_findBoolParameter(document, PARK_SOFT.name))
        lf_setCheckBox(PARK_SOFT, *value);
    if (auto value = gf_findIntParameter(document, MAX_FIT.name)) {
        MAX_FIT.value = MAX_FIT.clamp(*value);
        gf_selectMaxFitCombo();
        gf_logIndented("{:24}: {} (max number of half hours, is {:.1F} hrs decimal)", MAX_FIT.name,
                       MAX_FIT.value.load(), MAX_FIT_FL.value.load());
    }
    if (auto value = gf_findBoolParameter(document, RT_PARKTRAFFIC_ONLY.name)) {
        lf_setCheckBox(RT_PARKTRAFFIC_ONLY, *value);
        gf_windowActions()->enableParkSelection();
    }
    if (auto value = gf_findBoolParameter(document, INITIAL_LOAD_ONLY.name)) {
        lf_setCheckBox(INITIAL_LOAD_ONLY, *value);
        if (*value)
            gf_windowActions()->enableButton(WindowButton::Now, false);
        else
            gf_windowActions()->setNowButtonAllowed();
    }
}

bool lf_sameStandOption(const StandOption& a, const StandOption& b) {
    return a.day == b.day && a.real == b.real && (a.halfHours & b.halfHours) != 0 && a.reg == b.reg &&
           a.airline == b.airline && a.type == b.type;
}

// The `day` attribute as a signed number, as pugixml reads it.
std::int32_t lf_signedDayOf(const pugi::xml_attribute& day) {
    const char* text = day.value();
    if (text[0] >= '0' && text[0] <= '9' && text[1] == '\0')
        return text[0] - '0';
    return day.as_int();
}

// The slots of a stand's uses by day and soft or real flag (days folded into eight buckets): a
// use whose slots miss its bucket cannot be the same as one of them, and most learned uses are
// new, so that the large options are compared only where a bucket overlaps.
class UseBuckets {
public:
    void clear() { slots.fill(0); }
    void add(const StandOption& option) { slots[bucketOf(option)] |= option.halfHours; }
    bool mayHold(const StandOption& option) const {
        return (slots[bucketOf(option)] & option.halfHours) != 0;
    }

private:
    static std::size_t bucketOf(const StandOption& option) {
        return (static_cast<std::size_t>(static_cast<std::uint32_t>(option.day) & 7u) << 1) |
               (option.real ? 1u : 0u);
    }
    std::array<std::uint64_t, 16> slots{};
};

// The learned changes and observations of one parkpos over the loaded stand of its id, and the
// quality of the stand's options, added up while they are at hand; buckets is room that the
// calls share.
void lf_mergeLearnedParkpos(const pugi::xml_node& parkpos, bool oldFile, Stand& stand, OptionReader& reader,
                            UseBuckets& buckets, std::optional<StandQuality>& quality) {
    if (parkpos.attribute("radius_change").as_bool()) {
        stand.radius = gf_finiteAttribute(parkpos.attribute("radius")) * 0.0005399568034557236;
        stand.radiusChange = true;
    }
    if (parkpos.attribute("cargo_change").as_bool()) {
        stand.cargo = parkpos.attribute("cargo").as_bool();
        stand.cargoChange = true;
    }
    if (oldFile)
        return;
    std::int32_t next = stand.options.empty() ? 1 : stand.options.back().seq + 1;
    // The opt elements are found in the walk that finds their attributes: a walk of its own for
    // the count cost a tenth of the load.
    // The records of the room are reused, so that each is filled in place.
    std::vector<OptAttributes>& found = reader.standOpts;
    std::size_t used = 0;
    for (pugi::xml_node opt = parkpos.first_child(); opt; opt = opt.next_sibling()) {
        if (!gf_isOpt(opt))
            continue;
        if (used == found.size())
            found.emplace_back();
        gf_optAttributes(opt, found[used++]);
    }
    // Room for all of them at once, so that the stand's options move once at most.
    stand.options.reserve(stand.options.size() + used);
    buckets.clear();
    StandQuality added;
    for (const StandOption& o : stand.options) {
        buckets.add(o);
        added.add(o);
    }
    for (std::size_t k = 0; k < used; ++k) {
        const OptAttributes& attributes = found[k];
        const std::uint64_t halfHours =
            gf_halfHoursOf(attributes.has(OptAttributes::hasHh) ? attributes.hh : pugi::xml_attribute());
        if (halfHours == 0) {
            gf_logWarning("empty bit set");
            continue;
        }
        // Built in place at the end, and taken back when the stand knows the use already.
        StandOption& option = stand.options.emplace_back();
        reader.fill(attributes, option);
        option.halfHours = halfHours;
        option.seq = next;
        option.day = attributes.has(OptAttributes::hasDay) ? lf_signedDayOf(attributes.day) : 0;
        option.source = 0;
        const bool known = buckets.mayHold(option) &&
                           std::any_of(stand.options.begin(), stand.options.end() - 1,
                                       [&](const StandOption& o) { return lf_sameStandOption(o, option); });
        if (known) {
            stand.options.pop_back();
        } else {
            buckets.add(option);
            added.add(option);
            ++next;
        }
    }
    quality = added;
}

// The stand of an id in a loaded list, whose ids are unique (the reader refuses an id twice, and
// a manual stand is added under a new id only). A learned file lists its stands in the order it
// was written from, so the stand after the last one found is asked first, and the map of every
// id is built only when that misses.
class StandIndex {
public:
    explicit StandIndex(const std::vector<Stand>& stands) : stands(stands) {}

    std::optional<std::size_t> find(std::string_view id) {
        if (next < stands.size() && stands[next].id == id)
            return next++;
        if (byId.empty()) {
            byId.reserve(stands.size());
            for (std::size_t i = 0; i < stands.size(); ++i)
                byId.emplace(stands[i].id, i);
        }
        const auto it = byId.find(std::string(id));
        if (it == byId.end())
            return std::nullopt;
        next = it->second + 1;
        return it->second;
    }

    // The stand just appended to the list.
    void added() {
        if (!byId.empty())
            byId.emplace(stands.back().id, stands.size() - 1);
    }

private:
    const std::vector<Stand>& stands;
    std::size_t next = 0;
    std::unordered_map<std::string, std::size_t> byId;
};

// Manual stands and learned stands of a file that is not handmade; qualities gets the quality
// of each stand whose options the merge walked, at its index.
void lf_mergeParkpositions(const pugi::xml_document& document, const fs::path& path, bool oldFile,
                           std::vector<Stand>& stands, std::vector<std::optional<StandQuality>>& qualities) {
    const auto positions = gf_parkPositionsNode(document);
    if (!positions)
        return;
    qualities.resize(stands.size());
    StandIndex index(stands);
    OptionReader reader;
    UseBuckets buckets;
    for (const auto& parkpos : positions.children("parkpos")) {
        const std::string_view id = parkpos.attribute("id").as_string();
        const auto found = index.find(id);
        if (parkpos.attribute("manual").as_bool()) {
            if (found) {
                gf_logWarning("manually created standid {} already exists in {}", id, path.string());
                continue;
            }
            const double lat = gf_finiteAttribute(parkpos.attribute("latitude"));
            const double lon = gf_finiteAttribute(parkpos.attribute("longitude"));
            const double radius = gf_finiteAttribute(parkpos.attribute("radius"));
            if ((std::abs(lat) > 0.0001 || std::abs(lon) > 0.0001) && radius != 0.0) {
                gf_readParkpos(parkpos, std::string(id), 0, stands, reader);
                stands.back().manual = true;
                index.added();
                qualities.resize(stands.size());
            } else {
                gf_logWarning("manually created standid {} misses correct attributes in {}", id,
                              path.string());
            }
        } else if (found) {
            lf_mergeLearnedParkpos(parkpos, oldFile, stands[*found], reader, buckets, qualities[*found]);
        } else {
            gf_log("learned stand {} in {} not found?", id, path.string());
        }
    }
}

void lf_readLearned(const fs::path& path, ParkAirportState& park,
                    std::vector<std::optional<StandQuality>>& qualities) {
    pugi::xml_document document;
    const auto loaded = document.load_file(path.c_str());
    if (!loaded) {
        gf_save1GenerationOf(path);
        gf_logWarning("{} found, but could not be loaded, saved as *.0.xml: {}", path.string(),
                      loaded.description());
        park.learnedFileKept = fmt::format("it could not be loaded: {}", loaded.description());
        return;
    }
    gf_logFlush("Read from learned airport file: '{}'", path.string());
    try {
        const auto meta = gf_readXmlMeta(document, true);
        if (!meta) {
            park.learnedFileKept = "its header was refused";
            return;
        }
        const bool oldFile = VersionData(meta->version) < kFirstCurrentLearnedVersion;
        if (oldFile)
            gf_log(
                "\nThis learned file was created with and older VORN version than 11.10.0,\nAll flights will "
                "be cleared, except for a handmade file");
        const std::string name = gf_findStringParameter(document, "airport_name").value_or("");
        if (name != park.apfInfo.airportName)
            gf_setInfoMessage(
                fmt::format("Warning: learned file airport name: '{}' differs from archived file "
                            "airport name: '{}'",
                            name, park.apfInfo.airportName),
                true);
        lf_applyLearnedSettings(document);
        if (const auto handmade = gf_findStringParameter(document, "handmade")) {
            // Read into a list of its own: a file that does not read whole leaves the stand
            // file's stands in place, and is kept as it is when the airport is given up.
            std::vector<Stand> own;
            own.reserve(park.stands.capacity());
            gf_readParkPositions(document, own);
            park.stands.swap(own);
            park.handmade = true;
            gf_logIndented("{:24}: {}", "handmade", *handmade);
            return;
        }
        park.handmade = false;
        lf_mergeParkpositions(document, path, oldFile, park.stands, qualities);
    } catch (const std::exception& e) {
        gf_log("{}: {}", "lf_readLearned", e.what());
        park.learnedFileKept = fmt::format("it did not read whole: {}", e.what());
    }
}

} // namespace

std::string gf_learnedApfPath(std::string_view standFilePath, std::string_view publisher) {
    if (standFilePath.empty())
        return {};
    const std::string p = lf_replaceAll(standFilePath, "/", "\\");
    gf_log(p);
    std::string learned = lf_learnedPathOf(p, publisher);
    if (!learned.empty() && !lf_staysInLearned(learned)) {
        gf_logWarning("No learned file for {}: the path would leave the learned folder", p);
        return {};
    }
    return learned;
}

void gf_readLearned(const fs::path& path, ParkAirportState& park) {
    std::vector<std::optional<StandQuality>> qualities;
    lf_readLearned(path, park, qualities);
    park.qualityFactors = gf_qualityFactors(park.stands, qualities);
}

} // namespace vrn
