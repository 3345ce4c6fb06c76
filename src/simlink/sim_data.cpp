/*
 * Holds what is known about the user aircraft and turns object messages into SimEvents for another
 * thread to drain. The request functions only ask; the answers arrive later through the dispatch
 * in gf_onSimObjectData and gf_onSimObjectDataByType. A new aircraft is first noted by id in
 * gf_onObjectAddRemove and identified when its ground data arrive, by matching its tail with a
 * pending creation. State read by other threads is atomic or has its own mutex, whereas
 * newObjectIds and prevUserPos belong to the SimClient thread.
 */
#include "simlink/sim_data.h"

#include "core/files.h"
#include "core/geo.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/stand.h"
#include "core/window_state.h"
#include "simlink/sim_client.h"
#include "simlink/sim_ids.h"
#include "simlink/sim_queues.h"
#include "simlink/user_aircraft.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace vrn {

std::mutex simEventMutex;
std::mutex userStateMutex;
// Also serves as a lower bound: added objects and ground data with an id not above it are ignored.
// The start value holds until the first user state brings the real id.
std::atomic<std::uint32_t> userObjectId{2};
std::atomic<bool> userOnGround{false};
// Becomes true with the first on-ground answer that arrives while the user position is known;
// until then userOnGround is only a default.
std::atomic<bool> userOnGroundKnown{false};
std::atomic<bool> secondElapsed{false};
std::atomic<std::int64_t> simUnixTime{0};

namespace {

// Bytes of an object-data record in front of its data block.
constexpr std::size_t kDataHead = sizeof(SIMCONNECT_RECV_SIMOBJECT_DATA) - sizeof(DWORD);
// Distance between two consecutive user states above which the move counts as a jump to another
// place.
constexpr double kTeleportNm = 10.0;
// Ground data of aircraft higher than this above the ground are not passed on.
constexpr double kGroundDataCeilingFt = 2500.0;

std::vector<SimEvent> simEvents; // guarded by simEventMutex

// Guarded by userStateMutex.
UserAcState userAcState;
std::string userStandName;

// SimClient thread only.
LatLon prevUserPos;
// Aircraft reported as added whose ground data have not arrived yet.
std::vector<std::uint32_t> newObjectIds;
bool generatedTrafficLogged = false;

std::mutex standLookupMutex;
// Shared ownership lets a caller go on using the function it fetched while another thread installs
// a new one.
std::shared_ptr<const std::function<std::string(double, double)>> standLookup;

std::mutex reservedStandMutex;
// One slot only: a newer request replaces one that was not taken yet.
std::optional<ReservedStandRequest> reservedStandRequest;

const std::uint8_t* lf_dataOf(const SIMCONNECT_RECV_SIMOBJECT_DATA& message) {
    return reinterpret_cast<const std::uint8_t*>(&message.dwData);
}

std::size_t lf_dataSize(DWORD size) {
    // A size below the head gives 0; the plain subtraction would wrap around to a huge unsigned
    // number.
    return size > kDataHead ? size - kDataHead : 0;
}

bool lf_dataFits(const SIMCONNECT_RECV_SIMOBJECT_DATA& message, DWORD size, std::size_t expected) {
    if (lf_dataSize(size) >= expected) {
        return true;
    }
    gf_logWarning(fmt::format("! SimConnect data of request {} too short: {} bytes", message.dwRequestID,
                              lf_dataSize(size)));
    return false;
}

// Rounds towards minus infinity, whereas the built-in division rounds towards zero: -1461 / 4
// gives -365, this gives -366. The date formula needs that for years before 1.
std::int64_t lf_floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

// Stores a fresh user state and derives from it the teleport check, the stand name, the simulator
// time and the user's object id. The caller has already checked that the block holds a whole
// UserAcState.
void lf_onUserState(const SIMCONNECT_RECV_SIMOBJECT_DATA& message) {
    UserAcState state;
    // Copied rather than cast, because the block inside the record need not be aligned for the
    // doubles of the structure.
    std::memcpy(&state, lf_dataOf(message), sizeof state);
    if (state.altitude < 0) {
        state.altitude = 0;
    }
    {
        std::lock_guard lock(userStateMutex);
        userAcState = state;
    }
    const LatLon position{state.latitude, state.longitude};
    // Both positions must be known, so the first state after a reset does not count as a jump.
    if (gf_positionKnown(prevUserPos.latitude, prevUserPos.longitude) &&
        gf_positionKnown(position.latitude, position.longitude) &&
        gf_distanceNm(prevUserPos, position) > kTeleportNm) {
        gf_log(std::string("Teleport"));
        gf_requestStop(ExitReason::NEW_FLIGHT, 45);
    }
    // Updated after a jump too, so the next state is compared with the new place and one jump asks
    // for one stop.
    prevUserPos = position;

    // Looked up before the lock is taken, since the lookup itself calls gf_nearestStandName with
    // code supplied from outside.
    const std::string name = gf_nearestStandName(position.latitude, position.longitude);
    std::string previous;
    {
        std::lock_guard lock(userStateMutex);
        previous = userStandName;
        userStandName = name;
    }
    // The window is touched only when the name changed: a new name is shown, and a name that has
    // become empty clears the text. An unchanged stand causes no repaint.
    if (!name.empty() && name != previous) {
        gf_windowState().standText = name;
        gf_repaintStatusBand();
    } else if (name.empty() && !previous.empty()) {
        gf_windowState().standText = std::string();
        gf_repaintStatusBand();
    }
    simUnixTime = gf_simDateToUnix(state.zuluYear, state.zuluDayOfYear, state.zuluTime);
    userObjectId = message.dwObjectID;
}

} // namespace

