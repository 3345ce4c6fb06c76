/*
 * Tests saving XML documents, the attribute helpers and the header of info entries that is written
 * into a document and read back. Most tests build a small document in memory, hand it to one
 * helper and compare the exact output or the parsed fields. A table of headers pins down which
 * ones the reader accepts and what it makes of missing, empty and repeated entries. The system
 * clock, the log and simNumber are shared by the whole process, so the fixture puts them back
 * after each test that may have changed them.
 */
#include "core/xml.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/log.h"
#include "core/program_state.h"
#include "core/timeutil.h"
#include "core_test_support.h"

namespace fs = std::filesystem;
using namespace vrn;
using vrn::testing::readFile;

namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a parse
// error the test is marked as failed but carries on with whatever was loaded.
pugi::xml_document parse(const char* text) {
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(text)) << text;
    return document;
}

class XmlTest : public vrn::testing::TempFolderTest {
protected:
    XmlTest() : TempFolderTest("vorn-xml") {}
    void TearDown() override {
        // Runs after every test, so closing has to be harmless when the log was never opened or
        // the test has closed it already.
        gf_closeLog();
        gf_setLogFolder({});
        gf_setSystemClock(nullptr);
        simNumber = 1;
    }
};

TEST_F(XmlTest, SaveWritesTheDeclarationFirstWithTwoBlankIndentation) {
    // The inputs differ only in their declaration and must all give the same file: a missing one
    // is added, an incomplete one completed, and a different version or encoding replaced.
    const struct {
        const char* name;
        const char* input;
    } cases[] = {
        {"no declaration", "<root><a x=\"1\"><b/></a></root>"},
        {"without encoding", "<?xml version=\"1.0\"?><root><a x=\"1\"><b/></a></root>"},
        {"other values", "<?xml version=\"1.1\" encoding=\"ISO-8859-1\"?><root><a x=\"1\"><b/></a></root>"},
        {"without version", "<?xml encoding=\"UTF-8\"?><root><a x=\"1\"><b/></a></root>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pugi::xml_document document;
        // By default pugixml drops the declaration while parsing. Without this flag the last three
        // cases would be the same as the first.
        ASSERT_TRUE(document.load_string(c.input, pugi::parse_default | pugi::parse_declaration));
        const auto path = folder / "out.xml";
        ASSERT_TRUE(gf_saveXml(document, path));
        EXPECT_EQ(readFile(path), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<root>\n"
                                  "  <a x=\"1\">\n"
                                  "    <b />\n"
                                  "  </a>\n"
                                  "</root>\n");
    }
    // Every case saves to the same name, so one entry in the folder means that files are
    // overwritten and nothing else, such as a temporary file, is left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(XmlTest, SaveReportsAFolderThatDoesNotExist) {
    pugi::xml_document document;
    document.append_child("root");
    // A missing folder is not created on demand, and the failure comes back as false.
    EXPECT_FALSE(gf_saveXml(document, folder / "missing" / "out.xml"));
}

TEST_F(XmlTest, AttributeHelpers) {
    pugi::xml_document document;
    pugi::xml_node node = document.append_child("n");
    EXPECT_EQ(gf_attributeString(node, "a"), "");
    EXPECT_TRUE(gf_setOrAppendAttribute(node, "a", "1"));
    // The second call changes the existing attribute from "1" to "2", whereas the append below
    // adds a second "a" without looking for the first.
    EXPECT_TRUE(gf_setOrAppendAttribute(node, "a", "2"));
    EXPECT_EQ(gf_attributeString(node, "a"), "2");
    EXPECT_TRUE(gf_appendAttribute(node, "a", "3"));
    // The view covers 5 bytes: t, the two bytes of the accented letter, x and t. The rest of the
    // literal must not appear, so the helper has to respect the length and not read on to the
    // terminating zero.
    EXPECT_TRUE(gf_appendMetaInfo(node, "b", std::string_view("t\xC3\xA9xt-and-more", 5)));
    std::ostringstream out;
    node.print(out, "", pugi::format_raw);
    EXPECT_EQ(out.str(), "<n a=\"2\" a=\"3\" b=\"t\xC3\xA9xt\"/>");

    // A default-constructed node refers to nothing. The helpers answer with false or an empty
    // text, so callers can pass on a failed lookup.
    pugi::xml_node none;
    EXPECT_FALSE(gf_setOrAppendAttribute(none, "a", "1"));
    EXPECT_FALSE(gf_appendAttribute(none, "a", "1"));
    EXPECT_EQ(gf_attributeString(none, "a"), "");
}

// 15 December 2026 06:25:04 UTC.
UnixSeconds fixedClock() {
    return 1797315904;
}

TEST_F(XmlTest, WrittenHeaderReadsBack) {
    // Must come before the write, because the header's date is taken from this clock: 1797315904
    // becomes "Dec 15, 2026".
    gf_setSystemClock(fixedClock);
    pugi::xml_document document;
    XmlMeta written;
    written.version = "11.10.8";
    written.sim = 2;
    written.author = "ignored";
    ASSERT_TRUE(gf_writeXmlMeta(document, written));
    std::ostringstream out;
    document.print(out, "", pugi::format_raw);
    EXPECT_EQ(out.str(), "<root><meta><info name=\"author\" value=\"VORN\"/>"
                         "<info name=\"version\" value=\"11.10.8\"/>"
                         "<info name=\"date\" value=\"Dec 15, 2026\"/>"
                         "<info name=\"copyright\" value=\"" +
                             std::string(kXmlCopyright) +
                             "\"/>"
                             "<info name=\"sim\" value=\"2\"/></meta></root>");
    const auto meta = gf_readXmlMeta(document);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->author, "VORN");
    EXPECT_EQ(meta->version, "11.10.8");
    EXPECT_EQ(meta->date, "Dec 15, 2026");
    EXPECT_EQ(meta->sim, 2);

    // A second header goes into a new meta of the same root.
    ASSERT_TRUE(gf_writeXmlMeta(document, written));
    EXPECT_EQ(std::distance(document.child("root").children("meta").begin(),
                            document.child("root").children("meta").end()),
              2);
}

