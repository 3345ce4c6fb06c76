// Enumerations shared by the engine, the database and program control, with the names that
// appear in the log. Every enumeration is numbered from 0 in the order given.
#pragma once

#include <cstdint>
#include <string_view>

namespace vrn {

enum class AcCategory : std::int32_t { Light, Buzjets, Large, Heavy, HighPerf, Rotorcraft };

enum class FlightPhase : std::int32_t {
    pushing_back,
    pushed_back,
    taxi,
    take_off,
    flying,
    parking,
    parked,
    birth
};

enum class SimStatus : std::int32_t { buffer, adding2sim, active, liveryrespawn, removingfromsim };

// Why a run ended; names "NOT YET SET", "SIM WAS CLOSED", ... as logged by closing down.
enum class ExitReason : std::uint32_t {
    NOT_YET_SET,
    SIM_WAS_CLOSED,
    NEW_FLIGHT,
    NEW_SETTINGS,
    USER_CLOSED_SIM,
    SIMCONNECT_ERROR,
    READER_ERROR,
    SYSTEM_ERROR,
    NEW_VERSION
};

// The names of a value. A value outside its table (a corrupted enumeration) raises
// std::out_of_range "invalid unordered_map<K, T> key"; there is no fallback name.
std::string_view gf_acCategoryName(AcCategory value);
std::string_view gf_flightPhaseName(FlightPhase value);
std::string_view gf_simStatusName(SimStatus value);
std::string_view gf_exitReasonName(ExitReason value);

} // namespace vrn
