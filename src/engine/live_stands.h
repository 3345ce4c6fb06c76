// Stands for live aircraft: the stand look-ups the engine shares, the stand an arriving or
// stopping aircraft takes, the rules by which a stand's holder gives it up, and the engine's
// stands slot that ties these and the conflict rules together. Engine thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/geo.h"
#include "core/stand.h"
#include "engine/aircraft.h"
#include "engine/engine_slots.h"
#include "engine/position_grid.h"

namespace vrn {

class TrafficEngine;
struct LiveAc;
struct StaticAc;

// The stand's id; "sid==0?" for 0, "sid==?" for a negative number or one not loaded.
std::string gf_standName(const TrafficEngine& engine, std::int32_t number);
void gf_setStandOccupied(TrafficEngine& engine, std::int32_t number, bool occupied);
// Marks a planned static aircraft on the stand and blocks the stands that overlap it.
void gf_markStaticUse(TrafficEngine& engine, Stand& stand);
// The stand at the position or an overlapping stand's position; (0, 0) for none.
LatLon gf_standPosition(const TrafficEngine& engine, std::int64_t number);

// The nearest free stand within maxDistanceNm that fits the aircraft; with allowAirline a fitting
// stand within 85 m whose options name the flight when nothing nearer was found. A stand up to
// 20 m away that is slightly too small is taken and its radius shrunk to the aircraft's. A grid
// of the stands' positions (in list order) spares the walk over all of them.
Stand* gf_findFreeStand(TrafficEngine& engine, LatLon position, const StaticAc& ac, double maxDistanceNm,
                        bool allowAirline, const PositionGrid* grid = nullptr);
// The grid of the park airport's stand positions in list order, with cells of the parked-traffic
// search's 110 m.
PositionGrid gf_standGrid(const TrafficEngine& engine);
// The stand of an aircraft about to be created on the ground at the park airport; may remove
// holders and statics in its way, or mark the aircraft dropped when its stand stays taken.
std::optional<StandPick> findStandOnArrival(TrafficEngine& engine, LiveAc& ac);
// Whether the live aircraft of that callsign may take the stand; may remove its holder.
bool lf_freeStandFor(TrafficEngine& engine, std::int32_t number, const std::string& callsign);
// The overlapping stand's holder leaves room for the aircraft on stand.
bool lf_standIsFree(const TrafficEngine& engine, std::int64_t neighbour, const StaticAc& ac,
                    const Stand& stand);
void staticsMakeWay(TrafficEngine& engine, const LiveAc& ac, const Stand& stand);
void makeWayAtNeighbour(TrafficEngine& engine, const LiveAc& ac, std::int64_t neighbour, const Stand& stand);
// The stand search of a stopped taxiing aircraft; a stand found starts the drive onto it.
void try2Park(TrafficEngine& engine, LiveAc& ac, bool stopped);
// Gives the aircraft the names of a learned option of its flight near the time.
void lf_adoptLearnedIdentity(const TrafficEngine& engine, ParkSlot now, LiveAc& ac);

// The engine's stands slot.
class LiveStands : public StandsSlot {
public:
    std::optional<StandView> standByNumber(const TrafficEngine& engine, std::int32_t number) const override;
    void try2Park(TrafficEngine& engine, LiveAc& ac, bool stopped) override;
    bool clearStandCargo(TrafficEngine& engine, std::int32_t number) override;
    std::optional<StandPick> findStandOnArrival(TrafficEngine& engine, LiveAc& ac) override;
    void setStandOccupied(TrafficEngine& engine, std::int32_t number, bool occupied) override;
    void addRealStandOption(TrafficEngine& engine, LiveAc& ac, int kind) override;
    void checkMaxPark(TrafficEngine& engine, int adding) override;
    bool isGhostOfLive(const TrafficEngine& engine, const std::string& callsign) const override;
    void removeGhost(TrafficEngine& engine, const std::string& callsign) override;
    std::string standName(const TrafficEngine& engine, std::int32_t number) const override;
    void adoptLearnedIdentity(TrafficEngine& engine, LiveAc& ac) override;
    void removeStaticTwin(TrafficEngine& engine, LiveAc& ac) override;
    void checkUserOverlap(TrafficEngine& engine) override;
    void checkUserPath(TrafficEngine& engine) override;
    void checkMovingOverStatics(TrafficEngine& engine) override;
    void removeStaticAtStand(TrafficEngine& engine, const std::string& name) override;
    void removeStaticDuplicates(TrafficEngine& engine) override;
    void removeAllStatic(TrafficEngine& engine) override;
    std::int32_t countLiveParked(const TrafficEngine& engine, bool forWindow) const override;
    void clearStands(TrafficEngine& engine) override;

private:
    // The user position of the last overlap check of the static aircraft.
    std::optional<LatLon> lastUserPosition_;
};

} // namespace vrn
