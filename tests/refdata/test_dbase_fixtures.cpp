// The reference data that vorn-fixtures writes is what the readers expect.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "core/xml.h"
#include "refdata/airports.h"
#include "refdata/dbase_lookup.h"
#include "refdata/decrypt.h"
#include "test_dbase_support.h"

namespace vrn::test {
namespace {

// Runs the vorn-fixtures program and feeds its output to the real readers, so a change of format
// on either side shows up here. The airport list is cleared in addition to what DbaseTest does,
// because these tests read both kinds of data.
class FixturesTest : public DbaseTest {
protected:
    void SetUp() override {
        DbaseTest::SetUp();
        gf_clearAirports();
        // A skip in SetUp keeps the test body from running, while TearDown still does its cleanup.
        if (!std::filesystem::exists(fixtures))
            GTEST_SKIP() << "vorn-fixtures not built";
    }
    void TearDown() override {
        gf_clearAirports();
        DbaseTest::TearDown();
    }

    // Runs vorn-fixtures through the shell with extra environment assignments; its exit code.
    int run(const std::string& arguments, const std::string& environment = "") {
        // The assignments stand before the program name, so the shell sets them for this one call
        // only. The parts are joined without quotes, so paths passed in must not contain blanks.
        // Error output is discarded.
        const int status =
            std::system((environment + " " + fixtures.string() + " " + arguments + " 2>/dev/null").c_str());
        // -1 cannot be a real exit code, so a run ended by a signal is never mistaken for success.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::filesystem::path fixtures = std::filesystem::path(VORN_BIN_DIR) / "vorn-fixtures";
};

TEST_F(FixturesTest, ReferenceDataReadsCompletely) {
    ASSERT_EQ(run("reference-data --key " + std::string(testKeyHex) + " " + input.string()), 0);
    // The plain copies are written too; the readers replace and remove them.
    ASSERT_TRUE(gf_readDbase(input));
    EXPECT_FALSE(std::filesystem::exists(input / "dbase.xml"));
    for (const auto* airline : {"DLH", "BAW", "UAE", "EWG", "RYR", "ZZZ", "PVT"})
        EXPECT_TRUE(gf_isKnownAirline(airline)) << airline;
    for (const auto* type : {"A320", "A20N", "B738", "B77W", "A388", "CRJ9"})
        EXPECT_TRUE(gf_isKnownType(type)) << type;
    EXPECT_EQ(gf_aircraftCategory("A388"), AcCategory::Heavy);
    // An entry that the replay of captured traffic relies on, unlike the plain samples above.
    EXPECT_EQ(gf_airlineOfReg("A6-EUA"), "UAE"); // the captured traffic around EDDL
    // The record is found without its hyphen, because the lookup tries D-AIZA as one of the
    // variants.
    EXPECT_EQ(gf_lookupReg("DAIZA")->type, "A320");
    EXPECT_GT(gf_halfWingspan("A388"), gf_halfWingspan("A320"));
    EXPECT_FALSE(g_similarGroups.empty());

    ASSERT_TRUE(gf_readAirports(input));
    EXPECT_FALSE(std::filesystem::exists(input / "airports.xml"));
    const auto eddl = gf_findAirport("EDDL");
    ASSERT_TRUE(eddl.has_value());
    EXPECT_NEAR(eddl->position.latitude, 51.29, 0.01);
    EXPECT_NEAR(eddl->position.longitude, 6.77, 0.01);
    // Asked from the airport's own position the distance is zero, well within the 5 nm limit.
    EXPECT_EQ(gf_closestAirport(eddl->position)->code, "EDDL");
    // Neither reader may have warned, so the generated data has no skipped or repeated entries.
    EXPECT_EQ(logText().find("==> "), std::string::npos);

    // The program also wrote a plain copy. Removing it first makes sure that the document loaded
    // below is the decrypted one.
    std::filesystem::remove(input / "AIG-regcodes.xml");
    ASSERT_TRUE(gf_streamDecrypt(input / "AIG-regcodes.enc", input / "AIG-regcodes.xml"));
    pugi::xml_document regcodes;
    ASSERT_TRUE(regcodes.load_file((input / "AIG-regcodes.xml").c_str()));
    EXPECT_TRUE(gf_readXmlMeta(regcodes).has_value());
    // In pugixml a missing child gives an empty node, so the chain ends in false if any level is
    // absent.
    EXPECT_TRUE(regcodes.child("root").child("AIG-regcodes").child("livery"));
}

TEST_F(FixturesTest, LargeReferenceDataAddsRegistrationsOverTheGivenTitles) {
    writeFile(folder / "titles.txt", "Title One\nTitle Two\n");
    ASSERT_EQ(run("reference-data --key " + std::string(testKeyHex) +
                  " --registrations 1000 --regcode-titles " + (folder / "titles.txt").string() + " " +
                  input.string()),
              0);
    ASSERT_TRUE(gf_readDbase(input));
    EXPECT_TRUE(gf_lookupReg("ZQ-AAAAA").has_value());
    // The five letters count in base 26 with A as 0: B, M and L give 1 * 676 + 12 * 26 + 11 = 999,
    // the 1000th number from zero. AABMM would be the next one.
    EXPECT_TRUE(gf_lookupReg("ZQ-AABML").has_value()); // the 1000th
    EXPECT_FALSE(gf_lookupReg("ZQ-AABMM").has_value());
    EXPECT_EQ(gf_lookupReg("DAIZA")->type, "A320"); // the fixture registrations stay

    std::filesystem::remove(input / "AIG-regcodes.xml");
    ASSERT_TRUE(gf_streamDecrypt(input / "AIG-regcodes.enc", input / "AIG-regcodes.xml"));
    pugi::xml_document regcodes;
    ASSERT_TRUE(regcodes.load_file((input / "AIG-regcodes.xml").c_str()));
    std::size_t regs = 0;
    std::string previous;
    for (const auto livery : regcodes.child("root").child("AIG-regcodes").children("livery")) {
        const std::string title = livery.attribute("title").value();
        EXPECT_NE(title, previous); // the reader refuses a title that repeats its predecessor
        previous = title;
        const std::string_view reg = livery.attribute("reg").value();
        // One livery can hold several registrations separated by commas, so "a,b,c" counts as 2 +
        // 1 = 3. Only the titles from titles.txt start this way, which leaves the fixture liveries
        // out of the sum.
        if (title.starts_with("Title "))
            regs += 1 + static_cast<std::size_t>(std::count(reg.begin(), reg.end(), ','));
    }
    EXPECT_EQ(regs, 1000u);
}

TEST_F(FixturesTest, EncryptTakesTheKeyFromTheEnvironmentOrTheArgument) {
    const std::string plain(10000, 'x');
    writeFile(folder / "plain.txt", plain);
    ASSERT_EQ(run("encrypt --key " + std::string(testKeyHex) + " " + (folder / "plain.txt").string() + " " +
                  (input / "a.enc").string()),
              0);
    ASSERT_TRUE(gf_streamDecrypt(input / "a.enc", folder / "a.txt"));
    EXPECT_EQ(readFile(folder / "a.txt"), plain);

    const auto plainPath = (folder / "plain.txt").string();
    // No key argument here, so the key can only come from the environment.
    ASSERT_EQ(run("encrypt " + plainPath + " " + (input / "b.enc").string(),
                  "VORN_DATA_KEY=" + std::string(otherKeyHex)),
              0);
    // The reader still has the test key, so the check must fail. After the switch to the other key
    // the same file passes, which proves which key was used.
    EXPECT_FALSE(gf_checkDataFile(input / "b.enc"));
    setKey(otherKeyHex);
    EXPECT_TRUE(gf_checkDataFile(input / "b.enc"));

    // Without a key nothing is written.
    EXPECT_NE(run("encrypt " + plainPath + " " + (input / "c.enc").string(), "VORN_DATA_KEY="), 0);
    EXPECT_FALSE(std::filesystem::exists(input / "c.enc"));
}

} // namespace
} // namespace vrn::test
