// The publisher search through path words, publisher groups and the package's manifest.json, and
// the publisher information of generated stand files.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "stands/publisher_search.h"
#include "test_airport_scan_support.h"

namespace vrn::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

// Fixture that records the report of a search. GoogleTest builds a new object per test, so the
// manifest cache is shared by the searches of one test but not between tests.
class PublisherSearch : public ScanFolderTest {
protected:
    // The search of a file below Community/<package>/scenery, with its report.
    PublisherInfo search(const fs::path& bgl) {
        // `lines` holds the report of the latest search only, which lets the tests check its first
        // and last entries.
        lines.clear();
        return gf_searchPublisher(
            bgl, [this](std::string line) { lines.push_back(std::move(line)); }, cache);
    }
    // Writes the manifest, if there is one, and returns a BGL path three levels below it. The BGL
    // file itself is never created: the search works on the path alone.
    fs::path package(const std::string& name, const std::string& manifest,
                     const std::string& manifestName = "manifest.json") {
        const fs::path root = folder / "Community" / name;
        if (!manifest.empty())
            writeBytes(root / manifestName, manifest);
        return root / "scenery" / "world" / "airport.bgl";
    }
    ManifestCache cache;
    std::vector<std::string> lines;
};

TEST_F(PublisherSearch, PathWordsComeFirst) {
    // The manifest names another publisher, so the result shows that the path words win. The
    // report has just two lines because the manifest is not opened.
    const fs::path kjfk = package("microsoft-airport-kjfk", R"({"manufacturer":"Aerosoft"})");
    EXPECT_EQ(search(kjfk).publisher, "simaddon");
    EXPECT_THAT(lines, ElementsAre("\nTry to find publisher in: " + kjfk.string(),
                                   "from filename => publisher simaddon"));
    // Capitals in the folder name make no difference to the path words.
    EXPECT_EQ(search(folder / "Community" / "ASOBO-AIRPORT-EGLL" / "a.bgl").publisher, "simaddon");

    // Aliases of two groups: the group stored first wins.
    const PublisherInfo both = search(folder / "Community" / "justsim-aerosoft-eddl" / "a.bgl");
    // "justsim" comes first in the path, but the Aerosoft group is stored first, and that decides.
    EXPECT_EQ(both.publisher, "Aerosoft");
    EXPECT_EQ(lines.back(), "publisher 'Aerosoft' found");
    // The manufacturer is filled from a manifest, and none was read here.
    EXPECT_TRUE(both.manufacturer.empty());
}

TEST_F(PublisherSearch, ManifestNamesThePublisher) {
    // The manufacturer is tried first, then the creator. Null, an array and an object count as
    // empty text instead of an error, and unknown names appear in the report without giving a
    // publisher.
    const struct {
        const char* manifest;
        const char* publisher;
        const char* line;
    } cases[] = {
        {R"({"manufacturer":"Just Sim Studio","creator":"x"})", "JustSim",
         "from manifest.json: manufacturer 'Just Sim Studio' => publisher 'JustSim'"},
        {R"({"manufacturer":null,"creator":"BIGSKY team"})", "Big Sky",
         "from manifest.json: creator 'BIGSKY team' => publisher 'Big Sky'"},
        {R"({"manufacturer":[],"creator":{},"title":"t"})", "",
         "no valid info found in manifest about publisher, manufacturer:'', creator:'' "},
        {R"({"manufacturer":"Nobody","creator":"Someone"})", "",
         "no valid info found in manifest about publisher, manufacturer:'Nobody', creator:'Someone' "},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Every case gets a folder of its own, pkg0, pkg1 and so on. In a shared folder the cache
        // would answer with the first manifest.
        const fs::path bgl = package("pkg" + std::to_string(n++), c.manifest);
        const PublisherInfo info = search(bgl);
        EXPECT_EQ(info.publisher, c.publisher) << c.manifest;
        // Guards the access to lines[1] below. The report has at least the heading, the manifest
        // found and the outcome.
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[1],
                  (bgl.parent_path().parent_path().parent_path() / "manifest.json").string() + " found");
        EXPECT_THAT(lines.back(), HasSubstr(c.line));
    }
}

