/*
 * Turns sightings of aircraft on stands into options, each holding a registration, a weekday and a
 * bit mask of half-hours, and answers questions about those options. A sighting enters through
 * lf_addRealStandOption, which looks for the registration's option of the day and either lengthens
 * it through lf_extendStay and updateOptions or appends one through addOption. Options are
 * addressed by their sequence number, and 0 marks one that the matching must pass over. The
 * remaining functions only read the options: they compare them with static aircraft, order the
 * candidates for a stand, and, through FlightsInUse, tell whether an option's flight is already
 * present.
 */
#include "engine/stand_use.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "core/random.h"
#include "core/textfile.h"
#include "core/window_state.h"
#include "engine/engine.h"
#include "refdata/dbase_lookup.h"

namespace vrn {
namespace {

// A day's slots are bits 0 to 47 of the 64-bit halfHours mask. Slot numbers must be checked
// against this before they are used as a shift.
constexpr std::int32_t kSlotsPerDay = 48;
constexpr std::int32_t kSlotsPerWeek = 336;

std::string_view lf_withoutGhostMark(std::string_view text) {
    if (!text.empty() && text.back() == '_') {
        text.remove_suffix(1);
    }
    return text;
}

bool lf_slotSet(const StandOption& option, std::int32_t slot) {
    return ((option.halfHours >> slot) & 1u) != 0;
}

// Any slot from..to (both within the day) is set.
bool lf_anySlotIn(const StandOption& option, std::int32_t from, std::int32_t to) {
    for (std::int32_t slot = std::max(from, 0); slot <= std::min(to, kSlotsPerDay - 1); ++slot) {
        if (lf_slotSet(option, slot)) {
            return true;
        }
    }
    return false;
}

// Gives the end of the stay recorded in the mask: slots 20, 21 and 22 give 22, an empty mask gives
// -1.
std::int32_t lf_highestSlot(std::uint64_t halfHours) {
    for (std::int32_t slot = kSlotsPerDay - 1; slot >= 0; --slot) {
        if (((halfHours >> slot) & 1u) != 0) {
            return slot;
        }
    }
    return -1;
}

StandOption* lf_optionBySeq(Stand& stand, std::int32_t seq) {
    for (StandOption& option : stand.options) {
        if (option.seq == seq) {
            return &option;
        }
    }
    return nullptr;
}

// Two empty texts count as equal here: a static without a registration is its own option's.
bool lf_sameStaticIdentity(const StandOption& option, const StaticAc& ac) {
    return option.reg == ac.identity.registration && option.airline == ac.identity.airline &&
           option.type == ac.identity.icaoType;
}

} // namespace

// A binary search, so the list must be ordered by number; in an unordered one an existing stand
// could be missed.
Stand* gf_findStand(std::vector<Stand>& stands, std::int32_t number) {
    const auto it = std::lower_bound(stands.begin(), stands.end(), number,
                                     [](const Stand& stand, std::int32_t n) { return stand.number < n; });
    return it != stands.end() && it->number == number ? &*it : nullptr;
}

const Stand* gf_findStand(const std::vector<Stand>& stands, std::int32_t number) {
    // The cast selects the other overload, which only searches; without it this function would
    // call itself.
    return gf_findStand(const_cast<std::vector<Stand>&>(stands), number);
}

void gf_countLearnedUpdate(TrafficEngine& engine) {
    ++engine.learnedUpdates;
    MainWindowState& window = gf_windowState();
    if (window.standUpdates.load() != engine.learnedUpdates) {
        window.standUpdates.store(engine.learnedUpdates);
        gf_repaintParkRows();
    }
}

// Learns one sighting. The registration must have a record, the stand must exist and the time must
// be valid, or no option is touched. An option of today that already has this half-hour needs no
// new slot, an open one is extended if the stay still lasts, and a closed one (cpl) gets a
// successor. Leaving and moving away close the stay.
void lf_addRealStandOption(TrafficEngine& engine, std::int32_t standNumber, StaticAc& ac, int kind) {
    const std::string registration(lf_withoutGhostMark(ac.identity.registration));
    if (registration.empty()) {
        return;
    }
    const ParkSlot now = gf_unpackTimeOfWeek(engine.timeOfWeek.load());
    const auto record = gf_lookupReg(registration);
    if (!record) {
        return;
    }
    // Done before the stand is looked up, so the aircraft takes these values even when nothing is
    // learned.
    ac.identity.airline = record->airl;
    ac.identity.icaoType = record->type;
    Stand* stand = standNumber > 0 ? gf_findStand(engine.parkStands.stands, standNumber) : nullptr;
    if (stand == nullptr) {
        return;
    }
    if (now.halfHour < 0 || now.halfHour >= kSlotsPerDay || now.day < 1 || now.day > 7) {
        gf_logWarning("{}: hh_now: {}, {}", "lf_addRealStandOption", now.halfHour,
                      fmt::format("no time of week (day {})", now.day));
        return;
    }
    auto isOwnOption = [&](const StandOption& option, std::int32_t source) {
        return option.seq != 0 && option.real && option.source == source && option.day == now.day &&
               option.reg == registration;
    };
    for (const StandOption& option : stand->options) {
        if (isOwnOption(option, 1) && !lf_slotSet(option, now.halfHour)) {
            return; // the stand file places this registration here today at another time
        }
    }
    // Held by position: an append below may move the options.
    std::optional<std::size_t> learned;
    for (std::size_t i = 0; i < stand->options.size(); ++i) {
        if (isOwnOption(stand->options[i], 0)) {
            learned = i;
            break;
        }
    }
    const bool cpl = kind == static_cast<int>(StandObservation::leaving) ||
                     kind == static_cast<int>(StandObservation::movedAway);
    auto addNew = [&] {
        addOption(engine, *stand, ac.identity, now, ac.identity.callsign, registration, cpl);
    };
    if (!learned) {
        addNew();
        return;
    }
    const StandOption& option = stand->options[*learned];
    if (lf_slotSet(option, now.halfHour)) {
        if (cpl) {
            stand->options[*learned].cpl = true;
        }
        return;
    }
    if (option.cpl) {
        addNew();
        return;
    }
    const std::int32_t last = lf_highestSlot(option.halfHours);
    if (last < 0) {
        return;
    }
    if (!lf_extendStay(now, *stand, option.seq, last, ac)) {
        addNew();
    }
    if (cpl) {
        // Indexed afresh because addNew may have moved the options and left the reference above
        // dangling. The earlier option is closed even when a new one was just added.
        stand->options[*learned].cpl = true;
    }
}

OptionAdded addOption(TrafficEngine& engine, Stand& stand, const FlightInfo& identity, ParkSlot now,
                      std::string_view callsign, std::string_view registration, bool cpl) {
    if (registration.empty() || now.halfHour < 0 || now.halfHour >= kSlotsPerDay) {
        return {};
    }
    const std::string_view name = lf_withoutGhostMark(callsign);
    StandOption option;
    // The record wins over what the aircraft says of itself, and its opr over its airl when opr is
    // filled.
    if (const auto record = gf_lookupReg(registration)) {
        option.airline = record->opr.empty() ? record->airl : record->opr;
        option.type = record->type;
    } else {
        option.airline = identity.airline;
        option.type = identity.icaoType;
    }
    const std::uint64_t slot = std::uint64_t{1} << now.halfHour;
    for (const StandOption& existing : stand.options) {
        // Only an option with exactly this one slot counts as the same; a longer stay that
        // includes the slot does not prevent the append.
        if (existing.reg == registration && existing.day == now.day && existing.halfHours == slot) {
            return {existing.seq, false};
        }
    }
    option.reg = registration;
    option.name1 = name;
    option.halfHours = slot;
    // Numbering starts at 1, so a new option never carries the 0 that the matching skips.
    option.seq = static_cast<std::int32_t>(stand.options.size()) + 1;
    option.day = now.day;
    option.source = 0;
    option.real = true;
    option.cpl = cpl;
    stand.options.push_back(std::move(option));
    gf_countLearnedUpdate(engine);
    return {stand.options.back().seq, true};
}

// Decides by the gap since the last slot whether the aircraft is still on the same stay, and fills
// the gap if so. A heavy aircraft last seen in slot 21 and now in 24 has a gap of 3, below its
// window of 8, so slots 22 to 24 are set; in slot 30 the gap is 9 and the stay is over.
bool lf_extendStay(ParkSlot now, Stand& stand, std::int32_t seq, std::int32_t last, const StaticAc& ac) {
    if (seq == 0 || last == now.halfHour) {
        return true;
    }
    const std::int32_t window = ac.cargo ? 12 : ac.category == AcCategory::Heavy ? 8 : 6;
    std::int32_t elapsed = now.halfHour - last;
    if (elapsed < 0) {
        // With last at most 47 the sum is at least 289, beyond the longest window of 12, so a time
        // that went back ends the stay.
        elapsed += kSlotsPerWeek; // the effective time went back
    }
    if (elapsed <= 0 || elapsed >= window) {
        return false;
    }
    // The result only decides whether the callsign is noted; the stay counts as continued even if
    // no slot could be set.
    if (updateOptions(stand, gf_recentSlots(now, elapsed), seq)) {
        setOptionNames(stand, seq, ac.identity.callsign);
    }
    return true;
}

bool updateOptions(Stand& stand, const std::vector<std::int32_t>& slots, std::int32_t seq) {
    StandOption* option = lf_optionBySeq(stand, seq);
    if (option == nullptr) {
        return false;
    }
    try {
        // The list comes newest first, so it is walked from its end. A slot out of range stops the
        // walk, and the older slots set before it remain set.
        for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
            if (*it < 0 || *it >= kSlotsPerDay) {
                throw std::out_of_range(fmt::format("slot {} beyond the day", *it));
            }
            option->halfHours |= std::uint64_t{1} << *it;
        }
    } catch (const std::out_of_range& e) {
        gf_logWarning("{} exception:{}", "updateOptions", e.what());
        return false;
    }
    return true;
}

