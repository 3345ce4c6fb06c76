/*
 * Checks how gf_readDbase turns the encrypted dbase.enc into the global reference tables. The file
 * is decrypted to dbase.xml, its sections fill the tables, and the plain copy is removed whether
 * the read works or not. Test documents come from dbaseXml, which joins the required sections with
 * the optional ones a test supplies. Failures come in three kinds: false for text that is not XML,
 * a UserErrorException for missing or empty required data, and a std::runtime_error for a file
 * that is absent or cannot be decrypted.
 */
#include <cmath>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/enums.h"
#include "core/error.h"
#include "refdata/dbase.h"
#include "test_dbase_support.h"

namespace vrn::test {
namespace {

using ::testing::HasSubstr;

TEST_F(DbaseTest, ReadsEverySectionAndRemovesThePlainFile) {
    // Mixes good entries with repeats, unknown types, empty values and near-miss names such as dbx
    // and regx. The bad ones are dropped one by one and the read as a whole still succeeds.
    const std::string optional = R"(
  <similar_types><similar types="A320, A319 ,A321"/><similar types="B738,B737"/></similar_types>
  <publishers><pub names="FlyTampa"/><pub names="Aerosoft, aerosoft"/><pub names="FlyTampa"/><pub names=" , "/><pub/></publishers>
  <wingspans>
    <wingspan type="B738" meters="35.8"/><wingspan type="B738" meters="40"/><wingspan type="A388" meters="79.8"/>
    <wingspan type="XXXX" meters="10"/><wingspan meters="10"/>
  </wingspans>
  <fixes><fx wro="B77F" cor="B77W"/><fx wro="B77F" cor="A388"/><fx wro="A32X" cor="ZZZZ"/></fixes>
  <thirdparties20><thirdpartie20 pub="Aerosoft" arpts="EDDL, EDDK"/><thirdpartie20 pub="Empty"/></thirdparties20>
  <thirdparties24><thirdpartie24 pub="JustSim" arpts="EDLW"/></thirdparties24>
  <dbase>
    <db reg="D-AIZA" airl="DLH" type="A320"/>
    <db reg="G-STBA" airl="BAW" type="B77W" opr="British Airways" cargo="yes"/>
    <db reg="D-AIZA" airl="EWG" type="A20N"/>
    <db reg="" airl="XXX" type="A320"/>
    <db type="B738" cargo="no" regx="EI-ZZZ" opr="" reg="EI-DCL" re="EI-YYY" airl="RYR" reg="EI-XXX" airl="X"/>
    <dbx reg="N1" airl="UAL" type="B738"/><d reg="N2" airl="UAL" type="B738"/>
  </dbase>)";
    ASSERT_TRUE(readDbaseText(dbaseXml(optional)));
    EXPECT_FALSE(std::filesystem::exists(input / "dbase.xml"));

    EXPECT_EQ(g_largeTypes, (StringSet{"A320", "A321", "B738"}));
    EXPECT_EQ(g_knownTypes.count(""), 0u);
    // Being a set, it counts a type once even if several categories list it.
    EXPECT_EQ(g_knownTypes.size(), 10u);
    EXPECT_EQ(g_icaoAirlines, (StringSet{"BAW", "DLH", "UAE"}));
    EXPECT_EQ(g_simaddons20, (StringSet{"EDDK", "EDDM"}));
    // Blanks around the commas are removed and each group is sorted: "A320, A319 ,A321" becomes
    // A319, A320, A321.
    EXPECT_EQ(g_similarGroups,
              (std::vector<std::vector<std::string>>{{"A319", "A320", "A321"}, {"B737", "B738"}}));
    // Sorted, duplicates dropped, empty names dropped: an empty name would match everything.
    EXPECT_EQ(g_publisherGroups,
              (std::vector<std::vector<std::string>>{{"Aerosoft", "aerosoft"}, {"FlyTampa"}}));

    // The first wing span of a type is kept; the larger repeat still counts for the maximum.
    EXPECT_NEAR(g_wingspans.at("B738"), 0.00966523, 1e-8);
    EXPECT_NEAR(g_maxHalfSpan, 79.8 / 2 / 1852, 1e-12);
    // XXXX is no known type and one element has no type at all, so only B738 and A388 remain.
    EXPECT_EQ(g_wingspans.size(), 2u);

    // The first fix for B77F stays and the one to A388 is refused. A32X is refused because its
    // target ZZZZ is not a known type.
    EXPECT_EQ(g_typeFixes, (StringHashMap<std::string>{{"B77F", "B77W"}}));
    ASSERT_EQ(g_thirdParties20.size(), 2u);
    EXPECT_EQ(g_thirdParties20[0].pub, "Aerosoft");
    // Unlike the similar types, these airports keep the order of the file.
    EXPECT_EQ(g_thirdParties20[0].arpts, (std::vector<std::string>{"EDDL", "EDDK"}));
    // A publisher without an arpts attribute still gets an entry, with an empty list.
    EXPECT_TRUE(g_thirdParties20[1].arpts.empty());
    ASSERT_EQ(g_thirdParties24.size(), 1u);

