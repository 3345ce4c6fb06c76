/*
 * Generates repeatable air traffic around an airport, and supplies the spherical geometry and the
 * 48-value item format for it. Generated draws its flights and parked aircraft in the constructor
 * from a seeded random generator; afterwards itemsAt only computes where each looping flight is at
 * the asked time, so equal questions get equal answers. TrackBuilder turns positions and speeds
 * into timed waypoints, stateAt interpolates between them and itemOf writes the result as JSON. A
 * small Replay class serves one recorded answer through the same interface.
 */
#include "scenario.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <stdexcept>

namespace vds {

namespace {

// Earth radius at which one minute of arc is one nautical mile: a degree, times kRad, comes to 60
// nm.
constexpr double kEarthNm = 3437.7467707849396;
constexpr double kRad = M_PI / 180.0;

// A point of a track; the time at which it is reached follows from the speeds.
struct Waypoint {
    double lat, lon, altMslFt, gs;
    // Seconds since the start of the track, set by TrackBuilder.
    double t = 0.0;
    bool onGround = false;
};

struct Flight {
    AcState identity;
    std::vector<Waypoint> track;
    // The flight repeats its track every period seconds, offset by phase, and is absent between
    // the end of the track and the next round.
    double period = 1800.0;
    double phase = 0.0;
};

class TrackBuilder {
public:
    TrackBuilder& at(double lat, double lon, double alt, double gs, bool ground) {
        Waypoint w{lat, lon, alt, gs, 0.0, ground};
        if (!points_.empty()) {
            const Waypoint& p = points_.back();
            // The leg takes its distance at the mean of both speeds: 1.1 nm from 0 to 150 kn is
            // 1.1 / 75 * 3600 = 52.8 s. Near standstill the division would blow up, so such a leg
            // takes a fixed 30 s.
            double avg = (p.gs + gs) / 2.0;
            double d = distanceNm(p.lat, p.lon, lat, lon);
            w.t = p.t + (avg > 0.5 ? d / avg * 3600.0 : 30.0);
        }
        points_.push_back(w);
        return *this;
    }
    // Repeats the last point at a later time, so at() must have been called before. The speed of
    // zero also counts in the mean for the next leg: 0.12 nm on to a point with 8 kn runs at 4 kn
    // and takes 108 s.
    TrackBuilder& hold(double seconds) {
        Waypoint w = points_.back();
        w.t += seconds;
        w.gs = 0.0;
        points_.push_back(w);
        return *this;
    }
    // Empties the builder; it is meant to be the last call.
    std::vector<Waypoint> take() { return std::move(points_); }

private:
    std::vector<Waypoint> points_;
};

struct Geometry {
    ScenarioAirport ap;
    double rwy = 232.7;    // runway in use
    double thrLat, thrLon; // threshold of the runway in use
    // Runs parallel to standNames: one index serves both.
    std::vector<std::pair<double, double>> stands;
    std::vector<std::string> standNames;

