// The traffic engine: one object that owns every aircraft record and engine list, built from its
// seams (the simulator link, the clock, the random source, the window's actions) so that a test
// makes a fresh one and drives it tick by tick through FakeSimLink.
//
// How the slots are filled. The later parts of the engine (motion, stands, flight plans, parking)
// plug in through EngineSlots: each slot is a small interface whose methods do nothing or give no
// answer by default (engine_slots.h). A part implements its slot in its own files, deriving from
// the slot class, and the program (or a test) installs it with `engine.slots.motion = ...` before
// the first tick. Slot methods get the engine itself, so they work on its records directly; they
// run on the engine's thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/sim_records.h"
#include "core/stand.h"
#include "engine/aircraft.h"
#include "engine/engine_slots.h"
#include "engine/position_grid.h"
#include "rtclient/engine_link.h"
#include "simlink/sim_link.h"
#include "stands/park_airport.h"

namespace vrn {

// The steady clock and the sleeper of the engine and the main loop; tests install a manual one.
class EngineClock {
public:
    virtual ~EngineClock() = default;
    virtual std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }
    virtual void sleepFor(std::chrono::nanoseconds duration);
};
EngineClock& gf_realEngineClock();

// The park airport as the engine's parts see it; empty until the park-airport cycle sets it.
struct EngineParkAirport {
    std::string icao;
    std::string iata;
    double lat = 0.0;
    double lon = 0.0;
    double elevationFt = 0.0;
    bool hasStands = false;
    bool set() const { return !icao.empty(); }
};

// A parked live aircraft the parking adjustment keeps, with its minutes on the stand.
struct KeptLiveParked {
    std::string callsign;
    std::int32_t standNumber = 0;
    std::int32_t minutes = 0;
};

// Ticks a created object waits before it is configured and made active.
inline constexpr std::int32_t kActivationTicks = 200;

// A created object waiting for activation; the counter counts ticks and ends at -1.
struct PendingCreated {
    SimEvent event;
    std::int32_t counter = 0;
};

// Weekday (low 32 bits, 1 Monday .. 7 Sunday, -1 unknown) and half-hour slot (high 32 bits).
inline std::uint64_t gf_packTimeOfWeek(std::int32_t weekday, std::int32_t slot) {
    return static_cast<std::uint32_t>(weekday) |
           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(slot)) << 32);
}
inline ParkSlot gf_unpackTimeOfWeek(std::uint64_t packed) {
    return {static_cast<std::int32_t>(packed & 0xffffffffu), static_cast<std::int32_t>(packed >> 32)};
}

// The stand positions of the statics, so that each moving aircraft looks at the statics near it
// only; built from staticAcs and valid while that list keeps its records.
struct StaticsNearby {
    explicit StaticsNearby(const std::vector<StaticAc>& statics);
    PositionGrid grid;
    double largestRadiusNm = 0.0;
    std::vector<PositionGrid::Hit> hits; // the search's buffer
};

class TrafficEngine final : public EngineFeed {
public:
    // Registers itself as the data client's engine feed for its whole life; the reader must be
    // started after construction and stopped before destruction.
    TrafficEngine(SimLink& link, EngineClock& clock = gf_realEngineClock(),
                  ReportBatch& batch = g_reportBatch);
    ~TrafficEngine() override;
    TrafficEngine(const TrafficEngine&) = delete;
    TrafficEngine& operator=(const TrafficEngine&) = delete;

    // --- Seams -------------------------------------------------------------------------------
    SimLink& link;
    EngineClock& clock;
    ReportBatch& reportBatch; // heldBatch and acceptReports under reportBatchMutex
    EngineSlots slots;

