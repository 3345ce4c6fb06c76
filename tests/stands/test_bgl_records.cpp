// The BGL record walk: stands, ids, positions and flags of airport records, and damaged files.
#include <cmath>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/common/bgl_writer.h"
#include "stands/bgl_records.h"
#include "test_airport_scan_support.h"

namespace vrn::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Reads every served airport's stands as the scan task does.
struct Collector : BglAirportHandler {
    bool isServedAirport(std::string_view code) const override { return g_airportCodes.contains(code); }
    void report(std::string line) override { reports.push_back(std::move(line)); }
    // Passing *this on puts the lines about single stands into the same list as those of the walk,
    // in the order they arise. The helipad counter starts at 1 and is the next free number
    // afterwards, so two helipads leave it at 3.
    void airport(const BglWords& words, std::size_t recordWord, std::size_t recordWords,
                 const std::string& icao) override {
        Apf apf;
        apf.icao = icao;
        apf.altitude = gf_bglAirportAltitude(words, recordWord);
        int helipads = 1;
        gf_readBglAirportStands(words, recordWord, recordWords, "scenery.bgl", apf, helipads, *this);
        airports.push_back(std::move(apf));
        helipadCounters.push_back(helipads);
    }
    std::vector<std::string> reports;
    std::vector<Apf> airports;
    std::vector<int> helipadCounters;
};

// Exceptions from the walk or from reading the stands pass through to the test, which the case of
// the overlong parking list needs.
Collector lf_walk(const std::string& bytes) {
    Collector collector;
    gf_walkBglAirports(BglWords(bytes), collector);
    return collector;
}

Collector lf_walk(const vfx::BglAirport& airport) {
    vfx::BglFile file;
    file.airports.push_back(airport);
    return lf_walk(vfx::gf_bglFileBytes(file));
}

// 44805 mm / 304.8 is 146.998 ft, so 147 is reached by rounding; cutting off the decimals would
// give 146.
vfx::BglAirport lf_airport(std::string icao = "EDDL") {
    vfx::BglAirport airport;
    airport.icao = std::move(icao);
    airport.name = "Duesseldorf";
    airport.altitudeMm = 44805; // 147 ft
    return airport;
}

// The longitude moves 0.0001 degrees per number, so stands with different numbers lie apart and
// equal numbers share one position. Name code 12 gives the prefix A, and the default type 1 reads
// as a ramp.
vfx::BglParking lf_parking(int nameCode, int number, int type = 1) {
    vfx::BglParking p;
    p.nameCode = nameCode;
    p.number = number;
    p.type = type;
    p.lat = 51.2801;
    p.lon = 6.7575 + number * 0.0001;
    return p;
}

// Keeps the order of the stands, so a comparison with ElementsAre checks the order as well as the
// ids.
std::vector<std::string> lf_ids(const Apf& apf) {
    std::vector<std::string> ids;
    for (const Stand& stand : apf.stands)
        ids.push_back(stand.id);
    return ids;
}

class BglRecords : public ScanFolderTest {};

