// The park airport: chosen from the user aircraft's situation, its stands loaded and the
// calculation started, and everything cleared when it leaves sight, a nearer listed airport
// comes into sight or the run ends.
#include <algorithm>

#include "core/log.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/timeutil.h"
#include "core/window_actions.h"
#include "core/window_state.h"
#include "engine/conflict_rules.h"
#include "engine/engine.h"
#include "engine/stand_use.h"
#include "engine/static_parking.h"
#include "refdata/airports.h"
#include "rtclient/curl_client.h"
#include "stands/apf_paths.h"
#include "stands/park_airport.h"

namespace vrn {

namespace {

void lf_flushLog() {
    std::lock_guard lock(g_logMutex);
    if (g_logFile.is_open()) {
        g_logFile.flush();
    }
}

// The seen traffic collected for a calculation that will not run is let go, so that the reader
// stops collecting.
void lf_dropCollection(TrafficEngine& engine, StaticParking& p) {
    if (p.collecting) {
        p.collecting = false;
        p.takeSeenTraffic(engine);
    }
}

} // namespace

// Besides the window's controls this sets parkingBusy, which lf_parkAirportCycle polls to know
// when to give the controls back and which keeps lf_checkMyParkAirports from changing the reserved
// stand meanwhile.
void gf_disableParkingControls() {
    gf_windowActions()->disableControlsForParking();
    parkingBusy.store(true);
}

void gf_restoreParkingControls() {
    gf_windowActions()->restoreControlsAfterParking();
    parkingBusy.store(false);
}

// An unknown code clears only the window's text and returns false; the engine's park airport keeps
// its former value. On success the identity is set and published, but no stands are read yet.
bool lf_setParkAirport(TrafficEngine& engine, const std::string& icao) {
    MainWindowState& window = gf_windowState();
    const std::optional<Airport> airport = gf_findAirport(icao);
    if (!airport) {
        window.parkAirportText = "";
        gf_repaintParkRows();
        return false;
    }
    engine.parkStands.parkAirport = *airport;
    engine.parkAirport.icao = airport->code;
    engine.parkAirport.iata = airport->iata;
    engine.parkAirport.lat = airport->position.latitude;
    engine.parkAirport.lon = airport->position.longitude;
    engine.parkAirport.elevationFt = airport->alt;
    // Stays false until lf_readParkedFile has read the stands without an error.
    engine.parkAirport.hasStands = false;
    gf_log("\nThe park airport is {}", airport->displayName());
    window.parkAirportText = airport->displayName();
    gf_repaintParkRows();
    lf_publishParkAirport(engine);
    return true;
}

// Reads the stands of the airport that lf_setParkAirport chose and returns an error text, or "" on
// success. When no path is found it returns before the window's fields are touched;
// lf_loadParkAirport then clears them along with everything else.
std::string lf_readParkedFile(TrafficEngine& engine, StaticParking& p) {
    ParkAirportState& park = engine.parkStands;
    gf_clearStands(park);
    const std::string code = engine.parkAirport.icao;
    const std::string path = gf_resolveApfPath(code);
    if (path.empty()) {
        return fmt::format("{} {} not found", "lf_readParkedFile", code);
    }
    park.apfInfo = ApfInfo{};
    const std::string err = gf_readApf(park, path);
    MainWindowState& window = gf_windowState();
    if (err.empty()) {
        auto& list = park.parkAirportList;
        // With the user known to be on the ground, this airport becomes the head of the list,
        // because the reserved stand below is taken from the head alone. A list A, B, C with C
        // being loaded becomes C, A, B.
        if (engine.link.userOnGroundKnown()) {
            const std::string name = engine.link.userStandName();
            if (list.empty() || list.front().icao != code) {
                // An entry further down moves up with its stand rather than being listed twice.
                auto found = std::find_if(list.begin(), list.end(),
                                          [&](const ParkAirport& a) { return a.icao == code; });
                if (found != list.end()) {
                    list.splice(list.begin(), list, found);
                    // Without a stand name from the link, the entry keeps the reservation it
                    // already had.
                    if (!name.empty()) {
                        list.front().reservedStand = name;
                    }
                } else {
                    list.push_front({code, name, park.parkAirport.position, 0.0});
                }
                // Saving writes the head entry only, so it must come after the move or insertion.
                gf_saveMyParkAirport(engine, p);
            } else if (!name.empty() && name != list.front().reservedStand) {
                list.front().reservedStand = name;
                gf_saveMyParkAirport(engine, p);
            }
        }
        park.stands.shrink_to_fit();
        park.reservedStand.clear();
        window.reservedStandValid = false;
        // A reservation counts only if the head of the list is this airport and one of the stands
        // just read has that id. Otherwise the reserved stand stays empty and the window shows it
        // as not valid.
        if (!list.empty() && list.front().icao == code && !list.front().reservedStand.empty()) {
            const std::string& wanted = list.front().reservedStand;
            if (std::any_of(park.stands.begin(), park.stands.end(),
                            [&](const Stand& s) { return s.id == wanted; })) {
                park.reservedStand = wanted;
                window.reservedStandValid = true;
            }
        }
        engine.parkAirport.hasStands = true;
        engine.parkAirport.elevationFt = park.parkAirport.alt;
    }
    window.parkAirportHasStands = err.empty();
    window.parkAirportNameText = park.apfInfo.airportName;
    engine.learnedUpdates = 0;
    window.standUpdates = 0;
    gf_repaintParkRows();
    lf_publishParkAirport(engine);
    return err;
}

// Expects lf_setParkAirport to have succeeded. If reading fails, no calculation starts, so the
// controls are given back here and the half-set airport is cleared, which also ends a running
// collection of seen traffic.
void lf_loadParkAirport(TrafficEngine& engine, StaticParking& p) {
    const std::string err = lf_readParkedFile(engine, p);
    if (err.empty()) {
        if (p.renewalCountdown != nullptr) {
            p.renewalCountdown->store(20);
        }
        lf_calcStaticParking(engine, p);
    } else {
        gf_restoreParkingControls();
        gf_setInfoMessage(err, true);
        lf_clearParkAirport(engine, p);
    }
    gf_windowActions()->enableDestinationEdit(true);
    lf_flushLog();
}

// Brings the airport state, the engine's copy and the window back to empty. It does not touch
// aircraft; gf_clearParking deals with those first and then ends here.
void lf_clearParkAirport(TrafficEngine& engine, StaticParking& p) {
    ParkAirportState& park = engine.parkStands;
    // Restoring the parameters and saving the park file come first, because the airport and its
    // stands are emptied further down.
    if (parkAirportLoaded.load()) {
        gf_restoreParkParameters(park);
        lf_saveParkFile(engine, p);
    }
    lf_dropCollection(engine, p);
    park.handmade = false;
    parkAirportLoaded.store(false);
    auto actions = gf_windowActions();
    // With INITIAL_LOAD_ONLY set, the Now button is left in whatever state it has.
    if (!INITIAL_LOAD_ONLY.value.load()) {
        actions->enableButton(WindowButton::Now, false);
    }
    actions->enableButton(WindowButton::FlushStatic, false);
    park.rtTrafficWeek = 0;
    g_rtTrafficWeek.store(0);
    park.parkAirport = Airport{};
    engine.parkAirport = EngineParkAirport{};
    park.reservedStand.clear();
    MainWindowState& window = gf_windowState();
    window.parkAirportText = "";
    g_trafficClient.setParkElevation(std::nullopt);
    window.standUpdates = 0;
    p.removeList.clear();
    engine.toParkStack.clear();
    gf_clearStands(park);
    window.parkAirportHasStands = false;
    window.handmadeFile = false;
    window.parkAirportNameText = "";
    window.parkPublisherText = "";
    window.reservedStandValid = false;
    gf_repaintParkRows();
    // Published last, so that readers get the emptied airport and reserved stand and not the old
    // ones.
    lf_publishParkAirport(engine);
}

// Takes away the static aircraft and the live ones in the five phases listed below, then clears
// the airport. Live aircraft in other phases are left as they are.
void gf_clearParking(TrafficEngine& engine, StaticParking& p) {
    engine.toParkStack.clear();
    gf_removeAllStatic(engine);
    for (LiveAc& ac : engine.liveAcs) {
        const FlightPhase phase = ac.phase;
        if (phase != FlightPhase::parked && phase != FlightPhase::pushing_back &&
            phase != FlightPhase::pushed_back && phase != FlightPhase::taxi &&
            phase != FlightPhase::take_off) {
            continue;
        }
        // The stands are about to be cleared, so no stand number or position may stay behind in an
        // aircraft.
        ac.standLat = 0.0;
        ac.standLon = 0.0;
        ac.standHeading = 0.0;
        ac.standNumber = 0;
        ac.standCargo = false;
        if (ac.simStatus == SimStatus::active) {
            engine.removeAircraftFromSim(ac);
        } else if (ac.simStatus == SimStatus::adding2sim) {
            // An aircraft still in the create queue can simply be taken out of it and dropped. If
            // it is no longer queued, its creation is under way and it can only be marked for
            // removal afterwards.
            if (gf_removeQueuedSpawn(engine.liveCreateQueue, ac.acId)) {
                ac.withdrawn = true;
            } else {
                ac.removeAfterCreate = true;
            }
        }
    }
    // Erasing waits until the loop is over, since removing elements inside it would invalidate its
    // iterators.
    std::erase_if(engine.liveAcs, [](const LiveAc& ac) { return ac.withdrawn; });
    lf_clearParkAirport(engine, p);
}

// Starts collecting seen traffic ahead of the calculation. The callers also set reloadRequested,
// so the stands are loaded on the next lf_parkAirportCycle and traffic can gather in between.
void lf_prepareStaticParking(StaticParking& p) {
    gf_disableParkingControls();
    p.startSeenCollection();
    p.collecting = true;
}

// Chooses a park airport while none is set. On the ground it is the closest airport, provided it
// has an airport file; in the air it is the head of the list, provided it is near enough and the
// user low enough.
void lf_userOnGround(TrafficEngine& engine, StaticParking& p, LatLon position, bool start) {
    if (engine.link.userOnGround()) {
        const std::optional<Airport> airport = gf_closestAirport(position);
        if (!airport) {
            gf_setInfoMessage("User aircraft on the ground, no RT supported airport in sight", true);
        } else if (!gf_hasAirportFile(airport->code)) {
            gf_setInfoMessage(fmt::format("User aircraft on the ground at {}", airport->code) +
                                  ", no airport file found",
                              true);
        } else {
            gf_log("User aircraft on the ground at {}", airport->code);
            if (!lf_setParkAirport(engine, airport->code)) {
                return;
            }
            // With start the stands are loaded within this call and no traffic is collected
            // beforehand; otherwise loading is left to the next cycle.
            if (start) {
                p.reloadRequested = false;
                lf_loadParkAirport(engine, p);
            } else {
                p.reloadRequested = true;
                lf_prepareStaticParking(p);
            }
        }
        // On the ground the list is not consulted, even when the closest airport could not be
        // used.
        return;
    }
    gf_windowActions()->enableDestinationEdit(true);
    const auto& list = engine.parkStands.parkAirportList;
    if (list.empty()) {
        return;
    }
    const ParkAirport first = list.front();
    // lf_setParkAirport stands last because it changes state: with a range of 50 nm, a head entry
    // at 60 nm ends the test before anything is set.
    if (first.distanceNm <= AIRP_RANGE.value.load() &&
        engine.userStateCopy.heightAboveGround <= AIRP_HEIGHT.value.load() &&
        lf_setParkAirport(engine, first.icao)) {
        gf_setInfoMessage(fmt::format("{} in sight at {:.1F} nm", first.icao, first.distanceNm), true);
        p.reloadRequested = true;
        lf_prepareStaticParking(p);
    }
}

// Decides whether the current park airport is kept. It goes when the user is too far away or too
// high, or when another listed airport at the head is in range and no farther off. The successor
// is not set here: the next cycle finds no airport set and lets lf_userOnGround choose.
void lf_parkAirportInSight(TrafficEngine& engine, StaticParking& p, LatLon position) {
    const double d = gf_distanceNm(position, LatLon{engine.parkStands.parkAirport.position.latitude,
                                                    engine.parkStands.parkAirport.position.longitude});
    const double range = AIRP_RANGE.value.load();
    const double height = AIRP_HEIGHT.value.load();
    const bool low = engine.userStateCopy.heightAboveGround <= height;
    const std::string name = engine.parkStands.parkAirport.displayName();
    if (d <= range && low) {
        const auto& list = engine.parkStands.parkAirportList;
        if (list.empty() || list.front().icao == engine.parkAirport.icao) {
            return;
        }
        const ParkAirport& first = list.front();
        // With a range of 50 nm, the park airport at 30 nm and the head entry at 20 nm, parking is
        // cleared. With the head at 40 nm nothing happens.
        if (first.distanceNm <= range && first.distanceNm <= d) {
            gf_log("\n{} {} is in sight ({:.1F} nm), parked aircraft at {} will be removed first",
                   gf_effectiveClockText(), first.icao, first.distanceNm, name);
            gf_clearParking(engine, p);
        }
        return;
    }
    // Reached when either limit is broken, so an airport 5 nm away is also given up once the user
    // climbs above AIRP_HEIGHT.
    gf_log("\n{} {} is out of sight ({:.1F} nm), parked aircraft will be removed", gf_effectiveClockText(),
           name, d);
    gf_clearParking(engine, p);
}

// One step of the park airport's upkeep: give back the controls when parking is done, carry out a
// requested load, or else check the user's position against the airports. A load takes up the
// whole step.
void lf_parkAirportCycle(TrafficEngine& engine, StaticParking& p, bool start) {
    // While aircraft are still waiting in toParkStack the controls stay disabled from cycle to
    // cycle.
    if (parkingBusy.load() && engine.toParkStack.empty()) {
        gf_restoreParkingControls();
        gf_clearInfoMessage();
        gf_countStaticParked(engine, true);
        gf_countLiveParked(engine, true);
    }
    if (p.reloadRequested) {
        gf_clearInfoMessage();
        // Reset before loading, so that a failed load is not repeated on each following cycle.
        p.reloadRequested = false;
        lf_loadParkAirport(engine, p);
        return;
    }
    const LatLon position{engine.userStateCopy.latitude, engine.userStateCopy.longitude};
    // Both coordinates must be near zero to be skipped; a user on the equator at longitude 10
    // still passes.
    if (std::abs(position.latitude) <= 0.0001 && std::abs(position.longitude) <= 0.0001) {
        return;
    }
    // Must precede both branches, since they compare the distance stored in the head entry and
    // rely on the list's order.
    lf_updateParkAirportDistances(engine, p, position);
    if (engine.parkAirport.set()) {
        lf_parkAirportInSight(engine, p, position);
    } else {
        lf_userOnGround(engine, p, position, start);
    }
}

// Reads the list again and, with checkStand, carries a changed reservation over to the loaded
// airport. If reading reports a problem it returns false at once and leaves message as it was.
bool lf_checkMyParkAirports(TrafficEngine& engine, StaticParking& p, bool checkStand, std::string& message) {
    if (!lf_readMyParkAirports(engine, p)) {
        return false;
    }
    ParkAirportState& park = engine.parkStands;
    const auto& list = park.parkAirportList;
    // The change is taken over only when no parking is in progress, the head entry is the loaded
    // airport, the link names no stand for the user, and the list has a non-empty stand that
    // differs from the present one.
    if (checkStand && engine.link.userOnGroundKnown() && !parkingBusy.load() && !list.empty() &&
        engine.parkAirport.set() && list.front().icao == engine.parkAirport.icao &&
        engine.link.userStandName().empty() && !list.front().reservedStand.empty() &&
        list.front().reservedStand != park.reservedStand) {
        const std::string next = list.front().reservedStand;
        message = fmt::format("reserved stand changed from '{}' to '{}'", park.reservedStand, next);
        for (Stand& stand : park.stands) {
            if (stand.id == park.reservedStand) {
                stand.reserved = false;
            }
        }
        park.reservedStand = next;
        lf_publishParkAirport(engine);
        // The static aircraft on the new stand goes before the stand is marked reserved.
        gf_removeStaticAtStand(engine, next);
        for (Stand& stand : park.stands) {
            if (stand.id == next) {
                stand.reserved = true;
            }
        }
        gf_repaintParkRows();
    }
    if (message.empty()) {
        message = "park airports and stands are okay";
    }
    return true;
}

} // namespace vrn
