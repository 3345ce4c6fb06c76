// The aircraft database dbase.xml (delivered encrypted as input/dbase.enc): known types and their
// categories, similar types, type fixes, wing spans, airlines, scenery publishers, the airports of
// the stand archive and the registrations. Read once at start-up, before any reader, simulator or
// engine thread exists; read-only and unlocked afterwards.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "core/files.h"
#include "refdata/dbase_map.h"
#include "refdata/huge_pages.h"

namespace vrn {

// Transparent hashing, so that lookups by a string_view build no string. Deliberately not
// noexcept: libstdc++ then stores each node's hash, so a lookup compares hashes instead of
// rehashing every key of the bucket it walks.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

using StringSet = std::set<std::string, std::less<>>;
template <typename T> using StringHashMap = std::unordered_map<std::string, T, StringHash, std::equal_to<>>;

// The database entry of one registration.
struct RegRecord {
    std::string airl; // airline ICAO code
    std::string type; // ICAO type
    std::string opr;  // operator, may be empty
    bool cargo = false;
};

// Airports of one scenery publisher for which the stand archive holds stand files.
struct ThirdPartyAirports {
    std::string pub;
    std::vector<std::string> arpts;
};

extern StringSet g_knownTypes;
extern StringSet g_highPerfTypes;
extern StringSet g_heavyTypes;
extern StringSet g_largeTypes;
extern StringSet g_buzjetTypes;
extern StringSet g_rotorcraftTypes;
// Groups of similar ICAO types, each sorted in byte order.
extern std::vector<std::vector<std::string>> g_similarGroups;
extern StringSet g_icaoAirlines;
// Groups of publisher names that denote one scenery publisher.
extern std::vector<std::vector<std::string>> g_publisherGroups;
// ICAO type -> half wing span in nautical miles.
extern std::map<std::string, double, std::less<>> g_wingspans;
// The largest half wing span read (nm), 0 before reading.
extern double g_maxHalfSpan;
// Average half wing span (nm) of the types of each category, indexed by AcCategory.
extern std::array<double, 6> g_categoryHalfSpan;
// Wrong ICAO type -> correct ICAO type.
extern StringHashMap<std::string> g_typeFixes;
// Airport codes for which the stand archive holds a simaddon stand file (MSFS 2020).
extern StringSet g_simaddons20;
extern std::vector<ThirdPartyAirports> g_thirdParties20;
extern std::vector<ThirdPartyAirports> g_thirdParties24;
// Registration, exactly as the file writes it -> its record.
extern AppendOnlyStringMap<RegRecord, std::string, HugePageAllocator> g_regRecords;

// Decrypts <folder>/dbase.enc into dbase.xml beside it, reads every section into the tables
// above and removes the plain file on every way out. False when the plain file does not load as
// XML. Throws std::runtime_error "{} not available" (no encrypted file), "{} stream decrypt failed",
// and UserErrorException 61 for a missing root, a missing required section or one without tokens.
bool gf_readDbase(const std::filesystem::path& folder = inputFolder);

// Reads the sections of an already loaded database document into the tables (the part of
// gf_readDbase after loading); throws as gf_readDbase does for format errors.
void gf_readDbaseDocument(const pugi::xml_document& document);

// Empties every table. The program reads the database once per process; tests and benchmarks
// read it again.
void gf_clearDbase();

} // namespace vrn
