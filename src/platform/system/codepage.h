// Conversions between the program's internal UTF-8, the UTF-16 of the window interface and the
// "ANSI" code page, which on this platform is Windows-1252. A "narrow path" is the UTF-8 path.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace vrn {

// UTF-16 text (native byte order) -> UTF-8. Empty gives empty; a lone or broken surrogate raises
// std::runtime_error "wide_to_utf8: invalid UTF-16".
std::string wide_to_utf8(std::u16string_view text);

// UTF-8 -> UTF-16. Empty gives empty; an invalid sequence (overlong, surrogate, cut, stray
// continuation byte) raises std::runtime_error "utf8_to_wide: invalid UTF-8".
std::u16string utf8_to_wide(std::string_view text);

// Windows-1252 -> UTF-8, never fails: the five bytes without a mapping become '?'.
std::string gf_ansiToUtf8(std::string_view text);

// The UTF-8 form of one raw Windows-1252 byte, for texts that quote a single byte.
std::string gf_ansiCharToUtf8(unsigned char byte);

// UTF-8 -> Windows-1252, never fails: characters without a Windows-1252 form (and invalid
// UTF-8 bytes) become '?'.
std::string gf_utf8ToAnsi(std::string_view text);

// A path's text in UTF-8 (the narrow path form of this platform).
std::string gf_pathToUtf8(const std::filesystem::path& path);

// A path built from a UTF-8 text.
std::filesystem::path gf_utf8ToPath(std::string_view text);

// The longest prefix of text that is at most maxBytes long and does not end inside a UTF-8
// character (a cut text never ends in a partial sequence).
std::string_view gf_cutUtf8(std::string_view text, std::size_t maxBytes);

} // namespace vrn
