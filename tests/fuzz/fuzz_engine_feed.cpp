// Feeds arbitrary bytes to the traffic engine as report batches, simulator events and ticks, with
// the live motion installed and a simulator that confirms what the engine creates. Every
// position the engine hands to the link must be finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "core/settings.h"
#include "engine/engine.h"
#include "engine/live_motion.h"
#include "liveries/livery_index.h"
#include "refdata/dbase.h"
#include "simlink/fake_sim_link.h"

namespace {

using namespace vrn;

// Turns the input bytes into a sequence of actions on a traffic engine joined to a fake simulator.
// Each input gets a new engine, loaded with three base flights, and then mixes direct reports,
// held batches, simulator events, link states and runs of ticks until the bytes or the step limit
// run out. After each tick the harness answers creations and removals as a simulator would and
// checks the positions sent. The reference tables filled here are process-wide and never changed
// by the harness afterwards, so they are built once.
void lf_setUpOnce() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    g_knownTypes = {"B738", "A320", "B772", "EC35", "C172"};
    g_largeTypes = {"A320", "B738"};
    g_heavyTypes = {"B772"};
    g_rotorcraftTypes = {"EC35"};
    // The one registration on record; lf_report uses it by name, so that some reports meet this
    // entry and others a random text.
    g_regRecords["PH-BXA"] = RegRecord{"KLM", "B738", "", false};
    // B772 and C172 are known types without a livery here, so reports can also ask for aircraft
    // that have no title of their own type.
    std::list<LiveryData> liveries{{"KLM", "B738", "KLM B738", "", 0, false},
                                   {"ZZZ", "B738", "Generic B738", "", 0, false},
                                   {"ZZZ", "A320", "Generic A320", "", 0, false},
                                   {"HEL", "EC35", "Heli EC35", "", 0, false}};
    gf_publishLiveryTables(gf_buildLiveryTables(liveries));
    MATCHING_DEPTH.value = 4;
}

const char* const kCallsigns[] = {"KLM1", "KLM1_", "KLM22", "", "@@@@@@@@", "DLH400", "X", "VERYLONGCALL"};
// ZZZZ and the empty text are missing from the known types, which exercises reports of an unknown
// or absent type.
const char* const kTypes[] = {"B738", "A320", "B772", "EC35", "C172", "ZZZZ", ""};

// Mixes four kinds of number: the whole finite range, moderate values, small integers that often
// hit zero or repeat, and NaN. NaN needs a case of its own because the provider's floating-point
// calls return only finite values.
double lf_value(FuzzedDataProvider& data) {
    switch (data.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        return data.ConsumeFloatingPoint<double>();
    case 1:
        return data.ConsumeFloatingPointInRange<double>(-1000.0, 1000.0);
    case 2:
        return static_cast<double>(data.ConsumeIntegralInRange<int>(-5, 5));
    default:
        return std::nan("");
    }
}

LiveAcReport lf_report(FuzzedDataProvider& data, EngineTick tick) {
    LiveAcReport r;
    // Six ids, the first three shared with the base flights, so reports often continue, contradict
    // or rename an aircraft that the engine already has.
    r.acId = 10001 + data.ConsumeIntegralInRange<int>(0, 5);
    r.flightInfo.callsign =
        kCallsigns[data.ConsumeIntegralInRange<std::size_t>(0, std::size(kCallsigns) - 1)];
    r.flightInfo.icaoType = kTypes[data.ConsumeIntegralInRange<std::size_t>(0, std::size(kTypes) - 1)];
    if (data.ConsumeBool()) {
        r.flightInfo.registration = data.ConsumeBool() ? "PH-BXA" : data.ConsumeRandomLengthString(8);
    }
    if (data.ConsumeBool()) {
        r.flightInfo.origin = data.ConsumeBool() ? "AMS" : "DUS";
        r.flightInfo.destination = data.ConsumeBool() ? "LHR" : "AMS";
    }
    // Whole or half seconds from 1000 to 1400, a range that overlaps the base flights' 1000 to
    // 1110, so repeated and out-of-order times are common.
    r.reportTime = 1000.0 + data.ConsumeIntegralInRange<int>(0, 400) * (data.ConsumeBool() ? 1.0 : 0.5);
    // About one report in 16 gets an arbitrary time. When the bytes run out, the provider returns
    // the lower bound of a range, so a report built from an exhausted input takes this branch too.
    if (data.ConsumeIntegralInRange<int>(0, 15) == 0) {
        r.reportTime = lf_value(data);
    }
    r.pos.lat = 51.0 + data.ConsumeFloatingPointInRange<double>(-0.2, 0.2);
    r.pos.lon = 6.0 + data.ConsumeFloatingPointInRange<double>(-0.2, 0.2);
    r.pos.airborne = data.ConsumeBool();
    r.pos.alt = r.pos.airborne ? data.ConsumeFloatingPointInRange<double>(0, 40000) : 0.0;
    r.pos.gs = data.ConsumeFloatingPointInRange<double>(0, 600);
    // Copied before the extreme values are dealt out, so tas stays plausible even when gs is
    // replaced below.
    r.pos.tas = r.pos.gs;
    r.pos.track = data.ConsumeFloatingPointInRange<double>(0, 360);
    r.pos.vs = data.ConsumeFloatingPointInRange<double>(-6000, 6000);
    if (data.ConsumeIntegralInRange<int>(0, 15) == 0) {
        // Extreme values anywhere.
        switch (data.ConsumeIntegralInRange<int>(0, 4)) {
        case 0:
            r.pos.lat = lf_value(data);
            break;
        case 1:
            r.pos.gs = lf_value(data);
            break;
        case 2:
            r.pos.track = lf_value(data);
            break;
        case 3:
            r.pos.vs = lf_value(data);
            break;
        default:
            r.pos.alt = lf_value(data);
        }
    }
    if (data.ConsumeBool()) {
        r.pos.bank = data.ConsumeFloatingPointInRange<double>(-0.5, 0.5);
        // Up to just under a full turn in radians, unlike track, which runs to 360 degrees.
        r.pos.trueHeading = data.ConsumeFloatingPointInRange<double>(0, 6.28);
        r.pos.hasHeading = true;
    }
    // At 100 ticks a second, the rate lf_track uses, this is from 5 s overdue to 60 s ahead.
    r.pos.playTick = tick + data.ConsumeIntegralInRange<std::int32_t>(-500, 6000);
    return r;
}

