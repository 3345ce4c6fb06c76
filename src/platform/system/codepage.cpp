#include "platform/system/codepage.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <stdexcept>
#include <string>

namespace vrn {
namespace {

// iconv descriptors are not safe to share between threads, and opening one is costly next to
// converting a short line, so each thread keeps its own per direction.
class Converter {
public:
    Converter(const char* to, const char* from) : cd(iconv_open(to, from)) {}
    ~Converter() {
        if (cd != invalid()) {
            iconv_close(cd);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts in, appending to out. On an invalid or cut input sequence: strict mode gives
    // false; lenient mode writes '?' and skips the bad input (skipChar gives how far).
    template <typename Out>
    bool convert(const char* in, std::size_t inBytes, Out& out, bool lenient,
                 std::size_t (*skipChar)(const char*, std::size_t)) {
        if (cd == invalid()) {
            return false;
        }
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        using Unit = typename Out::value_type;
        std::string buffer(inBytes * 4 + 16, '\0');
        auto* inPtr = const_cast<char*>(in);
        while (true) {
            char* outPtr = buffer.data();
            std::size_t outLeft = buffer.size();
            std::size_t rc = iconv(cd, &inPtr, &inBytes, &outPtr, &outLeft);
            int err = errno;
            appendUnits<Unit>(buffer.data(), buffer.size() - outLeft, out);
            if (rc != static_cast<std::size_t>(-1)) {
                break;
            }
            if (err == E2BIG) {
                continue;
            }
            if (!lenient) {
                return false;
            }
            out.push_back(static_cast<Unit>('?'));
            std::size_t skip = err == EILSEQ ? skipChar(inPtr, inBytes) : inBytes;
            inPtr += skip;
            inBytes -= skip;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
        // Flush any shift state (none for these encodings, but the call is cheap).
        char* outPtr = buffer.data();
        std::size_t outLeft = buffer.size();
        iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        appendUnits<Unit>(buffer.data(), buffer.size() - outLeft, out);
        return true;
    }

private:
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }

    template <typename Unit, typename Out>
    static void appendUnits(const char* bytes, std::size_t count, Out& out) {
        if constexpr (sizeof(Unit) == 1) {
            out.append(bytes, count);
        } else {
            for (std::size_t i = 0; i + 1 < count; i += 2) {
                char16_t unit = 0;
                std::memcpy(&unit, bytes + i, 2);
                out.push_back(unit);
            }
        }
    }

    iconv_t cd;
};

constexpr const char* kNativeUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

std::size_t lf_skipOneByte(const char*, std::size_t) {
    return 1;
}

// An unmappable or invalid UTF-8 character: its lead byte and any continuation bytes after it.
std::size_t lf_skipUtf8Char(const char* p, std::size_t n) {
    std::size_t skip = 1;
    while (skip < n && skip < 4 && (static_cast<unsigned char>(p[skip]) & 0xC0) == 0x80) {
        ++skip;
    }
    return skip;
}

Converter& lf_utf16ToUtf8() {
    thread_local Converter converter("UTF-8", kNativeUtf16);
    return converter;
}
Converter& lf_utf8ToUtf16() {
    thread_local Converter converter(kNativeUtf16, "UTF-8");
    return converter;
}
Converter& lf_ansiToUtf8() {
    thread_local Converter converter("UTF-8", "CP1252");
    return converter;
}
Converter& lf_utf8ToAnsi() {
    thread_local Converter converter("CP1252", "UTF-8");
    return converter;
}

} // namespace

std::string wide_to_utf8(std::u16string_view text) {
    std::string result;
    if (text.empty()) {
        return result;
    }
    if (!lf_utf16ToUtf8().convert(reinterpret_cast<const char*>(text.data()), text.size() * 2, result, false,
                                  lf_skipOneByte)) {
        throw std::runtime_error("wide_to_utf8: invalid UTF-16");
    }
    return result;
}

std::u16string utf8_to_wide(std::string_view text) {
    std::u16string result;
    if (text.empty()) {
        return result;
    }
    if (!lf_utf8ToUtf16().convert(text.data(), text.size(), result, false, lf_skipOneByte)) {
        throw std::runtime_error("utf8_to_wide: invalid UTF-8");
    }
    return result;
}

std::string gf_ansiToUtf8(std::string_view text) {
    std::string result;
    if (!text.empty()) {
        lf_ansiToUtf8().convert(text.data(), text.size(), result, true, lf_skipOneByte);
    }
    return result;
}

std::string gf_ansiCharToUtf8(unsigned char byte) {
    const char c = static_cast<char>(byte);
    return gf_ansiToUtf8(std::string_view(&c, 1));
}

std::string gf_utf8ToAnsi(std::string_view text) {
    std::string result;
    if (!text.empty()) {
        lf_utf8ToAnsi().convert(text.data(), text.size(), result, true, lf_skipUtf8Char);
    }
    return result;
}

std::string gf_pathToUtf8(const std::filesystem::path& path) {
    return path.string();
}

std::filesystem::path gf_utf8ToPath(std::string_view text) {
    return std::filesystem::path(std::string(text));
}

std::string_view gf_cutUtf8(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return text;
    }
    std::size_t n = maxBytes;
    // Back up over continuation bytes so the cut falls before the lead byte of a character.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
        --n;
    }
    return text.substr(0, n);
}

} // namespace vrn