// One airport with helipads, parkings of several types and subrecords that hold no stands. Ids,
// units and flags are checked together because an entry read at a wrong offset would spoil those
// after it.
TEST_F(BglRecords, ReadsStandsWithPositionsRadiiAndHeadings) {
    vfx::BglAirport airport = lf_airport();
    // The reader has to step over subrecords it has no use for and still find the helipads and
    // parkings.
    airport.fillerSubrecords = 3;
    airport.helipads = {{51.2790, 6.7510, 30.0f}, {51.2795, 6.7520, 20.0f}};
    vfx::BglParking gate = lf_parking(12, 12, 1); // A12, ramp
    gate.radiusM = 36.5f;
    gate.headingDeg = 90.0f;
    gate.lat = 51.2812345;
    gate.lon = 6.7654321;
    // Airline codes belong to the gate's own entry; np3, g10 and 7 behind it must still be read
    // from their right places.
    gate.airlineCodes = 2;
    vfx::BglParking cargo = lf_parking(3, 3, 5); // np3, cargo
    cargo.headingDeg = 0.0f;
    airport.parkings = {gate, cargo, lf_parking(10, 10, 8), lf_parking(0, 7, 15)};

    const Collector c = lf_walk(airport);
    ASSERT_EQ(c.airports.size(), 1u);
    const Apf& apf = c.airports[0];
    EXPECT_EQ(apf.icao, "EDDL");
    EXPECT_EQ(apf.altitude, 147);
    EXPECT_THAT(lf_ids(apf), ElementsAre("helipad1", "helipad2", "A12", "np3", "g10", "7"));
    // Two helipads were numbered 1 and 2, so 3 is the next free number.
    EXPECT_EQ(c.helipadCounters[0], 3);

    const Stand& heli = apf.stands[0];
    EXPECT_TRUE(heli.heli);
    EXPECT_FALSE(heli.ramp);
    EXPECT_DOUBLE_EQ(heli.heading, 0.0);
    // Radii are kept in nautical miles, hence the factor 1852. The helipad's 30 m is halved to 15
    // m, whereas a parking's 36.5 m is taken as it is.
    EXPECT_NEAR(heli.radius * 1852.0, 15.0, 1e-6);

    const Stand& a12 = apf.stands[2];
    EXPECT_NEAR(a12.lat, 51.2812345, 1e-6);
    EXPECT_NEAR(a12.lon, 6.7654321, 1e-6);
    EXPECT_NEAR(a12.radius * 1852.0, 36.5, 1e-4);
    EXPECT_NEAR(a12.heading, std::numbers::pi / 2, 1e-9);
    EXPECT_TRUE(a12.ramp);
    EXPECT_FALSE(a12.cargo);

    const Stand& np3 = apf.stands[3];
    EXPECT_TRUE(np3.cargo);
    EXPECT_TRUE(np3.ramp);
    // A parking heading of 0 degrees is stored as a full turn, 2 pi, while the helipad above keeps
    // a plain 0.
    EXPECT_DOUBLE_EQ(np3.heading, 6.283185307179586);
    for (const Stand& stand : {apf.stands[4], apf.stands[5]}) { // types 8 and 15
        EXPECT_FALSE(stand.ramp);
        EXPECT_FALSE(stand.cargo);
    }
    EXPECT_TRUE(c.reports.empty());
}

// Codes 12 to 37 map to the letters A to Z: 37 - 12 = 25 gives Z. Codes 0, 11 and those tried past
// Z leave the bare number. The two codes missing between 0 and 11 are covered above, 3 by np3 and
// 10 by g10.
TEST_F(BglRecords, NameCodesBecomePrefixes) {
    const struct {
        int code;
        const char* id;
    } cases[] = {{0, "5"},   {1, "r5"},   {2, "p5"}, {4, "ep5"}, {5, "sep5"}, {6, "sp5"}, {7, "swp5"},
                 {8, "wp5"}, {9, "nwp5"}, {11, "5"}, {12, "A5"}, {37, "Z5"},  {38, "5"},  {63, "5"}};
    for (const auto& [code, id] : cases) {
        vfx::BglAirport airport = lf_airport();
        airport.parkings = {lf_parking(code, 5)};
        const Collector c = lf_walk(airport);
        ASSERT_EQ(c.airports.size(), 1u);
        EXPECT_THAT(lf_ids(c.airports[0]), ElementsAre(id)) << "name code " << code;
    }
}

// Types 0, 12 and 13 are dropped without a report, while a bad radius or position adds a line. The
// reports also show the order of reading: the helipad first, then the parkings in list order.
TEST_F(BglRecords, SkipsDroppedTypesBadRadiiAndInvalidPositions) {
    vfx::BglAirport airport = lf_airport();
    vfx::BglParking one = lf_parking(12, 1);
    one.radiusM = 1.0f;
    vfx::BglParking big = lf_parking(12, 2);
    big.radiusM = 200.0f;
    // Latitude and longitude both 0 mark an invalid position, for parkings as for helipads, though
    // the two report it in different words.
    vfx::BglParking origin = lf_parking(12, 3);
    origin.lat = 0.0;
    origin.lon = 0.0;
    airport.parkings = {
        lf_parking(12, 10, 0), lf_parking(12, 11, 12), lf_parking(12, 12, 13), one, big, origin,
        lf_parking(12, 4)};
    airport.helipads = {{0.0, 0.0, 20.0f}};
    const Collector c = lf_walk(airport);
    ASSERT_EQ(c.airports.size(), 1u);
    EXPECT_THAT(lf_ids(c.airports[0]), ElementsAre("A4"));
    EXPECT_THAT(c.reports, ElementsAre("lat/lon helipad incorrect (skipped): 0.000000,0.000000",
                                       "Skipped position with radius 1.0 m in scenery.bgl",
                                       "Skipped position with radius 200.0 m in scenery.bgl",
                                       "LatLon 0.000000,0.000000 invalid (skipped)"));
}

