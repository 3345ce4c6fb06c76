/*
 * Supplies the fallback motion and flight-plan behaviour: reports queue unchanged, the aircraft
 * jumps from one report to the next, and no flight-plan path is given.
 */
#include "engine/engine_slots.h"

#include <system_error>

#include "engine/engine.h"

namespace vrn {

void MotionSlot::decodeExisting(TrafficEngine&, LiveAc& ac, const PosReport& report) {
    ac.reports.push_back(report);
}

void MotionSlot::nextPosMain(TrafficEngine&, LiveAc& ac) {
    if (ac.reports.size() > 1) {
        ac.reports.pop_front();
    }
    // The queue must not be empty on entry; the size test above keeps its last report.
    const PosReport& head = ac.reports.front();
    ac.lat = head.lat;
    ac.lon = head.lon;
    ac.alt = head.alt;
    ac.speedCmd = head.tas;
    ac.vsFpm = head.vs;
}

std::filesystem::path FlightPlanSlot::flightPlanPath(std::uint32_t) const {
    return {};
}

std::optional<std::string> FlightPlanSlot::removeFlightPlan(const std::filesystem::path& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    std::error_code error;
    std::filesystem::remove(path, error);
    // The error_code overload sets no error for a missing file, so only a real failure yields
    // text.
    if (error) {
        return error.message();
    }
    return std::nullopt;
}

} // namespace vrn
