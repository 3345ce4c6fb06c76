// Shared by the motion tests: an engine with the live motion installed, a ground model that
// answers the simulator's range requests and the static-CG request, a fake stands slot of two
// stands, and a recorder of every tick's position and attitude of one aircraft.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/program_state.h"
#include "engine/live_motion.h"
#include "engine/motion_geometry.h"
#include "engine/motion_tables.h"
#include "engine_test_support.h"

namespace vrn::test {

// Plays scripted flights through a traffic engine with the live motion installed and records how
// one aircraft moves. script() turns legs into timed reports, play() feeds them to the engine and
// confirms each created object, and tickWithGround() answers the engine's requests after every
// tick, so an answer reaches the engine in a later tick. play() stores one Sample per tick while
// the aircraft is active, and checkMotion() compares neighbouring samples with limits taken from
// the reports. Recordings belong to the fixture and keep growing if a test plays more than once.
inline constexpr double kFieldFt = 100.0;
// Serves twice: as the height in the static-CG answer, and as the height above the field up to
// which the ground model sets its ground flag.
inline constexpr double kCgFt = 10.0;
inline constexpr double kStaticPitch = 0.01;
// Stand 1, the park airport and all scripted positions are measured from this point, so moving it
// moves the whole scenario.
inline constexpr double kOriginLat = 51.28;
inline constexpr double kOriginLon = 6.76;

// A position metres north and east of the scenario's origin.
inline LatLon gf_at(double northM, double eastM) {
    // A degree of longitude shrinks with the cosine of the latitude, about 0.6255 here, so 60 m
    // east takes as many degrees as 95.9 m north. The origin's cosine is used for every point, and
    // script() inverts it with the same value.
    return {kOriginLat + northM / kMetresPerDegree,
            kOriginLon + eastM / (std::cos(kOriginLat * kDegToRad) * kMetresPerDegree)};
}

// Two stands facing north, 60 m apart; stand 1 at the origin.
class FakeStands : public StandsSlot {
public:
    // Stand n is stored at index n - 1, which the lookups by number below rely on. The radius of
    // 0.02 nautical miles is about 37 m.
    FakeStands() {
        for (int i = 0; i < 2; ++i) {
            StandView s;
            s.number = i + 1;
            s.name = i == 0 ? "A1" : "A2";
            const LatLon p = gf_at(0, 60.0 * i);
            s.lat = p.latitude;
            s.lon = p.longitude;
            s.heading = 0;
            s.radiusNm = 0.02;
            stands.push_back(s);
        }
    }
    // Takes the first free stand less than 30 m from the aircraft's front report, so there must be
    // one. The stands are 60 m apart, so no position can be within reach of both.
    std::optional<StandPick> findStandOnArrival(TrafficEngine&, LiveAc& ac) override {
        const PosReport& head = ac.reports.front();
        for (const StandView& s : stands) {
            if (!s.occupied && gf_distanceNm({s.lat, s.lon}, {head.lat, head.lon}) < 30 / kMetresPerNm) {
                return StandPick{s.number, s.lat, s.lon, s.heading, s.cargo};
            }
        }
        return std::nullopt;
    }
    // Every call is recorded, even for a number that is no stand here, but only 1 and 2 change a
    // flag.
    void setStandOccupied(TrafficEngine&, std::int32_t number, bool occupied) override {
        occupancy.emplace_back(number, occupied);
        if (number >= 1 && number <= 2) {
            stands[number - 1].occupied = occupied;
        }
    }
    void addRealStandOption(TrafficEngine&, LiveAc&, int mode) override { modes.push_back(mode); }
    void checkMaxPark(TrafficEngine&, int adding) override { maxParkChecks.push_back(adding); }
    std::string standName(const TrafficEngine&, std::int32_t number) const override {
        return number >= 1 && number <= 2 ? stands[number - 1].name : std::string();
    }
    // Returns a copy, so a later change of occupancy does not show in a view taken earlier.
    std::optional<StandView> standByNumber(const TrafficEngine&, std::int32_t number) const override {
        if (number >= 1 && number <= 2) {
            return stands[number - 1];
        }
        return std::nullopt;
    }
    // Judges by the last report, where the flight ends up, not by the front one. At 40 m the reach
    // of the two stands overlaps: a flight ending midway, 30 m from each, gets stand 1 if it is
    // free, and stand 2 otherwise. `farther` is recorded but does not widen the search. With no
    // stand in reach the aircraft is left unchanged.
    void try2Park(TrafficEngine& engine, LiveAc& ac, bool farther) override {
        parkTries.push_back(farther);
        const PosReport& tail = ac.reports.back();
        for (const StandView& s : stands) {
            if (!s.occupied && gf_distanceNm({s.lat, s.lon}, {tail.lat, tail.lon}) < 40 / kMetresPerNm) {
                ac.standNumber = s.number;
                ac.standLat = s.lat;
                ac.standLon = s.lon;
                ac.standHeading = s.heading;
                ac.setPhase(FlightPhase::parking);
                // Only the front report is kept, so the drive to the stand starts from there and
                // no later report competes with it. `tail` may refer to a report dropped here and
                // must not be used after this line.
                ac.reports.resize(1);
                gf_drive2Stand(engine, ac, StandPick{s.number, s.lat, s.lon, s.heading, s.cargo});
                return;
            }
        }
    }

