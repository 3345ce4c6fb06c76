#include "scenario.h"

#include "fixtures/common/scenario_stands.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace vds {

namespace {

// A point of a track; the time at which it is reached follows from the speeds.
struct Waypoint {
    double lat, lon, altMslFt, gs;
    double t = 0.0;
    bool onGround = false;
    std::string label; // what happens there ("touchdown", "takeoff roll", ...), for the tests' timing
};

struct Flight {
    std::string kind; // departure, arrival, overflight, taxi
    AcState identity;
    std::vector<Waypoint> track;
    double period = 1800.0;
    double phase = 0.0;
};

class TrackBuilder {
public:
    TrackBuilder& at(double lat, double lon, double alt, double gs, bool ground, std::string label = {}) {
        Waypoint w{lat, lon, alt, gs, 0.0, ground, std::move(label)};
        if (!points_.empty()) {
            const Waypoint& p = points_.back();
            double avg = (p.gs + gs) / 2.0;
            double d = distanceNm(p.lat, p.lon, lat, lon);
            w.t = p.t + (avg > 0.5 ? d / avg * 3600.0 : 30.0);
        }
        points_.push_back(w);
        return *this;
    }
    TrackBuilder& hold(double seconds, std::string label = {}) {
        Waypoint w = points_.back();
        w.t += seconds;
        w.gs = 0.0;
        w.label = std::move(label);
        points_.push_back(w);
        return *this;
    }
    std::vector<Waypoint> take() { return std::move(points_); }

private:
    std::vector<Waypoint> points_;
};

struct Geometry {
    ScenarioAirport ap;
    double rwy = 232.7;    // runway in use
    double thrLat, thrLon; // threshold of the runway in use
    std::vector<std::pair<double, double>> stands;
    std::vector<std::string> standNames;

    // The shared scenario layout, moved with the airport when another position is asked for; the
    // user's stand stays free.
    explicit Geometry(const ScenarioAirport& a) : ap(a) {
        thrLat = ap.lat;
        thrLon = ap.lon;
        moveAlong(thrLat, thrLon, rwy - 180.0, 0.81);
        for (const vfx::ScenarioStand& s : vfx::gf_scenarioStands()) {
            if (s.id == vfx::kScenarioUserStand) {
                continue;
            }
            stands.emplace_back(s.lat + ap.lat - vfx::kScenarioLat, s.lon + ap.lon - vfx::kScenarioLon);
            standNames.push_back(ap.icao + "_" + s.id);
        }
    }
    // The taxiway point abeam a stand, between apron and runway.
    std::pair<double, double> abeam(std::size_t stand) const {
        double lat = stands[stand].first, lon = stands[stand].second;
        moveAlong(lat, lon, rwy - 90.0, 0.12); // towards the runway
        return {lat, lon};
    }
};

const char* kAirlines[] = {"DLH", "EWG", "KLM", "BAW", "AFR", "RYR", "THY", "UAE", "EZY", "CFG"};
const char* kTypes[] = {"A320", "A20N", "B738", "A319", "A321", "E190", "CRJ9", "B77W", "A333", "A388"};
const char* kAirports[] = {"FRA", "MUC", "AMS", "LHR", "CDG", "PMI", "IST", "DXB", "BER", "VIE"};

class Generated : public TrafficSource {
public:
    Generated(const ScenarioAirport& airport, uint32_t seed) : geo_(airport), rng_(seed) {
        std::vector<std::size_t> freeStands;
        for (std::size_t i = 0; i < geo_.stands.size(); ++i) {
            freeStands.push_back(i);
        }
        std::shuffle(freeStands.begin(), freeStands.end(), rng_);
        std::size_t next = 0;
        for (int i = 0; i < 5; ++i) {
            addDeparture(freeStands[next++]);
        }
        for (int i = 0; i < 5; ++i) {
            addArrival(freeStands[next++]);
        }
        for (int i = 0; i < 3; ++i) {
            addOverflight();
        }
        for (int i = 0; i < 2; ++i) {
            addTaxi(freeStands[next], freeStands[next + 1]);
            next += 2;
        }
        for (int i = 0; i < 8 && next < freeStands.size(); ++i) {
            addParked(freeStands[next++]);
        }
    }

    std::vector<std::pair<std::string, nlohmann::json>> itemsAt(double t, double qnh) const override {
        std::vector<std::pair<std::string, nlohmann::json>> out;
        for (const Flight& f : flights_) {
            double local = localTime(f, t);
            if (local > f.track.back().t) {
                continue;
            }
            AcState s = f.identity;
            stateAt(f.track, local, s);
            s.time = t;
            out.emplace_back(s.hex, itemOf(s, qnh));
        }
        return out;
    }