void gf_pushSimEvent(const SimEvent& event) {
    std::lock_guard lock(simEventMutex);
    simEvents.push_back(event);
}

// The handler runs while simEventMutex is held, so it must not push events itself: that would lock
// the mutex a second time. If it throws, the queue is not cleared, and events already handled are
// delivered again by the next drain.
void gf_drainSimEvents(const std::function<void(const SimEvent&)>& handler) {
    std::lock_guard lock(simEventMutex);
    for (const SimEvent& event : simEvents) {
        handler(event);
    }
    simEvents.clear();
}

// Asks for a new state but returns the last one received, as the answer arrives later on the
// SimClient thread. Callers thus see data from an earlier request, or the default state before the
// first answer.
UserAcState gf_requestUserState() {
    if (!simConnectFailed) {
        std::lock_guard lock(simMutex);
        if (SimConnect_RequestDataOnSimObject(simHandle, reqUserState, defUserState,
                                              SIMCONNECT_OBJECT_ID_USER, SIMCONNECT_PERIOD_ONCE) < 0) {
            gf_logWarning(std::string("SimConnect request user ac position fails"));
            gf_simConnectRequestError();
        }
    }
    return gf_userAcState();
}

void gf_requestUserTitleAndModel() {
    std::lock_guard lock(simMutex);
    if (SimConnect_RequestDataOnSimObject(simHandle, reqUserTitle, defUserTitle, SIMCONNECT_OBJECT_ID_USER,
                                          SIMCONNECT_PERIOD_ONCE) < 0) {
        gf_logWarning(std::string("SimConnect request user ac title fails"));
        gf_simConnectRequestError();
    }
    // Independent of the first request: the model is asked for even if the title request failed.
    if (SimConnect_RequestDataOnSimObject(simHandle, reqUserModel, defUserModel, SIMCONNECT_OBJECT_ID_USER,
                                          SIMCONNECT_PERIOD_ONCE) < 0) {
        gf_logWarning(std::string("SimConnect reques user ac model fails"));
        gf_simConnectRequestError();
    }
}