    // In order of their numbers. The occupied flags decide which stand the two searches offer.
    std::vector<StandView> stands;
    std::vector<int> modes;
    // These lists hold the arguments of the engine's calls in call order, for tests to check.
    std::vector<std::pair<std::int32_t, bool>> occupancy;
    std::vector<int> maxParkChecks;
    std::vector<bool> parkTries;
};

// One tick of one aircraft as the simulator received it.
struct Sample {
    // The engine's count as read before the tick ran, so it is one less than the count when the
    // values were taken.
    EngineTick tick = 0;
    double lat = 0;
    double lon = 0;
    double alt = 0;
    double pitch = 0;
    double bank = 0;
    double heading = 0;
    FlightPhase phase = FlightPhase::birth;
    bool onGround = false;
    double legSpeedKt = 0; // the faster ground speed of the leg's two reports
    double legRateFpm = 0; // the larger vertical rate of the leg's two reports
    // Set if either report of the leg carried a bank of its own; checkMotion then leaves out the
    // bank limit.
    bool reportBank = false;
    bool curve = false;
    bool landingRoll = false;
};

// One leg of a scripted flight: seconds after the previous report, its speed, height above the
// field, vertical rate and track; positions follow by integrating the mean speed along the
// track. A leg with `still` repeats the previous position.
struct Leg {
    // Not used for the first leg, whose report is due at the script's first tick.
    double seconds = 10;
    double gs = 0;
    double heightFt = -1; // < 0: on the ground
    double vs = 0;
    double track = 0;
    bool still = false;
};

// The base fixture builds the engine and the link; this one fills the engine's motion and stands
// slots and replaces the user's position, so its SetUp must run the base's first.
class MotionTest : public EngineTest {
public:
    void SetUp() override {
        EngineTest::SetUp();
        // Given in nautical miles: 0.0097 x 1852 = 17.96 m, and 0.0175 below is 32.4 m.
        g_wingspans["B738"] = 0.0097; // 18 m
        g_wingspans["B772"] = 0.0175;
        // Shared with the engine's slot, so a test can set occupancy and read the recorded calls
        // while the engine uses the same object.
        stands = std::make_shared<FakeStands>();
        engine->slots.motion = std::make_shared<LiveMotion>();
        engine->slots.stands = stands;
        LIGHT_AIRCRAFT.value = true;
        HELICOPTERS.value = true;
        HIGH_PERF_AIRCRAFT.value = true;
        AIRBORNE_ONLY.value = false;
        STRAIGHT_PBS_ONLY.value = false;
        MAX_HOLDING_MINUTES.value = 20;
        HOLDING_THRESHOLD_METERS.value = 5000;
        trafficRangeNm = 40.0;
        g_engineQnh = 1013;
        parkAirportLoaded = true;
        // About 18 nautical miles north and 11 east of the origin, some 21 in all and so well
        // inside the range of 40 set above.
        link.userState.latitude = kOriginLat + 0.3;
        link.userState.longitude = kOriginLon + 0.3;
        link.userState.altitude = 30000;
    }
    void TearDown() override {
        // A global flag, which would otherwise still claim a loaded park airport in the next test.
        parkAirportLoaded = false;
        EngineTest::TearDown();
    }

    // The park airport at the origin.
    void setParkAirport() {
        engine->parkAirport.icao = "EDDL";
        engine->parkAirport.lat = kOriginLat;
        engine->parkAirport.lon = kOriginLon;
        // The same elevation the ground model answers with, so airport and ground agree.
        engine->parkAirport.elevationFt = kFieldFt;
    }

