#include "app/startup_program.h"

#include <memory>

#include "app/closing_down.h"
#include "app/command_handlers.h"
#include "app/controls.h"
#include "app/main_loop.h"
#include "app/main_worker.h"
#include "app/program_entry.h"
#include "app/settings_actions.h"
#include "app/startup.h"
#include "app/startup_neighbours.h"
#include "core/config.h"
#include "core/files.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/window_actions.h"
#include "core/window_state.h"
#include "engine/engine.h"
#include "engine/flight_plan.h"
#include "engine/live_motion.h"
#include "engine/live_stands.h"
#include "engine/static_parking.h"
#include "simlink/sim_data.h"
#include "simlink/sim_link.h"
#include "stands/airport_scan.h"
#include "stands/user_stand.h"

namespace vrn {

namespace {

// The window's actions together with the settings actions that lower subsystems trigger.
class ProgramWindowActions : public WindowControlActions {
public:
    void enableCallsignCombo(bool enabled) override { CALLSIGN_2_OBJECTID.enable(enabled); }
    void enableDestinationEdit(bool enabled) override { DESTINATION.enable(enabled); }
    void applyAutoRange() override { gf_applyAutoRange(); }
    void setTimeShift(std::int32_t minutes, bool silent) override { gf_setTimeShift(minutes, silent); }
};

std::atomic<bool>& lf_requestFlag(LoopRequest request) {
    switch (request) {
    case LoopRequest::Reread:
        return rereadRequested;
    case LoopRequest::FlushStatic:
        return flushStaticRequested;
    case LoopRequest::LookupReset:
        return lookupResetRequested;
    case LoopRequest::Lookup:
        return lookupRequested;
    case LoopRequest::NoMatchCompact:
        return noMatchCompactRequested;
    case LoopRequest::Block:
        break;
    }
    return blockRequested;
}

void lf_rebuildTraffic(TrafficEngine& engine, MainLoop& loop) {
    for (LiveAc& ac : engine.liveAcs)
        if (ac.simStatus == SimStatus::active || ac.simStatus == SimStatus::adding2sim)
            engine.removeAircraftFromSim(ac);
    engine.slots.stands->removeAllStatic(engine);
    loop.announceParkingRenewal();
}

RunNeighbours lf_programNeighbours(TrafficEngine& engine, MainLoop& loop) {
    RunNeighbours hooks;
    hooks.reserveTrafficLists = [&engine] {
        engine.liveAcs.reserve(512);
        engine.staticAcs.reserve(512);
    };
    hooks.createFlightPlanFolder = [] { gf_createFlightPlanFolder(); };
    hooks.setAcceptReports = [&engine](bool accept) { engine.setAcceptReports(accept); };
    hooks.mainLoop = [&loop] { loop.run(); };
    hooks.computeTimeOfWeek = [&loop] { loop.computeTimeOfWeek(); };
    hooks.checkRereadDone = [&loop] { return loop.checkRereadDone(); };
    hooks.resetTraffic = [&engine, &loop] {
        engine.resetTraffic();
        loop.notRunningLogged = false;
        loop.renewalFirstPhaseDone = false;
        loop.secondsCounter = 0;
        renewalRequested = false;
        blockRequested = false;
        lookupRequested = false;
        secondElapsed = false;
    };
    hooks.closeDownTraffic = [&engine] {
        if (parkAirportLoaded.load()) {
            engine.slots.parking->clearParking(engine);
        }
        engine.titleCache.clear();
        engine.ghostCallsigns.clear();
        engine.slots.flightPlan->logNoMatchList(engine);
    };
    hooks.scanAddonAirports = [] { gf_scanAddonAirports(); };
    hooks.readMyParkAirports = [&engine] { engine.slots.parking->readParkAirports(engine); };
    hooks.applyReservedStandRequest = [&engine] { engine.slots.parking->applyReservedStandRequest(engine); };
    hooks.addParkAirport = [&engine](const std::string& code, LatLon position) {
        engine.slots.parking->addParkAirport(engine, code, position);
    };
    hooks.firstParkAirportPosition = [&engine]() -> std::optional<LatLon> {
        const auto& list = engine.parkStands.parkAirportList;
        return list.empty() ? std::nullopt : std::optional<LatLon>(list.front().position);
    };
    hooks.setLastSimTime = [](std::int64_t seconds) { lastSimTime = seconds; };
    hooks.postToEngine = [&engine](std::function<void()> task) {
        engine.postRequest([task = std::move(task)](TrafficEngine&) { task(); });
    };
    hooks.raiseRequest = [](LoopRequest request) { lf_requestFlag(request).exchange(true); };
    hooks.setParkTrafficOnlyLatch = [](bool on) { parkTrafficOnlyLatch = on; };
    hooks.setRenewalCountdown = [](std::int32_t minutes) { renewalCountdown = minutes; };
    hooks.announceParkingRenewal = [&loop] { return loop.announceParkingRenewal(); };
    hooks.setNavLightsWhileParked = [&engine](bool on) { gf_setParkedNavLights(engine, on); };
    hooks.limitLiveAircraft = [&engine](std::int32_t maximum) { gf_limitLiveAircraft(engine, maximum); };
    hooks.rebuildTrafficForTimeShift = [&engine, &loop] { lf_rebuildTraffic(engine, loop); };
    hooks.resetSelectedAc = [&engine] { engine.resetSelectedAc(); };
    return hooks;
}

} // namespace

void gf_setParkedNavLights(TrafficEngine& engine, bool on) {
    for (const StaticAc& ac : engine.staticAcs)
        if (ac.simStatus == SimStatus::active)
            engine.link.setNavLights(ac.objectId, on ? 1 : 0);
    for (const LiveAc& ac : engine.liveAcs)
        if (ac.simStatus == SimStatus::active && ac.phase == FlightPhase::parked)
            engine.link.setNavLights(ac.objectId, on ? 1 : 0);
}

void gf_limitLiveAircraft(TrafficEngine& engine, std::int32_t maximum) {
    std::int32_t active = 0;
    for (const LiveAc& ac : engine.liveAcs)
        if (ac.simStatus == SimStatus::active)
            ++active;
    for (; active > maximum; --active)
        engine.makeRoom(-1.0);
}

int gf_runVorn(const std::vector<std::string>& arguments, ui::WindowHost& host) {
    gf_initProgramPaths();
    gf_setConfig(Config::fromEnvironment(gf_dataFolder().string()));
    // Before any thread: the lookups the link and the airport choice ask of the stands, the
    // window's actions; the engine registers itself as the data client's feed.
    gf_installStandLookups();
    gf_setWindowActions(std::make_shared<ProgramWindowActions>());
    int code = 0;
    {
        TrafficEngine engine(gf_simLink());
        engine.slots.motion = std::make_shared<LiveMotion>();
        engine.slots.stands = std::make_shared<LiveStands>();
        engine.slots.flightPlan = std::make_shared<FlightPlanFiles>();
        engine.slots.parking = std::make_shared<StaticParking>();
        MainLoop loop(engine);
        gf_setRunNeighbours(lf_programNeighbours(engine, loop));

        ProgramEntry entry;
        entry.arguments = arguments;
        entry.host = &host;
        entry.runBody = lf_startUpVORN;
        entry.commandHandler = [&host](ui::ControlId id, std::uint16_t notification) {
            return lf_HandleWMCOMMAND(host, gf_commandParam(id, notification));
        };
        entry.editBoxProcedure = lf_editBoxProc;
        code = gf_programEntry(entry);

        // The last run has closed down: the link thread ends, and what it asked to keep is kept.
        gf_joinSimClientThread();
        gf_callHook(gf_runNeighbours().applyReservedStandRequest);
        gf_setRunNeighbours({});
    }
    gf_setWindowActions(nullptr);
    gf_closeLog();
    return code;
}

} // namespace vrn
