/*
 * Turns plain flight fields into fixed-width texts and lookup keys, and checks the rules for
 * callsigns, airlines and type codes. Each test fills fresh records, so nothing carries over
 * between tests.
 */
#include "core/flight_info.h"

#include <gtest/gtest.h>

using namespace vrn;

TEST(FlightInfo, TextsPadToTheirWidthsAndNeverCut) {
    FlightInfo flight;
    flight.airline = "KLM";
    flight.icaoType = "B738";
    flight.callsign = "KLM1234";
    flight.registration = "PH-BXA";
    flight.origin = "AMS";
    EXPECT_EQ(flight.airlineTypeKey(), "KLM B738");
    // An empty destination still takes its three places, so the route stays eight characters wide:
    // 3 + 2 + 3.
    EXPECT_EQ(flight.route(), "AMS->   ");
    EXPECT_EQ(flight.callsignText(), "KLM1234 ");
    EXPECT_EQ(flight.describe(), "KLM1234  PH-BXA   AMS->   ");
    EXPECT_EQ(flight.fullDescription(), "KLM1234  PH-BXA   AMS->    KLM B738");
    // The short form leaves the registration unpadded, while describe() fills it to eight.
    EXPECT_EQ(flight.shortDescription(), "KLM1234  PH-BXA KLM B738");
    EXPECT_EQ(flight.callsignKey(), "KLM B738 PH-BXA");

    FlightInfo blank;
    blank.icaoType = "B38M";
    EXPECT_EQ(blank.airlineTypeKey(), "    B38M");
    // With neither airport known the arrow goes too, but the eight blanks keep later columns
    // aligned.
    EXPECT_EQ(blank.route(), "        ");

    FlightInfo wide;
    wide.callsign = "LONGCALLSIGN";
    wide.icaoType = "A3XXL";
    EXPECT_EQ(wide.callsignText(), "LONGCALLSIGN");
    EXPECT_EQ(wide.airlineTypeKey(), "    A3XXL");
}

TEST(FlightInfo, HasCallsign) {
    const struct {
        const char* callsign;
        bool expected;
    } cases[] = {
        {"KLM1234", true}, {"ABCDEFGH", true}, {"ABCDEFGHI", false}, {"@@@@@@@@", false}, {"", false}};
    for (const auto& c : cases) {
        // Eight characters pass and nine do not; eight @ signs count as no callsign.
        FlightInfo flight;
        flight.callsign = c.callsign;
        EXPECT_EQ(flight.hasCallsign(), c.expected) << c.callsign;
    }
}

TEST(FlightInfo, AirlineFromCallsign) {
    const struct {
        const char* callsign;
        std::optional<std::string> expected;
    } cases[] = {
        {"KLM1234", "KLM"},       {"klm12", "KLM"},
        {"N123AB", std::nullopt}, {"KL12", std::nullopt},
        {"KLM", std::nullopt},    {"KLMX12", std::nullopt},
        {"K1M123", std::nullopt}, {"\xc3\xa4LM1", std::nullopt},
    };
    // Needs exactly three ASCII letters and then a digit, and returns them in upper case.
    for (const auto& c : cases)
        EXPECT_EQ(gf_airlineFromCallsign(c.callsign), c.expected) << c.callsign;

    FlightInfo flight;
    flight.airline = "OLD";
    flight.callsign = "N123AB";
    // A callsign without an airline must leave the old airline in place.
    EXPECT_FALSE(flight.setAirlineFromCallsign());
    EXPECT_EQ(flight.airline, "OLD");
    flight.callsign = "dlh4AB";
    EXPECT_TRUE(flight.setAirlineFromCallsign());
    EXPECT_EQ(flight.airline, "DLH");
}

TEST(FlightInfo, SameAirlineAndTypeComparesBothFields) {
    FlightInfo a;
    a.airline = "KLM";
    a.icaoType = "B738";
    FlightInfo b = a;
    b.callsign = "other";
    EXPECT_TRUE(a.sameAirlineAndType(b));
    b.icaoType = "B739";
    EXPECT_FALSE(a.sameAirlineAndType(b));
}

TEST(FlightInfo, SpecialTypeCodes) {
    // Matching is exact: lower case "gnd" and the prefix "GN" both fail below.
    for (const char* type : {"BALL", "EMER", "GLID", "GRND", "GND", "PARA", "SERV", "SHIP", "VENT", "B7478"})
        EXPECT_TRUE(gf_isSpecialTypeCode(type)) << type;
    for (const char* type : {"gnd", "", "B738", "GN"})
        EXPECT_FALSE(gf_isSpecialTypeCode(type)) << type;
}
