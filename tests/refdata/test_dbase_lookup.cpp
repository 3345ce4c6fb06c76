/*
 * Checks the lookups on top of the reference tables: registrations, operators, categories, known
 * codes and half wing spans. Each test starts from the same small database, which SetUp encrypts
 * and reads through gf_readDbase, so the lookups work on tables filled the normal way. The
 * expected values therefore depend on the records in SetUp and on the required sections that
 * dbaseXml adds.
 */
#include <string>

#include <gtest/gtest.h>

#include "refdata/dbase_lookup.h"
#include "test_dbase_support.h"

namespace vrn::test {
namespace {

class DbaseLookupTest : public DbaseTest {
protected:
    void SetUp() override {
        DbaseTest::SetUp();
        // The records cover a hyphen after one or two characters, no hyphen at all, and short keys
        // contained in longer ones, such as AB in XAB and ABCDEF. Changing one may alter the
        // results of several tests.
        const std::string optional = R"(
  <wingspans><wingspan type="B738" meters="35.8"/><wingspan type="A320" meters="34"/></wingspans>
  <dbase>
    <db reg="DA-IAB" airl="AAA" type="A320"/>
    <db reg="PHBXA" airl="KLM" type="B738" opr="KLM Cityhopper"/>
    <db reg="G-EUPT" airl="BAW" type="A319"/>
    <db reg="N123" airl="PVT" type="C172"/>
    <db reg="D-AIZA" airl="DLH" type="A320"/>
    <db reg="AB" airl="XXA" type="A320"/>
    <db reg="XAB" airl="XXB" type="A320"/>
    <db reg="ABCDEF" airl="XXC" type="A320"/>
  </dbase>)";
        ASSERT_TRUE(readDbaseText(dbaseXml(optional)));
    }
};

// Five characters without a hyphen give three candidates: hyphen after the second, after the
// first, then unchanged. The other lengths here, and a text that already has its hyphen, yield
// only themselves. The order matters, as the lookup takes the first candidate that has a record.
TEST_F(DbaseLookupTest, RegistrationVariants) {
    const struct {
        const char* reg;
        std::vector<std::string> variants;
    } cases[] = {
        {"PHBXA", {"PH-BXA", "P-HBXA", "PHBXA"}},
        {"DAIAB", {"DA-IAB", "D-AIAB", "DAIAB"}},
        {"N12345", {"N12345"}},
        {"G-EUPT", {"G-EUPT"}},
        {"ABCD", {"ABCD"}},
        {"", {""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gf_regVariants(c.reg), c.variants) << c.reg;
}

TEST_F(DbaseLookupTest, RegistrationLookups) {
    // Found with the first hyphen variant, and in the hyphen-free form through the last candidate.
    EXPECT_EQ(gf_lookupReg("DAIAB")->airl, "AAA");
    EXPECT_EQ(gf_lookupReg("PHBXA")->airl, "KLM");
    // DA-IZA has no record, so the second variant D-AIZA is the one that hits.
    EXPECT_EQ(gf_lookupReg("DAIZA")->airl, "DLH");
    EXPECT_EQ(gf_lookupReg("D-AIZA")->type, "A320");
    // N123 is a record, but a key that is only the beginning of the text does not count.
    EXPECT_FALSE(gf_lookupReg("N12345").has_value());
    EXPECT_FALSE(gf_lookupReg("").has_value());
    EXPECT_EQ(gf_airlineOfReg("G-EUPT"), "BAW");
    EXPECT_EQ(gf_operatorOfReg("PHBXA"), "KLM Cityhopper");
    // An existing record without an operator and an unknown registration both give an empty text,
    // so callers cannot tell them apart by this result.
    EXPECT_EQ(gf_operatorOfReg("G-EUPT"), "");
    EXPECT_EQ(gf_airlineOfReg("ZZZZZZ"), "");
    EXPECT_EQ(gf_operatorOfReg(""), "");
}

// Length decides before position: in the third row AB stands first, yet N123 is returned.
TEST_F(DbaseLookupTest, FindRegInTextPrefersTheLongestThenTheLeftmost) {
    const struct {
        const char* text;
        std::optional<std::string> found;
    } cases[] = {
        {"Livery PHBXA KLM", "PHBXA"},
        {"XAB then AB", "XAB"},        // longest wins over an earlier shorter key
        {"AB .. N123 .. XAB", "N123"}, // four characters beat three
        {"ABCDEF", "AB"},              // keys longer than 5 characters are never searched for
        {"N123 and PHBXA", "PHBXA"},
        {"G-EUPT", std::nullopt}, // six characters
        {"nothing here", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gf_findRegInText(c.text), c.found) << c.text;
}

TEST_F(DbaseLookupTest, CategoriesAndKnownCodes) {
    EXPECT_EQ(gf_aircraftCategory("A321"), AcCategory::Large); // also heavy: large comes first
    EXPECT_EQ(gf_aircraftCategory("B77W"), AcCategory::Heavy);
    EXPECT_EQ(gf_aircraftCategory("C56X"), AcCategory::Buzjets);
    EXPECT_EQ(gf_aircraftCategory("EC35"), AcCategory::Rotorcraft);
    EXPECT_EQ(gf_aircraftCategory("F16"), AcCategory::HighPerf);
    EXPECT_EQ(gf_aircraftCategory("C172"), AcCategory::Light);
    // Light is also the answer for an unknown type, so it does not prove that a type is known.
    EXPECT_EQ(gf_aircraftCategory("ZZZZ"), AcCategory::Light);
    EXPECT_TRUE(gf_isKnownType("B738"));
    EXPECT_FALSE(gf_isKnownType("B737"));
    EXPECT_FALSE(gf_isKnownType(""));
    EXPECT_TRUE(gf_isKnownAirline("UAE"));
    EXPECT_FALSE(gf_isKnownAirline("FDX")); // a cargo operator is only validated
    EXPECT_FALSE(gf_isKnownAirline(""));
}

TEST_F(DbaseLookupTest, HalfWingspans) {
    EXPECT_NEAR(gf_halfWingspan("B738"), 35.8 / 2 / 1852, 1e-12); // its own span, not the average
    // A321 has no span of its own and takes the average of the large category: (35.8 + 34) / 2 is
    // 34.9 m, half of it 17.45 m, about 0.00942 nm.
    EXPECT_NEAR(gf_halfWingspan("A321"), (35.8 + 34) / 4 / 1852, 1e-12);
    // No span in the category at all: the largest half span.
    EXPECT_NEAR(gf_halfWingspan("B77W"), 35.8 / 2 / 1852, 1e-12);
}

} // namespace
} // namespace vrn::test
