#include "core/textfile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <map>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gsl/narrow>

#include "core/window_state.h"

namespace vrn {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::size_t kUtf8SampleSize = 4096;
constexpr std::size_t kAnsiReserve = 2048;

bool lf_isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool lf_isKnownCharset(Charset charset) {
    return charset >= Charset::ANSI && charset <= Charset::UTF8_without_BOM;
}

// Length of the UTF-8 character that starts at bytes[i] (lead byte and continuations checked,
// overlong forms and code points above U+10FFFF refused); 0 when it is not one. Surrogates pass
// only when asked: the sample test has always let them through, a whole-text check does not.
std::size_t lf_utf8CharLength(std::string_view bytes, std::size_t i, bool allowSurrogates) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t continuation = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation = 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation = 3;
    } else {
        return 0;
    }
    if (i + continuation >= bytes.size()) {
        return 0;
    }
    for (std::size_t k = 1; k <= continuation; ++k) {
        const auto c = static_cast<unsigned char>(bytes[i + k]);
        if (c < 0x80 || c > 0xBF) {
            return 0;
        }
    }
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second > 0x8F) || (!allowSurrogates && lead == 0xED && second > 0x9F)) {
        return 0;
    }
    return continuation + 1;
}

// Whether the eight bytes at text are all ASCII.
bool lf_isAscii8(const char* text) {
    std::uint64_t word = 0;
    std::memcpy(&word, text, sizeof word);
    return (word & 0x8080808080808080ull) == 0;
}

// True when the characters that start before limit are valid UTF-8; a character that starts
// before limit is checked whole.
bool lf_isUtf8Before(std::string_view bytes, std::size_t limit, bool allowSurrogates) {
    for (std::size_t i = 0; i < limit;) {
        // Runs of ASCII, the bulk of every text file, skip the character decoding, eight bytes
        // at a time where they can.
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            while (i + 8 <= limit && lf_isAscii8(bytes.data() + i))
                i += 8;
            continue;
        }
        const std::size_t length = lf_utf8CharLength(bytes, i, allowSurrogates);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

// The UTF-8 test on the first kUtf8SampleSize bytes. bytes holds up to 3 more, so a character
// that starts inside the sample is checked whole: only one cut by the end of the file is
// invalid, and a valid file is never judged ANSI by where the sample happens to end.
bool lf_isUtf8Sample(std::string_view bytes) {
    return lf_isUtf8Before(bytes, std::min(bytes.size(), kUtf8SampleSize), true);
}

bool lf_isValidUtf8(std::string_view bytes) {
    return lf_isUtf8Before(bytes, bytes.size(), false);
}

// A text judged UTF-8 by its sample: callers rely on valid UTF-8 lines, so a text that is not
// valid UTF-8 as a whole (a Windows-1252 character past the sample) is read as Windows-1252.
void lf_splitUtf8OrAnsi(std::string_view bytes, LineList& lines) {
    if (lf_isValidUtf8(bytes)) {
        gf_splitLines(bytes, lines);
    } else {
        gf_splitLines(gf_ansiToUtf8(bytes), lines);
    }
}

// Opens a file for binary reading. A folder opens on this platform but has no text to read, so
// it counts as a file that cannot be opened.
bool lf_openForReading(const std::filesystem::path& path, std::ifstream& in) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        return false;
    }
    in.open(path, std::ios::binary);
    return in.is_open();
}

// Size of a seekable stream (from its start), reset to the start; -1 when it cannot be told.
std::streamoff lf_streamSize(std::istream& in) {
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.clear();
    in.seekg(0, std::ios::beg);
    return size;
}

