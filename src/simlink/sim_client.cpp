/*
 * Runs the thread that connects to the simulator and turns its messages into flags, queued events
 * and stop requests. gf_simClientThread retries the open until it succeeds, then pumps messages
 * until its stop token is set; gf_simDispatch checks the length of a record before its fields are
 * read and passes it to a handler here or in the object-data code. A wrong simulator or a version
 * mismatch is raised as an exception that the thread body catches and shows. The flags outlive the
 * thread, so gf_resetSimLinkRunState has to run before the next one starts.
 */
#include "simlink/sim_client.h"

#include "core/config.h"
#include "core/error.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/timeutil.h"
#include "core/window_state.h"
#include "platform/system/timer_period.h"
#include "simlink/sim_data.h"
#include "simlink/sim_ids.h"
#include "simlink/sim_queues.h"
#include "simlink/user_aircraft.h"

#include <fmt/format.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>
#include <type_traits>

namespace vrn {

std::atomic<HANDLE> simHandle{nullptr};
std::atomic<bool> simRunning{false};
std::atomic<bool> simNeverConnected{true};
std::atomic<bool> simConnectFailed{false};

namespace {

// Closes a connection. The close waits for a call that another thread makes under simMutex,
// so that no call runs on a handle that is being closed.
void lf_closeSimConnect(HANDLE& handle) {
    // A null handle is accepted, so the retry loop and the destructor can both call this without
    // knowing whether a connection was opened.
    if (handle == nullptr) {
        return;
    }
    HRESULT result = 0;
    {
        std::lock_guard lock(simMutex);
        // The shared handle is cleared under the lock before the close, so that a thread waiting
        // for simMutex finds null afterwards instead of a closed handle. A shared handle that no
        // longer equals this one is left alone.
        if (simHandle.load() == handle) {
            simHandle = nullptr;
        }
        result = SimConnect_Close(handle);
    }
    if (result < 0) {
        gf_logWarning("Closing SimConnect failed?!");
    } else {
        gf_log("SimConnect closed ok");
    }
    // Cleared even when the close reported a failure, so the same handle is not closed a second
    // time.
    handle = nullptr;
}

// Owns the connection and closes it on every way out of the thread body. Copying is disabled
// because two copies would close the same handle twice.
struct SimConnectHandle {
    HANDLE handle = nullptr;
    SimConnectHandle() = default;
    SimConnectHandle(const SimConnectHandle&) = delete;
    SimConnectHandle& operator=(const SimConnectHandle&) = delete;
    ~SimConnectHandle() { lf_closeSimConnect(handle); }
};

// Final steps of the thread, run on normal and exceptional exits alike. The catch blocks set
// endedOnError before the destructor runs; after a normal stop simRunning keeps its last value
// until the state is reset.
struct SimClientExitGuard {
    bool endedOnError = false;
    SimClientExitGuard() = default;
    SimClientExitGuard(const SimClientExitGuard&) = delete;
    SimClientExitGuard& operator=(const SimClientExitGuard&) = delete;
    ~SimClientExitGuard() {
        try {
            // A destructor must not let an exception out, as that would terminate the program, so
            // any failure to save is swallowed.
            gf_saveUserStand();
        } catch (...) {
            // The stand is only a convenience for the next run.
        }
        // After an error the run must not go on sending on a handle that is about to close.
        if (endedOnError) {
            simRunning = false;
            gf_windowState().simRunningShown = false;
        }
        gf_windowState().simConnected = false;
        gf_repaintStatusBand();
        simHandle = nullptr;
    }
};

// Reports the loss of the simulator once per thread run: lostOnce belongs to the caller and lets
// only the first call act. If a stop was already requested, its reason is left in place and only
// simRunning is cleared.
void lf_simLost(bool& lostOnce) {
    if (!lostOnce) {
        simRunning = false;
        if (!stopRequested) {
            gf_log(fmt::format("{} Flight Simulator no longer connected, {} will stop ...", gf_clockText(),
                               "VORN"));
            gf_requestStop(ExitReason::SIM_WAS_CLOSED, 0);
        }
    }
    lostOnce = true;
}

// Names the simulator that was not selected: with MSFS 2020 selected the text says that MSFS 2024
// is running.
std::string lf_otherSimRunningText() {
    return fmt::format(
        "MSFS 20{} is running ..., switch Simulator, or select the right sim in the drop down list above",
        msfs2020Selected ? "24" : "20");
}

// Accepts the connection only if the reported name belongs to the selected simulator. Otherwise it
// throws, which ends the thread through the catch block for user errors.
void lf_onSimOpen(const SIMCONNECT_RECV_OPEN& open) {
    // The length is bounded by the array, since a name that fills it completely would have no
    // terminating zero.
    const std::string name(open.szApplicationName,
                           strnlen(open.szApplicationName, sizeof open.szApplicationName));
    if (name.empty()) {
        gf_log("! Simulator name empty?");
        return;
    }
    // Set before the name is checked; if the check throws, the exit guard sets it back to false.
    gf_windowState().simConnected = true;
    gf_repaintStatusBand();
    std::string filtered;
    for (char c : name) {
        // The character functions are undefined for negative values, which a plain char above 127
        // can have, hence the cast. Blanks survive the filter, so only punctuation and other
        // symbols are ignored in the comparison below.
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || std::isspace(u)) {
            filtered += c;
        }
    }
    std::string simulator;
    if (filtered == "KittyHawk") {
        if (!msfs2020Selected) {
            throw UserErrorException(ErrorCode::wrongSimulator, lf_otherSimRunningText());
        }
        simulator = "MSFS 2020";
    } else if (filtered == "SunRise") {
        if (msfs2020Selected) {
            throw UserErrorException(ErrorCode::wrongSimulator, lf_otherSimRunningText());
        }
        simulator = "MSFS 2024";
    } else {
        throw UserErrorException(
            ErrorCode::unknownSimulator,
            fmt::format("'{}' not being MSFS 2020 or MSFS 2024 connects ... ?", filtered));
    }
    const std::string text = fmt::format("{} ({}.{}.{}.{})", simulator, open.dwApplicationVersionMajor,
                                         open.dwApplicationVersionMinor, open.dwApplicationBuildMajor,
                                         open.dwApplicationBuildMinor);
    gf_log(fmt::format("{} connected", text));
    gf_windowState().simulatorText = text;
    gf_repaintStatusBand();
    // Removes the "Waiting for MSFS" message that the thread body put up.
    gf_clearInfoMessage();
}

// Sorts the simulator's error reports. Only a version mismatch throws and thereby ends the thread;
// the other cases are logged, shown or turned into an event while the connection goes on.
void lf_onSimException(const SIMCONNECT_RECV_EXCEPTION& e) {
    switch (e.dwException) {
    case SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID: {
        // Logged only once the user position is known and while no stop is under way; outside that
        // time the report is dropped silently.
        const UserAcState state = gf_userAcState();
        if (gf_positionKnown(state.latitude, state.longitude) && !gf_stopping()) {
            gf_logWarning("SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID");
        }
        break;
    }
    case SIMCONNECT_EXCEPTION_VERSION_MISMATCH:
        throw UserErrorException(ErrorCode::simulatorException,
                                 fmt::format("SimConnect Version Mismatch, dwIndex: {}", e.dwIndex));
    case SIMCONNECT_EXCEPTION_TOO_MANY_OBJECTS:
        gf_setInfoMessage("SimConnect: too many objects (max 1000)", true);
        break;
    case SIMCONNECT_EXCEPTION_INVALID_DATA_SIZE:
        gf_log("SIMCONNECT_EXCEPTION_INVALID_DATA_SIZE");
        break;
    case SIMCONNECT_EXCEPTION_CREATE_OBJECT_FAILED:
        // The report names no aircraft, only the id of the failed call, so the pending creation is
        // looked up by it. Taking it also removes it from the pending ones. The event carries the
        // aircraft id because no object id exists.
        if (auto pending = gf_takePendingBySendId(e.dwSendID); pending && pending->aircraftId != 0) {
            SimEvent event;
            event.aircraftId = static_cast<std::uint32_t>(pending->aircraftId);
            event.kind = SimEventKind::createFailed;
            gf_pushSimEvent(event);
        }
        break;
    case SIMCONNECT_EXCEPTION_LOAD_FLIGHTPLAN_FAILED:
        gf_logWarning("SimConnect exception: load flight plan failed");
        break;
    case SIMCONNECT_EXCEPTION_OPERATION_INVALID_FOR_OBJECT_TYPE:
        gf_log("SIMCONNECT_EXCEPTION_OPERATION_INVALID_FOR_OBJECT_TYPE");
        break;
    default:
        gf_logWarning(fmt::format("SIMCONNECT_EXCEPTION #{}", e.dwException));
        break;
    }
}

// Ends the run for a newly loaded flight. The stand is saved first, while the state of the old
// flight is still held.
void lf_newFlight() {
    gf_saveUserStand();
    gf_requestStop(ExitReason::NEW_FLIGHT, 45);
}

// Object data carry their block from dwData on; a short text (an empty title) may end before
// the structure does, so only the head in front of the block must be there.
constexpr std::size_t kObjectDataHead = sizeof(SIMCONNECT_RECV_SIMOBJECT_DATA) - sizeof(DWORD);

// A record shorter than what its id needs cannot be read; it is logged and dropped.
template <typename Record> bool lf_fits(const SIMCONNECT_RECV* data, DWORD size) {
    // For object data only the head is required here, so the handlers must compare the size of the
    // block with what they read. Other records must be present in full.
    constexpr std::size_t needed =
        std::is_base_of_v<SIMCONNECT_RECV_SIMOBJECT_DATA, Record> ? kObjectDataHead : sizeof(Record);
    if (size >= needed) {
        return true;
    }
    gf_logWarning(fmt::format("! SimConnect message dwID {} too short: {} bytes", data->dwID, size));
    return false;
}

} // namespace

