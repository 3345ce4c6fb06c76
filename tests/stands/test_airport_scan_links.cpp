// Links to the maker's archive and generated stand files: which airports are linked, read and
// generated under both simulators, what the link files and generated files hold.
#include <initializer_list>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "core/program_state.h"
#include "core/scan_tasks.h"
#include "core/settings_file.h"
#include "platform/system/codepage.h"
#include "stands/airport_scan.h"
#include "stands/airport_scan_links.h"
#include "test_airport_scan_support.h"

namespace vrn::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

// The lines stand in this order; other airports' tasks may write between them.
::testing::AssertionResult lf_linesInOrder(const std::string& text,
                                           std::initializer_list<std::string> lines) {
    // Each search starts where the previous match ended, so a line that stands only before an
    // earlier one counts as missing.
    std::size_t at = 0;
    for (const std::string& line : lines) {
        // The added newline makes the match run to the end of a log line; its start is not
        // anchored. "Generated EDDL.xml: 3 positions" is therefore not found in a line that goes
        // on with ", of which 1 helipad".
        const std::size_t found = text.find(line + "\n", at);
        if (found == std::string::npos) {
            return ::testing::AssertionFailure() << "no \"" << line << "\" after offset " << at << " in\n"
                                                 << text;
        }
        // The extra 1 steps over the newline. A match of 10 characters at offset 100 puts the next
        // search at 111, so listing the same line twice needs two copies in the text.
        at = found + line.size() + 1;
    }
    return ::testing::AssertionSuccess();
}

// Fixture with one installed package per case. The stand counts are set against the archive lists
// of fillScanRefdata: EDDL has 3 against 2, EGLL 3 against 120, and KABC 2 against an entry
// without a count.
class AirportScanLinks : public ScanFolderTest {
protected:
    // The base class must run first: it makes the test's folder the working folder, and tbloFolder
    // and airportsFolder are relative to that.
    void SetUp() override {
        ScanFolderTest::SetUp();
        community = folder / "sim" / "Community";
        fs::create_directories(tbloFolder);
        // The options and the two task variables live outside the fixture, so values left by an
        // earlier test would otherwise change this scan.
        gf_airportScanOptions() = AirportScanOptions{};
        runningScanTasks = 0;
        scanTaskLimit = 2;
        writeAirportBgl(community / "bigsky-kabc" / "scenery" / "KABC.bgl", "KABC", 2);
        writeAirportBgl(community / "aerosoft-eddl" / "scenery" / "EDDL.bgl", "EDDL", 3);
        writeAirportBgl(community / "aerosoft-egll" / "scenery" / "EGLL.bgl", "EGLL", 3);
        writeAirportBgl(community / "asobo-airport-eddk" / "scenery" / "EDDK.bgl", "EDDK", 2);
        writeAirportBgl(community / "microsoft-airport-eddm" / "scenery" / "EDDM.bgl", "EDDM", 2);
        writeAirportBgl(community / "unknown-loww" / "scenery" / "LOWW.bgl", "LOWW", 2);
    }
    // Runs the scan and then takes a copy of its log. Files, lists and the simulator choice have
    // to be set before this call, and `text` stays empty until it.
    void scan() {
        gf_runAirportScan({community});
        text = readFile(gf_airportsScanLogPath());
    }
    // The path is relative, so it points into the test's folder only while SetUp's change of
    // working folder holds.
    static fs::path thirdParty(const std::string& name) { return airportsFolder / "my_thirdparty" / name; }
    static fs::path simaddon(const std::string& name) { return airportsFolder / "my_simaddon" / name; }

    fs::path community;
    std::string text;
};

