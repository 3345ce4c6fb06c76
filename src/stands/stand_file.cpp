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
    gf_appendAttribute(parkpos, "latitude", fmt::format("{:.6f}", stand.lat));
    gf_appendAttribute(parkpos, "longitude", fmt::format("{:.6f}", stand.lon));
    gf_appendAttribute(parkpos, "heading", fmt::format("{:.1f}", stand.heading * kRadToDeg));
    gf_appendAttribute(parkpos, "radius", fmt::format("{:.1f}", stand.radius * kMetersPerNm));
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
        if (option.seq == 0)
            continue;
        const auto hours = gf_bitset2hours(HalfHourSet(option.halfHours));
        if (!hours) {
            gf_logWarning("bit set problem: {} {} {}", option.reg, option.name1,
                          fmt::format("{:3} {:4}", option.airline, option.type));
            continue;
        }
        auto opt = parkpos.append_child("opt");
        gf_appendAttribute(opt, "reg", option.reg);
        if (!gf_lookupReg(option.reg)) {
            gf_appendAttribute(opt, "airl", option.airline);
            gf_appendAttribute(opt, "type", option.type);
        }
        if (!option.real)
            gf_appendAttribute(opt, "soft", "true");
        gf_appendAttribute(opt, "day", fmt::format("{}", static_cast<std::uint32_t>(option.day)));
        gf_appendAttribute(opt, "hh", *hours);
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
        const std::int32_t maxFit = gsl::narrow<std::int32_t>(std::round(2.0 * MAX_FIT_FL.value.load())) - 1;
        gf_appendIntParameter(parameters, MAX_FIT.name, maxFit);
        gf_appendBoolParameter(parameters, RT_PARKTRAFFIC_ONLY.name, RT_PARKTRAFFIC_ONLY.value);
        gf_appendIntParameter(parameters, MAX_LIVE_SEL.name, MAX_LIVE_SEL.value);
    }
    return true;
}

} // namespace