void gf_simDispatch(SIMCONNECT_RECV* data, DWORD size, void*) {
    // Even the id may only be read once the common head is known to be there.
    if (data == nullptr || size < sizeof(SIMCONNECT_RECV)) {
        return;
    }
    switch (data->dwID) {
    case SIMCONNECT_RECV_ID_EXCEPTION:
        if (lf_fits<SIMCONNECT_RECV_EXCEPTION>(data, size)) {
            lf_onSimException(*static_cast<SIMCONNECT_RECV_EXCEPTION*>(data));
        }
        break;
    case SIMCONNECT_RECV_ID_OPEN:
        if (lf_fits<SIMCONNECT_RECV_OPEN>(data, size)) {
            lf_onSimOpen(*static_cast<SIMCONNECT_RECV_OPEN*>(data));
        }
        break;
    case SIMCONNECT_RECV_ID_QUIT:
        // The Sim box follows: never left green after the simulator quit.
        simRunning = false;
        gf_windowState().simRunningShown = false;
        gf_repaintStatusBand();
        break;
    case SIMCONNECT_RECV_ID_EVENT: {
        if (!lf_fits<SIMCONNECT_RECV_EVENT>(data, size)) {
            break;
        }
        const auto& event = *static_cast<SIMCONNECT_RECV_EVENT*>(data);
        if (event.uEventID == evSim) {
            // The event's value 1 means running; any other value clears both the flag and the
            // shown state.
            simRunning = event.dwData == 1;
            gf_windowState().simRunningShown = event.dwData == 1;
            gf_repaintStatusBand();
        } else if (event.uEventID == evFlightLoaded) {
            gf_log("SimConnect: flight loaded event");
            lf_newFlight();
        }
        break;
    }
    case SIMCONNECT_RECV_ID_EVENT_OBJECT_ADDREMOVE:
        if (lf_fits<SIMCONNECT_RECV_EVENT_OBJECT_ADDREMOVE>(data, size)) {
            gf_onObjectAddRemove(*static_cast<SIMCONNECT_RECV_EVENT_OBJECT_ADDREMOVE*>(data));
        }
        break;
    case SIMCONNECT_RECV_ID_EVENT_FILENAME:
        gf_logWarning("SimConnect: New file event");
        lf_newFlight();
        break;
    // Nothing is read from this record, so its length is not checked.
    case SIMCONNECT_RECV_ID_EVENT_FRAME:
        gf_onSimFrame();
        break;
    case SIMCONNECT_RECV_ID_SIMOBJECT_DATA:
        if (lf_fits<SIMCONNECT_RECV_SIMOBJECT_DATA>(data, size)) {
            // The size goes along because the data block may be shorter than the structure
            // suggests.
            gf_onSimObjectData(*static_cast<SIMCONNECT_RECV_SIMOBJECT_DATA*>(data), size);
        }
        break;
    case SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE:
        if (lf_fits<SIMCONNECT_RECV_SIMOBJECT_DATA_BYTYPE>(data, size)) {
            gf_onSimObjectDataByType(*static_cast<SIMCONNECT_RECV_SIMOBJECT_DATA_BYTYPE*>(data), size);
        }
        break;
    // These ids are accepted without action; without the cases each such message would be logged
    // as unknown.
    case 12:
    case 16:
    case 27:
        break;
    default:
        gf_log(fmt::format("! Unknown Dispatch dwID {}", data->dwID));
        break;
    }
}