TEST_F(AirportScanLinks, Msfs2020LinksAndGeneratesWhereTheArchiveHasFewer) {
    scan();
    // Big Sky KABC: an entry without digits links with an archived count of 0.
    EXPECT_EQ(readFile(thirdParty("KABC.txt")), "archive/thirdparty/Big%20Sky/KABC.xml\n");
    // This message goes to the program log, while the stand comparison below is in the scan's own
    // log; hence logText() here and `text` there.
    EXPECT_THAT(logText(), HasSubstr("Big Sky KABC KABC invalid number"));
    EXPECT_THAT(text, HasSubstr("===> KABC has 2 parkpos while archived one has 0"));
    // EDDL has 3 stands, the archive 2: linked and generated; the generated file is packed
    // for offline learning and then removed beside its link.
    EXPECT_EQ(readFile(thirdParty("EDDL.txt")), "archive/thirdparty/Aerosoft/EDDL.xml\n");
    // Linking has to be reported before the comparison, and the comparison before the generation.
    // Only the order is checked, because the scan may mix in lines of other airports.
    EXPECT_TRUE(lf_linesInOrder(
        text, {"thirdparty airport EDDL linked to archive/thirdparty/Aerosoft/EDDL.xml",
               "===> EDDL has 3 parkpos while archived one has 2", "Generated EDDL.xml: 3 positions"}));
    EXPECT_FALSE(fs::exists(thirdParty("EDDL.xml")));
    // EGLL: 120 archived, 3 installed: linked only.
    EXPECT_TRUE(fs::exists(thirdParty("EGLL.txt")));
    EXPECT_THAT(text, Not(HasSubstr("Generated EGLL.xml")));
    // The maker's own airports: EDDK archived (link, no file), EDDM not archived (generated).
    EXPECT_EQ(readFile(simaddon("EDDK.txt")), "archive/simaddon/EDDK.xml\n");
    // A simaddon in the archive gets its link alone, without a generated file beside it.
    EXPECT_FALSE(fs::exists(simaddon("EDDK.xml")));
    EXPECT_THAT(text, HasSubstr("EDDM does not exist as simaddon"));
    // Without a link beside it the generated file stays in place, unlike that of EDDL.
    EXPECT_TRUE(fs::exists(simaddon("EDDM.xml")));
    // No publisher: generated, with the package-relative BGL path.
    pugi::xml_document lowW;
    // An assertion, since the parameter checks below mean nothing on a document that did not load.
    ASSERT_TRUE(lowW.load_file(thirdParty("LOWW.xml").c_str()));
    EXPECT_EQ(gf_findStringParameter(lowW, "BGLpath"), "Community/unknown-loww/scenery/LOWW.bgl");
    EXPECT_EQ(gf_findStringParameter(lowW, "publisher"), "");
    // The test airport lies at 30480 mm; divided by 304.8 mm per foot this gives 100.
    EXPECT_EQ(gf_findIntParameter(lowW, "altitude"), 100);
    EXPECT_EQ(gf_findIntParameter(lowW, "num_parkpos"), 2);
}

TEST_F(AirportScanLinks, Msfs2024KeepsLinkedAirportsUnread) {
    // SetUp has chosen 2020, so the choice is changed after it and before the scan. From here
    // g_thirdParties24 counts, which holds EGLL alone.
    gf_setSimulatorChoice(false);
    scan();
    // The 2024 list lacks EDDL: generated, not linked; EGLL is linked and not read.
    EXPECT_THAT(text, HasSubstr("thirdparty Aerosoft EDDL does not exist"));
    EXPECT_FALSE(fs::exists(thirdParty("EDDL.txt")));
    EXPECT_TRUE(fs::exists(thirdParty("EGLL.txt")));
    // A read airport whose count differs is reported as "EGLL has 3 parkpos ...", so the missing
    // text shows that the BGL was not read.
    EXPECT_THAT(text, Not(HasSubstr("EGLL has")));
    // KABC's publisher has no 2024 entry at all.
    EXPECT_THAT(text, HasSubstr("thirdparty Big Sky KABC does not exist"));
    EXPECT_TRUE(fs::exists(simaddon("EDDK.txt")));
}

TEST_F(AirportScanLinks, ALinkThatCannotBeWrittenLeavesTheAirportUnlinked) {
    // writeBytes creates the parent folders, which turns EGLL.txt into a folder with a file in it.
    // Opening that path for writing then fails.
    writeBytes(thirdParty("EGLL.txt") / "in-the-way", "x");
    scan();
    EXPECT_THAT(text,
                HasSubstr("===> link file airports/my_thirdparty/EGLL.txt could not be written, not linked"));
    EXPECT_THAT(text, Not(HasSubstr("thirdparty airport EGLL linked")));
    // With 120 archived stands against 3 a linked EGLL gets no file. The failed link makes it
    // count as unlinked, so its stands are generated after all.
    EXPECT_THAT(text, HasSubstr("Generated EGLL.xml: 3 positions"));
}

TEST_F(AirportScanLinks, PublishersWithAnyCharactersOfANameAreLinked) {
    // Added after SetUp, which assigns these lists anew. The archived count of 9 is above the 2
    // installed stands, so both airports are linked and nothing is generated for them.
    g_publisherGroups.push_back({"Ridge & Vale", "ridge-vale"});
    g_publisherGroups.push_back({"M\xC3\xB8ller (O'Hara+)", "moeller"});
    g_thirdParties20.push_back({"Ridge & Vale", {"EDLW9"}});
    g_thirdParties20.push_back({"M\xC3\xB8ller (O'Hara+)", {"KMCI9"}});
    writeAirportBgl(community / "ridge-vale-edlw" / "scenery" / "EDLW.bgl", "EDLW", 2);
    writeAirportBgl(community / "moeller-kmci" / "scenery" / "KMCI.bgl", "KMCI", 2);
    scan();
    // Only the space is escaped, as %20. The ampersand here, and the quote, brackets, plus sign
    // and UTF-8 bytes below, go into the link unchanged.
    EXPECT_EQ(readFile(thirdParty("EDLW.txt")), "archive/thirdparty/Ridge%20&%20Vale/EDLW.xml\n");
    EXPECT_EQ(readFile(thirdParty("KMCI.txt")), "archive/thirdparty/M\xC3\xB8ller%20(O'Hara+)/KMCI.xml\n");
    EXPECT_THAT(text,
                HasSubstr("thirdparty airport EDLW linked to archive/thirdparty/Ridge%20&%20Vale/EDLW.xml"));
    for (const char* linked : {"EDLW", "KMCI"})
        EXPECT_FALSE(fs::exists(thirdParty(std::string(linked) + ".xml"))) << linked;
}