std::vector<std::int32_t> gf_recentSlots(ParkSlot now, std::int32_t count) {
    std::vector<std::int32_t> slots;
    slots.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (std::int32_t i = 0; i < count; ++i) {
        // The remainder of a negative number is negative in C++, hence the added day and second
        // remainder. From slot 1 a count of 4 gives 1, 0, 47, 46.
        slots.push_back(((now.halfHour - i) % kSlotsPerDay + kSlotsPerDay) % kSlotsPerDay);
    }
    return slots;
}

void setOptionNames(Stand& stand, std::int32_t seq, std::string_view callsign) {
    const std::string_view name = lf_withoutGhostMark(callsign);
    StandOption* option = name.empty() ? nullptr : lf_optionBySeq(stand, seq);
    if (option == nullptr) {
        return;
    }
    if (option->name1.empty()) {
        option->name1 = name;
    } else if (name != option->name1 && name != option->name2) {
        // A third callsign replaces the second: after A, B and C the option holds A and C.
        option->name2 = name;
    }
}

bool matchesStandOption(const StandOption& option, std::string_view callsign, const StaticAc& ac) {
    return option.seq != 0 && option.real &&
           (option.name1 == callsign || option.name2 == callsign ||
            (option.airline == ac.identity.airline && option.type == ac.identity.icaoType));
}

