// What the data client needs of its neighbours (program control and the window, the simulator
// link, the settings, the reference data and the clock), behind one interface, so that the
// readers can be driven by a test and the program installs the real one at start.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/enums.h"
#include "core/reports.h"

namespace vrn {

// The user aircraft's last received position; `known` false until the simulator sent one.
struct UserPosition {
    double lat = 0.0;
    double lon = 0.0;
    double altFt = 0.0;
};

// The settings the live report parser reads, copied once per traffic answer.
struct LiveParseSettings {
    bool airborneOnly = false; // AIRBORNE_ONLY
    std::string blockCallsign; // BLOCK_CALLSIGN
    double rangeNm = 40.0;     // trafficRangeNm
};

// The settings of the parked-traffic request.
struct ParkedParseSettings {
    bool parkTrafficOnly = false; // RT_PARKTRAFFIC_ONLY
    int32_t maxFit = 47;          // MAX_FIT, half-hours
    bool lightAircraft = true;    // LIGHT_AIRCRAFT
    bool highPerfAircraft = true; // HIGH_PERF_AIRCRAFT
    bool helicopters = true;      // HELICOPTERS
};

// A registration's database entry, as far as the parked-traffic parser needs it.
struct RegEntry {
    std::string airl;
    std::string type;
    std::string opr;
};

class RtEnvironment {
public:
    virtual ~RtEnvironment() = default;

    // Program control and the window.
    virtual void setTrafficIndicator(ReaderState state) = 0;
    virtual void setWeatherIndicator(ReaderState state) = 0;
    virtual ReaderState weatherIndicator() const = 0;
    virtual void setQnhShown(int32_t hPa) = 0;
    // Invalidates the window's status band (indicators, QNH, login state).
    virtual void repaintStatusBand() = 0;
    virtual void setInfoMessage(const std::string& text, bool log) = 0;
    virtual void clearInfoMessage() = 0;
    // "The {} has stopped with an error"; the first stop of a run records READER ERROR (retry)
    // or SYSTEM ERROR.
    virtual void threadStoppedWithError(const std::string& name, bool retry) = 0;
    virtual bool authenticated() const = 0;
    virtual void setAuthenticated(bool value) = 0;

    // Simulator link.
    virtual std::optional<UserPosition> userPosition() const = 0;
    // Queues the callsignBlocked simulator event for the engine.
    virtual void pushCallsignBlocked(int32_t acId) = 0;
    // The stand nearest to the user aircraft; empty when none or not on the ground.
    virtual std::string userStandName() = 0;

    // Settings (a whole value of one update each).
    virtual LiveParseSettings liveParseSettings() const = 0;
    virtual ParkedParseSettings parkedParseSettings() const = 0;

    // Reference data (read-only after start-up).
    virtual bool isSpecialTypeCode(const std::string& type) const = 0;
    virtual std::optional<RegEntry> lookupReg(const std::string& registration) const = 0;
    virtual bool isKnownType(const std::string& type) const = 0;
    virtual std::optional<AcCategory> aircraftCategory(const std::string& type) const = 0;

    // Clock: the plain (not interruptible) sleeps and the time the parked ages count from.
    virtual void sleepMs(int32_t ms) = 0;
    virtual std::chrono::steady_clock::time_point steadyNow() const = 0;
    virtual int32_t halfHourSlotNow() const = 0;
};

// The environment the readers use; set by program start (or a test) before any reader runs.
RtEnvironment& gf_rtEnvironment();
void gf_setRtEnvironment(RtEnvironment* environment);

} // namespace vrn
