// The full static-parking calculation: the wanted number of statics, the search of the stands
// for one half-hour and offset, the staged fit passes, and the count shown in the window; with
// the parking slot that ties the park airport, the calculation and the adjustments together.
#include "engine/static_parking.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "core/log.h"
#include "core/program_state.h"
#include "core/random.h"
#include "core/settings.h"
#include "core/settings_startup.h"
#include "core/textfile.h"
#include "core/timeutil.h"
#include "core/window_state.h"
#include "engine/conflict_rules.h"
#include "engine/engine.h"
#include "engine/live_stands.h"
#include "engine/stand_use.h"
#include "refdata/dbase_lookup.h"
#include "rtclient/curl_client.h"
#include "rtclient/readers.h"
#include "stands/park_airport.h"

namespace vrn {

namespace {

// Plans which stands get a static aircraft and from which past half-hour each one comes.
// lf_calcStaticParking clears the stand flags and the stack, takes in the parked-traffic
// positions, and lets lf_fitStaticParking fill up to the wanted count. Each fit pass goes back in
// time one half-hour at a time, and lf_searchOneStand adds at most one candidate per stand. The
// passes share engine.toParkStack and the staticUse flags of the stands, so a stand won early is
// skipped later. The finished stack has its most recent candidate at the back, where
// lf_placeStatic takes it.
constexpr std::int32_t kSlotsPerWeek = 336;

// Weekdays run from 1 to 7, so the day before 1 is 7.
std::int32_t lf_previousDay(std::int32_t day) {
    return day <= 1 ? 7 : day - 1;
}

std::int32_t lf_nextDay(std::int32_t day) {
    return day >= 7 ? 1 : day + 1;
}

std::int64_t lf_roundHalfAway(double value) {
    return static_cast<std::int64_t>(std::round(value)); // std::round takes halves away from zero
}

// Counts the flagged stands of the whole park, including those flagged before the current pass;
// the fit loop compares this total with the wanted number.
std::size_t lf_staticUseCount(const TrafficEngine& engine) {
    return static_cast<std::size_t>(std::count_if(engine.parkStands.stands.begin(),
                                                  engine.parkStands.stands.end(),
                                                  [](const Stand& s) { return s.staticUse; }));
}

bool lf_slotSet(const StandOption& option, std::int32_t slot) {
    // The range test must come before the shift: shifting by a negative amount or by the full
    // width is undefined.
    return slot >= 0 && slot < 48 && ((option.halfHours >> slot) & 1u) != 0;
}

// The first active static aircraft of each stand number, which the search asks of the
// overlapping stands of every option it tests; the statics do not change during a fit.
class ActiveStaticsByStand {
public:
    // The map keeps pointers into engine.staticAcs, so an index is good only while that list
    // neither grows nor shrinks.
    explicit ActiveStaticsByStand(const TrafficEngine& engine) {
        for (const StaticAc& ac : engine.staticAcs) {
            if (ac.simStatus == SimStatus::active) {
                // try_emplace leaves an existing entry alone, which keeps the first active record
                // when several share a stand number.
                first_.try_emplace(ac.standNumber, &ac);
            }
        }
    }
    const StaticAc* first(std::uint32_t number) const {
        const auto it = first_.find(static_cast<std::int64_t>(number));
        return it != first_.end() ? it->second : nullptr;
    }

private:
    std::unordered_map<std::int64_t, const StaticAc*> first_;
};

// What the search asks for every option it tests, looked up once for a whole fit.
struct FitIndex {
    // Built from the engine's state at this moment; changes made afterwards to the statics do not
    // reach it.
    explicit FitIndex(const TrafficEngine& engine) : statics(engine), flights(engine) {}
    ActiveStaticsByStand statics;
    FlightsInUse flights;
};

// The overlapping stand carries an active static too wide for an option of this type.
bool lf_neighbourTooClose(const ActiveStaticsByStand& statics, const Stand& stand, const std::string& type) {
    for (const std::uint32_t number : stand.overlapping) {
        const StaticAc* ac = statics.first(number);
        if (ac == nullptr) {
            continue;
        }
        const double distance =
            gf_distanceNm(LatLon{ac->standLat, ac->standLon}, LatLon{stand.lat, stand.lon});
        // Both half wingspans must be in nautical miles like the distance. With halves of 0.020
        // and 0.015 and stands 0.030 apart, 0.035 is greater and the option is refused; an exact
        // tie passes.
        if (gf_halfWingspan(type) + gf_halfWingspan(ac->identity.icaoType) > distance) {
            return true;
        }
    }
    return false;
}

// Decides which name the callsign is made from when the aircraft is placed. The first name wins
// when there is no second, or when the same option also covers the half-hour after the present
// one. The time given is therefore the present slot, not the slot the search went back to.
bool lf_firstNameFirst(const Stand& stand, const StandOption& option, ParkSlot time) {
    if (option.name2.empty()) {
        return true;
    }
    const std::int32_t next = time.halfHour + 1;
    // Half-hour 47 is the last of the day. At 46 the option's own bit 47 answers; at 47 the answer
    // has to come from the next day's options.
    if (next <= 47) {
        return lf_slotSet(option, next);
    }
    const std::int32_t nextDay = lf_nextDay(time.day);
    FlightInfo identity;
    identity.airline = option.airline;
    identity.icaoType = option.type;
    return std::any_of(stand.options.begin(), stand.options.end(), [&](const StandOption& o) {
        FlightInfo other;
        other.airline = o.airline;
        other.icaoType = o.type;
        // Bit 0 is the first half-hour of the next day. Options with a zero seq, such as those the
        // search has struck out, do not count.
        return o.seq > 0 && o.day == nextDay && identity.sameAirlineAndType(other) && lf_slotSet(o, 0);
    });
}

void lf_searchOneStand(TrafficEngine& engine, FitIndex& index, Stand& stand, ParkSlot time, ParkSlot searched,
                       std::int32_t realMode, std::int32_t dayMode, std::int32_t offset,
                       std::vector<std::int32_t>& numbers, std::vector<ParkCandidate>& out) {
    // The caller hands in one buffer for all stands, so what the previous stand left must go
    // first.
    numbers.clear();
    // A blocked stand or a helipad without helicopters takes no option at all.
    if (stand.blocked || (stand.heli && !HELICOPTERS.value.load())) {
        return;
    }
    // The slot first: it rules out nearly every option.
    const std::uint64_t slot = searched.halfHour >= 0 && searched.halfHour < 48
                                   ? std::uint64_t{1} << searched.halfHour
                                   : std::uint64_t{0};
    // A half-hour outside 0 to 47 gives an empty mask and no option passes. With dayMode 1 the
    // option must belong to the searched weekday; with 0 every weekday is accepted. realMode 1
    // takes the real options and 0 the others. The wingspan test stands last because it walks the
    // overlapping stands.
    for (const StandOption& option : stand.options) {
        if ((option.halfHours & slot) == 0 || option.seq == 0 ||
            (dayMode == 1 && option.day != searched.day) || option.real != (realMode == 1) ||
            lf_neighbourTooClose(index.statics, stand, option.type)) {
            continue;
        }
        numbers.push_back(option.seq);
    }
    if (numbers.empty()) {
        return;
    }
    // After this call the front of numbers is taken as the chosen option, and the loop below finds
    // the option again by that seq.
    lf_pickOption(engine, numbers, stand);
    for (StandOption& option : stand.options) {
        if (option.seq <= 0 || option.seq != numbers.front()) {
            continue;
        }
        if (index.flights.optionInUse(option)) {
            // Zeroing seq strikes the option out for later offsets and passes too. The stand
            // yields nothing at this offset, even if other options matched, but it stays unmarked
            // and can be tried again at the next one.
            option.seq = 0;
            return;
        }
        out.push_back({0, 1, stand.number, offset, option.airline, option.type, option.name1, option.name2,
                       option.reg, lf_firstNameFirst(stand, option, time)});
        // The mark must go with the candidate: lf_searchStandsWith skips stands by it and the fit
        // loop counts by it. Without it the same stand would be planned again at the next offset.
        gf_markStaticUse(engine, stand);
        return;
    }
}

void lf_searchStandsWith(TrafficEngine& engine, FitIndex& index, ParkSlot time, std::int32_t realMode,
                         std::int32_t dayMode, std::int32_t offset, std::vector<ParkCandidate>& out) {
    // The slot is the same for all stands of one offset, so it is worked out once here.
    const ParkSlot searched = gf_parkSlotBefore(time, offset);
    std::vector<std::int32_t> numbers;
    numbers.reserve(256);
    for (Stand& stand : engine.parkStands.stands) {
        if (stand.reserved || stand.staticUse) {
            continue;
        }
        // The catch sits inside the loop so that a failure at one stand costs only that stand; the
        // search goes on with the next, and candidates already in out remain.
        try {
            lf_searchOneStand(engine, index, stand, time, searched, realMode, dayMode, offset, numbers, out);
        } catch (const std::exception& e) {
            gf_logWarning("{}: day: {}, offset {}: {}", "lf_searchStands",
                          fmt::format("[{},{}]", time.day, time.halfHour), offset, e.what());
        }
    }
}

const char* lf_modeWord(std::int32_t realMode, std::int32_t dayMode) {
    if (dayMode == 0) {
        return realMode == 1 ? "week/real" : "week/soft";
    }
    return realMode == 1 ? "real" : "soft";
}

// With largestFirst the longest-parked aircraft comes first and the most recent ends at the back.
// Candidates of equal age have no fixed order, since std::sort is not stable.
void lf_sortStack(std::vector<ParkCandidate>& stack, bool largestFirst) {
    std::sort(stack.begin(), stack.end(), [&](const ParkCandidate& a, const ParkCandidate& b) {
        return largestFirst ? a.halfHoursAgo > b.halfHoursAgo : a.halfHoursAgo < b.halfHoursAgo;
    });
}

// The fit loop: offsets 0 to MAX_FIT until the wanted number of stands is in use; true then.
bool lf_fitParkPositions(TrafficEngine& engine, StaticParking& p, FitIndex& index, ParkSlot time,
                         std::int32_t realMode, std::int32_t dayMode, std::int64_t wanted,
                         std::vector<ParkCandidate>& out) {
    if (wanted == 0) {
        return true;
    }
    // Remembered so that the log below reports only the stands this pass added.
    const std::size_t before = lf_staticUseCount(engine);
    const std::int32_t maxFit = MAX_FIT.value.load();
    bool result = false;
    // One past the limit stands for a fit that never reached the wanted number.
    std::int32_t last = maxFit + 1;
    for (std::int32_t i = 0; i <= maxFit; ++i) {
        lf_searchStandsWith(engine, index, time, realMode, dayMode, i, out);
        // The offset that reaches the number leaves its candidates in out, so the caller can trim
        // them. Wanted 10 with 6 stands in use: offset 0 adds 2 and those go to the stack; offset
        // 1 adds 4, making 12, and the loop ends with these 4 in out.
        if (static_cast<std::int64_t>(lf_staticUseCount(engine)) >= wanted) {
            result = true;
            last = i;
            break;
        }
        // An offset that falls short is needed in full, so its candidates go straight to the
        // stack. When the loop ends without success, out is therefore empty and nothing is lost.
        engine.toParkStack.insert(engine.toParkStack.end(), out.begin(), out.end());
        out.clear();
    }
    // A real pass also resets the soft value to -1, while a soft pass leaves the real one. Since
    // the real passes run first, both values survive when a soft pass follows.
    if (realMode == 1) {
        p.realFitUsed = last;
        p.softFitUsed = -1;
    } else {
        p.softFitUsed = last;
    }
    const std::size_t found = lf_staticUseCount(engine) - before;
    if (found > 0) {
        gf_log("{} {} position{} found, Max fit={:.1F} hours{}{}", found, lf_modeWord(realMode, dayMode),
               gf_plural(found), MAX_FIT_FL.value.load(), fmt::format(", day {}", time.day),
               fmt::format(", hh:{} or {:.1F} hrs, fit: {:.1F} hour", time.halfHour,
                           gf_maxFitFactor(time.halfHour), gf_maxFitFactor(last)));
        // Only a pass that found something changes the modes shown, so the window shows the last
        // productive pass.
        MainWindowState& window = gf_windowState();
        window.softModeShown = realMode == 0;
        window.weekModeShown = dayMode == 0;
        gf_repaintParkRows();
    }
    return result;
}

// One fit pass onto the stack, trimmed to the wanted number.
void lf_fitPass(TrafficEngine& engine, StaticParking& p, FitIndex& index, ParkSlot time, std::int64_t wanted,
                std::int64_t placed, std::int32_t realMode, std::int32_t dayMode) {
    std::vector<ParkCandidate> local;
    local.reserve(512);
    // On false the pass has already put everything it found on the stack, and there is no surplus
    // to trim.
    if (!lf_fitParkPositions(engine, p, index, time, realMode, dayMode, wanted, local)) {
        return;
    }
    auto& stack = engine.toParkStack;
    const std::int64_t g = static_cast<std::int64_t>(stack.size()) + placed - wanted;
    if (g > 0) {
        for (std::size_t i = local.size(); i > 1; --i) {
            std::swap(local[i - 1], local[gf_randomBelow(i)]);
        }
        if (static_cast<std::int64_t>(local.size()) >= g) {
            local.resize(local.size() - static_cast<std::size_t>(g));
        }
    }
    stack.insert(stack.end(), local.begin(), local.end());
    // The surplus is cut from the end, where this pass's last candidates lie. With 5 on the stack,
    // 6 added, none placed and 8 wanted, e is 3 and 8 remain. The upper bound keeps the unsigned
    // subtraction from wrapping.
    const std::int64_t e = static_cast<std::int64_t>(stack.size()) + placed - wanted;
    if (e > 0 && e <= static_cast<std::int64_t>(stack.size())) {
        stack.resize(stack.size() - static_cast<std::size_t>(e));
    }
}

} // namespace

ParkSlot gf_timeOfWeekNow(const TrafficEngine& engine) {
    // Day and half-hour come out of one loaded value, so they belong together even around
    // midnight.
    return gf_unpackTimeOfWeek(engine.timeOfWeek.load());
}

std::int32_t gf_halfHoursSince(ParkSlot slot, ParkSlot now) {
    const std::int32_t diff = gf_weekSlot(now) - gf_weekSlot(slot);
    // The remainder of a negative number is negative in C++, hence the added week. From day 7,
    // half-hour 47 (335) to day 1, half-hour 1 (1) the difference is -334, which becomes 2.
    return ((diff % kSlotsPerWeek) + kSlotsPerWeek) % kSlotsPerWeek;
}

ParkSlot gf_parkSlotBefore(ParkSlot now, std::int32_t halfHoursAgo) {
    ParkSlot slot{now.day, now.halfHour - halfHoursAgo};
    // Day 1, half-hour 3, less 5 gives -2, which becomes half-hour 46 of day 7. An amount reaching
    // beyond the previous day leaves the half-hour negative, and the search then finds no option
    // for it.
    if (slot.halfHour < 0) {
        slot.halfHour += 48;
        slot.day = lf_previousDay(now.day);
    }
    return slot;
}

std::int64_t lf_wantedStaticCount(const TrafficEngine& engine) {
    MainWindowState& window = gf_windowState();
    const std::int32_t percentage = parking_percentage.value.load();
    // With the limit at zero or below no static is wanted, yet the window still gets the set
    // percentage.
    if (MAX_PARK_SEL.value.load() <= 0) {
        window.wantedStaticCount = 0;
        window.maxParkPercent = percentage;
        gf_repaintParkRows();
        return 0;
    }
    const std::int32_t custom = CUSTOM_PARKING_PERCENTAGE.value.load();
    // A custom percentage of 0 counts as set; only a negative one falls back to the general
    // setting.
    const double p = custom >= 0 ? custom : percentage;
    const std::size_t n = engine.parkStands.stands.size();
    std::int64_t w = 0;
    // Very small parks get one static instead of a rounded share: 3 stands at 40 percent give 1,
    // while 3 stands at 50 percent go through the rounding and give 2.
    if (n <= 1 || (n <= 3 && p < 50)) {
        w = 1;
    } else {
        w = lf_roundHalfAway(static_cast<double>(n) * p / 100.0);
    }
    w = std::min<std::int64_t>(w, MAX_PARK_SEL.value.load());
    window.wantedStaticCount = static_cast<std::int32_t>(w);
    // The percentage shown is worked back from the limited count: 40 stands at 50 percent with a
    // limit of 10 show 25, not 50. The test for no stands avoids a division by zero.
    window.maxParkPercent = n == 0 ? 0
                                   : static_cast<std::int32_t>(lf_roundHalfAway(
                                         static_cast<double>(w) * 100.0 / static_cast<double>(n)));
    gf_repaintParkRows();
    return w;
}

void lf_searchStands(TrafficEngine& engine, ParkSlot time, std::int32_t realMode, std::int32_t dayMode,
                     std::int32_t offset, std::vector<ParkCandidate>& out) {
    // A single search builds its own index; the fit passes share one through lf_searchStandsWith
    // instead of rebuilding it for every offset.
    FitIndex index(engine);
    lf_searchStandsWith(engine, index, time, realMode, dayMode, offset, out);
}

void lf_fitStaticParking(TrafficEngine& engine, StaticParking& p, ParkSlot time, std::int64_t wanted,
                         std::int64_t placed) {
    p.realFitUsed = 0;
    p.softFitUsed = -1;
    // The statics do not change during the passes, and the stack changes only at its end.
    FitIndex index(engine);
    // The passes go from strict to loose: real options of the exact weekday, real ones of any
    // weekday, then soft ones in the same order. The first runs without a test for shortage; the
    // others need their settings and a remaining shortage.
    lf_fitPass(engine, p, index, time, wanted, placed, 1, 1);
    // Reads the stack anew at each call, so every later pass sees what the earlier ones added.
    // Aircraft already placed count towards the wanted number.
    const auto short_ = [&] {
        return wanted > static_cast<std::int64_t>(engine.toParkStack.size()) + placed;
    };
    const bool week = WEEK.value.load();
    const bool soft = PARK_SOFT.value.load();
    if (week && short_()) {
        lf_fitPass(engine, p, index, time, wanted, placed, 1, 0);
    }
    if (soft && short_()) {
        lf_fitPass(engine, p, index, time, wanted, placed, 0, 1);
    }
    if (week && soft && short_()) {
        lf_fitPass(engine, p, index, time, wanted, placed, 0, 0);
    }
}

ParkSlot lf_logTimeOfWeek(const TrafficEngine& engine) {
    static constexpr const char* kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    const ParkSlot t = gf_timeOfWeekNow(engine);
    // A day outside 1 to 7 gets a placeholder, so it never indexes past the table.
    const char* name = t.day >= 1 && t.day <= 7 ? kDays[t.day - 1] : "???";
    gf_log("\n{} (utc) It is day {} ({}), {:.1F} hours", gf_effectiveClockText(), t.day, name,
           gf_maxFitFactor(t.halfHour));
    return t;
}

// Keeps the reserved stand and the one the user stands on free, as the search passes over reserved
// stands. It only sets flags; the caller must have cleared the old ones.
void lf_markReservedStands(TrafficEngine& engine) {
    ParkAirportState& park = engine.parkStands;
    const auto mark = [&](const std::string& id) {
        for (Stand& stand : park.stands) {
            // Only the first stand with this id is marked, and an id the park does not have
            // changes nothing.
            if (stand.id == id) {
                stand.reserved = true;
                return;
            }
        }
    };
    if (!park.reservedStand.empty()) {
        mark(park.reservedStand);
    }
    const std::string under = engine.link.userStandName();
    if (!under.empty() && under != park.reservedStand) {
        mark(under);
    }
}

bool lf_requestParkedTraffic(StaticParking& p) {
    // The answer goes into a local list first, so a failed request leaves the previous reports as
    // they were.
    std::vector<ParkedAcReport> reports;
    if (!p.requestParkedTraffic(reports)) {
        return false;
    }
    p.parkedReports = std::move(reports);
    return true;
}

// Makes a new plan from nothing. The order matters: flags are cleared before stands are reserved,
// and parked-traffic positions go on the stack before the fit, which only fills what they leave
// open.
void lf_calcStaticParking(TrafficEngine& engine, StaticParking& p) {
    // One reading of the time serves all the passes, so they agree even if the half-hour changes
    // meanwhile.
    const ParkSlot t = lf_logTimeOfWeek(engine);
    gf_disableParkingControls();
    engine.toParkStack.clear();
    p.keepList.clear();
    engine.keptLiveParked.clear();
    MainWindowState& window = gf_windowState();
    window.staticAverageFit = -1.0f;
    window.liveAverageFit = -1.0f;
    window.softModeShown = false;
    window.weekModeShown = false;
    gf_repaintParkRows();
    p.collecting = false;
    p.takeSeenTraffic(engine);
    // Marks of the previous plan would make the search skip those stands and count them as filled.
    for (Stand& stand : engine.parkStands.stands) {
        stand.staticUse = false;
        stand.reserved = false;
        stand.blocked = false;
    }
    lf_markReservedStands(engine);
    const bool ptOnly = RT_PARKTRAFFIC_ONLY.value.load();
    if (MAX_PARK_SEL.value.load() > 0) {
        // Without an answer the calculation goes on, and the plan then rests on the fit alone.
        if (lf_requestParkedTraffic(p)) {
            lf_addPtPositions(engine, p);
        }
        if (!ptOnly) {
            gf_log("{} parking position{} from PT", engine.toParkStack.size(),
                   gf_plural(engine.toParkStack.size()));
        }
    }
    auto& stack = engine.toParkStack;
    // In this mode there is neither a fit nor a cut to the wanted number: all parked-traffic
    // positions stay.
    if (ptOnly) {
        lf_sortStack(stack, true);
    } else {
        const std::int64_t w = lf_wantedStaticCount(engine);
        if (w > static_cast<std::int64_t>(stack.size())) {
            lf_fitStaticParking(engine, p, t, w, 0);
        }
        // Most recent first, so that the cut drops the longest-parked. With 3 wanted and ages of
        // 20, 1, 9 and 4 half-hours, the one of 20 goes.
        lf_sortStack(stack, false);
        if (static_cast<std::int64_t>(stack.size()) > w) {
            stack.resize(static_cast<std::size_t>(std::max<std::int64_t>(w, 0)));
        }
    }
    if (stack.empty()) {
        gf_log("no parking positions found");
        // Only an empty plan restores the controls here; with a filled stack the function returns
        // while they are still disabled.
        gf_restoreParkingControls();
        return;
    }
    const std::size_t n = engine.parkStands.stands.size();
    const std::int64_t percent =
        n == 0 ? 0 : lf_roundHalfAway(static_cast<double>(stack.size()) * 100.0 / static_cast<double>(n));
    if (ptOnly) {
        gf_log("{} positions from RT parktraffic only\n", stack.size());
    } else {
        gf_log("{} positions ({}% vs wanted {}%, with Max fit={:.1F} hours)\n", stack.size(), percent,
               parking_percentage.value.load(), MAX_FIT_FL.value.load());
    }
    // The cut above needed the opposite order. Placing pops from the back, so the most recently
    // parked aircraft must end up there.
    lf_sortStack(stack, true);
}

std::uint64_t gf_countStaticParked(const TrafficEngine& engine, bool withAverage) {
    const ParkSlot now = gf_timeOfWeekNow(engine);
    std::uint64_t count = 0;
    std::int64_t sum = 0;
    for (const StaticAc& ac : engine.staticAcs) {
        // Aircraft being removed still count, whereas those whose creation is pending do not yet.
        if (ac.simStatus != SimStatus::active && ac.simStatus != SimStatus::removingfromsim) {
            continue;
        }
        ++count;
        if (withAverage) {
            sum += gf_halfHoursSince(ac.parkSlot, now);
        }
    }
    MainWindowState& window = gf_windowState();
    // While week mode is shown the average is left as it is, though the count is still returned.
    if (withAverage && !window.weekModeShown.load()) {
        // The sum is in half-hours, so the 2 turns it into hours: ages of 2, 4 and 6 give 12 / 6 +
        // 0.5 = 2.5. Without aircraft the average is 0 and nothing is divided.
        const float average =
            count == 0
                ? 0.0f
                : static_cast<float>(static_cast<double>(sum) / (2.0 * static_cast<double>(count)) + 0.5);
        // The exchange stores the new value and returns the old one, so the rows are repainted
        // only on a change.
        if (window.staticAverageFit.exchange(average) != average) {
            gf_repaintParkRows();
        }
    }
    return count;
}

// --- The slot ---------------------------------------------------------------------------------

StaticParking::StaticParking() {
    requestParkedTraffic = [](std::vector<ParkedAcReport>& reports) {
        TrafficClient& client = g_trafficClient;
        if (!gf_requestParkedTraffic(client)) {
            return false;
        }
        // Taken once: the answer of this request, under the reader's lock.
        std::lock_guard lock(client.parkedMutex);
        // The numbers differ when the answer held is not that of the latest request; it is then
        // refused, so older reports are not taken for new ones.
        if (client.parkedServedSeq.load() != client.parkedRequestSeq.load()) {
            return false;
        }
        reports = client.parkedReports;
        return true;
    };
    takeSeenTraffic = [](TrafficEngine& engine) { lf_takeSeenTraffic(engine, g_trafficClient); };
    startSeenCollection = [] { g_trafficClient.bufferReceived.store(true); };
    createFolders = [](const std::filesystem::path& folder) { std::filesystem::create_directories(folder); };
}

void StaticParking::placeStatic(TrafficEngine& engine) {
    lf_placeStatic(engine);
}

void StaticParking::parkAirportCycle(TrafficEngine& engine, bool start) {
    lf_parkAirportCycle(engine, *this, start);
}

void StaticParking::parkingAdjustments(TrafficEngine& engine, bool parkTrafficOnly) {
    lf_parkingAdjustments(engine, *this, parkTrafficOnly);
}

bool StaticParking::checkMyParkAirports(TrafficEngine& engine, bool checkStand, std::string& message) {
    return lf_checkMyParkAirports(engine, *this, checkStand, message);
}

std::int32_t StaticParking::countStaticParked(const TrafficEngine& engine, bool withAverage) const {
    return static_cast<std::int32_t>(gf_countStaticParked(engine, withAverage));
}

// Empties the plan, the list and the run's flags, but leaves the seams, the airports folder and
// the last user position, so functions a test has put in stay in place.
void StaticParking::reset(TrafficEngine& engine) {
    // The next run's start-up reads the list again.
    engine.parkStands.parkAirportList.clear();
    engine.parkStands.reservedStand.clear();
    engine.parkStands.parkAirport = Airport{};
    engine.toParkStack.clear();
    keepList.clear();
    removeList.clear();
    parkedReports.clear();
    reloadRequested = false;
    listFileRefused = false;
    collecting = false;
    realFitUsed = 0;
    softFitUsed = -1;
}

bool StaticParking::readParkAirports(TrafficEngine& engine) {
    // The result is that of reading the list alone; the stand request is applied even when the
    // reading returns false.
    const bool result = lf_readMyParkAirports(engine, *this);
    gf_applyReservedStandRequest(engine, *this);
    return result;
}

void StaticParking::applyReservedStandRequest(TrafficEngine& engine) {
    gf_applyReservedStandRequest(engine, *this);
}

void StaticParking::clearParking(TrafficEngine& engine) {
    gf_clearParking(engine, *this);
}

void StaticParking::addParkAirport(TrafficEngine& engine, const std::string& icao, LatLon position) {
    gf_addParkAirport(engine, *this, icao, position);
}

} // namespace vrn