    // The base report derives a latitude from the time; it is overwritten here, so the position is
    // the caller's alone. The altitude stays at the base's 0 for ground reports.
    static LiveAcReport ground(std::int32_t acId, double time, EngineTick playTick, LatLon at, double gs,
                               double track, const std::string& type = "B738") {
        LiveAcReport r = report(acId, time, playTick, false, "KLM123", type);
        r.pos.lat = at.latitude;
        r.pos.lon = at.longitude;
        r.pos.gs = gs;
        r.pos.tas = gs;
        r.pos.track = track;
        return r;
    }
    // `altFt` is an altitude, not a height above the field; script() adds the field elevation
    // before it calls this.
    static LiveAcReport air(std::int32_t acId, double time, EngineTick playTick, LatLon at, double altFt,
                            double gs, double vs, double track, const std::string& type = "B738") {
        LiveAcReport r = report(acId, time, playTick, true, "KLM123", type);
        r.pos.lat = at.latitude;
        r.pos.lon = at.longitude;
        r.pos.alt = altFt;
        r.pos.gs = gs;
        r.pos.tas = gs;
        r.pos.vs = vs;
        r.pos.track = track;
        return r;
    }

    // Reports along the legs from a start position; the first is due at firstTick.
    static std::vector<LiveAcReport> script(std::int32_t acId, LatLon start, EngineTick firstTick,
                                            const std::vector<Leg>& legs, const std::string& type = "B738") {
        std::vector<LiveAcReport> reports;
        // The inverse of gf_at, so a script can start from any position and continue in metres.
        double north = (start.latitude - kOriginLat) * kMetresPerDegree;
        double east = (start.longitude - kOriginLon) * std::cos(kOriginLat * kDegToRad) * kMetresPerDegree;
        // Kept as a fraction so that legs of uneven length do not add up rounding errors; only the
        // tick put into each report is cut to a whole one.
        double tick = firstTick;
        double lastGs = 0;
        for (std::size_t i = 0; i < legs.size(); ++i) {
            const Leg& leg = legs[i];
            if (i > 0) {
                // The engine runs 100 ticks to the second. Time passes for a `still` leg too, only
                // its position stays.
                tick += leg.seconds * 100;
                if (!leg.still) {
                    // From 20 kt to 10 kt over 10 s the mean is 15 kt, which gives 15 x 1852 /
                    // 3600 x 10 = 77.2 m. Using the mean keeps positions and reported speeds
                    // consistent when a flight accelerates or brakes.
                    const double metres = (lastGs + leg.gs) / 2 * kMetresPerNm / 3600 * leg.seconds;
                    // The track counts clockwise from north, so 90 degrees moves the point east
                    // only.
                    north += metres * std::cos(leg.track * kDegToRad);
                    east += metres * std::sin(leg.track * kDegToRad);
                }
            }
            lastGs = leg.gs;
            const auto playTick = static_cast<EngineTick>(tick);
            // Derived from the same tick as the due time, so both advance together: a report due
            // at tick 500 has time 1005.
            const double time = 1000.0 + tick / 100;
            // Only a negative height means on the ground; a height of 0 is an airborne report at
            // field elevation.
            reports.push_back(leg.heightFt < 0
                                  ? ground(acId, time, playTick, gf_at(north, east), leg.gs, leg.track, type)
                                  : air(acId, time, playTick, gf_at(north, east), kFieldFt + leg.heightFt,
                                        leg.gs, leg.vs, leg.track, type));
        }
        return reports;
    }