    nlohmann::json flights(double now) const override {
        nlohmann::json list = nlohmann::json::array();
        for (const Flight& f : flights_) {
            double local = localTime(f, now);
            // The cycle under way, or the next one when the flight is not in the air now.
            double start = now - local + (local > f.track.back().t ? f.period : 0.0);
            nlohmann::json points = nlohmann::json::array();
            for (const Waypoint& w : f.track) {
                points.push_back({{"t", start + w.t},
                                  {"offset", w.t},
                                  {"lat", w.lat},
                                  {"lon", w.lon},
                                  {"altFt", w.altMslFt},
                                  {"gs", w.gs},
                                  {"onGround", w.onGround},
                                  {"label", w.label}});
            }
            const AcState& id = f.identity;
            list.push_back({{"hex", id.hex},
                            {"callsign", id.callsign},
                            {"airline", id.airline},
                            {"type", id.type},
                            {"registration", id.registration},
                            {"origin", id.origin},
                            {"destination", id.destination},
                            {"kind", f.kind},
                            {"period", f.period},
                            {"active", local <= f.track.back().t},
                            {"points", points}});
        }
        return list;
    }

    bool pin(const std::string& hex, double at, double now) override {
        for (Flight& f : flights_) {
            if (f.identity.hex == hex) {
                f.phase = now - std::clamp(at, 0.0, f.track.back().t);
                return true;
            }
        }
        return false;
    }

