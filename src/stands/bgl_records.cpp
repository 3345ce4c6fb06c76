/*
 * Decodes BGL scenery data by hand, with positions counted in 4-byte words or in bytes.
 * gf_readBglWords loads and pads the file, gf_walkBglAirports follows the section table to the
 * airport records and calls the handler, and the handler can pass the same record position to
 * gf_readBglAirportStands to fill an Apf. Entries with an implausible position are reported and
 * skipped and a zero size ends a walk, while a read past the data throws and so ends the work on
 * the whole file.
 */
#include "stands/bgl_records.h"

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "platform/system/codepage.h"

namespace vrn {

namespace {

constexpr std::uint32_t kHeaderBytes = 56;
constexpr std::uint32_t kAirportSectionType = 3;
constexpr std::uint32_t kSkippedSectionFlag = 0x10000;
constexpr std::uint16_t kAirportId = 0x56;
constexpr std::uint16_t kHelipadId = 0x26;
constexpr std::uint16_t kParkingListId = 0xE7;
constexpr int kMaxLoopSteps = 9000;
constexpr std::size_t kAirportFixedWords = 17;
constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kFullCircle = 6.283185307179586;
// Bit n stands for parking type n: 1 to 11, 14 and 15 are kept, while 0, 12 and 13 are dropped
// without a report.
constexpr std::uint32_t kKeptTypes = 0xCFFE;
constexpr std::uint32_t kRampTypes = 0x40FE;
constexpr int kCargoType = 5;

// The Windows-1252 dash that the warnings of a damaged file quote, in the log's UTF-8.
std::string lf_dash() {
    return gf_ansiCharToUtf8(0x97);
}

// Counts down from the north pole in steps of 180/2^29 degrees: 0 is 90, 268435456 is the equator.
// Values above 536870912 fall below -90 and are left to lf_validPosition.
double lf_latitude(std::uint32_t packed) {
    return 90.0 - packed * 180.0 / 536870912.0;
}

double lf_longitude(std::uint32_t packed) {
    return packed * 360.0 / 805306368.0 - 180.0;
}

// Also refuses 0,0 within 0.0001 degrees; a stand on the equator at longitude 10 still passes,
// since one coordinate off zero is enough.
bool lf_validPosition(double lat, double lon) {
    return lat >= -90.0 && lat <= 90.0 && lon >= -180.0 && lon <= 180.0 &&
           (std::fabs(lat) > 0.0001 || std::fabs(lon) > 0.0001);
}

std::string lf_position(double lat, double lon) {
    return fmt::format("{:.6f},{:.6f}", lat, lon);
}

// Codes 12 to 37 are the letters, so 12 is A and 37 is Z; 0, 11 and those from 38 on give no
// prefix, which leaves the stand named by its number alone.
std::string_view lf_namePrefix(unsigned code) {
    static constexpr std::array<std::string_view, 12> prefixes = {"",   "r",   "p",  "np",  "ep", "sep",
                                                                  "sp", "swp", "wp", "nwp", "g",  ""};
    static constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (code < prefixes.size())
        return prefixes[code];
    if (code < 38)
        return letters.substr(code - 12, 1);
    return {};
}

// The id made unique within the airport, or nothing when ten variants are taken as well.
std::optional<std::string> lf_uniqueStandId(const std::string& id, std::set<std::string>& ids,
                                            const std::string& bglPath, BglAirportHandler& handler) {
    // insert both tests and claims the id: the second A12 becomes A12a, the eleventh A12j, and the
    // twelfth is dropped.
    if (ids.insert(id).second)
        return id;
    for (char suffix : std::string_view("abcdefghij")) {
        std::string variant = id + suffix;
        if (ids.insert(variant).second)
            return variant;
    }
    handler.report(fmt::format("{}Warning: more than 10 duplicate IDs {} in {}", "===> ", id, bglPath));
    return std::nullopt;
}

struct HelipadState {
    std::vector<std::pair<double, double>> positions;
    int& counter;
};

void lf_readHelipad(const BglWords& words, std::size_t at, Apf& apf, HelipadState& helipads,
                    BglAirportHandler& handler) {
    const std::size_t base = at * 4;
    const double lat = lf_latitude(words.u32(base + 16));
    const double lon = lf_longitude(words.u32(base + 12));
    const float width = words.f32(base + 28);
    if (!lf_validPosition(lat, lon)) {
        handler.report("lat/lon helipad incorrect (skipped): " + lf_position(lat, lon));
        return;
    }
    // The tolerance is smaller than one packed step (at least 3e-7 degrees), so only pads with
    // identical packed coordinates count as double.
    for (const auto& [otherLat, otherLon] : helipads.positions) {
        if (std::fabs(otherLat - lat) < 1e-8 && std::fabs(otherLon - lon) < 1e-8) {
            handler.report("double helipad " + apf.airportName + " (skipped) " + lf_position(lat, lon));
            return;
        }
    }
    helipads.positions.emplace_back(lat, lon);
    apf.stands.emplace_back(fmt::format("helipad{}", helipads.counter), std::vector<StandOption>{}, lat, lon,
                            0.0, width / 2.0, false, false, true);
    ++helipads.counter;
}

void lf_readParkingList(const BglWords& words, std::size_t at, Apf& apf, std::set<std::string>& ids,
                        const std::string& bglPath, BglAirportHandler& handler) {
    const std::size_t count = words.u16(at * 4 + 6);
    std::size_t entry = at * 4 + 8;
    for (std::size_t k = 0; k < count; ++k) {
        // An entry is 56 bytes plus 4 for each item counted in its fourth byte, so a count of 2
        // makes 64. The step is taken before the checks, so every continue below lands on the next
        // entry.
        const std::size_t next = entry + 56 + 4 * std::size_t{words.u8(entry + 3)};
        const std::size_t here = entry;
        entry = next;
        const float radius = words.f32(here + 4);
        // Written as a negated range so that a NaN radius is refused too.
        if (!(radius > 1.0f && radius < 200.0f)) {
            handler.report(fmt::format("Skipped position with radius {:.1F} m in {}", radius, bglPath));
            continue;
        }
        // The low 4 bits are the type, the high 12 the number: with a first byte of 12 and 0x00C5
        // here, the stand is A12 of type 5, cargo.
        const std::uint16_t typeAndNumber = words.u16(here + 1);
        const std::string id = fmt::format("{}{}", lf_namePrefix(words.u8(here) & 0x3Fu), typeAndNumber >> 4);
        const unsigned type = typeAndNumber & 0xFu;
        if ((kKeptTypes & (1u << type)) == 0)
            continue;
        const double lat = lf_latitude(words.u32(here + 32));
        const double lon = lf_longitude(words.u32(here + 28));
        if (!lf_validPosition(lat, lon)) {
            handler.report(fmt::format("LatLon {} invalid (skipped)", lf_position(lat, lon)));
            continue;
        }
        // Claimed after the type and position checks, so an entry dropped by them does not use up
        // an id.
        std::optional<std::string> unique = lf_uniqueStandId(id, ids, bglPath, handler);
        if (!unique)
            continue;
        const float heading = words.f32(here + 8);
        // An exact 0 is stored as a full turn, 6.283, while 90 gives 1.571.
        const double headingRad = heading == 0.0f ? kFullCircle : heading * kDegreesToRadians;
        apf.stands.emplace_back(std::move(*unique), std::vector<StandOption>{}, lat, lon, headingRad, radius,
                                type == kCargoType, (kRampTypes & (1u << type)) != 0, false);
    }
}

// lf_checkSupportedAirport: only a served 4-character code is supported; an unserved one is
// reported, a code of another length silently dropped.
bool lf_isSupportedAirport(const std::string& code, BglAirportHandler& handler) {
    if (code.size() != 4)
        return false;
    if (handler.isServedAirport(code))
        return true;
    handler.report(fmt::format("{} is not an airport supported by RealTraffic ", code));
    return false;
}

// Each record starts with a 2-byte id and an unaligned 4-byte size in bytes, which leads to the
// next record. No record count or section end is consulted: the walk stops at a zero size, at the
// end of the data or after 9000 steps.
void lf_walkSection(const BglWords& words, std::size_t firstRecord, BglAirportHandler& handler) {
    std::size_t f = firstRecord;
    int steps = 0;
    while (f < words.size()) {
        if (steps == kMaxLoopSteps) {
            gf_logWarning(
                "Error: Maximum loop iterations reached (2) {} possible corrupt BGL or malformed input.",
                lf_dash());
            return;
        }
        const std::size_t sizeWords = words.u32(f * 4 + 2) / 4;
        if (words.u16(f * 4) == kAirportId) {
            if (sizeWords == 0) {
                gf_logWarning("   Warning: decodeSizeAtBoundary returned {} at o2 = {}", 0, f);
                return;
            }
            if (f + 10 < words.size()) {
                const std::optional<std::string> icao = gf_decodeBglIcao(words.word(f + 10));
                if (icao && lf_isSupportedAirport(*icao, handler))
                    handler.airport(words, f, sizeWords, *icao);
            }
        }
        if (sizeWords == 0)
            return;
        f += sizeWords;
        ++steps;
    }
}

} // namespace

// Pads with zeros to whole words, 5 bytes becoming 8, so that a cut-off last word can still be
// read.
BglWords::BglWords(std::string bytes) : bytes_(std::move(bytes)) {
    bytes_.resize((bytes_.size() + 3) / 4 * 4, '\0');
}

void BglWords::check(std::size_t byteOffset, std::size_t width) const {
    if (byteOffset > bytes_.size() || bytes_.size() - byteOffset < width)
        throw std::out_of_range(
            fmt::format("BGL read of {} bytes at {} past the end ({} words)", width, byteOffset, size()));
}

std::uint8_t BglWords::u8(std::size_t byteOffset) const {
    check(byteOffset, 1);
    return static_cast<std::uint8_t>(bytes_[byteOffset]);
}

std::uint16_t BglWords::u16(std::size_t byteOffset) const {
    check(byteOffset, 2);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + byteOffset);
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Assembled byte by byte since record fields can lie at unaligned offsets, such as the size at
// byte 2; the data is read as little-endian on any machine.
std::uint32_t BglWords::u32(std::size_t byteOffset) const {
    check(byteOffset, 4);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + byteOffset);
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

float BglWords::f32(std::size_t byteOffset) const {
    const std::uint32_t bits = u32(byteOffset);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

BglWords gf_readBglWords(std::istream& in) {
    // One read of the known size (plus padding room) where the stream can tell it.
    const std::streampos start = in.tellg();
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    if (start >= 0 && end >= start) {
        in.seekg(start);
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>(end - start) + 3);
        bytes.resize(static_cast<std::size_t>(end - start));
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        return BglWords(std::move(bytes));
    }
    in.clear();
    return BglWords(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

// A cheap test that reads just the section count and the section table. It ignores
// kSkippedSectionFlag, so gf_walkBglAirports may still find nothing in a file accepted here.
bool gf_hasAirportSection(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const std::streamoff size = in.tellg();
    if (size <= static_cast<std::streamoff>(kHeaderBytes))
        return false;
    std::array<unsigned char, 4> count{};
    in.seekg(20);
    if (!in.read(reinterpret_cast<char*>(count.data()), 4))
        return false;
    const std::uint32_t sections =
        count[0] | (count[1] << 8) | (count[2] << 16) | (std::uint32_t{count[3]} << 24);
    // Bounds the count by the file size before the table is allocated: 96 bytes leave room for 2
    // entries of 20.
    if (static_cast<std::uint64_t>(size - kHeaderBytes) / 20 < sections)
        return false;
    std::string table(std::size_t{sections} * 20, '\0');
    in.seekg(kHeaderBytes);
    if (!in.read(table.data(), static_cast<std::streamsize>(table.size())))
        return false;
    const BglWords entries(std::move(table));
    for (std::uint32_t i = 0; i < sections; ++i) {
        if (entries.word(std::size_t{i} * 5) == kAirportSectionType)
            return true;
    }
    return false;
}

// The code is a base-38 number above the low 5 bits, with the last character in the lowest digit.
// Digits 2 to 11 are 0 to 9, 12 to 37 are A to Z, and 0 or 1 makes the code invalid. After the
// shift, 904841 yields 23, 23, 18, 16, which is LLGE and is reversed to EGLL.
std::optional<std::string> gf_decodeBglIcao(std::uint32_t packed) {
    std::uint32_t value = packed >> 5;
    std::string reversed;
    do {
        if (reversed.size() == 10)
            return std::nullopt;
        const std::uint32_t digit = value % 38;
        if (digit < 2)
            return std::nullopt;
        reversed.push_back(digit < 12 ? static_cast<char>('0' + digit - 2)
                                      : static_cast<char>('A' + digit - 12));
        value /= 38;
    } while (value != 0);
    return std::string(reversed.rbegin(), reversed.rend());
}

void gf_walkBglAirports(const BglWords& words, BglAirportHandler& handler) {
    if (words.size() < 15 || words.word(1) != kHeaderBytes)
        return;
    const std::size_t sections = words.word(5);
    if (sections == 0 || words.size() < 5 * sections + 14)
        return;
    for (std::size_t i = 0; i < sections; ++i) {
        if (words.word(14 + 5 * i) != kAirportSectionType ||
            (words.word(15 + 5 * i) & kSkippedSectionFlag) != 0)
            continue;
        // Word 3 of a section entry is the byte offset of its subsection, whose word 2 is the byte
        // offset of the first record: 156 leads to word 39 and the offset in word 41.
        const std::size_t subsection = words.word(17 + 5 * i) / 4;
        if (subsection + 2 >= words.size())
            continue;
        lf_walkSection(words, words.word(subsection + 2) / 4, handler);
    }
}

std::int32_t gf_bglAirportAltitude(const BglWords& words, std::size_t recordWord) {
    // The stored value is in thousandths of a metre: 25000 gives 82 feet. Results outside -20 to
    // 10000 become 0.
    const double feet = std::round(words.i32(recordWord * 4 + 20) * 3.2808399 / 1000.0);
    return feet < -20.0 || feet > 10000.0 ? 0 : static_cast<std::int32_t>(feet);
}

// Stands found before an early return stay in apf for the caller to use. The first parking list
// ends the read, so helipads count only when they come before it.
void gf_readBglAirportStands(const BglWords& words, std::size_t recordWord, std::size_t recordWords,
                             const std::string& bglPath, Apf& apf, int& helipadCounter,
                             BglAirportHandler& handler) {
    HelipadState helipads{{}, helipadCounter};
    std::set<std::string> ids;
    const std::size_t end = recordWord + recordWords;
    int steps = 0;
    for (std::size_t at = recordWord + kAirportFixedWords; at < end;) {
        if (steps == kMaxLoopSteps) {
            gf_logWarning(
                "Error: Maximum loop iterations reached (1) {} possible corrupt SIA or malformed input",
                lf_dash());
            return;
        }
        if (at >= words.size()) {
            gf_logFlush("   Error: o3={} exceeded data buffer size ({}), aborting.", at, words.size());
            return;
        }
        const std::uint16_t id = words.u16(at * 4);
        if (id == kParkingListId) {
            lf_readParkingList(words, at, apf, ids, bglPath, handler);
            return;
        }
        if (id == kHelipadId)
            lf_readHelipad(words, at, apf, helipads, handler);
        const std::size_t sizeWords = words.u32(at * 4 + 2) / 4;
        if (sizeWords == 0) {
            if (id == kHelipadId)
                gf_logWarning("   Warning: decodeSizeAtBoundary returned 0 at o3 = {}", at);
            else
                gf_logFlush("   Warning: decodeSizeAtBoundary returned 0 at o3 = {}", at);
            return;
        }
        at += sizeWords;
        // Helipads are left out of the step limit; their nonzero size still moves the loop towards
        // end.
        if (id != kHelipadId)
            ++steps;
    }
}

} // namespace vrn