    // --- Records and lists (engine thread only) ------------------------------------------------
    std::vector<LiveAc> liveAcs;
    std::vector<StaticAc> staticAcs;
    std::vector<std::int32_t> addingStack;
    std::deque<CreateRequest> liveCreateQueue;
    std::deque<CreateRequest> staticCreateQueue;
    std::deque<std::uint32_t> removalQueue;
    std::vector<PendingCreated> pendingCreated;
    std::unordered_map<std::int32_t, std::string_view> titleCache;
    std::unordered_set<std::string> noLiveryKeys;
    std::vector<std::string> ghostCallsigns;
    std::list<std::int32_t> identityCheckQueue;
    std::vector<ParkCandidate> toParkStack;
    UserAcState userStateCopy;
    std::uint32_t selectedObjectId = 0;
    std::int32_t staticIdCounter = 0;
    EngineParkAirport parkAirport;
    // The park airport's stands (g_stands): the engine's working list with its radii, marks and
    // options. Other threads read only the snapshot the stand loader publishes.
    ParkAirportState parkStands;
    // Stand options added and radii shrunk since the learned file was saved or loaded.
    std::int32_t learnedUpdates = 0;
    // The traffic reader's seen callsigns and ids, as last handed over.
    std::unordered_set<std::string> seenCallsignsCopy;
    std::unordered_set<std::int32_t> seenIdsCopy;
    std::vector<KeptLiveParked> keptLiveParked;

    // --- Shared with other threads ------------------------------------------------------------
    std::atomic<EngineTick> engineTick{0};
    std::atomic<std::uint64_t> timeOfWeek{0};
    // Raised by the main loop while it runs: reports are then applied only by the tick. Set under
    // the lock a buffered load holds while it applies, so the loop starts only after a load that
    // had begun, and a later load is refused.
    void setMainLoopRunning(bool running);
    bool mainLoopRunning() const;

    // --- EngineFeed (the traffic reader's side) ---------------------------------------------
    EngineTick currentTick() const override { return engineTick.load(); }
    // The buffered first load, applied at once; refused with a warning while the main loop runs.
    void applyReports(std::vector<LiveAcReport>& reports) override;

    // --- Requests of other threads: run at the start of the next tick or not-running tick ----
    void postRequest(std::function<void(TrafficEngine&)> request);
    void runRequests();

    // --- The tick ----------------------------------------------------------------------------
    // One engine tick (every 10 ms while a flight runs).
    void tick();
    // The simulator's events, also drained while no flight runs.
    void handleSimEvents();
    // Under the report-batch lock.
    void setAcceptReports(bool accept);
    // Every list emptied before a restart.
    void resetTraffic();

    // --- Intake ------------------------------------------------------------------------------
    // One report of the data service; exceptions are logged and drop the report.
    void applyReport(LiveAcReport& report);

    // --- Lookups -----------------------------------------------------------------------------
    LiveAc* findLive(std::int32_t acId);
    // Through the object index; object id 0 finds nothing.
    LiveAc* findLiveByObject(std::uint32_t objectId);
    StaticAc* findStatic(std::int32_t acId);
    // The next static aircraft id: 1..9999, wrapping, skipping ids a static record holds.
    std::int32_t nextStaticId();

    // --- Spawning, commands ------------------------------------------------------------------
    void maybeSpawn(LiveAc& ac);
    bool skipReportNearUser(LiveAc& ac);
    void spawnLiveAc(LiveAc& ac);
    void setSimPosFromHead(LiveAc& ac);
    // The simulator values of the head report: position, attitude, speeds and heading.
    void placeAtHead(LiveAc& ac);
    // An aircraft whose creation waited longer than a late head's short leg makes up for starts
    // from the report nearest the tick at which it first moves, dropping those already behind
    // it; true when it dropped any.
    bool startFromReportNear(LiveAc& ac, EngineTick tick);
    CreateRequest createRequestOf(const LiveAc& ac) const;
    std::optional<std::string_view> takeCachedTitle(std::int32_t acId);
    void throttleAdding();
    void liveryRespawn(LiveAc& ac);
    bool updateLiveAc(LiveAc& ac);
    // True when nothing was removed.
    bool makeRoom(double distanceNm);
    void removeAircraftFromSim(StaticAc& ac);
    // The first active static of another callsign that ac stands on (within 1.1 x their two
    // radii) is removed; statics is the grid of staticAcs' stand positions, in their order.
    void removeStaticUnder(LiveAc& ac, StaticsNearby& statics);
    void setThrottle(StaticAc& ac, std::int32_t index);
    void setFlaps(StaticAc& ac, std::int32_t index);
    void setSpoilers(StaticAc& ac, bool on);
    void setGear(StaticAc& ac, bool down);
    void setParkedConfig(StaticAc& ac);

