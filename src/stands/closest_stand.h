// The stand of a destination airport nearest to a position, for the choice between two served
// airports that both lie close to it.
#pragma once

#include <string>
#include <string_view>

#include "core/geo.h"

namespace vrn {

// The distance in nm from the position to the airport's nearest stand, with that stand's id in
// standId (written only for a stand closer than 100 nm); 100 when no stand was found or anything
// failed. An archived file is fetched into "airport.xml" in the working folder and removed after.
double gf_readDestApfForClosestStand(std::string_view icao, const LatLon& position, std::string& standId);

} // namespace vrn
