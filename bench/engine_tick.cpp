// One engine tick with its live aircraft in motion, 500 active static aircraft and 50 aircraft
// waiting in the buffer; a held batch of every live aircraft's report every 2 s and ground data
// every 20 ticks for the aircraft below 2500 ft. Two scenes: 300 live (circling legs in the air,
// taxi circles on the ground, a take-off and a landing) and 500, the most MAX_LIVE_SEL allows,
// 40 % of them on the ground at a busy hub and a quarter of the rest low around it. The link
// discards what it gets and the log is closed.
// Counters: tick_share (mean tick / 10 ms) and tick_share_p99, goal under 0.02 at 500 live;
// x_floor, the tick against a bare pass over the same records (the positions copied, one
// addition per motion field), measured in the same run.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <list>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/settings.h"
#include "engine/conflict_rules.h"
#include "engine/engine.h"
#include "engine/live_motion.h"
#include "liveries/livery_index.h"
#include "refdata/dbase.h"

namespace {

using namespace vrn;
using Clock = std::chrono::steady_clock;

constexpr double kUserLat = 51.29;
constexpr double kUserLon = 6.77;
constexpr double kFieldFt = 147.0;

// Keeps nothing: the real link copies a batch at most once per frame.
class DiscardingLink : public SimLink {
public:
    std::vector<AiPositionUpdate>& fillBatch() override { return fill_; }
    bool exchangePositionBatches() override {
        fill_.swap(send_);
        fill_.clear();
        return true;
    }
    void clearPositionBatches() override { fill_.clear(); }
    void queueCreateAc(const CreateRequest& request) override { created.push_back(request.aircraftId); }
    void queueRemoval(std::uint32_t) override {}
    void queueClientEvents(std::span<const QueuedClientEvent>) override {}
    bool requestAiInRange(std::uint32_t) override { return true; }
    bool requestStaticCg(std::uint32_t) override { return true; }
    bool setFlightPlan(std::uint32_t, const std::string&) override { return true; }
    bool setLevers(std::uint32_t, const Levers&) override { return true; }
    void simConnectRequestError() override {}
    void drainSimEvents(const std::function<void(const SimEvent&)>& handler) override {
        for (const SimEvent& event : events) {
            handler(event);
        }
        events.clear();
    }
    void pushSimEvent(const SimEvent& event) override { events.push_back(event); }
    UserAcState requestUserState() override {
        UserAcState state;
        state.latitude = kUserLat;
        state.longitude = kUserLon;
        state.altitude = 30000;
        return state;
    }
    bool userOnGround() const override { return false; }
    bool userOnGroundKnown() const override { return true; }
    std::uint32_t userObjectId() const override { return 1; }
    std::optional<double> userHalfSpan() const override { return std::nullopt; }
    std::string userStandName() override { return {}; }
    std::optional<ReservedStandRequest> takeReservedStandRequest() override { return std::nullopt; }
    bool simRunning() const override { return true; }
    bool simConnectFailed() const override { return false; }
    bool takeSecondElapsed() override { return false; }
    std::int64_t simUnixTime() const override { return 0; }

    std::vector<std::int32_t> created;
    std::vector<SimEvent> events;

private:
    std::vector<AiPositionUpdate> fill_;
    std::vector<AiPositionUpdate> send_;
};

// Where a flight is at a time of the data service: circles round a centre, or a straight run
// from the ground into the air (take-off) or down onto it (landing).
struct Track {
    enum class Kind { air, ground, takeOff, landing } kind = Kind::air;
    double centreLat = kUserLat;
    double centreLon = kUserLon;
    double radiusNm = 10;
    double speedKt = 250;
    double altFt = 8000;
    double phase = 0;

