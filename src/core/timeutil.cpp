/*
 * Turns a seconds count, taken from a replaceable clock or from the latest report time, into
 * fixed-layout UTC texts and half-hour slots, and converts sets of slots to and from their short
 * text form. The time getters go through one of two sources: gf_systemTime for the plain clock, or
 * lf_effectiveTime, which may prefer the report time. The clock and date texts are cut by position
 * out of what gf_timeText returns, so its layout and those offsets must change together. The only
 * shared state is atomic pointers and a flag, read afresh on each call.
 */
#include "core/timeutil.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <gsl/narrow>

#include "core/log.h"
#include "core/program_state.h"

namespace vrn {

namespace {

UnixSeconds lf_realSystemTime() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::atomic<SystemClockFn> systemClock{nullptr};
// Not owned: the pointed-to value must stay alive until another source or nullptr is stored here.
std::atomic<const std::atomic<double>*> latestReportTimeSource{nullptr};

// Carries the time together with its origin, so a caller that marks shifted times need not read
// the flag and the source a second time and risk a different answer.
struct EffectiveTime {
    UnixSeconds seconds;
    bool shifted;
};

// Falls through to the system time when the shift is off, no source is registered, or the report
// time rounds to 0, for example 0.4.
EffectiveTime lf_effectiveTime() {
    if (timeShiftActive.load()) {
        if (const std::atomic<double>* source = latestReportTimeSource.load()) {
            const double rounded = std::round(source->load());
            // Outside the 64-bit range (or NaN) the conversion itself would be undefined, so
            // those are refused before gsl::narrow checks that the value converts exactly.
            if (!(rounded >= -0x1p63 && rounded < 0x1p63))
                throw gsl::narrowing_error();
            const auto seconds = gsl::narrow<UnixSeconds>(rounded);
            if (seconds != 0)
                return {seconds, true};
        }
    }
    return {gf_systemTime(), false};
}

// The range test matters where time_t is narrower than 64 bits, since the cast would otherwise
// change the value. gmtime_r fills the caller's struct, so no static buffer is shared between
// threads, and gives null when the year does not fit.
bool lf_toUtc(UnixSeconds seconds, std::tm& out) {
    if (seconds < std::numeric_limits<std::time_t>::min() ||
        seconds > std::numeric_limits<std::time_t>::max())
        return false;
    const auto value = static_cast<std::time_t>(seconds);
    return ::gmtime_r(&value, &out) != nullptr;
}

std::string_view lf_trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Keeps empty pieces, so "4," gives "4" and "". The pieces are views into the caller's text and
// must not outlive it.
std::vector<std::string_view> lf_split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        // Must come before remove_prefix: npos + 1 wraps to 0, and the loop would never end.
        if (at == std::string_view::npos)
            return pieces;
        text.remove_prefix(at + 1);
    }
}

// One slot of an `hh` text: a decimal integer at the start of the trimmed piece (anything
// after its digits is ignored) in 0..47.
std::optional<int> lf_parseHour(std::string_view piece, std::string_view wholeText) {
    const std::string_view trimmed = lf_trim(piece);
    int value = -1;
    auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    if (error == std::errc() && value >= 0 && value <= 47)
        return value;
    gf_logWarning("{} invalid hour '{}' in {}", "operator ()", trimmed, wholeText);
    return std::nullopt;
}

// Cuts of a full time text "Www Mmm dd hh:mm:ss yyyy"; a short text (the invalid-time text)
// gives what is there.
std::string lf_cut(const std::string& text, std::size_t from, std::size_t count) {
    return from < text.size() ? text.substr(from, count) : std::string();
}

// Counts from the end: 8 characters of clock, a blank and a 4-digit year make 13. "Invalid time"
// has only 12 characters and so gives an empty clock.
std::string lf_clockOf(const std::string& timeText) {
    return timeText.size() >= 13 ? timeText.substr(timeText.size() - 13, 8) : std::string();
}

} // namespace

void gf_setSystemClock(SystemClockFn clock) {
    systemClock.store(clock);
}

UnixSeconds gf_systemTime() {
    // Loaded once, so a clock reset to nullptr by another thread between the test and the call
    // cannot lead to a null call.
    const SystemClockFn clock = systemClock.load();
    return clock != nullptr ? clock() : lf_realSystemTime();
}

void gf_setLatestReportTimeSource(const std::atomic<double>* source) {
    latestReportTimeSource.store(source);
}

UnixSeconds gf_effectiveTime() {
    return lf_effectiveTime().seconds;
}