TEST_F(AirportScanLinks, FolderNamesInAnotherCodePageAreWrittenAsUtf8) {
    // A package folder named in Windows-1252 ("caf\xE9") inside one named in UTF-8.
    writeAirportBgl(community / "gr\xC3\xBC\xC3\x9F" / "caf\xE9" / "scenery" / "KMCI.bgl", "KMCI", 2);
    scan();
    const std::string generatedFile = readFile(thirdParty("KMCI.xml"));
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(generatedFile.c_str()));
    // The single byte E9 becomes C3 A9, while the folder already in UTF-8 keeps its bytes.
    // Converting the whole path from Windows-1252 would encode that one twice: C3 BC would grow to
    // four bytes.
    EXPECT_EQ(gf_findStringParameter(document, "BGLpath"),
              "Community/gr\xC3\xBC\xC3\x9F/caf\xC3\xA9/scenery/KMCI.bgl");
    // One unconverted byte would spoil the whole text, so the complete file and the complete log
    // are decoded, not just the path.
    EXPECT_NO_THROW(utf8_to_wide(generatedFile));
    EXPECT_NO_THROW(utf8_to_wide(text));
    EXPECT_THAT(text, HasSubstr("Try to find publisher in: " + community.string() +
                                "/gr\xC3\xBC\xC3\x9F/caf\xC3\xA9/scenery/KMCI.bgl"));
}

TEST_F(AirportScanLinks, GeneratedStandsAreSortedByIdBytes) {
    vfx::BglAirport airport = airportWithStands("LOWW", 0);
    airport.helipads.push_back({48.11, 16.57, 20.0f});
    // The pairs are out of order on purpose, so the sorted result cannot come from the order in
    // the file. They give the ids A2, A10, 9, 10 and r1.
    for (const auto& [code, number] :
         {std::pair{12, 2}, std::pair{12, 10}, std::pair{0, 9}, std::pair{0, 10}, std::pair{1, 1}}) {
        vfx::BglParking p;
        p.nameCode = code;
        p.number = number;
        // Code and number both shift the latitude, so no two stands share a position: 12 and 2
        // give 48.1032, 0 and 9 give 48.109.
        p.lat = 48.1 + number * 0.001 + code * 0.0001;
        p.lon = 16.5;
        airport.parkings.push_back(p);
    }
    vfx::BglFile file;
    file.airports.push_back(airport);
    // Same path as the LOWW file from SetUp, which this replaces; the scan sees one LOWW.
    writeBytes(community / "unknown-loww" / "scenery" / "LOWW.bgl", vfx::gf_bglFileBytes(file));
    scan();
    EXPECT_THAT(text, HasSubstr("Generated LOWW.xml: 6 positions, of which 1 helipad\n"));
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(thirdParty("LOWW.xml").c_str()));
    std::vector<std::string> ids;
    for (const pugi::xml_node parkpos : document.child("root").child("parkpositions").children("parkpos"))
        ids.push_back(parkpos.attribute("id").value());
    // Bytes are compared, not numbers: "10" comes before "9" and "A10" before "A2". Digits precede
    // capitals, and capitals precede small letters.
    EXPECT_THAT(ids, ElementsAre("10", "9", "A10", "A2", "helipad1", "r1"));
}

TEST_F(AirportScanLinks, ArchiveEntries) {
    Apf apf;
    apf.icao = "EGLL";
    std::int32_t count = -1;
    // An entry must begin with the full code. "EGL" is too short and "EGLK120" differs in the
    // fourth letter, so both leave the count at its start value of -1.
    EXPECT_FALSE(matchArchivedEntry("P", apf, count, "EGL"));
    EXPECT_FALSE(matchArchivedEntry("P", apf, count, "EGLK120"));
    EXPECT_EQ(count, -1);
    EXPECT_TRUE(matchArchivedEntry("P", apf, count, "EGLL120"));
    EXPECT_EQ(count, 120);
    // The code alone decides the match; a bad number is logged but still returns true. This is how
    // KABC gets linked without a count.
    EXPECT_TRUE(matchArchivedEntry("P", apf, count, "EGLL12x"));
    EXPECT_EQ(count, 120); // not a number: the count keeps its value
    EXPECT_THAT(logText(), HasSubstr("P EGLL EGLL12x invalid number"));
    // The path is kept from the "Official" folder on. Without such a folder, as below, only the
    // file name is left.
    EXPECT_EQ(gf_packageRelativeBglPath("/home/user/sim/Official/OneStore/a/b.bgl"),
              "Official/OneStore/a/b.bgl");
    EXPECT_EQ(gf_packageRelativeBglPath("/home/user/addons/b.bgl"), "b.bgl");
}

} // namespace
} // namespace vrn::test