    PosReport at(double t) const {
        PosReport r;
        r.gs = speedKt;
        r.tas = speedKt;
        if (kind == Kind::takeOff || kind == Kind::landing) {
            // North along a runway through the centre; lift-off or touchdown at the data time
            // 1300 s, which the measured ticks play.
            const double sinceEvent = t - 1300;
            r.airborne = kind == Kind::takeOff ? sinceEvent > 0 : sinceEvent < 0;
            if (kind == Kind::takeOff) {
                r.gs = std::clamp(160 + sinceEvent * 1.5, 15.0, 200.0);
            } else {
                r.gs = r.airborne ? 150 : std::max(20.0, 150 - sinceEvent * 2);
            }
            r.tas = r.gs;
            const double alongNm = sinceEvent * r.gs / 3600.0;
            r.lat = centreLat + alongNm / 60.0;
            r.lon = centreLon;
            r.alt = r.airborne ? kFieldFt + std::fabs(sinceEvent) * (kind == Kind::takeOff ? 30 : 12) : 0;
            r.vs = kind == Kind::takeOff ? (r.airborne ? 1800 : 0) : (r.airborne ? -700 : 0);
            r.track = 0;
            return r;
        }
        const double angle = phase + t * speedKt / 3600.0 / radiusNm;
        r.lat = centreLat + radiusNm * std::cos(angle) / 60.0;
        r.lon = centreLon + radiusNm * std::sin(angle) / 60.0 / std::cos(centreLat * kDegToRad);
        r.track = std::fmod((angle * kRadToDeg) + 90.0 + 360.0, 360.0);
        r.airborne = kind == Kind::air;
        r.alt = r.airborne ? altFt : 0;
        return r;
    }
};

struct Scene {
    DiscardingLink link;
    ReportBatch batch;
    std::unique_ptr<TrafficEngine> engine;
    std::vector<Track> tracks; // index i: aircraft id 20001 + i
    std::uint32_t nextObject = 100;
    std::size_t reported = 0; // the first aircraft that the data service reports

    // The data service's time of this tick; a report of time t is due 30 s later.
    double dataTime() const { return 1000 + engine->engineTick / 100.0; }