std::string gf_timeText(UnixSeconds seconds) {
    static constexpr std::array<std::string_view, 7> weekdays{"Mon", "Tue", "Wed", "Thu",
                                                              "Fri", "Sat", "Sun"};
    static constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Okt", "Nov", "Dec"};
    std::tm utc{};
    if (!lf_toUtc(seconds, utc))
        return "Invalid time";
    // tm_wday counts from Sunday; the table begins with Monday.
    const int weekday = (utc.tm_wday + 6) % 7;
    const std::string_view weekdayName =
        weekday >= 0 && weekday < 7 ? weekdays[static_cast<std::size_t>(weekday)] : "???";
    const std::string_view monthName =
        utc.tm_mon >= 0 && utc.tm_mon < 12 ? months[static_cast<std::size_t>(utc.tm_mon)] : "???";
    return fmt::format("{:3} {:3} {:02} {:02}:{:02}:{:02} {:4}", weekdayName, monthName, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec, utc.tm_year + 1900);
}

std::string gf_clockText() {
    return lf_clockOf(gf_timeText(gf_systemTime()));
}

std::string gf_dateText() {
    const std::string text = gf_timeText(gf_systemTime());
    return fmt::format("{}, {}", lf_cut(text, 4, 6), lf_cut(text, 20, 4));
}

std::string gf_effectiveClockText() {
    const EffectiveTime now = lf_effectiveTime();
    const std::string clock = lf_clockOf(gf_timeText(now.seconds));
    return now.shifted ? fmt::format("<<< {}", clock) : clock;
}

int gf_halfHourSlotOf(UnixSeconds seconds) {
    std::tm utc{};
    if (!lf_toUtc(seconds, utc))
        return -1;
    int slot = 2 * utc.tm_hour;
    // 06:29:29 stays in slot 12, while 06:29:30 already counts as slot 13.
    if (utc.tm_min >= 30 || (utc.tm_min == 29 && utc.tm_sec >= 30))
        ++slot;
    return slot % 48;
}

int gf_halfHourSlot() {
    return gf_halfHourSlotOf(gf_effectiveTime());
}

HalfHourSet gf_hours2bitset(std::string_view text) {
    HalfHourSet set;
    if (text.empty())
        return set;

    // Without a colon the text is a list, where a bad piece is logged and skipped: "4,x,6" sets
    // slots 4 and 6.
    if (text.find(':') == std::string_view::npos) {
        for (std::string_view piece : lf_split(text, ',')) {
            if (auto slot = lf_parseHour(piece, text))
                set.set(static_cast<std::size_t>(*slot));
        }
        return set;
    }

    std::vector<int> slots;
    bool failed = false;
    for (std::string_view piece : lf_split(text, ':')) {
        // Two slots are already parsed and a further piece has come, as in "4:6:8"; the whole text
        // is rejected.
        if (slots.size() == 2) {
            gf_logWarning("{} more than one colon char in: {}", "gf_hours2bitset", text);
            return {};
        }
        if (auto slot = lf_parseHour(piece, text))
            slots.push_back(*slot);
        else
            failed = true;
    }
    // Unlike in a list, one bad end voids the range: "4:" logs its empty second piece and gives an
    // empty set.
    if (failed || slots.size() != 2)
        return {};
    if (slots[0] > slots[1]) {
        gf_logWarning("{} descending range not allowed ({}:{} in {})", "gf_hours2bitset", slots[0], slots[1],
                      text);
        return {};
    }
    // Both ends are included, so "4:6" sets 4, 5 and 6, and "4:4" sets just slot 4.
    for (int slot = slots[0]; slot <= slots[1]; ++slot)
        set.set(static_cast<std::size_t>(slot));
    return set;
}

std::optional<std::string> gf_bitset2hours(const HalfHourSet& set) {
    // Also guards the two searches below, which need at least one set bit to stop.
    if (set.none())
        return std::nullopt;
    std::size_t lowest = 0;
    while (!set.test(lowest))
        ++lowest;
    std::size_t highest = set.size() - 1;
    while (!set.test(highest))
        --highest;
    // A run without gaps has as many bits as its span: slots 4 to 6 give 3 = 6 - 4 + 1, while 4
    // and 6 alone give 2 and are refused.
    if (set.count() != highest - lowest + 1)
        return std::nullopt;
    if (lowest == highest)
        return fmt::format("{}", lowest);
    return fmt::format("{}:{}", lowest, highest);
}

} // namespace vrn