// The candidates are sequence numbers of this stand's options, and with fewer than two there is
// nothing to choose. An option that a static aircraft here already shows is written over the first
// entry and the rest keep their order; without such an aircraft the whole list is shuffled.
void lf_pickOption(const TrafficEngine& engine, std::vector<std::int32_t>& candidates, const Stand& stand) {
    if (candidates.size() < 2) {
        return;
    }
    for (const StaticAc& ac : engine.staticAcs) {
        if (ac.candidateKind == 0 || ac.standNumber != stand.number) {
            continue;
        }
        for (const StandOption& option : stand.options) {
            if (option.seq != 0 &&
                (gf_isStarredOf(option.name1, ac.identity.callsign) ||
                 gf_isStarredOf(option.name2, ac.identity.callsign)) &&
                option.airline == ac.identity.airline && option.type == ac.identity.icaoType) {
                candidates.front() = option.seq;
                return;
            }
        }
    }
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        std::swap(candidates[i], candidates[gf_randomBelow(i + 1)]);
    }
}

bool lf_isSeenCallsign(const TrafficEngine& engine, std::string_view name) {
    const std::string text(name);
    return engine.seenCallsignsCopy.contains(text) || engine.seenCallsignsCopy.contains(text + '_');
}

FlightsInUse::FlightsInUse(const TrafficEngine& engine) : engine_(engine) {}

