/*
 * Keeps one record per object id, filled by created() and then extended by the position, event,
 * data and flight-plan calls, which ignore ids without a record. Each append also trims its own
 * queue from the front, so times must not run backwards. prune() ages the queues that get no new
 * entries and is what finally drops removed objects. CallLog does the same for a single queue of
 * calls. Neither class locks, so callers must serialise access.
 */
#include "history.h"

#include "world.h"

namespace vsim {
namespace {

// Tied to the header's limits: 600 s at one sample per 0.1 s fills exactly 6000 entries.
constexpr double kSampleSeconds = 0.1;

} // namespace

void History::created(const SimObject& o, double t) {
    Record& r = records_[o.id];
    r.title = o.title;
    r.tail = o.tail;
    r.foreign = o.foreign;
    r.created = t;
    // Must follow the insertion above, since position() skips unknown ids; it stores the starting
    // position as first sample.
    position(o, t);
}

void History::position(const SimObject& o, double t) {
    auto it = records_.find(o.id);
    if (it == records_.end()) {
        return;
    }
    auto& samples = it->second.positions;
    Sample s{t, o.lat, o.lon, o.altFt, o.pitch, o.bank, o.heading, o.airspeed, o.onGround, t};
    // Compares with the time the sample began, not its last write. With writes at 0, 0.04, 0.08
    // and 0.12 s, the second and third overwrite the first and keep `opened` at 0, and the fourth
    // starts a new sample. Measured from the last write, a steady fast stream would overwrite one
    // sample forever.
    if (!samples.empty() && t - samples.back().opened < kSampleSeconds) {
        s.opened = samples.back().opened;
        samples.back() = s;
        return;
    }
    samples.push_back(s);
    gf_keepRecent(samples, t - kHistorySeconds, kHistoryEntries);
}

void History::event(std::uint32_t id, double t, const std::string& name, std::uint32_t data) {
    auto it = records_.find(id);
    if (it != records_.end()) {
        it->second.events.push_back({t, name, data});
        gf_keepRecent(it->second.events, t - kHistorySeconds, kHistoryEntries);
    }
}

void History::data(std::uint32_t id, double t, nlohmann::json values) {
    auto it = records_.find(id);
    if (it != records_.end()) {
        it->second.data.push_back({t, std::move(values)});
        gf_keepRecent(it->second.data, t - kHistorySeconds, kHistoryEntries);
    }
}

void History::flightPlan(std::uint32_t id, const std::string& path, const nlohmann::json& plan) {
    auto it = records_.find(id);
    if (it != records_.end()) {
        it->second.flightPlan = path;
        it->second.plan = plan;
    }
}

void History::removed(std::uint32_t id, double t) {
    auto it = records_.find(id);
    // The first removal time stands, so a repeated call does not prolong the record's stay.
    if (it != records_.end() && !it->second.removed) {
        it->second.removed = t;
    }
}

void History::prune(double now) {
    const double from = now - kHistorySeconds;
    for (auto it = records_.begin(); it != records_.end();) {
        Record& r = it->second;
        // An object that still exists keeps its record even when its queues have run empty.
        if (r.removed && *r.removed < from) {
            it = records_.erase(it);
            continue;
        }
        gf_keepRecent(r.positions, from, kHistoryEntries);
        gf_keepRecent(r.events, from, kHistoryEntries);
        gf_keepRecent(r.data, from, kHistoryEntries);
        ++it;
    }
}

// `from` filters entries, not records: an object with nothing recent is still listed, with empty
// arrays.
nlohmann::json History::toJson(double from, std::optional<std::uint32_t> only) const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, r] : records_) {
        if (only && *only != id) {
            continue;
        }
        nlohmann::json positions = nlohmann::json::array();
        for (const Sample& s : r.positions) {
            if (s.t >= from) {
                positions.push_back({{"t", s.t},
                                     {"lat", s.lat},
                                     {"lon", s.lon},
                                     {"altFt", s.altFt},
                                     {"pitch", s.pitch},
                                     {"bank", s.bank},
                                     {"heading", s.heading},
                                     {"onGround", s.onGround},
                                     {"speed", s.speed}});
            }
        }
        nlohmann::json events = nlohmann::json::array();
        for (const Event& e : r.events) {
            if (e.t >= from) {
                events.push_back({{"t", e.t}, {"event", e.name}, {"data", e.data}});
            }
        }
        nlohmann::json data = nlohmann::json::array();
        for (const Write& w : r.data) {
            if (w.t >= from) {
                data.push_back({{"t", w.t}, {"values", w.values}});
            }
        }
        list.push_back({{"id", id},
                        {"title", r.title},
                        {"tail", r.tail},
                        {"foreign", r.foreign},
                        {"created", r.created},
                        {"removed", r.removed ? nlohmann::json(*r.removed) : nlohmann::json(nullptr)},
                        {"positions", std::move(positions)},
                        {"events", std::move(events)},
                        {"data", std::move(data)},
                        {"flightPlan", r.flightPlan},
                        {"plan", r.plan}});
    }
    return list;
}

void CallLog::add(double t, nlohmann::json call) {
    // Stored inside the call itself, so toJson() can return entries unchanged; `call` must be a
    // JSON object or null, as other types throw here.
    call["t"] = t;
    calls_.push_back({t, std::move(call)});
    gf_keepRecent(calls_, t - kCallLogSeconds, kCallLogEntries);
}

void CallLog::prune(double now) {
    gf_keepRecent(calls_, now - kCallLogSeconds, kCallLogEntries);
}

nlohmann::json CallLog::toJson() const {
    nlohmann::json list = nlohmann::json::array();
    for (const Call& c : calls_) {
        list.push_back(c.call);
    }
    return list;
}

} // namespace vsim