// Connects once per run and then serves that connection. After a successful open the outer loop is
// left for good, so a new connection needs a new run of the thread.
void gf_simClientThread(std::stop_token stopToken) {
    simHandle = nullptr;
    // Destroyed in reverse order: the exit guard's steps first, then the connection is closed.
    SimConnectHandle connection;
    SimClientExitGuard exitGuard;
    bool lostOnce = false;
    try {
        bool firstPass = true;
        while (!stopRequested && !windowClosing && !stopToken.stop_requested()) {
            if (firstPass) {
                gf_setInfoMessage(fmt::format("Waiting for MSFS 20{} ...", msfs2020Selected ? "20" : "24"),
                                  true);
                // Writes the log out once before a wait that may last long, so that the file is up
                // to date meanwhile.
                std::lock_guard logLock(g_logMutex);
                g_logFile.flush();
                firstPass = false;
            }
            lf_closeSimConnect(connection.handle);
            // Set again before each attempt, ahead of the open that depends on it.
            gf_setSimConnectAddress(gf_config().simConnect);
            HANDLE opened = nullptr;
            // A failed open is the normal case while the simulator is not running yet, so it is
            // not logged and is tried again after 100 ms.
            if (SimConnect_Open(&opened, "VORN", nullptr, 0, nullptr, 0) < 0) {
                connection.handle = nullptr;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            // Ownership is taken first: if a later step throws, the connection is still closed
            // during unwinding.
            connection.handle = opened;
            simHandle = opened;
            simNeverConnected = false;
            gf_defineSimData(opened);
            // Raises the system timer resolution for the pump below; with the default resolution
            // of Windows a sleep of 1 ms can last around 15 ms.
            TimerPeriod period(1);
            // Only the stop token ends this loop, not stopRequested. Messages are therefore still
            // handled after a stop request, until the owner of the thread stops it.
            while (!stopToken.stop_requested()) {
                SimConnect_CallDispatch(opened, gf_simDispatch, nullptr);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            break;
        }
    } catch (const UserErrorException& e) {
        // Set in each catch block so that the guard also clears simRunning. Here lf_simLost is not
        // called, so a user error shows its text without requesting a stop for a closed simulator.
        exitGuard.endedOnError = true;
        const char* text = e.what();
        gf_setErrorMessage(text != nullptr && *text != '\0' ? text : "Unknown exception");
    } catch (const std::exception& e) {
        exitGuard.endedOnError = true;
        gf_setErrorMessage(e.what());
        lf_simLost(lostOnce);
    } catch (...) {
        exitGuard.endedOnError = true;
        gf_setErrorMessage(fmt::format("Exception in {}", "SimClient"));
        lf_simLost(lostOnce);
    }
}

void gf_simConnectRequestError() {
    gf_setInfoMessage("SimConnect request error", true);
    // Stays set until gf_resetSimLinkRunState; from now on gf_requestUserState returns the last
    // known state without calling the simulator.
    simConnectFailed = true;
    gf_requestStop(ExitReason::SIMCONNECT_ERROR, 9);
}

// Must run while no SimClient thread is alive, because it also clears data that belongs to that
// thread and has no lock.
void gf_resetSimLinkRunState() {
    simRunning = false;
    gf_windowState().simRunningShown = false;
    simHandle = nullptr;
    simConnectFailed = false;
    simNeverConnected = true;
    gf_clearSimQueues();
    gf_resetSimData();
    gf_resetUserAircraft();
}

} // namespace vrn