    LiveAcReport report(std::size_t i, double t, EngineTick playTick) const {
        LiveAcReport r;
        r.acId = 20001 + static_cast<std::int32_t>(i);
        r.flightInfo.callsign = "KLM" + std::to_string(1000 + i);
        r.flightInfo.icaoType = "B738";
        r.reportTime = t;
        r.pos = tracks[i].at(t);
        r.pos.playTick = playTick;
        return r;
    }
    // One held batch of every reported aircraft at this moment, due 30 s later.
    void offerBatch() {
        std::lock_guard lock(batch.reportBatchMutex);
        if (!batch.heldBatch.empty()) {
            return;
        }
        for (std::size_t i = 0; i < reported; ++i) {
            batch.heldBatch.push_back(report(i, dataTime(), engine->engineTick + 3000));
        }
    }
    // The simulator's answers: every creation confirmed, ground data for the low aircraft.
    void answer(bool groundData) {
        for (std::int32_t id : link.created) {
            link.events.push_back({nextObject++, static_cast<std::uint32_t>(id), 0,
                                   gf_isLiveId(id) ? SimEventKind::liveCreated : SimEventKind::staticCreated,
                                   0, 3000});
        }
        link.created.clear();
        if (!groundData) {
            return;
        }
        for (const LiveAc& ac : engine->liveAcs) {
            if (ac.objectId != 0 && ac.alt - kFieldFt < 2500) {
                const double above = std::max(0.0, ac.alt - kFieldFt);
                link.events.push_back(
                    {ac.objectId, above < 7.5 ? 1u : 0u, 0, SimEventKind::groundData, kFieldFt, above});
            }
        }
    }
    // One tick of the run as the main loop drives it, with the reader's batch every 2 s.
    void step() {
        if (engine->engineTick % 200 == 0) {
            offerBatch();
        }
        answer(engine->engineTick % 20 == 0);
        engine->tick();
    }
};

void lf_referenceData() {
    g_knownTypes = {"B738"};
    g_largeTypes = {"B738"};
    std::list<LiveryData> liveries{{"KLM", "B738", "KLM B738", "", 0, false}};
    gf_publishLiveryTables(gf_buildLiveryTables(liveries));
}

// 300 live: 240 circling in the air, 58 taxiing in circles, one take-off, one landing.
std::vector<Track> lf_tracks300() {
    std::vector<Track> tracks;
    for (int i = 0; i < 300; ++i) {
        Track t;
        if (i < 240) {
            t.radiusNm = 5 + (i % 20);
            t.altFt = 3000 + (i % 30) * 500;
            t.speedKt = 200 + (i % 10) * 10;
        } else if (i < 298) {
            t.kind = Track::Kind::ground;
            t.radiusNm = 0.2 + (i % 5) * 0.05;
            t.speedKt = 12 + (i % 4) * 2;
            t.centreLat = kUserLat + (i % 7) * 0.02;
        } else {
            t.kind = i == 298 ? Track::Kind::takeOff : Track::Kind::landing;
            t.centreLat = kUserLat + 0.1;
        }
        t.phase = i * 0.37;
        tracks.push_back(t);
    }
    return tracks;
}

// 500 live at a busy hub: 200 taxiing in circles within a mile or two of it, two take-offs and
// two landings, 74 circling low around it (below 2500 ft) and 222 higher up.
std::vector<Track> lf_tracks500() {
    std::vector<Track> tracks;
    for (int i = 0; i < 500; ++i) {
        Track t;
        if (i < 200) {
            t.kind = Track::Kind::ground;
            t.radiusNm = 0.1 + (i % 5) * 0.05;
            t.speedKt = 8 + (i % 4) * 3;
            t.centreLat = kUserLat + (i % 10) * 0.004;
            t.centreLon = kUserLon + (i / 10 % 10) * 0.006;
        } else if (i < 204) {
            t.kind = i % 2 == 0 ? Track::Kind::takeOff : Track::Kind::landing;
            t.centreLat = kUserLat + 0.1;
            t.centreLon = kUserLon + (i - 200) * 0.01;
        } else if (i < 278) {
            t.radiusNm = 3 + (i % 8);
            t.altFt = 1500 + (i % 10) * 100;
            t.speedKt = 160 + (i % 5) * 10;
        } else {
            t.radiusNm = 8 + (i % 20);
            t.altFt = 3000 + (i % 30) * 500;
            t.speedKt = 200 + (i % 10) * 10;
        }
        t.phase = i * 0.37;
        tracks.push_back(t);
    }
    return tracks;
}

std::unique_ptr<Scene> lf_scene(int liveCount) {
    lf_referenceData();
    MAX_LIVE_SEL.value = 500;
    auto scene = std::make_unique<Scene>();
    scene->engine = std::make_unique<TrafficEngine>(scene->link, gf_realEngineClock(), scene->batch);
    TrafficEngine& engine = *scene->engine;
    engine.slots.motion = std::make_shared<LiveMotion>();
    scene->batch.acceptReports = true;
    scene->tracks = liveCount > 300 ? lf_tracks500() : lf_tracks300();
    // Ten at a time, each with its first reports at once, so that no creation queue overflows.
    for (std::size_t first = 0; first < scene->tracks.size(); first += 10) {
        for (std::size_t i = first; i < first + 10; ++i) {
            for (int k = 0; k < 5; ++k) {
                const double time = scene->dataTime() - 27 + k * 10;
                LiveAcReport r = scene->report(i, time, engine.engineTick + 300 + k * 1000);
                engine.applyReport(r);
            }
        }
        scene->reported = first + 10;
        for (int n = 0; n < 600; ++n) {
            scene->step();
        }
    }
    // 500 statics and 50 aircraft waiting in the buffer.
    for (int i = 0; i < 500; ++i) {
        StaticAc parked;
        parked.acId = engine.nextStaticId();
        parked.objectId = scene->nextObject++;
        parked.simStatus = SimStatus::active;
        parked.standLat = kUserLat + (i % 25) * 0.0005;
        parked.standLon = kUserLon + (i / 25) * 0.0005;
        parked.identity.callsign = "S" + std::to_string(i) + "*";
        engine.staticAcs.push_back(parked);
    }
    for (int i = 0; i < 50; ++i) {
        LiveAcReport r;
        r.acId = 40001 + i;
        r.flightInfo.callsign = "DLH" + std::to_string(100 + i);
        r.flightInfo.icaoType = "B738";
        r.reportTime = 1000;
        r.pos.airborne = true;
        r.pos.alt = 10000;
        r.pos.lat = kUserLat + 0.2;
        r.pos.lon = kUserLon;
        // Due in a year: placed in the list as the intake made it, which would refuse that report.
        r.pos.playTick = 100LL * 3600 * 24 * 365;
        AcTypeData type = gf_aircraftTypeData(r.flightInfo);
        type.acId = r.acId;
        engine.liveAcs.emplace_back(r.pos, type, r.reportTime);
    }
    // Settle into the steady state: batches every 2 s keep every aircraft reported.
    for (int n = 0; n < 6000; ++n) {
        scene->step();
    }
    return scene;
}

double lf_mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) {
        sum += x;
    }
    return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

