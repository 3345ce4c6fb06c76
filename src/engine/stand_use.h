// Stand use learned from the live traffic: which registration, airline and type stood on which
// stand on which weekday and half-hour, and the questions the stand search and the static
// parking ask of those options. Engine thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/flight_info.h"
#include "core/stand.h"
#include "engine/aircraft.h"

namespace vrn {

class TrafficEngine;

// The stand of that number in a list ordered by number; nullptr when there is none.
Stand* gf_findStand(std::vector<Stand>& stands, std::int32_t number);
const Stand* gf_findStand(const std::vector<Stand>& stands, std::int32_t number);

// One more learned update; the window's figure follows when it differs.
void gf_countLearnedUpdate(TrafficEngine& engine);

// What the learning observed (the callers' kinds).
enum class StandObservation : int { arrived = 0, createdParked = 1, leaving = 2, movedAway = 3 };

// Records the aircraft on the stand at the current half-hour, extending its stay or starting a
// new option. The aircraft takes the airline and type of its registration's record.
void lf_addRealStandOption(TrafficEngine& engine, std::int32_t standNumber, StaticAc& ac, int kind);

struct OptionAdded {
    std::int32_t seq = 0;
    bool added = false;
};
// Appends a learned option of registration at the one slot now, unless that exact option exists.
OptionAdded addOption(TrafficEngine& engine, Stand& stand, const FlightInfo& identity, ParkSlot now,
                      std::string_view callsign, std::string_view registration, bool cpl);
// Extends the option's stay over the half-hours since last; false when the stay is over.
bool lf_extendStay(ParkSlot now, Stand& stand, std::int32_t seq, std::int32_t last, const StaticAc& ac);
// Sets the slots (taken oldest first) in the option with that sequence number; false when there
// is none or a slot lies beyond the day.
bool updateOptions(Stand& stand, const std::vector<std::int32_t>& slots, std::int32_t seq);
// The count slots ending at now, newest first, slot 47 before slot 0.
std::vector<std::int32_t> gf_recentSlots(ParkSlot now, std::int32_t count);
// Notes a callsign of the stay: the first as name1, a later different one as name2.
void setOptionNames(Stand& stand, std::int32_t seq, std::string_view callsign);

// The option names the callsign or has the aircraft's airline and type.
bool matchesStandOption(const StandOption& option, std::string_view callsign, const StaticAc& ac);
// Brings the option a static aircraft on the stand already shows to the front, else shuffles.
void lf_pickOption(const TrafficEngine& engine, std::vector<std::int32_t>& candidates, const Stand& stand);
// The flights already present (planned, seen, shown or kept) by the names and registrations that
// name them, for the many questions of one fit: the statics, the kept live aircraft and the seen
// callsigns do not change while it is asked, and the stack only grows (it is looked at again
// whole when it shrank). An empty name or registration names no flight.
class FlightsInUse {
public:
    explicit FlightsInUse(const TrafficEngine& engine);

    // The option's flight is already present.
    bool optionInUse(const StandOption& option);
    // Some static aircraft (any state), or some planned one, has one of the option's names as
    // its first name, or the option's registration.
    bool staticsMatchOption(const StandOption& option);
    bool candidatesMatchOption(const StandOption& option);

private:
    // Views of the statics' and kept aircraft's texts, which do not change while it is asked;
    // copies of the candidates', whose stack may move.
    using Views = std::unordered_set<std::string_view>;
    using Texts = std::unordered_set<std::string>;
    // Built at the first question: most fits ask none or few.
    void takeFixed();
    void takeNewCandidates();

    const TrafficEngine& engine_;
    bool fixedTaken_ = false;
    Views staticNames_;
    Views staticRegistrations_;
    Views keptCallsigns_;
    Views parkedTrafficCallsigns_; // of the active statics made from parked traffic
    Texts candidateNames_;
    Texts candidateRegistrations_;
    std::size_t candidatesTaken_ = 0;
};
bool lf_isSeenCallsign(const TrafficEngine& engine, std::string_view name);
// The static aircraft is expected now: a slot of the last window half-hours of today is set. When
// the window reaches into the previous day, previousDayCount gets the count to ask
// matchesStaticPreviousDay with (-1 otherwise).
bool matchesStaticNow(const StandOption& option, const StaticAc& ac, ParkSlot now, std::int32_t window,
                      std::int32_t& previousDayCount);
bool matchesStaticPreviousDay(const StandOption& option, const StaticAc& ac, std::int32_t day,
                              std::int32_t count);

} // namespace vrn