SimEvent lf_event(FuzzedDataProvider& data, const TrafficEngine& engine) {
    SimEvent e;
    e.kind = static_cast<SimEventKind>(data.ConsumeIntegralInRange<std::uint32_t>(0, 6));
    e.objectId = data.ConsumeIntegralInRange<std::uint32_t>(0, 40);
    // Purely random ids would seldom match an aircraft, so about half of the events name one that
    // the engine holds. The check for an empty list also keeps size() - 1 from wrapping round.
    if (data.ConsumeBool() && !engine.liveAcs.empty()) {
        const LiveAc& ac =
            engine.liveAcs[data.ConsumeIntegralInRange<std::size_t>(0, engine.liveAcs.size() - 1)];
        // Sometimes the right aircraft id comes with a foreign object id, so the engine also sees
        // pairs that do not belong together.
        e.objectId = data.ConsumeBool() ? ac.objectId : e.objectId;
        e.aircraftId = static_cast<std::uint32_t>(ac.acId);
    } else {
        e.aircraftId = data.ConsumeIntegral<std::uint32_t>();
    }
    if (e.kind == SimEventKind::groundData) {
        e.aircraftId = data.ConsumeIntegralInRange<std::uint32_t>(0, 1);
    }
    e.a = lf_value(data);
    e.b = lf_value(data);
    return e;
}

// A plausible track of one flight: reports 10 to 30 s apart along its course, due in order.
void lf_track(FuzzedDataProvider& data, TrafficEngine& engine) {
    LiveAcReport r = lf_report(data, engine.engineTick);
    r.pos.playTick = engine.engineTick + 100;
    const int count = data.ConsumeIntegralInRange<int>(2, 8);
    const double step = data.ConsumeIntegralInRange<int>(10, 30);
    for (int i = 0; i < count; ++i) {
        LiveAcReport next = r;
        next.reportTime = r.reportTime + i * step;
        // Due times advance by 100 ticks per second of report time, so the reports fall due at the
        // spacing they were made: a step of 10 s is 1000 ticks.
        next.pos.playTick = r.pos.playTick + static_cast<EngineTick>(i * step * 100);
        // Knots times seconds over 3600 are nautical miles, and 60 of those make a degree of
        // latitude. At 360 knots a step of 10 s is 1 mile, or 1/60 degree.
        next.pos.lat = r.pos.lat + i * step * next.pos.gs / 3600.0 / 60.0;
        engine.applyReport(next);
    }
}