// Reads all of the stream into bytes; false, reading nothing, when the stream is not good or
// reports no size.
bool lf_readWholeStream(std::istream& in, std::string& bytes) {
    if (!in) {
        return false;
    }
    const std::streamoff size = lf_streamSize(in);
    if (size <= 0) {
        return false;
    }
    bytes.assign(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return true;
}

// The detection on the file's first bytes; bytes may hold more, only the sample and the 3 bytes
// after it are looked at.
Charset lf_detectCharsetOf(std::string_view bytes) {
    bytes = bytes.substr(0, kUtf8SampleSize + 3);
    const std::size_t n = bytes.size();
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const std::size_t head = std::min<std::size_t>(n, 4);
    if (head >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) {
        return Charset::UTF8_with_BOM;
    }
    if (head >= 2) {
        if (b(0) == 0xFF && b(1) == 0xFE) {
            return Charset::Unicode;
        }
        if (b(0) == 0xFE && b(1) == 0xFF) {
            return Charset::Unicode_big_endian;
        }
        if (b(1) == 0 && (head < 4 || b(3) == 0)) {
            return Charset::Unicode;
        }
        if (b(0) == 0 && (head < 4 || b(2) == 0)) {
            return Charset::Unicode_big_endian;
        }
    }
    return lf_isUtf8Sample(bytes) ? Charset::UTF8_without_BOM : Charset::ANSI;
}

// Appends the lines of a whole UTF-16 text; see gf_readUtf16Lines.
void lf_utf16Lines(std::string_view bytes, LineList& lines, bool bigEndian) {
    if (bytes.empty()) {
        return;
    }
    if (bytes.size() % 2 != 0) {
        throw std::runtime_error(fmt::format("UTF-16 text of an odd number of bytes ({})", bytes.size()));
    }
    std::size_t start = 0;
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    if (b0 == 0xFF && b1 == 0xFE) {
        bigEndian = false;
        start = 2;
    } else if (b0 == 0xFE && b1 == 0xFF) {
        bigEndian = true;
        start = 2;
    }
    std::u16string units;
    units.reserve((bytes.size() - start) / 2);
    for (std::size_t i = start; i < bytes.size(); i += 2) {
        const auto lo = static_cast<unsigned char>(bytes[bigEndian ? i + 1 : i]);
        const auto hi = static_cast<unsigned char>(bytes[bigEndian ? i : i + 1]);
        units.push_back(static_cast<char16_t>(hi << 8 | lo));
    }
    gf_splitLines(wide_to_utf8(units), lines);
}

// The decoding of a whole file's bytes in the given charset; appends the lines.
void lf_decodeBytes(Charset charset, std::string_view bytes, LineList& lines) {
    switch (charset) {
    case Charset::Unicode:
    case Charset::Unicode_big_endian:
        lf_utf16Lines(bytes, lines, charset == Charset::Unicode_big_endian);
        return;
    case Charset::UTF8_with_BOM:
    case Charset::UTF8_without_BOM:
        // The mark is dropped only when text follows it, as the line splitting does.
        if (charset == Charset::UTF8_with_BOM && bytes.size() > 2 && bytes.starts_with(kUtf8Bom)) {
            bytes.remove_prefix(kUtf8Bom.size());
        }
        lf_splitUtf8OrAnsi(bytes, lines);
        return;
    case Charset::ANSI: {
        LineList raw;
        raw.reserve(kAnsiReserve);
        gf_splitLines(bytes, raw);
        lines.reserve(lines.size() + raw.size());
        for (const auto& line : raw) {
            lines.push_back(gf_ansiToUtf8(line));
        }
        return;
    }
    default:
        throw std::runtime_error(fmt::format("unknown charset: {}", static_cast<int>(charset)));
    }
}

} // namespace

std::string_view gf_charsetName(Charset charset) {
    static const std::map<Charset, std::string_view> names{
        {Charset::ANSI, "ANSI"},
        {Charset::Unicode, "Unicode"},
        {Charset::Unicode_big_endian, "Unicode_big_endian"},
        {Charset::UTF8_with_BOM, "UTF8_with_BOM"},
        {Charset::UTF8_without_BOM, "UTF8_without_BOM"},
        {Charset::none_found, "none_found"},
    };
    const auto it = names.find(charset);
    if (it == names.end()) {
        throw std::out_of_range("invalid map<K, T> key");
    }
    return it->second;
}

Charset gf_detectCharset(const std::filesystem::path& path) {
    std::ifstream in;
    if (!lf_openForReading(path, in)) {
        return Charset::none_found;
    }
    return gf_detectCharset(in);
}

