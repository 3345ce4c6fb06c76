// Learned files: where they lie, how their changes, observations, manual stands and park
// settings merge over the stand file, and handmade files that replace its stands.
#include <fmt/format.h>

#include "core/settings_startup.h"
#include "stands/learned.h"
#include "stands_test_support.h"

namespace vrn::testing {
namespace {

// The folder of the stand file decides the place below airports\learned, and an empty result means
// that there is none. The publisher counts only for local thirdparty files: 'x' is ignored for the
// archived simaddon file, and an archived thirdparty path brings the folder with it.
TEST(LearnedPathTest, FollowsTheStandFilesPlace) {
    struct Case {
        std::string path;
        std::string publisher;
        std::string expected;
    };
    // Folder names are decoded and trimmed before they are checked, so '..%20' turns into '..' and
    // is refused, and '%20%20' turns into nothing. Publishers with separators, a colon or a tab
    // are refused too, because they become a folder name. The extension keeps its case.
    const Case cases[] = {
        {"archive/stock/EDDL.xml", "", "airports\\learned\\stock\\EDDL.xml"},
        {"archive/simaddon/EDDK.XML", "x", "airports\\learned\\simaddon\\EDDK.XML"},
        {"archive/thirdparty/Just%20Sim/EDLW.xml", "", "airports\\learned\\thirdparty\\Just Sim\\EDLW.xml"},
        {"archive/thirdparty/%20%20/EDLW.xml", "", ""},
        {"archive/thirdparty/EDLW.xml", "", ""},
        {"archive/thirdparty/..%20/EDLW.xml", "", ""},
        {"airports\\my_simaddon\\EDDK.xml", "", "airports\\learned\\simaddon\\EDDK.xml"},
        {"airports\\my_thirdparty\\EDLE.xml", " Aerosoft ",
         "airports\\learned\\thirdparty\\Aerosoft\\EDLE.xml"},
        {"airports\\my_thirdparty2024\\EDLE.xml", "Just Sim",
         "airports\\learned\\thirdparty\\Just Sim\\EDLE.xml"},
        // Where the engine saves the learned file of a stand file without publisher.
        {"airports\\my_thirdparty\\EDLE.xml", "  ", "airports\\learned\\thirdparty\\EDLE.xml"},
        {"airports\\my_thirdparty\\EDLE.xml", "../../..", ""},
        {"airports\\my_thirdparty\\EDLE.xml", "a\\b", ""},
        {"airports\\my_thirdparty\\EDLE.xml", "C:", ""},
        {"airports\\my_thirdparty\\EDLE.xml", "tab\there", ""},
        {"airports\\stock\\EDDL.xml", "", "airports\\learned\\stock\\EDDL.xml"},
        {"airports\\other\\EDDL.xml", "", "airports\\learned\\other\\EDDL.xml"},
        {"airports\\..\\..\\EDDL.xml", "", ""},
        {"airports\\my_simaddon\\EDDK.txt", "", ""},
        {"elsewhere\\EDDK.xml", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gf_learnedApfPath(c.path, c.publisher), c.expected) << c.path << " / " << c.publisher;
}

class LearnedTest : public StandsTest {
protected:
    void SetUp() override {
        StandsTest::SetUp();
        resetPark();
    }
    // Gives a fresh airport with two stands, A1 with one use and A2 with none. Settings, log and
    // files are left as they were, so log lines from before a reset can still be found after it.
    void resetPark() {
        park = parkAt("EDDL");
        park.apfInfo.airportName = "Duesseldorf";
        StandOption option;
        option.airline = "EWG";
        option.type = "A320";
        // One bit per half hour: bits 0 and 1 are what a file would write as hh="0:1".
        option.halfHours = 0b11;
        option.seq = 1;
        option.day = 3;
        // Uses from the stand file carry 1 here, and learned ones are checked for 0, which tells
        // the two apart after merging.
        option.source = 1;
        park.stands.emplace_back("A1", std::vector{option}, 51.28, 6.76, 0.0, 20.0, false, false, false);
        park.stands.emplace_back("A2", std::vector<StandOption>{}, 51.281, 6.761, 0.0, 20.0, false, false,
                                 false);
    }
    // The default version is newer than 11.10.0, below which learned uses are dropped. The fixed
    // file name matters because the expected log lines contain it.
    void readLearned(const std::string& parameters, const std::string& parkpositions,
                     const std::string& version = "11.10.8") {
        writeFile("learned.xml", standFileText(parameters, parkpositions, version));
        gf_readLearned("learned.xml", park);
    }
    ParkAirportState park;
};

// Mixes valid entries with ones to be refused: a known use, a slot beyond the day, an id with a
// trailing blank, a manual stand whose id is taken, one at a position next to 0/0 and one without
// a radius.
constexpr const char* kLearnedStands = R"(
  <parkpos id="A1" radius_change="true" radius="37.04" cargo_change="true" cargo="true">
    <opt reg="" airl="EWG" type="A320" day="3" hh="1:4"/>
    <opt reg="" airl="EWG" type="A320" day="3" hh="5"/>
    <opt reg="D-AIZA" day="9" hh="7" cs="DLH1:DLH2" cpl="true"/>
    <opt reg="" airl="EWG" type="A320" day="3" hh="99"/>
  </parkpos>
  <parkpos id="A2 "><opt reg="" airl="X" type="Y" day="1" hh="1"/></parkpos>
  <parkpos id="M1" manual="true" latitude="51.3" longitude="6.7" radius="25"><opt reg="" airl="BAW" type="A319" day="1" hh="2"/></parkpos>
  <parkpos id="A1" manual="true" latitude="51.3" longitude="6.7" radius="25"/>
  <parkpos id="M2" manual="true" latitude="0.00005" longitude="0" radius="25"/>
  <parkpos id="M3" manual="true" latitude="51.3" longitude="6.7" radius="0"/>)";

TEST_F(LearnedTest, MergesChangesObservationsAndManualStands) {
    readLearned("", kLearnedStands);
    // A1 and A2 from the stand file plus M1. The second A1, M2 and M3 are refused, each with its
    // own log line.
    ASSERT_EQ(park.stands.size(), 3u);
    const Stand& a1 = park.stands[0];
    EXPECT_TRUE(a1.radiusChange);
    // The file gives metres and the stand holds nautical miles: 37.04 / 1852 = 0.02.
    EXPECT_DOUBLE_EQ(a1.radius, 0.02);
    EXPECT_TRUE(a1.cargo && a1.cargoChange);
    // 1:4 shares slots with the stand file's option; 5 does not; day 9 is taken as it is.
    ASSERT_EQ(a1.options.size(), 3u);
    EXPECT_EQ(a1.options[1].halfHours, 1u << 5);
    // Numbering goes on from the stand file's use, which has 1. The dropped uses take no number.
    EXPECT_EQ(a1.options[1].seq, 2);
    EXPECT_EQ(a1.options[1].source, 0);
    EXPECT_EQ(a1.options[2].day, 9);
    EXPECT_EQ(a1.options[2].seq, 3);
    // This use names no airline in the file, so it is taken from the letters of its call sign
    // DLH1.
    EXPECT_EQ(a1.options[2].airline, "DLH");
    EXPECT_TRUE(a1.options[2].cpl);
    EXPECT_TRUE(park.stands[1].options.empty()); // "A2 " is not A2
    EXPECT_EQ(park.stands[2].id, "M1");
    EXPECT_TRUE(park.stands[2].manual);
    ASSERT_EQ(park.stands[2].options.size(), 1u);
    EXPECT_EQ(park.stands[2].options[0].source, 0);
    EXPECT_FALSE(park.handmade);
    const std::string log = logText();
    for (const char* line : {"Read from learned airport file: 'learned.xml'", "==> empty bit set",
                             "learned stand A2  in learned.xml not found?",
                             "==> manually created standid A1 already exists in learned.xml",
                             "==> manually created standid M2 misses correct attributes in learned.xml",
                             "==> manually created standid M3 misses correct attributes in learned.xml"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// Two uses are the same when day, soft flag, registration, airline and type agree and they share a
// slot. A slot text such as 0:2 is a range, so it includes slot 1.
TEST_F(LearnedTest, AUseIsNewUnlessItsDayFlagNamesAndASlotAreKnown) {
    // A1 holds EWG A320, day 3, real, slots 0 and 1.
    readLearned("", R"(<parkpos id="A1">
    <opt reg="" airl="EWG" type="A320" day="3" soft="true" hh="1"/>
    <opt reg="" airl="EWG" type="A320" day="3" soft="true" hh="0:2"/>
    <opt reg="" airl="EWG" type="A320" day="11" hh="0"/>
    <opt reg="" airl="EWX" type="A320" day="3" hh="1"/>
    <opt reg="" airl="EWG" type="A321" day="3" hh="1"/>
    <opt reg="D-AIZA" airl="EWG" type="A320" day="3" hh="1"/>
    <opt reg="" airl="EWG" type="A320" day="3" hh="2:3"/>
    <opt reg="" airl="EWG" type="A320" day="3" hh="3"/></parkpos>)");
    const auto& options = park.stands[0].options;
    // Comparison also covers uses merged a moment ago. The soft use 0:2 meets the soft slot 1 just
    // added, and slot 3 meets the range 2:3, so six of the eight join the one of the stand file.
    ASSERT_EQ(options.size(), 7u); // the second soft use and slot 3 again are known by then
    const std::int32_t days[] = {3, 3, 11, 3, 3, 3, 3};
    const bool real[] = {true, false, true, true, true, true, true};
    for (std::size_t i = 0; i < options.size(); ++i) {
        // Numbers run without gaps although two uses were dropped on the way.
        EXPECT_EQ(options[i].seq, static_cast<std::int32_t>(i + 1)) << i;
        EXPECT_EQ(options[i].day, days[i]) << i;
        EXPECT_EQ(options[i].real, real[i]) << i;
    }
    EXPECT_EQ(options[3].airline, "EWX");
    EXPECT_EQ(options[4].type, "A321");
    EXPECT_EQ(options[5].reg, "D-AIZA");
    // Slots 2 and 3 set bits 2 and 3. The use for slot 3 alone was dropped and did not change this
    // mask.
    EXPECT_EQ(options[6].halfHours, 0b1100u);
}

// Attributes missing from a use must read as empty, 0 or false, not as what the use before it had.
// The two uses at A1 therefore set nearly everything that those at A2 leave out.
TEST_F(LearnedTest, ALearnedUseHoldsOnlyItsOwnAttributes) {
    // Also after a stand whose uses had what these lack.
    readLearned("", R"(<parkpos id="A1">
    <opt reg="D-ACKA" day="7" hh="47" soft="true" cpl="true" cs="DLH1:DLH2"/>
    <opt reg="D-ACKB" day="7" hh="47" soft="true" cpl="true" cs="DLH3:DLH4"/></parkpos>
    <parkpos id="A2">
    <opt airl="EWG" type="A320" hh="4"/>
    <opt airl="EWG" type="A320" day="2"/></parkpos>)");
    const auto& options = park.stands[1].options;
    // The second use has no hh. Had it kept slot 4 from the use before it, or 47 from A1, it would
    // count as a use of its own for day 2.
    ASSERT_EQ(options.size(), 1u) << "a use without slots is dropped";
    EXPECT_EQ(options[0].reg, "");
    EXPECT_EQ(options[0].day, 0);
    EXPECT_TRUE(options[0].real);
    EXPECT_FALSE(options[0].cpl);
    EXPECT_EQ(options[0].name1, "");
    EXPECT_EQ(options[0].name2, "");
}

TEST_F(LearnedTest, FindsEachStandWhateverTheOrderOfTheFile) {
    // Out of the stand file's order, a manual stand before and after its uses are learned, and
    // an unknown id between: every use lands at the stand of its id.
    readLearned("", R"(<parkpos id="A2"><opt reg="" airl="B" type="T" day="1" hh="1"/></parkpos>
    <parkpos id="M1" manual="true" latitude="51.3" longitude="6.7" radius="25"/>
    <parkpos id="XX"><opt reg="" airl="X" type="T" day="1" hh="1"/></parkpos>
    <parkpos id="A1"><opt reg="" airl="A" type="T" day="1" hh="1"/></parkpos>
    <parkpos id="M1"><opt reg="" airl="M" type="T" day="1" hh="1"/></parkpos>
    <parkpos id="A2"><opt reg="" airl="C" type="T" day="1" hh="1"/></parkpos>
    <parkpos id="M2" manual="true" latitude="51.3" longitude="6.7" radius="25"/>
    <parkpos id="M2"><opt reg="" airl="N" type="T" day="1" hh="1"/></parkpos>)");
    // Stands of the stand file keep their places and manual ones are added behind them in the
    // order they are read. Within a stand the uses follow the order of the file, even when its id
    // comes up twice: A2 gets B, then C.
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"A1", {"EWG", "A"}}, {"A2", {"B", "C"}}, {"M1", {"M"}}, {"M2", {"N"}}};
    // The unknown id XX must not create a stand; only entries marked manual do.
    ASSERT_EQ(park.stands.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(park.stands[i].id, expected[i].first);
        std::vector<std::string> airlines;
        for (const StandOption& option : park.stands[i].options)
            airlines.push_back(option.airline);
        EXPECT_EQ(airlines, expected[i].second) << expected[i].first;
    }
    EXPECT_NE(logText().find("learned stand XX in learned.xml not found?"), std::string::npos);
}

// Reading a learned file changes the stands in several ways, and the stored factors have to match
// the result of each. The test compares them with a fresh calculation over the stands that are
// left.
TEST_F(LearnedTest, TheQualityFactorsAreThoseOfTheStandsItLeaves) {
    // New uses on each of the other days at A1, one known use, A1 twice in the file, a manual stand with
    // a soft use, and A2 not in the file at all.
    std::string week;
    // Day 3 is left out because the stand file's use already covers it.
    for (const char* day : {"1", "2", "4", "5", "6", "7"})
        week += fmt::format(R"(<opt reg="" airl="EWG" type="A320" day="{}" hh="0:9"/>)", day);
    const std::string merged =
        R"(<parkpos id="A1"><opt reg="" airl="EWG" type="A320" day="3" hh="1"/><opt reg="" airl="DLH" type="A321" day="3" hh="40"/></parkpos>)"
        R"(<parkpos id="M1" manual="true" latitude="51.3" longitude="6.7" radius="25"><opt reg="" airl="BAW" type="A319" day="1" soft="true" hh="2"/></parkpos>)"
        R"(<parkpos id="A1">)" +
        week + "</parkpos>";
    // Taken before any learned file is read; the last part of the test needs it to show that
    // merging changes the factors.
    const std::int64_t before = gf_qualityFactors(park.stands);
    struct Case {
        const char* name;
        std::string parameters;
        std::string parkpositions;
        std::string version;
    };
    // The four ways a file can end: merged, cleared of uses for its age, replacing the stands, and
    // refused so that the old stands remain. In the last one ' H1' is trimmed to a second H1.
    const Case cases[] = {
        {"merged", "", merged, "11.10.8"},
        {"old", "", merged, "11.9.9"},
        {"handmade", parameter("handmade", "true"),
         R"(<parkpos id="H1" latitude="51.2" longitude="6.7" radius="30"><opt reg="" airl="X" type="Y" day="2" hh="3"/></parkpos>)",
         "11.10.8"},
        {"not whole", parameter("handmade", "true"),
         R"(<parkpos id="H1" latitude="51.2" longitude="6.7"/><parkpos id=" H1" latitude="51.2" longitude="6.8"/>)",
         "11.10.8"},
    };
    for (const Case& c : cases) {
        resetPark();
        // With the factors marked unknown, a read that leaves them alone cannot pass by chance.
        park.qualityFactors = kUnknownQualityFactors;
        readLearned(c.parameters, c.parkpositions, c.version);
        EXPECT_EQ(park.qualityFactors, gf_qualityFactors(park.stands)) << c.name;
    }
    resetPark();
    readLearned("", merged);
    // One use from the stand file, the DLH one and six for the other days. The EWG use of day 3 in
    // slot 1 is already known.
    EXPECT_EQ(park.stands[0].options.size(), 8u);
    EXPECT_NE(park.qualityFactors, before) << "the learned uses count";
    EXPECT_GT(gf_softQualityFactor(park.qualityFactors), 0) << "the manual stand's soft use counts";
}

// Uses at A1 are dropped, but the changed radius stays and so does M1 with its own use. An empty
// version counts as old. 11.9.9 is older than 11.10.0 only when the parts are compared as numbers;
// as text it would sort behind.
TEST_F(LearnedTest, AnOldFileKeepsChangesAndManualStandsOnly) {
    for (const char* version : {"11.9.9", ""}) {
        resetPark();
        readLearned("", kLearnedStands, version);
        EXPECT_TRUE(park.stands[0].radiusChange) << version;
        EXPECT_EQ(park.stands[0].options.size(), 1u) << version;
        ASSERT_EQ(park.stands.size(), 3u);
        EXPECT_EQ(park.stands[2].options.size(), 1u) << version;
    }
    EXPECT_NE(
        logText().find(
            "older VORN version than 11.10.0,\nAll flights will be cleared, except for a handmade file"),
        std::string::npos);
}

// Values from the file go into the live settings, limited to their ranges, and the actions that
// belong to them are called in a fixed order. A differing airport name brings only a warning; the
// settings are applied all the same.
TEST_F(LearnedTest, AppliesTheParkSettingsWithoutSavingThem) {
    MAX_FIT_FL.value = 24.0f;
    readLearned(parameter("airport_name", "Dusseldorf") + parameter("MAX_LIVE_SEL", "99999") +
                    parameter("RANGE", "25") + parameter("AUTO_RANGE", "false") + parameter("WEEK", "true") +
                    parameter("PARK_SOFT", "true") + parameter("MAX_FIT", "60") +
                    parameter("RT_PARKTRAFFIC_ONLY", "true") + parameter("INITIAL_LOAD_ONLY", "true"),
                "");
    // 99999 lies above the maximum and is cut to it rather than refused, as is 60 for MAX_FIT,
    // which becomes 47.
    EXPECT_EQ(MAX_LIVE_SEL.value, MAX_LIVE_SEL.maximum);
    EXPECT_EQ(RANGE.value, 25);
    EXPECT_FALSE(AUTO_RANGE.value);
    EXPECT_TRUE(WEEK.value && PARK_SOFT.value && RT_PARKTRAFFIC_ONLY.value && INITIAL_LOAD_ONLY.value);
    EXPECT_EQ(MAX_FIT.value, 47);
    EXPECT_EQ(MAX_FIT_FL.value, gf_maxFitFactor(47));
    // A setting that the file does not mention keeps its value.
    EXPECT_EQ(parking_percentage.value, 30); // absent
    EXPECT_EQ(actions->calls,
              (std::vector<std::string>{"applyAutoRange", "enableParkSelection", "enableButton(0,false)"}));
    const std::string log = logText();
    EXPECT_NE(
        log.find("Warning: learned file airport name: 'Dusseldorf' differs from archived file airport name: "
                 "'Duesseldorf'"),
        std::string::npos);
    EXPECT_NE(log.find("MAX_FIT                 : 47 (max number of half hours, is 24.0 hrs decimal)"),
              std::string::npos)
        << log;
    // The parameters file may be missing or present, but it must not hold the 25 read for RANGE,
    // which applies to this airport alone.
    EXPECT_FALSE(fs::exists(parametersPath()) &&
                 readFile(parametersPath()).find("\"25\"") != std::string::npos);

    // The same setting with the value false calls a different action. The calls of the first read
    // are still in the list, so only the last one is checked.
    readLearned(parameter("parking_percentage", "65") + parameter("INITIAL_LOAD_ONLY", "false"), "");
    EXPECT_EQ(parking_percentage.value, 65);
    EXPECT_EQ(actions->calls.back(), "setNowButtonAllowed");
}

// What makes a file handmade is that the parameter is there, not its value: 'false' replaces the
// stands as well. The new stands need no manual mark, and A1 and A2 are gone afterwards.
TEST_F(LearnedTest, AHandmadeFileReplacesTheStandsOnlyWhenItReadsWhole) {
    readLearned(
        parameter("handmade", "false"),
        R"(<parkpos id="H1" latitude="51.2" longitude="6.7" radius="30"/><parkpos id="H2" latitude="51.2" longitude="6.8" radius="30"/>)");
    EXPECT_TRUE(park.handmade);
    ASSERT_EQ(park.stands.size(), 2u);
    EXPECT_EQ(park.stands[0].id, "H1");
    EXPECT_NE(logText().find("handmade                : false"), std::string::npos);
    // An empty text means that nothing speaks against saving over the learned file; otherwise it
    // holds the reason for keeping it.
    EXPECT_EQ(park.learnedFileKept, "");

    resetPark();
    readLearned(
        parameter("handmade", "true"),
        R"(<parkpos id="H1" latitude="51.2" longitude="6.7"/><parkpos id=" H1" latitude="51.2" longitude="6.8"/>)");
    // The ids are compared after trimming, so ' H1' is a second H1. The stands are swapped only
    // after the whole file has been read, which leaves A1 and A2 in place when it fails.
    EXPECT_FALSE(park.handmade);
    ASSERT_EQ(park.stands.size(), 2u);
    EXPECT_EQ(park.stands[0].id, "A1");
    EXPECT_NE(logText().find("lf_readLearned: 94: Parking position 'H1' appears more than once."),
              std::string::npos);
    EXPECT_EQ(park.learnedFileKept,
              "it did not read whole: 94: Parking position 'H1' appears more than once.")
        << "so that it is not saved over";
}

// Broken XML changes no stands. Its content goes to a copy with a 0 added to the name, and the
// reason is kept in learnedFileKept.
TEST_F(LearnedTest, AnUnloadableFileIsKeptAsACopy) {
    writeFile("learned.xml", "<root><parkpos");
    gf_readLearned("learned.xml", park);
    EXPECT_EQ(readFile("learned0.xml"), "<root><parkpos");
    EXPECT_NE(logText().find("==> learned.xml found, but could not be loaded, saved as *.0.xml: "),
              std::string::npos);
    EXPECT_EQ(park.stands.size(), 2u);
    EXPECT_NE(park.learnedFileKept.find("it could not be loaded: "), std::string::npos);

    // A file without header is ignored silently, and kept as it is.
    resetPark();
    writeFile(
        "learned.xml",
        R"(<root><parkpositions><parkpos id="A1" radius_change="true" radius="99"/></parkpositions></root>)");
    // Called directly because readLearned() would write a new file with a header over this one.
    gf_readLearned("learned.xml", park);
    EXPECT_FALSE(park.stands[0].radiusChange);
    EXPECT_EQ(park.learnedFileKept, "its header was refused");
}

} // namespace
} // namespace vrn::testing
