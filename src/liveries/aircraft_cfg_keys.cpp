/*
 * Parses single lines of an aircraft.cfg: keys with their values, and [fltsim.N] headers. The key
 * readers go through gf_keyLineValue, which ignores the key's case, and gf_unquote, then add their
 * own limits on the value. No state is kept between lines, so noticing repeated keys and choosing
 * which line wins is left to the caller. The views these two functions give point into the
 * caller's line and must not outlive it.
 */
#include "liveries/aircraft_cfg_keys.h"

#include <cstring>
#include <unordered_map>

#include "core/textfile.h"
#include "platform/system/codepage.h"

namespace vrn {

namespace {

// The white space of the configuration grammar (the C locale's).
bool lf_isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char lf_lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view lf_trimSpace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size() && lf_isSpace(text[begin]))
        ++begin;
    std::size_t end = text.size();
    while (end > begin && lf_isSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// The text after the key and the equals sign, or false.
bool lf_quotedKeyValue(std::string_view line, std::string_view lowerKey, std::string_view& value) {
    std::string_view raw;
    if (!gf_keyLineValue(line, lowerKey, raw))
        return false;
    value = gf_unquote(raw);
    return true;
}

// An empty value, as in title="", counts as no key at all, and out then keeps its old content.
bool lf_readNonEmpty(std::string_view line, std::string_view lowerKey, std::string& out) {
    std::string_view value;
    if (!lf_quotedKeyValue(line, lowerKey, value) || value.empty())
        return false;
    out.assign(value);
    return true;
}

// Built on first use and then only read. The views refer to string literals, which live as long as
// the program; names are matched in exact case.
const std::unordered_map<std::string_view, std::string_view>& lf_baseContainerModels() {
    static const std::unordered_map<std::string_view, std::string_view> models{
        {"Asobo_FlightDesignCT", "FDCT"},
        {"Asobo_Cap10C", "CP10"},
        {"Asobo_Longitude", "C700"},
        {"Asobo_CJ4", "C25C"},
        {"Asobo_VL3", "VL3"},
        {"Asobo_C152", "C152"},
        {"Asobo_Savage_Cub", "SAVG"},
        {"Asobo_C152_Aerobat", "C152"},
        {"Asobo_Savage_ShockUltra", "SAVG"},
        {"Asobo_C172sp_AS1000", "C172"},
        {"Asobo_XCub", "CC19"},
        {"Asobo_C172sp_classic", "C172"},
        {"Asobo_Pitts", "PTS2"},
        {"Asobo_Bonanza_G36", "BE36"},
        {"Asobo_SR22", "SR22"},
        {"Asobo_Baron_G58", "B58T"},
        {"Asobo_Icon", "A5"},
        {"Asobo_B747_8i", "B748"},
        {"Asobo_TBM930", "TBM9"},
        {"Asobo_B787_10", "B78X"},
        {"Asobo_KingAir350", "B350"},
        {"Asobo_208B_GRAND_CARAVAN_EX", "C208"},
        {"Asobo_E330", "E300"},
        {"Asobo_A320_NEO", "A20N"},
        {"Asobo_DV20", "DV20"},
        {"FlyByWire_A320_NEO", "A20N"},
        {"Asobo_DR400", "DR40"},
        {"Asobo_DA40_TDI", "DA40"},
        {"Asobo_DA62", "DA62"},
        {"Asobo_DA40_NG", "DA40"},
    };
    return models;
}

} // namespace

void gf_upperAscii(std::string& text) {
    for (char& c : text)
        c = gf_upperChar(c);
}

// A cheap test for callers that want to skip lines which cannot hold their key; a blank line gives
// a zero character.
char gf_keyInitial(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && lf_isSpace(line[i]))
        ++i;
    return i < line.size() ? lf_lowerAscii(line[i]) : '\0';
}

bool gf_keyLineValue(std::string_view line, std::string_view lowerKey, std::string_view& value) {
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n && lf_isSpace(line[i]))
        ++i;
    if (n - i < lowerKey.size())
        return false;
    for (std::size_t k = 0; k < lowerKey.size(); ++k) {
        if (lf_lowerAscii(line[i + k]) != lowerKey[k])
            return false;
    }
    i += lowerKey.size();
    while (i < n && lf_isSpace(line[i]))
        ++i;
    // Demanding the equals sign here keeps a key from matching a longer one: for "texture", the
    // line "texture_x=1" stops at the underscore.
    if (i >= n || line[i] != '=')
        return false;
    const std::string_view text = lf_trimSpace(line.substr(i + 1));
    // The value must be one run of characters up to the end: '.' of the grammar never crosses
    // a line break.
    if (text.empty() || text.find_first_of("\r\n") != std::string_view::npos)
        return false;
    value = text;
    return true;
}

std::string_view gf_unquote(std::string_view value) {
    // Without a quote mark the value stands as it is. With a pair, only the text between them
    // counts, so "KLM" ; note gives KLM. A lone mark gives an empty value.
    const std::size_t first = value.find('"');
    if (first == std::string_view::npos)
        return value;
    const std::size_t second = value.find('"', first + 1);
    if (second == std::string_view::npos)
        return {};
    return value.substr(first + 1, second - first - 1);
}

