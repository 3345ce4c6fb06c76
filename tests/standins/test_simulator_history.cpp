// vorn-simulator's memory of what happened, with the times given: at most ten samples a second,
// and only the recent window of samples, events, writes, removed objects and calls.
#include "simulator/history.h"
#include "simulator/map_page.h"
#include "simulator/world.h"

#include <gtest/gtest.h>

namespace vrn::test {
namespace {

// The tail follows from the id, 101 giving "DLH101", so entries of different objects can be told
// apart.
vsim::SimObject lf_object(std::uint32_t id, double lat = 51.29) {
    vsim::SimObject o;
    o.id = id;
    o.title = "Test Airliner";
    o.tail = "DLH" + std::to_string(id);
    o.lat = lat;
    o.lon = 6.77;
    return o;
}

// Asks from time 0 on, so nothing is filtered by time. A null result means the history no longer
// knows the object, which the pruning test relies on.
nlohmann::json lf_entry(const vsim::History& history, std::uint32_t id) {
    const auto list = history.toJson(0, id);
    return list.size() == 1 ? list[0] : nlohmann::json();
}

TEST(SimulatorHistory, KeepsTenSamplesASecondWithTheLatestWriteOfEach) {
    vsim::History history;
    vsim::SimObject o = lf_object(101);
    // Creation itself opens the sample at time 0. Without it the first write would open one at
    // 1/128 s and all later samples would shift.
    history.created(o, 0.0);
    // Forty writes 1/128 s apart over 0.31 s: samples open at 0, 13/128, 26/128 and 39/128 s,
    // each ending with its last write.
    constexpr double step = 1.0 / 128;
    // A sample takes the time of its last write. Writes 1 to 12 fall into the first one, 13 to 25
    // into the second, 26 to 38 into the third, and 39 and 40 into the fourth.
    for (int i = 1; i <= 40; ++i) {
        o.lat = 51.29 + i * 1e-5;
        history.position(o, i * step);
    }
    const auto positions = lf_entry(history, 101)["positions"];
    ASSERT_EQ(positions.size(), 4u);
    // Exact comparison is sound here, because multiples of 1/128 have no rounding error in a
    // double.
    EXPECT_EQ(positions[1]["t"].get<double>(), 25 * step);
    EXPECT_EQ(positions.back()["t"].get<double>(), 40 * step);
    EXPECT_NEAR(positions.back()["lat"].get<double>(), 51.29 + 40e-5, 1e-12);
}

TEST(SimulatorHistory, KeepsOnlyTheRecentWindowAndForgetsObjectsRemovedLongAgo) {
    vsim::History history;
    vsim::SimObject flying = lf_object(101);
    vsim::SimObject gone = lf_object(102);
    history.created(flying, 0.0);
    history.created(gone, 0.0);
    history.event(101, 5.0, "GEAR_SET", 1);
    history.data(101, 5.0, {{"SPOILERS HANDLE POSITION", 100.0}});
    history.removed(102, 100.0);
    // Three windows long, so that at the end everything from the first window is well past its
    // time.
    const double end = 3 * vsim::kHistorySeconds;
    // Half a second between writes is more than a tenth, so every write becomes a sample of its
    // own. Steps of 0.5 are exact in binary, so the last write falls on `to` itself.
    const auto fly = [&](double from, double to) {
        for (double t = from; t <= to; t += 0.5) {
            flying.lat += 1e-5;
            history.position(flying, t);
        }
    };

    // Before the window has passed, everything is there.
    fly(0.5, vsim::kHistorySeconds);
    // The cut now lies at time 0, so the event and the write at 5 s and the removal at 100 s are
    // all still inside.
    history.prune(vsim::kHistorySeconds);
    EXPECT_FALSE(lf_entry(history, 102).is_null());
    EXPECT_EQ(lf_entry(history, 101)["events"].size(), 1u);
    EXPECT_EQ(lf_entry(history, 101)["data"].size(), 1u);

    fly(vsim::kHistorySeconds + 0.5, end);
    // The only event in the last window. The one at 5 s has to go and this one has to stay.
    history.event(101, end, "FLAPS_SET", 0);
    history.flightPlan(101, "orig_dest/101.pln", {{"parsed", true}});
    // The cut moves to twice the window length, past the removal at 100 s, so object 102
    // disappears as a whole. Object 101 was never removed and only loses its old items.
    history.prune(end);
    EXPECT_TRUE(lf_entry(history, 102).is_null()) << "removed " << end - 100.0 << " s ago";
    const auto entry = lf_entry(history, 101);
    const auto& positions = entry["positions"];
    ASSERT_FALSE(positions.empty());
    EXPECT_GE(positions.front()["t"].get<double>(), end - vsim::kHistorySeconds);
    EXPECT_DOUBLE_EQ(positions.back()["t"].get<double>(), end);
    // The number of samples is limited too, independently of their age.
    EXPECT_LE(positions.size(), vsim::kHistoryEntries);
    ASSERT_EQ(entry["events"].size(), 1u);
    EXPECT_EQ(entry["events"][0]["event"], "FLAPS_SET");
    EXPECT_TRUE(entry["data"].empty());
    // What the object is stays with it.
    EXPECT_EQ(entry["tail"], "DLH101");
    // Creation lies far outside the window, yet its time is kept as long as the object is.
    EXPECT_EQ(entry["created"], 0.0);
    EXPECT_EQ(entry["flightPlan"], "orig_dest/101.pln");
}

TEST(SimulatorHistory, AFloodOfEventsAndWritesKeepsTheNewestOnes) {
    vsim::History history;
    history.created(lf_object(101), 0.0);
    // 500 more than fit, so exactly numbers 0 to 499 must be dropped: the front is then 500 and
    // the back flood - 1.
    const std::size_t flood = vsim::kHistoryEntries + 500;
    for (std::size_t i = 0; i < flood; ++i) {
        // All at the same time and with no prune call, so only the limit on the count can remove
        // anything, not age.
        history.event(101, 1.0, "THROTTLE_SET", static_cast<std::uint32_t>(i));
        history.data(101, 1.0, {{"n", i}});
    }
    const auto entry = lf_entry(history, 101);
    ASSERT_EQ(entry["events"].size(), vsim::kHistoryEntries);
    EXPECT_EQ(entry["events"].back()["data"], flood - 1);
    EXPECT_EQ(entry["events"].front()["data"], 500);
    ASSERT_EQ(entry["data"].size(), vsim::kHistoryEntries);
    EXPECT_EQ(entry["data"].back()["values"]["n"], flood - 1);
}

TEST(SimulatorCallLog, KeepsTheCallsOfTheLastMinutesAndAtMostItsCount) {
    vsim::CallLog log;
    log.add(0.0, {{"fn", "Open"}});
    log.add(10.0, {{"fn", "AICreateNonATCAircraft"}});
    // The cut is at 5 s: the call at 0 s goes, the one at 10 s stays. The second prune moves the
    // cut to 11 s and empties the log.
    log.prune(vsim::kCallLogSeconds + 5.0);
    auto calls = log.toJson();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["fn"], "AICreateNonATCAircraft");
    EXPECT_EQ(calls[0]["t"], 10.0);
    log.prune(vsim::kCallLogSeconds + 11.0);
    EXPECT_TRUE(log.toJson().empty());

