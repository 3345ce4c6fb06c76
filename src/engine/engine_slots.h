// The places where the engine's later parts plug in. Each slot is an interface whose methods do
// nothing or give no answer by default, so an engine without them still takes reports, creates,
// activates and removes aircraft. A part derives from its slot in its own files; tests derive
// fakes that record the calls. Every method runs on the engine's thread and gets the engine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/reports.h"

namespace vrn {

class TrafficEngine;
struct LiveAc;
struct StaticAc;

// Flight phases and motion between reports.
class MotionSlot {
public:
    virtual ~MotionSlot() = default;
    // A report of a known aircraft after the intake checks; the default queues it as it is.
    virtual void decodeExisting(TrafficEngine& engine, LiveAc& ac, const PosReport& report);
    // The head report is due: plan the way to the next one. The default drops a played head
    // while another report follows and puts the aircraft on the new head.
    virtual void nextPosMain(TrafficEngine& engine, LiveAc& ac);
    // One tick of motion along the planned steps.
    virtual void stepMotion(TrafficEngine&, LiveAc&) {}
    // The report lies in the window ahead of the user aircraft (a pure test, removes nothing).
    virtual bool aheadOfUser(const TrafficEngine&, const LiveAc&, const PosReport&) const { return false; }
    // An aircraft just given a cargo stand looks at its cabin-light state.
    virtual void checkCargoStand(TrafficEngine&, LiveAc&) {}
};

// A stand chosen for a live aircraft.
struct StandPick {
    std::int32_t number = 0;
    double lat = 0.0;
    double lon = 0.0;
    double heading = 0.0; // radians
    bool cargo = false;
};

// A loaded stand as the stand manoeuvres see it.
struct StandView {
    std::int32_t number = 0;
    std::string name;
    double lat = 0.0;
    double lon = 0.0;
    double heading = 0.0; // radians
    double radiusNm = 0.0;
    bool occupied = false;
    bool cargo = false;
};

// Stand use, stands of live aircraft, conflict and removal rules.
class StandsSlot {
public:
    virtual ~StandsSlot() = default;
    // The loaded stand of that number; none while no stands are loaded.
    virtual std::optional<StandView> standByNumber(const TrafficEngine&, std::int32_t /*number*/) const {
        return std::nullopt;
    }
    // The stand search for a stopped taxiing aircraft (farther: the wider search with the airline
    // fallback). A stand found is assigned, the queue cut to its head and gf_drive2Stand called.
    virtual void try2Park(TrafficEngine&, LiveAc&, bool /*farther*/) {}
    // Clears the stand's cargo attribute, marks the stand changed and counts one stand-file
    // update; false when the stand carried no cargo attribute.
    virtual bool clearStandCargo(TrafficEngine&, std::int32_t /*standNumber*/) { return false; }
    virtual std::optional<StandPick> findStandOnArrival(TrafficEngine&, LiveAc&) { return std::nullopt; }
    virtual void setStandOccupied(TrafficEngine&, std::int32_t /*standNumber*/, bool /*occupied*/) {}
    // mode 1: at spawn on a stand, 0: a registration change of a parked aircraft or an arrival at the
    // stand, 2: leaving the stand, 3: moved away from it and removed.
    virtual void addRealStandOption(TrafficEngine&, LiveAc&, int /*mode*/) {}
    // May remove the longest-parked aircraft.
    virtual void checkMaxPark(TrafficEngine&, int /*adding*/) {}
    // The callsign ending in '_' stands for a live aircraft that exists.
    virtual bool isGhostOfLive(const TrafficEngine&, const std::string& /*callsign*/) const { return false; }
    virtual void removeGhost(TrafficEngine&, const std::string& /*callsign*/) {}
    // The stand's name for log lines; empty when unknown.
    virtual std::string standName(const TrafficEngine&, std::int32_t /*standNumber*/) const { return {}; }
    virtual void adoptLearnedIdentity(TrafficEngine&, LiveAc&) {}
    virtual void removeStaticTwin(TrafficEngine&, LiveAc&) {}
    virtual void checkUserOverlap(TrafficEngine&) {}
    virtual void checkUserPath(TrafficEngine&) {}
    virtual void checkMovingOverStatics(TrafficEngine&) {}
    virtual void removeStaticAtStand(TrafficEngine&, const std::string& /*standName*/) {}
    virtual void removeStaticDuplicates(TrafficEngine&) {}
    virtual void removeAllStatic(TrafficEngine&) {}
    virtual std::int32_t countLiveParked(const TrafficEngine&, bool /*forWindow*/) const { return 0; }
    // The stand-files clear of a reset: empties the loaded stands and publishes the empty view.
    virtual void clearStands(TrafficEngine&) {}
};

// Flight-plan files and creation failures.
class FlightPlanSlot {
public:
    virtual ~FlightPlanSlot() = default;
    virtual std::filesystem::path flightPlanPath(std::uint32_t objectId) const;
    // Writes the file; false when it could not be written.
    virtual bool writeFlightPlan(const LiveAc&, const std::filesystem::path&) { return false; }
    // Deletes a flight plan; a missing file is no failure. The error text of a failure.
    virtual std::optional<std::string> removeFlightPlan(const std::filesystem::path& path);
    // The simulator refused to create this record (called before it is erased).
    virtual void reportCreationFailure(TrafficEngine&, const StaticAc&) {}
    virtual void compactNoMatchList(TrafficEngine&) {}
    virtual void logNoMatchList(TrafficEngine&) {}
};

// Static parking: placing, the park-airport cycle, renewals.
class ParkingSlot {
public:
    virtual ~ParkingSlot() = default;
    // Places the top of toParkStack (queues its request in staticCreateQueue).
    virtual void placeStatic(TrafficEngine&) {}
    virtual void parkAirportCycle(TrafficEngine&, bool /*start*/) {}
    virtual void parkingAdjustments(TrafficEngine&, bool /*parkTrafficOnly*/) {}
    // The re-read of my_park_airports.txt; true with a text to show.
    virtual bool checkMyParkAirports(TrafficEngine&, bool /*reread*/, std::string& /*text*/) { return false; }
    virtual std::int32_t countStaticParked(const TrafficEngine&, bool /*forWindow*/) const { return 0; }
    // The reset of a run: the park-airport list and the parking part's own lists emptied.
    virtual void reset(TrafficEngine&) {}
};

struct EngineSlots {
    std::shared_ptr<MotionSlot> motion = std::make_shared<MotionSlot>();
    std::shared_ptr<StandsSlot> stands = std::make_shared<StandsSlot>();
    std::shared_ptr<FlightPlanSlot> flightPlan = std::make_shared<FlightPlanSlot>();
    std::shared_ptr<ParkingSlot> parking = std::make_shared<ParkingSlot>();
};

} // namespace vrn