    explicit Geometry(const ScenarioAirport& a) : ap(a) {
        thrLat = ap.lat;
        thrLon = ap.lon;
        // The threshold lies 0.81 nm from the airport's position, against the direction of
        // landing.
        moveAlong(thrLat, thrLon, rwy - 180.0, 0.81);
        double lat = ap.lat, lon = ap.lon;
        moveAlong(lat, lon, rwy - 90.0 + 180.0, 0.35); // apron north of the runway
        moveAlong(lat, lon, rwy, 0.35);
        // The row starts 0.35 nm beyond the airport's position in runway direction and comes back
        // in steps of 0.03 nm; after 23 steps the last stand is 0.34 nm on the other side.
        for (int i = 0; i < 24; ++i) {
            stands.emplace_back(lat, lon);
            char name[16];
            std::snprintf(name, sizeof name, "A%02d", i + 1);
            standNames.push_back(ap.icao + "_" + name);
            moveAlong(lat, lon, rwy - 180.0, 0.03);
        }
    }
    // The taxiway point abeam a stand, between apron and runway.
    std::pair<double, double> abeam(std::size_t stand) const {
        // Stands are 0.35 nm from the runway line, so this point is 0.23 nm from it. The index
        // must be that of an existing stand.
        double lat = stands[stand].first, lon = stands[stand].second;
        moveAlong(lat, lon, rwy - 90.0, 0.12); // towards the runway
        return {lat, lon};
    }
};

// This table and the two below have ten entries each, and the pick(10) calls rely on that number.
const char* kAirlines[] = {"DLH", "EWG", "KLM", "BAW", "AFR", "RYR", "THY", "UAE", "EZY", "CFG"};
const char* kTypes[] = {"A320", "A20N", "B738", "A319", "A321", "E190", "CRJ9", "B77W", "A333", "A388"};
const char* kAirports[] = {"FRA", "MUC", "AMS", "LHR", "CDG", "PMI", "IST", "DXB", "BER", "VIE"};

class Generated : public TrafficSource {
public:
    // The order of the calls is part of the scenario: each draws from the same generator, so an
    // added or moved draw changes all that follows for a given seed.
    Generated(const ScenarioAirport& airport, uint32_t seed) : geo_(airport), rng_(seed) {
        std::vector<std::size_t> freeStands;
        for (std::size_t i = 0; i < geo_.stands.size(); ++i) {
            freeStands.push_back(i);
        }
        // Shuffled once and then handed out from the front, so no two users share a stand.
        // Departures and arrivals take 10, the two taxiing aircraft 4 and the parked ones 8, which
        // is 22 of 24.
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
            // fmod keeps the sign of its first operand, so times before the phase need a period
            // added: t 100, phase 500 and period 1800 give -400 and then 1400.
            double local = std::fmod(t - f.phase, f.period);
            if (local < 0) {
                local += f.period;
            }
            // The track has ended and the next round has not begun: the aircraft is left out of
            // the answer.
            if (local > f.track.back().t) {
                continue;
            }
            AcState s = f.identity;
            stateAt(f.track, local, s);
            // Generated reports are always as fresh as the question.
            s.time = t;
            out.emplace_back(s.hex, itemOf(s, qnh));
        }
        return out;
    }

    // Times are derived anew from the stored ages on each call, so the reports never grow older
    // than drawn.
    std::vector<ParkedAc> parkedAt(double t) const override {
        std::vector<ParkedAc> out = parked_;
        for (std::size_t i = 0; i < out.size(); ++i) {
            // Each report was made some half-hours before the asked time.
            out[i].time = static_cast<int64_t>(t) - parkedAges_[i];
        }
        return out;
    }

private:
    // Gives 0 to n - 1 and advances the generator; n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    AcState identity() {
        AcState s;
        char hex[8];
        // Six hex digits from 3c0000 to 3ffffe.
        std::snprintf(hex, sizeof hex, "%06x", 0x3c0000 + pick(0x3ffff));
        s.hex = hex;
        int a = pick(10);
        s.type = kTypes[pick(10)];
        s.callsign = std::string(kAirlines[a]) + std::to_string(100 + pick(8900));
        s.flight = s.callsign;
        std::string reg = "D-A";
        for (int i = 0; i < 3; ++i) {
            reg += static_cast<char>('A' + pick(26));
        }
        s.registration = reg;
        // Emitter categories as in ADS-B: A5 is heavy, A3 is large.
        s.category = s.type == "A388" || s.type == "B77W" || s.type == "A333" ? "A5" : "A3";
        char sq[8];
        // Four octal digits, since transponder codes have no 8 or 9; 4095 prints as 7777.
        std::snprintf(sq, sizeof sq, "%04o", pick(4096));
        s.squawk = sq;
        return s;
    }

