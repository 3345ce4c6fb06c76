/*
 * Plays recorded answers back as a traffic source, with their times shifted to a chosen start. The
 * constructor loads each file, tells by the shape of its data whether it holds buffered snapshots,
 * one traffic answer or parked aircraft, and then sorts the snapshots by time. itemsAt picks one
 * snapshot for the asked time and moves its aircraft along their tracks, working on copies so that
 * the recording stays unchanged. Parked aircraft get their final times and stands while loading.
 */
#include "scenario.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

namespace vds {

namespace {

using nlohmann::json;

// Null or text gives the fallback, so a gap in a recorded item does not throw.
double lf_number(const json& v, double fallback = 0.0) {
    return v.is_number() ? v.get<double>() : fallback;
}

// One recorded snapshot: its items and the time it was taken (its newest report).
struct Snapshot {
    double time = 0.0;
    std::vector<std::pair<std::string, json>> items;
};

// The exact length also guards the fixed indexes, up to 15, that are read from an item without
// further checks.
bool lf_isTrafficItem(const json& v) {
    return v.is_array() && v.size() == 48;
}

// Seven values because loadParked reads indexes 0 to 6. It takes the first three without a type
// check of its own, so their types are settled here.
bool lf_isParkedItem(const json& v) {
    return v.is_array() && v.size() >= 7 && v[0].is_number() && v[1].is_number() && v[2].is_string();
}

Snapshot lf_snapshot(const json& data) {
    Snapshot s;
    // Lies below real times, so the first numeric report time replaces it. An item without one
    // passes s.time as its own fallback and leaves the maximum alone.
    s.time = -1e18;
    for (const auto& [key, item] : data.items()) {
        if (lf_isTrafficItem(item)) {
            s.items.emplace_back(key, item);
            s.time = std::max(s.time, lf_number(item[10], s.time));
        }
    }
    return s;
}

class Replay : public TrafficSource {
public:
    Replay(const ScenarioAirport& airport, const std::vector<std::string>& paths, double startEpoch,
           bool parkedAsRecorded)
        : airport_(airport), parkedAsRecorded_(parkedAsRecorded) {
        for (const std::string& path : paths) {
            load(path, startEpoch);
        }
        // itemsAt relies on ascending times: it takes front() as the earliest and lets the last
        // match win. loadBuffered stores the youngest first.
        std::sort(snapshots_.begin(), snapshots_.end(),
                  [](const Snapshot& a, const Snapshot& b) { return a.time < b.time; });
    }

    std::vector<std::pair<std::string, json>> itemsAt(double t, double) const override {
        std::vector<std::pair<std::string, json>> out;
        if (snapshots_.empty()) {
            return out;
        }
        // The youngest snapshot taken by t, moved on to t. Before the first one a recorded
        // buffered load has nothing more to show; a single live answer is moved back.
        if (buffered_ && t < snapshots_.front().time - 3.0) {
            return out;
        }
        // Stays the choice when t lies before every snapshot; dt is then negative and the aircraft
        // move backwards.
        const Snapshot* snap = &snapshots_.front();
        for (const Snapshot& s : snapshots_) {
            if (s.time <= t) {
                snap = &s;
            }
        }
        const double dt = t - snap->time;
        for (const auto& [key, original] : snap->items) {
            json item = original;
            double lat = lf_number(item[1]);
            double lon = lf_number(item[2]);
            // Speed is in nautical miles per hour and dt in seconds: 240 kn over 15 s is 1 nm.
            moveAlong(lat, lon, lf_number(item[3]), lf_number(item[5]) * dt / 3600.0);
            item[1] = std::round(lat * 1e6) / 1e6;
            item[2] = std::round(lon * 1e6) / 1e6;
            // An altitude of zero, or one that is no number, stays as recorded. Others follow the
            // vertical rate per minute: 3000 ft at -1200 for 30 s gives 2400.
            if (lf_number(item[4]) > 0) {
                double alt = lf_number(item[4]) + lf_number(item[15]) * dt / 60.0;
                item[4] = static_cast<int64_t>(std::max(0.0, std::min(alt, 45000.0)));
            }
            // Each report keeps its age within the answer.
            if (item[10].is_number()) {
                item[10] = numberOf(std::round((item[10].get<double>() + dt) * 100.0) / 100.0);
            }
            out.emplace_back(key, std::move(item));
        }
        return out;
    }

    // The report times were fixed while loading, so the asked time changes nothing here.
    std::vector<ParkedAc> parkedAt(double) const override { return parked_; }

