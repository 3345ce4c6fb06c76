// Readers of a stand file's stands (the `parkpositions` element) and the texts derived from a
// stand list; the writer is Apf::writeApf (core/stand.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "core/stand.h"

namespace vrn {

// The two callsign names of an `opt` element, and the airline and type (from the registration
// table when its registration is known there).
struct OptNames {
    std::string name1;
    std::string name2;
    std::string airline;
    std::string type;
};

// The attributes of one `opt` element (the first of each name), found in one walk over them.
struct OptAttributes {
    pugi::xml_attribute reg, airl, type, soft, day, hh, cs, cpl;
};
OptAttributes gf_optAttributes(const pugi::xml_node& opt);

OptNames gf_readOptNames(const OptAttributes& opt);

// The option of an `opt` element's attributes with its names, registration, soft and cpl flags;
// the slots, day, sequence number and source are left to the caller.
StandOption gf_readOption(const OptAttributes& opt);

// The `parkpositions` element under `root`, or at the top level of a document without `root`;
// an empty node when there is none.
pugi::xml_node gf_parkPositionsNode(const pugi::xml_node& document);

// Appends the stand of one `parkpos` element with its options (source into each of them); a
// stand at latitude and longitude 0 is skipped.
void gf_readParkpos(const pugi::xml_node& parkpos, std::string id, std::int32_t source,
                    std::vector<Stand>& stands);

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

// The quality factors of a stand list (its options whose seq is not 0).
std::int64_t gf_qualityFactors(const std::vector<Stand>& stands);

// The text of packed quality factors for the log and the window: two blanks when unknown,
// "real/soft" while real is below 45, else real alone.
std::string gf_qualityFactorText(std::int64_t packed);

} // namespace vrn