    // The repeated D-AIZA, the record with an empty reg and the elements named dbx and d add
    // nothing.
    ASSERT_EQ(g_regRecords.size(), 3u);
    const auto& dlh = g_regRecords.at("D-AIZA");
    EXPECT_EQ(dlh.airl, "DLH"); // the first record wins
    EXPECT_EQ(dlh.type, "A320");
    EXPECT_FALSE(dlh.cargo);
    EXPECT_TRUE(g_regRecords.at("G-STBA").cargo);
    EXPECT_EQ(g_regRecords.at("G-STBA").opr, "British Airways");
    // Attributes in any order, each by the first of its exact name.
    const auto& ryr = g_regRecords.at("EI-DCL");
    // The attributes regx and re come before reg but are not mistaken for it, and the later reg
    // EI-XXX and airl X are ignored. Hence the key EI-DCL with airline RYR.
    EXPECT_EQ(ryr.airl, "RYR");
    EXPECT_EQ(ryr.type, "B738");
    EXPECT_EQ(ryr.opr, "");
    EXPECT_FALSE(ryr.cargo);

    const auto log = logText();
    EXPECT_THAT(log, HasSubstr("2 publishers read\n"));
    EXPECT_THAT(log, HasSubstr("==> wingspan model XXXX is not valid, skipped\n"));
    // The two blanks are intended: the missing type is printed as an empty text between them.
    EXPECT_THAT(log, HasSubstr("==> wingspan model  is not valid, skipped\n"));
    EXPECT_THAT(log, HasSubstr("==> wrong part of fix: 'B77F', already exists, skipped\n"));
    EXPECT_THAT(log, HasSubstr("==> wrong fix A32X -> ZZZZ, the latter is not valid\n"));
    EXPECT_THAT(log, HasSubstr("==> regcode D-AIZA already exists\n"));
    EXPECT_THAT(log, HasSubstr("3 dbase records read\n"));
}

TEST_F(DbaseTest, CategoryAveragesWithAFallbackForCategoriesWithoutSpans) {
    const std::string optional = R"(
  <wingspans><wingspan type="B738" meters="30"/><wingspan type="A320" meters="40"/>
             <wingspan type="A388" meters="80"/><wingspan type="F16" meters="nan"/></wingspans>)";
    ASSERT_TRUE(readDbaseText(dbaseXml(optional)));
    const auto large = static_cast<std::size_t>(AcCategory::Large);
    const auto heavy = static_cast<std::size_t>(AcCategory::Heavy);
    const auto highPerf = static_cast<std::size_t>(AcCategory::HighPerf);
    // The mean of 30 m and 40 m is 35 m, half of which is 17.5 m. The heavy category has only the
    // A388 with 80 m, so 40 m.
    EXPECT_NEAR(g_categoryHalfSpan[large], 17.5 / 1852, 1e-12);
    EXPECT_NEAR(g_categoryHalfSpan[heavy], 40.0 / 1852, 1e-12);
    EXPECT_EQ(g_categoryHalfSpan[highPerf], 0.0); // a span that is not a number counts as 0
    for (const auto category : {AcCategory::Light, AcCategory::Buzjets, AcCategory::Rotorcraft}) {
        const double value = g_categoryHalfSpan[static_cast<std::size_t>(category)];
        // A mean over no spans would be 0 / 0, which is not a number and would spoil each later
        // distance comparison.
        EXPECT_TRUE(std::isfinite(value));
        // The fallback is the largest half span of all, here 40 m in nautical miles. The nan entry
        // has not disturbed that maximum.
        EXPECT_DOUBLE_EQ(value, g_maxHalfSpan);
    }
}

TEST_F(DbaseTest, MissingOptionalSectionsLeaveEmptyTablesSilently) {
    ASSERT_TRUE(readDbaseText(dbaseXml("")));
    EXPECT_TRUE(g_typeFixes.empty());
    EXPECT_TRUE(g_regRecords.empty());
    EXPECT_TRUE(g_wingspans.empty());
    EXPECT_EQ(g_maxHalfSpan, 0.0);
    // Warnings carry this arrow, so an absent optional section must not produce one.
    EXPECT_EQ(logText().find("==> "), std::string::npos);
}