    // Plays the reports, each handed over 20 s before it is due, until `endTick`, with the
    // simulator confirming the aircraft's object at once. Records every tick of it.
    // Other aircraft's scripts play alongside; the tracked aircraft's object is kObject when its
    // creation comes first.
    void play(std::int32_t acId, std::vector<LiveAcReport> script, EngineTick endTick,
              std::vector<std::vector<LiveAcReport>> others = {}) {
        // The tracked script goes first, so its reports are handed over before those of the others
        // in each tick.
        others.insert(others.begin(), std::move(script));
        std::vector<std::size_t> fed(others.size(), 0);
        std::optional<PosReport> lastHead;
        while (engine->engineTick.load() < endTick) {
            const EngineTick now = engine->engineTick.load();
            for (std::size_t k = 0; k < others.size(); ++k) {
                auto& reports = others[k];
                // The first two reports of a flight go in at once, whatever their due time. A
                // later one follows when it is due within 2000 ticks, so one due at tick 5000 is
                // handed over from tick 3000 on.
                while (fed[k] < reports.size() &&
                       (fed[k] < 2 || reports[fed[k]].pos.playTick - 2000 <= now)) {
                    apply(reports[fed[k]++]);
                }
            }
            // Creation requests are never taken out of the link, so the count before the tick
            // marks where the new ones begin.
            const std::size_t before = link.creations.size();
            tickWithGround();
            for (std::size_t c = before; c < link.creations.size(); ++c) {
                const CreateRequest& request = link.creations[c];
                const double above = std::max(request.initPos.altitude - kFieldFt, 0.0);
                // Object ids follow the order of creation: the first object is 77, the next 78,
                // across all aircraft and calls of play().
                link.simulate({kObject + static_cast<std::uint32_t>(c),
                               static_cast<std::uint32_t>(request.aircraftId), 0, SimEventKind::liveCreated,
                               0, above});
            }
            // Null before the engine has taken up the flight and again after it has dropped it;
            // neither is an error.
            LiveAc* ac = engine->findLive(acId);
            if (ac == nullptr) {
                continue;
            }
            // Has to come before the check for active below, which skips an aircraft that is being
            // removed. Only the first such tick is kept.
            if (ac->simStatus == SimStatus::removingfromsim) {
                removedAt = removedAt.value_or(now);
            }
            // Ticks skipped here leave gaps in the samples, which checkMotion recognises by their
            // tick numbers.
            if (ac->simStatus != SimStatus::active || ac->reports.empty()) {
                continue;
            }
            const PosReport& head = ac->reports.front();
            // A changed due tick or latitude means that the engine has moved on to another head
            // report. The old one becomes the start of the leg now being flown.
            if (!lastHead || lastHead->playTick != head.playTick || lastHead->lat != head.lat) {
                previousHead = lastHead;
                lastHead = head;
                ++headsPlayed;
                // An extrapolation in progress means that the engine made this head itself and it
                // did not come from the script.
                if (ac->extrapolation > 0) {
                    synthesized.push_back(head);
                    firstSynthesizedAt = firstSynthesizedAt.value_or(now);
                }
            }
            Sample s{now,         ac->lat,   ac->lon,      ac->alt, ac->pitch, ac->bank,
                     ac->heading, ac->phase, ac->onGround, 0,       0,         false};
            s.legSpeedKt = std::fabs(head.gs);
            s.legRateFpm = std::fabs(head.vs);
            s.reportBank = head.bank.has_value();
            s.curve = ac->curve.active();
            s.landingRoll = ac->landingRoll;
            // Motion within a leg runs between two reports, so the larger value of the two sets
            // the limit; with the head alone, a braking aircraft would seem too fast.
            if (previousHead) {
                s.legSpeedKt = std::max(s.legSpeedKt, std::fabs(previousHead->gs));
                s.legRateFpm = std::max(s.legRateFpm, std::fabs(previousHead->vs));
                s.reportBank = s.reportBank || previousHead->bank.has_value();
            }
            samples.push_back(s);
            // Recorded on change only, so a phase that comes back later is listed again.
            if (phases.empty() || phases.back() != ac->phase) {
                phases.push_back(ac->phase);
            }
        }
    }

    // One engine tick, then the simulator's answers to what it asked.
    void tickWithGround() {
        engine->tick();
        // `answered` lasts across ticks, so each request is looked at once. Kinds other than the
        // two below are passed over without an answer.
        for (; answered < link.requests.size(); ++answered) {
            const FakeSimLink::Request& request = link.requests[answered];
            if (request.kind == FakeSimLink::Request::Kind::staticCg) {
                link.simulate({request.objectId, 0, 0, SimEventKind::staticCg, kCgFt, kStaticPitch});
            } else if (request.kind == FakeSimLink::Request::Kind::aiInRange) {
                // One range request is answered with one event for each aircraft that has an
                // object in the simulator.
                for (const LiveAc& ac : engine->liveAcs) {
                    if (ac.objectId == 0) {
                        continue;
                    }
                    // At altitude 108 the height is 8 ft, not above kCgFt, and the flag is 1; at
                    // 115 it is 15 ft and the flag is 0. The height sent is never negative, even
                    // for an aircraft below the field.
                    const double above = ac.alt - kFieldFt;
                    link.simulate({ac.objectId, above <= kCgFt ? 1u : 0u, 0, SimEventKind::groundData,
                                   kFieldFt, std::max(above, 0.0)});
                }
            }
        }
    }

