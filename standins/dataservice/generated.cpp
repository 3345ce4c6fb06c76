#include "scenario.h"

#include "parked.h"

#include "fixtures/common/fixture_registrations.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>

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
    // How old its reports are when answered, as with the real service: most a few seconds, some
    // (receivers that forward late) up to a minute.
    double lagSeconds = 1.0;
    bool jitter = true; // the age changes a little from answer to answer
    // A scripted flight is played once from `phase` on; with `stay` its last point is reported on.
    bool once = false;
    bool stay = false;
    bool segmentSpeed = false; // reports the speed that flies each leg in its time
};

constexpr double kTurnSeconds = 30.0; // an airborne turn begins this long before its waypoint
constexpr double kKnotsToMps = 0.514444;

// The emitter category the real service gives a type.
std::string lf_category(const std::string& type) {
    static const std::map<std::string, std::string> categories = {
        {"A388", "A5"}, {"B77W", "A5"}, {"B77L", "A5"}, {"A333", "A5"}, {"B744", "A5"}, {"B752", "A4"},
        {"CRJ9", "A2"}, {"DH8D", "A2"}, {"AT76", "A2"}, {"C172", "A1"}, {"C42", "A1"}};
    auto it = categories.find(type);
    return it == categories.end() ? "A3" : it->second;
}

const vfx::FixtureRegistration& lf_registration(const std::string& reg) {
    for (const vfx::FixtureRegistration& r : vfx::gf_fixtureRegistrations()) {
        if (r.reg == reg) {
            return r;
        }
    }
    throw std::logic_error("no fixture registration " + reg);
}

std::string lf_text(const nlohmann::json& body, const char* key, const std::string& fallback) {
    if (!body.contains(key)) {
        return fallback;
    }
    if (!body[key].is_string()) {
        throw std::invalid_argument(std::string("\"") + key + "\" is a text");
    }
    return body[key].get<std::string>();
}

double lf_real(const nlohmann::json& body, const char* key, double fallback) {
    if (!body.contains(key)) {
        return fallback;
    }
    if (!body[key].is_number()) {
        throw std::invalid_argument(std::string("\"") + key + "\" is a number");
    }
    return body[key].get<double>();
}

// A flight a test describes point by point; its phase is the time of its first point from now.
Flight lf_scripted(const nlohmann::json& body, double fieldFt) {
    Flight f;
    f.kind = "scripted";
    f.once = true;
    f.stay = body.value("stay", false);
    f.jitter = false;
    f.lagSeconds = lf_real(body, "age", 0.0);
    AcState& id = f.identity;
    id.hex = lf_text(body, "hex", "");
    if (id.hex.empty()) {
        throw std::invalid_argument("a scripted flight needs a \"hex\"");
    }
    id.callsign = lf_text(body, "callsign", "null");
    id.flight = id.callsign;
    id.registration = lf_text(body, "registration", "null");
    id.type = lf_text(body, "type", "null");
    id.origin = lf_text(body, "origin", "null");
    id.destination = lf_text(body, "destination", "null");
    id.squawk = lf_text(body, "squawk", "1000");
    id.source = lf_text(body, "source", "X_adsb_icao");
    id.category = lf_text(body, "category", lf_category(id.type));
    id.airline = id.callsign.substr(0, 3);
    for (const vfx::FixtureRegistration& r : vfx::gf_fixtureRegistrations()) {
        if (id.registration == r.reg) {
            id.airline = r.airl;
        }
    }
    if (!body.contains("points") || !body["points"].is_array() || body["points"].empty()) {
        throw std::invalid_argument("a scripted flight needs \"points\"");
    }
    const nlohmann::json& points = body["points"];
    const double first = lf_real(points[0], "t", 0.0);
    for (const nlohmann::json& p : points) {
        if (!p.is_object() || !p.contains("lat") || !p.contains("lon")) {
            throw std::invalid_argument("every point needs \"lat\" and \"lon\"");
        }
        Waypoint w;
        w.t = lf_real(p, "t", 0.0) - first;
        if (!f.track.empty() && w.t < f.track.back().t) {
            throw std::invalid_argument("the points' times must not go back");
        }
        w.lat = lf_real(p, "lat", 0.0);
        w.lon = lf_real(p, "lon", 0.0);
        w.onGround = p.value("onGround", !p.contains("altFt"));
        w.altMslFt = lf_real(p, "altFt", fieldFt);
        w.label = lf_text(p, "label", "");
        // Without given speeds, each leg is flown at the speed that takes its time.
        w.gs = lf_real(p, "gs", 0.0);
        f.track.push_back(std::move(w));
    }
    if (f.track.size() == 1) {
        f.track.push_back(f.track.back());
    }
    f.phase = first;
    f.segmentSpeed =
        std::none_of(points.begin(), points.end(), [](const nlohmann::json& p) { return p.contains("gs"); });
    return f;
}