    // A busy feed within one second: the newest ones stay.
    for (std::size_t i = 0; i < vsim::kCallLogEntries + 10; ++i) {
        // sendId numbers the calls from 0. Ten too many are added, so the oldest one left is
        // number 10.
        log.add(200.0, {{"fn", "SetDataOnSimObject"}, {"sendId", i}});
    }
    calls = log.toJson();
    ASSERT_EQ(calls.size(), vsim::kCallLogEntries);
    EXPECT_EQ(calls.front()["sendId"], 10);
}

TEST(SimulatorMap, OpensAtTheSmallestRangeThatHoldsEveryObject) {
    // A range is given up shortly before its edge: 0.9 still fits 1, but 0.95 needs 2; 44 fits 50,
    // but 46 needs 100. Beyond the largest range the answer stays 200, so an object at 500 nm lies
    // outside the map.
    const std::pair<double, double> cases[] = {{0.0, 1.0},   {0.12, 1.0},  {0.9, 1.0},   {0.95, 2.0},
                                               {1.7, 2.0},   {12.0, 20.0}, {44.0, 50.0}, {46.0, 100.0},
                                               {179, 200.0}, {500, 200.0}};
    for (const auto& [farthest, range] : cases) {
        EXPECT_EQ(vsim::gf_mapRangeNm(farthest), range) << farthest;
    }
}

} // namespace
} // namespace vrn::test