// Twelve equal stands give A1 and then the suffixes a to j, which is eleven ids; the twelfth is
// dropped with the warning. An equal position does not drop a parking, as it does a helipad.
TEST_F(BglRecords, DuplicateIdsAndDoubleHelipads) {
    vfx::BglAirport airport = lf_airport();
    for (int i = 0; i < 12; ++i)
        airport.parkings.push_back(lf_parking(12, 1));
    // The second helipad differs from the first by a billionth of a degree and counts as the same
    // one. It uses up no number, so the third becomes helipad2.
    airport.helipads = {{51.28, 6.75, 20.0f}, {51.280000001, 6.750000001, 20.0f}, {51.29, 6.76, 20.0f}};
    const Collector c = lf_walk(airport);
    ASSERT_EQ(c.airports.size(), 1u);
    EXPECT_THAT(lf_ids(c.airports[0]), ElementsAre("helipad1", "helipad2", "A1", "A1a", "A1b", "A1c", "A1d",
                                                   "A1e", "A1f", "A1g", "A1h", "A1i", "A1j"));
    EXPECT_THAT(c.reports, ElementsAre(HasSubstr("double helipad  (skipped) 51.280000,6.750000"),
                                       "===> Warning: more than 10 duplicate IDs A1 in scenery.bgl"));
}

// Stands taken from the second list would show up as further ids beside A1.
TEST_F(BglRecords, OnlyTheFirstParkingListIsRead) {
    vfx::BglAirport airport = lf_airport();
    airport.parkings = {lf_parking(12, 1)};
    airport.secondParkingList = true;
    const Collector c = lf_walk(airport);
    ASSERT_EQ(c.airports.size(), 1u);
    EXPECT_THAT(lf_ids(c.airports[0]), ElementsAre("A1"));
}

// The table holds the converted feet, and the expectation applies the range to them: -11 and 9999
// stay, while -21 and 10001 fall outside -20 to 10000 and become 0. The airport itself is still
// delivered.
TEST_F(BglRecords, AltitudesOutsideTheRangeBecomeZero) {
    const struct {
        std::int32_t millimetres;
        std::int32_t feet;
    } cases[] = {{-3353, -11}, {3048305, 10001}, {-6401, -21}, {3047695, 9999}};
    for (const auto& [mm, feet] : cases) {
        vfx::BglAirport airport = lf_airport();
        airport.altitudeMm = mm;
        const Collector c = lf_walk(airport);
        ASSERT_EQ(c.airports.size(), 1u);
        EXPECT_EQ(c.airports[0].altitude, feet < -20 || feet > 10000 ? 0 : feet) << mm;
    }
}

// A three-letter code is passed over without a word, while an unserved four-letter one is reported
// every time it occurs, so ZZZZ appears twice. Neither reaches airport(), and the walk goes on to
// EDDK between them.
TEST_F(BglRecords, CodesThatAreNotServed) {
    vfx::BglFile file;
    file.airports = {lf_airport("XYZ"), lf_airport("ZZZZ"), lf_airport("EDDK"), lf_airport("ZZZZ")};
    const Collector c = lf_walk(vfx::gf_bglFileBytes(file));
    ASSERT_EQ(c.airports.size(), 1u);
    EXPECT_EQ(c.airports[0].icao, "EDDK");
    EXPECT_THAT(c.reports, ElementsAre("ZZZZ is not an airport supported by RealTraffic ",
                                       "ZZZZ is not an airport supported by RealTraffic "));
}

