// The offline-learning zip: which generated files are packed, what the zip holds, how the user
// is told, and zips that cannot be made.
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/window_state.h"
#include "core/zip_archive.h"
#include "stands/tblo_zip.h"
#include "stands_test_support.h"
#include "test_airport_scan_support.h"

namespace vrn::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

namespace fs = std::filesystem;

// Fixture for packing without a scan: the generated files are written by hand, and a recording
// window shows what the user would be told.
class AirportScanZip : public ScanFolderTest {
protected:
    // The base class comes first, as tbloFolder is relative to the working folder it sets. The
    // counter is global and would otherwise keep the number from an earlier test.
    void SetUp() override {
        ScanFolderTest::SetUp();
        fs::create_directories(tbloFolder);
        window = std::make_shared<vrn::testing::RecordingWindowActions>();
        gf_setWindowActions(window);
        Config config;
        config.supportMail = "stands@vorn.example";
        gf_setConfig(config);
        g_tbloAirportCount = 0;
    }
    // The window and the configuration are global and are put back before the base class leaves
    // the test's folder.
    void TearDown() override {
        gf_setWindowActions(nullptr);
        gf_setConfig(Config{});
        ScanFolderTest::TearDown();
    }
    // Writes a stand file with the given parameters and no stands, since these tests vary the
    // parameters and not the positions.
    static void generated(const std::string& name, const std::string& parameters) {
        writeBytes(airportsFolder / "my_thirdparty" / name, "<?xml version=\"1.0\"?><root><parameters>" +
                                                                parameters +
                                                                "</parameters><parkpositions/></root>\n");
    }
    static std::string parameter(const char* name, const char* value) {
        return fmt::format(R"(<parameter name="{}" value="{}"/>)", name, value);
    }
    // An unreadable zip gives an empty list, so comparing with the expected names fails for a
    // missing zip as well as for an empty one.
    static std::vector<std::string> zipEntries() {
        ZipArchive zip;
        std::vector<std::string> names;
        if (!zip.openRead(tbloFolder / "tblo.zip"))
            return names;
        for (const ZipEntry& entry : zip.entries())
            names.push_back(entry.name);
        return names;
    }
    std::shared_ptr<vrn::testing::RecordingWindowActions> window;
};

// One file for each way to pass or fall out: a link beside it, a manufacturer instead of a
// publisher, a manufacturer too short, a name of three letters, and a code outside g_airportCodes.
TEST_F(AirportScanZip, PacksFilesWorthLearning) {
    generated("EDDL.xml", parameter("publisher", "Aerosoft"));
    writeBytes(airportsFolder / "my_thirdparty" / "EDDL.txt", "archive/thirdparty/Aerosoft/EDDL.xml\n");
    generated("EDLW.xml", parameter("publisher", "") + parameter("manufacturer", "Abcd"));
    generated("KMCI.xml", parameter("publisher", "Big Sky"));
    generated("LOWW.xml", parameter("publisher", "") + parameter("manufacturer", "Abc"));
    generated("XYZ.xml", parameter("publisher", "Aerosoft"));
    generated("ZZZZ.xml", parameter("publisher", "Aerosoft"));

    const std::vector<std::string> codes = gf_listThirdPartyXmlFiles();
    // Listing goes by the file name, so XYZ is dropped here. LOWW and ZZZZ are still in the list
    // and are sorted out during packing.
    EXPECT_THAT(codes, UnorderedElementsAre("EDDL", "EDLW", "KMCI", "LOWW", "ZZZZ"));
    gf_packUnknownAirports(codes);

    // Five codes went in; LOWW and ZZZZ fall out, which leaves 3, the number in the counter and in
    // the log. The order is left open because folder listings have none.
    EXPECT_THAT(zipEntries(), UnorderedElementsAre("EDDL.xml", "EDLW.xml", "KMCI.xml"));
    EXPECT_EQ(g_tbloAirportCount.load(), 3u);
    EXPECT_TRUE(window->called("enableButton(2,true)"));
    // The linked airport's generated file is gone; the others stay for the engine.
    EXPECT_FALSE(fs::exists(airportsFolder / "my_thirdparty" / "EDDL.xml"));
    EXPECT_TRUE(fs::exists(airportsFolder / "my_thirdparty" / "EDLW.xml"));
    EXPECT_TRUE(fs::exists(airportsFolder / "my_thirdparty" / "LOWW.xml"));
    // Only the zip is left in tblo.
    EXPECT_EQ(gf_countFiles(tbloFolder), 1u);
    const std::string log = logText();
    EXPECT_THAT(log, HasSubstr("[zip] Added 3 files, ok_close=true, exists=true, size="));
    EXPECT_THAT(log, HasSubstr("EDDL copied to tblo/EDDL.xml"));
    EXPECT_THAT(log, HasSubstr("\n\nPlease mail " + fs::absolute(tbloFolder / "tblo.zip").string() +
                               " to stands@vorn.example"));
}

TEST_F(AirportScanZip, OnePublishersKmciIsRemovedNotPacked) {
    // KMCI is a served airport and its file names a publisher, so the general rules would pack it,
    // as they do for another publisher's KMCI in the test above.
    generated("KMCI.xml", parameter("publisher", "TropicalSim"));
    gf_packUnknownAirports(gf_listThirdPartyXmlFiles());
    EXPECT_FALSE(fs::exists(airportsFolder / "my_thirdparty" / "KMCI.xml"));
    EXPECT_EQ(g_tbloAirportCount.load(), 0u);
    EXPECT_THAT(logText(),
                HasSubstr("All your third party airports are recognised, no off line learning needed."));
    // With nothing packed the window is not called at all, so the button is not enabled.
    EXPECT_TRUE(window->calls.empty());
}

TEST_F(AirportScanZip, AZipThatCannotBeWrittenIsNotAnnounced) {
    generated("EDDL.xml", parameter("publisher", "Aerosoft"));
    // A folder with a file in it takes the place of the zip, so the zip cannot be created there.
    writeBytes(tbloFolder / "tblo.zip" / "in-the-way", "x");
    gf_packUnknownAirports(gf_listThirdPartyXmlFiles());
    // One airport was ready to be packed, but the counter stays at 0, since it counts only what
    // reached a zip.
    EXPECT_EQ(g_tbloAirportCount.load(), 0u);
    EXPECT_TRUE(window->calls.empty());
    const std::string log = logText();
    EXPECT_THAT(log, HasSubstr("==> Zippen TBLO folder failed"));
    EXPECT_THAT(log, Not(HasSubstr("Please mail")));
    // The copy in tblo is removed after a failure too, so it cannot slip into a later zip.
    EXPECT_FALSE(fs::exists(tbloFolder / "EDDL.xml"));
}

TEST_F(AirportScanZip, ReadsFilesWhole) {
    // The length 3 is given explicitly; without it the string would end at the zero byte and the
    // test would check only "a".
    writeBytes(folder / "bytes.bin", std::string("a\0b", 3));
    EXPECT_EQ(gf_readFileBytes(folder / "bytes.bin"), std::string("a\0b", 3));
    // A missing file gives no value rather than an empty string, so callers can tell it from an
    // empty file.
    EXPECT_EQ(gf_readFileBytes(folder / "missing.bin"), std::nullopt);
    // SetUp has created tblo, so it is removed here to reach the case where there is no folder to
    // zip.
    fs::remove_all(tbloFolder);
    EXPECT_FALSE(gf_zipTbloFolder(tbloFolder / "tblo.zip"));
    EXPECT_THAT(logText(), HasSubstr("[zip] Not a directory: tblo"));
}

} // namespace
} // namespace vrn::test