bool Apf::writeApf(const std::filesystem::path& path, ApfMode mode, std::int32_t sim, bool handmade) const {
    pugi::xml_document document;
    XmlMeta meta;
    meta.version = g_programVersion.toString();
    meta.sim = sim;
    if (!gf_writeXmlMeta(document, meta))
        return false;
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

double gf_finiteAttribute(const pugi::xml_attribute& attribute) {
    const double value = attribute.as_double();
    return std::isfinite(value) ? value : 0.0;
}

OptAttributes gf_optAttributes(const pugi::xml_node& opt) {
    OptAttributes found;
    const std::pair<std::string_view, pugi::xml_attribute OptAttributes::*> names[] = {
        {"reg", &OptAttributes::reg},   {"airl", &OptAttributes::airl}, {"type", &OptAttributes::type},
        {"soft", &OptAttributes::soft}, {"day", &OptAttributes::day},   {"hh", &OptAttributes::hh},
        {"cs", &OptAttributes::cs},     {"cpl", &OptAttributes::cpl}};
    for (const auto& attribute : opt.attributes()) {
        const std::string_view name = attribute.name();
        for (const auto& [known, member] : names) {
            if (name == known) {
                if (!(found.*member))
                    found.*member = attribute;
                break;
            }
        }
    }
    return found;
}

OptNames gf_readOptNames(const OptAttributes& opt) {
    OptNames names;
    const std::string_view cs = opt.cs.as_string();
    const auto colon = cs.find(':');
    names.name1 = std::string(cs.substr(0, colon));
    if (colon != std::string_view::npos)
        names.name2 = std::string(cs.substr(colon + 1));
    const std::string_view reg = opt.reg.as_string();
    if (!reg.empty()) {
        if (auto record = gf_lookupReg(reg)) {
            names.type = std::move(record->type);
            names.airline = record->opr.empty() ? std::move(record->airl) : std::move(record->opr);
            return names;
        }
    }
    names.airline = opt.airl.as_string();
    names.type = opt.type.as_string();
    return names;
}

StandOption gf_readOption(const OptAttributes& opt) {
    OptNames names = gf_readOptNames(opt);
    StandOption option;
    option.airline = std::move(names.airline);
    option.type = std::move(names.type);
    option.reg = opt.reg.as_string();
    option.name1 = std::move(names.name1);
    option.name2 = std::move(names.name2);
    option.real = !opt.soft.as_bool();
    option.cpl = opt.cpl.as_bool();
    return option;
}

pugi::xml_node gf_parkPositionsNode(const pugi::xml_node& document) {
    const auto root = document.child("root");
    return (root ? root : document).child("parkpositions");
}

void gf_readParkpos(const pugi::xml_node& parkpos, std::string id, std::int32_t source,
                    std::vector<Stand>& stands) {
    const double lat = gf_finiteAttribute(parkpos.attribute("latitude"));
    const double lon = gf_finiteAttribute(parkpos.attribute("longitude"));
    if (lat == 0.0 && lon == 0.0)
        return;
    const double radius = gf_finiteAttribute(parkpos.attribute("radius"));
    const double heading = gf_finiteAttribute(parkpos.attribute("heading"));
    std::vector<StandOption> options;
    options.reserve(static_cast<std::size_t>(
        std::distance(parkpos.children("opt").begin(), parkpos.children("opt").end())));
    std::int32_t seq = 0;
    for (const auto& opt : parkpos.children("opt")) {
        const OptAttributes attributes = gf_optAttributes(opt);
        const std::string_view hh = attributes.hh.as_string();
        const unsigned day = attributes.day.as_uint();
        if (hh.empty() || day < 1 || day > 7)
            continue;
        StandOption& option = options.emplace_back(gf_readOption(attributes));
        option.halfHours = gf_hours2bitset(hh).to_ullong();
        option.seq = ++seq;
        option.day = static_cast<std::int32_t>(day);
        option.source = source;
    }
    options.shrink_to_fit();
    stands.emplace_back(std::move(id), std::move(options), lat, lon, heading * kDegToRad, radius,
                        parkpos.attribute("cargo").as_bool(), parkpos.attribute("ramp").as_bool(),
                        parkpos.attribute("heli").as_bool());
}

void gf_readParkPositions(const pugi::xml_node& document, std::vector<Stand>& stands) {
    const auto positions = gf_parkPositionsNode(document);
    if (!positions)
        return;
    std::unordered_set<std::string> seen;
    seen.reserve(512);
    int count = 0;
    for (const auto& parkpos : positions.children("parkpos")) {
        ++count;
        const auto idAttribute = parkpos.attribute("id");
        if (!idAttribute)
            throw UserErrorException(ErrorCode::parkPositionAttribute,
                                     fmt::format("Parking position #{} has no '{}' attribute.", count, "id"));
        const std::string id = gf_trim(idAttribute.as_string());
        if (id.empty())
            throw UserErrorException(
                ErrorCode::parkPositionAttribute,
                fmt::format("Parking position #{} has empty '{}' attribute.", count, "id"));
        if (!seen.insert(id).second)
            throw UserErrorException(ErrorCode::parkPositionTwice,
                                     fmt::format("Parking position '{}' appears more than once.", id));
        gf_readParkpos(parkpos, id, 1, stands);
    }
}

std::int64_t gf_qualityFactors(const std::vector<Stand>& stands) {
    const bool anyOption =
        std::any_of(stands.begin(), stands.end(), [](const Stand& s) { return !s.options.empty(); });
    if (!anyOption)
        return kUnknownQualityFactors;
    std::array<double, 2> sums{0.0, 0.0}; // soft, real
    for (const Stand& stand : stands) {
        for (int real = 0; real < 2; ++real) {
            std::int64_t n = 0;
            std::int64_t bits = 0;
            std::uint32_t days = 0;
            std::uint64_t slots = 0;
            for (const StandOption& option : stand.options) {
                if (option.seq == 0 || option.real != (real == 1))
                    continue;
                ++n;
                if (option.day >= 1 && option.day <= 7)
                    days |= 1u << option.day;
                slots |= option.halfHours;
                bits += std::popcount(option.halfHours);
            }
            if (n > 0)
                sums[real] += static_cast<double>(std::min<std::int64_t>(20 * n, 4000)) + 10000.0 +
                              100.0 * std::popcount(days) + 12.5 * std::popcount(slots) +
                              2.0 * static_cast<double>(std::min<std::int64_t>(bits, 600));
        }
    }
    std::array<std::int32_t, 2> factors{};
    for (int i = 0; i < 2; ++i) {
        const double qf = std::round(0.00625 * sums[i] / static_cast<double>(stands.size()));
        factors[i] = std::clamp(gsl::narrow<std::int32_t>(qf), 0, 100);
    }
    return gf_packQualityFactors(factors[1], factors[0]);
}

std::string gf_qualityFactorText(std::int64_t packed) {
    const std::int32_t real = gf_realQualityFactor(packed);
    const std::int32_t soft = gf_softQualityFactor(packed);
    if (real < 0 && soft < 0)
        return "  ";
    if (real < 45)
        return fmt::format("{:2}/{:2}", real, soft);
    return fmt::format("{:2}", real);
}

} // namespace vrn