    std::vector<ParkedAc> parkedAt(double t) const override {
        std::vector<ParkedAc> out = parked_;
        for (std::size_t i = 0; i < out.size(); ++i) {
            // Each report was made some half-hours before the asked time.
            out[i].time = static_cast<int64_t>(t) - parkedAges_[i];
        }
        return out;
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    // Seconds into the flight's current cycle at time t.
    static double localTime(const Flight& f, double t) {
        double local = std::fmod(t - f.phase, f.period);
        return local < 0 ? local + f.period : local;
    }

    AcState identity() {
        AcState s;
        char hex[8];
        std::snprintf(hex, sizeof hex, "%06x", 0x3c0000 + pick(0x3ffff));
        s.hex = hex;
        int a = pick(10);
        s.type = kTypes[pick(10)];
        s.airline = kAirlines[a];
        s.callsign = s.airline + std::to_string(100 + pick(8900));
        s.flight = s.callsign;
        std::string reg = "D-A";
        for (int i = 0; i < 3; ++i) {
            reg += static_cast<char>('A' + pick(26));
        }
        s.registration = reg;
        s.category = s.type == "A388" || s.type == "B77W" || s.type == "A333" ? "A5" : "A3";
        char sq[8];
        std::snprintf(sq, sizeof sq, "%04o", pick(4096));
        s.squawk = sq;
        return s;
    }

    void addFlight(std::string kind, AcState id, std::vector<Waypoint> track) {
        Flight f;
        f.kind = std::move(kind);
        f.identity = std::move(id);
        f.track = std::move(track);
        f.period = std::max(1800.0, f.track.back().t + 120.0);
        f.phase = std::uniform_real_distribution<double>(0.0, f.period)(rng_);
        flights_.push_back(std::move(f));
    }

    void addDeparture(std::size_t stand) {
        AcState id = identity();
        id.origin = geo_.ap.icao.substr(1);
        id.destination = kAirports[pick(10)];
        const double e = geo_.ap.elevationFt;
        auto [sl, so] = geo_.stands[stand];
        auto [al, ao] = geo_.abeam(stand);
        double holdLat = geo_.thrLat, holdLon = geo_.thrLon;
        moveAlong(holdLat, holdLon, geo_.rwy + 90.0, 0.12);
        double liftLat = geo_.thrLat, liftLon = geo_.thrLon;
        moveAlong(liftLat, liftLon, geo_.rwy, 1.1); // 1.1 nm down the runway
        double outLat = liftLat, outLon = liftLon;
        moveAlong(outLat, outLon, geo_.rwy, 40.0);
        TrackBuilder b;
        b.at(sl, so, e, 0, true, "stand").hold(90, "pushback").at(al, ao, e, 8, true);
        b.at(holdLat, holdLon, e, 15, true, "holding point");
        b.at(geo_.thrLat, geo_.thrLon, e, 5, true, "line up").hold(30, "takeoff roll");
        b.at(liftLat, liftLon, e, 150, true, "liftoff").at(outLat, outLon, e + 14000.0, 290, false);
        addFlight("departure", std::move(id), b.take());
    }

    void addArrival(std::size_t stand) {
        AcState id = identity();
        id.origin = kAirports[pick(10)];
        id.destination = geo_.ap.icao.substr(1);
        const double e = geo_.ap.elevationFt;
        double farLat = geo_.thrLat, farLon = geo_.thrLon;
        moveAlong(farLat, farLon, geo_.rwy + 180.0, 30.0);
        double gateLat = geo_.thrLat, gateLon = geo_.thrLon;
        moveAlong(gateLat, gateLon, geo_.rwy + 180.0, 8.0);
        // Touch down about 400 m past the threshold, then roll out on the ground to the exit.
        double downLat = geo_.thrLat, downLon = geo_.thrLon;
        moveAlong(downLat, downLon, geo_.rwy, 0.22);
        double exitLat = geo_.thrLat, exitLon = geo_.thrLon;
        moveAlong(exitLat, exitLon, geo_.rwy, 1.0);
        double offLat = exitLat, offLon = exitLon;
        moveAlong(offLat, offLon, geo_.rwy + 90.0, 0.12);
        auto [al, ao] = geo_.abeam(stand);
        auto [sl, so] = geo_.stands[stand];
        TrackBuilder b;
        b.at(farLat, farLon, e + 9000.0, 250, false).at(gateLat, gateLon, e + 2500.0, 170, false, "gate");
        b.at(geo_.thrLat, geo_.thrLon, e + 50.0, 140, false, "threshold");
        b.at(downLat, downLon, e, 135, true, "touchdown").at(exitLat, exitLon, e, 25, true, "runway exit");
        b.at(offLat, offLon, e, 15, true).at(al, ao, e, 15, true).at(sl, so, e, 3, true, "stand").hold(120);
        addFlight("arrival", std::move(id), b.take());
    }

    void addOverflight() {
        AcState id = identity();
        id.origin = kAirports[pick(10)];
        id.destination = kAirports[pick(10)];
        double brg = pick(360);
        double lat = geo_.ap.lat, lon = geo_.ap.lon;
        moveAlong(lat, lon, brg + 90.0, pick(15));
        double aLat = lat, aLon = lon, bLat = lat, bLon = lon;
        moveAlong(aLat, aLon, brg + 180.0, 60.0);
        moveAlong(bLat, bLon, brg, 60.0);
        double fl = 25000.0 + 1000.0 * pick(14);
        TrackBuilder b;
        b.at(aLat, aLon, fl, 450, false).at(bLat, bLon, fl, 450, false);
        addFlight("overflight", std::move(id), b.take());
    }

    void addTaxi(std::size_t from, std::size_t to) {
        AcState id = identity();
        id.origin = "null";
        id.destination = "null";
        const double e = geo_.ap.elevationFt;
        auto [fl, fo] = geo_.stands[from];
        auto [al, ao] = geo_.abeam(from);
        auto [bl, bo] = geo_.abeam(to);
        auto [tl, to2] = geo_.stands[to];
        TrackBuilder b;
        b.at(fl, fo, e, 0, true).hold(60).at(al, ao, e, 10, true).at(bl, bo, e, 15, true);
        b.at(tl, to2, e, 4, true, "stand").hold(60);
        addFlight("taxi", std::move(id), b.take());
    }

    void addParked(std::size_t stand) {
        AcState id = identity();
        ParkedAc p;
        p.hex = id.hex;
        p.stand = geo_.standNames[stand];
        p.type = id.type;
        p.registration = id.registration;
        p.callsign = pick(3) == 0 ? "null" : id.callsign;
        p.lat = geo_.stands[stand].first;
        p.lon = geo_.stands[stand].second;
        parked_.push_back(p);
        parkedAges_.push_back(static_cast<int64_t>(pick(12)) * 1800 + pick(1700));
    }

    static void stateAt(const std::vector<Waypoint>& track, double t, AcState& s) {
        std::size_t i = 1;
        while (i + 1 < track.size() && track[i].t < t) {
            ++i;
        }
        const Waypoint& a = track[i - 1];
        const Waypoint& b = track[i];
        double span = b.t - a.t;
        double f = span > 0 ? std::clamp((t - a.t) / span, 0.0, 1.0) : 1.0;
        s.lat = a.lat + (b.lat - a.lat) * f;
        s.lon = a.lon + (b.lon - a.lon) * f;
        s.altMslFt = a.altMslFt + (b.altMslFt - a.altMslFt) * f;
        s.gs = a.gs + (b.gs - a.gs) * f;
        s.vs = span > 0 ? (b.altMslFt - a.altMslFt) / span * 60.0 : 0.0;
        s.onGround = a.onGround && b.onGround;
        bool moving = distanceNm(a.lat, a.lon, b.lat, b.lon) > 1e-6;
        s.track = moving ? bearingDeg(a.lat, a.lon, b.lat, b.lon) : 0.0;
    }

    Geometry geo_;
    std::mt19937 rng_;
    std::vector<Flight> flights_;
    std::vector<ParkedAc> parked_;
    std::vector<int64_t> parkedAges_;
};

} // namespace

std::unique_ptr<TrafficSource> makeGeneratedScenario(const ScenarioAirport& airport, uint32_t seed) {
    return std::make_unique<Generated>(airport, seed);
}

} // namespace vds