// Three plausible flights that every input starts from, so that the bytes work on aircraft that
// are being created and moved: one climbing out, one arriving, one taxiing.
void lf_baseTraffic(TrafficEngine& engine) {
    struct Flight {
        std::int32_t acId;
        const char* callsign;
        bool airborne;
        double gs;
        double alt;
        double vs;
    };
    for (const Flight& f :
         {Flight{10001, "KLM1", true, 250, 5000, 1500}, Flight{10002, "KLM22", true, 160, 1500, -800},
          Flight{10003, "DLH400", false, 15, 0, 0}}) {
        for (int i = 0; i < 12; ++i) {
            LiveAcReport r;
            r.acId = f.acId;
            r.flightInfo.callsign = f.callsign;
            r.flightInfo.icaoType = "B738";
            r.reportTime = 1000.0 + i * 10;
            r.pos.airborne = f.airborne;
            r.pos.gs = f.gs;
            r.pos.tas = f.gs;
            // Reports are 10 s apart, so i / 6 is the time in minutes and vs is in feet per
            // minute. The climb gains 250 ft per report; the arrival falls from 1500 ft to about
            // 33 ft at the last one and so stays above the ground.
            r.pos.alt = std::max(0.0, f.alt + f.vs * i / 6);
            r.pos.vs = f.vs;
            // The flights start 0.05 degrees apart, which is 3 nautical miles, and then move north
            // at their own speed.
            r.pos.lat = 51.1 + (f.acId - 10001) * 0.05 + i * 10 * f.gs / 3600.0 / 60.0;
            r.pos.lon = 6.1;
            r.pos.playTick = 100 + i * 1000;
            engine.applyReport(r);
        }
    }
}

// isfinite rejects NaN and both infinities, so one bad field is enough to fail the update.
bool lf_finite(const AiPositionUpdate& p) {
    return std::isfinite(p.latitude) && std::isfinite(p.longitude) && std::isfinite(p.pitch) &&
           std::isfinite(p.bank) && std::isfinite(p.heading) && std::isfinite(p.altitude) &&
           std::isfinite(p.verticalSpeed) && std::isfinite(p.trueAirspeed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    lf_setUpOnce();
    FuzzedDataProvider data(bytes, size);
    FakeSimLink link;
    // The user sits in the middle of the area from which lf_report draws its positions, with the
    // base flights close by.
    link.userState.latitude = 51.0;
    link.userState.longitude = 6.0;
    link.onGround = data.ConsumeBool();
    ReportBatch batch;
    batch.acceptReports = true;
    // The link and the batch are declared before the engine that works on them, so they are
    // destroyed after it.
    TrafficEngine engine(link, gf_realEngineClock(), batch);
    engine.slots.motion = std::make_shared<LiveMotion>();
    lf_baseTraffic(engine);
    // Starts above the object ids 0 to 40 that lf_event makes up, so an invented id does not hit a
    // confirmed object by chance.
    std::uint32_t nextObject = 100;
    int steps = 0;
    // At most 399 steps of up to 400 ticks, which bounds the time that a long input can take.
    while (data.remaining_bytes() > 0 && ++steps < 400) {
        switch (data.ConsumeIntegralInRange<int>(0, 6)) {
        case 6:
            lf_track(data, engine);
            break;
        case 0: {
            LiveAcReport r = lf_report(data, engine.engineTick);
            engine.applyReport(r);
            break;
        }
        case 1: {
            // The batch is guarded by its own mutex. The braces of the case release it before a
            // later step can tick the engine.
            std::lock_guard lock(batch.reportBatchMutex);
            const int n = data.ConsumeIntegralInRange<int>(1, 6);
            for (int i = 0; i < n; ++i) {
                batch.heldBatch.push_back(lf_report(data, engine.engineTick));
            }
            break;
        }
        case 2:
            link.simulate(lf_event(data, engine));
            break;
        case 3:
            link.onGround = data.ConsumeBool();
            link.lockBusy = data.ConsumeIntegralInRange<int>(0, 7) == 0;
            break;
        // Both 4 and 5 end up here, so time passes twice as often as any other single action
        // happens.
        default: {
            const int ticks = data.ConsumeIntegralInRange<int>(1, 400);
            for (int i = 0; i < ticks; ++i) {
                engine.tick();
                // The simulator confirms every creation the engine sends.
                for (const CreateRequest& request : link.creations) {
                    const bool live = gf_isLiveId(request.aircraftId);
                    // The answer comes after the tick that asked for it, under a new object id,
                    // and its kind follows from whether the aircraft id is a live one.
                    link.simulate({nextObject++, static_cast<std::uint32_t>(request.aircraftId), 0,
                                   live ? SimEventKind::liveCreated : SimEventKind::staticCreated, 0, 3000});
                }
                for (std::uint32_t removed : link.removals) {
                    link.simulate({removed, 0, 0, SimEventKind::objectRemoved, 0, 0});
                }
                for (const auto& sent : link.sentBatches) {
                    for (const AiPositionUpdate& p : sent) {
                        if (!lf_finite(p)) {
                            // The trap ends the process, which makes the fuzzer keep the input
                            // that led here.
                            __builtin_trap();
                        }
                    }
                }
                // Cleared after each tick, so that a creation is confirmed once and not again
                // under another object id, and a sent position is checked once.
                link.creations.clear();
                link.removals.clear();
                link.sentBatches.clear();
                link.clientEvents.clear();
                link.requests.clear();
                link.failed = false;
            }
        }
        }
    }
    return 0;
}