Charset gf_detectCharset(std::istream& in) {
    // The sample plus 3 bytes, so a character that starts in the sample can be checked whole.
    std::string bytes(kUtf8SampleSize + 3, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return lf_detectCharsetOf(bytes);
}

void gf_decodeTextLines(Charset charset, std::istream& in, LineList& lines) {
    if (!lf_isKnownCharset(charset)) {
        throw std::runtime_error(fmt::format("unknown charset: {}", static_cast<int>(charset)));
    }
    std::string bytes;
    if (lf_readWholeStream(in, bytes)) {
        lf_decodeBytes(charset, bytes, lines);
    }
}

bool gf_readTextFileLines(Charset charset, const std::filesystem::path& path, LineList& lines) {
    lines.clear();
    try {
        if (!lf_isKnownCharset(charset)) {
            throw std::runtime_error(
                fmt::format("file {} has unknown charset: {}", gf_pathToUtf8(path), gf_charsetName(charset)));
        }
        std::ifstream in;
        if (!lf_openForReading(path, in)) {
            return false;
        }
        gf_decodeTextLines(charset, in, lines);
        return true;
    } catch (const std::exception& e) {
        lines.clear();
        gf_setInfoMessage(fmt::format("Read failed for '{}': {}", gf_pathToUtf8(path), e.what()), true);
        return false;
    }
}

bool gf_readDetectedTextFileLines(const std::filesystem::path& path, Charset& charset, LineList& lines) {
    lines.clear();
    charset = Charset::none_found;
    std::ifstream in;
    if (!lf_openForReading(path, in)) {
        return false;
    }
    try {
        std::string bytes;
        const bool read = lf_readWholeStream(in, bytes);
        charset = lf_detectCharsetOf(bytes);
        if (read) {
            lf_decodeBytes(charset, bytes, lines);
        }
        return true;
    } catch (const std::exception& e) {
        lines.clear();
        gf_setInfoMessage(fmt::format("Read failed for '{}': {}", gf_pathToUtf8(path), e.what()), true);
        return false;
    }
}

void gf_readUtf16Lines(std::istream& in, LineList& lines, bool bigEndian) {
    std::string bytes;
    if (lf_readWholeStream(in, bytes)) {
        lf_utf16Lines(bytes, lines, bigEndian);
    }
}

void gf_splitLines(std::string_view text, LineList& lines) {
    if (text.size() > 2 && text.starts_with(kUtf8Bom)) {
        text.remove_prefix(kUtf8Bom.size());
    }
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t lineFeed = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, lineFeed == std::string_view::npos ? text.npos : lineFeed - pos);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.emplace_back(line);
        if (lineFeed == std::string_view::npos) {
            break;
        }
        pos = lineFeed + 1;
    }
}

TextFile::ReadResult TextFile::readLines(std::size_t reserveCount) {
    lines.clear();
    std::ifstream in;
    if (!lf_openForReading(path, in)) {
        return {{}, "open_failed"};
    }
    if (lines.capacity() < reserveCount) {
        lines.reserve(reserveCount);
    }
    readAll(in, lines);
    return {lines, {}};
}

void TextFile::readAll(std::istream& in, LineList& lines) {
    std::string bytes;
    if (lf_readWholeStream(in, bytes)) {
        gf_splitLines(bytes, lines);
    }
}

namespace {

bool lf_writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Opens a new file beside the target under a name no other writer (thread or process) uses.
int lf_createTemporary(const std::filesystem::path& target, std::filesystem::path& temporary) {
    static std::atomic<unsigned> counter{0};
    const auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        temporary = folder / fmt::format(".{}.{}-{}-{}.tmp", target.filename().string(), ::getpid(),
                                         counter++, static_cast<unsigned long long>(stamp) % 1000000);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

} // namespace

bool gf_writeFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
    try {
        std::filesystem::path temporary;
        const int fd = lf_createTemporary(path, temporary);
        if (fd < 0) {
            return false;
        }
        bool ok = lf_writeAll(fd, bytes);
        struct stat existing {};
        if (ok && ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
            ok = ::fchmod(fd, existing.st_mode & 07777) == 0;
        }
        ok = ok && ::fsync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
        ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
        if (!ok) {
            ::unlink(temporary.c_str());
        }
        return ok;
    } catch (const std::exception&) {
        // Only the building of the temporary name can throw (out of memory).
        return false;
    }
}

