#include "refdata/airports.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "core/error.h"
#include "core/log.h"
#include "refdata/decrypt.h"

namespace vrn {

std::vector<Airport> g_airports;
std::unordered_set<std::string, StringHash, std::equal_to<>> g_airportCodes;

namespace {

constexpr std::size_t airportCapacity = 15000;
constexpr double closestAirportMaxNm = 5.0;
constexpr double noStandFileNm = 100.0;
constexpr double metersPerNm = 1852.0;

bool airportsRead = false;

std::mutex closestStandMutex;
ClosestStandFn closestStandLookup;

// The attributes of one airport element, each the first of its name, found in one walk over the
// element's attributes instead of a search by name for every question.
enum AirportAttribute : std::size_t { codeAttr, iataAttr, latAttr, lonAttr, altAttr, standsAttr, attrCount };
constexpr std::array<const char*, attrCount> airportAttributeNames{"code", "iata", "lat",
                                                                   "lon",  "alt",  "stands"};
using AirportAttributes = std::array<pugi::xml_attribute, attrCount>;

AirportAttributes lf_airportAttributes(const pugi::xml_node& element) {
    AirportAttributes found;
    unsigned foundMask = 0;
    for (auto attribute = element.first_attribute(); attribute; attribute = attribute.next_attribute()) {
        const char* name = attribute.name();
        for (std::size_t i = 0; i < attrCount; ++i) {
            const char* wanted = airportAttributeNames[i];
            if ((foundMask & (1u << i)) == 0 && name[0] == wanted[0] && std::strcmp(name, wanted) == 0) {
                found[i] = attribute;
                foundMask |= 1u << i;
                break;
            }
        }
    }
    return found;
}

// pugixml reads numbers with strtod. A plain decimal number gets the same correctly rounded value
// from from_chars, several times faster; anything else (blanks, a "+" sign, hexadecimal, words)
// keeps strtod's reading, 0 for text that is not a number.
double lf_number(const pugi::xml_attribute& attribute) {
    const std::string_view text = attribute.value();
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size())
        return value;
    return attribute.as_double(0.0);
}

void lf_readAirport(const AirportAttributes& element, std::string_view code) {
    if (!element[latAttr] || !element[lonAttr]) {
        gf_logWarning("Missing latLons for airport '{}'", code);
        return;
    }
    if (!element[altAttr]) {
        gf_logWarning("Missing alt for airport '{}'", code);
        return;
    }
    if (!element[standsAttr])
        gf_logWarning("Missing stands for airport '{}'", code);
    if (!element[iataAttr]) {
        gf_logWarning("Missing IATA for airport '{}'", code);
        return;
    }
    Airport airport;
    airport.code = std::string(code);
    airport.iata = element[iataAttr].value();
    airport.position = LatLon{lf_number(element[latAttr]), lf_number(element[lonAttr])};
    airport.alt = lf_number(element[altAttr]);
    airport.stands = element[standsAttr].as_int(0);
    g_airportCodes.insert(airport.code);
    g_airports.push_back(std::move(airport));
}

// Sorts the list by code in byte order; airports with equal codes keep the order of the file.
// The sort moves small keys, the first 8 bytes of the code as one number with the position,
// instead of whole records, and compares the codes themselves only where those bytes are equal
// (codes from XML hold no NUL, so the zero padding orders a shorter code first).
void lf_sortByCode(std::vector<Airport>& list) {
    struct Key {
        std::uint64_t prefix;
        std::uint32_t index;
    };
    std::vector<Key> keys;
    keys.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string& code = list[i].code;
        std::uint64_t prefix = 0;
        for (std::size_t b = 0; b < 8; ++b)
            prefix = (prefix << 8) | (b < code.size() ? static_cast<unsigned char>(code[b]) : 0u);
        keys.push_back(Key{prefix, static_cast<std::uint32_t>(i)});
    }
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        const int order = list[a.index].code.compare(list[b.index].code);
        return order != 0 ? order < 0 : a.index < b.index;
    });
    // Moves the records to their places in the list itself, one cycle of the permutation at a
    // time; a key whose index equals its position marks a place already filled.
    for (std::size_t start = 0; start < keys.size(); ++start) {
        if (keys[start].index == start)
            continue;
        Airport held = std::move(list[start]);
        std::size_t place = start;
        while (keys[place].index != start) {
            const std::size_t from = keys[place].index;
            list[place] = std::move(list[from]);
            keys[place].index = static_cast<std::uint32_t>(place);
            place = from;
        }
        list[place] = std::move(held);
        keys[place].index = static_cast<std::uint32_t>(place);
    }
}