// Fills the sets once, on the first question. They hold views into the engine's texts, so the
// statics and kept aircraft must stay unchanged as long as this object is asked.
void FlightsInUse::takeFixed() {
    if (fixedTaken_) {
        return;
    }
    fixedTaken_ = true;
    staticNames_.reserve(engine_.staticAcs.size());
    staticRegistrations_.reserve(engine_.staticAcs.size());
    for (const StaticAc& ac : engine_.staticAcs) {
        if (!ac.identity.name1.empty()) {
            staticNames_.insert(ac.identity.name1);
        }
        if (!ac.identity.registration.empty()) {
            staticRegistrations_.insert(ac.identity.registration);
        }
        if (ac.simStatus == SimStatus::active && ac.candidateKind == 0) {
            parkedTrafficCallsigns_.insert(ac.identity.callsign);
        }
    }
    for (const KeptLiveParked& kept : engine_.keptLiveParked) {
        keptCallsigns_.insert(kept.callsign);
    }
}

// Takes only the entries added since the last question. Just the size is compared, so entries
// already taken must not be replaced in place; a smaller stack empties the sets and is read from
// the start.
void FlightsInUse::takeNewCandidates() {
    const auto& stack = engine_.toParkStack;
    if (stack.size() < candidatesTaken_) {
        candidateNames_.clear();
        candidateRegistrations_.clear();
        candidatesTaken_ = 0;
    }
    for (; candidatesTaken_ < stack.size(); ++candidatesTaken_) {
        const ParkCandidate& c = stack[candidatesTaken_];
        if (!c.name1.empty()) {
            candidateNames_.insert(c.name1);
        }
        if (!c.registration.empty()) {
            candidateRegistrations_.insert(c.registration);
        }
    }
}

namespace {

// An empty text names nothing.
template <class Set> bool lf_holds(const Set& texts, const std::string& text) {
    return !text.empty() && texts.contains(text);
}

} // namespace

bool FlightsInUse::staticsMatchOption(const StandOption& option) {
    takeFixed();
    return lf_holds(staticNames_, option.name1) || lf_holds(staticNames_, option.name2) ||
           lf_holds(staticRegistrations_, option.reg);
}

bool FlightsInUse::candidatesMatchOption(const StandOption& option) {
    takeNewCandidates();
    return lf_holds(candidateNames_, option.name1) || lf_holds(candidateNames_, option.name2) ||
           lf_holds(candidateRegistrations_, option.reg);
}

bool FlightsInUse::optionInUse(const StandOption& option) {
    // The planned registration, the seen callsigns, the statics and the plan, the kept live
    // aircraft, the statics of parked traffic: any of them makes the option's flight present.
    if ((!option.name1.empty() && lf_isSeenCallsign(engine_, option.name1)) ||
        (!option.name2.empty() && lf_isSeenCallsign(engine_, option.name2))) {
        return true;
    }
    if (staticsMatchOption(option) || candidatesMatchOption(option)) {
        return true;
    }
    // The kept and parked-traffic sets are filled by takeFixed, which staticsMatchOption has run
    // by now; asking them before it would find them empty.
    if (lf_holds(keptCallsigns_, option.name1) || lf_holds(keptCallsigns_, option.name2)) {
        return true;
    }
    // These callsigns are compared with a star appended: the name ABC12 looks for ABC12*.
    return (!option.name1.empty() && parkedTrafficCallsigns_.contains(std::string(option.name1) + '*')) ||
           (!option.name2.empty() && parkedTrafficCallsigns_.contains(std::string(option.name2) + '*'));
}

bool matchesStaticNow(const StandOption& option, const StaticAc& ac, ParkSlot now, std::int32_t window,
                      std::int32_t& previousDayCount) {
    // Set whether or not the option matches. In slot 3 with a window of 10 the count is 7: slots 0
    // to 3 are tested here, and matchesStaticPreviousDay then tests 40 to 47. The cap of 46 keeps
    // its first slot at 1 or above.
    previousDayCount = now.halfHour - window < 0 ? std::min(window - now.halfHour, 46) : -1;
    return option.day == now.day && lf_sameStaticIdentity(option, ac) &&
           lf_anySlotIn(option, now.halfHour - window, now.halfHour);
}

// The caller works out the day, including the step from the first weekday back to the last. A
// count of -1 makes the range start at 48, past its end, so the answer is false.
bool matchesStaticPreviousDay(const StandOption& option, const StaticAc& ac, std::int32_t day,
                              std::int32_t count) {
    return option.day == day && lf_sameStaticIdentity(option, ac) &&
           lf_anySlotIn(option, kSlotsPerDay - 1 - count, kSlotsPerDay - 1);
}

} // namespace vrn
