// Random report sequences for one live aircraft, played tick by tick on a fresh engine with the
// live motion: the tick never throws, positions and attitudes stay finite and bounded, and the
// aircraft is either active with reports or removed.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/settings.h"
#include "engine/engine.h"
#include "engine/live_motion.h"
#include "engine/motion_geometry.h"
#include "simlink/fake_sim_link.h"

namespace {

using namespace vrn;

// Turns the input bytes into one aircraft's starting state and up to 64 reports, and runs the
// engine between them under a clock that stands still. The byte reader supplies each choice in a
// fixed order, so the same input replays the same flight. After each tick a simple ground model
// reports height and contact back through the fake link, and the invariants are then checked on
// the live aircraft. Position, time and tick count carry over from one report to the next.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    // Past the end this yields 0 without advancing, so a report begun on the last bytes can still
    // be completed; range() then returns its low bound.
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
    // A value in [low, high] from two bytes.
    double range(double low, double high) { return low + (high - low) * word() / 65535.0; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Time never moves and sleeping returns at once, so progress comes from the explicit tick() calls
// and not from the machine's speed.
class FixedClock : public EngineClock {
public:
    std::chrono::steady_clock::time_point now() const override {
        return std::chrono::steady_clock::time_point{};
    }
    void sleepFor(std::chrono::nanoseconds) override {}
};

// Field elevation in feet, shared by the parking airport, the starting altitude and the ground
// model; these must agree or an aircraft would start above or below its own ground.
constexpr double kField = 100;
constexpr std::uint32_t kObject = 77;

void lf_check(const TrafficEngine& engine) {
    for (const LiveAc& ac : engine.liveAcs) {
        const bool finite = std::isfinite(ac.lat) && std::isfinite(ac.lon) && std::isfinite(ac.alt) &&
                            std::isfinite(ac.pitch) && std::isfinite(ac.bank) && std::isfinite(ac.heading);
        // Latitude and longitude are in degrees, the attitude angles in radians. Longitude is
        // half-open, so 180 itself must have been wrapped to -180, while a heading of exactly 2 pi
        // is accepted.
        const bool bounded = std::fabs(ac.lat) <= 90 && ac.lon >= -180 && ac.lon < 180 && ac.heading >= 0 &&
                             ac.heading <= 2 * kPi && std::fabs(ac.pitch) <= kPi / 2 &&
                             std::fabs(ac.bank) <= 2 * kPi;
        // Having no reports left is a failure just for an active aircraft; in other states the
        // list may be empty.
        const bool alive = ac.simStatus != SimStatus::active || !ac.reports.empty();
        if (!finite || !bounded || !alive) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    FakeSimLink link;
    FixedClock clock;
    ReportBatch batch;
    TrafficEngine engine(link, clock, batch);
    engine.slots.motion = std::make_shared<LiveMotion>();
    LIGHT_AIRCRAFT.value = true;
    HELICOPTERS.value = true;
    HIGH_PERF_AIRCRAFT.value = true;
    // One input bit decides whether a parking airport is set, so the motion is run both with and
    // without one.
    if (in.byte() & 1) {
        engine.parkAirport.icao = "EDDL";
        engine.parkAirport.lat = 51.28;
        engine.parkAirport.lon = 6.76;
        engine.parkAirport.elevationFt = kField;
    }
    engine.userStateCopy.latitude = 51.5;
    engine.userStateCopy.longitude = 7.0;

    // The aircraft, active from the start at a position of the input's choice.
    const bool airborne = in.byte() & 1;
    PosReport first;
    first.lat = in.range(-90, 90);
    first.lon = in.range(-180, 180);
    first.airborne = airborne;
    first.alt = airborne ? in.range(0, 40000) : 0;
    first.gs = in.range(0, 500);
    first.playTick = 10;
    FlightInfo info;
    info.callsign = "FUZ1";
    info.icaoType = "B738";
    AcTypeData type = gf_aircraftTypeData(info);
    // The remainder keeps the cast within 0 to 5 whatever the byte is.
    type.category = static_cast<AcCategory>(in.byte() % 6);
    type.acId = 0x400001;
    type.radiusNm = in.range(0, 0.05);
    type.cgHeightFt = 10;
    type.turnRate = type.turnStep = 0.07 * kDegToRad;
    type.maxClimbStep = 0.6;
    type.standSpeed = 4;
    type.rotationTime = 200;
    type.pitchUpTicks = 300;
    type.flareTicks = 400;
    type.rotationPitch = -6 * kDegToRad;
    type.climbPitch = -16 * kDegToRad;
    // The reference is used for the setup below and not after the first tick, since ticking may
    // remove the aircraft. The report loop reads the local type and info instead.
    LiveAc& ac = engine.liveAcs.emplace_back(first, type, 1000.0);
    ac.objectId = kObject;
    ac.simStatus = SimStatus::active;
    ac.phase = static_cast<FlightPhase>(in.byte() % 7);
    ac.onGround = !airborne;
    ac.lat = first.lat;
    ac.lon = first.lon;
    // On the ground the centre of gravity sits cgHeightFt above the field: 100 + 10 = 110 ft,
    // which the ground model counts as contact.
    ac.alt = airborne ? first.alt : kField + 10;
    ac.standNumber = in.byte() % 3;
    ac.standLat = first.lat;
    ac.standLon = first.lon;

    // Starts at the same 1000 that was passed to the aircraft's constructor, so later report times
    // continue from there.
    double time = 1000;
    double lat = first.lat;
    double lon = first.lon;
    int reports = 0;
    // The cap of 64 reports, with at most 1500 ticks after each, bounds a run to 96000 ticks.
    while (!in.empty() && reports < 64) {
        ++reports;
        LiveAcReport r;
        r.acId = type.acId;
        r.flightInfo.callsign = info.callsign;
        r.flightInfo.icaoType = info.icaoType;
        const std::uint8_t kind = in.byte();
        const double seconds = in.range(0, 60);
        time += seconds;
        // Just this report is dated back by 100 s; time itself keeps its value, so the next report
        // carries on from it.
        r.reportTime = (kind & 0x80) ? time - 100 : time; // now and then a report in the past
        // Bit 0 drifts the position by up to 0.01 degree each way, bit 1 jumps when bit 0 is
        // clear, and with neither the aircraft stays where it was.
        if (kind & 1) {
            lat += in.range(-0.01, 0.01);
            lon += in.range(-0.01, 0.01);
        } else if (kind & 2) {
            lat = in.range(-90, 90); // a jump of hundreds of miles, near a pole or the antimeridian
            lon = in.range(-180, 180);
        }
        r.pos.lat = std::fmin(std::fmax(lat, -90), 90);
        // Wraps into [-180, 180): 190 gives floor(370 / 360) = 1 and so -170, and 180 becomes
        // -180.
        r.pos.lon = lon - 360 * std::floor((lon + 180) / 360);
        r.pos.airborne = kind & 4;
        r.pos.alt = r.pos.airborne ? in.range(-500, 45000) : 0;
        r.pos.gs = in.range(-50, 600);
        r.pos.tas = r.pos.gs;
        r.pos.track = in.range(0, 360);
        r.pos.vs = in.range(-10000, 10000);
        // Without bit 3 the report keeps its default heading fields, so reports with and without a
        // heading mix in one flight.
        if (kind & 8) {
            r.pos.hasHeading = true;
            r.pos.trueHeading = in.range(0, 2 * kPi);
            r.pos.bank = in.range(-kPi / 2, kPi / 2);
        }
        // Lands between 500 ticks behind and 3000 ahead of the current tick, so reports can arrive
        // late, out of order or well in advance.
        r.pos.playTick =
            static_cast<EngineTick>(static_cast<double>(engine.engineTick.load()) + in.range(-500, 3000));
        engine.applyReport(r);
        const int ticks = static_cast<int>(in.range(0, 1500));
        for (int i = 0; i < ticks; ++i) {
            engine.tick();
            // The ground model: ground contact at or below the CG height over a flat field.
            for (const LiveAc& live : engine.liveAcs) {
                // At 105 ft this is 5, giving contact and a height of 5. At 90 ft it is -10: still
                // contact, but the height sent is held at 0.
                const double above = live.alt - kField;
                link.simulate({live.objectId, above <= 10 ? 1u : 0u, 0, SimEventKind::groundData, kField,
                               std::fmax(above, 0)});
            }
            lf_check(engine);
        }
        // Nothing here reads what the fake link has gathered, so it is emptied after each report
        // to keep memory from growing over thousands of ticks.
        link.clientEvents.clear();
        link.sentBatches.clear();
        link.requests.clear();
    }
    return 0;
}