    bool hasTraffic() const override { return !snapshots_.empty(); }

private:
    void load(const std::string& path, double startEpoch) {
        std::ifstream in(path);
        if (!in) {
            throw std::runtime_error("cannot read the replay file " + path);
        }
        // Parsing without exceptions yields a discarded value for bad JSON, which lets the error
        // below name the file.
        json answer = json::parse(in, nullptr, false);
        if (answer.is_discarded() || !answer.is_object()) {
            throw std::runtime_error("cannot replay " + path + ": it is no JSON object");
        }
        if (answer.contains("status") && answer["status"] != 200) {
            throw std::runtime_error("cannot replay " + path + ": an answer with status " +
                                     answer["status"].dump() + " holds no traffic");
        }
        // A missing "data" becomes null and is refused by the same test as a wrong type.
        const json data = answer.value("data", json());
        if (!data.is_object() || data.empty()) {
            throw std::runtime_error("cannot replay " + path + ": its data holds no aircraft");
        }
        // The order matters: an item of 48 values can also pass the looser parked test, so traffic
        // is looked for first. One matching item decides the kind for the whole file.
        if (data.contains("buffer_0")) {
            loadBuffered(path, data, startEpoch);
        } else if (std::any_of(data.begin(), data.end(), lf_isTrafficItem)) {
            Snapshot s = lf_snapshot(data);
            // The answer's own epoch, where it is a number, takes precedence over the newest
            // report, so the reports keep their age against the answer.
            s.time = lf_number(answer.value("dataepoch", json()), s.time);
            shiftInto(s, startEpoch - s.time);
        } else if (std::any_of(data.begin(), data.end(), lf_isParkedItem)) {
            loadParked(data, startEpoch);
        } else {
            throw std::runtime_error("cannot replay " + path +
                                     ": its data holds neither traffic items (48 values), buffer_N "
                                     "snapshots nor parked items");
        }
    }

    // buffer_0 is the youngest snapshot; it is served at the start.
    void loadBuffered(const std::string& path, const json& data, double startEpoch) {
        std::vector<Snapshot> snaps;
        // Counts up to the first missing number; load has already made sure that buffer_0 exists,
        // so snaps.front() is valid below.
        for (int k = 0; data.contains("buffer_" + std::to_string(k)); ++k) {
            const json& part = data["buffer_" + std::to_string(k)];
            Snapshot s = part.is_object() || part.is_array() ? lf_snapshot(part) : Snapshot{};
            if (s.items.empty()) {
                s.time = snaps.empty() ? -1e18 : snaps.back().time - 6.0;
            }
            snaps.push_back(std::move(s));
        }
        if (snaps.front().items.empty()) {
            throw std::runtime_error("cannot replay " + path + ": its buffer_0 holds no aircraft");
        }
        buffered_ = true;
        // One shift for all keeps their spacing: with buffer_0 at 1000, buffer_1 at 994 and a
        // start of 5000, they land at 5000 and 4994.
        const double shift = startEpoch - snaps.front().time;
        for (Snapshot& s : snaps) {
            // Empty snapshots are not stored; for their times itemsAt carries the next older one
            // further.
            if (!s.items.empty()) {
                shiftInto(s, shift);
            }
        }
    }

    void shiftInto(Snapshot& s, double shift) {
        s.time += shift;
        for (auto& [key, item] : s.items) {
            if (item[10].is_number()) {
                item[10] = numberOf(std::round((item[10].get<double>() + shift) * 100.0) / 100.0);
            }
        }
        // Moves the snapshot out, so the caller must not use s afterwards.
        snapshots_.push_back(std::move(s));
    }

    // The youngest report is made at the start; every report keeps its age. On the scenario
    // airport's stands (the user's left free) unless asked to stay where they were recorded.
    void loadParked(const json& data, double startEpoch) {
        double newest = -1e18;
        for (const auto& [key, item] : data.items()) {
            if (lf_isParkedItem(item)) {
                newest = std::max(newest, lf_number(item[5], newest));
            }
        }
        const std::vector<StandPlace> stands = scenarioStands(airport_);
        std::size_t next = 0;
        for (const auto& [key, item] : data.items()) {
            if (!lf_isParkedItem(item)) {
                continue;
            }
            ParkedAc p;
            p.hex = key;
            p.lat = item[0].get<double>();
            p.lon = item[1].get<double>();
            p.stand = item[2].get<std::string>();
            p.type = item[3].is_string() ? item[3].get<std::string>() : "null";
            p.registration = item[4].is_string() ? item[4].get<std::string>() : "null";
            // With the newest report at 1000 and a start of 5000, one made at 700 becomes 4700. A
            // report without a time counts as the newest.
            p.time = lf_number(item[5], newest) + startEpoch - newest;
            p.callsign = item[6].is_string() ? item[6].get<std::string>() : "null";
            if (!parkedAsRecorded_) {
                if (next == stands.size()) {
                    break; // more aircraft than stands: the rest stay away
                }
                const StandPlace& s = stands[next++];
                p.lat = s.lat;
                p.lon = s.lon;
                p.stand = s.name;
            }
            parked_.push_back(std::move(p));
        }
    }

    ScenarioAirport airport_;
    bool parkedAsRecorded_ = false;
    // Set by any buffered file and then valid for the whole replay, including snapshots from other
    // files.
    bool buffered_ = false;
    // Ascending by time once the constructor is done; none of them is empty.
    std::vector<Snapshot> snapshots_;
    std::vector<ParkedAc> parked_;
};

} // namespace

std::unique_ptr<TrafficSource> makeReplayScenario(const ScenarioAirport& airport,
                                                  const std::vector<std::string>& paths, double startEpoch,
                                                  bool parkedAsRecorded) {
    return std::make_unique<Replay>(airport, paths, startEpoch, parkedAsRecorded);
}

} // namespace vds
