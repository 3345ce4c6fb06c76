// Flight-plan files of live aircraft (so the simulator labels each one with its origin and
// destination) and the bookkeeping of creations the simulator refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/enums.h"
#include "engine/engine_slots.h"

namespace vrn {

// The data folder's "orig_dest", made when missing (only the last level); true when it exists.
// A creation error is logged and the run goes on; a failed existence query throws.
bool gf_createFlightPlanFolder();
// "<id>.pln" in the flight-plan folder, the object id in decimal.
std::filesystem::path gf_flightPlanPath(std::uint32_t objectId);
// The AceXML text of a flight plan; origin and destination escaped for XML, control
// characters dropped.
std::string gf_flightPlanText(AcCategory category, std::string_view origin, std::string_view destination);
// Writes the plan to a temporary file beside path and renames it over path; false when any of it
// failed (nothing is left behind then).
bool gf_writeFlightPlan(const std::filesystem::path& path, const StaticAc& ac);

// The engine's flight-plan slot filled with these files.
class FlightPlanFiles : public FlightPlanSlot {
public:
    std::filesystem::path flightPlanPath(std::uint32_t objectId) const override;
    bool writeFlightPlan(const LiveAc& ac, const std::filesystem::path& path) override;
    // Shown once, kept so that the livery choice never offers the title again; from the 20th
    // refused title on, throws UserErrorException 81.
    void reportCreationFailure(TrafficEngine& engine, const StaticAc& ac) override;
    void compactNoMatchList(TrafficEngine& engine) override;
    void logNoMatchList(TrafficEngine& engine) override;
};

} // namespace vrn