    void addFlight(AcState id, std::vector<Waypoint> track) {
        Flight f;
        f.identity = std::move(id);
        f.track = std::move(track);
        // At least two minutes of absence separate two rounds. The random phase below spreads the
        // flights, so they do not all begin together.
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
        // On the apron's side of the runway, so that taxiing out does not cross it.
        moveAlong(holdLat, holdLon, geo_.rwy + 90.0, 0.12);
        double liftLat = geo_.thrLat, liftLon = geo_.thrLon;
        moveAlong(liftLat, liftLon, geo_.rwy, 1.1); // 1.1 nm down the runway
        double outLat = liftLat, outLon = liftLon;
        moveAlong(outLat, outLon, geo_.rwy, 40.0);
        TrackBuilder b;
        // Altitudes are above sea level, hence the elevation in each of them. The aircraft waits
        // 90 s on its stand and 30 s lined up before the take-off roll.
        b.at(sl, so, e, 0, true).hold(90).at(al, ao, e, 8, true).at(holdLat, holdLon, e, 15, true);
        b.at(geo_.thrLat, geo_.thrLon, e, 5, true).hold(30).at(liftLat, liftLon, e, 150, true);
        // 40 nm at a mean of 220 kn take about 655 s, so the climb of 14000 ft comes out near 1280
        // ft/min.
        b.at(outLat, outLon, e + 14000.0, 290, false);
        addFlight(std::move(id), b.take());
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
        double exitLat = geo_.thrLat, exitLon = geo_.thrLon;
        moveAlong(exitLat, exitLon, geo_.rwy, 1.0);
        double offLat = exitLat, offLon = exitLon;
        moveAlong(offLat, offLon, geo_.rwy + 90.0, 0.12);
        auto [al, ao] = geo_.abeam(stand);
        auto [sl, so] = geo_.stands[stand];
        TrackBuilder b;
        // From the 8 nm point the descent is 2450 ft down to 50 ft over the threshold, about 306
        // ft per nautical mile or close to three degrees.
        b.at(farLat, farLon, e + 9000.0, 250, false).at(gateLat, gateLon, e + 2500.0, 170, false);
        b.at(geo_.thrLat, geo_.thrLon, e + 50.0, 140, false).at(exitLat, exitLon, e, 25, true);
        // Two minutes on the stand, then the track ends and the aircraft disappears until its next
        // round.
        b.at(offLat, offLon, e, 15, true).at(al, ao, e, 15, true).at(sl, so, e, 3, true).hold(120);
        addFlight(std::move(id), b.take());
    }

    void addOverflight() {
        AcState id = identity();
        id.origin = kAirports[pick(10)];
        id.destination = kAirports[pick(10)];
        double brg = pick(360);
        double lat = geo_.ap.lat, lon = geo_.ap.lon;
        // Shifts the path sideways by 0 to 14 nm, so overflights do not all cross the airport
        // itself.
        moveAlong(lat, lon, brg + 90.0, pick(15));
        double aLat = lat, aLon = lon, bLat = lat, bLon = lon;
        moveAlong(aLat, aLon, brg + 180.0, 60.0);
        moveAlong(bLat, bLon, brg, 60.0);
        double fl = 25000.0 + 1000.0 * pick(14);
        TrackBuilder b;
        // 120 nm at 450 kn last 960 s of the 1800 s period.
        b.at(aLat, aLon, fl, 450, false).at(bLat, bLon, fl, 450, false);
        addFlight(std::move(id), b.take());
    }

    void addTaxi(std::size_t from, std::size_t to) {
        AcState id = identity();
        // The text "null" stands for an absent value in the items, as in itemOf.
        id.origin = "null";
        id.destination = "null";
        const double e = geo_.ap.elevationFt;
        auto [fl, fo] = geo_.stands[from];
        auto [al, ao] = geo_.abeam(from);
        auto [bl, bo] = geo_.abeam(to);
        auto [tl, to2] = geo_.stands[to];
        TrackBuilder b;
        b.at(fl, fo, e, 0, true).hold(60).at(al, ao, e, 10, true).at(bl, bo, e, 15, true);
        b.at(tl, to2, e, 4, true).hold(60);
        addFlight(std::move(id), b.take());
    }

    void addParked(std::size_t stand) {
        AcState id = identity();
        ParkedAc p;
        p.hex = id.hex;
        p.stand = geo_.standNames[stand];
        p.type = id.type;
        p.registration = id.registration;
        // About one in three parked aircraft is without a callsign.
        p.callsign = pick(3) == 0 ? "null" : id.callsign;
        p.lat = geo_.stands[stand].first;
        p.lon = geo_.stands[stand].second;
        parked_.push_back(p);
        // Pushed together with parked_, as parkedAt matches the two by index. Ages run from 0 to
        // 11 * 1800 + 1699 = 21499 s.
        parkedAges_.push_back(static_cast<int64_t>(pick(12)) * 1800 + pick(1700));
    }

    // Needs at least two waypoints. The loop stops at the first one not before t, or at the last,
    // and the leg that ends there is interpolated.
    static void stateAt(const std::vector<Waypoint>& track, double t, AcState& s) {
        std::size_t i = 1;
        while (i + 1 < track.size() && track[i].t < t) {
            ++i;
        }
        const Waypoint& a = track[i - 1];
        const Waypoint& b = track[i];
        double span = b.t - a.t;
        // A leg without duration counts as completed, which avoids dividing by zero; the clamp
        // holds times beyond the track at its ends.
        double f = span > 0 ? std::clamp((t - a.t) / span, 0.0, 1.0) : 1.0;
        s.lat = a.lat + (b.lat - a.lat) * f;
        s.lon = a.lon + (b.lon - a.lon) * f;
        s.altMslFt = a.altMslFt + (b.altMslFt - a.altMslFt) * f;
        s.gs = a.gs + (b.gs - a.gs) * f;
        s.vs = span > 0 ? (b.altMslFt - a.altMslFt) / span * 60.0 : 0.0;
        // A leg with one airborne end is airborne, so a departure leaves the ground as soon as the
        // climb leg starts.
        s.onGround = a.onGround && b.onGround;
        // A held aircraft has no direction between two equal points, so its track is given as 0.
        bool moving = distanceNm(a.lat, a.lon, b.lat, b.lon) > 1e-6;
        s.track = moving ? bearingDeg(a.lat, a.lon, b.lat, b.lon) : 0.0;
    }

