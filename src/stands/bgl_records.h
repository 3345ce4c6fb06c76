// The airport records of BGL scenery files: the file read as little-endian words with every
// access bounds-checked (a damaged file raises std::out_of_range instead of reading past its
// end), the walk of the airport sections' record chains, and the helipads and parking positions
// of one airport record turned into stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "core/stand.h"

namespace vrn {

// A BGL file's bytes, padded with zero bytes to whole words and decoded where they lie.
class BglWords {
public:
    BglWords() = default;
    explicit BglWords(std::string bytes);

    // Number of words.
    std::size_t size() const { return bytes_.size() / 4; }
    // Each access throws std::out_of_range when any of its bytes lies past the last word.
    std::uint32_t word(std::size_t index) const { return u32(index * 4); }
    std::uint8_t u8(std::size_t byteOffset) const;
    std::uint16_t u16(std::size_t byteOffset) const;
    std::uint32_t u32(std::size_t byteOffset) const;
    std::int32_t i32(std::size_t byteOffset) const { return static_cast<std::int32_t>(u32(byteOffset)); }
    float f32(std::size_t byteOffset) const;

private:
    void check(std::size_t byteOffset, std::size_t width) const;
    std::string bytes_;
};

// Reads the rest of an open binary stream whole (lf_readBglWords).
BglWords gf_readBglWords(std::istream& in);

// Whether the file's section table lists an airport section; reads only the header and the
// table. False for a file that cannot be opened.
bool gf_hasAirportSection(const std::filesystem::path& path);

// A well-formed packed code ("0"-"9", "A"-"Z", at most 10 characters), or nothing.
std::optional<std::string> gf_decodeBglIcao(std::uint32_t packed);

// What the walk hands on and asks.
class BglAirportHandler {
public:
    virtual ~BglAirportHandler() = default;
    // Whether a 4-character code is served by the data service.
    virtual bool isServedAirport(std::string_view code) const = 0;
    // Appends a line to the scan report.
    virtual void report(std::string line) = 0;
    // A record of a served airport.
    virtual void airport(const BglWords& words, std::size_t recordWord, std::size_t recordWords,
                         const std::string& icao) = 0;
};

// Walks the airport sections of a whole file (the file's task after reading it). A file with a
// wrong header or too short for its table yields nothing; a read past the end throws.
void gf_walkBglAirports(const BglWords& words, BglAirportHandler& handler);

// The altitude of an airport record in whole feet, 0 when outside -20..10000 ft.
std::int32_t gf_bglAirportAltitude(const BglWords& words, std::size_t recordWord);

// Appends the helipads and the first parking list's stands of one airport record to apf
// (lf_processBglAirport's subrecord walk). helipadCounter starts at 1 and is one above the last
// helipad number afterwards.
void gf_readBglAirportStands(const BglWords& words, std::size_t recordWord, std::size_t recordWords,
                             const std::string& bglPath, Apf& apf, int& helipadCounter,
                             BglAirportHandler& handler);

} // namespace vrn
