// vorn-simulator reads the flight-plan file a client names for an AI aircraft, as the simulator
// does to label it with its departure and destination.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace vsim {

// {parsed: true, type, departure, destination} from an AceXML flight plan, or {parsed: false,
// error} when the file cannot be read or is no such plan.
nlohmann::json gf_readFlightPlan(const std::string& path);

} // namespace vsim