// A fraction in [0, 1) that changes every few seconds, the same for the same flight and time.
double lf_jitter(const std::string& hex, double t) {
    const std::size_t h = std::hash<std::string>{}(hex) ^ (static_cast<std::size_t>(t / 3.0) * 2654435761u);
    return static_cast<double>(h % 1000) / 1000.0;
}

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

    // The shared scenario layout; the user's stand stays free.
    explicit Geometry(const ScenarioAirport& a) : ap(a) {
        thrLat = ap.lat;
        thrLon = ap.lon;
        moveAlong(thrLat, thrLon, rwy - 180.0, 0.81);
        for (const StandPlace& s : scenarioStands(ap)) {
            stands.emplace_back(s.lat, s.lon);
            standNames.push_back(s.name);
        }
    }
    // The taxiway point abeam a stand, between apron and runway.
    std::pair<double, double> abeam(std::size_t stand) const {
        double lat = stands[stand].first, lon = stands[stand].second;
        moveAlong(lat, lon, rwy - 90.0, 0.12); // towards the runway
        return {lat, lon};
    }
};

// The other ends of the routes, by the IATA codes the real service reports (and the fixtures'
// served airports hold).
const char* kAirports[] = {"FRA", "MUC", "AMS", "LHR", "CDG", "PMI", "IST", "DXB", "BER", "VIE"};

class Generated : public TrafficSource {
public:
    Generated(const ScenarioAirport& airport, uint32_t seed) : geo_(airport), rng_(seed) {
        for (const vfx::FixtureRegistration& r : vfx::gf_fixtureRegistrations()) {
            if (r.livery) {
                withLivery_.push_back(&r);
            }
        }
        std::shuffle(withLivery_.begin(), withLivery_.end(), rng_);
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
        // Passing high or flying light aircraft: types of every category, liveries or not.
        for (const char* reg : {"A6-EUA", "D-ABOC", "D-ACKA"}) {
            addOverflight(identity(lf_registration(reg)));
        }
        addCircuit(identity(lf_registration("D-ETJP")), "T_flarm");
        addCircuit(identity(lf_registration("D-EGHN")), "X_mlat");
        for (int i = 0; i < 2; ++i) {
            addTaxi(freeStands[next], freeStands[next + 1]);
            next += 2;
        }
        for (int i = 0; i < 8 && next < freeStands.size(); ++i) {
            addParked(freeStands[next++]);
        }
        addParkedOffStands();
        mixSources();
    }

    std::vector<std::pair<std::string, nlohmann::json>> itemsAt(double t, double qnh) const override {
        std::vector<std::pair<std::string, nlohmann::json>> out;
        for (const Flight& f : flights_) {
            const double reported = t - f.lagSeconds - (f.jitter ? 2.0 * lf_jitter(f.identity.hex, t) : 0.0);
            double local = localTime(f, reported);
            if (local < 0 || (local > f.track.back().t && !f.stay)) {
                continue;
            }
            local = std::min(local, f.track.back().t);
            AcState s = f.identity;
            stateAt(f.track, local, f.segmentSpeed, s);
            s.time = reported;
            out.emplace_back(s.hex, itemOf(s, qnh));
        }
        return out;
    }

