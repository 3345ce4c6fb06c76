/*
 * Writes an Apf as an XML stand file and reads stands with their options back. Writing builds the
 * whole document in memory, parameters first and then one parkpos per stand, and the mode decides
 * whether a stand is written in full or only with its changes and options. Reading checks the ids,
 * then gathers each stand's opt attributes in records that one OptionReader reuses for the whole
 * file, and fills the options from them. The quality factors are computed from the options, stand
 * by stand, and averaged over the airport.
 */
#include "stands/stand_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <filesystem>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>
#include <gsl/narrow>

#include "core/error.h"
#include "core/geo.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/settings_file.h"
#include "core/textfile.h"
#include "core/timeutil.h"
#include "core/version.h"
#include "core/xml.h"
#include "refdata/dbase_lookup.h"

namespace vrn {
namespace {

constexpr double kMetersPerNm = 1852.0;

// The position, heading, radius and kind of a stand, as a stand file holds them in full.
void lf_writeStandInFull(pugi::xml_node parkpos, const Stand& stand) {
    // Six decimals of a degree keep a latitude to about 0.1 m. The radius goes from nautical miles
    // to meters: 0.0135 is written as 25.0.
    gf_appendAttribute(parkpos, "latitude", fmt::format("{:.6f}", stand.lat));
    gf_appendAttribute(parkpos, "longitude", fmt::format("{:.6f}", stand.lon));
    gf_appendAttribute(parkpos, "heading", fmt::format("{:.1f}", stand.heading * kRadToDeg));
    gf_appendAttribute(parkpos, "radius", fmt::format("{:.1f}", stand.radius * kMetersPerNm));
    // A helicopter stand has no cargo attribute and so reads back with cargo false.
    if (stand.heli)
        gf_appendAttribute(parkpos, "heli", "true");
    else
        gf_appendAttribute(parkpos, "cargo", stand.cargo ? "true" : "false");
    gf_appendAttribute(parkpos, "ramp", stand.ramp ? "true" : "false");
    if (stand.manual)
        gf_appendAttribute(parkpos, "manual", "true");
}

void lf_writeOptions(pugi::xml_node parkpos, const Stand& stand) {
    for (const StandOption& option : stand.options) {
        // An option numbered 0 is neither written here nor counted by StandQuality::add; the
        // reader numbers its options from 1.
        if (option.seq == 0)
            continue;
        // Half-hours that cannot be put as text drop this one option with a warning; the rest of
        // the stand is still written.
        const auto hours = gf_bitset2hours(HalfHourSet(option.halfHours));
        if (!hours) {
            gf_logWarning("bit set problem: {} {} {}", option.reg, option.name1,
                          fmt::format("{:3} {:4}", option.airline, option.type));
            continue;
        }
        auto opt = parkpos.append_child("opt");
        gf_appendAttribute(opt, "reg", option.reg);
        // For a registration the lookup knows, OptionReader::fill takes airline and type from
        // there and ignores the file's, so they are written only for an unknown one.
        if (!gf_lookupReg(option.reg)) {
            gf_appendAttribute(opt, "airl", option.airline);
            gf_appendAttribute(opt, "type", option.type);
        }
        if (!option.real)
            gf_appendAttribute(opt, "soft", "true");
        gf_appendAttribute(opt, "day", fmt::format("{}", static_cast<std::uint32_t>(option.day)));
        gf_appendAttribute(opt, "hh", *hours);
        // The reader splits at the first colon, so name1 must not hold one. Without name1 no cs is
        // written, even if name2 has a text.
        if (!option.name1.empty())
            gf_appendAttribute(opt, "cs",
                               option.name2.empty() ? option.name1 : option.name1 + ":" + option.name2);
        if (option.cpl)
            gf_appendAttribute(opt, "cpl", "true");
    }
}

bool lf_writeApfParameters(pugi::xml_node root, const Apf& apf, ApfMode mode, bool handmade) {
    auto parameters = root.append_child("parameters");
    if (!parameters)
        return false;
    gf_appendStringParameter(parameters, "airport_name", apf.airportName);
    gf_appendStringParameter(parameters, "publisher", apf.publisher);
    if (handmade)
        gf_appendStringParameter(parameters, "handmade", "true");
    if (handmade || mode == ApfMode::generated) {
        gf_appendIntParameter(parameters, "altitude", apf.altitude);
        if (mode == ApfMode::generated)
            gf_appendIntParameter(parameters, "num_parkpos", gsl::narrow<std::int32_t>(apf.stands.size()));
    }
    if (handmade) {
        gf_appendIntParameter(parameters, "Qf_real", apf.qfReal);
        gf_appendIntParameter(parameters, "Qf_soft", apf.qfSoft);
    }
    // Without a publisher the file carries what can still lead to one; gf_hasPublisherInfo reads
    // the manufacturer and creator.
    if (apf.publisher.empty()) {
        gf_appendStringParameter(parameters, "BGLpath", apf.bglPath);
        gf_appendStringParameter(parameters, "manufacturer", apf.manufacturer);
        gf_appendStringParameter(parameters, "creator", apf.creator);
    }
    if (mode == ApfMode::learned) {
        gf_appendIntParameter(parameters, RANGE.name, RANGE.value);
        gf_appendBoolParameter(parameters, AUTO_RANGE.name, AUTO_RANGE.value);
        gf_appendBoolParameter(parameters, WEEK.name, WEEK.value);
        gf_appendBoolParameter(parameters, PARK_SOFT.name, PARK_SOFT.value);
        gf_appendIntParameter(parameters, parking_percentage.name, parking_percentage.value);
        gf_appendBoolParameter(parameters, INITIAL_LOAD_ONLY.name, INITIAL_LOAD_ONLY.value);
        // Rounded before narrowing, because gsl::narrow throws on a fraction. With MAX_FIT_FL at
        // 1.3, 2.6 rounds to 3 and 2 is written.
        const std::int32_t maxFit = gsl::narrow<std::int32_t>(std::round(2.0 * MAX_FIT_FL.value.load())) - 1;
        gf_appendIntParameter(parameters, MAX_FIT.name, maxFit);
        gf_appendBoolParameter(parameters, RT_PARKTRAFFIC_ONLY.name, RT_PARKTRAFFIC_ONLY.value);
        gf_appendIntParameter(parameters, MAX_LIVE_SEL.name, MAX_LIVE_SEL.value);
    }
    return true;
}

} // namespace

// Returns false when a node cannot be added or the save fails, but creating the folders and
// narrowing a number can throw. Nothing on disk is touched before the document is complete.
bool Apf::writeApf(const std::filesystem::path& path, ApfMode mode, std::int32_t sim, bool handmade) const {
    pugi::xml_document document;
    XmlMeta meta;
    meta.version = g_programVersion.toString();
    meta.sim = sim;
    if (!gf_writeXmlMeta(document, meta))
        return false;
    // Writing the meta data may already have made the root; a second one would hide the stands,
    // since the reader takes the first.
    auto root = document.child("root");
    if (!root)
        root = document.append_child("root");
    if (!root || !lf_writeApfParameters(root, *this, mode, handmade))
        return false;
    auto positions = root.append_child("parkpositions");
    if (!positions)
        return false;
    for (const Stand& stand : stands) {
        auto parkpos = positions.append_child("parkpos");
        gf_appendAttribute(parkpos, "id", stand.id);
        if (mode == ApfMode::generated) {
            lf_writeStandInFull(parkpos, stand);
            continue;
        }
        // A handmade file replaces the stand file, so each of its stands must read back whole.
        if (stand.manual || handmade) {
            lf_writeStandInFull(parkpos, stand);
        } else if (stand.radiusChange || stand.cargoChange) {
            // A learned file holds only what differs from the stand file. A stand without changes
            // or options still gets a parkpos with its id alone.
            if (stand.radiusChange) {
                gf_appendAttribute(parkpos, "radius_change", "true");
                gf_appendAttribute(parkpos, "radius", fmt::format("{:.1f}", stand.radius * kMetersPerNm));
            }
            if (stand.cargoChange) {
                gf_appendAttribute(parkpos, "cargo_change", "true");
                gf_appendAttribute(parkpos, "cargo", stand.cargo ? "true" : "false");
            }
        }
        lf_writeOptions(parkpos, stand);
    }
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    return gf_saveXml(document, path);
}

// An absent or non-numeric attribute reads as 0 and so does an infinite or NaN value, so a stand
// without either coordinate ends up at 0/0, which gf_readParkpos drops.
double gf_finiteAttribute(const pugi::xml_attribute& attribute) {
    const double value = attribute.as_double();
    return std::isfinite(value) ? value : 0.0;
}

namespace {

// Whether name, less its first character (which the caller has tested), is rest.
bool lf_restIs(const char* name, std::string_view rest) {
    // A name that is too short stops the loop at its terminator, which differs from any letter of
    // rest, so nothing is read beyond it: "re" against "eg" fails at the second step.
    for (std::size_t i = 0; i < rest.size(); ++i)
        if (name[i + 1] != rest[i])
            return false;
    return name[rest.size() + 1] == '\0';
}

pugi::xml_attribute& lf_slot(OptAttributes& found, unsigned bit) {
    switch (bit) {
    case OptAttributes::hasReg:
        return found.reg;
    case OptAttributes::hasAirl:
        return found.airl;
    case OptAttributes::hasType:
        return found.type;
    case OptAttributes::hasSoft:
        return found.soft;
    case OptAttributes::hasDay:
        return found.day;
    case OptAttributes::hasHh:
        return found.hh;
    case OptAttributes::hasCs:
        return found.cs;
    // Takes hasCpl and anything else, so callers must pass exactly one of the bits.
    default:
        return found.cpl;
    }
}

} // namespace

// Only the mask is reset. A reused record keeps attributes of an earlier opt in its slots, so
// readers must ask has() before they use one.
void gf_optAttributes(const pugi::xml_node& opt, OptAttributes& found) {
    // By the first character, then the rest: the options are many and so are their attributes.
    // The mask of the names found keeps the first of each without asking the library again.
    found.present = 0;
    for (pugi::xml_attribute attribute = opt.first_attribute(); attribute;
         attribute = attribute.next_attribute()) {
        const char* name = attribute.name();
        unsigned bit = 0;
        switch (name[0]) {
        case 'r':
            bit = lf_restIs(name, "eg") ? OptAttributes::hasReg : 0;
            break;
        case 'a':
            bit = lf_restIs(name, "irl") ? OptAttributes::hasAirl : 0;
            break;
        case 't':
            bit = lf_restIs(name, "ype") ? OptAttributes::hasType : 0;
            break;
        case 's':
            bit = lf_restIs(name, "oft") ? OptAttributes::hasSoft : 0;
            break;
        case 'd':
            bit = lf_restIs(name, "ay") ? OptAttributes::hasDay : 0;
            break;
        case 'h':
            bit = lf_restIs(name, "h") ? OptAttributes::hasHh : 0;
            break;
        case 'c':
            bit = lf_restIs(name, "s")    ? OptAttributes::hasCs
                  : lf_restIs(name, "pl") ? OptAttributes::hasCpl
                                          : 0;
            break;
        default:
            break;
        }
        if (bit != 0 && (found.present & bit) == 0) {
            found.present |= bit;
            lf_slot(found, bit) = attribute;
        }
    }
}

namespace {

// A slot number of one or two digits at text, or -1; text moves past it.
int lf_plainSlot(const char*& text) {
    // Takes at most two digits. Of "123" it leaves "3", and the caller then finds no end or colon
    // and turns to the general reader; "48" gives -1, as the last half-hour of a day is 47.
    if (text[0] < '0' || text[0] > '9')
        return -1;
    int slot = text[0] - '0';
    ++text;
    if (text[0] >= '0' && text[0] <= '9') {
        slot = 10 * slot + (text[0] - '0');
        ++text;
    }
    return slot <= 47 ? slot : -1;
}

} // namespace

std::uint64_t gf_halfHoursOf(const pugi::xml_attribute& hh) {
    // Files hold "N" or "N:M" almost always: read them here, and leave every other form (and
    // its warnings) to the general reader.
    const char* text = hh.value();
    const int first = lf_plainSlot(text);
    if (first >= 0 && text[0] == '\0')
        return std::uint64_t{1} << first;
    if (first >= 0 && text[0] == ':') {
        ++text;
        const int last = lf_plainSlot(text);
        // The left mask holds bits 0 to last, the right one bits first and up: "2:5" gives bits 2
        // to 5, 0x3C. With last from 0 to 47 the shift stays between 16 and 63, below the width of
        // the type. The test last >= first also refuses a failed second number and a range such as
        // "5:2".
        if (last >= first && text[0] == '\0')
            return (~std::uint64_t{0} >> (63 - last)) & (~std::uint64_t{0} << first);
    }
    // Starts again from the attribute's value, because text may have moved on.
    return gf_hours2bitset(hh.value()).to_ullong();
}

// Does not check the range: "9" gives 9, and the caller refuses what lies outside 1 to 7.
std::uint32_t gf_dayOf(const pugi::xml_attribute& day) {
    const char* text = day.value();
    if (text[0] >= '0' && text[0] <= '9' && text[1] == '\0')
        return static_cast<std::uint32_t>(text[0] - '0');
    return day.as_uint();
}

// An unknown registration is remembered as well, with known false, so each is looked up only once
// per reader.
const OptionReader::RegNames& OptionReader::namesOf(std::string_view reg) {
    if (const auto it = byReg.find(reg); it != byReg.end())
        return it->second;
    RegNames names;
    if (auto record = gf_lookupReg(reg)) {
        names.known = true;
        names.type = std::move(record->type);
        // The record's opr goes before its airl, which counts only when opr is empty.
        names.airline = record->opr.empty() ? std::move(record->airl) : std::move(record->opr);
    }
    return byReg.emplace(std::string(reg), std::move(names)).first->second;
}

// Sets the texts and the two flags; half-hours, day, seq and source are left to the caller. The
// option must come in fresh, because name2 is not cleared when cs has no colon.
void OptionReader::fill(const OptAttributes& opt, StandOption& option) {
    // Only the attributes found are asked for their text: an absent one reads as empty.
    const auto text = [&](const pugi::xml_attribute& attribute, unsigned bit) {
        return opt.has(bit) ? std::string_view(attribute.value()) : std::string_view();
    };
    const std::string_view cs = text(opt.cs, OptAttributes::hasCs);
    const auto colon = cs.find(':');
    // "AB1:CD2" gives AB1 and CD2. Without a colon the position is npos and the whole text becomes
    // name1.
    option.name1.assign(cs.substr(0, colon));
    if (colon != std::string_view::npos)
        option.name2.assign(cs.substr(colon + 1));
    const std::string_view reg = text(opt.reg, OptAttributes::hasReg);
    option.reg.assign(reg);
    const RegNames* names = reg.empty() ? nullptr : &namesOf(reg);
    if (names && names->known) {
        option.airline = names->airline;
        option.type = names->type;
    } else {
        option.airline.assign(text(opt.airl, OptAttributes::hasAirl));
        option.type.assign(text(opt.type, OptAttributes::hasType));
    }
    // An option is real unless soft says true, matching the writer, which marks only the soft
    // ones.
    option.real = !opt.has(OptAttributes::hasSoft) || !opt.soft.as_bool();
    option.cpl = opt.has(OptAttributes::hasCpl) && opt.cpl.as_bool();
}

// The parkpositions may lie under root or directly in the document; when there is a root, only the
// root is searched.
pugi::xml_node gf_parkPositionsNode(const pugi::xml_node& document) {
    const auto root = document.child("root");
    return (root ? root : document).child("parkpositions");
}

// Appends one stand, or none when it has no position. The reader's records are working room that
// the next call overwrites, so calls running at the same time must not share a reader.
void gf_readParkpos(const pugi::xml_node& parkpos, std::string id, std::int32_t source,
                    std::vector<Stand>& stands, OptionReader& reader) {
    // One walk over the attributes, the first of each name counting.
    pugi::xml_attribute latitude, longitude, radius, heading, cargo, ramp, heli;
    const std::pair<std::string_view, pugi::xml_attribute*> names[] = {
        {"latitude", &latitude}, {"longitude", &longitude}, {"radius", &radius}, {"heading", &heading},
        {"cargo", &cargo},       {"ramp", &ramp},           {"heli", &heli}};
    for (pugi::xml_attribute attribute = parkpos.first_attribute(); attribute;
         attribute = attribute.next_attribute()) {
        const std::string_view name = attribute.name();
        for (const auto& [known, slot] : names) {
            if (name == known) {
                if (!*slot)
                    *slot = attribute;
                break;
            }
        }
    }
    const double lat = gf_finiteAttribute(latitude);
    const double lon = gf_finiteAttribute(longitude);
    // Only both being zero drops the stand; one on the equator with another longitude stays. Its
    // id has already been checked, so a repeat of a dropped stand's id is still an error.
    if (lat == 0.0 && lon == 0.0)
        return;
    // Room for as many again: a learned file adds its uses to the stand's, and its merge then
    // moves none of them into a larger block, which cost a large airport's load a third of its
    // time in moves and freshly mapped memory.
    // The opt elements are found in the same walk that finds their attributes: a walk of its own
    // for the count cost a tenth of the read.
    // The records of the room are reused, so that each is filled in place.
    std::vector<OptAttributes>& found = reader.standOpts;
    // Counts the valid records of this stand; found itself may be longer, with leftovers of an
    // earlier stand behind them.
    std::size_t used = 0;
    std::size_t optCount = 0;
    for (pugi::xml_node opt = parkpos.first_child(); opt; opt = opt.next_sibling()) {
        if (!gf_isOpt(opt))
            continue;
        ++optCount;
        if (used == found.size())
            found.emplace_back();
        // Taken after the emplace_back, which may move all records.
        OptAttributes& attributes = found[used];
        gf_optAttributes(opt, attributes);
        const unsigned day = attributes.has(OptAttributes::hasDay) ? gf_dayOf(attributes.day) : 0u;
        // An opt without half-hours or with a day such as 0 or 8 does not raise used, so the next
        // opt overwrites its record.
        if (!attributes.has(OptAttributes::hasHh) || attributes.hh.value()[0] == '\0' || day < 1 || day > 7)
            continue;
        ++used;
    }
    std::vector<StandOption> options;
    options.reserve(2 * optCount);
    std::int32_t seq = 0;
    for (std::size_t k = 0; k < used; ++k) {
        const OptAttributes& attributes = found[k];
        const unsigned day = gf_dayOf(attributes.day);
        // Built in place: the options are many and each holds five texts.
        StandOption& option = options.emplace_back();
        reader.fill(attributes, option);
        option.halfHours = gf_halfHoursOf(attributes.hh);
        option.seq = ++seq;
        option.day = static_cast<std::int32_t>(day);
        option.source = source;
    }
    // The heading is turned into radians here, while the radius is handed over as the file holds
    // it.
    stands.emplace_back(std::move(id), std::move(options), lat, lon, gf_finiteAttribute(heading) * kDegToRad,
                        gf_finiteAttribute(radius), cargo.as_bool(), ramp.as_bool(), heli.as_bool());
}

// Appends to the list. Ids are compared within this document only, not with stands already there.
// A missing, empty or repeated id throws, and the stands read before it stay in the list.
void gf_readParkPositions(const pugi::xml_node& document, std::vector<Stand>& stands) {
    const auto positions = gf_parkPositionsNode(document);
    if (!positions)
        return;
    const auto parkposCount = static_cast<std::size_t>(
        std::distance(positions.children("parkpos").begin(), positions.children("parkpos").end()));
    stands.reserve(stands.size() + parkposCount);
    // The ids seen, as they lie in the document, which outlives the set: no copy of each.
    std::unordered_set<std::string_view, ShortTextHash> seen;
    seen.reserve(parkposCount);
    // One reader for the whole file, so a registration seen at several stands is looked up once.
    OptionReader reader;
    int count = 0;
    for (const auto& parkpos : positions.children("parkpos")) {
        ++count;
        const auto idAttribute = parkpos.attribute("id");
        if (!idAttribute)
            throw UserErrorException(ErrorCode::parkPositionAttribute,
                                     fmt::format("Parking position #{} has no '{}' attribute.", count, "id"));
        const std::string_view text = idAttribute.as_string();
        std::string id = gf_trim(text);
        if (id.empty())
            throw UserErrorException(
                ErrorCode::parkPositionAttribute,
                fmt::format("Parking position #{} has empty '{}' attribute.", count, "id"));
        // The trimmed id starts at the text's first character that is not blank, where it first occurs.
        if (!seen.insert(text.substr(text.find(id), id.size())).second)
            throw UserErrorException(ErrorCode::parkPositionTwice,
                                     fmt::format("Parking position '{}' appears more than once.", id));
        gf_readParkpos(parkpos, std::move(id), 1, stands, reader);
    }
}

void StandQuality::add(const StandOption& option) {
    if (option.seq == 0)
        return;
    // Index 0 gathers the soft options and 1 the real ones, the order addTo and the sums keep.
    Half& half = halves[option.real ? 1 : 0];
    ++half.n;
    if (option.day >= 1 && option.day <= 7)
        half.days |= 1u << option.day;
    // slots is the union and bits the sum: two options on 2:5 give 4 slots but 8 bits, so
    // overlapping use raises only the latter.
    half.slots |= option.halfHours;
    half.bits += std::popcount(option.halfHours);
}

// One real option on one day at 2:5 adds 20 + 10000 + 100 + 50 + 8 = 10178. The caps are reached
// at 200 options and 600 bits; a half without options adds nothing.
void StandQuality::addTo(std::array<double, 2>& sums) const {
    for (std::size_t real = 0; real < 2; ++real) {
        const Half& half = halves[real];
        if (half.n > 0)
            sums[real] += static_cast<double>(std::min<std::int64_t>(20 * half.n, 4000)) + 10000.0 +
                          100.0 * std::popcount(half.days) + 12.5 * std::popcount(half.slots) +
                          2.0 * static_cast<double>(std::min<std::int64_t>(half.bits, 600));
    }
}

// An entry of known is used in place of counting the stand with the same index, so it must match
// that stand's present options. A shorter list or an empty entry means the stand is counted here.
std::int64_t gf_qualityFactors(const std::vector<Stand>& stands,
                               const std::vector<std::optional<StandQuality>>& known) {
    const bool anyOption =
        std::any_of(stands.begin(), stands.end(), [](const Stand& s) { return !s.options.empty(); });
    // Leaving here also covers an empty stand list, which would otherwise divide by zero below.
    if (!anyOption)
        return kUnknownQualityFactors;
    std::array<double, 2> sums{0.0, 0.0}; // soft, real
    for (std::size_t i = 0; i < stands.size(); ++i) {
        if (i < known.size() && known[i]) {
            known[i]->addTo(sums);
            continue;
        }
        StandQuality quality;
        for (const StandOption& option : stands[i].options)
            quality.add(option);
        quality.addTo(sums);
    }
    std::array<std::int32_t, 2> factors{};
    for (std::size_t i = 0; i < 2; ++i) {
        // Averages over all stands, including those without options: a sum of 10178 gives 64 with
        // one stand and 32 with two. A stand with every day, all 48 slots and both caps reaches
        // 16500, or 103, hence the clamp to 100.
        const double qf = std::round(0.00625 * sums[i] / static_cast<double>(stands.size()));
        factors[i] = std::clamp(gsl::narrow<std::int32_t>(qf), 0, 100);
    }
    // The sums run soft then real, but the packing takes real first.
    return gf_packQualityFactors(factors[1], factors[0]);
}

std::int64_t gf_qualityFactors(const std::vector<Stand>& stands) {
    return gf_qualityFactors(stands, {});
}

std::string gf_qualityFactorText(std::int64_t packed) {
    const std::int32_t real = gf_realQualityFactor(packed);
    const std::int32_t soft = gf_softQualityFactor(packed);
    if (real < 0 && soft < 0)
        return "  ";
    // Below 45 the soft factor is shown as well: 30 and 50 give "30/50", while a real factor of 64
    // stands alone. Single digits are padded to two places.
    if (real < 45)
        return fmt::format("{:2}/{:2}", real, soft);
    return fmt::format("{:2}", real);
}

} // namespace vrn