    // Continuity, altitude steps and attitude bounds of every recorded tick.
    void checkMotion(const LiveAc& typeOf) const {
        const double bankLimit = gf_bankLimit(typeOf.category);
        for (std::size_t i = 1; i < samples.size(); ++i) {
            const Sample& a = samples[i - 1];
            const Sample& b = samples[i];
            // Only neighbouring ticks can be compared; across a gap the aircraft may rightly have
            // moved much further.
            if (b.tick != a.tick + 1) {
                continue;
            }
            const double movedM = gf_distanceNm({a.lat, a.lon}, {b.lat, b.lon}) * kMetresPerNm;
            // Three times the distance per tick at the leg's faster speed, plus 1 m for nearly
            // standing aircraft. At 250 kt a tick covers 1.29 m, so up to 4.86 m is accepted.
            const double allowedM =
                3 * std::max(a.legSpeedKt, b.legSpeedKt) * kMetresPerNm / kTicksPerHour + 1;
            ASSERT_LE(movedM, allowedM) << "tick " << b.tick << " phase " << gf_flightPhaseName(b.phase);
            // Skipped when either sample is on the ground, so touchdown and lift-off are not held
            // to this limit.
            if (!a.onGround && !b.onGround) {
                // Dividing feet per minute by 6000 gives feet per tick. At 1800 fpm that is 0.3
                // ft, doubled to 0.6 plus 0.05, unless the type's own climb step is larger.
                const double allowedFt =
                    std::max(typeOf.maxClimbStep, 2 * std::max(a.legRateFpm, b.legRateFpm) / 6000) + 0.05;
                ASSERT_LE(std::fabs(b.alt - a.alt), allowedFt) << "tick " << b.tick;
            }
            ASSERT_GE(b.pitch, typeOf.climbPitch - 0.01) << "tick " << b.tick;
            ASSERT_LE(b.pitch, 2.5 * kDegToRad + 1e-9) << "tick " << b.tick;
            // A bank that came with a report may exceed the category's limit, so only a bank the
            // engine worked out itself is checked.
            if (!b.reportBank) {
                ASSERT_LE(std::fabs(b.bank), bankLimit + 1e-9) << "tick " << b.tick;
            }
            // Headings must be kept within one turn: 0 is allowed, a full turn is not.
            ASSERT_GE(b.heading, 0.0);
            ASSERT_LT(b.heading, kTwoPi);
            ASSERT_TRUE(std::isfinite(b.lat) && std::isfinite(b.lon) && std::isfinite(b.alt));
        }
    }

    // Counts only events to the first created object, with exactly this data.
    bool sent(std::uint32_t eventId, std::uint32_t data) const {
        return std::any_of(link.clientEvents.begin(), link.clientEvents.end(),
                           [&](const QueuedClientEvent& e) {
                               return e.objectId == kObject && e.eventId == eventId && e.data == data;
                           });
    }
    // Looks at lever requests for every object, so it tells little about one aircraft when several
    // are in play.
    bool leversIdled() const {
        return std::any_of(link.requests.begin(), link.requests.end(), [](const FakeSimLink::Request& r) {
            return r.kind == FakeSimLink::Request::Kind::levers && r.levers.spoilers == 0 &&
                   r.levers.throttle1 == 0;
        });
    }
    bool saw(FlightPhase phase) const {
        return std::find(phases.begin(), phases.end(), phase) != phases.end();
    }
    // The phases in the order they were seen, each once.
    std::vector<FlightPhase> phaseOrder() const {
        // Phases A, B, A give A, B: a return to an earlier phase does not show here, only in
        // `phases`.
        std::vector<FlightPhase> order;
        for (FlightPhase p : phases) {
            if (std::find(order.begin(), order.end(), p) == order.end()) {
                order.push_back(p);
            }
        }
        return order;
    }

    // The id of the first object created, which is the tracked aircraft's only if no other
    // script's creation comes before it.
    static constexpr std::uint32_t kObject = 77;
    std::shared_ptr<FakeStands> stands;
    std::vector<Sample> samples;
    std::vector<FlightPhase> phases;
    // Empty until the second head has come up, so the first samples take their limits from one
    // report alone.
    std::optional<PosReport> previousHead;
    std::optional<EngineTick> removedAt;
    std::size_t answered = 0;
    // Counts changes of the front report while active, the engine's own extrapolated ones
    // included.
    int headsPlayed = 0;
    std::vector<PosReport> synthesized; // the heads played while an extrapolation ran
    std::optional<EngineTick> firstSynthesizedAt;
};

} // namespace vrn::test
