// The stand-file format: reading stands and options, writing generated and learned files, and
// the quality factors of a stand list.
#include <cmath>
#include <numbers>

#include "core/error.h"
#include "core/timeutil.h"
#include "core/xml.h"
#include "stands/stand_file.h"
#include "stands_test_support.h"

namespace vrn::testing {
namespace {

// Checks the stand-file format from both sides: XML text goes through gf_readParkPositions into
// Stand objects, and Apf objects go through writeApf into text that is searched for exact tags.
// Files hold degrees and metres, while stands in memory hold heading in radians and radius in
// nautical miles, so many expected values are conversions. sampleApf() feeds the writing tests,
// and the handmade test closes the circle by reading its output back. The last tests compare the
// slot and day readers with general ones and work out quality factors from small lists.
class StandFileTest : public StandsTest {
protected:
    std::vector<Stand> read(const std::string& parkpositions) {
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_string(standFileText("", parkpositions).c_str()));
        std::vector<Stand> stands;
        gf_readParkPositions(doc, stands);
        return stands;
    }
    // The code and message of the error a list of stands raises.
    std::string errorOf(const std::string& parkpositions) {
        // Gives "(none)" when nothing is thrown, so a missing error shows up as a readable
        // mismatch.
        try {
            read(parkpositions);
        } catch (const UserErrorException& e) {
            return e.what();
        }
        return "(none)";
    }
    // Returns the raw file text, so the tests can pin attribute order and number formats, which a
    // parsed document would hide.
    static std::string saved(const Apf& apf, ApfMode mode, bool handmade,
                             const fs::path& path = "out/x.xml") {
        EXPECT_TRUE(apf.writeApf(path, mode, 2, handmade));
        return readFile(path);
    }
};

TEST_F(StandFileTest, ReadsStandsWithTheirOptionsAndUnits) {
    const auto stands = read(R"(
      <parkpos id=" A1 " latitude="51.5" longitude="6.25" heading="90" radius="18.52" cargo="true" ramp="1">
        <opt reg="D-AIZA" airl="XXX" type="B738" day="1" hh="10:12" cs="DLH4AB:DLH5"/>
        <opt reg="" airl="EWG" type="A320" day="0" hh="3"/>
        <opt reg="" airl="EWG" type="A320" day="8" hh="3"/>
        <opt reg="" airl="EWG" type="A320" day="7"/>
        <opt reg="D-ACKA" day="7" hh="47" soft="true" cpl="true" cs=":LATE"/>
        <opt reg="N1" airl="UAL" type="B738" day="3" hh="5" cs="A:B:C"/>
      </parkpos>
      <parkpos id="Z0" latitude="0" longitude="0"/>
      <parkpos id="H1" latitude="nan" longitude="6.1" heading="inf" radius="-inf" heli="yes"/>)");
    // Z0 is skipped because both coordinates are 0. H1 stays although its latitude reads as 0,
    // since its longitude is 6.1.
    ASSERT_EQ(stands.size(), 2u);
    const Stand& a1 = stands[0];
    // The blanks around the id in the file are trimmed.
    EXPECT_EQ(a1.id, "A1");
    EXPECT_DOUBLE_EQ(a1.heading, std::numbers::pi / 2);
    // 18.52 m divided by 1852 m per nautical mile.
    EXPECT_DOUBLE_EQ(a1.radius, 0.01);
    EXPECT_TRUE(a1.cargo);
    EXPECT_TRUE(a1.ramp);
    ASSERT_EQ(a1.options.size(), 3u); // no hh, day 0 and day 8 are dropped without a number
    // The aircraft record found by registration wins over the file, which says XXX and B738.
    EXPECT_EQ(a1.options[0].airline, "DLH");
    EXPECT_EQ(a1.options[0].type, "A320");
    // "10:12" names a run with both ends included, so bits 10, 11 and 12 are set.
    EXPECT_EQ(a1.options[0].halfHours, 0b1110000000000ull);
    // cs is split at its first colon only: ":LATE" leaves name1 empty, and "A:B:C" gives "A" and
    // "B:C".
    EXPECT_EQ(a1.options[0].name1, "DLH4AB");
    EXPECT_EQ(a1.options[0].name2, "DLH5");
    EXPECT_EQ(a1.options[0].source, 1);
    // This is the fifth opt element. Numbers go to kept options only, so the three dropped before
    // it leave no gap.
    EXPECT_EQ(a1.options[1].seq, 2);
    EXPECT_EQ(a1.options[1].airline, "CLH"); // the operator, when the record has one
    EXPECT_FALSE(a1.options[1].real);
    EXPECT_TRUE(a1.options[1].cpl);
    EXPECT_EQ(a1.options[1].name1, "");
    EXPECT_EQ(a1.options[1].name2, "LATE");
    EXPECT_EQ(a1.options[2].name1, "A");
    EXPECT_EQ(a1.options[2].name2, "B:C");
    EXPECT_EQ(a1.options[2].seq, 3);
    // Numbers that are not finite read as 0.
    EXPECT_EQ(stands[1].lat, 0.0);
    EXPECT_EQ(stands[1].heading, 0.0);
    EXPECT_EQ(stands[1].radius, 0.0);
    EXPECT_TRUE(stands[1].heli);
}

TEST_F(StandFileTest, TheFirstOptionAttributeOfEachNameCounts) {
    const auto stands = read(R"(
      <parkpos id="A1" latitude="51.5" longitude="6.25">
        <opt reg="" reg="D-AIZA" airl="EWG" airl="DLH" type="A320" type="B738" day="2" day="9" hh="4" hh="x"
             soft="false" soft="true" cpl="true" cpl="false" cs="EWG1" cs="DLH2" regs="D-ACKA"/>
      </parkpos>)");
    ASSERT_EQ(stands.size(), 1u);
    ASSERT_EQ(stands[0].options.size(), 1u);
    const StandOption& option = stands[0].options[0];
    // An empty first reg still counts as found. Were the second one taken, the record of D-AIZA
    // would replace airline and type. The regs attribute must not be taken for reg either.
    EXPECT_EQ(option.reg, "");
    EXPECT_EQ(option.airline, "EWG");
    EXPECT_EQ(option.type, "A320");
    EXPECT_EQ(option.day, 2);
    // hh="4" sets bit 4; the unreadable second hh has no effect.
    EXPECT_EQ(option.halfHours, 1ull << 4);
    EXPECT_TRUE(option.real);
    EXPECT_TRUE(option.cpl);
    EXPECT_EQ(option.name1, "EWG1");
}

TEST_F(StandFileTest, AnOptionHoldsOnlyItsOwnAttributes) {
    // Also after a stand whose options had what these lack.
    const auto stands = read(R"(
      <parkpos id="A1" latitude="51.5" longitude="6.25">
        <opt reg="D-ACKA" day="7" hh="47" soft="true" cpl="true" cs="DLH1:DLH2"/>
        <opt reg="D-ACKB" day="7" hh="47" soft="true" cpl="true" cs="DLH3:DLH4"/>
      </parkpos>
      <parkpos id="A2" latitude="51.5" longitude="6.26">
        <opt airl="EWG" type="A320" day="7"/>
        <opt airl="EWG" type="A320" day="2" hh="4"/>
      </parkpos>)");
    ASSERT_EQ(stands.size(), 2u);
    // The first option of A2 has no hh. If slot 47 were carried over from A1, it would wrongly
    // survive and two options would be left.
    ASSERT_EQ(stands[1].options.size(), 1u) << "an option without slots is dropped";
    const StandOption& option = stands[1].options[0];
    EXPECT_EQ(option.reg, "");
    EXPECT_EQ(option.airline, "EWG");
    EXPECT_TRUE(option.real);
    EXPECT_FALSE(option.cpl);
    EXPECT_EQ(option.name1, "");
    EXPECT_EQ(option.name2, "");
}

TEST_F(StandFileTest, RefusesMissingBlankAndDuplicateIds) {
    EXPECT_EQ(
        errorOf(R"(<parkpos id="A1" latitude="1" longitude="1"/><parkpos latitude="2" longitude="2"/>)"),
        "93: Parking position #2 has no 'id' attribute.");
    // Ids are trimmed before the check, so one of nothing but white space is empty. It shares code
    // 93 with a missing id but has its own text, and positions count from 1.
    EXPECT_EQ(errorOf("<parkpos id=\" \t\r\n\" latitude=\"1\" longitude=\"1\"/>"),
              "93: Parking position #1 has empty 'id' attribute.");
    EXPECT_EQ(
        errorOf(
            R"(<parkpos id="A1" latitude="1" longitude="1"/><parkpos id="A1 " latitude="2" longitude="2"/>)"),
        "94: Parking position 'A1' appears more than once.");
    // A skipped stand at 0, 0 still takes part in the check.
    EXPECT_EQ(
        errorOf(
            R"(<parkpos id="A1" latitude="0" longitude="0"/><parkpos id="A1" latitude="2" longitude="2"/>)"),
        "94: Parking position 'A1' appears more than once.");
}

// The parkpositions element may also be the document's root, without a root element around it.
TEST_F(StandFileTest, StandsAtTheTopLevelAreRead) {
    pugi::xml_document doc;
    ASSERT_TRUE(
        doc.load_string(R"(<parkpositions><parkpos id="A" latitude="1" longitude="2"/></parkpositions>)"));
    std::vector<Stand> stands;
    gf_readParkPositions(doc, stands);
    EXPECT_EQ(stands.size(), 1u);
}

// Builds an airport whose stands and options each exercise one rule of writeApf: a plain real
// option, one with a gap in its slots, a soft one, one without a number, and stands that are
// unchanged, changed or manual.
Apf sampleApf() {
    Apf apf;
    apf.icao = "EDDL";
    apf.airportName = "Duesseldorf";
    // Left empty so that BGLpath is written; the learned test sets a publisher to see it
    // disappear.
    apf.publisher = "";
    apf.bglPath = "/sim/Community/x/EDDL.bgl";
    apf.altitude = 147;
    apf.qfReal = 12;
    apf.qfSoft = 3;
    StandOption a;
    a.airline = "DLH";
    a.type = "A320";
    a.reg = "D-AIZA";
    a.name1 = "DLH1";
    // Bits 1 and 2, written as hh="1:2".
    a.halfHours = 0b110;
    a.seq = 1;
    a.day = 2;
    StandOption gap = a;
    gap.reg = "N1";
    // Slots 10 and 11 are a run but 14 stands apart. The hh text names one run only, so this
    // option cannot be written.
    gap.halfHours = (1ull << 10) | (1ull << 11) | (1ull << 14);
    gap.seq = 2;
    StandOption soft = a;
    soft.reg = "";
    soft.airline = "EWG";
    soft.name1 = "";
    soft.name2 = "EWG2";
    soft.real = false;
    soft.cpl = true;
    soft.seq = 3;
    StandOption unused = a;
    // An option with seq 0 is in use; it is not counted in the quality factors and does not come
    // back from a saved file.
    unused.seq = 0;
    // The constructor takes the radius in metres, while the field set directly further down needs
    // nautical miles, hence 40.0 / 1852.0.
    apf.stands.emplace_back("A1", std::vector{a, gap, soft, unused}, 51.5, 6.25, std::numbers::pi / 2, 12.34,
                            true, false, false);
    apf.stands.emplace_back("H1", std::vector<StandOption>{}, 51.6, 6.3, 0.0, 20.0, false, false, true);
    apf.stands.emplace_back("B2", std::vector<StandOption>{}, 51.7, 6.4, 0.0, 30.0, false, true, false);
    apf.stands.back().radius = 40.0 / 1852.0;
    apf.stands.back().radiusChange = true;
    // cargo itself stays false: a change to false has to be written too, as cargo="false".
    apf.stands.back().cargoChange = true;
    apf.stands.emplace_back("M1", std::vector<StandOption>{}, 51.8, 6.5, 0.0, 25.0, false, false, false);
    apf.stands.back().manual = true;
    return apf;
}

TEST_F(StandFileTest, GeneratedFileHoldsEveryStandInFullAndNoOptions) {
    const std::string text = saved(sampleApf(), ApfMode::generated, false);
    // Pins the formats: six decimals for coordinates, one for heading and radius, so 12.34 m
    // becomes 12.3 and pi / 2 becomes 90.0.
    EXPECT_NE(
        text.find(
            R"(<parkpos id="A1" latitude="51.500000" longitude="6.250000" heading="90.0" radius="12.3" cargo="true" ramp="false" />)"),
        std::string::npos)
        << text;
    EXPECT_NE(
        text.find(
            R"(<parkpos id="H1" latitude="51.600000" longitude="6.300000" heading="0.0" radius="20.0" heli="true" ramp="false" />)"),
        std::string::npos);
    EXPECT_NE(text.find(R"(ramp="false" manual="true" />)"), std::string::npos);
    // A1 has four options, yet a generated file describes the stands alone.
    EXPECT_EQ(text.find("<opt"), std::string::npos);
    EXPECT_NE(text.find(R"(name="num_parkpos" value="4")"), std::string::npos);
    EXPECT_NE(text.find(R"(name="BGLpath" value="/sim/Community/x/EDDL.bgl")"), std::string::npos);
    EXPECT_EQ(text.find("RANGE"), std::string::npos);
    // The sample sets factors, but they do not belong in a generated file; the handmade one does
    // hold them.
    EXPECT_EQ(text.find("Qf_real"), std::string::npos);
    EXPECT_NE(text.find(R"(<info name="sim" value="2" />)"), std::string::npos);
    EXPECT_NE(text.find(R"(<info name="version" value="11.10.8" />)"), std::string::npos);
}

TEST_F(StandFileTest, LearnedFileHoldsChangesOptionsAndTheParkSettings) {
    MAX_FIT_FL.value = 11.0f;
    Apf apf = sampleApf();
    apf.publisher = "Aerosoft";
    const std::string text = saved(apf, ApfMode::learned, false);
    // An unchanged stand is saved with its id only. Position and size come from the stand file it
    // is merged with at load.
    EXPECT_NE(text.find(R"(<parkpos id="A1">)"), std::string::npos) << text;
    // With a registration, airline and type are left out. The soft option below has none, so it
    // must carry both.
    EXPECT_NE(text.find(R"(<opt reg="D-AIZA" day="2" hh="1:2" cs="DLH1" />)"), std::string::npos);
    EXPECT_NE(text.find(R"(<opt reg="" airl="EWG" type="A320" soft="true" day="2" hh="1:2" cpl="true" />)"),
              std::string::npos);
    EXPECT_EQ(text.find(R"(reg="N1")"), std::string::npos); // slots 10, 11 and 14 are not one run
    EXPECT_NE(logText().find("==> bit set problem: N1 DLH1 DLH A320"), std::string::npos);
    EXPECT_NE(text.find(R"(<parkpos id="H1" />)"), std::string::npos);
    // Only changed values are added, each after its own flag, so the merge can tell them from the
    // stand file's values.
    EXPECT_NE(
        text.find(
            R"(<parkpos id="B2" radius_change="true" radius="40.0" cargo_change="true" cargo="false" />)"),
        std::string::npos);
    // A manual stand is written with its position even though nothing else about it changed.
    EXPECT_NE(text.find(R"(id="M1" latitude="51.800000")"), std::string::npos);
    // The setting of 11.0 is saved as 21, so the number in the file must not be read as MAX_FIT_FL
    // itself.
    EXPECT_NE(text.find(R"(name="MAX_FIT" value="21")"), std::string::npos);
    EXPECT_NE(text.find(R"(name="parking_percentage" value="30")"), std::string::npos);
    EXPECT_EQ(text.find("altitude"), std::string::npos);
    EXPECT_EQ(text.find("BGLpath"), std::string::npos); // a publisher is known
    EXPECT_EQ(text.find("handmade"), std::string::npos);
}

TEST_F(StandFileTest, AFailedSaveReturnsFalseAndLeavesNothingBehind) {
    // A folder that is not empty cannot be replaced by a file, which makes the save fail at its
    // target name.
    fs::create_directories("out/x.xml/inside"); // a folder holds the file's name
    EXPECT_FALSE(sampleApf().writeApf("out/x.xml", ApfMode::learned, 1, false));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("out"))
        names.push_back(entry.path().filename().string());
    // The folder is the sole entry left, so the failed save has not left a partly written file
    // beside it.
    EXPECT_EQ(names, std::vector<std::string>{"x.xml"});
}