    nlohmann::json flights(double now) const override {
        nlohmann::json list = nlohmann::json::array();
        for (const Flight& f : flights_) {
            double local = localTime(f, now);
            // The cycle under way, or the next one when the flight is not in the air now.
            double start = now - local + (local > f.track.back().t && !f.once ? f.period : 0.0);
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
                            {"period", f.once ? nlohmann::json(nullptr) : nlohmann::json(f.period)},
                            {"active", local >= 0 && (local <= f.track.back().t || f.stay)},
                            {"points", points}});
        }
        return list;
    }

    nlohmann::json script(const nlohmann::json& body, double now) override {
        Flight f = lf_scripted(body, geo_.ap.elevationFt);
        f.phase += now;
        std::erase_if(flights_, [&](const Flight& g) { return g.identity.hex == f.identity.hex; });
        flights_.push_back(std::move(f));
        return flights(now).back();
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

    std::vector<ParkedAc> parkedAt(double t) const override { return parked_.at(t); }

    void replaceParked(const nlohmann::json& body) override { parked_.replace(body, geo_.ap); }

    void adoptParked(const std::vector<ParkedAc>& recorded, double now) override {
        parked_.adopt(recorded, now);
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    // Seconds into the flight's current cycle at time t.
    static double localTime(const Flight& f, double t) {
        if (f.once) {
            return t - f.phase;
        }
        double local = std::fmod(t - f.phase, f.period);
        return local < 0 ? local + f.period : local;
    }

    // An aircraft of the fixture registration table: the program's lookup knows it.
    AcState identity(const vfx::FixtureRegistration& r) {
        AcState s;
        char hex[8];
        std::snprintf(hex, sizeof hex, "%06x", 0x3c0000 + pick(0x3ffff));
        s.hex = hex;
        s.type = r.type;
        s.airline = r.airl;
        s.callsign = s.airline + std::to_string(100 + pick(8900));
        s.flight = s.callsign;
        s.registration = r.reg;
        s.category = lf_category(s.type);
        char sq[8];
        std::snprintf(sq, sizeof sq, "%04o", pick(4096));
        s.squawk = sq;
        return s;
    }
    // The next aircraft with an installed livery; each flies one flight only.
    AcState withLivery() {
        if (withLivery_.empty()) {
            throw std::logic_error("the scenario needs more registrations with liveries");
        }
        const vfx::FixtureRegistration* r = withLivery_.back();
        withLivery_.pop_back();
        return identity(*r);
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
        AcState id = withLivery();
        id.origin = routeCodeOf(geo_.ap);
        id.destination = kAirports[pick(10)];
        const double e = geo_.ap.elevationFt;
        auto [sl, so] = geo_.stands[stand];
        auto [al, ao] = geo_.abeam(stand);
        double holdLat = geo_.thrLat, holdLon = geo_.thrLon;
        moveAlong(holdLat, holdLon, geo_.rwy + 90.0, 0.12);
        double liftLat = geo_.thrLat, liftLon = geo_.thrLon;
        moveAlong(liftLat, liftLon, geo_.rwy, 1.1); // 1.1 nm down the runway
        double climbLat = liftLat, climbLon = liftLon;
        moveAlong(climbLat, climbLon, geo_.rwy, 6.0);
        double outLat = climbLat, outLon = climbLon;
        moveAlong(outLat, outLon, geo_.rwy + (pick(2) == 0 ? 60.0 : -70.0), 40.0); // turn out
        TrackBuilder b;
        b.at(sl, so, e, 0, true, "stand").hold(90, "pushback").at(al, ao, e, 8, true);
        b.at(holdLat, holdLon, e, 15, true, "holding point");
        b.at(geo_.thrLat, geo_.thrLon, e, 5, true, "line up").hold(30, "takeoff roll");
        b.at(liftLat, liftLon, e, 150, true, "liftoff").at(climbLat, climbLon, e + 3000.0, 200, false);
        b.at(outLat, outLon, e + 14000.0, 290, false);
        addFlight("departure", std::move(id), b.take());
    }

    void addArrival(std::size_t stand) {
        AcState id = withLivery();
        id.origin = kAirports[pick(10)];
        id.destination = routeCodeOf(geo_.ap);
        const double e = geo_.ap.elevationFt;
        double gateLat = geo_.thrLat, gateLon = geo_.thrLon;
        moveAlong(gateLat, gateLon, geo_.rwy + 180.0, 8.0);
        // From the side onto the final approach: the turn at the gate.
        double farLat = gateLat, farLon = gateLon;
        moveAlong(farLat, farLon, geo_.rwy + 180.0 + (pick(2) == 0 ? 45.0 : -45.0), 22.0);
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

    // Across the area with one turn on the way.
    void addOverflight(AcState id) {
        id.origin = kAirports[pick(10)];
        id.destination = kAirports[pick(10)];
        double brg = pick(360);
        double lat = geo_.ap.lat, lon = geo_.ap.lon;
        moveAlong(lat, lon, brg + 90.0, pick(15));
        double aLat = lat, aLon = lon, bLat = lat, bLon = lon;
        moveAlong(aLat, aLon, brg + 180.0, 60.0);
        moveAlong(bLat, bLon, brg + 25.0, 60.0);
        double fl = 25000.0 + 1000.0 * pick(14);
        TrackBuilder b;
        b.at(aLat, aLon, fl, 450, false).at(lat, lon, fl, 450, false).at(bLat, bLon, fl, 450, false);
        addFlight("overflight", std::move(id), b.take());
    }

    // A light aircraft flying a square around the airport, seen by a glider or a ground receiver.
    void addCircuit(AcState id, const std::string& source) {
        id.callsign = id.registration; // without the hyphen, as light aircraft call themselves
        std::erase(id.callsign, '-');
        id.flight = id.callsign;
        id.origin = id.destination = "null";
        id.source = source;
        const double alt = geo_.ap.elevationFt + 1500.0 + 500.0 * pick(3);
        TrackBuilder b;
        double lat = geo_.ap.lat, lon = geo_.ap.lon;
        moveAlong(lat, lon, pick(360), 4.0);
        double brg = pick(360);
        b.at(lat, lon, alt, 95, false);
        for (int leg = 0; leg < 8; ++leg) {
            moveAlong(lat, lon, brg + 90.0 * leg, 3.0);
            b.at(lat, lon, alt, 95, false);
        }
        addFlight("overflight", std::move(id), b.take());
    }

    // Sources and their categories mixed as in the real answers: most airliners by ADS-B, some near
    // the ground by MLAT (category often unknown), some through a second network ("T_adsb",
    // category A0); a few of them report late.
    void mixSources() {
        for (std::size_t i = 0; i < flights_.size(); ++i) {
            AcState& id = flights_[i].identity;
            if (!id.source.empty()) {
                flights_[i].lagSeconds = 20.0 + pick(40);
                continue;
            }
            const bool high = flights_[i].kind == "overflight"; // well covered by ADS-B receivers
            id.source = high ? "X_adsb_icao" : i % 5 == 3 ? "X_mlat" : i % 7 == 5 ? "T_adsb" : "X_adsb_icao";
            if (id.source == "X_mlat" && i % 2 == 1) {
                id.category = "null";
            } else if (id.source == "T_adsb") {
                id.category = "A0";
            }
            flights_[i].lagSeconds = i % 6 == 4 ? 25.0 + pick(30) : 0.2 + 0.3 * pick(10);
        }
    }

    void addTaxi(std::size_t from, std::size_t to) {
        AcState id = withLivery();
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

    static ParkedAc parkedAs(const AcState& id, std::string stand, double lat, double lon) {
        ParkedAc p;
        p.hex = id.hex;
        p.stand = std::move(stand);
        p.type = id.type;
        p.registration = id.registration;
        p.callsign = id.callsign;
        p.lat = lat;
        p.lon = lon;
        return p;
    }

    void addParked(std::size_t stand) {
        ParkedAc p = parkedAs(withLivery(), geo_.standNames[stand], geo_.stands[stand].first,
                              geo_.stands[stand].second);
        if (pick(3) == 0) {
            p.callsign = "null";
        }
        // Some half-hours old, at a time with hundredths of a second, as the real reports are.
        parked_.add(p, pick(12) * 1800.0 + pick(1700) + pick(100) / 100.0);
    }

    // An aircraft parked away from the stands (120 m behind the middle of the row), just
    // reported: the program finds no stand for it.
    void addParkedOffStands() {
        auto [lat, lon] = geo_.stands[geo_.stands.size() / 2];
        moveAlong(lat, lon, geo_.rwy + 90.0, 120.0 / 1852.0); // away from the runway
        parked_.add(parkedAs(withLivery(), geo_.ap.icao + "_R1", lat, lon), 60.37);
    }

    static void stateAt(const std::vector<Waypoint>& track, double t, bool segmentSpeed, AcState& s) {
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
        s.gs = segmentSpeed ? (span > 0 ? distanceNm(a.lat, a.lon, b.lat, b.lon) / span * 3600.0 : 0.0)
                            : a.gs + (b.gs - a.gs) * f;
        s.vs = span > 0 ? (b.altMslFt - a.altMslFt) / span * 60.0 : 0.0;
        s.onGround = a.onGround && b.onGround;
        bool moving = distanceNm(a.lat, a.lon, b.lat, b.lon) > 1e-6;
        s.track = moving ? bearingDeg(a.lat, a.lon, b.lat, b.lon) : 0.0;
        s.bank = 0.0;
        // Around a waypoint between two airborne legs the track turns smoothly from one leg's
        // bearing to the next, in a coordinated (banked) turn.
        for (std::size_t j : {i - 1, i}) {
            if (j == 0 || j + 1 >= track.size() || track[j - 1].onGround || track[j].onGround ||
                track[j + 1].onGround) {
                continue;
            }
            const double w = std::min(
                {kTurnSeconds, (track[j].t - track[j - 1].t) / 2, (track[j + 1].t - track[j].t) / 2});
            if (w <= 0 || std::abs(t - track[j].t) >= w) {
                continue;
            }
            const double in = bearingDeg(track[j - 1].lat, track[j - 1].lon, track[j].lat, track[j].lon);
            const double out = bearingDeg(track[j].lat, track[j].lon, track[j + 1].lat, track[j + 1].lon);
            const double delta = std::remainder(out - in, 360.0);
            const double into = (t - (track[j].t - w)) / (2 * w);
            s.track = std::fmod(in + delta * into + 360.0, 360.0);
            const double rate = delta / (2 * w) * M_PI / 180.0; // radians a second
            s.bank = std::atan(s.gs * kKnotsToMps * rate / 9.81) * 180.0 / M_PI;
        }
    }

    Geometry geo_;
    std::mt19937 rng_;
    std::vector<Flight> flights_;
    ParkedList parked_;
    std::vector<const vfx::FixtureRegistration*> withLivery_; // not yet given to a flight
};

} // namespace

std::unique_ptr<TrafficSource> makeGeneratedScenario(const ScenarioAirport& airport, uint32_t seed) {
    return std::make_unique<Generated>(airport, seed);
}

} // namespace vds