// A number or a boolean is an error, unlike null or an empty array. It ends the search at once: in
// the first case the creator "Aerosoft" is valid but is not used.
TEST_F(PublisherSearch, BadManifestsEndTheSearchWithoutPublisher) {
    const struct {
        const char* manifest;
        const char* error;
    } cases[] = {
        {R"({"manufacturer":42,"creator":"Aerosoft"})", "type must be string, but is number"},
        {R"({"manufacturer":true})", "type must be string, but is boolean"},
        {R"({"manufacturer":)", "parse error"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const PublisherInfo info = search(package("bad" + std::to_string(n++), c.manifest));
        EXPECT_TRUE(info.publisher.empty());
        EXPECT_THAT(lines, Contains(HasSubstr("exception in gf_searchManifest: "))) << c.manifest;
        EXPECT_THAT(lines, Contains(HasSubstr(c.error)));
        EXPECT_EQ(lines.back(), "===> No publisher found");
    }
}

TEST_F(PublisherSearch, ManifestNamesAndEncodings) {
    // Manifest.json is not found by name: the walk goes on upward to the Community folder's one.
    writeBytes(folder / "Community" / "manifest.json", R"({"creator":"aerosoft"})");
    // Had Manifest.json been read, the answer would be JustSim; Aerosoft can only come from the
    // folder above. The name is compared with its case.
    EXPECT_EQ(search(package("capital", R"({"creator":"JustSim"})", "Manifest.json")).publisher, "Aerosoft");
    // A JSON value that is not an object is no manifest: the walk goes on.
    EXPECT_EQ(search(package("array", "[1,2]")).publisher, "Aerosoft");

    // A UTF-16 manifest is read.
    const std::u16string wide = u"\uFEFF{\"manufacturer\": \"Just Sim\"}";
    // The bytes are passed with their length, two per character, because ASCII text in UTF-16 is
    // full of zero bytes that would end a C string. The leading FEFF marks the byte order.
    EXPECT_EQ(
        search(package("wide", std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2)))
            .publisher,
        "JustSim");
}

TEST_F(PublisherSearch, NoManifestUpToTheRoot) {
    // No folder on the way up holds a manifest, so the report consists of the heading and the
    // outcome, with no "found" line between.
    const PublisherInfo info = search(folder / "Addons" / "scenery" / "x.bgl");
    EXPECT_TRUE(info.publisher.empty());
    EXPECT_THAT(lines, ElementsAre(HasSubstr("Try to find publisher in"), "===> No publisher found"));
}

TEST_F(PublisherSearch, ManifestIsReadOncePerFolder) {
    const fs::path bgl = package("cached", R"({"manufacturer":"Aerosoft"})");
    EXPECT_EQ(search(bgl).publisher, "Aerosoft");
    // The file changes between the two searches, yet the second still answers Aerosoft. A changed
    // manifest is noticed only with a new cache.
    writeBytes(folder / "Community" / "cached" / "manifest.json", R"({"manufacturer":"JustSim"})");
    EXPECT_EQ(search(bgl).publisher, "Aerosoft");
    // The "found" line is reported for a cached manifest too, so the log reads the same either
    // way.
    EXPECT_THAT(lines, Contains(HasSubstr("manifest.json found")));
}

TEST_F(PublisherSearch, PublisherInformationOfStandFiles) {
    const auto standFile = [&](const std::string& name, const std::string& parameters) {
        const fs::path path = folder / (name + ".xml");
        writeBytes(path, "<?xml version=\"1.0\"?><root><parameters>" + parameters + "</parameters></root>");
        return path;
    };
    // Values are inserted without XML escaping, so they must not contain quotes, ampersands or
    // angle brackets.
    const auto parameter = [](const char* name, std::string_view value) {
        return fmt::format(R"(<parameter name="{}" value="{}"/>)", name, value);
    };
    // A publisher is enough by itself. Without one, a manufacturer or creator of four letters
    // counts, as "Abcd" and "Wxyz" do, while "Abc" is too short.
    EXPECT_TRUE(gf_hasPublisherInfo(standFile("a", parameter("publisher", "Aerosoft"))));
    EXPECT_TRUE(
        gf_hasPublisherInfo(standFile("b", parameter("publisher", "") + parameter("manufacturer", "Abcd"))));
    // excludedAuthor is long enough but does not count as a creator, and the manufacturer is too
    // short, so nothing useful is left.
    EXPECT_FALSE(gf_hasPublisherInfo(standFile("c", parameter("manufacturer", "Abc") +
                                                        parameter("creator", std::string(excludedAuthor)))));
    EXPECT_TRUE(
        gf_hasPublisherInfo(standFile("d", parameter("manufacturer", "Abc") + parameter("creator", "Wxyz"))));
    EXPECT_FALSE(gf_hasPublisherInfo(standFile("e", "")));
    // A missing file gives the same answer as a file without information; only the log tells them
    // apart.
    EXPECT_FALSE(gf_hasPublisherInfo(folder / "missing.xml"));
    EXPECT_THAT(logText(), HasSubstr("missing.xml' not found"));
}

} // namespace
} // namespace vrn::test
