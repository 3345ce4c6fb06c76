// Readers of a stand file's stands (the `parkpositions` element) and the texts derived from a
// stand list; the writer is Apf::writeApf (core/stand.h).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "core/stand.h"

namespace vrn {

// The attributes of one `opt` element (the first of each name), found in one walk over them;
// `present` holds a bit for each one found, and only those slots belong to the element: the
// others keep what an earlier element left, since a read reuses one record for many elements
// rather than clear eight slots, each a call into the library, for every one of them.
struct OptAttributes {
    static constexpr unsigned hasReg = 1u << 0;
    static constexpr unsigned hasAirl = 1u << 1;
    static constexpr unsigned hasType = 1u << 2;
    static constexpr unsigned hasSoft = 1u << 3;
    static constexpr unsigned hasDay = 1u << 4;
    static constexpr unsigned hasHh = 1u << 5;
    static constexpr unsigned hasCs = 1u << 6;
    static constexpr unsigned hasCpl = 1u << 7;
    pugi::xml_attribute reg, airl, type, soft, day, hh, cs, cpl;
    unsigned present = 0;
    bool has(unsigned bit) const { return (present & bit) != 0; }
};
void gf_optAttributes(const pugi::xml_node& opt, OptAttributes& found);

// Whether a node is an `opt` element; a walk over a stand's children with this test is cheaper
// than pugixml's walk by name.
inline bool gf_isOpt(const pugi::xml_node& node) {
    const char* name = node.name();
    return name[0] == 'o' && name[1] == 'p' && name[2] == 't' && name[3] == '\0';
}

// The half-hour slots of an `hh` text, as gf_hours2bitset gives them (warnings included).
std::uint64_t gf_halfHoursOf(const pugi::xml_attribute& hh);

// The `day` attribute as pugixml reads a number.
std::uint32_t gf_dayOf(const pugi::xml_attribute& day);

// FNV-1a for the short texts of a stand file (registrations, stand ids), for which the library's
// hash cost more than the rest of a lookup.
struct ShortTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        std::uint64_t hash = 14695981039346656037ull;
        for (const unsigned char c : text)
            hash = (hash ^ c) * 1099511628211ull;
        return static_cast<std::size_t>(hash);
    }
};

// Fills options from `opt` attributes: the two callsign names, the registration, the airline
// and type (from the registration table when its registration is known there), the soft and
// cpl flags; the slots, day, sequence number and source are left to the caller. It remembers
// the table's answer for each registration, since a file names the same aircraft at many
// stands; one reader serves one file.
class OptionReader {
public:
    void fill(const OptAttributes& opt, StandOption& option);

    // Room that the read or merge of a stand reuses for its opt elements.
    std::vector<OptAttributes> standOpts;

private:
    struct RegNames {
        bool known = false;
        std::string airline;
        std::string type;
    };
    const RegNames& namesOf(std::string_view reg);
    std::unordered_map<std::string, RegNames, ShortTextHash, std::equal_to<>> byReg;
};

// The `parkpositions` element under `root`, or at the top level of a document without `root`;
// an empty node when there is none.
pugi::xml_node gf_parkPositionsNode(const pugi::xml_node& document);

// Appends the stand of one `parkpos` element with its options (source into each of them); a
// stand at latitude and longitude 0 is skipped.
void gf_readParkpos(const pugi::xml_node& parkpos, std::string id, std::int32_t source,
                    std::vector<Stand>& stands, OptionReader& reader);

// Appends every stand of a loaded document (source 1). Raises UserErrorException 93 (no or blank
// id) and 94 (an id twice); the stands read before stay appended.
void gf_readParkPositions(const pugi::xml_node& document, std::vector<Stand>& stands);

// A number read from an attribute; not finite counts as malformed and reads as 0.
double gf_finiteAttribute(const pugi::xml_attribute& attribute);

// The packed quality factors: qfSoft in the high, qfReal in the low 32 bits; both -1: unknown.
inline constexpr std::int64_t kUnknownQualityFactors = -1;
inline std::int64_t gf_packQualityFactors(std::int32_t real, std::int32_t soft) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(soft)) << 32) |
                                     static_cast<std::uint32_t>(real));
}
inline std::int32_t gf_realQualityFactor(std::int64_t packed) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(packed)));
}
inline std::int32_t gf_softQualityFactor(std::int64_t packed) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(packed) >> 32));
}

// What the quality factors take of one stand: its options whose seq is not 0, the soft and the
// real ones apart. A reader that walks a stand's options anyway adds them on its way, since a
// walk of its own over a large airport's options finds few of them still in the cache.
class StandQuality {
public:
    void add(const StandOption& option);
    // The stand's share of the sums of the soft (0) and the real (1) options.
    void addTo(std::array<double, 2>& sums) const;

private:
    struct Half {
        std::int64_t n = 0;
        std::int64_t bits = 0;
        std::uint32_t days = 0;
        std::uint64_t slots = 0;
    };
    std::array<Half, 2> halves{};
};

// The quality factors of a stand list (its options whose seq is not 0); known holds the quality
// of a stand at its index where a reader added it up, the others are added up here.
std::int64_t gf_qualityFactors(const std::vector<Stand>& stands,
                               const std::vector<std::optional<StandQuality>>& known);
std::int64_t gf_qualityFactors(const std::vector<Stand>& stands);

// The text of packed quality factors for the log and the window: two blanks when unknown,
// "real/soft" while real is below 45, else real alone.
std::string gf_qualityFactorText(std::int64_t packed);

} // namespace vrn
