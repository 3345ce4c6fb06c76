// The engine's acts on a simulator object besides the position stream: levers as client events,
// the parked configuration, and the removal of an aircraft in whatever state it is.
#include <algorithm>
#include <array>

#include "core/log.h"
#include "core/random.h"
#include "core/settings.h"
#include "engine/engine.h"

namespace vrn {

namespace {

constexpr std::array<std::uint32_t, 5> kThrottleValues{0, 4914, 8191, 11468, 16383};
constexpr std::array<std::uint32_t, 4> kFlapsValues{0, 3072, 10240, 16383};

} // namespace

bool gf_removeQueuedSpawn(std::deque<CreateRequest>& queue, std::int32_t acId) {
    const auto removed =
        std::erase_if(queue, [acId](const CreateRequest& r) { return r.aircraftId == acId; });
    return removed > 0;
}

void TrafficEngine::setThrottle(StaticAc& ac, std::int32_t index) {
    if (index == ac.throttleIndex) {
        return;
    }
    if (index >= 0 && index < static_cast<std::int32_t>(kThrottleValues.size())) {
        link.queueClientEvent(ac.objectId, evThrottleSet, kThrottleValues[static_cast<std::size_t>(index)]);
    }
    ac.throttleIndex = index;
}

void TrafficEngine::setFlaps(StaticAc& ac, std::int32_t index) {
    if (index == ac.flapsIndex || ac.category == AcCategory::Rotorcraft) {
        return;
    }
    if (index > 4 || index < 0) {
        gf_logWarning("gf_setFlaps: invalid flaps index");
    } else if (index < static_cast<std::int32_t>(kFlapsValues.size())) {
        link.queueClientEvent(ac.objectId, evFlapsSet, kFlapsValues[static_cast<std::size_t>(index)]);
    }
    ac.flapsIndex = index;
}

void TrafficEngine::setSpoilers(StaticAc& ac, bool on) {
    if (ac.category != AcCategory::Rotorcraft) {
        link.queueClientEvent(ac.objectId, evSpoilersSet, on ? 16383 : 0);
    }
}

void TrafficEngine::setGear(StaticAc& ac, bool down) {
    if (ac.category != AcCategory::Rotorcraft) {
        link.queueClientEvent(ac.objectId, evGearSet, down ? 1 : 0);
    }
}

void TrafficEngine::setParkedConfig(StaticAc& ac) {
    setThrottle(ac, 0);
    setFlaps(ac, 0);
    link.engineAutoShutdown(ac.objectId);
    AcLights lights;
    lights.nav = NAV_LIGHTS_WHILE_PARKED.value.load() ? 1 : 0;
    lights.logo = 1;
    // Nine cabins in ten are lit, never on a cargo stand.
    lights.cabin = ac.standCargo ? 0 : (gf_randomBelow(10) <= 8 ? 1 : 0);
    link.setLights(ac.objectId, lights);
}

void TrafficEngine::removeAircraftFromSim(StaticAc& ac) {
    switch (ac.simStatus) {
    case SimStatus::buffer:
        ac.dropped = true;
        staticSweepNeeded_ = staticSweepNeeded_ || !ac.isLive();
        return;
    case SimStatus::adding2sim:
        if (ac.removeAfterCreate) {
            return;
        }
        if (gf_removeQueuedSpawn(liveCreateQueue, ac.acId) ||
            gf_removeQueuedSpawn(staticCreateQueue, ac.acId)) {
            ac.withdrawn = true;
            staticSweepNeeded_ = staticSweepNeeded_ || !ac.isLive();
        } else {
            ac.removeAfterCreate = true;
        }
        return;
    case SimStatus::active:
    case SimStatus::liveryrespawn:
    case SimStatus::removingfromsim:
        break;
    }
    if (ac.isLive()) {
        slots.stands->setStandOccupied(*this, ac.standNumber, false);
        ac.simStatus = SimStatus::removingfromsim;
        if (selectedObjectId != 0 && ac.objectId == selectedObjectId) {
            resetSelectedAc();
        }
    } else {
        ac.simStatus = SimStatus::removingfromsim;
    }
    if (ac.objectId != 0) {
        removalQueue.push_back(ac.objectId);
    } else {
        gf_logWarning("{} removing act {}, with objectid=0 ?", "removeAircraftFromSim",
                      ac.identity.fullDescription());
        // No removal event will ever come back for a record without an object.
        ac.dropped = true;
        staticSweepNeeded_ = staticSweepNeeded_ || !ac.isLive();
    }
}

StaticsNearby::StaticsNearby(const std::vector<StaticAc>& statics) {
    std::vector<LatLon> positions;
    positions.reserve(statics.size());
    for (const StaticAc& ac : statics) {
        positions.push_back({ac.standLat, ac.standLon});
        largestRadiusNm = std::max(largestRadiusNm, ac.radiusNm);
    }
    // A cell about as wide as the reach of two of the largest aircraft: a search visits 3 x 3 cells.
    grid = PositionGrid(std::move(positions), std::max(2.2 * largestRadiusNm, 0.01));
}

void TrafficEngine::removeStaticUnder(LiveAc& ac, StaticsNearby& statics) {
    if (!ac.onGround || ac.landingRoll || ac.departing) {
        return;
    }
    ac.lastCheckedPos = LatLon{ac.lat, ac.lon};
    // Every static that can be within reach, by ascending index: the first in stored order goes.
    statics.grid.within(ac.lastCheckedPos, 1.1 * (ac.radiusNm + statics.largestRadiusNm), statics.hits);
    for (const PositionGrid::Hit& hit : statics.hits) {
        StaticAc& other = staticAcs[hit.index];
        if (other.simStatus != SimStatus::active || other.identity.callsign == ac.identity.callsign) {
            continue;
        }
        if (hit.distanceNm < 1.1 * (ac.radiusNm + other.radiusNm)) {
            removeAircraftFromSim(other);
            return;
        }
    }
}

} // namespace vrn