bool gf_writeTextFile(std::string_view text, const std::filesystem::path& path, bool addLineFeed) {
    if (!addLineFeed) {
        return gf_writeFileAtomically(path, text);
    }
    std::string bytes;
    bytes.reserve(text.size() + 1);
    bytes.append(text);
    bytes.push_back('\n');
    return gf_writeFileAtomically(path, bytes);
}

bool gf_writeLines(const LineList& lines, const std::filesystem::path& path) {
    std::size_t size = 0;
    for (const auto& line : lines) {
        size += line.size() + 1;
    }
    std::string bytes;
    bytes.reserve(size);
    for (const auto& line : lines) {
        bytes.append(line);
        bytes.push_back('\n');
    }
    return gf_writeFileAtomically(path, bytes);
}

std::string gf_trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && lf_isBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && lf_isBlank(text[end - 1])) {
        --end;
    }
    return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> gf_splitComma(std::string_view text) {
    std::vector<std::string> pieces;
    if (text.empty()) {
        return pieces;
    }
    std::size_t pos = 0;
    while (true) {
        const std::size_t comma = text.find(',', pos);
        pieces.push_back(gf_trim(text.substr(pos, comma == text.npos ? text.npos : comma - pos)));
        if (comma == text.npos) {
            return pieces;
        }
        pos = comma + 1;
    }
}

std::vector<std::string> gf_splitCommaSorted(std::string_view text) {
    auto pieces = gf_splitComma(text);
    std::sort(pieces.begin(), pieces.end());
    pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
    return pieces;
}

void gf_splitWhitespace(std::string& text) {
    if (std::none_of(text.begin(), text.end(), lf_isBlank)) {
        return;
    }
    std::string joined;
    for (const auto& piece : gf_splitComma(text)) {
        joined += piece;
        joined += ',';
    }
    if (!joined.empty()) {
        joined.pop_back();
    }
    text = std::move(joined);
}

bool gf_equalsUpper(std::string_view upperLiteral, std::string_view text) {
    return upperLiteral.size() == text.size() &&
           std::equal(text.begin(), text.end(), upperLiteral.begin(),
                      [](char c, char upper) { return gf_upperChar(c) == upper; });
}

bool gf_isStarredOf(std::string_view text, std::string_view other) {
    return other.size() == text.size() + 1 && other.starts_with(text) && other.back() == '*';
}

char gf_upperChar(char byte) {
    return byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte;
}

int gf_percentage(double part, double whole) {
    if (!(whole > 0)) {
        return 0;
    }
    const double value = std::round(part * 100 / whole);
    // Checked before the conversion: converting an out-of-range double is undefined.
    if (!(value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())) {
        throw gsl::narrowing_error();
    }
    return static_cast<int>(value);
}

std::string gf_formatNumber(float value) {
    return value == std::trunc(value) ? fmt::format("{:.0f}", value) : fmt::format("{:.1f}", value);
}

std::string_view gf_plural(int count) {
    return count == 1 || count < 0 ? "" : "s";
}

std::string_view gf_plural(std::int64_t count) {
    return count == 1 || count < 0 ? "" : "s";
}

std::string_view gf_plural(std::uint64_t count) {
    return count == 1 ? "" : "s";
}

std::string gf_utf8OrAnsi(std::string_view bytes) {
    return lf_isValidUtf8(bytes) ? std::string(bytes) : gf_ansiToUtf8(bytes);
}

std::string gf_pathToValidUtf8(const std::filesystem::path& path) {
    const std::string& native = path.native();
    std::string text;
    text.reserve(native.size());
    std::size_t begin = 0;
    while (true) {
        const std::size_t slash = native.find('/', begin);
        text += gf_utf8OrAnsi(std::string_view(native).substr(begin, slash - begin));
        if (slash == std::string::npos) {
            return text;
        }
        text += '/';
        begin = slash + 1;
    }
}

} // namespace vrn
