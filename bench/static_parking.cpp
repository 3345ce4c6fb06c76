// The static-parking calculation and the renewal's adjustment at airports of 400, 1,000 and 2,000
// overlapping stands with parked-traffic reports for 3/8 of them (the answer in memory, the log
// discarded), as a ratio to the bare scan of the same data in the same run: a slot test of every
// option per offset and pass, which no calculation can skip. Goal: at most 3x at every size, so
// that the cost grows with the stands and not with stands times reports. Both run inside one
// main-loop pass, where more than 100 ms restarts the tick grid and live aircraft jump: the time
// at 2,000 stands is printed as ms_2000 (goal at most 20 ms), and the share of those 100 ms too.
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/geo.h"
#include "core/settings.h"
#include "engine/engine.h"
#include "engine/static_parking.h"
#include "refdata/dbase.h"
#include "simlink/fake_sim_link.h"
#include "stands/park_airport.h"

namespace {

using namespace vrn;
using Clock = std::chrono::steady_clock;

constexpr double kLat = 51.28;
constexpr double kLon = 6.76;
constexpr double kMetreLat = 1.0 / 111194.9266;
constexpr int kPasses = 4;

double lf_seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Stands in rows of 20, 35 m apart with 20 m radii, so that neighbours overlap. Each stand has
// options on every third weekday and a few sparse half-hours, real and soft, so that no pass
// alone reaches the wanted number.
std::vector<Stand> lf_stands(int count) {
    std::vector<Stand> stands;
    for (int i = 0; i < count; ++i) {
        Stand stand("S" + std::to_string(i + 1), {}, kLat + (i / 20) * 35.0 * kMetreLat,
                    kLon + (i % 20) * 35.0 * kMetreLat * 1.6, 0.5, 20.0, false, false, false);
        for (int k = 0; k < 6; ++k) {
            StandOption o;
            o.airline = "KLM";
            o.type = "B738";
            o.reg = "PH-" + std::to_string(i * 10 + k);
            o.name1 = "KLM" + std::to_string(i * 10 + k);
            o.day = 1 + (i + k * 3) % 7;
            o.halfHours = std::uint64_t{1} << ((i * 7 + k * 11) % 48);
            o.real = k % 2 == 0;
            o.seq = k + 1;
            stand.options.push_back(o);
        }
        stands.push_back(std::move(stand));
    }
    std::int32_t number = 0;
    for (Stand& s : stands) {
        s.number = ++number;
    }
    gf_findOverlaps(stands);
    return stands;
}

std::vector<ParkedAcReport> lf_reports(const std::vector<Stand>& stands) {
    std::vector<ParkedAcReport> reports;
    const int count = static_cast<int>(stands.size()) * 3 / 8;
    for (int i = 0; i < count; ++i) {
        const Stand& s = stands[static_cast<std::size_t>(i * 2 + 1)];
        ParkedAcReport r;
        r.acId = 5000000 + i;
        r.flightInfo.airline = "DLH";
        r.flightInfo.icaoType = "A320";
        r.flightInfo.callsign = "DLH" + std::to_string(i);
        r.flightInfo.registration = "D-A" + std::to_string(i);
        r.lat = s.lat;
        r.lon = s.lon;
        r.slot = i % 40;
        r.standName = s.id;
        reports.push_back(r);
    }
    return reports;
}

struct Bench {
    FakeSimLink link;
    TrafficEngine engine{link};
    StaticParking parking;
    std::vector<Stand> stands;
    std::vector<ParkedAcReport> reports;

    explicit Bench(int count) : stands(lf_stands(count)), reports(lf_reports(stands)) {
        g_wingspans["B738"] = 18.0 / 1852.0;
        g_wingspans["A320"] = 17.0 / 1852.0;
        MAX_PARK_SEL.value = 1000;
        CUSTOM_PARKING_PERCENTAGE.value = -1;
        parking_percentage.value = 100;
        MAX_FIT.value = 47;
        WEEK.value = true;
        PARK_SOFT.value = true;
        RT_PARKTRAFFIC_ONLY.value = false;
        engine.timeOfWeek.store(gf_packTimeOfWeek(3, 20));
        engine.parkAirport.icao = "EDDL";
        parking.requestParkedTraffic = [this](std::vector<ParkedAcReport>& out) {
            out = reports;
            return true;
        };
        parking.takeSeenTraffic = [](TrafficEngine&) {};
    }

