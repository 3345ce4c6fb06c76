// Time of the program: the system clock, or while the traffic is time-shifted the time of the
// reports being played; its UTC texts and its half-hour slot; the half-hour sets of stand files.
#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vrn {

// Seconds since 1970-01-01 UTC.
using UnixSeconds = std::int64_t;

// Slot i of the day: 2h for the first half of hour h, 2h + 1 for the second.
using HalfHourSet = std::bitset<48>;

// The system clock that every time helper reads. Tests install their own (a plain function, so
// that replacing it while other threads read stays race-free); nullptr restores the real one.
using SystemClockFn = UnixSeconds (*)();
void gf_setSystemClock(SystemClockFn clock);
UnixSeconds gf_systemTime();

// Where the traffic reader keeps the time of its latest report (seconds, 0 when none yet).
// The traffic client registers its member at start; until then no report time is known.
void gf_setLatestReportTimeSource(const std::atomic<double>* source);

// The system time, or, while timeShiftActive is set and a report time is known, that report
// time rounded to whole seconds (0 falls back to the system time). A rounded report time that
// is no exact 64-bit integer raises gsl::narrowing_error.
UnixSeconds gf_effectiveTime();

// "Tue Dec 15 06:25:04 2026" (UTC), or "Invalid time" when the value cannot be converted.
std::string gf_timeText(UnixSeconds seconds);
// hh:mm:ss of the system time.
std::string gf_clockText();
// "Dec 15, 2026" of the system time.
std::string gf_dateText();
// hh:mm:ss of the effective time; "<<< hh:mm:ss" while that is the shifted report time.
std::string gf_effectiveClockText();

// Half-hour slot (0..47) of the effective time; the second half of an hour begins at mm:ss
// 29:30. -1 when the time cannot be converted.
int gf_halfHourSlot();
// The same rule for a given time.
int gf_halfHourSlotOf(UnixSeconds seconds);

// The `hh` text of stand files: "4", "4,6" or "4:6". Never fails: a rejected text logs a
// warning and gives an empty (or, for a list, partial) set.
HalfHourSet gf_hours2bitset(std::string_view text);
// "i" or "i:e" for one unbroken run of slots; nothing for an empty set or one with gaps.
std::optional<std::string> gf_bitset2hours(const HalfHourSet& set);

} // namespace vrn
