#include "history.h"

#include "world.h"

namespace vsim {
namespace {

constexpr double kSampleSeconds = 0.1;
// An hour of samples per object, so that a long demo run keeps a bounded memory.
constexpr std::size_t kMaxSamples = 36000;

nlohmann::json since(const nlohmann::json& entries, double t) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& e : entries) {
        if (e["t"].get<double>() >= t) {
            out.push_back(e);
        }
    }
    return out;
}

} // namespace

void History::created(const SimObject& o, double t) {
    Record& r = records_[o.id];
    r.title = o.title;
    r.tail = o.tail;
    r.foreign = o.foreign;
    r.created = t;
    position(o, t);
}

void History::position(const SimObject& o, double t) {
    auto it = records_.find(o.id);
    if (it == records_.end()) {
        return;
    }
    auto& samples = it->second.positions;
    Sample s{t, o.lat, o.lon, o.altFt, o.pitch, o.bank, o.heading, o.airspeed, o.onGround, t};
    if (!samples.empty() && t - samples.back().opened < kSampleSeconds) {
        s.opened = samples.back().opened;
        samples.back() = s;
        return;
    }
    samples.push_back(s);
    if (samples.size() > kMaxSamples) {
        samples.pop_front();
    }
}

void History::event(std::uint32_t id, double t, const std::string& name, std::uint32_t data) {
    auto it = records_.find(id);
    if (it != records_.end()) {
        it->second.events.push_back({{"t", t}, {"event", name}, {"data", data}});
    }
}

void History::data(std::uint32_t id, double t, nlohmann::json values) {
    auto it = records_.find(id);
    if (it != records_.end()) {
        it->second.data.push_back({{"t", t}, {"values", std::move(values)}});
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
    if (it != records_.end() && !it->second.removed) {
        it->second.removed = t;
    }
}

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
        list.push_back({{"id", id},
                        {"title", r.title},
                        {"tail", r.tail},
                        {"foreign", r.foreign},
                        {"created", r.created},
                        {"removed", r.removed ? nlohmann::json(*r.removed) : nlohmann::json(nullptr)},
                        {"positions", std::move(positions)},
                        {"events", since(r.events, from)},
                        {"data", since(r.data, from)},
                        {"flightPlan", r.flightPlan},
                        {"plan", r.plan}});
    }
    return list;
}

} // namespace vsim
