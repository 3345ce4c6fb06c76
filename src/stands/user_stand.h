// What other threads read of the park airport's stands: an immutable snapshot that the loading
// thread publishes whenever it replaces the stands, and the lookups built on it: the nearest
// stand for the simulator link's user stand and the closest stand for the served-airport choice.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/geo.h"
#include "core/stand.h"

namespace vrn {

struct StandsSnapshot {
    struct Entry {
        std::string id;
        LatLon position;
    };
    std::vector<Entry> stands; // in list order
    std::int64_t qualityFactors = -1;
};

// Publishes the ids and positions of the stands with their quality factors (any thread reads).
void gf_publishStands(const std::vector<Stand>& stands, std::int64_t qualityFactors);
std::shared_ptr<const StandsSnapshot> gf_standsSnapshot();

// The first stand of the snapshot nearest to the position within 55 m, or "" when there is none or
// no stands are loaded. The last position asked and its answer are kept: the same position asked
// again (within 1e-8 degrees) gets the kept answer. Safe for concurrent callers.
std::string gf_findNearestStand(double latitude, double longitude);

// Installs the nearest-stand lookup of the simulator link and the closest-stand lookup of the
// served-airport choice. Program start calls it once.
void gf_installStandLookups();

} // namespace vrn
