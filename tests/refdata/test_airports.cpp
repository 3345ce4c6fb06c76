/*
 * Checks how an encrypted airport list becomes the global g_airports, and how airports are then
 * looked up by code or by distance. Most tests encrypt plain XML into airports.enc and call
 * gf_readAirports, which decrypts to airports.xml, parses it, removes it and leaves a sorted list.
 * The closest-airport tests fill g_airports directly and steer the choice through a replaceable
 * stand lookup. The list, the state of having been read and the lookup are global, so the fixture
 * resets them around each test.
 */
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/error.h"
#include "core/geo.h"
#include "refdata/airports.h"
#include "test_decrypt_support.h"

namespace vrn::test {
namespace {

using ::testing::HasSubstr;

class AirportsTest : public RefdataTest {
protected:
    void SetUp() override {
        RefdataTest::SetUp();
        // Clearing also forgets that a read was completed. Otherwise gf_readAirports would answer
        // from an earlier test's read and ignore the file written by this one.
        gf_clearAirports();
        gf_setClosestStandLookup(nullptr);
    }
    void TearDown() override {
        gf_clearAirports();
        // A test may install a lambda that refers to its own local variables. Those are gone once
        // the test body has ended, so the lookup must not outlive it.
        gf_setClosestStandLookup(nullptr);
        RefdataTest::TearDown();
    }

    // Wraps the given airport elements into a complete document. The result is that of
    // gf_readAirports: true with at least one airport, false for an empty list. After a completed
    // read the new file is ignored until gf_clearAirports is called.
    bool readAirportsText(const std::string& airports) {
        writeFile(input / "airports.enc",
                  encryptBytes("<?xml version=\"1.0\"?><root><airports>" + airports + "</airports></root>"));
        return gf_readAirports(input);
    }