TEST_F(StandFileTest, HandmadeFileReadsBackWhole) {
    const Apf apf = sampleApf();
    const std::string text = saved(apf, ApfMode::learned, true, "learned.xml");
    EXPECT_NE(text.find(R"(name="handmade" value="true")"), std::string::npos);
    // Factors and altitude are saved because a handmade file stands for the whole airport and is
    // not merged with another.
    EXPECT_NE(text.find(R"(name="Qf_real" value="12")"), std::string::npos);
    EXPECT_NE(text.find(R"(name="altitude" value="147")"), std::string::npos);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file("learned.xml"));
    EXPECT_TRUE(gf_readXmlMeta(doc, true));
    std::vector<Stand> back;
    gf_readParkPositions(doc, back);
    ASSERT_EQ(back.size(), apf.stands.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].id, apf.stands[i].id);
        // The tolerances follow from the decimals in the file: six for degrees and one for metres.
        EXPECT_NEAR(back[i].lat, apf.stands[i].lat, 1e-6);
        EXPECT_NEAR(back[i].radius * 1852.0, apf.stands[i].radius * 1852.0, 0.05);
        EXPECT_EQ(back[i].cargo, apf.stands[i].cargo);
        EXPECT_EQ(back[i].heli, apf.stands[i].heli);
    }
    // Of four options, the one with a gap and the one with seq 0 are not saved.
    EXPECT_EQ(back[0].options.size(), 2u);
}

