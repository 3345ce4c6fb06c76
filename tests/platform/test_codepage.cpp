/*
 * Checks text conversion between UTF-8, UTF-16 and Windows-1252, cutting UTF-8 text to a number of
 * bytes, and paths given as UTF-8. The UTF-8 and UTF-16 pair throws on malformed input, while the
 * Windows-1252 functions put a question mark where they cannot convert. The tests share no state.
 */
#include "platform/system/codepage.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <stdexcept>
#include <string>

using namespace vrn;

namespace {

TEST(Codepage, Utf8AndUtf16RoundTrip) {
    // The last case gives its lengths explicitly, since a zero byte inside the text must not end
    // it.
    const struct {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"plain", u"plain"},
        {"caf\xC3\xA9", u"caf\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80!", u"\U0001F600!"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_to_wide(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(wide_to_utf8(c.utf16), c.utf8) << c.utf8;
    }
}

TEST(Codepage, InvalidTextRaisesItsError) {
    // In order: two overlong forms, an encoded surrogate, a value above U+10FFFF, a sequence cut
    // short, a stray continuation byte, a lead byte with a wrong follower, and a byte that UTF-8
    // never uses.
    for (const std::string& bad :
         std::initializer_list<std::string>{"\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                            "ab\xC3", "\x80", "\xC3(", "\xFF"}) {
        try {
            utf8_to_wide(bad);
            ADD_FAILURE() << "accepted: " << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "utf8_to_wide: invalid UTF-8");
        }
    }
    // A high surrogate at the end, a low one alone, a pair in the wrong order, and a high one
    // followed by an ordinary character.
    for (const std::u16string& bad : std::initializer_list<std::u16string>{
             std::u16string(1, u'\xD800'), std::u16string(u"a") + char16_t(0xDC00),
             std::u16string{char16_t(0xDC00), char16_t(0xD800)}, std::u16string{char16_t(0xD800), u'x'}}) {
        try {
            wide_to_utf8(bad);
            ADD_FAILURE() << "accepted a broken surrogate";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "wide_to_utf8: invalid UTF-16");
        }
    }
}

TEST(Codepage, AnsiIsWindows1252) {
    EXPECT_EQ(gf_ansiToUtf8(""), "");
    EXPECT_EQ(gf_ansiToUtf8("caf\xE9"), "caf\xC3\xA9");
    EXPECT_EQ(gf_ansiToUtf8("\x80\x9F\xFF"), "\xE2\x82\xAC\xC5\xB8\xC3\xBF");
    // The five bytes without a character take the default character.
    EXPECT_EQ(gf_ansiToUtf8("a\x81\x8D\x8F\x90\x9Dz"), "a?????z");
    EXPECT_EQ(gf_ansiCharToUtf8(0xE9), "\xC3\xA9");
    EXPECT_EQ(gf_ansiCharToUtf8('A'), "A");

    EXPECT_EQ(gf_utf8ToAnsi("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xE9 \x80");
    // The three bytes of the character give one question mark, not three.
    EXPECT_EQ(gf_utf8ToAnsi("a\xE4\xB8\x80z"), "a?z");   // no Windows-1252 form
    EXPECT_EQ(gf_utf8ToAnsi("a\xC3"), "a?");             // cut sequence
    EXPECT_EQ(gf_utf8ToAnsi("a\xFF\xC3\xA9"), "a?\xE9"); // stray byte
}

TEST(Codepage, CutsFallOnCharacterBoundaries) {
    const std::string text = "ab\xC3\xA9\xE2\x82\xAC"; // a b e-acute euro: 2 + 2 + 3 bytes
    EXPECT_EQ(gf_cutUtf8(text, 100), text);
    EXPECT_EQ(gf_cutUtf8(text, 7), text);
    // A limit of 6 falls inside the euro sign, which takes bytes 5 to 7, so the cut moves back to
    // 4 bytes.
    EXPECT_EQ(gf_cutUtf8(text, 6), "ab\xC3\xA9");
    EXPECT_EQ(gf_cutUtf8(text, 5), "ab\xC3\xA9");
    EXPECT_EQ(gf_cutUtf8(text, 3), "ab");
    EXPECT_EQ(gf_cutUtf8(text, 0), "");
}

TEST(Codepage, PathsAreUtf8) {
    EXPECT_EQ(gf_pathToUtf8(gf_utf8ToPath("dir/caf\xC3\xA9.txt")), "dir/caf\xC3\xA9.txt");
}

} // namespace
