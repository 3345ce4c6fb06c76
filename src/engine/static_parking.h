// Static parking: the park airport (chosen from the user's situation and the park-airport list),
// the full calculation that plans a static aircraft per chosen stand, the parked-traffic
// positions, the placing of the plan one aircraft per creation slot, the periodic re-plan and the
// saving of what was learned. All of it runs on the engine's thread; the data client, the window
// and the file system are reached through the seams of StaticParking so that a test drives it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.h"
#include "core/geo.h"
#include "core/reports.h"
#include "engine/aircraft.h"
#include "engine/engine_slots.h"

namespace vrn {

class TrafficEngine;
struct Stand;
struct ParkAirportState;

// A static aircraft that stays through a parking adjustment.
struct KeptStatic {
    std::string callsign;
    std::string name1;
    std::string name2;
    std::string registration;
    std::string airline;
    std::string type;
    ParkSlot parkSlot;
    std::int32_t standNumber = 0;
    bool switchName = false;
};

// A static aircraft to be removed; found again by its stand number.
struct RemovalEntry {
    std::string callsign;
    std::int32_t standNumber = 0;
};

class StaticParking : public ParkingSlot {
public:
    StaticParking();

    // --- Seams ---------------------------------------------------------------------------------
    // Asks the data service for the parked traffic at the park airport and, on success, copies
    // the answer into the given vector (the reports sorted by age, ages in half-hours).
    std::function<bool(std::vector<ParkedAcReport>&)> requestParkedTraffic;
    // Hands the reader's seen callsigns and ids over into the engine's copies.
    std::function<void(TrafficEngine&)> takeSeenTraffic;
    // Starts the reader's collection of seen callsigns and ids.
    std::function<void()> startSeenCollection;
    // Creates a learned folder with its missing parents; throws a file-system error.
    std::function<void(const std::filesystem::path&)> createFolders;
    // The folder `airports` under the working folder.
    std::filesystem::path airportsDir = airportsFolder;

    // --- State (engine thread only) ----------------------------------------------------------
    std::vector<ParkedAcReport> parkedReports; // the engine's copy of the last answer
    std::vector<KeptStatic> keepList;
    std::vector<RemovalEntry> removeList;
    std::int32_t realFitUsed = 0;
    std::int32_t softFitUsed = -1;
    bool reloadRequested = false;
    // my_park_airports.txt was too large to read: it is not written for the rest of the run.
    bool listFileRefused = false;
    // The seen traffic is being collected for a calculation that has not taken it yet.
    bool collecting = false;
    LatLon lastUserPosition{0.0, 0.0};

