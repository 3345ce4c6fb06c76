// The key grammar of aircraft.cfg lines.
#include <string>

#include <gtest/gtest.h>

#include "liveries/aircraft_cfg_keys.h"

namespace vrn {
namespace {

// Checks the functions that read one key from one aircraft.cfg line, without files or a session.
// Each takes a line and gives a value or a refusal, so most tests are tables of lines with the
// expected result. The tables pin how quotes, comments, letter case, white space and length limits
// are treated, which the section readers rely on.
struct KeyCase {
    const char* line;
    bool isTitle;
    const char* title;
};

// Quotes decide what is kept: inside them outer blanks stay and a comment behind them is cut,
// while without them the comment becomes part of the title. An empty value, an open quote or a
// carriage return in the middle is refused.
TEST(AircraftCfgKeys, TitleLines) {
    const KeyCase cases[] = {
        {"title=AIG A320", true, "AIG A320"},
        {"  TITLE  =   \"  Quoted Title  \"  ", true, "  Quoted Title  "},
        {"Title = \"FSLTL B738\" ; comment", true, "FSLTL B738"},
        {"title = plain ; comment stays", true, "plain ; comment stays"},
        {"title=\"open only", false, ""},
        {"title=\"\"", false, ""},
        {"title=", false, ""},
        {"title=   \r", false, ""},
        {"//title=commented", false, ""},
        {";title=commented", false, ""},
        {"ui_title=other key", false, ""},
        {"titles=other key", false, ""},
        {"title=value\rwith a break inside", false, ""},
        {"title=trailing CR\r", true, "trailing CR"},
    };
    for (const KeyCase& c : cases) {
        // A marker value, to prove that a refused line leaves the caller's string untouched.
        std::string title = "unchanged";
        EXPECT_EQ(gf_readTitle(c.line, title), c.isTitle) << c.line;
        EXPECT_EQ(title, c.isTitle ? std::string(c.title) : "unchanged") << c.line;
    }
}

// ZZZZ becomes ZZZ but zzzz becomes ZZZZ, so the special value is compared before the letters are
// raised. Empty quotes count as a value and give ZZZ; nothing at all after the equals sign is
// refused.
TEST(AircraftCfgKeys, AirlineDesignatorAndContainer) {
    std::string airline;
    EXPECT_TRUE(gf_readIcaoAirline("icao_airline=\"\"", airline));
    EXPECT_EQ(airline, "ZZZ");
    EXPECT_TRUE(gf_readIcaoAirline("icao_airline=ZZZZ", airline));
    EXPECT_EQ(airline, "ZZZ");
    EXPECT_TRUE(gf_readIcaoAirline("icao_airline=zzzz", airline));
    EXPECT_EQ(airline, "ZZZZ");
    EXPECT_TRUE(gf_readIcaoAirline("ICAO_Airline = dlh", airline));
    EXPECT_EQ(airline, "DLH");
    EXPECT_FALSE(gf_readIcaoAirline("icao_airline=", airline));

    // Raised to capitals and cut to four: b738wl gives B738.
    EXPECT_EQ(gf_readIcaoTypeDesignator("icao_type_designator=b738wl"), "B738");
    EXPECT_EQ(gf_readIcaoTypeDesignator("icao_type_designator = \"A20N\" ; designator"), "A20N");
    EXPECT_EQ(gf_readIcaoTypeDesignator("atc_model=A320"), "");
    // Never half a character: "B73" and the two bytes of an e with acute accent.
    EXPECT_EQ(gf_readIcaoTypeDesignator("icao_type_designator=B73\xC3\xA9"), "B73");
    // The limit counts bytes: B, 7 and the two-byte letter make four, so X is cut. After B73 the
    // letter would end at byte five and is left out whole.
    EXPECT_EQ(gf_readIcaoTypeDesignator("icao_type_designator=B7\xC3\xA9X"), "B7\xC3\xA9");

    EXPECT_EQ(gf_readBaseContainer("base_container = \"..\\Asobo_A320_NEO\""), "A20N");
    // Unlike the keys, the container's name is compared with its letter case.
    EXPECT_EQ(gf_readBaseContainer("base_container=../asobo_a320_neo"), "");
    EXPECT_EQ(gf_readBaseContainer("base_container=abc"), "");
    EXPECT_EQ(gf_readBaseContainer("base_container=../FlyByWire_A320_NEO"), "A20N");
}

// Four characters are too short for an atc_id and five are enough, with or without a hyphen.
TEST(AircraftCfgKeys, AtcIdLengthAndRegistrationLists) {
    std::string value;
    EXPECT_FALSE(gf_readAtcId("atc_id=D-AB", value));
    EXPECT_FALSE(gf_readAtcId("atc_id=DABC", value));
    EXPECT_TRUE(gf_readAtcId("atc_id=D-ABC", value));
    EXPECT_EQ(value, "D-ABC");

    struct RegCase {
        const char* text;
        bool valid;
        const char* out;
    };
    // A list of valid registrations is valid but gives an empty text, since no single one can be
    // chosen. Twelve characters pass and thirteen do not.
    const RegCase cases[] = {
        {"D-AIZA", true, "D-AIZA"},   {"  D-AIZA \t", true, "D-AIZA"},
        {"D-AIZA,D-AIZB", true, ""},  {"D-AIZA,", false, ""},
        {"D-AI*", false, ""},         {"", false, ""},
        {"ABCDEFGHIJKLM", false, ""}, {"ABCDEFGHIJKL", true, "ABCDEFGHIJKL"},
    };
    for (const RegCase& c : cases) {
        std::string out = "unchanged";
        EXPECT_EQ(gf_isValidAtcId(c.text, out), c.valid) << c.text;
        // The output is compared for valid input only; its content after a refusal is left open.
        if (c.valid) {
            EXPECT_EQ(out, c.out) << c.text;
        }
    }
}

// The number comes back as text. Most malformed [fltsim. headers give 10000, the highest number
// the file reader accepts, so they do not refuse the file; an empty text means that the line is no
// such header.
TEST(AircraftCfgKeys, SectionHeaders) {
    struct HeaderCase {
        const char* line;
        const char* number;
    };
    const HeaderCase cases[] = {
        {"[fltsim.0]", "0"},      {"  [FLTSIM.12]  ", "12"},
        {"[FltSim.7]", "7"},      {"[fltsim.-5]", "10000"},
        {"[fltsim.a]", "10000"},  {"[FLTSIM.b]", "10000"},
        {"[FltSim.x]", ""},       {"[fltsim.3] ; comment", "10000"},
        {";[fltsim.3]", "10000"}, {"//[fltsim.3]", ""},
        {"[fltsim.]", "10000"},   {"[general]", ""},
        {"title=no header", ""},
    };
    for (const HeaderCase& c : cases)
        EXPECT_EQ(gf_readFltsimNumber(c.line), c.number) << c.line;
}

TEST(AircraftCfgKeys, EnormousLinesAreLinear) {
    // A megabyte-long line must neither recurse nor crawl.
    std::string line = "title=";
    line.append(4u << 20, 'x');
    std::string title;
    EXPECT_TRUE(gf_readTitle(line, title));
    EXPECT_EQ(title.size(), 4u << 20);
    // The digits are returned as text, so 4,194,304 of them cannot overflow here; the range is
    // checked by the file reader.
    std::string header = "[fltsim.";
    header.append(4u << 20, '7');
    header += "]";
    EXPECT_EQ(gf_readFltsimNumber(header).size(), 4u << 20);
}

} // namespace
} // namespace vrn
