// The questions the rest of the program asks of the aircraft database. Pure reads of tables
// that do not change after start-up, so any thread may call them without a lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/enums.h"
#include "refdata/dbase.h"

namespace vrn {

// The first category set that holds the type, in the order large, heavy, buzjet, rotorcraft,
// high performance; Light otherwise.
AcCategory gf_aircraftCategory(std::string_view icaoType);
bool gf_isKnownType(std::string_view icaoType);
bool gf_isKnownAirline(std::string_view airlineCode);
// The type's own half wing span (nm), else the average of its category, else (a category without
// any wing span) the largest half span read.
double gf_halfWingspan(std::string_view icaoType);

// Candidate keys of a registration, in order: for one of more than 4 characters that does not
// begin with "N" and holds no "-", first with a hyphen after the second character, then after the
// first; always last the registration unchanged (PHBXA -> PH-BXA, P-HBXA, PHBXA).
std::vector<std::string> gf_regVariants(std::string_view registration);
std::optional<RegRecord> gf_lookupReg(std::string_view registration);
// The record's airline or operator; empty when there is no record.
std::string gf_airlineOfReg(std::string_view registration);
std::string gf_operatorOfReg(std::string_view registration);
// A registration of at most 5 characters that occurs in the text (case-sensitive); of several,
// the longest wins, then the leftmost.
std::optional<std::string> gf_findRegInText(std::string_view text);

} // namespace vrn
