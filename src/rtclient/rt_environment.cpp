// The program's own environment of the readers: the window state, program control, the
// simulator link, the settings and the reference data as they are.
#include "rtclient/rt_environment.h"

#include <atomic>
#include <thread>

#include "core/flight_info.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/sim_records.h"
#include "core/timeutil.h"
#include "core/window_state.h"
#include "refdata/dbase_lookup.h"
#include "simlink/sim_data.h"

namespace vrn {

namespace {

// Passes each call on to the program's global functions and settings. It has no fields of its own,
// so one instance serves both reader threads, and any locking is left to the globals behind it.
class ProgramEnvironment : public RtEnvironment {
public:
    void setTrafficIndicator(ReaderState state) override { gf_windowState().trafficIndicator = state; }
    void setWeatherIndicator(ReaderState state) override { gf_windowState().weatherIndicator = state; }
    ReaderState weatherIndicator() const override {
        return static_cast<ReaderState>(gf_windowState().weatherIndicator.load());
    }
    void setQnhShown(int32_t hPa) override { gf_windowState().qnhShown = hPa; }
    void repaintStatusBand() override { gf_repaintStatusBand(); }
    void setInfoMessage(const std::string& text, bool log) override { gf_setInfoMessage(text, log); }
    void clearInfoMessage() override { gf_clearInfoMessage(); }
    void threadStoppedWithError(const std::string& name, bool retry) override {
        gf_threadStoppedWithError(name, retry);
    }
    bool authenticated() const override { return g_authenticated; }
    void setAuthenticated(bool value) override { g_authenticated = value; }

    std::optional<UserPosition> userPosition() const override {
        // Works on one copy of the state, so the position that is tested is also the one returned.
        UserAcState s = gf_userAcState();
        if (!gf_positionKnown(s.latitude, s.longitude)) {
            // Callers treat an empty result as "do nothing yet": gf_updateTrafficBox keeps the old
            // box and gf_startTrafficReader sets no reference position.
            return std::nullopt;
        }
        return UserPosition{s.latitude, s.longitude, s.altitude};
    }
    void pushCallsignBlocked(int32_t acId) override {
        SimEvent event;
        event.objectId = 0;
        // The cast wraps a negative id: -1 would become 4294967295.
        event.aircraftId = static_cast<uint32_t>(acId);
        event.counter = 0;
        event.kind = SimEventKind::callsignBlocked;
        gf_pushSimEvent(event);
    }
    std::string userStandName() override { return gf_userStandName(); }

    LiveParseSettings liveParseSettings() const override {
        LiveParseSettings s;
        s.airborneOnly = AIRBORNE_ONLY.value;
        s.blockCallsign = BLOCK_CALLSIGN.value.load();
        // Also read by gf_updateTrafficBox, so the requested box and the parser take their range
        // from the same setting.
        s.rangeNm = trafficRangeNm;
        return s;
    }
    ParkedParseSettings parkedParseSettings() const override {
        ParkedParseSettings s;
        s.parkTrafficOnly = RT_PARKTRAFFIC_ONLY.value;
        s.maxFit = MAX_FIT.value;
        s.lightAircraft = LIGHT_AIRCRAFT.value;
        s.highPerfAircraft = HIGH_PERF_AIRCRAFT.value;
        s.helicopters = HELICOPTERS.value;
        return s;
    }

    bool isSpecialTypeCode(const std::string& type) const override { return gf_isSpecialTypeCode(type); }
    std::optional<RegEntry> lookupReg(const std::string& registration) const override {
        auto record = gf_lookupReg(registration);
        if (!record) {
            return std::nullopt;
        }
        // Copies the three fields into strings of its own, so the caller holds nothing that points
        // into the database record.
        return RegEntry{record->airl, record->type, record->opr};
    }
    bool isKnownType(const std::string& type) const override { return gf_isKnownType(type); }
    std::optional<AcCategory> aircraftCategory(const std::string& type) const override {
        return gf_aircraftCategory(type);
    }

    void sleepMs(int32_t ms) override {
        // Zero or a negative time returns at once.
        if (ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
    }
    std::chrono::steady_clock::time_point steadyNow() const override {
        // The steady clock does not jump when the system time is adjusted, so the time limit in
        // gf_stopReadersAndLogout holds.
        return std::chrono::steady_clock::now();
    }
    int32_t halfHourSlotNow() const override { return gf_halfHourSlot(); }
};

ProgramEnvironment lf_programEnvironment;
// Null stands for lf_programEnvironment. The pointer does not own its target.
std::atomic<RtEnvironment*> lf_environment{nullptr};

} // namespace

// Loads the pointer once, so the null test and the dereference see the same value. lf_runReader
// keeps the returned reference for a reader's whole life, so an installed environment must outlive
// the readers.
RtEnvironment& gf_rtEnvironment() {
    RtEnvironment* environment = lf_environment.load();
    return environment ? *environment : lf_programEnvironment;
}

// Passing null goes back to the program's own environment.
void gf_setRtEnvironment(RtEnvironment* environment) {
    lf_environment = environment;
}

} // namespace vrn
