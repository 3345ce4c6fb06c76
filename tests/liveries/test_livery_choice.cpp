/*
 * Checks which installed livery a live or a static aircraft is given, at which step it was found
 * and what the log says about it. The fixture builds the livery index from a scanned file and a
 * registration file, then refuses one title; each test then hands a flight's identity to the
 * matching. A live match shows its step in the global counters, so the helper compares them before
 * and after the call, while a static match leaves them alone. The depth is a global setting too,
 * so a value set within a test holds for the calls that follow it.
 */
#include <gtest/gtest.h>

#include "core/flight_info.h"
#include "core/random.h"
#include "liveries/livery_choice.h"
#include "liveries/regcodes.h"
#include "liveries/scanned_liveries.h"
#include "liveries_test_support.h"
#include "refdata/dbase_lookup.h"

namespace vrn::test {
namespace {

// Many rows exist for one rule. BAW has two A320 titles but only one with a registration; KLM has
// a passenger and a cargo B738; FSLTL_ and fsltl_ differ only in case; ZZZ rows serve as generic
// liveries. DLH has only an A319, so its other types need a similar type. Adding a row can open a
// new match for a case that expects none.
const std::string installedLiveries = R"(<liveries>
    <liv airl="BAW" type="A320" title="BAW A320 one"/>
    <liv airl="BAW" type="A320" title="BAW A320 two" atcid="G-EUUA"/>
    <liv airl="BAW" type="B772" title="BAW B772"/>
    <liv airl="DLH" type="A319" title="DLH A319"/>
    <liv airl="FDX" type="B77L" cargo="true" title="FDX B77L cargo"/>
    <liv airl="KLM" type="B738" title="FSLTL_KLM B738"/>
    <liv airl="KLM" type="B738" cargo="true" title="KLM B738 cargo"/>
    <liv airl="LOW" type="B738" title="fsltl_LOW B738"/>
    <liv airl="RFD" type="B738" title="RFD B738 refused"/>
    <liv airl="ZZZ" type="B738" title="Generic B738"/>
    <liv airl="ZZZ" type="C172" title="Generic C172"/>
    <liv airl="XYZ" type="C172" title="XYZ C172"/>
    <liv airl="HEL" type="EC35" title="Heli EC35"/>
    <liv airl="SPC" type="A320" title="Special A320"/>
    <liv airl="SPC" type="A320" title="Normal A320"/>
    <liv airl="SPC" type="A321" title="Only special A321"/>
  </liveries>)";

class LiveryChoiceTest : public LiveriesTest {
protected:
    // The order matters: both files have to be on disk before the index is built, because the
    // build reads them. A file written afterwards would have no effect on the tables used by the
    // tests.
    void SetUp() override {
        LiveriesTest::SetUp();
        writeFile(gf_scannedLiveriesPath(), xmlFile(installedLiveries));
        // One registration on a line makes the livery special. D-AILA therefore leads straight to
        // "DLH A319", and the two SPC titles become liveries that a normal pick avoids.
        writeFile(gf_regcodeFolder() / "mine.txt",
                  "DLH A319;D-AILA\nSpecial A320;SPC1\nOnly special A321;SPC2\n");
        gf_processScannedLiveries();
        gf_addFailedLiveryTitle("RFD B738 refused");
    }

    struct Result {
        std::string title;
        bool cargo = false;
        bool fsltl = false;
        // Stays -1 when no counter moved, which is the case for a flight without a match and for
        // every static choice.
        int step = -1;
    };

    // Runs one live match and returns what it wrote back. The title, the cargo flag and the mark
    // are passed so that the matching can change them. The step is not returned by the call, so it
    // is derived from the one counter that went up.
    Result matchLive(const FlightInfo& identity, bool cargo) {
        std::array<std::int32_t, liveryStepCount> before{};
        for (std::size_t i = 0; i < before.size(); ++i)
            before[i] = liveryMatchCounts[i];
        Result result;
        result.cargo = cargo;
        std::string_view title;
        gf_matchLivery(LiveryChoiceAc{identity, gf_aircraftCategory(identity.icaoType), result.cargo, title,
                                      &result.fsltl});
        // Copied to a string, so the result does not depend on how long the index keeps the text
        // behind the view.
        result.title = std::string(title);
        for (std::size_t i = 0; i < before.size(); ++i)
            if (liveryMatchCounts[i] != before[i]) {
                // Still -1 at the first counter that changed. A second changed counter fails here,
                // so one match counts for exactly one step.
                EXPECT_EQ(result.step, -1) << "two steps counted";
                EXPECT_EQ(liveryMatchCounts[i], before[i] + 1);
                result.step = static_cast<int>(i);
            }
        return result;
    }

