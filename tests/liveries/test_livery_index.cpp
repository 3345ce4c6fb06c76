/*
 * Checks how the scanned liveries file becomes the in-memory index, what the build logs and when
 * it is run again. Each test writes a file, calls gf_processScannedLiveries and reads the tables
 * through gf_liveryTables. The build runs only while liveriesProcessed is false, so a second file
 * is ignored until gf_clearLiveryIndex has asked for a rebuild. The tables hand out views into
 * strings owned by the index, which is why some tests compare addresses or keep a view across a
 * rebuild.
 */
#include <gtest/gtest.h>

#include "core/error.h"
#include "core/window_state.h"
#include "liveries/livery_index.h"
#include "liveries/regcodes.h"
#include "liveries/scanned_liveries.h"
#include "liveries_test_support.h"

namespace vrn::test {
namespace {

using LiveryIndexTest = LiveriesTest;

// Makes one element of the scanned file. The cargo attribute is left out for passenger liveries,
// so the reader's default is tested too. The texts go in unescaped and must not contain quotes or
// other XML markup.
std::string liv(const std::string& airline, const std::string& type, const std::string& title,
                bool cargo = false) {
    return "<liv airl=\"" + airline + "\" type=\"" + type + "\"" + (cargo ? " cargo=\"true\"" : "") +
           " title=\"" + title + "\"/>";
}

// Only the file changes here; the tables follow at the next build that is not skipped.
void writeLiveries(const std::string& livs) {
    writeFile(gf_scannedLiveriesPath(), xmlFile("<liveries>" + livs + "</liveries>"));
}

// Copies the views into strings and orders them, so a comparison does not depend on the order
// within the index.
std::vector<std::string> sorted(const TitleViews& views) {
    std::vector<std::string> texts(views.begin(), views.end());
    std::sort(texts.begin(), texts.end());
    return texts;
}

TEST_F(LiveryIndexTest, SplitsEachAirlineAndModelIntoPassengerAndCargoViews) {
    writeLiveries(liv("KLM", "B738", "KLM pax") + liv("KLM", "B738", "KLM cargo", true) +
                  liv("FDX", "B77L", "FDX freighter", true) + liv("BAW", "B738", "BAW pax") +
                  liv("ZZZ", "B738", "Generic") + liv("HEL", "EC35", "Heli"));
    gf_processScannedLiveries();
    EXPECT_TRUE(liveriesProcessed);
    EXPECT_EQ(gf_windowState().liveryCount, 6u);
    EXPECT_TRUE(scannedLiveries.empty());

    const LiveryTables& tables = gf_liveryTables();
    // The full index keeps both KLM liveries together; the tables below split them by kind.
    EXPECT_EQ(tables.liveryIndex.at("KLM").at("B738").size(), 2u);
    EXPECT_EQ(tables.byAirline[paxKind].at("KLM").at("B738"), (TitleViews{"KLM pax"}));
    EXPECT_EQ(tables.byAirline[cargoKind].at("KLM").at("B738"), (TitleViews{"KLM cargo"}));
    // An airline without passenger liveries has no entry at all in that table, not an empty one,
    // so a lookup must allow for a missing key.
    EXPECT_EQ(tables.byAirline[paxKind].count("FDX"), 0u); // cargo only
    // The table by model gathers the titles of all airlines, the generic ZZZ livery included.
    EXPECT_EQ(sorted(tables.byModel[paxKind].at("B738")),
              (std::vector<std::string>{"BAW pax", "Generic", "KLM pax"}));
    EXPECT_EQ(tables.byModel[cargoKind].count("B738"), 1u);
    EXPECT_EQ(tables.rotorcraftModels, (std::vector<std::string>{"EC35"}));
    // Only a cargo livery exists for this type, so the test for a model looks at both kinds.
    EXPECT_TRUE(tables.hasModel("B77L"));
    EXPECT_TRUE(gf_airlineHasModel("KLM", "B738"));
    EXPECT_FALSE(gf_airlineHasModel("KLM", "B77L"));
    // With a single helicopter the random pick has one possible outcome; a category without models
    // gives an empty string.
    EXPECT_EQ(gf_randomRotorcraftModel(), "EC35");
    EXPECT_EQ(gf_randomBizjetModel(), "");
    // Every view refers to the one string held by the index.
    EXPECT_EQ(tables.byAirline[paxKind].at("KLM").at("B738").front().data(),
              tables.liveryIndex.at("KLM").at("B738").back().title.data()); // "KLM pax" sorts last

    // The counts follow from the six rows: KLM, FDX, BAW, ZZZ and HEL make five airlines. B738 and
    // EC35 are the passenger models, B738 and B77L the cargo models. B738 has three passenger
    // titles and one for cargo, and only ZZZ counts as generic.
    const std::string log = logText();
    for (const char* line :
         {"6 liveries read from output/LiveriesScanned.xml\n", "0 registration codes\n",
          "5 airlines, 2 pax aircraft models and 2 cargo aircraft models\n",
          "Category Large: 3 pax liveries and 1 cargo liverie\n  B738\n",
          "Category Heavy: 0 pax liveries and 1 cargo liverie\n  B77L\n",
          "Category Rotorcraft: 1 pax liverie\n  EC35\n", "Category Buzjets: No livery found\n",
          "1 model have a generic livery\n  B738\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// The AI file is read beside the index build, but its log lines keep their place: after the
// in-line registrations, before the count of all registrations.
TEST_F(LiveryIndexTest, TheAiFileLogsItsLinesInTheirPlaceInTheBuild) {
    // Both liveries claim PH-A, which gives the one in-line clash.
    writeLiveries(R"(<liv airl="KLM" type="B738" title="KLM one" atcid="PH-A"/>)"
                  R"(<liv airl="KLM" type="B738" title="KLM two" atcid="PH-A"/>)");
    // The second entry for "KLM one" repeats the title before it and is dropped along with PH-C.
    // The third takes PH-A over from "KLM one". That leaves PH-A, PH-B and PH-D, the three codes
    // in the last log line.
    writeFile(gf_aigRegcodesEncPath(),
              encryptBytes(xmlFile(R"(<AIG-regcodes><livery title="KLM one" reg="PH-B"/>)"
                                   R"(<livery title="KLM one" reg="PH-C"/>)"
                                   R"(<livery title="KLM two" reg="PH-A,PH-D"/></AIG-regcodes>)")));
    gf_processScannedLiveries();
    EXPECT_EQ(gf_regcodeTitle("PH-A"), "KLM two");
    EXPECT_EQ(gf_regcodeTitle("PH-C"), "");
    const std::string log = logText();
    // Each search starts where the previous line was found, so the lines must appear in this order
    // and not merely be present. A miss ends the test, as there would be no position to go on
    // from.
    std::size_t at = 0;
    for (const char* line :
         {"1 in-line regcode clashes, see 'output/errors/InlineRegcodes.txt'",
          "==> Duplicate title 'KLM one' (same as previous)", "2 liveries read from AIG-regcodes.xml",
          "Offline regcode files processed", "3 registration codes"}) {
        SCOPED_TRACE(line);
        const std::size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos);
        at = found;
    }
}

// A lone airliner leaves the helicopter, light and high performance categories empty. Each option
// is then switched off both in memory and in the parameters file, so the change outlives the
// session.
TEST_F(LiveryIndexTest, ACategoryWithoutLiveriesSwitchesItsTrafficOff) {
    writeLiveries(liv("KLM", "B738", "KLM pax"));
    gf_processScannedLiveries();
    EXPECT_FALSE(HELICOPTERS.value);
    EXPECT_FALSE(LIGHT_AIRCRAFT.value);
    EXPECT_FALSE(HIGH_PERF_AIRCRAFT.value);
    const std::string log = logText();
    EXPECT_NE(log.find("HELICOPTERS temporarily switched off because you do not have Helicopters installed"),
              std::string::npos);
    EXPECT_NE(
        log.find("LIGHT_AIRCRAFT temporarily switched off because you do not have light aircraft installed"),
        std::string::npos);
    EXPECT_NE(log.find("No generic liveries"), std::string::npos);
    EXPECT_NE(readFile(gf_parametersPath()).find("name=\"HELICOPTERS\" value=\"false\""), std::string::npos);

    // Helicopters installed later: the option may be ticked again, but stays off until the user does.
    writeLiveries(liv("KLM", "B738", "KLM pax") + liv("HEL", "EC35", "Heli"));
    // Without this request the next call would be skipped, because the first build has succeeded.
    gf_clearLiveryIndex();
    gf_processScannedLiveries();
    EXPECT_FALSE(HELICOPTERS.value);
    EXPECT_EQ(gf_liveryTables().rotorcraftModels, (std::vector<std::string>{"EC35"}));
}

// The 45 models fill lines of 20, 20 and 5, so the breaks fall before L20 and L40. The numbers are
// padded with a zero to make text order equal to number order: L02 comes before L10.
TEST_F(LiveryIndexTest, CategoryModelsAreLoggedTwentyToALine) {
    std::string livs;
    for (int i = 0; i < 45; ++i)
        livs += liv("XYZ", fmt::format("L{:02}", i), fmt::format("light {}", i));
    writeLiveries(livs);
    gf_processScannedLiveries();
    std::string line1 = "  L00", line3 = "  L40";
    for (int i = 1; i < 20; ++i)
        line1 += fmt::format(",L{:02}", i);
    for (int i = 41; i < 45; ++i)
        line3 += fmt::format(",L{:02}", i);
    const std::string log = logText();
    // The start of the second line is included, which proves that the first one ends after exactly
    // twenty models.
    EXPECT_NE(log.find("Category Light: 45 pax liveries\n" + line1 + "\n  L20,"), std::string::npos);
    EXPECT_NE(log.find("\n" + line3 + "\n"), std::string::npos);
    EXPECT_EQ(gf_liveryTables().lightModels.size(), 45u);
}

TEST_F(LiveryIndexTest, ALaterStartUpSkipsTheBuildUntilARebuildIsRequested) {
    writeLiveries(liv("KLM", "B738", "Old title") + liv("DLH", "A319", "DLH A319"));
    gf_processScannedLiveries();
    // Kept on purpose until the end of the test: it points into the first index, which is replaced
    // in between.
    const std::string_view oldView = gf_liveryTables().findInstalledTitle("Old title");
    ASSERT_EQ(oldView, "Old title");

    writeLiveries(liv("KLM", "B738", "New title") + liv("KLM", "A320", "KLM A320"));
    gf_processScannedLiveries();
    EXPECT_NE(logText().find("Processing scanned liveries skipped; already done in previous start-up"),
              std::string::npos);
    // The file on disk has changed, but the skipped build leaves the old tables in use.
    EXPECT_EQ(gf_liveryTables().findInstalledTitle("New title"), "");

    // The window only marks the index; nothing changes until the next start-up.
    gf_clearLiveryIndex();
    // The mark shows in two flags, while lookups still answer from the old index. Code running at
    // this moment therefore never meets a half-empty table.
    EXPECT_FALSE(liveriesProcessed);
    EXPECT_TRUE(gf_liveryRebuildRequested());
    EXPECT_EQ(gf_liveryTables().findInstalledTitle("Old title"), "Old title");

    gf_processScannedLiveries();
    EXPECT_TRUE(liveriesProcessed);
    EXPECT_FALSE(gf_liveryRebuildRequested());
    // Fetched after the rebuild, so that the checks below read the new tables.
    const LiveryTables& tables = gf_liveryTables();
    EXPECT_EQ(tables.findInstalledTitle("New title"), "New title");
    EXPECT_EQ(tables.findInstalledTitle("Old title"), ""); // built from empty
    EXPECT_EQ(tables.liveryIndex.count("DLH"), 0u);
    // Similar types follow the new index only: DLH is gone, KLM has A320 but no A319.
    EXPECT_TRUE(gf_similarTypesForAirline("DLH", "A320").empty());
    // A view handed out by the replaced index still reads its text.
    EXPECT_EQ(std::string(oldView), "Old title");
}

// A failed rebuild must not leave the old contents behind. The index and the similar types derived
// from it are both emptied, and the flag stays false so that the next call builds again without a
// new request.
TEST_F(LiveryIndexTest, AFailedBuildLeavesAnEmptyIndexAndTriesAgainNextTime) {
    writeLiveries(liv("KLM", "B738", "KLM pax") + liv("DLH", "A319", "DLH A319"));
    gf_processScannedLiveries();
    // Taken while DLH still has its A319, so the zero count further down shows a real change.
    EXPECT_EQ(gf_similarTypes("A320"), (SimilarTypeList{"A319"}));

    gf_clearLiveryIndex();
    std::filesystem::remove(gf_scannedLiveriesPath());
    // With the scanned file gone the build throws; the caller has to handle that.
    EXPECT_THROW(gf_processScannedLiveries(), UserErrorException);
    EXPECT_FALSE(liveriesProcessed);
    EXPECT_TRUE(gf_liveryTables().liveryIndex.empty());
    EXPECT_EQ(gf_similarTypeCount(), 0u);

    writeLiveries(liv("KLM", "B738", "KLM pax"));
    gf_processScannedLiveries();
    EXPECT_TRUE(liveriesProcessed);
    EXPECT_EQ(gf_liveryTables().liveryCount, 1u);
}

// The limit is three bytes, not three letters. "ABCD" becomes "ABC", but the accented letter takes
// bytes three and four, so cutting after three would split it and the code becomes "AB".
TEST_F(LiveryIndexTest, InstalledAirlinesAreCutToThreeCharacters) {
    // A hand-edited code is cut at a character boundary, never inside one.
    writeLiveries(liv("ABCD", "B738", "four letters") + liv("KLM", "B738", "KLM") +
                  liv("AB\xC3\xA9", "B738", "accented"));
    gf_processScannedLiveries();
    std::vector<std::string> airlines = gf_installedAirlines();
    // Sorted first, since the order in which the airlines are returned is not part of the check.
    std::sort(airlines.begin(), airlines.end());
    EXPECT_EQ(airlines, (std::vector<std::string>{"AB", "ABC", "KLM"}));
}

} // namespace
} // namespace vrn::test