TEST_F(StandFileTest, SlotsAndDaysReadAsTheGeneralReadersDo) {
    // Covers single slots, leading zeros, runs, both sides of the limit 47, reversed runs, blanks,
    // missing ends and stray text.
    const char* const hours[] = {"5",   "05", "0:47", "47", "48", "3:2",   "1:2:3", " 5",  "5 ",
                                 "1,2", "",   "a",    "7:", ":7", "10:1x", "100",   "4:4", "0:48"};
    for (const char* hh : hours) {
        pugi::xml_document doc;
        doc.append_child("opt").append_attribute("hh") = hh;
        // The expected value comes from gf_hours2bitset itself, so the test demands equal results
        // for odd input too without listing them.
        EXPECT_EQ(gf_halfHoursOf(doc.first_child().attribute("hh")), gf_hours2bitset(hh).to_ullong()) << hh;
    }
    for (const char* day : {"3", "03", " 3", "+3", "-1", "x", "", "12"}) {
        pugi::xml_document doc;
        doc.append_child("opt").append_attribute("day") = day;
        const auto attribute = doc.first_child().attribute("day");
        // pugixml's as_uint is the reference here, whatever it makes of a sign, a blank or text.
        EXPECT_EQ(gf_dayOf(attribute), attribute.as_uint()) << day;
    }
    EXPECT_EQ(gf_dayOf(pugi::xml_attribute()), 0u);
}

