/*
 * Loads an XML flight plan with pugixml and flattens its type and airport ids into JSON; load and
 * structure failures come back as a `parsed: false` object.
 */
#include "flight_plan.h"

#include <pugixml.hpp>

namespace vsim {

nlohmann::json gf_readFlightPlan(const std::string& path) {
    pugi::xml_document doc;
    const pugi::xml_parse_result result = doc.load_file(path.c_str());
    if (!result) {
        return {{"parsed", false}, {"error", result.description()}};
    }
    // A missing child gives an empty node, so the chained lookups need no check in between.
    const pugi::xml_node plan = doc.child("SimBase.Document").child("FlightPlan.FlightPlan");
    if (!plan || !plan.child("DepartureID") || !plan.child("DestinationID")) {
        return {{"parsed", false}, {"error", "no FlightPlan.FlightPlan with DepartureID and DestinationID"}};
    }
    return {{"parsed", true},
            {"type", plan.child_value("FPType")},
            {"departure", plan.child_value("DepartureID")},
            {"destination", plan.child_value("DestinationID")}};
}

} // namespace vsim