    Geometry geo_;
    // Used only while constructing; the queries are const and draw nothing.
    std::mt19937 rng_;
    std::vector<Flight> flights_;
    std::vector<ParkedAc> parked_;
    std::vector<int64_t> parkedAges_;
};

// Simpler than a snapshot replay: every item is moved from its own report time and then stamped
// with the asked time, so differences in age are not kept.
class Replay : public TrafficSource {
public:
    Replay(const ScenarioAirport& airport, const std::string& path, double startEpoch) : airport_(airport) {
        std::ifstream in(path);
        if (!in) {
            throw std::runtime_error("cannot read " + path);
        }
        nlohmann::json answer = nlohmann::json::parse(in);
        double epoch = answer.value("dataepoch", 0.0);
        // Added to a recorded time, this places the answer's epoch at startEpoch. Without an epoch
        // it is startEpoch itself.
        shift_ = startEpoch - epoch;
        for (auto& [key, item] : answer.at("data").items()) {
            if (item.is_array() && item.size() == 48) {
                items_.emplace_back(key, item);
            }
        }
    }

    std::vector<std::pair<std::string, nlohmann::json>> itemsAt(double t, double) const override {
        std::vector<std::pair<std::string, nlohmann::json>> out;
        for (const auto& [key, original] : items_) {
            // Each answer starts from the recorded item, so rounding does not add up over calls.
            nlohmann::json item = original;
            // Without a numeric time dt becomes 0, and the aircraft stays where it was recorded.
            double reported = item[10].is_number() ? item[10].get<double>() + shift_ : t;
            double dt = t - reported; // negative: where it was before the capture
            double lat = item[1].is_number() ? item[1].get<double>() : 0.0;
            double lon = item[2].is_number() ? item[2].get<double>() : 0.0;
            double gs = item[5].is_number() ? item[5].get<double>() : 0.0;
            double trk = item[3].is_number() ? item[3].get<double>() : 0.0;
            moveAlong(lat, lon, trk, gs * dt / 3600.0);
            item[1] = std::round(lat * 1e6) / 1e6;
            item[2] = std::round(lon * 1e6) / 1e6;
            if (item[4].is_number() && item[15].is_number() && item[4].get<double>() > 0) {
                double alt = item[4].get<double>() + item[15].get<double>() * dt / 60.0;
                item[4] = static_cast<int64_t>(std::max(0.0, std::min(alt, 45000.0)));
            }
            item[10] = std::round(t * 100.0) / 100.0;
            out.emplace_back(key, std::move(item));
        }
        return out;
    }

    std::vector<ParkedAc> parkedAt(double) const override { return {}; }

private:
    ScenarioAirport airport_;
    double shift_ = 0.0;
    std::vector<std::pair<std::string, nlohmann::json>> items_;
};

} // namespace

// Haversine formula on degrees. Rounding can lift the root slightly above 1 for opposite points,
// where asin would give NaN, hence the limit.
double distanceNm(double lat1, double lon1, double lat2, double lon2) {
    double p1 = lat1 * kRad, p2 = lat2 * kRad;
    double dp = p2 - p1, dl = (lon2 - lon1) * kRad;
    double h = std::sin(dp / 2) * std::sin(dp / 2) +
               std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
    return 2.0 * kEarthNm * std::asin(std::min(1.0, std::sqrt(h)));
}

// Changes lat and lon in place along a great circle. A negative distance goes backwards, and
// bearings outside 0 to 360 work because only their sine and cosine are used.
void moveAlong(double& lat, double& lon, double bearing, double distNm) {
    double d = distNm / kEarthNm, b = bearing * kRad;
    double p1 = lat * kRad, l1 = lon * kRad;
    double p2 = std::asin(std::sin(p1) * std::cos(d) + std::cos(p1) * std::sin(d) * std::cos(b));
    double l2 =
        l1 + std::atan2(std::sin(b) * std::sin(d) * std::cos(p1), std::cos(d) - std::sin(p1) * std::sin(p2));
    lat = p2 / kRad;
    // Brings the longitude back into -180 to 180 after crossing the date line: 181 becomes -179.
    lon = std::remainder(l2 / kRad, 360.0);
}

