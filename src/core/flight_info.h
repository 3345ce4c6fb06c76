// The identity of one flight: who flies it, with what, from where to where, under which
// callsign and registration. It heads the data service's reports and the engine's aircraft
// records, so a flight is named the same way in every log line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vrn {

struct FlightInfo {
    std::string airline;     // ICAO airline code
    std::string icaoType;    // ICAO type designator
    std::string origin;      // as reported
    std::string destination; // as reported
    std::string callsign;    // also the tail number of the simulator object
    std::string name1;       // two further names, matched against a learned stand use
    std::string name2;
    std::string registration;
    bool learnedChecked = false; // the engine has looked for a learned identity

    // "{:3} {:4}" of airline and type.
    std::string airlineTypeKey() const;
    bool sameAirlineAndType(const FlightInfo& other) const;
    // "{:3}->{:3}" of origin and destination; eight blanks when both are empty.
    std::string route() const;
    // Not empty, not the placeholder "@@@@@@@@", at most 8 characters.
    bool hasCallsign() const;
    // Airline from the callsign (gf_airlineFromCallsign); false, airline unchanged, when none.
    bool setAirlineFromCallsign();
    // "{:8}" of the callsign.
    std::string callsignText() const;
    // callsignText, registration padded to 8, route.
    std::string describe() const;
    // describe and airlineTypeKey.
    std::string fullDescription() const;
    // callsignText, registration, airlineTypeKey.
    std::string shortDescription() const;
    // airlineTypeKey, a blank and the registration.
    std::string callsignKey() const;

    friend bool operator==(const FlightInfo&, const FlightInfo&) = default;
};

// The upper-cased first three characters when the callsign is longer than 3 characters, begins
// with three letters and has a digit fourth (KLM1234, klm12 -> KLM); else nothing.
std::optional<std::string> gf_airlineFromCallsign(std::string_view callsign);

// Type codes that stand for no aircraft ("BALL", "GND", ...), and every code longer than 4.
bool gf_isSpecialTypeCode(std::string_view type);

} // namespace vrn