// Fails with the "not loaded" and "Missing <airports>" texts that the caller turns into error 88.
// The plain file's bytes, when its decryption kept them, are parsed where they are with the
// options of a load of the file, instead of being read back.
void lf_readAirportList(const std::filesystem::path& plainPath, std::string& plain, bool decrypted) {
    pugi::xml_document document;
    const auto loaded = decrypted ? document.load_buffer_inplace(plain.data(), plain.size())
                                  : document.load_file(plainPath.c_str());
    if (!loaded)
        throw std::runtime_error(plainPath.string() + " not loaded: " + loaded.description());
    gf_readAirportsDocument(document, plainPath.string());
}

double lf_closestStandNm(const Airport& airport, const LatLon& position, std::string& standId) {
    ClosestStandFn lookup;
    {
        const std::lock_guard lock(closestStandMutex);
        lookup = closestStandLookup;
    }
    if (!lookup)
        return noStandFileNm;
    try {
        return lookup(airport, position, standId);
    } catch (const std::exception& e) {
        gf_logWarning("{}: {}", "gf_readDestApfForClosestStand", e.what());
        return noStandFileNm;
    }
}

} // namespace

void gf_readAirportsDocument(const pugi::xml_document& document, const std::string& sourceName) {
    const auto airports = document.child("root").child("airports");
    if (!airports)
        throw std::runtime_error("Missing <airports> root in: " + sourceName);
    g_airports.clear();
    g_airportCodes.clear();
    g_airports.reserve(airportCapacity);
    g_airportCodes.reserve(airportCapacity);
    for (const auto& element : airports.children("airport")) {
        const auto attributes = lf_airportAttributes(element);
        const std::string_view code = attributes[codeAttr].value();
        if (code.empty()) {
            // Without a code it cannot be looked up, and every empty code would compare equal.
            gf_logWarning("Missing code for airport with IATA '{}'", attributes[iataAttr].value());
            continue;
        }
        lf_readAirport(attributes, code);
    }
    lf_sortByCode(g_airports);
    gf_log("{} airports read", g_airports.size());
}

bool gf_readAirports(const std::filesystem::path& folder) {
    if (airportsRead)
        return !g_airports.empty();
    const auto encPath = folder / airportsEncName;
    const auto plainPath = folder / airportsXmlName;
    const PlainFileGuard removePlain(plainPath);
    // A failed decryption leaves no plain file, so the load below reports it.
    std::string plain;
    const bool decrypted = gf_streamDecrypt(encPath, plainPath, plain);
    try {
        lf_readAirportList(plainPath, plain, decrypted);
    } catch (const std::exception& e) {
        g_airports.clear();
        g_airportCodes.clear();
        throw UserErrorException(ErrorCode::airportListUnreadable, e.what());
    }
    g_airports.shrink_to_fit();
    airportsRead = true;
    return !g_airports.empty();
}

std::optional<Airport> gf_findAirport(std::string_view icaoCode) {
    const auto it = std::find_if(g_airports.begin(), g_airports.end(),
                                 [&](const Airport& airport) { return airport.code == icaoCode; });
    if (it == g_airports.end())
        return std::nullopt;
    return *it;
}

bool gf_isKnownAirport(std::string_view icaoCode) {
    return g_airportCodes.find(icaoCode) != g_airportCodes.end();
}

std::optional<Airport> gf_closestAirport(const LatLon& position) {
    const Airport* best = nullptr;
    const Airport* neighbour = nullptr;
    double bestNm = 100.0;
    for (const auto& airport : g_airports) {
        const double nm = gf_distanceNm(airport.position, position);
        if (nm <= closestAirportMaxNm && nm < bestNm) {
            bestNm = nm;
            neighbour = best;
            best = &airport;
        }
    }
    if (best == nullptr)
        return std::nullopt;
    if (neighbour == nullptr)
        return *best;
    gf_log("Airport {} is closest, neighbour is {}", best->code, neighbour->code);
    std::string bestStand;
    std::string neighbourStand;
    const double bestStandNm = lf_closestStandNm(*best, position, bestStand);
    const double neighbourStandNm = lf_closestStandNm(*neighbour, position, neighbourStand);
    if (neighbourStandNm < bestStandNm) {
        gf_log(
            "Airport {} is closest, but stand {} at neighbouring airport {} is closer at {:.0F} meters ...",
            best->code, neighbourStand, neighbour->code, neighbourStandNm * metersPerNm);
        return *neighbour;
    }
    return *best;
}

void gf_setClosestStandLookup(ClosestStandFn lookup) {
    const std::lock_guard lock(closestStandMutex);
    closestStandLookup = std::move(lookup);
}

void gf_clearAirports() {
    g_airports.clear();
    g_airportCodes.clear();
    airportsRead = false;
}

} // namespace vrn
