/*
 * Turns a flight's identity into padded text for log lines and keys, and derives the airline from
 * the callsign. The longer descriptions are assembled from the shorter ones, so changing a width
 * in callsignText, route or airlineTypeKey moves the columns of every text built on it. The widths
 * are minimums: a longer field is not cut but pushes the rest to the right.
 */
#include "core/flight_info.h"

#include <set>

#include <fmt/format.h>

namespace vrn {

namespace {

// Classification in the C locale, whatever the process locale is.
bool lf_isAsciiLetter(char c) {
    // Range tests accept a negative char too, for which std::isalpha would be undefined.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool lf_isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
char lf_asciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

std::string FlightInfo::airlineTypeKey() const {
    return fmt::format("{:3} {:4}", airline, icaoType);
}

bool FlightInfo::sameAirlineAndType(const FlightInfo& other) const {
    return airline == other.airline && icaoType == other.icaoType;
}

std::string FlightInfo::route() const {
    // Eight blanks match 3 + 2 + 3 columns. With one end known the other stays blank, as in "
    // ->EHAM".
    if (origin.empty() && destination.empty())
        return std::string(8, ' ');
    return fmt::format("{:3}->{:3}", origin, destination);
}

bool FlightInfo::hasCallsign() const {
    return !callsign.empty() && callsign != "@@@@@@@@" && callsign.size() <= 8;
}

bool FlightInfo::setAirlineFromCallsign() {
    auto code = gf_airlineFromCallsign(callsign);
    if (!code)
        return false;
    airline = std::move(*code);
    return true;
}

std::string FlightInfo::callsignText() const {
    return fmt::format("{:8}", callsign);
}

std::string FlightInfo::describe() const {
    return fmt::format("{} {:8} {}", callsignText(), registration, route());
}

std::string FlightInfo::fullDescription() const {
    return fmt::format("{} {}", describe(), airlineTypeKey());
}

std::string FlightInfo::shortDescription() const {
    return fmt::format("{} {} {}", callsignText(), registration, airlineTypeKey());
}

std::string FlightInfo::callsignKey() const {
    return fmt::format("{} {}", airlineTypeKey(), registration);
}

std::optional<std::string> gf_airlineFromCallsign(std::string_view callsign) {
    // The length test comes first, so index 3 exists. "KLM" is too short, and "N123AB" fails at
    // its second character.
    if (callsign.size() <= 3 || !lf_isAsciiLetter(callsign[0]) || !lf_isAsciiLetter(callsign[1]) ||
        !lf_isAsciiLetter(callsign[2]) || !lf_isAsciiDigit(callsign[3]))
        return std::nullopt;
    std::string code(callsign.substr(0, 3));
    for (char& c : code)
        c = lf_asciiUpper(c);
    return code;
}

bool gf_isSpecialTypeCode(std::string_view type) {
    if (type.size() > 4)
        return true;
    static const std::set<std::string, std::less<>> special{"BALL", "EMER", "GLID", "GRND", "GND",
                                                            "PARA", "SERV", "SHIP", "VENT"};
    // The transparent std::less<> lets a string_view be looked up without building a string. Case
    // counts: "gnd" is not found.
    return special.contains(type);
}

} // namespace vrn