bool gf_readTitle(std::string_view line, std::string& title) {
    return lf_readNonEmpty(line, "title", title);
}

bool gf_readTexture(std::string_view line, std::string& texture) {
    return lf_readNonEmpty(line, "texture", texture);
}

bool gf_readAtcParkingTypes(std::string_view line, std::string& parkingTypes) {
    return lf_readNonEmpty(line, "atc_parking_types", parkingTypes);
}

bool gf_readAtcId(std::string_view line, std::string& atcId) {
    std::string_view value;
    // At least five characters are needed: N123 is passed over as if the line had no atc_id, N1234
    // is accepted.
    if (!lf_quotedKeyValue(line, "atc_id", value) || value.size() <= 4)
        return false;
    atcId.assign(value);
    return true;
}

bool gf_readIcaoAirline(std::string_view line, std::string& airline) {
    std::string_view value;
    if (!lf_quotedKeyValue(line, "icao_airline", value))
        return false;
    // A quoted empty value arrives here and becomes ZZZ; a line with nothing at all behind the
    // equals sign has already failed in gf_keyLineValue.
    if (value.empty() || value == "ZZZZ") {
        airline = "ZZZ";
        return true;
    }
    airline.assign(value);
    gf_upperAscii(airline);
    return true;
}

std::string gf_readIcaoTypeDesignator(std::string_view line) {
    std::string_view value;
    if (!lf_quotedKeyValue(line, "icao_type_designator", value))
        return {};
    // Cut at a character boundary: the code can reach a report file.
    std::string code(gf_cutUtf8(value, 4));
    gf_upperAscii(code);
    return code;
}

std::string_view gf_baseContainerModel(std::string_view name) {
    const auto& models = lf_baseContainerModels();
    const auto found = models.find(name);
    return found == models.end() ? std::string_view() : found->second;
}

std::string gf_readBaseContainer(std::string_view line) {
    std::string_view value;
    if (!lf_quotedKeyValue(line, "base_container", value) || value.size() <= 3)
        return {};
    // The first three characters are dropped unseen, so ..\Asobo_CJ4 looks up Asobo_CJ4 and gives
    // C25C. A name not in the table gives an empty code, and the caller goes on to the next line.
    std::string code(gf_baseContainerModel(value.substr(3)));
    gf_upperAscii(code);
    return code;
}

// Gives the number as text, leaving its range to the caller; empty means the line is no header. A
// line "  [FLTSIM.12] " gives 12, as blanks around the header and either case are accepted.
std::string gf_readFltsimNumber(std::string_view line) {
    if (line.size() >= 2 && line[0] == '/' && line[1] == '/')
        return {};
    // Every header holds a '['; most lines have none.
    if (std::memchr(line.data(), '[', line.size()) == nullptr)
        return {};
    constexpr std::string_view open = "[fltsim.";
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n && lf_isSpace(line[i]))
        ++i;
    bool whole = n - i > open.size();
    for (std::size_t k = 0; whole && k < open.size(); ++k)
        whole = lf_lowerAscii(line[i + k]) == open[k];
    if (whole) {
        const std::size_t digitsBegin = i + open.size();
        std::size_t j = digitsBegin;
        while (j < n && line[j] >= '0' && line[j] <= '9')
            ++j;
        if (j > digitsBegin && j < n && line[j] == ']') {
            std::size_t k = j + 1;
            while (k < n && lf_isSpace(line[k]))
                ++k;
            if (k == n)
                return std::string(line.substr(digitsBegin, j - digitsBegin));
        }
    }
    // A header that breaks the strict form, such as [fltsim.x] or [fltsim.1] ; note, still counts
    // as one. It gets 10000, the highest number gf_checkFltsimNumbers lets pass, so its section is
    // still cut and read.
    if (line.find("[fltsim.") != std::string_view::npos || line.find("[FLTSIM.") != std::string_view::npos)
        return "10000";
    return {};
}

bool gf_hasAtcIdKey(std::string_view line) {
    return line.find("atc_id=") != std::string_view::npos;
}

bool gf_hasAtcParkingTypesKey(std::string_view line) {
    return line.find("atc_parking_types") != std::string_view::npos;
}

// Each piece needs 1 to 12 characters and no '*'. A single piece becomes the registration; several
// valid ones give true with out emptied, as none of them is chosen. On false out is untouched.
bool gf_isValidAtcId(std::string_view atcId, std::string& out) {
    if (atcId.empty())
        return false;
    std::vector<std::string> pieces = gf_splitComma(atcId);
    for (const std::string& piece : pieces) {
        if (piece.empty() || piece.size() > 12 || piece.find('*') != std::string::npos)
            return false;
    }
    if (pieces.size() == 1)
        out = std::move(pieces.front());
    else
        out.clear();
    return true;
}

} // namespace vrn