// A packed code is a base-38 number shifted left by 5 bits. The digits 12, 0, 12 make (12 * 38 +
// 0) * 38 + 12 = 17340 before the shift.
TEST_F(BglRecords, DecodesPackedCodes) {
    EXPECT_EQ(gf_decodeBglIcao(vfx::gf_packBglIcao("EDDL")), "EDDL");
    EXPECT_EQ(gf_decodeBglIcao(vfx::gf_packBglIcao("K2A9")), "K2A9");
    // A base-38 digit 0 (a blank) or 1 ("?") makes the code invalid.
    EXPECT_EQ(gf_decodeBglIcao(((12u * 38 + 0) * 38 + 12) << 5), std::nullopt);
    EXPECT_EQ(gf_decodeBglIcao(((12u * 38 + 1) * 38 + 12) << 5), std::nullopt);
    EXPECT_EQ(gf_decodeBglIcao(0), std::nullopt);
    // Shifting out the low 5 bits leaves 0, so this is the same empty code as the line above.
    EXPECT_EQ(gf_decodeBglIcao(31), std::nullopt); // only the low 5 bits set
}

// How far the damage reaches depends on its place: the walk may deliver no airport, an airport
// without stands, an airport with some stands, or throw.
TEST_F(BglRecords, DamagedFiles) {
    vfx::BglAirport airport = lf_airport();
    airport.helipads = {{51.28, 6.75, 20.0f}};
    airport.parkings = {lf_parking(12, 1), lf_parking(12, 2)};
    using D = vfx::BglDamage;
    // Silent ends: no airport, no report, no log line.
    for (D damage : {D::headerSize, D::noSections, D::tableShort}) {
        const Collector c = lf_walk(vfx::gf_damagedBglBytes(airport, damage));
        EXPECT_TRUE(c.airports.empty()) << static_cast<int>(damage);
        EXPECT_TRUE(c.reports.empty());
    }
    // A record of size 0 would keep the walk on the same spot for good, so it stops there with a
    // warning before any airport is delivered.
    EXPECT_TRUE(lf_walk(vfx::gf_damagedBglBytes(airport, D::zeroRecordSize)).airports.empty());
    EXPECT_THAT(logText(), HasSubstr("==>    Warning: decodeSizeAtBoundary returned 0 at o2 = "));

    // Here the sizes do advance or loop without end in sight, and the iteration limit is what ends
    // the walk.
    EXPECT_TRUE(lf_walk(vfx::gf_damagedBglBytes(airport, D::chainedRecords)).airports.empty());
    EXPECT_THAT(logText(),
                HasSubstr("Error: Maximum loop iterations reached (2) \xE2\x80\x94 possible corrupt BGL"));

    // Damage one level lower loses the stands but not the airport. The log names o3 here and o2
    // for the record, which keeps the two warnings apart.
    const Collector zeroSub = lf_walk(vfx::gf_damagedBglBytes(airport, D::zeroSubrecord));
    ASSERT_EQ(zeroSub.airports.size(), 1u);
    EXPECT_TRUE(zeroSub.airports[0].stands.empty());
    EXPECT_THAT(logText(), HasSubstr("   Warning: decodeSizeAtBoundary returned 0 at o3 = "));

    // Reading past the words throws, and the walk does not catch it; whoever calls the walk has to
    // handle std::out_of_range.
    EXPECT_THROW(lf_walk(vfx::gf_damagedBglBytes(airport, D::longParkingList)), std::out_of_range);
    // Cut inside the record: the walk stops at the end of the words.
    const Collector cut = lf_walk(vfx::gf_damagedBglBytes(airport, D::cutShort));
    ASSERT_EQ(cut.airports.size(), 1u);
    EXPECT_THAT(lf_ids(cut.airports[0]), ElementsAre("helipad1"));
    EXPECT_THAT(logText(), HasSubstr("exceeded data buffer size"));
}

TEST_F(BglRecords, FlaggedSectionsAndSubsectionsPastTheEndAreSkipped) {
    vfx::BglAirport airport = lf_airport();
    airport.parkings = {lf_parking(12, 1)};
    vfx::BglFile file;
    file.airports.push_back(airport);
    const std::string good = vfx::gf_bglFileBytes(file);
    // The unpatched file must give its airport first; otherwise the empty results below would
    // prove nothing about the patches.
    ASSERT_EQ(lf_walk(good).airports.size(), 1u);
    // Overwrites four bytes at a byte offset, lowest byte first: 0x10000 becomes 00 00 01 00. It
    // works on a copy, so patches do not add up.
    const auto patched = [&](std::size_t offset, std::uint32_t value) {
        std::string bytes = good;
        for (int i = 0; i < 4; ++i)
            bytes[offset + i] = static_cast<char>(value >> (8 * i));
        return bytes;
    };
    // With the 56-byte header in front, offset 60 is the second word of the first section entry
    // and 68 the fourth. Only bit 16 of the flags skips the section: 0x10000 sets it, and 0x0FFFF
    // sets the sixteen bits below it.
    EXPECT_TRUE(lf_walk(patched(60, 0x10000)).airports.empty());    // the section's skip flag
    EXPECT_TRUE(lf_walk(patched(68, 0x7FFFFFF0)).airports.empty()); // its subsection past the end
    EXPECT_EQ(lf_walk(patched(60, 0x0FFFF)).airports.size(), 1u);   // other flags do not matter
}

