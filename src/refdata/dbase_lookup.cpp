/*
 * Answers questions about aircraft types, airlines and registrations from the tables that
 * gf_readDbase fills, without changing them. A wing span that is not listed falls back on the
 * type's category. Airline and operator questions go through gf_lookupReg, which tries each
 * spelling from gf_regVariants, while the text search probes the registration map directly.
 */
#include "refdata/dbase_lookup.h"

#include <algorithm>

namespace vrn {
namespace {

bool lf_holds(const StringSet& set, std::string_view key) {
    return set.find(key) != set.end();
}

} // namespace

AcCategory gf_aircraftCategory(std::string_view icaoType) {
    // The order decides for a type listed in several sets: one that is both large and heavy counts
    // as Large.
    if (lf_holds(g_largeTypes, icaoType))
        return AcCategory::Large;
    if (lf_holds(g_heavyTypes, icaoType))
        return AcCategory::Heavy;
    if (lf_holds(g_buzjetTypes, icaoType))
        return AcCategory::Buzjets;
    if (lf_holds(g_rotorcraftTypes, icaoType))
        return AcCategory::Rotorcraft;
    if (lf_holds(g_highPerfTypes, icaoType))
        return AcCategory::HighPerf;
    // Types found in no set end here too, so Light does not show that a type is known.
    return AcCategory::Light;
}

bool gf_isKnownType(std::string_view icaoType) {
    return !icaoType.empty() && lf_holds(g_knownTypes, icaoType);
}

bool gf_isKnownAirline(std::string_view airlineCode) {
    return !airlineCode.empty() && lf_holds(g_icaoAirlines, airlineCode);
}

double gf_halfWingspan(std::string_view icaoType) {
    if (const auto it = g_wingspans.find(icaoType); it != g_wingspans.end())
        return it->second;
    // The enum value is the index and is not range-checked, so AcCategory must stay within the
    // array's six elements.
    return g_categoryHalfSpan[static_cast<std::size_t>(gf_aircraftCategory(icaoType))];
}

std::vector<std::string> gf_regVariants(std::string_view registration) {
    std::vector<std::string> variants;
    // The size test comes first because front() on an empty view is undefined.
    if (registration.size() > 4 && registration.front() != 'N' &&
        registration.find('-') == std::string_view::npos) {
        std::string twoLetters(registration.substr(0, 2));
        twoLetters += '-';
        twoLetters += registration.substr(2);
        variants.push_back(std::move(twoLetters));
        std::string oneLetter(registration.substr(0, 1));
        oneLetter += '-';
        oneLetter += registration.substr(1);
        variants.push_back(std::move(oneLetter));
    }
    variants.emplace_back(registration);
    return variants;
}

std::optional<RegRecord> gf_lookupReg(std::string_view registration) {
    if (registration.empty())
        return std::nullopt;
    // The first hit wins: for PHBXA, a record under PH-BXA hides one under PHBXA.
    for (const auto& candidate : gf_regVariants(registration)) {
        if (const auto it = g_regRecords.find(candidate); it != g_regRecords.end())
            return it->second;
    }
    return std::nullopt;
}

std::string gf_airlineOfReg(std::string_view registration) {
    const auto record = gf_lookupReg(registration);
    return record ? record->airl : std::string();
}

std::string gf_operatorOfReg(std::string_view registration) {
    const auto record = gf_lookupReg(registration);
    return record ? record->opr : std::string();
}

std::optional<std::string> gf_findRegInText(std::string_view text) {
    // Every substring of at most 5 characters, longest first, then leftmost: the same answer on
    // every build, whatever the order of the hash map.
    constexpr std::size_t longest = 5;
    for (std::size_t length = std::min(longest, text.size()); length > 0; --length) {
        // No hyphens are tried here: PHBXA in the text does not find a record under PH-BXA.
        for (std::size_t pos = 0; pos + length <= text.size(); ++pos) {
            if (const auto it = g_regRecords.find(text.substr(pos, length)); it != g_regRecords.end())
                return it->first;
        }
    }
    return std::nullopt;
}

} // namespace vrn