// Registrations are added in batches: repeats within and across batches still keep the first
// record and are reported in the order of the file.
TEST_F(DbaseTest, ManyRegistrationsKeepTheFirstOfEachKeyInFileOrder) {
    std::string dbase = "<dbase>";
    for (int i = 0; i < 40; ++i)
        dbase += fmt::format(R"(<db reg="N{}" airl="A{}" type="B738"/>)", i, i);
    // The repeats are deliberately out of numeric order, and N3 comes twice, so that the log order
    // can only match if it follows the file.
    for (const int repeat : {39, 3, 17, 3})
        dbase += fmt::format(R"(<db reg="N{}" airl="REPEAT" type="A320"/>)", repeat);
    ASSERT_TRUE(readDbaseText(dbaseXml(dbase + "</dbase>")));
    ASSERT_EQ(g_regRecords.size(), 40u);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(g_regRecords.at(fmt::format("N{}", i)).airl, fmt::format("A{}", i));
    const auto log = logText();
    const auto first = log.find("==> regcode N39 already exists\n");
    // The text after the number matters: without it the search for N3 would also hit the line for
    // N39.
    const auto second = log.find("==> regcode N3 already exists\n");
    const auto third = log.find("==> regcode N17 already exists\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    // Searching on from the N17 line finds the second report of N3, so each repeat is logged and
    // not just the first. If the N17 line were missing, this search would start at npos and fail
    // as well.
    EXPECT_NE(log.find("==> regcode N3 already exists\n", third), std::string::npos);
    EXPECT_THAT(log, HasSubstr("40 dbase records read\n"));
}

TEST_F(DbaseTest, FormatErrorsThrowError61AndRemoveThePlainFile) {
    // Cuts a section out of a copy of the required ones, from its opening tag to the end of its
    // closing tag. The section must exist, as erase throws when the start was not found.
    auto without = [](const std::string& section) {
        auto text = requiredSections;
        const auto start = text.find("<" + section + ">");
        const auto endTag = "</" + section + ">";
        text.erase(start, text.find(endTag) + endTag.size() - start);
        return text;
    };
    // Replaces the first occurrence of a text in a copy of the required sections. The text has to
    // match them exactly, otherwise replace throws.
    auto emptied = [](const std::string& from, const std::string& to) {
        auto text = requiredSections;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // For the two attribute messages the values of a section's elements count together. One row
    // leaves just blanks, a comma and an element without the attribute; the other removes the
    // element itself. Both are reported as an empty attribute.
    const struct {
        std::string xml;
        std::string message;
    } cases[] = {
        {"<?xml version=\"1.0\"?><base/>", "61: XML root missing: root"},
        {dbaseXml("", without("aircrafts")), "61: Missing section: aircrafts"},
        {dbaseXml("", without("rotorcraft")), "61: Missing section: rotorcraft"},
        {dbaseXml("", without("cargo_operators")), "61: Missing section: cargo_operators"},
        {dbaseXml("", without("simaddons20")), "61: Missing section: simaddons20"},
        {dbaseXml("", emptied(R"(<hpf types="F16"/>)", R"(<hpf types=" , "/><hpf/>)")),
         "61: In XML file section [high_performance], element [hpf], attribute [types] is empty."},
        {dbaseXml("", emptied(R"(<ICAO codes="FDX"/>)", "")),
         "61: In XML file section [cargo_operators], element [ICAO], attribute [codes] is empty."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            readDbaseText(c.xml);
            ADD_FAILURE() << "no exception";
        } catch (const UserErrorException& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // These errors arise after decryption, when the plain file is already on disk, so it has
        // to be removed on the way out of an exception too. Checking inside the loop matters
        // because the next row writes the file anew.
        EXPECT_FALSE(std::filesystem::exists(input / "dbase.xml"));
    }
}

TEST_F(DbaseTest, UnreadableFiles) {
    // Not XML: false, with the parser's description.
    EXPECT_FALSE(readDbaseText("this is not <xml"));
    EXPECT_THAT(logText(), HasSubstr("==> '" + (input / "dbase.xml").string() + "' not read because of "));
    EXPECT_FALSE(std::filesystem::exists(input / "dbase.xml"));

    // Encrypted with another key, or truncated.
    const auto good = encryptBytes(dbaseXml(""));
    // One missing byte at the end is enough to be refused, with the same message as a wrong key.
    for (const auto& bytes : {encryptBytes(dbaseXml(""), otherKeyHex), good.substr(0, good.size() - 1)}) {
        writeFile(input / "dbase.enc", bytes);
        try {
            gf_readDbase(input);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), (input / "dbase.enc").string() + " stream decrypt failed");
        }
        EXPECT_FALSE(std::filesystem::exists(input / "dbase.xml"));
    }

    // The loop above left a damaged dbase.enc behind, which would give the decryption message in
    // place of the one for an absent file.
    std::filesystem::remove(input / "dbase.enc");
    try {
        gf_readDbase(input);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), (input / "dbase.enc").string() + " not available");
    }
}

} // namespace
} // namespace vrn::test
