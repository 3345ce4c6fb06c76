// The airports the live-traffic data service serves (airports.xml, delivered encrypted as
// input/airports.enc): read once per process into a list sorted by ICAO code and a set of codes,
// read-only and unlocked afterwards.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <pugixml.hpp>

#include "core/airport.h"
#include "core/files.h"
#include "core/geo.h"
#include "refdata/dbase.h"

namespace vrn {

extern std::vector<Airport> g_airports;
extern std::unordered_set<std::string, StringHash, std::equal_to<>> g_airportCodes;

// The first call decrypts <folder>/airports.enc, reads every airport and removes the plain
// file on every way out; later calls touch no file. True when the list is not empty. Throws
// UserErrorException 88 when the file cannot be decrypted, loaded or lacks <airports>; such a call
// leaves the list unread, so the next run's start-up tries again.
bool gf_readAirports(const std::filesystem::path& folder = inputFolder);

// Reads the airports of a loaded list document into g_airports and g_airportCodes (replacing what
// they held), sorted by code; the part of gf_readAirports after loading, without its once-only
// flag. Throws std::runtime_error "Missing <airports> root in: <sourceName>".
void gf_readAirportsDocument(const pugi::xml_document& document, const std::string& sourceName);

// The first airport whose code is exactly equal, or nothing.
std::optional<Airport> gf_findAirport(std::string_view icaoCode);
bool gf_isKnownAirport(std::string_view icaoCode);

// The served airport within 5 nm of the position that is closest, or, when a nearer stand of the
// airport it displaced from that place lies closer, that neighbour. Nothing when none is within 5 nm.
std::optional<Airport> gf_closestAirport(const LatLon& position);

// The stand files' answer (the stands subsystem fills it): the distance in nm from the position
// to the nearest stand of the airport, with that stand's id in standId; 100 when the airport has
// no usable stand file. Set at program start before any thread asks; without it every airport
// counts as having no stand file.
using ClosestStandFn =
    std::function<double(const Airport& airport, const LatLon& position, std::string& standId)>;
void gf_setClosestStandLookup(ClosestStandFn lookup);

// Forgets the list, so that the next gf_readAirports reads the file again (tests, benchmarks).
void gf_clearAirports();

} // namespace vrn