    // --- The slot ----------------------------------------------------------------------------
    void placeStatic(TrafficEngine& engine) override;
    void parkAirportCycle(TrafficEngine& engine, bool start) override;
    void parkingAdjustments(TrafficEngine& engine, bool parkTrafficOnly) override;
    bool checkMyParkAirports(TrafficEngine& engine, bool checkStand, std::string& message) override;
    std::int32_t countStaticParked(const TrafficEngine& engine, bool withAverage) const override;
    void reset(TrafficEngine& engine) override;
    // A run's start-up: the list read, then the link's pending stand saving applied.
    bool readParkAirports(TrafficEngine& engine) override;
    void applyReservedStandRequest(TrafficEngine& engine) override;
    void clearParking(TrafficEngine& engine) override;
    void addParkAirport(TrafficEngine& engine, const std::string& icao, LatLon position) override;
};

// --- Park airports --------------------------------------------------------------------------
std::filesystem::path gf_parkAirportsFile(const StaticParking& p);
bool lf_readMyParkAirports(TrafficEngine& engine, StaticParking& p);
void lf_addThirdPartyParkAirports(TrafficEngine& engine, StaticParking& p);
// Writes the first list entry's line into my_park_airports.txt.
void gf_saveMyParkAirport(TrafficEngine& engine, StaticParking& p);
// Writes code's line: replaces the line of that code or adds one; sorted, unique, LF-ended.
void gf_saveParkAirportLine(const std::filesystem::path& file, const std::string& icao,
                            const std::string& stand);
// The park airport, the list's first entry and the reserved stand, to the link and the readers.
void lf_publishParkAirport(TrafficEngine& engine);
void lf_updateParkAirportDistances(TrafficEngine& engine, StaticParking& p, LatLon position);
bool lf_setParkAirport(TrafficEngine& engine, const std::string& icao);
std::string lf_readParkedFile(TrafficEngine& engine, StaticParking& p);
void lf_loadParkAirport(TrafficEngine& engine, StaticParking& p);
void lf_clearParkAirport(TrafficEngine& engine, StaticParking& p);
void gf_clearParking(TrafficEngine& engine, StaticParking& p);
void lf_prepareStaticParking(StaticParking& p);
void lf_userOnGround(TrafficEngine& engine, StaticParking& p, LatLon position, bool start);
void lf_parkAirportInSight(TrafficEngine& engine, StaticParking& p, LatLon position);
void lf_parkAirportCycle(TrafficEngine& engine, StaticParking& p, bool start);
bool lf_checkMyParkAirports(TrafficEngine& engine, StaticParking& p, bool checkStand, std::string& message);
void gf_addParkAirport(TrafficEngine& engine, StaticParking& p, const std::string& icao, LatLon position);
// The link's saving of the user's stand: that code's entry takes the stand and is saved.
void gf_applyReservedStandRequest(TrafficEngine& engine, StaticParking& p);
// The controls' enabling sets around a calculation; they keep parkingBusy right without a window.
void gf_disableParkingControls();
void gf_restoreParkingControls();

// --- The calculation ------------------------------------------------------------------------
ParkSlot gf_timeOfWeekNow(const TrafficEngine& engine);
// A park slot as one number of the week: (weekday - 1) x 48 + half-hour.
inline std::int32_t gf_weekSlot(ParkSlot slot) {
    return (slot.day - 1) * 48 + slot.halfHour;
}
// The half-hours from slot to now counted forward through the week (0..335).
std::int32_t gf_halfHoursSince(ParkSlot slot, ParkSlot now);
// now less halfHoursAgo; a negative half-hour takes 48 on the previous weekday, once.
ParkSlot gf_parkSlotBefore(ParkSlot now, std::int32_t halfHoursAgo);
std::int64_t lf_wantedStaticCount(const TrafficEngine& engine);
void lf_searchStands(TrafficEngine& engine, ParkSlot time, std::int32_t realMode, std::int32_t dayMode,
                     std::int32_t offset, std::vector<ParkCandidate>& out);
void lf_fitStaticParking(TrafficEngine& engine, StaticParking& p, ParkSlot time, std::int64_t wanted,
                         std::int64_t placed);
ParkSlot lf_logTimeOfWeek(const TrafficEngine& engine);
void lf_markReservedStands(TrafficEngine& engine);
void lf_calcStaticParking(TrafficEngine& engine, StaticParking& p);
std::uint64_t gf_countStaticParked(const TrafficEngine& engine, bool withAverage);
// Takes the parked-traffic answer into p.parkedReports; false when none came.
bool lf_requestParkedTraffic(StaticParking& p);

// --- Parked-traffic positions ---------------------------------------------------------------
bool lf_reportMatchesLive(const ParkedAcReport& report, const LiveAc& live);
void lf_addPtPositions(TrafficEngine& engine, StaticParking& p);
void lf_refreshPtPositions(TrafficEngine& engine, StaticParking& p);

// --- Placing --------------------------------------------------------------------------------
std::string lf_starName(std::string_view name);
void lf_placeStatic(TrafficEngine& engine);

// --- Adjustments ----------------------------------------------------------------------------
void lf_parkingAdjustments(TrafficEngine& engine, StaticParking& p, bool ptOnlySwitched);
void settleStandWith(TrafficEngine& engine, StaticParking& p, StaticAc& ac, std::size_t candidate);
void lf_keepStatics(TrafficEngine& engine, StaticParking& p, ParkSlot time);
void lf_settleFitStatics(TrafficEngine& engine, StaticParking& p, bool ptOnlySwitched);
void lf_trimToWanted(TrafficEngine& engine, StaticParking& p, std::int64_t wanted);
void lf_applyRemovals(TrafficEngine& engine, StaticParking& p);

// --- Saving ---------------------------------------------------------------------------------
void lf_saveParkFile(TrafficEngine& engine, StaticParking& p);

} // namespace vrn
