/*
 * Checks how text files are recognised, turned into lines of UTF-8 and written back. Files with
 * chosen bytes go through detection and then reading, and the single call that does both must give
 * the same charset and lines. A failed read returns false with an empty list, and a file that
 * opens but cannot be decoded also leaves a message in the global status line. The write tests
 * count the entries of the folder, so a leftover temporary would show. The helpers for strings and
 * numbers at the end need no files.
 */
#include "core/textfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <gsl/narrow>
#include <sys/stat.h>

#include "core/window_state.h"
#include "core_test_support.h"

namespace fs = std::filesystem;
using namespace vrn;
using vrn::testing::readFile;
using namespace std::string_literals;

namespace {

class TextFileTest : public vrn::testing::TempFolderTest {
protected:
    TextFileTest() : TempFolderTest("vorn-text") {}
    // The status line is global, and some tests require it to be empty, so a message from an
    // earlier test must not remain.
    void SetUp() override { gf_resetStatusLine(); }

    // Binary mode and a std::string keep each byte as given, zeros included. The stream is a
    // temporary that closes at the end of its statement, so the bytes are on disk before the path
    // is returned. With the default name each call overwrites the file of the call before.
    fs::path file(const std::string& bytes, const std::string& name = "f.txt") {
        const auto path = folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::size_t entries() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }
};

TEST_F(TextFileTest, DetectsTheCharacterSet) {
    // 4094 letters and a character of two bytes make 4096, so a \xE9 added behind it is byte 4097
    // and goes unseen.
    const std::string validUtf8Block = std::string(4094, 'a') + "\xC3\xA9"; // ends exactly at the limit
    // A byte order mark decides first. Without one, zero bytes in the second places mean little
    // endian and in the first places big endian, but "A\0BC" breaks the pattern and counts as
    // UTF-8. Overlong forms such as \xC0\x80 and values above U+10FFFF (\xF4\x90\x80\x80 is
    // 0x110000) are ANSI, while an encoded surrogate passes. The s suffix keeps zeros that a plain
    // literal would end at.
    const struct {
        std::string bytes;
        Charset expected;
    } cases[] = {
        {"", Charset::UTF8_without_BOM},
        {"a", Charset::UTF8_without_BOM},
        {"\xE9", Charset::ANSI}, // one byte goes straight to the UTF-8 test
        {"\xEF\xBB\xBFx", Charset::UTF8_with_BOM},
        {"\xFF\xFEx\0"s, Charset::Unicode},
        {"\xFE\xFF\0x"s, Charset::Unicode_big_endian},
        {"A\0"s, Charset::Unicode},
        {"A\0B\0"s, Charset::Unicode},
        {"\0A\0B"s, Charset::Unicode_big_endian},
        {"A\0BC"s, Charset::UTF8_without_BOM},
        {"\xC3\xA9", Charset::UTF8_without_BOM},
        {"\xC0\x80", Charset::ANSI},
        {"\xE0\x80\x80", Charset::ANSI},
        {"\xED\xA0\x80", Charset::UTF8_without_BOM},
        {"\xF4\x90\x80\x80", Charset::ANSI},
        {"abc\xC3", Charset::ANSI},         // cut by the end of the file
        {"caf\xE9 au lait", Charset::ANSI}, // Windows-1252 e-acute
        {"a\xC3(b", Charset::ANSI},         // bad continuation byte
        // A character that crosses the 4096-byte limit of the sample is judged whole.
        {std::string(4095, 'a') + "\xC3\xA9", Charset::UTF8_without_BOM},
        {std::string(4094, 'a') + "\xF0\x9F\x98\x80", Charset::UTF8_without_BOM},
        {std::string(4095, 'a') + "\xC3(", Charset::ANSI},
        {std::string(4095, 'a') + "\xC3", Charset::ANSI},
        // Only the sample is tested.
        {validUtf8Block + "\xE9", Charset::UTF8_without_BOM},
    };
    // With 4095 letters in front, \xC3 is the last byte of the sample and what follows decides:
    // \xA9 completes a character and gives UTF-8, while "(" or the end of the file gives ANSI.
    for (const auto& c : cases) {
        EXPECT_EQ(gf_detectCharset(file(c.bytes)), c.expected) << "size " << c.bytes.size();
    }
}

TEST_F(TextFileTest, CharsetNames) {
    EXPECT_EQ(gf_charsetName(Charset::ANSI), "ANSI");
    EXPECT_EQ(gf_charsetName(Charset::Unicode_big_endian), "Unicode_big_endian");
    EXPECT_EQ(gf_charsetName(Charset::none_found), "none_found");
    // A value outside the enumeration throws instead of giving some text. Reading a file with such
    // a charset reports a failed read instead.
    EXPECT_THROW(gf_charsetName(static_cast<Charset>(6)), std::out_of_range);
}

// One "\r" before the line end is dropped, so "x\r\r\n" keeps the other. A line end closes a line
// and does not open a new one: "\n" gives one empty line, not two. A byte order mark alone gives
// no line.
TEST_F(TextFileTest, SplitsLines) {
    const struct {
        std::string text;
        LineList expected;
    } cases[] = {
        {"a\r\nb\n", {"a", "b"}}, {"a\n\nb", {"a", "", "b"}},       {"\n", {""}},
        {"\xEF\xBB\xBF", {}},     {"\xEF\xBB\xBFx\r\r\n", {"x\r"}}, {"", {}},
        {"no end", {"no end"}},
    };
    for (const auto& c : cases) {
        // The entry put in beforehand must survive, since gf_splitLines() appends to the list. The
        // functions that read files replace its content.
        LineList lines{"kept"};
        gf_splitLines(c.text, lines);
        LineList expected{"kept"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(lines, expected) << c.text;
    }
}

TEST_F(TextFileTest, ReadsEveryCharsetIntoUtf8Lines) {
    // Windows-1252 bytes become UTF-8, so \x80 turns into the euro sign, E2 82 AC. The pair D83D
    // DE00 becomes the one character U+1F600, F0 9F 98 80. For \xED\xA0\x80 detection says UTF-8,
    // but strict decoding refuses it, so its three bytes are read as three Windows-1252
    // characters. Literals are split after "\xFE" where an "a" follows, because the "a" would
    // count as a further hex digit.
    const struct {
        const char* name;
        std::string bytes;
        LineList expected;
    } cases[] = {
        {"UTF-8", "x=\xC3\xA9\r\ny\n", {"x=\xC3\xA9", "y"}},
        {"UTF-8 BOM", "\xEF\xBB\xBF[fltsim.0]\nt\xC3\xA9", {"[fltsim.0]", "t\xC3\xA9"}},
        {"ANSI", "caf\xE9\r\n\x80 5\n", {"caf\xC3\xA9", "\xE2\x82\xAC 5"}},
        {"UTF-16 LE BOM",
         "\xFF\xFE"
         "a\0\r\0\n\0\xE9\0"s,
         {"a", "\xC3\xA9"}},
        {"UTF-16 BE BOM", "\xFE\xFF\0a\0\n\xD8\x3D\xDE\x00"s, {"a", "\xF0\x9F\x98\x80"}},
        // Without a mark the byte order found by the detection is used.
        {"UTF-16 LE", "k\0=\0v\0\n\0w\0"s, {"k=v", "w"}},
        {"UTF-16 BE", "\0k\0=\0v\0\n\0w"s, {"k=v", "w"}},
        {"empty", "", {}},
        // The sample passed but the whole text is not UTF-8: read as Windows-1252.
        {"Windows-1252 past the sample",
         std::string(5000, '/') + "\ncaf\xE9\n",
         {std::string(5000, '/'), "caf\xC3\xA9"}},
        {"UTF-8 BOM, Windows-1252 past the sample",
         "\xEF\xBB\xBF" + std::string(5000, 'a') + "\xE9",
         {std::string(5000, 'a') + "\xC3\xA9"}},
        {"encoded surrogate", "\xED\xA0\x80", {"\xC3\xAD\xC2\xA0\xE2\x82\xAC"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = file(c.bytes);
        LineList lines{"stale"};
        EXPECT_TRUE(gf_readTextFileLines(gf_detectCharset(path), path, lines));
        EXPECT_EQ(lines, c.expected);
        // Detection and reading in one read of the file come to the same.
        Charset charset = Charset::none_found;
        LineList once{"stale"};
        EXPECT_TRUE(gf_readDetectedTextFileLines(path, charset, once));
        EXPECT_EQ(charset, gf_detectCharset(path));
        EXPECT_EQ(once, c.expected);
    }
    // Falling back to Windows-1252 is not an error, so no case may have left a message.
    EXPECT_EQ(gf_statusLineTexts().infoText, "");
}

TEST_F(TextFileTest, UndecodableFilesAreReportedAsFailures) {
    // The charset is passed in directly, without detection, so "a" can be read as UTF-16 although
    // detection would call it UTF-8. The first case has 3 bytes after the mark, which cannot form
    // whole units. The surrogate cases have a high half with nothing behind it, and a low half
    // before the high one.
    const struct {
        const char* name;
        std::string bytes;
        Charset charset;
        std::string reason;
    } cases[] = {
        {"odd UTF-16",
         "\xFF\xFE"
         "a\0b"s,
         Charset::Unicode, "odd number of bytes"},
        {"one byte", "a", Charset::Unicode, "odd number of bytes"},
        {"lone surrogate",
         "\xFF\xFE"
         "a\0\x00\xD8"s,
         Charset::Unicode, "wide_to_utf8: invalid UTF-16"},
        {"reversed pair", "\xFF\xFE\x00\xDC\x00\xD8"s, Charset::Unicode, "wide_to_utf8: invalid UTF-16"},
        {"unknown charset", "a", Charset::none_found, "has unknown charset: none_found"},
        {"bad charset value", "a", static_cast<Charset>(17), "invalid map<K, T> key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared in each round, so the message checked below belongs to this file.
        gf_resetStatusLine();
        const auto path = file(c.bytes);
        LineList lines{"stale"};
        EXPECT_FALSE(gf_readTextFileLines(c.charset, path, lines));
        EXPECT_TRUE(lines.empty());
        const std::string shown = gf_statusLineTexts().infoText;
        EXPECT_TRUE(shown.starts_with("Read failed for '" + path.string() + "': ")) << shown;
        EXPECT_NE(shown.find(c.reason), std::string::npos) << shown;
    }
}

TEST_F(TextFileTest, AFileThatDoesNotDecodeInItsDetectedCharsetFailsInTheOneReadToo) {
    const auto path = file("\xFF\xFE"
                           "a\0b"s);
    Charset charset = Charset::none_found;
    LineList lines{"stale"};
    EXPECT_FALSE(gf_readDetectedTextFileLines(path, charset, lines));
    // The detected charset is handed back even though decoding failed, so a caller cannot take a
    // set charset for success.
    EXPECT_EQ(charset, Charset::Unicode);
    EXPECT_TRUE(lines.empty());
    EXPECT_NE(gf_statusLineTexts().infoText.find("odd number of bytes"), std::string::npos);
}

TEST_F(TextFileTest, MissingFilesAndFoldersCannotBeOpened) {
    fs::create_directories(folder / "dir.txt");
    for (const auto& path : {folder / "missing.txt", folder / "dir.txt"}) {
        SCOPED_TRACE(path.string());
        LineList lines{"stale"};
        EXPECT_FALSE(gf_readTextFileLines(Charset::UTF8_without_BOM, path, lines));
        EXPECT_TRUE(lines.empty());
        // A path that cannot be opened fails without a message, unlike a file that opens but does
        // not decode.
        EXPECT_EQ(gf_statusLineTexts().infoText, "");
        EXPECT_EQ(gf_detectCharset(path), Charset::none_found);
        // Set to a real charset first, so none_found afterwards must come from the call.
        Charset charset = Charset::ANSI;
        EXPECT_FALSE(gf_readDetectedTextFileLines(path, charset, lines));
        EXPECT_EQ(charset, Charset::none_found);
        TextFile text(path);
        EXPECT_EQ(text.readLines().error, "open_failed");
    }
}

TEST_F(TextFileTest, TextFileReadsBytesUnconverted) {
    TextFile text(file("\xEF\xBB\xBF\xE9\r\nb\n"));
    const auto result = text.readLines(16);
    ASSERT_TRUE(result);
    // The mark and the "\r" are gone, but \xE9 is still the single byte from the file: no charset
    // conversion happens at this level.
    EXPECT_EQ(LineList(result.lines.begin(), result.lines.end()), (LineList{"\xE9", "b"}));
    EXPECT_GE(text.lines.capacity(), 16u);
}

// The last argument of gf_writeTextFile() decides whether a line end is added. gf_writeLines()
// ends each line with one, including the last, so an empty list gives an empty file.
TEST_F(TextFileTest, WritersReplaceTheFileWholeAndLeaveNoTemporary) {
    const auto path = folder / "out.txt";
    ASSERT_TRUE(gf_writeTextFile("first", path, true));
    EXPECT_EQ(readFile(path), "first\n");
    ASSERT_TRUE(gf_writeTextFile("second", path, false));
    EXPECT_EQ(readFile(path), "second");
    ASSERT_TRUE(gf_writeLines({"a", "", "b\xC3\xA9"}, path));
    EXPECT_EQ(readFile(path), "a\n\nb\xC3\xA9\n");
    ASSERT_TRUE(gf_writeLines({}, path));
    EXPECT_EQ(readFile(path), "");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(TextFileTest, AFailedWriteLeavesTheTargetUntouched) {
    // The missing parent folder is not created. The count of 1 at the end covers this too, as only
    // "taken" may exist.
    EXPECT_FALSE(gf_writeTextFile("x", folder / "no-folder" / "out.txt", true));
    // A folder in the target's place cannot be replaced by a file.
    fs::create_directories(folder / "taken" / "inside");
    EXPECT_FALSE(gf_writeLines({"x"}, folder / "taken"));
    EXPECT_TRUE(fs::is_directory(folder / "taken" / "inside"));
    EXPECT_EQ(entries(), 1u); // no temporary left behind
}

TEST_F(TextFileTest, AReplacedFileKeepsItsPermissions) {
    const auto path = file("old");
    // Owner read and write plus group read is 0640. Replacing the file must carry this mode over,
    // since a newly created file would get the default one.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(gf_writeFileAtomically(path, "new"));
    EXPECT_EQ(readFile(path), "new");
    EXPECT_EQ(fs::status(path).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(StringHelpers, TrimAndSplit) {
    EXPECT_EQ(gf_trim(" \tx y\r\n"), "x y");
    EXPECT_EQ(gf_trim(" \t "), "");
    // Empty text gives no parts, but an empty part beside a comma is kept, also at the end: "a,"
    // gives two. The sorted form drops duplicates as well.
    EXPECT_TRUE(gf_splitComma("").empty());
    EXPECT_EQ(gf_splitComma(" a , b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(gf_splitComma("a,,b"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(gf_splitComma("a,"), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(gf_splitCommaSorted("B,A,B"), (std::vector<std::string>{"A", "B"}));

    // gf_splitWhitespace() changes its argument in place. It removes blanks next to commas and at
    // the end, but keeps the one inside "x y".
    std::string text = "A, B ,C ";
    gf_splitWhitespace(text);
    EXPECT_EQ(text, "A,B,C");
    text = "x y, z";
    gf_splitWhitespace(text);
    EXPECT_EQ(text, "x y,z");
    text = "A,B";
    gf_splitWhitespace(text);
    EXPECT_EQ(text, "A,B");
}

TEST(StringHelpers, CompareAndFormat) {
    EXPECT_TRUE(gf_equalsUpper(".XML", ".xMl"));
    EXPECT_FALSE(gf_equalsUpper(".XML", ".xm"));
    EXPECT_FALSE(gf_equalsUpper(".XML", ".xmL1"));
    // The star is compared as a plain character after the full name and is no wildcard, so "B73*"
    // does not fit "B738".
    EXPECT_TRUE(gf_isStarredOf("B738", "B738*"));
    EXPECT_FALSE(gf_isStarredOf("B738", "B738"));
    EXPECT_FALSE(gf_isStarredOf("B738", "B73*"));
    EXPECT_EQ(gf_upperChar('q'), 'Q');
    // A byte outside ASCII comes back unchanged, so the bytes of a UTF-8 character are not
    // altered.
    EXPECT_EQ(gf_upperChar('\xE9'), '\xE9');

    // Rounds to the nearest whole number: 66.7 becomes 67. A total of zero or less gives 0 instead
    // of a division. 1e10 of 1 would be 1e12 percent, which does not fit the result and throws.
    EXPECT_EQ(gf_percentage(1, 3), 33);
    EXPECT_EQ(gf_percentage(2, 3), 67);
    EXPECT_EQ(gf_percentage(5, 0), 0);
    EXPECT_EQ(gf_percentage(5, -1), 0);
    EXPECT_THROW(gf_percentage(1e10, 1), gsl::narrowing_error);

    EXPECT_EQ(gf_formatNumber(3.0f), "3");
    EXPECT_EQ(gf_formatNumber(2.5f), "2.5");

    // Only 1 and negative numbers go without the "s"; zero takes it. The typed calls check that
    // 64-bit and unsigned counts follow the same rule.
    EXPECT_EQ(gf_plural(0), "s");
    EXPECT_EQ(gf_plural(1), "");
    EXPECT_EQ(gf_plural(-2), "");
    EXPECT_EQ(gf_plural(std::int64_t{2}), "s");
    EXPECT_EQ(gf_plural(std::int64_t{-5}), "");
    EXPECT_EQ(gf_plural(std::uint64_t{0}), "s");
    EXPECT_EQ(gf_plural(std::uint64_t{1}), "");
}

} // namespace