    // --- The window's aircraft list ----------------------------------------------------------
    void resetSelectedAc();
    bool fillAcList();

    // Live aircraft in status active.
    std::int32_t activeLiveCount() const;
    double distanceToUserNm(double lat, double lon) const;

private:
    bool mergeIdentity(LiveAc& ac, LiveAcReport& report);
    void mergeIdentityWhileBuffered(LiveAc& ac, const LiveAcReport& report);
    bool mergeRoute(LiveAc& ac, const LiveAcReport& report);
    // False when the registration changed the livery; the livery is forgotten only when a
    // respawn follows, since without one the object keeps the livery it shows.
    bool mergeRegistration(LiveAc& ac, LiveAcReport& report);
    // True when the livery is to be chosen again.
    bool applyRegcodeChange(LiveAc& ac, const LiveAcReport& report);
    bool applyRegistrationChange(LiveAc& ac, LiveAcReport& report);
    void forgetLivery(LiveAc& ac);
    void applyReportUnguarded(LiveAcReport& report);
    void newLiveAcFromReport(LiveAcReport& report);
    void newLiveAc(LiveAcReport& report);
    bool belowParkElevation(double altFt) const;
    void handleSimEvent(const SimEvent& event);
    void onLiveCreated(const SimEvent& event);
    void onGroundData(const SimEvent& event);
    void onStaticCg(const SimEvent& event);
    void onCreateFailed(const SimEvent& event);
    void onSimObjectCreated(LiveAc& ac);
    void sendFlightPlan(LiveAc& ac);
    void onSimObjectRemoved(std::uint32_t objectId);
    void onCallsignBlocked(std::int32_t acId);
    void activateCreatedAc();
    bool activateLive(PendingCreated& entry);
    bool activateStatic(PendingCreated& entry);
    void handleAddingStackTop();
    // A creation the simulator never answers: after a minute the record is to be removed once
    // its object appears and takes no more reports; after another minute without an object it
    // is dropped, freeing its id.
    void checkCreationTimeOut(StaticAc& ac, bool objectSeen);
    void checkStaticCreationTimeOuts();
    bool refuseFarAhead(const LiveAcReport& report);
    void applyHeldReports();
    void requestAiInRange();
    void sweepLiveAcs();
    void eraseLiveAt(std::size_t index);
    void indexLiveObjects();
    void eraseStaticAt(std::size_t index);

    // A static record was marked for erasure; the tick sweeps the static list.
    bool staticSweepNeeded_ = false;
    // Object id to index in liveAcs, for the simulator's events (ground data comes for every low
    // aircraft every 20 ticks). Kept right where the engine adds, erases or gives an object id to
    // a record; a list that changed its size behind it (another part's sweep, a test's records)
    // or a sweep that closed gaps has it built again at the next lookup.
    std::unordered_map<std::uint32_t, std::size_t> liveByObject_;
    // The size of liveAcs the index describes; anything else means it is to be built again.
    std::size_t liveByObjectSize_ = kNoLiveIndex;
    static constexpr std::size_t kNoLiveIndex = static_cast<std::size_t>(-1);
    // Aircraft whose report due far ahead was refused and logged.
    std::unordered_set<std::int32_t> farAheadLogged_;
    mutable std::mutex feedMutex_; // mainLoopRunning_ and a buffered load's use of the lists
    bool mainLoopRunning_ = false;
    std::mutex requestMutex_;
    std::vector<std::function<void(TrafficEngine&)>> requests_;
    std::vector<std::function<void(TrafficEngine&)>> runningRequests_;
};

// Withdraws every creation request of the aircraft id that still waits; true when any was.
bool gf_removeQueuedSpawn(std::deque<CreateRequest>& queue, std::int32_t acId);

// The lines and texts shared by the engine's files.
std::string gf_positionText(double lat, double lon);

} // namespace vrn