    // Takes the whole document, so that broken or incomplete ones can be tried. Only
    // UserErrorException becomes text; another exception type leaves the helper and fails the
    // test.
    std::string readAirportsError(const std::string& plain) {
        writeFile(input / "airports.enc", encryptBytes(plain));
        try {
            gf_readAirports(input);
        } catch (const UserErrorException& e) {
            return e.what();
        }
        // A normal return gives a text that matches none of the expected messages, so a missing
        // exception shows up in the comparison.
        return "no exception";
    }
};

TEST_F(AirportsTest, ReadsSortsAndChecksEveryAirport) {
    // Nine elements go in and four come out. EXLA lacks lat, EXAL lacks alt, EXIA lacks iata, and
    // NOC and EMP have no usable code. An empty iata passes, as ETNN shows, while an empty code
    // counts as missing. An absent or unreadable stands value does not drop an airport.
    ASSERT_TRUE(readAirportsText(R"(
      <airport code="EDDL" iata="DUS" lat="51.289453" lon="6.766775" alt="147" stands="2"/>
      <airport code="EDDK" iata="CGN" lat="50.865917" lon="7.142744" alt="302"/>
      <airport code="ETNN" iata="" lat="50.83" lon="6.65" alt="443" stands="x"/>
      <airport code="EXLA" iata="XLA" lon="6" alt="1" stands="0"/>
      <airport code="EXAL" iata="XAL" lat="5" lon="6" stands="0"/>
      <airport code="EXIA" lat="5" lon="6" alt="1" stands="0"/>
      <airport iata="NOC" lat="5" lon="6" alt="1" stands="0"/>
      <airport code="" iata="EMP" lat="5" lon="6" alt="1" stands="0"/>
      <airport code="EXNN" iata="XNN" lat="north" lon="6" alt="high" stands="1"/>)"));
    // The decrypted copy exists only during the read and must not stay beside the encrypted file.
    EXPECT_FALSE(std::filesystem::exists(input / "airports.xml"));

    // Has to stop the test on a mismatch, since the lines below index up to g_airports[3].
    ASSERT_EQ(g_airports.size(), 4u);
    EXPECT_EQ(g_airports[0].code, "EDDK");
    EXPECT_EQ(g_airports[1].code, "EDDL");
    EXPECT_EQ(g_airports[2].code, "ETNN");
    EXPECT_EQ(g_airports[3].code, "EXNN");
    EXPECT_EQ(g_airports[0].stands, 0); // missing: still taken
    EXPECT_EQ(g_airports[2].stands, 0); // not a number
    // Only the presence of lat, lon and alt is required. Text that is no number gives 0, so
    // "north" becomes latitude 0.0 and EXNN stays in the list.
    EXPECT_EQ(g_airports[3].position, (LatLon{0.0, 6.0}));
    EXPECT_EQ(g_airports[3].alt, 0.0);

    const auto eddl = gf_findAirport("EDDL");
    ASSERT_TRUE(eddl.has_value());
    EXPECT_EQ(eddl->iata, "DUS");
    EXPECT_DOUBLE_EQ(eddl->position.latitude, 51.289453);
    EXPECT_DOUBLE_EQ(eddl->alt, 147.0);
    EXPECT_EQ(eddl->stands, 2);
    EXPECT_EQ(eddl->displayName(), "EDDL (DUS)");
    // With an empty IATA the brackets are left out, not printed empty.
    EXPECT_EQ(gf_findAirport("ETNN")->displayName(), "ETNN");
    EXPECT_FALSE(gf_findAirport("EXLA").has_value());
    EXPECT_FALSE(gf_findAirport("").has_value());
    EXPECT_TRUE(gf_isKnownAirport("EDDK"));
    EXPECT_FALSE(gf_isKnownAirport("EXIA"));
    EXPECT_FALSE(gf_isKnownAirport(""));

    const auto log = logText();
    EXPECT_THAT(log, HasSubstr("==> Missing stands for airport 'EDDK'\n"));
    EXPECT_THAT(log, HasSubstr("==> Missing latLons for airport 'EXLA'\n"));
    EXPECT_THAT(log, HasSubstr("==> Missing alt for airport 'EXAL'\n"));
    EXPECT_THAT(log, HasSubstr("==> Missing IATA for airport 'EXIA'\n"));
    // Without a code the message falls back to the IATA text, the one name left to find the
    // element by.
    EXPECT_THAT(log, HasSubstr("==> Missing code for airport with IATA 'NOC'\n"));
    EXPECT_THAT(log, HasSubstr("==> Missing code for airport with IATA 'EMP'\n"));
    // Counts the airports kept, not the nine elements in the file.
    EXPECT_THAT(log, HasSubstr("4 airports read\n"));
}

// Numbers are read as strtod reads them, whatever their spelling; an attribute given twice counts
// by its first value.
TEST_F(AirportsTest, NumbersAndRepeatedAttributesReadAsTheXmlLibraryDoes) {
    // A leading blank and a plus sign are accepted, 0x10 is read as hexadecimal 16, 1e1 is 10, and
    // 12.5ft stops at the first letter and gives 12.5. In the third element lat 7, alt 1 and code
    // EXRA win over their later repeats 8, 2 and EXRB.
    ASSERT_TRUE(readAirportsText(R"(
      <airport code="EXNB" iata="XNB" lat=" 51.25" lon="+6.5" alt="0x10" stands="3"/>
      <airport code="EXNE" iata="XNE" lat="1e1" lon="-0.125" alt="12.5ft" stands="2"/>
      <airport lat="7" code="EXRA" iata="XRA" lat="8" lon="6" alt="1" alt="2" code="EXRB" stands="1"/>)"));
    // The three codes are already in sorted order, so each index below is also the position in the
    // file.
    ASSERT_EQ(g_airports.size(), 3u);
    EXPECT_EQ(g_airports[0].position, (LatLon{51.25, 6.5}));
    EXPECT_EQ(g_airports[0].alt, 16.0);
    EXPECT_EQ(g_airports[1].position, (LatLon{10.0, -0.125}));
    EXPECT_EQ(g_airports[1].alt, 12.5);
    EXPECT_EQ(g_airports[2].code, "EXRA");
    EXPECT_EQ(g_airports[2].position, (LatLon{7.0, 6.0}));
    EXPECT_EQ(g_airports[2].alt, 1.0);
}

// Needs a stable sort: with an unstable one the two EDDL entries could swap, and a lookup by code
// would then return the other airport.
TEST_F(AirportsTest, SortsByCodeInByteOrderAndEqualCodesKeepTheFileOrder) {
    // Each airport's IATA text is its position in the file.
    std::string list;
    int position = 0;
    for (const auto* code : {"EDDL", "LONGCODE2", "K1", "EDDK", "LONGCODE10", "EDD", "K1", "edda", "EDDL"})
        list += fmt::format(R"(<airport code="{}" iata="{}" lat="1" lon="2" alt="3" stands="0"/>)", code,
                            position++);
    ASSERT_TRUE(readAirportsText(list));
    std::vector<std::string> order;
    for (const auto& airport : g_airports)
        order.push_back(airport.code + "@" + airport.iata);
    // A prefix sorts first, so EDD precedes EDDK. Digits compare as characters, which puts
    // LONGCODE10 before LONGCODE2, and lower case follows upper case, so edda comes last. K1 from
    // positions 2 and 6 keeps that order.
    EXPECT_EQ(order, (std::vector<std::string>{"EDD@5", "EDDK@3", "EDDL@0", "EDDL@8", "K1@2", "K1@6",
                                               "LONGCODE10@4", "LONGCODE2@1", "edda@7"}));
    // Of two airports with one code, the first in the file is the one found.
    EXPECT_EQ(gf_findAirport("EDDL")->iata, "0");
}

TEST_F(AirportsTest, DisplayNameWithoutCode) {
    // The question mark stands in for an empty code; the IATA part follows the same rule as for
    // airports with a code.
    EXPECT_EQ((Airport{"", "DUS", {}, 0, 0}).displayName(), "? (DUS)");
    EXPECT_EQ((Airport{}).displayName(), "?");
}

TEST_F(AirportsTest, ReadsOncePerProcess) {
    ASSERT_TRUE(readAirportsText(R"(<airport code="EDDL" iata="DUS" lat="51" lon="6" alt="1" stands="0"/>)"));
    // A second call touches no file: not even a broken one.
    writeFile(input / "airports.enc", "broken");
    // True comes from the list already in memory, as the file now holds nothing that could be
    // decrypted.
    EXPECT_TRUE(gf_readAirports(input));
    EXPECT_EQ(g_airports.size(), 1u);

    // An empty list is a completed read too: false now and later.
    gf_clearAirports();
    // An airports element without children is not an error, so this returns false and does not
    // throw.
    EXPECT_FALSE(readAirportsText(""));
    // Read afresh, this document would yield one airport. The false below therefore shows that a
    // completed read is remembered separately from whether the list has entries.
    writeFile(
        input / "airports.enc",
        encryptBytes(
            R"(<root><airports><airport code="EDDL" iata="DUS" lat="51" lon="6" alt="1"/></airports></root>)"));
    EXPECT_FALSE(gf_readAirports(input));
}

TEST_F(AirportsTest, UnreadableListsThrowError88AndAreReadAgainLater) {
    const auto plainPath = (input / "airports.xml").string();
    // The message names airports.xml because the decrypted copy is what gets parsed. The parser's
    // own description follows, hence the substring match.
    EXPECT_THAT(readAirportsError("not xml <"), HasSubstr("88: " + plainPath + " not loaded: "));
    EXPECT_EQ(readAirportsError("<root><other/></root>"), "88: Missing <airports> root in: " + plainPath);
    // An airports element at the top of the document is not accepted; it has to be a child of the
    // root element.
    EXPECT_EQ(readAirportsError("<airports/>"), "88: Missing <airports> root in: " + plainPath);
    EXPECT_FALSE(std::filesystem::exists(plainPath));

    // Wrong key: the decryption's own line, then the load of the missing plain file fails.
    setKey(otherKeyHex);
    EXPECT_THAT(readAirportsError("<root><airports/></root>"),
                HasSubstr("88: " + plainPath + " not loaded: "));
    EXPECT_THAT(logText(), HasSubstr("gf_streamDecrypt exception: Decryption failed"));
    EXPECT_FALSE(std::filesystem::exists(plainPath));
    // Must come before the last read, which would otherwise fail for the key and say nothing about
    // retrying.
    setKey(testKeyHex);

    // The failures left the list unread: the next call reads the file.
    EXPECT_TRUE(readAirportsText(R"(<airport code="EDDL" iata="DUS" lat="51" lon="6" alt="1" stands="0"/>)"));
}

// Works on g_airports without any file, so the order of the entries is the one a test chooses and
// not the sorted one. The result of gf_closestAirport depends on that order.
class ClosestAirportTest : public AirportsTest {
protected:
    // Airports due north of the origin, at the given distances in nm, in this list order.
    void placeAirports(const std::vector<std::pair<std::string, double>>& airports) {
        // One degree of latitude is 60 nm, so 3 nm becomes 0.05 degrees north. Entries are
        // appended, so a test with several lists has to clear between them.
        for (const auto& [code, nm] : airports)
            g_airports.push_back(Airport{code, "", LatLon{nm / 60.0, 0.0}, 0.0, 0});
    }
    const LatLon origin{0.0, 0.0};
};

TEST_F(ClosestAirportTest, OnlyAirportsWithin5Nm) {
    EXPECT_FALSE(gf_closestAirport(origin).has_value());
    // The limit is inclusive: 5.0 nm is accepted and 5.01 nm is not.
    placeAirports({{"FAR1", 5.01}, {"EXAC", 5.0}});
    EXPECT_EQ(gf_closestAirport(origin)->code, "EXAC");
    g_airports.clear();
    placeAirports({{"FAR1", 5.01}});
    EXPECT_FALSE(gf_closestAirport(origin).has_value());
}

TEST_F(ClosestAirportTest, TheDisplacedBestIsTheNeighbour) {
    std::vector<std::string> asked;
    // Stands in for reading stand files: it fills in the stand's name and returns its distance in
    // nm, the smaller one winning. Recording the codes shows which airports were asked, and in
    // which order.
    gf_setClosestStandLookup([&](const Airport& airport, const LatLon&, std::string& standId) {
        asked.push_back(airport.code);
        standId = "GATE " + airport.code;
        return airport.code == "FARR" ? 0.1 : 0.5;
    });
    // Nearer one first: the farther one never becomes best, so there is no neighbour to ask about.
    placeAirports({{"NEAR", 3.0}, {"FARR", 4.0}});
    EXPECT_EQ(gf_closestAirport(origin)->code, "NEAR");
    EXPECT_TRUE(asked.empty());

    // Farther one first: it is displaced and becomes the neighbour, whose stand is closer.
    g_airports.clear();
    // The list is scanned in order. FARR is best at first, then NEAR at 3 nm replaces it and FARR
    // is remembered as the neighbour.
    placeAirports({{"FARR", 4.0}, {"NEAR", 3.0}});
    // The farther airport wins, because its stand at 0.1 nm is closer than the 0.5 nm of the stand
    // at NEAR.
    EXPECT_EQ(gf_closestAirport(origin)->code, "FARR");
    EXPECT_EQ(asked, (std::vector<std::string>{"NEAR", "FARR"}));
    const auto log = logText();
    EXPECT_THAT(log, HasSubstr("Airport NEAR is closest, neighbour is FARR\n"));
    // The stand distance is converted for the log: 0.1 nm times 1852 is 185.2, printed as 185
    // meters.
    EXPECT_THAT(log, HasSubstr("Airport NEAR is closest, but stand GATE FARR at neighbouring airport FARR is "
                               "closer at 185 meters ...\n"));
}

TEST_F(ClosestAirportTest, TheBestWinsWithoutACloserNeighbourStand) {
    // FARR comes first so that a neighbour exists at all. The same list serves the three lookups
    // tried below.
    placeAirports({{"FARR", 4.0}, {"NEAR", 3.0}});
    // No stand files anywhere (no lookup filled in yet): both are 100, the best is returned.
    EXPECT_EQ(gf_closestAirport(origin)->code, "NEAR");
    // Equal distances keep the best; a failing lookup counts as no stand file.
    gf_setClosestStandLookup([](const Airport&, const LatLon&, std::string&) { return 0.2; });
    EXPECT_EQ(gf_closestAirport(origin)->code, "NEAR");
    // Only the best airport's lookup fails. It then counts as 100, so the neighbour's 0.2 wins,
    // and the exception does not leave gf_closestAirport.
    gf_setClosestStandLookup([](const Airport& airport, const LatLon&, std::string&) -> double {
        if (airport.code == "NEAR")
            throw std::runtime_error("stand file broken");
        return 0.2;
    });
    EXPECT_EQ(gf_closestAirport(origin)->code, "FARR");
    EXPECT_THAT(logText(), HasSubstr("==> gf_readDestApfForClosestStand: stand file broken\n"));
}

} // namespace
} // namespace vrn::test
