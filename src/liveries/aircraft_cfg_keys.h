// The key grammar of aircraft.cfg files as the livery readers see it: one line at a time, a key
// line is "key = value" (any case of the key, white space around), a section header is
// "[fltsim.N]". Every test here is a linear scan by hand: lines can be megabytes long, and a
// backtracking regular expression would recurse once per character.
#pragma once

#include <string>
#include <string_view>

namespace vrn {

// The value of a key line for `lowerKey` (written in lower case): the text after the equals
// sign without white space around it, before the quote rule. False for no key line: another
// key, anything before the key, an empty value, or a line break inside the value.
bool gf_keyLineValue(std::string_view line, std::string_view lowerKey, std::string_view& value);

// The first character of the line after its white space, in lower case; 0 for none. A key line
// for a key begins with the key's first character, so a reader that asks this first passes
// over every other line without reading it.
char gf_keyInitial(std::string_view line);

// The quote rule: a value without a double quote stays; otherwise the text between the first
// two double quotes (empty when there is no second one).
std::string_view gf_unquote(std::string_view value);

// Key readers; a reader that returns a flag writes its output only when it returns true.
bool gf_readTitle(std::string_view line, std::string& title);
bool gf_readTexture(std::string_view line, std::string& texture);
bool gf_readAtcParkingTypes(std::string_view line, std::string& parkingTypes);
// Only values longer than 4 characters.
bool gf_readAtcId(std::string_view line, std::string& atcId);
// True for every icao_airline line: "ZZZ" for an empty value or "ZZZZ", else the value upper case.
bool gf_readIcaoAirline(std::string_view line, std::string& airline);
// The designator cut to 4 characters, upper case; empty for no such line.
std::string gf_readIcaoTypeDesignator(std::string_view line);
// The model of a base_container naming a stock aircraft behind a three-character prefix
// ("../Asobo_A320_NEO" gives A20N); empty otherwise.
std::string gf_readBaseContainer(std::string_view line);
// The model of a stock aircraft's container name (exact case); empty when it is none.
std::string_view gf_baseContainerModel(std::string_view name);

// The number of a line that opens a [fltsim.N] section: its digits, or "10000" for a header
// that is malformed (letters, a comment behind it, commented out with a semicolon); empty for
// any other line and for a line behind "//".
std::string gf_readFltsimNumber(std::string_view line);

// True when the line contains "atc_id=" / "atc_parking_types" anywhere (exact case).
bool gf_hasAtcIdKey(std::string_view line);
bool gf_hasAtcParkingTypesKey(std::string_view line);

// A registration text: comma-separated pieces, each trimmed, none empty, longer than 12 or
// holding '*'. One piece becomes `out`; several leave `out` empty (no registration).
bool gf_isValidAtcId(std::string_view atcId, std::string& out);

// ASCII letters upper case, in place.
void gf_upperAscii(std::string& text);

} // namespace vrn