// The floor: the positions of the same records copied, one addition per motion field.
void lf_barePass(TrafficEngine& engine, std::vector<AiPositionUpdate>& out) {
    out.clear();
    for (LiveAc& ac : engine.liveAcs) {
        ac.lat += ac.latStep;
        ac.lon += ac.lonStep;
        ac.pitch += ac.pitchStep;
        ac.bank += ac.bankStep;
        ac.heading += ac.headingStep;
        ac.alt += ac.altStep;
        out.push_back(
            {ac.lat, ac.lon, ac.pitch, ac.bank, ac.heading, ac.alt, ac.vsOut, ac.speedOut, ac.objectId});
    }
    for (const StaticAc& ac : engine.staticAcs) {
        out.push_back({ac.standLat, ac.standLon, 0, 0, ac.standHeading, 0, 0, 0, ac.objectId});
    }
}

void BM_EngineTick(benchmark::State& state) {
    auto scene = lf_scene(static_cast<int>(state.range(0)));
    std::vector<double> ticks;
    ticks.reserve(200000);
    for (auto _ : state) {
        state.PauseTiming();
        if (scene->engine->engineTick % 200 == 0) {
            scene->offerBatch();
        }
        scene->answer(scene->engine->engineTick % 20 == 0);
        state.ResumeTiming();
        const auto start = Clock::now();
        scene->engine->tick();
        ticks.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::size_t active = 0;
    for (const LiveAc& ac : scene->engine->liveAcs) {
        active += ac.simStatus == SimStatus::active ? 1 : 0;
    }
    // The bare pass over the same records, timed the same way.
    std::vector<AiPositionUpdate> copied;
    copied.reserve(1024);
    std::vector<double> bare;
    for (int i = 0; i < 2000; ++i) {
        const auto start = Clock::now();
        lf_barePass(*scene->engine, copied);
        benchmark::DoNotOptimize(copied.data());
        bare.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::vector<double> sorted = ticks;
    std::sort(sorted.begin(), sorted.end());
    const double p99 = sorted.empty() ? 0.0 : sorted[sorted.size() * 99 / 100];
    state.counters["tick_share"] = lf_mean(ticks) / 0.010;
    state.counters["tick_share_p99"] = p99 / 0.010;
    state.counters["x_floor"] = lf_mean(bare) > 0 ? lf_mean(ticks) / lf_mean(bare) : 0.0;
    state.counters["active_live"] = static_cast<double>(active);
}
BENCHMARK(BM_EngineTick)->Arg(300)->Arg(500)->Unit(benchmark::kMicrosecond)->Iterations(20000);

// The once-a-second check of moving aircraft against the statics under them (on when
// COLLISION_LIVE_PARKED_GND is), with every ground aircraft of the busy hub moved since its last
// check. Counters: ms, one check; x_walk, the check against the walk it replaces (every moving
// aircraft's distance to every static), measured in the same run.
void BM_MovingOverStatics(benchmark::State& state) {
    auto scene = lf_scene(500);
    TrafficEngine& engine = *scene->engine;
    std::vector<LiveAc*> moving;
    for (LiveAc& ac : engine.liveAcs) {
        if (ac.simStatus == SimStatus::active && ac.onGround &&
            (ac.phase == FlightPhase::taxi || ac.phase == FlightPhase::parking)) {
            moving.push_back(&ac);
        }
    }
    const auto restore = [&] {
        for (LiveAc* ac : moving) {
            ac->lastCheckedPos = LatLon{0, 0};
        }
        for (StaticAc& ac : engine.staticAcs) {
            ac.simStatus = SimStatus::active;
        }
        engine.removalQueue.clear();
    };
    std::vector<double> checks;
    for (auto _ : state) {
        state.PauseTiming();
        restore();
        state.ResumeTiming();
        const auto start = Clock::now();
        lf_checkMovingOverStatics(engine);
        checks.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::vector<double> walks;
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        std::size_t near = 0;
        for (const LiveAc* ac : moving) {
            for (const StaticAc& other : engine.staticAcs) {
                near += gf_distanceNm(LatLon{other.standLat, other.standLon}, LatLon{ac->lat, ac->lon}) <
                                1.1 * (ac->radiusNm + other.radiusNm)
                            ? 1
                            : 0;
            }
        }
        benchmark::DoNotOptimize(near);
        walks.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["moving"] = static_cast<double>(moving.size());
    state.counters["ms"] = lf_mean(checks) * 1000;
    state.counters["x_walk"] = lf_mean(walks) > 0 ? lf_mean(checks) / lf_mean(walks) : 0.0;
}
BENCHMARK(BM_MovingOverStatics)->Unit(benchmark::kMicrosecond)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
