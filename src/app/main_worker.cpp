/*
 * Brings a run up to the point where its main loop can begin. lf_startWorkers resets the shown
 * state, starts the simulator link thread, blocks until a flight and the user's position are
 * known, then logs in and starts the weather reader before the traffic reader. Progress is seen by
 * polling shared flags and values with short sleeps. Up to the login a stop ends the sequence with
 * false; after it the waits are bounded and the result is true even when one ran out.
 */
#include "app/main_worker.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include <gsl/narrow>

#include "app/settings_actions.h"
#include "app/startup_neighbours.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/window_state.h"
#include "liveries/livery_index.h"
#include "rtclient/curl_client.h"
#include "rtclient/readers.h"
#include "simlink/sim_client.h"
#include "simlink/sim_data.h"
#include "simlink/sim_ids.h"
#include "simlink/sim_queues.h"

namespace vrn {

namespace {

using std::chrono::milliseconds;

// The link thread of the process; only the start-up thread of a run and program exit touch it.
std::jthread simClientThread;
std::mutex simClientThreadMutex;

bool lf_positionUnknown() {
    const UserAcState state = gf_userAcState();
    return !gf_positionKnown(state.latitude, state.longitude);
}

void lf_startSimClientThread() {
    std::lock_guard lock(simClientThreadMutex);
    // The assignment below starts the new thread before it would join the old one, so without this
    // explicit join two link threads would overlap for a moment.
    if (simClientThread.joinable()) {
        simClientThread.request_stop();
        simClientThread.join();
    }
    simClientThread = std::jthread(gf_simClientThread);
}

// Waits up to 10 x 300 ms while the condition holds. A stop request is not looked at, so a run
// stopped during the login still starts its readers and the main loop ends at once; a close
// (the program is to end) ends the wait.
template <typename Condition, typename Each> void lf_waitWhile(Condition condition, Each each) {
    for (int i = 0; i < 10 && condition() && !windowClosing; ++i) {
        gf_runSleep(milliseconds(300));
        each();
    }
}

} // namespace

void gf_requestSimClientStop() {
    std::lock_guard lock(simClientThreadMutex);
    if (simClientThread.joinable())
        simClientThread.request_stop();
}

// The mutex stays held during the join, so the link thread must not call a function here that
// takes it: it would wait for its own end.
void gf_joinSimClientThread() {
    std::lock_guard lock(simClientThreadMutex);
    if (simClientThread.joinable()) {
        simClientThread.request_stop();
        simClientThread.join();
    }
}

bool lf_waitForSimulator() {
    while (!simRunning || simConnectFailed) {
        if (gf_stopping())
            return false;
        gf_runSleep(milliseconds(100));
    }
    if (gf_stopping())
        return false;
    {
        // The lock covers only the request, so simMutex is free again before the polling loop
        // sleeps. A negative HRESULT means failure; it is reported and the wait goes on.
        std::lock_guard lock(simMutex);
        if (SimConnect_RequestDataOnSimObject(simHandle, reqUserOnGround, defUserOnGround,
                                              SIMCONNECT_OBJECT_ID_USER, SIMCONNECT_PERIOD_SECOND) < 0) {
            gf_logWarning("SimConnect request ac gnd/air fails");
            gf_simConnectRequestError();
        }
    }
    while (!userOnGroundKnown || lf_positionUnknown()) {
        gf_requestUserState();
        if (gf_stopping())
            return false;
        gf_runSleep(milliseconds(500));
    }
    gf_requestUserTitleAndModel();
    // Asks again in case the position was lost meanwhile; falls through at once when it is still
    // known.
    while (lf_positionUnknown()) {
        gf_requestUserState();
        if (gf_stopping())
            return false;
        gf_runSleep(milliseconds(200));
    }
    return true;
}

void lf_waitForFirstTraffic() {
    const auto firstReport = [] {
        return gf_narrowReal<std::int64_t>(std::round(g_trafficClient.latestReportTime.load()));
    };
    for (int i = 0; i < 150 && firstReport() == 0; ++i) {
        if (windowClosing)
            return;
        gf_runSleep(milliseconds(100));
    }
    // Tested again because the loop also ends when a report arrived during its last sleep. The
    // time is rounded, so 0.4 still counts as no report.
    if (firstReport() == 0)
        gf_log("No traffic in this region?");
}

void lf_waitForTrafficLoop() {
    if (g_trafficClient.loopRunning)
        return;
    const auto start = gf_runNow();
    while (!g_trafficClient.loopRunning && !windowClosing) {
        if (gf_runNow() - start > std::chrono::seconds(10)) {
            gf_log("TrafficReader receiving timed out after 10 seconds?");
            // lf_startWorkers still returns true after this; the main loop has to notice the stop.
            gf_requestStop(ExitReason::READER_ERROR, 15);
            return;
        }
        gf_runSleep(milliseconds(100));
    }
}

bool lf_startWorkers() {
    MainWindowState& window = gf_windowState();
    const RunNeighbours& hooks = gf_runNeighbours();
    g_authenticated = false;
    gf_repaintStatusBand();
    window.simConnected = false;
    gf_repaintStatusBand();

    gf_callHook(hooks.reserveTrafficLists);
    gf_reserveLiveryLists();
    gf_reserveSimQueues();
    gf_repaintStatusBand();

    lf_startSimClientThread();
    if (!lf_waitForSimulator())
        return false;
    if (AUTO_RANGE.value)
        gf_computeAutoRange();
    if (gf_stopping())
        return false;
    gf_repaintStatusBand();
    if (gf_stopping())
        return false;

    gf_callHook(hooks.setAcceptReports, false);
    gf_updateTrafficBox();
    // The login is being attempted: the RT box leaves its "pending" black for red or green.
    window.dataServicePending = false;
    gf_repaintStatusBand();
    gf_authenticater();
    window.weatherIndicator = readerIdle;
    gf_repaintStatusBand();
    window.trafficIndicator = readerIdle;
    gf_repaintStatusBand();
    lf_enableTimeShiftControls(true);

    // Each of the next two waits gives up after 3 s, and the reader behind it starts either way. A
    // condition already met costs no sleep.
    lf_waitWhile([] { return g_weatherClient.guid.empty(); }, [] {});
    gf_startWeatherReader();
    lf_waitWhile([&] { return window.qnh.load() == 0; }, [&] { gf_callHook(hooks.checkRereadDone); });
    gf_startTrafficReader();
    gf_runSleep(milliseconds(300));
    // Read afresh, since the aircraft may have moved during the login and the waits.
    const UserAcState user = gf_userAcState();
    g_trafficClient.setReferencePosition(LatLon{user.latitude, user.longitude});
    lf_waitForFirstTraffic();
    gf_callHook(hooks.computeTimeOfWeek);
    lf_waitForTrafficLoop();
    return true;
}

} // namespace vrn
