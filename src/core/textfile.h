// Text files: character-set detection, reading into UTF-8 lines, writing (atomically), and the
// small string helpers the readers share. Everything here is reentrant and keeps no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/codepage.h" // wide_to_utf8, utf8_to_wide, gf_ansiToUtf8, gf_pathToUtf8

namespace vrn {

using LineList = std::vector<std::string>;

// Names (used in messages): "ANSI", "Unicode" (UTF-16 LE), "Unicode_big_endian",
// "UTF8_with_BOM", "UTF8_without_BOM", "none_found" (the file could not be opened).
enum class Charset : std::int32_t {
    ANSI,
    Unicode,
    Unicode_big_endian,
    UTF8_with_BOM,
    UTF8_without_BOM,
    none_found
};

// The name of a charset; any other value raises std::out_of_range "invalid map<K, T> key".
std::string_view gf_charsetName(Charset charset);

// Detects from the byte-order mark, the zero-byte pattern of UTF-16 text, or a UTF-8 test of the
// first 4096 bytes (a character that crosses that limit is judged whole). none_found when the
// file cannot be opened.
Charset gf_detectCharset(const std::filesystem::path& path);
// The same on an open binary stream, read from its current position.
Charset gf_detectCharset(std::istream& in);

// Clears lines and fills them with the file's lines in UTF-8. False when the file cannot be
// opened or decoded (unknown charset, broken UTF-16); then "Read failed for '{}': {}" is shown
// as a logged information text. Never throws.
bool gf_readTextFileLines(Charset charset, const std::filesystem::path& path, LineList& lines);

// The detection and gf_readTextFileLines in one read of the file: the charset is judged on the
// first bytes of what was read. False when the file cannot be opened (charset none_found) or
// decoded (charset the one detected), as gf_readTextFileLines. Never throws.
bool gf_readDetectedTextFileLines(const std::filesystem::path& path, Charset& charset, LineList& lines);

// The decoding step of gf_readTextFileLines on an open binary stream: appends the lines; raises
// std::runtime_error on an unknown charset or text that cannot be decoded.
void gf_decodeTextLines(Charset charset, std::istream& in, LineList& lines);

// Appends the lines of a whole UTF-16 stream as UTF-8. A byte-order mark decides the byte order;
// without one, bigEndian does (the order that detection found). Raises std::runtime_error for
// an odd byte count or broken surrogates. An empty stream adds nothing.
void gf_readUtf16Lines(std::istream& in, LineList& lines, bool bigEndian = false);

// Appends the lines of a text: a leading UTF-8 byte-order mark is dropped, lines end at a line
// feed with one carriage return before it dropped, a final line feed ends the last line.
void gf_splitLines(std::string_view text, LineList& lines);

// A text of unknown code page in UTF-8, by the rule the reader applies to a file of unknown
// character set: valid UTF-8 stays as it is, anything else is read as Windows-1252.
std::string gf_utf8OrAnsi(std::string_view bytes);
// A path's text for what the program writes: names on this platform are bytes that other
// programs may have written in another code page, so each name is converted by gf_utf8OrAnsi
// on its own and a name in UTF-8 keeps its characters beside one that is not.
std::string gf_pathToValidUtf8(const std::filesystem::path& path);

// A file read as bytes into lines, without character-set conversion.
class TextFile {
public:
    struct ReadResult {
        std::span<const std::string> lines; // valid while the TextFile lives and is not reread
        std::string error;                  // "open_failed", or empty on success
        explicit operator bool() const { return error.empty(); }
    };

    explicit TextFile(std::filesystem::path path) : path(std::move(path)) {}

    // Clears the lines, reads the file (reserving reserveCount lines) and gives them.
    ReadResult readLines(std::size_t reserveCount = 0);

    // Reads the rest of an open stream and appends its lines; nothing for a failed stream.
    static void readAll(std::istream& in, LineList& lines);

    std::filesystem::path path;
    LineList lines;
};

// Writes bytes to a uniquely named temporary file in the target's folder and renames it over
// the target, so a crash or a full disk never leaves a half-written file. An existing target
// keeps its permission bits. False (and the target untouched) on any failure; never throws.
bool gf_writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// Replaces the file with the text (plus one line feed when asked), UTF-8, line feeds only.
bool gf_writeTextFile(std::string_view text, const std::filesystem::path& path, bool addLineFeed);
// Replaces the file with every line followed by a line feed.
bool gf_writeLines(const LineList& lines, const std::filesystem::path& path);

// String helpers on UTF-8 byte strings; "blank" means blank, tab, carriage return, line feed.
std::string gf_trim(std::string_view text);
// Trimmed pieces between commas, empty pieces kept; an empty text gives no pieces.
std::vector<std::string> gf_splitComma(std::string_view text);
// Trimmed pieces, sorted by bytes, duplicates removed.
std::vector<std::string> gf_splitCommaSorted(std::string_view text);
// When the text holds a blank character: its trimmed comma pieces joined with ",".
void gf_splitWhitespace(std::string& text);
// True when text, upper-cased byte by byte, equals the upper-case literal.
bool gf_equalsUpper(std::string_view upperLiteral, std::string_view text);
// True when other is text followed by "*".
bool gf_isStarredOf(std::string_view text, std::string_view other);
char gf_upperChar(char byte);
// round(part * 100 / whole); 0 when whole <= 0; gsl::narrowing_error when it does not fit an int.
int gf_percentage(double part, double whole);
// "{:.0f}" for a whole value, else "{:.1f}".
std::string gf_formatNumber(float value);
// "" for 1 and for negative counts, else "s".
std::string_view gf_plural(int count);
std::string_view gf_plural(std::int64_t count);
// "" for 1 only, else "s".
std::string_view gf_plural(std::uint64_t count);

} // namespace vrn
