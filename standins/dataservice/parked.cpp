/*
 * Keeps parked aircraft by the age of their report, so one list can answer for any asked time.
 * ParkedList::add appends, adopt and replace exchange the whole list, and at() turns ages back
 * into report times. parkedJson lists such reports with ages counted in half-hour slots of the
 * day.
 */
#include "parked.h"

#include <cmath>
#include <stdexcept>

namespace vds {
namespace {

// From 0 to 47 for times from 0 on: 90000 s leaves 3600 s of the day, slot 2.
int lf_halfHourSlot(double t) {
    return static_cast<int>(std::floor(std::fmod(t, 86400.0) / 1800.0));
}

// A missing key reads as the text "null", but a present value that is no string is refused, JSON
// null included.
std::string lf_text(const nlohmann::json& e, const char* key) {
    if (!e.contains(key)) {
        return "null";
    }
    if (!e[key].is_string()) {
        throw std::invalid_argument(std::string("a parked aircraft's \"") + key + "\" is a text");
    }
    return e[key].get<std::string>();
}

} // namespace

void ParkedList::add(ParkedAc aircraft, double ageSeconds) {
    entries_.push_back({std::move(aircraft), ageSeconds});
}

std::vector<ParkedAc> ParkedList::at(double t) const {
    std::vector<ParkedAc> out;
    for (const Entry& e : entries_) {
        out.push_back(e.aircraft);
        // An age of 600.37 s asked for at 3610 gives 3009.63, slot 1 against slot 2, and so
        // becomes 3600 below.
        double time = std::floor(t) - e.ageSeconds;
        // One reported within the current half-hour stays in it, so that its age in half-hours
        // does not depend on how close to a half-hour boundary the answer is asked for.
        if (!e.recorded && e.ageSeconds < 1800.0 && lf_halfHourSlot(time) != lf_halfHourSlot(t)) {
            time = std::floor(t / 1800.0) * 1800.0;
        }
        out.back().time = time;
    }
    return out;
}

void ParkedList::adopt(const std::vector<ParkedAc>& recorded, double now) {
    entries_.clear();
    for (const ParkedAc& p : recorded) {
        // at() subtracts this age again, so asking at `now` gives back the recorded time.
        entries_.push_back({p, std::floor(now) - p.time, true});
    }
}

nlohmann::json parkedJson(const std::vector<ParkedAc>& parked, double now) {
    nlohmann::json out = nlohmann::json::array();
    for (const ParkedAc& p : parked) {
        // The added multiple of 48 keeps the remainder from going negative over midnight: slots 1
        // and 47 give -46 + 19200 = 19154, and 19154 % 48 = 2.
        const int age = (lf_halfHourSlot(now) - lf_halfHourSlot(p.time) + 48 * 400) % 48;
        out.push_back({{"hex", p.hex},
                       {"stand", p.stand},
                       {"lat", p.lat},
                       {"lon", p.lon},
                       {"type", p.type},
                       {"registration", p.registration},
                       {"callsign", p.callsign},
                       {"age", age},
                       {"time", p.time}});
    }
    return out;
}

void ParkedList::replace(const nlohmann::json& body, const ScenarioAirport& airport) {
    if (!body.contains("parked") || !body["parked"].is_array()) {
        throw std::invalid_argument("replacing the parked aircraft needs a list \"parked\"");
    }
    const std::vector<StandPlace> stands = scenarioStands(airport);
    // Built aside and moved in at the end, so an entry that throws leaves the old list as it was.
    std::vector<Entry> entries;
    for (const nlohmann::json& e : body["parked"]) {
        if (!e.is_object() || !e.contains("hex") || !e["hex"].is_string()) {
            throw std::invalid_argument("every parked aircraft needs a text \"hex\"");
        }
        ParkedAc p;
        p.hex = e["hex"];
        p.type = lf_text(e, "type");
        p.registration = lf_text(e, "registration");
        p.callsign = lf_text(e, "callsign");
        const bool placed =
            e.contains("lat") && e.contains("lon") && e["lat"].is_number() && e["lon"].is_number();
        if (e.contains("stand")) {
            p.stand = lf_text(e, "stand");
            for (const StandPlace& s : stands) {
                if (p.stand == s.id || p.stand == s.name) {
                    p.stand = s.name;
                    p.lat = s.lat;
                    p.lon = s.lon;
                }
            }
        }
        // Given coordinates win over those of the stand. Without them, a position of exactly 0, 0
        // counts as not placed.
        if (placed) {
            p.lat = e["lat"];
            p.lon = e["lon"];
        } else if (p.lat == 0.0 && p.lon == 0.0) {
            throw std::invalid_argument("parked aircraft " + p.hex +
                                        " needs a stand of the layout or lat and lon");
        }
        if (!e.contains("stand")) {
            p.stand = airport.icao + "_R1"; // a remote position the stand layout does not know
        }
        const double age = e.value("age", 0.0);
        // That many half-hours old, at a time with hundredths of a second as real reports.
        entries.push_back({std::move(p), age * 1800.0 + 0.37});
    }
    entries_ = std::move(entries);
}

} // namespace vds
