// Where an airport's stand file is found (link files, local files, the stock archive), and the
// download of an archived one.
#include <fstream>

#include "stands/apf_paths.h"
#include "stands_download_support.h"

namespace vrn::testing {
namespace {

using ApfPathsTest = ArchiveServerTest;

// Cases run in one test because the log is read once after the loop. Expected link results keep
// the archive path as written, with %20 still encoded and trailing blanks and the carriage return
// cut. Local files come back with backslashes although they are written with forward slashes. An
// empty string means that no place was usable.
TEST_F(ApfPathsTest, ResolvesTheFirstUsablePlace) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::string code;
        std::string expected;
    };
    // Both lengths are given because the text holds NUL bytes, at which a plain C string would
    // end. After the two-byte order mark, 46 bytes are 23 UTF-16 units: the 22 characters of the
    // path and the carriage return.
    const std::string utf16Link =
        std::string("\xff\xfe", 2) + std::string("a\0r\0c\0h\0i\0v\0e\0/\0s\0t\0o\0c\0k\0/"
                                                 "\0E\0D\0L\0E\0.\0x\0m\0l\0\r\0\n\0",
                                                 46);
    const Case cases[] = {
        {"link before file",
         {{"airports/my_thirdparty/EDLE.txt", "archive/thirdparty/Just%20Sim/EDLE.XML  \r\nignored\n"},
          {"airports/my_thirdparty/EDLE.xml", "x"}},
         "EDLE",
         "archive/thirdparty/Just%20Sim/EDLE.XML"},
        {"blank link line",
         {{"airports/my_thirdparty/EDLE.txt", "\narchive/stock/EDLE.xml\n"},
          {"airports/my_thirdparty/EDLE.xml", "x"}},
         "EDLE",
         "airports\\my_thirdparty\\EDLE.xml"},
        {"unsafe link line",
         {{"airports/my_thirdparty/EDLE.txt", "archive/thirdparty/../../../etc/EDLE.xml\n"},
          {"airports/my_simaddon/EDLE.txt", "archive/simaddon/EDLE.xml"}},
         "EDLE",
         "archive/simaddon/EDLE.xml"},
        {"utf-16 link", {{"airports/my_simaddon/EDLE.txt", utf16Link}}, "EDLE", "archive/stock/EDLE.xml"},
        {"thirdparty before simaddon",
         {{"airports/my_simaddon/EDLE.xml", "x"}, {"airports/my_thirdparty/EDLE.xml", "x"}},
         "EDLE",
         "airports\\my_thirdparty\\EDLE.xml"},
        {"simaddon file",
         {{"airports/my_simaddon/EDLE.xml", "x"}},
         "EDLE",
         "airports\\my_simaddon\\EDLE.xml"},
        {"upper-case extension",
         {{"airports/my_simaddon/EDLE.XML", "x"}},
         "EDLE",
         "airports\\my_simaddon\\EDLE.XML"},
        {"no archived stands", {}, "EDLE", ""},
        {"archived stands", {}, "EDDK", "archive/stock/EDDK.xml"},
        {"unknown airport", {}, "ZZZZ", ""},
        {"no airport code", {{"airports/my_thirdparty/../x.xml", "x"}}, "../x", ""},
    };
    for (const Case& c : cases) {
        // A file left from the previous case would be found first and hide the place under test.
        fs::remove_all("airports");
        for (const auto& [path, bytes] : c.files)
            writeFile(path, bytes);
        EXPECT_EQ(gf_resolveApfPath(c.code), c.expected) << c.name;
        // A stock archive entry counts as a file too, so EDDK is expected to have one with nothing
        // on disk. '../x' is the exception: its file exists, but the code is refused before any
        // lookup counts.
        const bool hasFile = c.code != "../x" && (!c.files.empty() || !c.expected.empty());
        EXPECT_EQ(gf_hasAirportFile(c.code), hasFile) << c.name;
    }
    const std::string log = logText();
    EXPECT_NE(
        log.find(
            "==> Link file airports/my_thirdparty/EDLE.txt ignored: its first line is not an archive path"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("==> gf_resolveApfPath: '../x' is not an airport code"), std::string::npos);
}

// The tab ends the trimming at the back: only the space after it goes, and the space before it
// stays. Separators of both kinds may be mixed in one path given to gf_nativePath.
TEST_F(ApfPathsTest, TrimsOnlyBlanks) {
    EXPECT_EQ(gf_trimBlanks("  Just Sim \t "), "Just Sim \t");
    EXPECT_EQ(gf_trimBlanks("   "), "");
    EXPECT_EQ(gf_nativePath("airports\\learned/stock\\EDDL.xml"),
              fs::path("airports/learned/stock/EDDL.xml"));
}

// With msfs2020 false, stock and simaddon files still come from the MSFS folder; the thirdparty
// file comes from MSFS2024.
TEST_F(ApfPathsTest, DownloadsFromTheSimulatorsFolder) {
    server.set("MSFS/archive/stock/EDDL.xml", "stock");
    server.set("MSFS/archive/simaddon/EDDK.xml", "simaddon");
    // The server sees the path decoded.
    server.set("MSFS2024/archive/thirdparty/Livestock Sim/EDLE.xml", "2024");
    // The same path holds different bytes in the two folders, so the body shows which folder was
    // asked.
    server.set("MSFS/archive/thirdparty/Livestock Sim/EDLE.xml", "2020");
    server.set("MSFS/archive/thirdparty/Ridge & Vale #2/EDLE.xml", "escaped");
    struct Case {
        bool msfs2020;
        std::string path;
        std::string body;
    };
    // In the last path '%20' must not be encoded a second time, while a bare '#' would start a URL
    // fragment and cut the request short.
    const Case cases[] = {{false, "archive/stock/EDDL.xml", "stock"},
                          {false, "archive/simaddon/EDDK.xml", "simaddon"},
                          {false, "archive/thirdparty/Livestock%20Sim/EDLE.xml", "2024"},
                          {true, "archive/thirdparty/Livestock%20Sim/EDLE.xml", "2020"},
                          {true, "archive/thirdparty/Ridge%20&%20Vale%20#2/EDLE.xml", "escaped"}};
    for (const Case& c : cases) {
        msfs2020Selected = c.msfs2020;
        // An empty return value means success. The target name is shared by the cases, so a
        // download must replace what the one before it wrote.
        EXPECT_EQ(gf_downloadApf(c.path, "copy.xml"), "") << c.path;
        EXPECT_EQ(readFile("copy.xml"), c.body) << c.path;
    }
}

TEST_F(ApfPathsTest, FailedDownloadLeavesNoFile) {
    // The target exists beforehand so that the test shows it being removed; otherwise the old
    // stands could pass for those of EDLN.
    writeFile("copy.xml", "another airport's stands");
    const std::string message = gf_downloadApf("archive/stock/EDLN.xml", "copy.xml");
    EXPECT_EQ(message, "failed to download: '" + server.base() + "MSFS/archive/stock/EDLN.xml'");
    EXPECT_FALSE(fs::exists("copy.xml"));
    EXPECT_NE(logText().find(message), std::string::npos);
}

} // namespace
} // namespace vrn::testing