double bearingDeg(double lat1, double lon1, double lat2, double lon2) {
    double p1 = lat1 * kRad, p2 = lat2 * kRad, dl = (lon2 - lon1) * kRad;
    double y = std::sin(dl) * std::cos(p2);
    double x = std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl);
    double b = std::atan2(y, x) / kRad;
    // atan2 gives -180 to 180; -90 becomes 270.
    return b < 0 ? b + 360.0 : b;
}

// Position in the array is the only key, so each push must keep its place: 18 common values, ten
// from either branch below, then 20 more make 48. Both replays rely on this length and on indexes
// such as 10 for the time.
nlohmann::json itemOf(const AcState& s, double qnh) {
    using nlohmann::json;
    auto r2 = [](double v) { return std::round(v * 100.0) / 100.0; };
    // Altitude against standard pressure, with 27 ft per hPa and steps of 25 ft: 3000 ft at
    // 1023.25 hPa is 2730 and is sent as 2725. On the ground it is 0.
    int64_t baro =
        s.onGround ? 0 : static_cast<int64_t>(std::lround((s.altMslFt - (qnh - 1013.25) * 27.0) / 25.0) * 25);
    json a = json::array();
    a.push_back(s.hex);
    a.push_back(std::round(s.lat * 1e6) / 1e6);
    a.push_back(std::round(s.lon * 1e6) / 1e6);
    a.push_back(r2(s.track));
    a.push_back(baro);
    a.push_back(std::round(s.gs * 10.0) / 10.0);
    a.push_back(s.squawk);
    a.push_back("X");
    a.push_back(s.type);
    a.push_back(s.registration);
    a.push_back(r2(s.time));
    a.push_back(s.origin.empty() ? "null" : s.origin);
    a.push_back(s.destination.empty() ? "null" : s.destination);
    a.push_back(s.callsign);
    a.push_back(s.onGround ? 1 : 0);
    // Sent in steps of 64 ft/min: 1283 becomes 1280.
    a.push_back(static_cast<int64_t>(std::lround(s.vs / 64.0) * 64));
    a.push_back(s.flight);
    a.push_back("X_adsb_icao");
    // Both branches fill indexes 18 to 27. A value added to one of them needs its counterpart in
    // the other, or everything after it shifts.
    if (s.onGround) {
        for (int i = 18; i <= 24; ++i) {
            a.push_back(nullptr);
        }
        a.push_back(r2(s.track)); // 25 true heading
        a.push_back(nullptr);
        a.push_back("null");
    } else {
        a.push_back(static_cast<int64_t>(s.altMslFt + 500)); // geometric altitude
        a.push_back(static_cast<int64_t>(s.gs * 0.8));       // indicated airspeed
        a.push_back(static_cast<int64_t>(s.gs));             // true airspeed
        a.push_back(r2(s.gs / 600.0));                       // mach
        a.push_back(0.0);
        a.push_back(0.0); // roll
        a.push_back(r2(s.track - 2.0));
        a.push_back(r2(s.track));
        a.push_back(static_cast<int64_t>(s.vs));
        a.push_back("none");
    }
    a.push_back(s.category);
    // The real service sends the pressure of airborne reports only.
    a.push_back(s.onGround ? json(nullptr) : json(std::round(qnh * 10.0) / 10.0));
    for (int i = 30; i <= 32; ++i) {
        a.push_back(nullptr);
    }
    a.push_back("null");
    for (int i = 34; i <= 46; ++i) {
        a.push_back(i == 34 ? json(8) : json(nullptr));
    }
    a.push_back(1);
    return a;
}

std::unique_ptr<TrafficSource> makeGeneratedScenario(const ScenarioAirport& airport, uint32_t seed) {
    return std::make_unique<Generated>(airport, seed);
}

// Reads the file at once: an unreadable file, invalid JSON or a missing "data" throws here and not
// at the first question.
std::unique_ptr<TrafficSource> makeReplayScenario(const ScenarioAirport& airport, const std::string& path,
                                                  double startEpoch) {
    return std::make_unique<Replay>(airport, path, startEpoch);
}

} // namespace vds
