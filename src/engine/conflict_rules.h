// Which aircraft goes when two would stand for the same flight or the same place: ghosts (a
// second feed entry of one flight, its callsign ending in '_'), static aircraft that duplicate a
// live one, colliding neighbours, the maximum of parked aircraft, live aircraft parked too long,
// aircraft in the user's way, and the bulk removals. Every rule removes through
// removeAircraftFromSim. Engine thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/geo.h"
#include "core/stand.h"

namespace vrn {

class TrafficEngine;
class TrafficClient;
struct LiveAc;
struct StaticAc;

// Removes the live aircraft whose callsign is callsign followed by '_' and remembers its name.
void removeGhost(TrafficEngine& engine, const std::string& callsign);
// The callsign ends in '_' and a live aircraft flies under the rest.
bool gf_isGhostOfLive(const TrafficEngine& engine, const std::string& callsign);
// Removes the first active static aircraft that stands for the live flight.
void removeStaticTwin(TrafficEngine& engine, const LiveAc& live);
void gf_removeAllStatic(TrafficEngine& engine);
// The static aircraft on the named stand, else the live one parked there.
void gf_removeStaticAtStand(TrafficEngine& engine, const std::string& standName);
// Active parked live aircraft; with forWindow also their average hours on the stand shown.
std::uint32_t gf_countLiveParked(const TrafficEngine& engine, bool forWindow);
void lf_checkMovingOverStatics(TrafficEngine& engine);
// At most one static aircraft that duplicates a live one on the ground.
void lf_removeStaticDuplicates(TrafficEngine& engine);
// Fills keptLiveParked with the parked live aircraft that may stay; removes those parked too long.
void lf_listLiveParked(TrafficEngine& engine);
// The live aircraft on the overlapping stand goes when it would collide with ac parking on stand.
void lf_removeAdjacentColliders(TrafficEngine& engine, std::int64_t neighbour, const StaticAc& ac,
                                const Stand& stand);

struct ParkedAge {
    std::int32_t acId = 0;
    std::int64_t seconds = 0;
};
// Active parked live aircraft, longest parked first.
std::vector<ParkedAge> lf_liveParkedByAge(const TrafficEngine& engine);
// adding: the aircraft about to park (0 or 1).
void lf_checkMaxPark(TrafficEngine& engine, int adding);
void lf_removeLongestParked(TrafficEngine& engine, std::size_t count);
// The user flies: live aircraft on the runway ahead of a low user, or in the window ahead, go.
void lf_checkUserPath(TrafficEngine& engine);
// The user is on the ground: a live aircraft under it goes; after each move a static one too.
void lf_checkUserOverlap(TrafficEngine& engine, std::optional<LatLon>& lastUserPosition);
// Takes over the reader's seen callsigns and ids; the reader collects anew.
void lf_takeSeenTraffic(TrafficEngine& engine, TrafficClient& client);

} // namespace vrn