TEST_F(XmlTest, CurrentHeaderCarriesProgramVersionAndChosenSimulator) {
    // Uses 2 because the fixture puts 1 back after each test; a header that ignored the chosen
    // simulator would go unnoticed with 1.
    simNumber = 2;
    const XmlMeta meta = gf_currentXmlMeta();
    EXPECT_EQ(meta.version, "11.10.8");
    EXPECT_EQ(meta.sim, 2);
}

TEST_F(XmlTest, ReadingTheHeaderChecksCopyrightAndSimulator) {
    // The texts are inserted without escaping, so a case must not contain quotes or angle
    // brackets.
    const auto info = [](const char* name, const char* value) {
        return std::string("<info name=\"") + name + "\" value=\"" + value + "\"/>";
    };
    const std::string copyright = info("copyright", "c");
    const struct {
        const char* name;
        std::string xml;
        bool simOptional;
        bool accepted;
        int sim;
    } cases[] = {
        {"complete", "<root><meta>" + copyright + info("sim", "1") + "</meta></root>", false, true, 1},
        {"no meta", "<root><x/></root>", false, false, 0},
        {"no root", "<meta>" + copyright + info("sim", "2") + "</meta>", false, true, 2},
        {"no copyright", "<root><meta>" + info("sim", "1") + "</meta></root>", false, false, 0},
        {"empty copyright first",
         "<root><meta>" + info("copyright", "") + copyright + info("sim", "1") + "</meta></root>", false,
         false, 0},
        {"copyright without value",
         "<root><meta><info name=\"copyright\"/>" + info("sim", "1") + "</meta></root>", false, false, 0},
        {"empty copyright later",
         "<root><meta>" + copyright + info("copyright", "") + info("sim", "1") + "</meta></root>", false,
         true, 1},
        {"P3D only", "<root><meta>" + copyright + info("P3D", "4") + "</meta></root>", false, true, -1},
        {"no simulator", "<root><meta>" + copyright + "</meta></root>", false, false, 0},
        {"no simulator, optional", "<root><meta>" + copyright + "</meta></root>", true, true, -1},
        {"sim without value", "<root><meta>" + copyright + "<info name=\"sim\"/></meta></root>", false, true,
         0},
        {"sim not a number", "<root><meta>" + copyright + info("sim", "x") + "</meta></root>", false, true,
         0},
        {"first sim counts",
         "<root><meta>" + copyright + info("sim", "2") + info("sim", "1") + "</meta></root>", false, true, 2},
        {"nameless entries skipped",
         "<root><meta><info value=\"v\"/><info name=\"\" value=\"v\"/>" + copyright + info("MSFS", "x") +
             "</meta></root>",
         false, true, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(c.xml.c_str()));
        const auto meta = gf_readXmlMeta(document, c.simOptional);
        // ASSERT stops the whole test at the first wrong verdict, so the cases after it do not
        // run; the trace above names the one that failed.
        ASSERT_EQ(meta.has_value(), c.accepted);
        if (meta) {
            EXPECT_EQ(meta->sim, c.sim);
        }
    }
}

TEST_F(XmlTest, HeaderTextsTakeTheirFirstEntries) {
    auto document = parse("<root><meta><info name=\"author\" value=\"A\"/><info name=\"author\" value=\"B\"/>"
                          "<info name=\"version\"/><info name=\"date\" value=\"Jan 1, 2020\"/>"
                          "<info name=\"P3D\" value=\"p\"/><info name=\"MSFS\" value=\"m\"/>"
                          "<info name=\"other\" value=\"o\"/><info name=\"copyright\" value=\"c\"/>"
                          "</meta></root>");
    const auto meta = gf_readXmlMeta(document);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->author, "A");
    // An entry without a value reads as an empty text and does not make the header invalid.
    EXPECT_EQ(meta->version, "");
    EXPECT_EQ(meta->date, "Jan 1, 2020");
    EXPECT_EQ(meta->p3d, "p");
    EXPECT_EQ(meta->msfs, "m");
    // P3D and MSFS satisfy the check for a simulator but set no number, so sim stays at -1.
    EXPECT_EQ(meta->sim, -1);
}

TEST_F(XmlTest, AnEmptyCopyrightIsLogged) {
    // The folder has to be set before the log is opened, so that Log.txt is created in the
    // temporary folder.
    gf_setLogFolder(folder);
    gf_openLog();
    auto document = parse("<root><meta><info name=\"copyright\" value=\"\"/></meta></root>");
    EXPECT_FALSE(gf_readXmlMeta(document));
    // Closing first makes sure the text is in the file before it is read.
    gf_closeLog();
    EXPECT_TRUE(readFile(folder / "Log.txt").ends_with("\n==> no copyright info in the file?\n"));
}

} // namespace
