/*
 * Checks time texts, the half-hour slots of a day and the random helpers with repeatable input.
 * The time tests replace the system clock with one that returns fakeNow, and one of them adds a
 * source of report times that counts only while timeShiftActive is set. Tests of the hour lists
 * also compare the log, which is reopened between cases. The random tests seed the thread's
 * generator and, to see how many numbers were drawn, compare it with a std::mt19937 of the same
 * seed.
 */
#include "core/timeutil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <gsl/narrow>

#include "core/log.h"
#include "core/program_state.h"
#include "core/random.h"
#include "core_test_support.h"

namespace fs = std::filesystem;
using namespace vrn;

namespace {

// Kept outside the fixture because fakeClock() is a free function and cannot reach a test object.
std::atomic<UnixSeconds> fakeNow{0};
UnixSeconds fakeClock() {
    return fakeNow.load();
}

// 2026-12-15 06:25:04 UTC, a Tuesday.
constexpr UnixSeconds kTuesday = 1797315904;

class TimeTest : public vrn::testing::LoggedFolderTest {
protected:
    TimeTest() : LoggedFolderTest("vorn-time") {}
    void SetUp() override {
        gf_setSystemClock(fakeClock);
        fakeNow = kTuesday;
    }
    // All three are global. The report time source points at a local variable of a test body that
    // has ended by now, so it must be dropped before anything reads it again.
    void TearDown() override {
        gf_setSystemClock(nullptr);
        gf_setLatestReportTimeSource(nullptr);
        timeShiftActive = false;
    }
};

HalfHourSet slots(std::initializer_list<int> list) {
    HalfHourSet set;
    for (int slot : list)
        set.set(static_cast<std::size_t>(slot));
    return set;
}

} // namespace

TEST_F(TimeTest, TimeTextsAreUtcWithTheirOwnMonthNames) {
    EXPECT_EQ(gf_timeText(kTuesday), "Tue Dec 15 06:25:04 2026");
    EXPECT_EQ(gf_timeText(0), "Thu Jan 01 00:00:00 1970");
    EXPECT_EQ(gf_timeText(1791417600), "Thu Okt 08 00:00:00 2026"); // October is written "Okt"
    // The year of this value is far too large for a calendar date, so a fixed text comes back
    // instead of a wrong date.
    EXPECT_EQ(gf_timeText(std::numeric_limits<UnixSeconds>::max()), "Invalid time");
    EXPECT_EQ(gf_clockText(), "06:25:04");
    EXPECT_EQ(gf_dateText(), "Dec 15, 2026");
}

TEST_F(TimeTest, EffectiveTimeFollowsTheReportsOnlyWhileShifted) {
    std::atomic<double> reportTime{0.0};
    gf_setLatestReportTimeSource(&reportTime);

    reportTime = 1700000000.4;
    EXPECT_EQ(gf_effectiveTime(), kTuesday); // no time shift
    EXPECT_EQ(gf_effectiveClockText(), "06:25:04");

    // With the shift on, report times are rounded to the nearest second: .4 stays at 1700000000
    // and .5 moves up to 1700000001.
    timeShiftActive = true;
    EXPECT_EQ(gf_effectiveTime(), 1700000000);
    reportTime = 1700000000.5;
    EXPECT_EQ(gf_effectiveTime(), 1700000001);
    // The time of day starts at position 11 of the full text, after "Tue Nov 14 ", and is 8
    // characters long. The "<<< " marks a shifted time.
    EXPECT_EQ(gf_effectiveClockText(), "<<< " + gf_timeText(1700000001).substr(11, 8));

    reportTime = 0.0; // no report yet: the system clock
    EXPECT_EQ(gf_effectiveTime(), kTuesday);
    EXPECT_EQ(gf_effectiveClockText(), "06:25:04");

    // Neither 1e30 nor NaN fits into whole seconds, so the conversion throws. gf_halfHourSlot()
    // goes through the effective time and throws with it.
    reportTime = 1e30;
    EXPECT_THROW(gf_effectiveTime(), gsl::narrowing_error);
    reportTime = std::nan("");
    EXPECT_THROW(gf_effectiveTime(), gsl::narrowing_error);
    reportTime = 1e30;
    EXPECT_THROW(gf_halfHourSlot(), gsl::narrowing_error);
}

TEST_F(TimeTest, SecondHalfOfAnHourBeginsAt2930) {
    const UnixSeconds day = 1797292800; // 2026-12-15 00:00:00
    // The slot is twice the hour, plus 1 from minute 29:30 on: 10:29:29 gives 20 and 10:29:30
    // gives 21. The last slot of the day is 47.
    const struct {
        int h, m, s, slot;
    } cases[] = {{10, 29, 29, 20}, {10, 29, 30, 21}, {10, 59, 59, 21}, {11, 0, 0, 22},
                 {0, 0, 0, 0},     {23, 29, 30, 47}, {23, 59, 59, 47}, {10, 30, 0, 21}};
    for (const auto& c : cases) {
        fakeNow = day + c.h * 3600 + c.m * 60 + c.s;
        EXPECT_EQ(gf_halfHourSlot(), c.slot) << c.h << ":" << c.m << ":" << c.s;
    }
    EXPECT_EQ(gf_halfHourSlotOf(std::numeric_limits<UnixSeconds>::max()), -1);
}

