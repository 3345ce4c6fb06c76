// vorn-simulator's record of what happened to every object, removed ones too, so that a test can
// check a whole flight afterwards: its positions, the client events and data writes it received,
// and when it went; and the log of the calls it received. Both keep only a recent window, so that
// a demo that runs for hours (or a busy feed) keeps a bounded memory: a test of a few minutes
// still reads everything it made.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace vsim {

struct SimObject;

// Samples, events and data writes younger than this are kept, and a removed object's record
// stays this long after its removal. Longer than any end-to-end test's simulator lives.
inline constexpr double kHistorySeconds = 600.0;
// At most so many entries of each kind per object: ten samples a second for the whole window.
inline constexpr std::size_t kHistoryEntries = 6000;
// The call log keeps the calls of the last two minutes, at most this many of them: a busy feed
// makes thousands of calls a second.
inline constexpr double kCallLogSeconds = 120.0;
inline constexpr std::size_t kCallLogEntries = 100000;

// Drops the entries (ordered by their member `t`) older than `from` and, beyond `most`, the
// oldest ones.
template <typename Entry> void gf_keepRecent(std::deque<Entry>& entries, double from, std::size_t most) {
    while (!entries.empty() && (entries.front().t < from || entries.size() > most)) {
        entries.pop_front();
    }
}

class History {
public:
    void created(const SimObject& object, double t);
    // A position write; at most ten samples a second are kept, the latest write always.
    void position(const SimObject& object, double t);
    void event(std::uint32_t id, double t, const std::string& name, std::uint32_t data);
    void data(std::uint32_t id, double t, nlohmann::json values);
    void flightPlan(std::uint32_t id, const std::string& path, const nlohmann::json& plan);
    void removed(std::uint32_t id, double t);
    // Forgets what lies beyond the window at `now`: older entries, and the records of objects
    // removed longer ago.
    void prune(double now);
    // Every object's record; samples, events and writes from `since` seconds on; one object only
    // when `id` is given.
    nlohmann::json toJson(double since, std::optional<std::uint32_t> id) const;

private:
    struct Sample {
        double t, lat, lon, altFt, pitch, bank, heading, speed;
        bool onGround;
        double opened; // time the sample began: later writes within 0.1 s replace it
    };
    struct Event {
        double t;
        std::string name;
        std::uint32_t data;
    };
    struct Write {
        double t;
        nlohmann::json values;
    };
    struct Record {
        std::string title, tail;
        bool foreign = false;
        double created = 0;
        std::optional<double> removed;
        std::deque<Sample> positions;
        std::deque<Event> events;
        std::deque<Write> data;
        std::string flightPlan;
        nlohmann::json plan;
    };
    std::map<std::uint32_t, Record> records_;
};

// The calls the simulator received, each with the time it arrived.
class CallLog {
public:
    void add(double t, nlohmann::json call);
    void prune(double now);
    nlohmann::json toJson() const;

private:
    struct Call {
        double t;
        nlohmann::json call;
    };
    std::deque<Call> calls_;
};

} // namespace vsim