// The fillers use up the loop limit before the parking list is reached. The airport is still
// delivered, but without stands. This limit logs (1) and SIA, that of the records (2) and BGL.
TEST_F(BglRecords, SubrecordLoopLimit) {
    vfx::BglAirport airport = lf_airport();
    airport.name.clear();
    airport.fillerSubrecords = 9001;
    airport.fillerSubrecordBytes = 8;
    airport.parkings = {lf_parking(12, 1)};
    const Collector c = lf_walk(airport);
    ASSERT_EQ(c.airports.size(), 1u);
    EXPECT_TRUE(c.airports[0].stands.empty());
    EXPECT_THAT(logText(),
                HasSubstr("Error: Maximum loop iterations reached (1) \xE2\x80\x94 possible corrupt SIA"));
}

// Five bytes are filled up with zeros to two words of four, read lowest byte first. word() counts
// in words, while u8, u16 and u32 take byte offsets.
TEST_F(BglRecords, WordsArePaddedAndBoundsChecked) {
    const BglWords words(std::string("\x01\x02\x03\x04\x05", 5));
    EXPECT_EQ(words.size(), 2u);
    EXPECT_EQ(words.word(0), 0x04030201u);
    EXPECT_EQ(words.word(1), 0x05u);
    EXPECT_EQ(words.u16(6), 0u);
    // Reading four bytes from offset 5 would need bytes 5 to 8, and the last one is 7. The start
    // lies inside, so the check has to cover the whole width.
    EXPECT_THROW(words.u32(5), std::out_of_range);
    EXPECT_THROW(words.word(2), std::out_of_range);
    EXPECT_THROW(words.u8(8), std::out_of_range);
    // The length 4 keeps the three NUL bytes, at which the string would otherwise end after one
    // byte.
    std::istringstream in(std::string("\x38\0\0\0", 4));
    EXPECT_EQ(gf_readBglWords(in).word(0), 56u);
}

TEST_F(BglRecords, AirportSectionFromTheTableOnly) {
    vfx::BglAirport airport = lf_airport();
    airport.parkings = {lf_parking(12, 1)};
    vfx::BglFile good;
    good.airports.push_back(airport);
    const std::string bytes = vfx::gf_bglFileBytes(good);
    writeBytes(folder / "good.bgl", bytes);
    // Only the 56 header bytes remain, so there is no section table to look in.
    writeBytes(folder / "header.bgl", bytes.substr(0, 56));
    writeBytes(folder / "table.bgl", vfx::gf_damagedBglBytes(airport, vfx::BglDamage::tableShort));
    // The header size is not checked here: the task ends such a file silently.
    writeBytes(folder / "size.bgl", vfx::gf_damagedBglBytes(airport, vfx::BglDamage::headerSize));
    vfx::BglFile other;
    writeBytes(folder / "other.bgl", vfx::gf_bglFileBytes(other));
    EXPECT_TRUE(gf_hasAirportSection(folder / "good.bgl"));
    EXPECT_TRUE(gf_hasAirportSection(folder / "size.bgl"));
    EXPECT_FALSE(gf_hasAirportSection(folder / "header.bgl"));
    EXPECT_FALSE(gf_hasAirportSection(folder / "table.bgl"));
    EXPECT_FALSE(gf_hasAirportSection(folder / "other.bgl"));
    // A file that cannot be opened counts as having no airport section; it does not throw.
    EXPECT_FALSE(gf_hasAirportSection(folder / "missing.bgl"));
}

} // namespace
} // namespace vrn::test