    // The work no calculation can skip.
    double floor() const {
        double sink = 0.0;
        const std::int32_t maxFit = MAX_FIT.value.load();
        for (int pass = 0; pass < kPasses; ++pass) {
            for (std::int32_t offset = 0; offset <= maxFit; ++offset) {
                const std::int32_t slot = (20 - offset + 48) % 48;
                for (const Stand& s : stands) {
                    for (const StandOption& o : s.options) {
                        sink += static_cast<double>((o.halfHours >> slot) & 1u);
                    }
                }
            }
        }
        return sink;
    }

    // The stands as loaded, before a calculation.
    void reset() {
        engine.parkStands.stands = stands;
        engine.staticAcs.clear();
    }
    void calculate() { lf_calcStaticParking(engine, parking); }

    // The plan of the calculation, standing as active statics.
    std::vector<StaticAc> standing() {
        reset();
        calculate();
        std::vector<StaticAc> statics;
        std::int32_t id = 0;
        for (const ParkCandidate& c : engine.toParkStack) {
            const Stand& s = engine.parkStands.stands[static_cast<std::size_t>(c.standNumber - 1)];
            FlightInfo identity;
            identity.airline = c.airline;
            identity.icaoType = c.type;
            identity.callsign = (c.firstNameFirst || c.name2.empty() ? c.name1 : c.name2) + "*";
            identity.name1 = c.name1;
            identity.name2 = c.name2;
            identity.registration = c.registration;
            AcTypeData type = gf_aircraftTypeData(identity);
            type.acId = ++id;
            StaticAc ac(type, c.standNumber, StandPosition{s.lat, s.lon, s.heading}, false);
            ac.candidateKind = c.candidateKind;
            ac.parkedTrafficId = c.parkedTrafficId;
            ac.parkSlot = gf_parkSlotBefore({3, 20}, c.halfHoursAgo);
            ac.simStatus = SimStatus::active;
            ac.objectId = static_cast<std::uint32_t>(1000 + id);
            statics.push_back(std::move(ac));
        }
        return statics;
    }
};

Bench& lf_bench(int count) {
    static std::map<int, std::unique_ptr<Bench>> benches;
    auto& bench = benches[count];
    if (!bench) {
        bench = std::make_unique<Bench>(count);
    }
    return *bench;
}

void lf_report(benchmark::State& state, double work, double floor, std::int64_t runs) {
    const double seconds = runs > 0 ? work / static_cast<double>(runs) : 0.0;
    state.counters["x_floor"] = floor > 0.0 ? work / floor : 0.0;
    state.counters["share_of_100ms"] = seconds / 0.1;
    if (state.range(0) == 2000) {
        state.counters["ms_2000"] = seconds * 1000.0;
    }
}

// The airport sizes, each timed by the work alone.
void lf_sizes(benchmark::internal::Benchmark* bench) {
    bench->Arg(400)->Arg(1000)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
}

void BM_StaticParkingCalculation(benchmark::State& state) {
    Bench& b = lf_bench(static_cast<int>(state.range(0)));
    double work = 0.0;
    double floor = 0.0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        b.reset();
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(b.floor());
        const auto t1 = Clock::now();
        b.calculate();
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(b.engine.toParkStack.size());
        floor += lf_seconds(t1 - t0);
        work += lf_seconds(t2 - t1);
        ++runs;
        state.SetIterationTime(lf_seconds(t2 - t1));
    }
    state.counters["planned"] = static_cast<double>(b.engine.toParkStack.size());
    lf_report(state, work, floor, runs);
}
BENCHMARK(BM_StaticParkingCalculation)->Apply(lf_sizes);

void BM_StaticParkingAdjustment(benchmark::State& state) {
    Bench& b = lf_bench(static_cast<int>(state.range(0)));
    const std::vector<StaticAc> statics = b.standing();
    const std::vector<Stand> planned = b.engine.parkStands.stands;
    double work = 0.0;
    double floor = 0.0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        b.engine.staticAcs = statics;
        b.engine.parkStands.stands = planned;
        b.engine.removalQueue.clear();
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(b.floor());
        const auto t1 = Clock::now();
        lf_parkingAdjustments(b.engine, b.parking, false);
        const auto t2 = Clock::now();
        floor += lf_seconds(t1 - t0);
        work += lf_seconds(t2 - t1);
        ++runs;
        state.SetIterationTime(lf_seconds(t2 - t1));
    }
    state.counters["standing"] = static_cast<double>(statics.size());
    lf_report(state, work, floor, runs);
}
BENCHMARK(BM_StaticParkingAdjustment)->Apply(lf_sizes);

} // namespace

BENCHMARK_MAIN();