// Needs to be called once per connection: with the one-second period the simulator repeats the
// answer by itself, and each answer also sets secondElapsed.
bool gf_requestUserOnGround() {
    std::lock_guard lock(simMutex);
    if (SimConnect_RequestDataOnSimObject(simHandle, reqUserOnGround, defUserOnGround,
                                          SIMCONNECT_OBJECT_ID_USER, SIMCONNECT_PERIOD_SECOND) < 0) {
        gf_logWarning(std::string("SimConnect request user ac on ground fails"));
        gf_simConnectRequestError();
        return false;
    }
    return true;
}

UserAcState gf_userAcState() {
    std::lock_guard lock(userStateMutex);
    return userAcState;
}

// Runs the lookup now for the stored position, while gf_lastUserStandName returns the name found
// when the last state arrived.
std::string gf_userStandName() {
    const UserAcState state = gf_userAcState();
    return gf_nearestStandName(state.latitude, state.longitude);
}

std::string gf_lastUserStandName() {
    std::lock_guard lock(userStateMutex);
    return userStandName;
}

// Gives an empty name in the air, without a lookup, or when the lookup finds nothing; callers
// cannot tell these apart.
std::string gf_nearestStandName(double latitude, double longitude) {
    if (!userOnGround) {
        return {};
    }
    std::shared_ptr<const std::function<std::string(double, double)>> lookup;
    {
        // Only the pointer is copied under the lock. The lookup then runs without it, so a slow
        // one does not block gf_setNearestStandLookup.
        std::lock_guard lock(standLookupMutex);
        lookup = standLookup;
    }
    // Both the pointer and the function in it are tested, since calling an empty std::function
    // throws.
    return lookup && *lookup ? (*lookup)(latitude, longitude) : std::string();
}

void gf_setNearestStandLookup(std::function<std::string(double, double)> lookup) {
    auto next = std::make_shared<const std::function<std::string(double, double)>>(std::move(lookup));
    std::lock_guard lock(standLookupMutex);
    standLookup = std::move(next);
}

// Requests that the user's present stand be reserved. Nothing happens unless the on-ground state
// is known, the aircraft is at most at speed 2.0 and a stand is found.
void gf_saveUserStand() {
    if (!userOnGroundKnown) {
        return;
    }
    const UserAcState state = gf_userAcState();
    if (state.groundSpeed > 2.0) {
        return;
    }
    const std::string name = gf_nearestStandName(state.latitude, state.longitude);
    const auto park = gf_parkAirportSnapshot();
    if (name.empty() || park->firstListIcao.empty()) {
        return;
    }
    // Only for the airport whose stands are loaded, and only if the first reserved stand differs;
    // repeated calls at the same stand then raise no further request once it has been applied.
    if (park->firstListIcao == park->parkAirportIcao && park->firstReservedStand != name) {
        std::lock_guard lock(reservedStandMutex);
        reservedStandRequest = ReservedStandRequest{park->firstListIcao, name};
    }
}

std::optional<ReservedStandRequest> gf_takeReservedStandRequest() {
    std::lock_guard lock(reservedStandMutex);
    return std::exchange(reservedStandRequest, std::nullopt);
}

void gf_onObjectAddRemove(const SIMCONNECT_RECV_EVENT_OBJECT_ADDREMOVE& message) {
    if (message.eObjType != SIMCONNECT_SIMOBJECT_TYPE_AIRCRAFT) {
        return;
    }
    if (message.uEventID == evObjectAdded) {
        // The id is only noted here, because this message does not say whose aircraft it is;
        // gf_onSimObjectDataByType decides that later.
        if (message.dwData > userObjectId) {
            newObjectIds.push_back(message.dwData);
        }
    } else if (message.uEventID == evObjectRemoved) {
        SimEvent event;
        event.objectId = message.dwData;
        event.kind = SimEventKind::objectRemoved;
        gf_pushSimEvent(event);
    }
}

