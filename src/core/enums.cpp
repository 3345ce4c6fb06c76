/*
 * Turns enumeration values into their log names. Each enumeration has a constant array of pairs,
 * which its public function copies once into a hash map and then searches through lf_lookup. A new
 * enumerator also needs a row in its array, otherwise asking for its name throws.
 */
#include "core/enums.h"

#include <array>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace vrn {
namespace {

// The views point at string literals, so a returned name stays valid for the whole run and needs
// no copy.
template <typename E> using NameTable = std::unordered_map<E, std::string_view>;

// The map keeps only one of two rows with the same key, so a value may appear just once in its
// array.
template <typename E, std::size_t N>
NameTable<E> lf_makeTable(const std::array<std::pair<E, std::string_view>, N>& rows) {
    return NameTable<E>(rows.begin(), rows.end());
}

template <typename E> std::string_view lf_lookup(const NameTable<E>& table, E value) {
    auto it = table.find(value);
    if (it == table.end()) {
        // The text is written out here because the message of the map's own at() differs between
        // standard libraries.
        throw std::out_of_range("invalid unordered_map<K, T> key");
    }
    return it->second;
}

// The size is written by hand, here and in the tables below. A row too many does not compile, but
// a row too few leaves a zero-filled pair: the key of the first enumerator with an empty name.
constexpr std::array<std::pair<AcCategory, std::string_view>, 6> kAcCategoryNames{{
    {AcCategory::Light, "Light"},
    {AcCategory::Buzjets, "Buzjets"},
    {AcCategory::Large, "Large"},
    {AcCategory::Heavy, "Heavy"},
    {AcCategory::HighPerf, "HighPerf"},
    {AcCategory::Rotorcraft, "Rotorcraft"},
}};

constexpr std::array<std::pair<FlightPhase, std::string_view>, 8> kFlightPhaseNames{{
    {FlightPhase::pushing_back, "pushing_back"},
    {FlightPhase::pushed_back, "pushed_back"},
    {FlightPhase::taxi, "taxi"},
    {FlightPhase::take_off, "take_off"},
    {FlightPhase::flying, "flying"},
    {FlightPhase::parking, "parking"},
    {FlightPhase::parked, "parked"},
    {FlightPhase::birth, "birth"},
}};

constexpr std::array<std::pair<SimStatus, std::string_view>, 5> kSimStatusNames{{
    {SimStatus::buffer, "buffer"},
    {SimStatus::adding2sim, "adding2sim"},
    {SimStatus::active, "active"},
    {SimStatus::liveryrespawn, "liveryrespawn"},
    {SimStatus::removingfromsim, "removingfromsim"},
}};

// These names have spaces where the enumerators have underscores, so they cannot be derived from
// the identifiers.
constexpr std::array<std::pair<ExitReason, std::string_view>, 9> kExitReasonNames{{
    {ExitReason::NOT_YET_SET, "NOT YET SET"},
    {ExitReason::SIM_WAS_CLOSED, "SIM WAS CLOSED"},
    {ExitReason::NEW_FLIGHT, "NEW FLIGHT"},
    {ExitReason::NEW_SETTINGS, "NEW SETTINGS"},
    {ExitReason::USER_CLOSED_SIM, "USER CLOSED SIM"},
    {ExitReason::SIMCONNECT_ERROR, "SIMCONNECT ERROR"},
    {ExitReason::READER_ERROR, "READER ERROR"},
    {ExitReason::SYSTEM_ERROR, "SYSTEM ERROR"},
    {ExitReason::NEW_VERSION, "NEW VERSION"},
}};

} // namespace

// Each map is built on first use under the runtime's guard for function-local statics and is
// read-only afterwards, so lookups from any thread need no lock.
std::string_view gf_acCategoryName(AcCategory value) {
    static const auto table = lf_makeTable(kAcCategoryNames);
    return lf_lookup(table, value);
}

std::string_view gf_flightPhaseName(FlightPhase value) {
    static const auto table = lf_makeTable(kFlightPhaseNames);
    return lf_lookup(table, value);
}

std::string_view gf_simStatusName(SimStatus value) {
    static const auto table = lf_makeTable(kSimStatusNames);
    return lf_lookup(table, value);
}

// Value 8 gives "NEW VERSION"; 9 has no row and throws.
std::string_view gf_exitReasonName(ExitReason value) {
    static const auto table = lf_makeTable(kExitReasonNames);
    return lf_lookup(table, value);
}

} // namespace vrn