TEST_F(TimeTest, HoursTextToSet) {
    // Ranges include both ends. A bad entry is skipped with a warning and the rest of the list
    // still counts, so "4,x,6" gives 4 and 6. Letters after a number are ignored, as in "5h", but
    // a missing end, as in "4:", is invalid.
    const struct {
        const char* text;
        HalfHourSet expected;
        const char* warning; // the start of the one warning logged, or "" for none
    } cases[] = {
        {"", {}, ""},
        {"4", slots({4}), ""},
        {" 4 : 6 ", slots({4, 5, 6}), ""},
        {"4,6", slots({4, 6}), ""},
        {"0:47", HalfHourSet().set(), ""},
        {"4,x,6", slots({4, 6}), "==> operator () invalid hour 'x' in 4,x,6\n"},
        {"6:4", {}, "==> gf_hours2bitset descending range not allowed (6:4 in 6:4)\n"},
        {"4:6:8", {}, "==> gf_hours2bitset more than one colon char in: 4:6:8\n"},
        {"48", {}, "==> operator () invalid hour '48' in 48\n"},
        {"-1", {}, "==> operator () invalid hour '-1' in -1\n"},
        {"4:", {}, "==> operator () invalid hour '' in 4:\n"},
        {"5h", slots({5}), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(gf_hours2bitset(c.text), c.expected);
        EXPECT_EQ(logged(), c.warning);
        // The check above compares the whole log, so it has to start empty for the next case.
        gf_closeLog();
        gf_openLog();
    }
}

TEST_F(TimeTest, SetToHoursTextOnlyForOneUnbrokenRun) {
    EXPECT_EQ(gf_bitset2hours(slots({4, 5, 6})), "4:6");
    EXPECT_EQ(gf_bitset2hours(slots({7})), "7");
    EXPECT_EQ(gf_bitset2hours(HalfHourSet().set()), "0:47");
    // A set with a gap, or with nothing in it, has no text of the form "from:to" and gives no
    // value.
    EXPECT_EQ(gf_bitset2hours(slots({4, 6})), std::nullopt);
    EXPECT_EQ(gf_bitset2hours({}), std::nullopt);
    for (const char* text : {"3", "0:47", "12:20"})
        EXPECT_EQ(gf_bitset2hours(gf_hours2bitset(text)), text);
}

TEST(Random, BelowStaysInRangeAndTrivialRangesDrawNothing) {
    gf_seedThreadRandom(7);
    std::mt19937 reference(7);
    EXPECT_EQ(gf_randomBelow(0), 0U);
    EXPECT_EQ(gf_randomBelow(1), 0U);
    EXPECT_EQ(threadRandom()(), reference()); // nothing was drawn

    bool seen[5] = {};
    // 500 draws make it practically certain that each of the five values turns up, and the fixed
    // seed repeats the same run each time.
    for (int i = 0; i < 500; ++i) {
        const auto value = gf_randomBelow(5);
        ASSERT_LT(value, 5U);
        seen[value] = true;
    }
    for (bool s : seen)
        EXPECT_TRUE(s);
    // 2^40 + 3 is beyond the 32 bits that std::mt19937 gives per draw, so a value above 0xFFFFFFFF
    // shows that the upper bits are filled too.
    const std::uint64_t big = (std::uint64_t{1} << 40) + 3;
    bool above32 = false;
    for (int i = 0; i < 64; ++i) {
        const auto value = gf_randomBelow(big);
        ASSERT_LT(value, big);
        above32 |= value > 0xFFFFFFFFULL;
    }
    EXPECT_TRUE(above32);
}

TEST(Random, JitterMovesByThePercentEitherWayAndAlwaysDraws) {
    gf_seedThreadRandom(11);
    bool up = false, down = false;
    for (int i = 0; i < 64; ++i) {
        const double value = gf_randomJitter(200.0, 10.0);
        // The result is one of the two ends, 200 minus or plus 10 percent, and never a value in
        // between.
        ASSERT_TRUE(value == 180.0 || value == 220.0) << value;
        (value > 200.0 ? up : down) = true;
    }
    EXPECT_TRUE(up && down);

    gf_seedThreadRandom(3);
    std::mt19937 reference(3);
    EXPECT_EQ(gf_randomJitter(200.0, 0.0), 200.0);
    // Skips one number in the reference. The generators agree afterwards only if a jitter of 0
    // percent has drawn exactly one number as well.
    reference();
    EXPECT_EQ(threadRandom()(), reference());
}

TEST(Random, ThreadsHaveTheirOwnGeneratorsAndShuffleKeepsTheElements) {
    gf_seedThreadRandom(5);
    const std::mt19937* mine = &threadRandom();
    const std::mt19937* other = nullptr;
    // The join comes first so that the pointer is set before it is compared. Only the address is
    // used, since the other thread's generator ends with that thread.
    std::thread([&] { other = &threadRandom(); }).join();
    EXPECT_NE(mine, other);

    std::vector<int> list{1, 2, 3, 4, 5, 6, 7, 8};
    gf_shuffle(list);
    std::vector<int> sorted = list;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    std::vector<int> one{9};
    gf_shuffle(one);
    EXPECT_EQ(one, std::vector<int>{9});
}