void gf_onSimObjectData(const SIMCONNECT_RECV_SIMOBJECT_DATA& message, DWORD size) {
    const std::uint8_t* data = lf_dataOf(message);
    switch (message.dwRequestID) {
    case reqStaticCg: {
        if (!lf_dataFits(message, size, sizeof(StaticCgData))) {
            break;
        }
        StaticCgData cg;
        std::memcpy(&cg, data, sizeof cg);
        SimEvent event;
        event.objectId = message.dwObjectID;
        event.kind = SimEventKind::staticCg;
        event.a = cg.cgHeight;
        event.b = cg.staticPitch;
        gf_pushSimEvent(event);
        break;
    }
    case reqUserTitle: {
        // The text may arrive without a terminating zero, so the search for its end stops at the
        // bytes received.
        const auto length = strnlen(reinterpret_cast<const char*>(data), lf_dataSize(size));
        gf_onUserTitle(std::string_view(reinterpret_cast<const char*>(data), length));
        break;
    }
    case reqUserModel: {
        const auto length =
            strnlen(reinterpret_cast<const char*>(data), std::min<std::size_t>(32, lf_dataSize(size)));
        gf_onUserModel(std::string_view(reinterpret_cast<const char*>(data), length));
        break;
    }
    case reqUserOnGround: {
        if (!lf_dataFits(message, size, sizeof(std::int64_t))) {
            break;
        }
        std::int64_t onGround = 0;
        std::memcpy(&onGround, data, sizeof onGround);
        const UserAcState state = gf_userAcState();
        // While the position is unknown the on-ground value is ignored and the previous one stays;
        // the second is still counted below.
        if (gf_positionKnown(state.latitude, state.longitude)) {
            userOnGround = onGround != 0;
            userOnGroundKnown = true;
        }
        secondElapsed = true;
        break;
    }
    case reqUserState:
        if (lf_dataFits(message, size, sizeof(UserAcState))) {
            lf_onUserState(message);
        }
        break;
    default:
        break;
    }
}

// Handles the ground data of one aircraft in two ways: for an id still in newObjectIds it settles
// once whose aircraft it is, for a known one it reports the ground height.
void gf_onSimObjectDataByType(const SIMCONNECT_RECV_SIMOBJECT_DATA_BYTYPE& message, DWORD size) {
    if (message.dwRequestID != reqAiInRange || !lf_dataFits(message, size, sizeof(AiGroundData))) {
        return;
    }
    const std::uint32_t objectId = message.dwObjectID;
    if (objectId <= userObjectId) {
        return;
    }
    AiGroundData ground;
    std::memcpy(&ground, lf_dataOf(message), sizeof ground);
    const std::string atcId(ground.atcId, strnlen(ground.atcId, sizeof ground.atcId));

    auto it = std::find(newObjectIds.begin(), newObjectIds.end(), objectId);
    if (it == newObjectIds.end()) {
        // Aircraft without a tail, or with one ending in '*', are left out.
        if (ground.heightAboveGround <= kGroundDataCeilingFt && !atcId.empty() && atcId.back() != '*') {
            SimEvent event;
            event.objectId = objectId;
            // In a groundData event this field carries the on-ground flag, 1 or 0, not an aircraft
            // id.
            event.aircraftId = ground.onGround != 0 ? 1 : 0;
            event.kind = SimEventKind::groundData;
            event.a = ground.groundAltitude;
            event.b = ground.heightAboveGround;
            gf_pushSimEvent(event);
        }
        return;
    }
    *it = newObjectIds.back();
    // The last id was moved into the gap, so removal shifts nothing; the order of the list has no
    // meaning. From now on this object takes the ground-data path above.
    newObjectIds.pop_back();

    std::int32_t aircraftId = 0;
    if (!atcId.empty()) {
        // Taking the match removes it from the pending creations, so a second object with the same
        // tail does not receive the same aircraft id by it.
        if (auto pending = gf_takePendingByTail(atcId)) {
            aircraftId = pending->aircraftId;
        }
    }
    if (aircraftId != 0) {
        // Done before the event is queued, so the engine learns of the aircraft only after this
        // call has been made.
        gf_releaseAndFreeze(objectId);
        // The id range separates the two kinds: 10001 is live, 10000 is static.
        const bool live = aircraftId > 10000;
        SimEvent event;
        event.objectId = objectId;
        event.aircraftId = static_cast<std::uint32_t>(aircraftId);
        event.kind = live ? SimEventKind::liveCreated : SimEventKind::staticCreated;
        event.b = live ? ground.heightAboveGround : 0.0;
        gf_pushSimEvent(event);
    } else if (atcId == "AS-GEN") {
        // Such traffic can be numerous, so one message per run is enough; gf_resetSimData allows
        // the next one.
        if (!generatedTrafficLogged) {
            generatedTrafficLogged = true;
            gf_log(fmt::format(
                "\nSpawned by Asobo, oid: {}, callsign AS-GEN, altaboveGnd:{:.0f} ft, onground:{}, "
                "gnd_alt:{:.0f} ft\n This message will be logged only once...\n",
                gf_formatObjectId(objectId), ground.heightAboveGround, ground.onGround,
                ground.groundAltitude));
        }
    } else {
        gf_log(fmt::format(
            "just spawned, but not by {}, oid: {}, callsign '{}', altaboveGnd:{:.0f} ft, onground:{}, "
            "gnd_alt:{:.0f} ft",
            "VORN", gf_formatObjectId(objectId), atcId, ground.heightAboveGround, ground.onGround,
            ground.groundAltitude));
    }
}