TEST_F(StandFileTest, QualityFactorsOfAStandList) {
    StandOption option;
    option.day = 1;
    option.halfHours = 1;
    option.seq = 1;
    std::vector<Stand> stands;
    EXPECT_EQ(gf_qualityFactors(stands), kUnknownQualityFactors);
    stands.emplace_back("A", std::vector<StandOption>{}, 1.0, 1.0, 0.0, 20.0, false, false, false);
    // Without a single option the factors stay unknown, which differs from 0.
    EXPECT_EQ(gf_qualityFactors(stands), kUnknownQualityFactors);
    stands.front().options.push_back(option);
    // 63 is the full value, reached here because the only stand has a real use.
    EXPECT_EQ(gf_qualityFactors(stands), gf_packQualityFactors(63, 0));
    stands.emplace_back("B", std::vector<StandOption>{}, 1.0, 1.0, 0.0, 20.0, false, false, false);
    // One stand of two has a use: 31.5 is rounded to 32.
    EXPECT_EQ(gf_qualityFactors(stands), gf_packQualityFactors(32, 0));
    stands.front().options.front().seq = 0; // in use: not counted
    // The list still holds an option, so the result is 0 and not unknown.
    EXPECT_EQ(gf_qualityFactors(stands), gf_packQualityFactors(0, 0));
    // Soft and real uses count apart, also within one stand.
    stands.front().options.front().seq = 1;
    option.real = false;
    option.halfHours = 0b11;
    stands.back().options.push_back(option);
    stands.front().options.push_back(option);
    // A real use on one stand of two gives 32, and soft uses on both give 63.
    EXPECT_EQ(gf_qualityFactors(stands), gf_packQualityFactors(32, 63));

    EXPECT_EQ(gf_qualityFactorText(kUnknownQualityFactors), "  ");
    // The real factor is padded to two places. The soft one follows after a slash and is left out
    // when it is 0, as the next line shows.
    EXPECT_EQ(gf_qualityFactorText(gf_packQualityFactors(7, 12)), " 7/12");
    EXPECT_EQ(gf_qualityFactorText(gf_packQualityFactors(63, 0)), "63");
    // A real factor of -1 must survive packing with its sign and leave the soft factor untouched.
    EXPECT_EQ(gf_realQualityFactor(gf_packQualityFactors(-1, 5)), -1);
    EXPECT_EQ(gf_softQualityFactor(gf_packQualityFactors(-1, 5)), 5);
}

} // namespace
} // namespace vrn::testing