    // The flight's own cargo flag starts as false and the stand's is passed separately, so a true
    // value in the result can only come from the stand. A null pointer stands in for the mark, and
    // the step stays -1.
    Result matchStatic(const FlightInfo& identity, bool standCargo, bool* placed = nullptr) {
        Result result;
        std::string_view title;
        const bool ok = gf_matchStaticLivery(
            LiveryChoiceAc{identity, gf_aircraftCategory(identity.icaoType), result.cargo, title, nullptr},
            "A12", standCargo);
        result.title = std::string(title);
        // The return value and the title must agree: true goes with a title, false with an empty
        // one.
        EXPECT_EQ(ok, !title.empty());
        if (placed)
            *placed = ok;
        return result;
    }
};

// Builds an identity with only the fields the matching tests need. The callsign is made from the
// stored airline, as the parameter has been moved from by then: "KLM" gives "KLM123", and an empty
// airline gives "123".
FlightInfo flight(std::string airline, std::string type, std::string registration = "") {
    FlightInfo info;
    info.airline = std::move(airline);
    info.icaoType = std::move(type);
    info.callsign = info.airline + "123";
    info.name1 = info.callsign;
    info.registration = std::move(registration);
    return info;
}

TEST_F(LiveryChoiceTest, EachFlightGetsItsLiveryAtEachDepth) {
    struct Case {
        const char* name;
        FlightInfo identity;
        bool cargo;
        // Per MATCHING_DEPTH 1 to 4: "step:title", alternatives separated by "|", or "" for none.
        std::array<const char*, 4> expected;
    };
    // In this table depth 1 allows registrations only (steps 0 and 1) and depth 2 adds airline
    // with type (step 2). Depth 3 adds similar types, helicopters and light types (steps 3, 5 and
    // 6), and depth 4 the generic livery (step 4). The private flight is the exception, reaching
    // step 4 at depth 2. A registration wins over the type: D-AILA gives an A319 title to an A320
    // flight.
    const std::vector<Case> cases{
        {"unique registration",
         flight("DLH", "A320", "D-AILA"),
         false,
         {"0:DLH A319", "0:DLH A319", "0:DLH A319", "0:DLH A319"}},
        {"registration of a scanned livery",
         flight("BAW", "B772", "G-EUUA"),
         false,
         {"1:BAW A320 two", "1:BAW A320 two", "1:BAW A320 two", "1:BAW A320 two"}},
        {"airline and type installed",
         flight("KLM", "B738", "PH-XXX"),
         false,
         {"", "2:FSLTL_KLM B738", "2:FSLTL_KLM B738", "2:FSLTL_KLM B738"}},
        {"airline of the registration's record",
         flight("EZY", "B772", "G-EUUX"),
         false,
         {"", "2:BAW B772", "2:BAW B772", "2:BAW B772"}},
        {"only a similar type installed", flight("DLH", "A320"), false, {"", "", "3:DLH A319", "3:DLH A319"}},
        {"similar type of another category", flight("DLH", "A321"), false, {"", "", "", ""}},
        {"cargo operator",
         flight("FDX", "B77L", "N100FE"),
         true,
         {"", "2:FDX B77L cargo", "2:FDX B77L cargo", "2:FDX B77L cargo"}},
        {"cargo flight takes the cargo livery",
         flight("KLM", "B738"),
         true,
         {"", "2:KLM B738 cargo", "2:KLM B738 cargo", "2:KLM B738 cargo"}},
        {"cargo flight with passenger liveries only",
         flight("BAW", "B772"),
         true,
         {"", "2:BAW B772", "2:BAW B772", "2:BAW B772"}},
        {"unknown airline, large type", flight("ABC", "B738"), false, {"", "", "", "4:Generic B738"}},
        {"unknown airline, heavy type", flight("ABC", "B772"), false, {"", "", "", ""}},
        {"helicopter", flight("ABC", "EC35"), false, {"", "", "5:Heli EC35", "5:Heli EC35"}},
        {"cargo helicopter has no cargo livery", flight("ABC", "EC35"), true, {"", "", "", ""}},
        {"private", flight("PVT", "C172"), false, {"", "4:Generic C172", "4:Generic C172", "4:Generic C172"}},
        {"light type with a similar type installed",
         flight("ABC", "C152"),
         false,
         {"", "", "6:Generic C172|6:XYZ C172", "6:Generic C172|6:XYZ C172"}},
        {"refused title", flight("RFD", "B738"), false, {"", "", "", "4:Generic B738"}},
    };
    for (const Case& c : cases) {
        for (int depth = 1; depth <= 4; ++depth) {
            SCOPED_TRACE(std::string(c.name) + " at depth " + std::to_string(depth));
            MATCHING_DEPTH.value = depth;
            const Result result = matchLive(c.identity, c.cargo);
            // A match reads like "2:BAW B772"; no match gives an empty text, so it can be compared
            // with the "" entries of the table.
            const std::string got =
                result.title.empty() ? "" : std::to_string(result.step) + ":" + result.title;
            const std::string expected = c.expected[static_cast<std::size_t>(depth - 1)];
            // Where the pick is random, both sides are wrapped in bars so that only a whole
            // alternative counts. "|6:XYZ C172|" is found in "|6:Generic C172|6:XYZ C172|", while
            // an empty result becomes "||" and is not found.
            if (expected.find('|') == std::string::npos)
                EXPECT_EQ(got, expected);
            else
                EXPECT_NE(("|" + expected + "|").find("|" + got + "|"), std::string::npos) << got;
            // A flight that gets nothing must not raise a counter either.
            if (result.title.empty()) {
                EXPECT_EQ(result.step, -1);
            }
        }
    }
}

// The mark follows the prefix exactly as written: FSLTL_ sets it, fsltl_ does not, although both
// titles are found in the same way.
TEST_F(LiveryChoiceTest, LogsTheStepAndSetsTheFsltlMarkCaseSensitively) {
    Result result = matchLive(flight("KLM", "B738"), false);
    EXPECT_TRUE(result.fsltl);
    result = matchLive(flight("LOW", "B738"), false);
    EXPECT_EQ(result.title, "fsltl_LOW B738");
    EXPECT_FALSE(result.fsltl);
    // The log line is ten spaces, the description, the step between equal signs and the title. The
    // description comes from the same function as the flight's, so this checks the layout around
    // it and not the description itself.
    EXPECT_NE(
        logText().find("          " + flight("LOW", "B738").fullDescription() + " =2= fsltl_LOW B738\n"),
        std::string::npos);
    // The line carries the flight's full description, routes and long fields included.
    for (const auto& [origin, destination] :
         std::vector<std::pair<std::string, std::string>>{{"AMS", ""}, {"", "LHR"}, {"EHAM", "EGLL"}}) {
        // The registration and the callsign are longer than usual, which shows that neither is cut
        // in the log line.
        FlightInfo identity = flight("KLM", "B738", "PH-BXAXYZ");
        identity.callsign = "KLM1234567";
        identity.origin = origin;
        identity.destination = destination;
        matchLive(identity, false);
        EXPECT_NE(logText().find("          " + identity.fullDescription() + " =2= FSLTL_KLM B738\n"),
                  std::string::npos)
            << origin << "->" << destination;
    }
    // Columns, not bytes, are padded: text beyond ASCII lines up the same way.
    FlightInfo identity = flight("KLM", "B738", "PH-\xc3\x84\xe6\x97\xa5");
    // Here bytes and characters differ: the callsign has five bytes for four characters, and the
    // registration eight bytes for five.
    identity.callsign = "K\xc3\x84M1";
    matchLive(identity, false);
    EXPECT_NE(logText().find("          " + identity.fullDescription() + " =2= FSLTL_KLM B738\n"),
              std::string::npos);
}

TEST_F(LiveryChoiceTest, APickAvoidsSpecialLiveriesWhereAnotherExists) {
    // The seed makes the sequence repeatable. An even pick between the two titles that ignored the
    // special mark would pass forty rounds with a chance of only 1 in 2 to the power 40.
    gf_seedThreadRandom(7);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(matchLive(flight("SPC", "A320"), false).title, "Normal A320");
    // With no other A321 for this airline the special livery is taken after all; avoiding it is a
    // preference, not a ban.
    EXPECT_EQ(matchLive(flight("SPC", "A321"), false).title, "Only special A321");
}

TEST_F(LiveryChoiceTest, AStaticAircraftFollowsItsStandAndMaySkipTheCategoryTest) {
    // The stand's cargo flag wins over the flight's.
    Result result = matchStatic(flight("KLM", "B738"), true);
    // The flight says passenger and the stand says cargo. The flag is also written back, so the
    // caller sees the aircraft as cargo from here on.
    EXPECT_EQ(result.title, "KLM B738 cargo");
    EXPECT_TRUE(result.cargo);
    // A similar type of another category is fine for a parked aircraft.
    MATCHING_DEPTH.value = 3;
    // The live table expects nothing for this same flight at depth 3, because A319 and A321 are in
    // different categories.
    EXPECT_EQ(matchStatic(flight("DLH", "A321"), false).title, "DLH A319");
    // The airline lookup is made also without an airline code; none here.
    bool placed = true;
    // B738 liveries are installed, but none under an empty airline, and depth 3 does not reach the
    // generic one.
    EXPECT_EQ(matchStatic(flight("", "B738"), false, &placed).title, "");
    EXPECT_FALSE(placed);
    // The stand name is padded to eight columns before the colon, so "A12" is followed by five
    // spaces.
    EXPECT_NE(logText().find("A12     : " + flight("", "B738").shortDescription() + " no livery match ...\n"),
              std::string::npos);
    // The stand record gives the same.
    const FlightInfo identity = flight("KLM", "B738");
    bool cargo = false;
    std::string_view title;
    Stand stand;
    stand.id = "B7";
    stand.cargo = true;
    // This overload takes the stand name and the cargo flag from the record, so the false flag of
    // the flight loses here as well.
    EXPECT_TRUE(
        gf_matchStaticLivery(LiveryChoiceAc{identity, AcCategory::Large, cargo, title, nullptr}, stand));
    EXPECT_EQ(title, "KLM B738 cargo");
    // Static choices are not counted.
    const std::int32_t before = liveryMatchCounts[2];
    // A live match of this flight would count at step 2, which makes that counter the one to
    // watch.
    matchStatic(flight("BAW", "B772"), false);
    EXPECT_EQ(liveryMatchCounts[2], before);
}

// A title already present ends the choice at once. "Kept title" is not installed, and the stand's
// cargo flag is not taken over, so nothing is looked up or changed; the log shows "s" in place of
// a step number.
TEST_F(LiveryChoiceTest, AStaticAircraftWithATitleKeepsIt) {
    const FlightInfo identity = flight("BAW", "B772");
    bool cargo = false;
    std::string_view title = "Kept title";
    EXPECT_TRUE(
        gf_matchStaticLivery(LiveryChoiceAc{identity, AcCategory::Heavy, cargo, title, nullptr}, "A1", true));
    EXPECT_EQ(title, "Kept title");
    EXPECT_FALSE(cargo);
    EXPECT_NE(logText().find(" =s= Kept title\n"), std::string::npos);
}

TEST_F(LiveryChoiceTest, ARefusedTitleIsNeverGivenAgainAndTheSetKeepsItsOwnCopy) {
    std::string title = "BAW B772";
    const std::size_t count = gf_addFailedLiveryTitle(title);
    // The return value is the size of the set, so an equal number means that the duplicate was
    // ignored.
    EXPECT_EQ(gf_addFailedLiveryTitle(std::string("BAW B772")), count); // not added twice
    // Overwriting the caller's string shows that the set does not refer to it; a stored view would
    // now read other text.
    title.assign("something else");
    EXPECT_TRUE(gf_isFailedLiveryTitle("BAW B772"));
    // This is the only BAW B772 livery, so once it is refused the flight gets nothing at all.
    EXPECT_EQ(matchLive(flight("BAW", "B772"), false).title, "");
}

} // namespace
} // namespace vrn::test