// Seconds since 1970 from year, day of year (1 January is 1) and second of the day. For day 60 of
// 2024: y = 2023, c = 20, days = 60 + 738900 + 5 - 20 - 719163 = 19782, times 86400 gives
// 1709164800, midnight at the start of 29 February.
std::int64_t gf_simDateToUnix(std::int64_t zuluYear, std::int64_t dayOfYear, std::int64_t timeOfDay) {
    // A damaged answer must not overflow the sum: no real day of year or second of a day lies
    // outside these bounds.
    dayOfYear = std::clamp<std::int64_t>(dayOfYear, 0, 400);
    timeOfDay = std::clamp<std::int64_t>(timeOfDay, 0, 86400);
    // Cutting the year to 16 bits bounds the products below. The formula counts completed years,
    // hence the 1 taken off.
    const std::int64_t y = static_cast<std::int16_t>(zuluYear) - 1;
    const std::int64_t c = lf_floorDiv(y, 100);
    // 1461 days per four years count every fourth year as a leap year; taking off the centuries
    // and adding back each fourth one gives the Gregorian rule. The constant makes day 1 of 1970
    // come out as 0.
    const std::int64_t days = dayOfYear + lf_floorDiv(1461 * y, 4) + lf_floorDiv(c, 4) - c - 719163;
    return days * 86400 + timeOfDay;
}

// Room for this many ids lets later additions go without a reallocation. The list has no lock, so
// call this when the SimClient thread is not using it.
void gf_reserveNewObjectIds(std::size_t count) {
    newObjectIds.reserve(count);
}

// Returns to the state before the first answer. Clearing prevUserPos keeps the first position of
// the next run from being taken for a teleport; the installed stand lookup stays.
void gf_resetSimData() {
    {
        std::lock_guard lock(userStateMutex);
        userAcState = UserAcState{};
        userStandName.clear();
    }
    prevUserPos = LatLon{};
    userObjectId = 2;
    userOnGround = false;
    userOnGroundKnown = false;
    secondElapsed = false;
    newObjectIds.clear();
    generatedTrafficLogged = false;
    // A stand request raised when the thread ended stays for the next run's start-up to apply.
}

} // namespace vrn
