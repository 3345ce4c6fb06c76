// The simulator link against vorn-simulator: the program's SimClient thread, our SimConnect
// layer and the simulated simulator in its own process.
#include "../simlink/link_test_support.h"
#include "e2e_simulator_process.h"

#include "simlink/sim_ids.h"
#include "simlink/sim_link.h"
#include "simlink/user_aircraft.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <functional>

namespace vrn::test {
namespace {

// Polls a condition for up to thirty seconds: a bound for a hang, roomy for a loaded machine.
bool eventually(const std::function<bool()>& condition) {
    // The steady clock keeps the bound right when the system time is changed during a test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look after the deadline, for a condition that became true during the final sleep.
    // The condition may run many times, so it has to bear being repeated.
    return condition();
}

// Runs the real link thread against a simulator process and compares both ends. startSimulator()
// has to come first, because it writes the address into the configuration that the thread started
// by startLink() connects with; waitForUser() then brings the link to a known user position. From
// there a test queues requests through the program's own functions, reads the resulting events and
// flags, and asks the simulator over HTTP what really arrived.
class SimLinkE2e : public LinkTest {
protected:
    // The thread is ended before the base class cleans up, as it works on the shared state of the
    // program. The simulator is a local of the test body and has already gone by now, so the
    // thread must be able to stop on a broken connection. Tests that joined the thread themselves
    // are passed over by joinable().
    void TearDown() override {
        if (thread_.joinable()) {
            thread_.request_stop();
            thread_.join();
        }
        std::error_code ignored;
        // With an error code the removal reports a failure there instead of throwing during the
        // teardown.
        std::filesystem::remove(titlesPath(), ignored);
        LinkTest::TearDown();
    }
    // The process id keeps test programs running side by side from overwriting each other's file.
    static std::filesystem::path titlesPath() {
        return std::filesystem::temp_directory_path() /
               ("vorn-e2e-titles-" + std::to_string(::getpid()) + ".txt");
    }
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the simulator is started with it. The two titles are the ones that creation() can use with
    // success.
    std::filesystem::path titlesFile() {
        std::ofstream(titlesPath()) << "AIG A320 Lufthansa\nFSLTL B738 Ryanair\n";
        return titlesPath();
    }
    std::unique_ptr<SimulatorProcess> startSimulator(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--titles", titlesFile().string()};
        // Appended after the titles, so a test adds options such as --wait-start without repeating
        // the common ones.
        args.insert(args.end(), extra.begin(), extra.end());
        auto sim = std::make_unique<SimulatorProcess>(args);
        EXPECT_TRUE(sim->started());
        Config config;
        config.simConnect = sim->address();
        gf_setConfig(config);
        return sim;
    }
    void startLink() { thread_ = std::jthread(gf_simClientThread); }
    // As the main worker does: wait for the flight, ask for the per-second answer and the state.
    void waitForUser() {
        ASSERT_TRUE(eventually([] { return simRunning.load(); }));
        ASSERT_TRUE(gf_requestUserOnGround());
        ASSERT_TRUE(eventually([] {
            // The state is asked for anew in every round, since the answer arrives through the
            // link thread and may be there only in a later round.
            const UserAcState s = gf_requestUserState();
            return gf_positionKnown(s.latitude, s.longitude) && userObjectId != 2;
        }));
    }
    // As the engine does every 20 ticks: ask for the aircraft in range, take the events.
    std::optional<SimEvent> waitForEvent(SimEventKind kind) {
        std::optional<SimEvent> found;
        eventually([&] {
            gf_simLink().requestAiInRange(74080);
            gf_simLink().drainSimEvents([&](const SimEvent& e) {
                // Keeps the first event of the wanted kind. Events of other kinds drained on the
                // way are lost, so successive calls have to follow the order in which the events
                // are expected.
                if (e.kind == kind && !found) {
                    found = e;
                }
            });
            return found.has_value();
        });
        return found;
    }
    // Needs a known user position, hence waitForUser() before it. The aircraft is placed 0.005
    // degrees north of the user, which is 0.005 x 60 = 0.3 nm.
    CreateRequest creation(const std::string& tail, const std::string& title, std::int32_t id) {
        const UserAcState user = gf_userAcState();
        CreateRequest c;
        c.tailNumber = tail;
        c.containerTitle = title;
        c.aircraftId = id;
        c.initPos = {user.latitude + 0.005, user.longitude, 147, 0, 0, 90, 1, 0};
        return c;
    }

    std::jthread thread_;
};

TEST_F(SimLinkE2e, CreatesRecognisesFreezesMovesAndRemovesAnAircraft) {
    auto sim = startSimulator();
    startLink();
    ASSERT_TRUE(
        eventually([] { return gf_windowState().simulatorText.load().starts_with("MSFS 2020 (11.0."); }));
    waitForUser();
    EXPECT_TRUE(gf_windowState().simConnected);
    EXPECT_TRUE(eventually([] { return secondElapsed.load(); })) << "the per-second answer";

    // The id 20001 chosen here comes back in the event and ties the simulator's object id to this
    // request.
    gf_queueCreateAc(creation("DLH4AB", "AIG A320 Lufthansa", 20001));
    const auto created = waitForEvent(SimEventKind::liveCreated);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->aircraftId, 20001u);
    EXPECT_GT(created->objectId, userObjectId.load());

    // Release and freezes follow the creation with some delay, so they are polled for. The null
    // test must stand first, because indexing a constant null value throws; value() supplies 0 for
    // a freeze that has not been set yet.
    ASSERT_TRUE(eventually([&] {
        const auto o = sim->objectWithTail("DLH4AB");
        return !o.is_null() && o["released"] == true &&
               o["freezes"].value("FREEZE_LATITUDE_LONGITUDE_SET", 0) == 1 &&
               o["freezes"].value("FREEZE_ALTITUDE_SET", 0) == 1 &&
               o["freezes"].value("FREEZE_ATTITUDE_SET", 0) == 1;
    })) << sim->get("/objects").dump();
    EXPECT_EQ(log().count("Spawned by Asobo"), 1u) << "the simulator's own AS-GEN traffic";

    // Positions go out with the next frame; a released and frozen object stays where it was put.
    const double targetLat = gf_userAcState().latitude + 0.01;
    // Filling the batch is only half of it; the exchange on the next line hands it over for
    // sending. The object id at the end says which aircraft is meant.
    gf_fillBatch().push_back({targetLat, 6.77, 0, 0, 1.5, 1500, 0, 150, created->objectId});
    ASSERT_TRUE(gf_exchangePositionBatches());
    ASSERT_TRUE(eventually([&] { return sim->objectWithTail("DLH4AB")["lat"] == targetLat; }));
    // Leaves the simulator time to move the object by itself, which the freezes have to prevent.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sim->objectWithTail("DLH4AB")["lat"], targetLat);
    EXPECT_EQ(sim->objectWithTail("DLH4AB")["altFt"], 1500.0);

    gf_setLights(created->objectId, AcLights{1, 1, 0, 0, 0, 1, 0});
    ASSERT_TRUE(
        eventually([&] { return sim->objectWithTail("DLH4AB")["lights"].value("LOGO_LIGHTS_SET", 0) == 1; }));

    gf_queueRemoval(created->objectId);
    const auto removed = waitForEvent(SimEventKind::objectRemoved);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->objectId, created->objectId);
    EXPECT_TRUE(sim->objectWithTail("DLH4AB").is_null());
    // An ordinary life of an aircraft, from creation to removal, must not end the run.
    EXPECT_FALSE(stopRequested);
}

// Compares two aircraft over the same 300 ms: one created and frozen by the program, one added
// directly in the simulator. The foreign one has to move, which also proves that the simulator was
// running while ours stood still.
TEST_F(SimLinkE2e, ObjectsLeftToTheSimulatorDriftOursStayPut) {
    auto sim = startSimulator();
    startLink();
    waitForUser();
    // Traffic of the simulator's own is never released or frozen by the program.
    sim->post("/foreign", {{"tail", "N512XY"}, {"airspeed", 200.0}});
    gf_queueCreateAc(creation("RYR77", "FSLTL B738 Ryanair", 20002));
    ASSERT_TRUE(waitForEvent(SimEventKind::liveCreated));
    ASSERT_TRUE(eventually([&] {
        const auto o = sim->objectWithTail("RYR77");
        return o["released"] == true && o["freezes"].value("FREEZE_LATITUDE_LONGITUDE_SET", 0) == 1;
    }));
    // Read only after the freeze has been confirmed; before that the simulator could still shift
    // the aircraft.
    const double ours = sim->objectWithTail("RYR77")["lat"];
    const double theirs = sim->objectWithTail("N512XY")["lat"];
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sim->objectWithTail("RYR77")["lat"], ours) << "released and frozen";
    EXPECT_GT(sim->objectWithTail("N512XY")["lat"].get<double>(), theirs) << "still under the simulator's AI";
    EXPECT_TRUE(eventually([&] { return log().count("just spawned, but not by VORN, oid:") >= 1; }));
}

TEST_F(SimLinkE2e, AnUninstalledTitleIsRefusedWithExceptionTwentyTwo) {
    auto sim = startSimulator();
    startLink();
    waitForUser();
    // The title is not among the two that titlesFile() writes.
    gf_queueCreateAc(creation("KLM1", "Not Installed Livery", 20003));
    std::optional<SimEvent> failed;
    // Drains events without asking for the aircraft in range, because the refusal comes as an
    // event of its own.
    ASSERT_TRUE(eventually([&] {
        gf_simLink().drainSimEvents([&](const SimEvent& e) {
            if (e.kind == SimEventKind::createFailed) {
                failed = e;
            }
        });
        return failed.has_value();
    }));
    EXPECT_EQ(failed->aircraftId, 20003u);
    // No object came into being, so the aircraft id is the only link back to the request.
    EXPECT_EQ(failed->objectId, 0u);
    EXPECT_TRUE(sim->objectWithTail("KLM1").is_null());
    // A recorded send id shows that the request did reach the simulator and was refused there.
    EXPECT_EQ(sim->get("/state")["lastCreateSendId"].get<std::uint32_t>() > 0, true);
}

TEST_F(SimLinkE2e, WaitsUntilTheSimulatorStarts) {
    auto sim = startSimulator({"--wait-start"});
    startLink();
    ASSERT_TRUE(eventually([&] { return infoText() == "Waiting for MSFS 2020 ..."; }));
    // Time for several more attempts; the link has to keep waiting and must not give up or report
    // a connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(gf_windowState().simConnected);
    EXPECT_TRUE(simNeverConnected);
    sim->post("/start");
    ASSERT_TRUE(eventually([] { return simRunning.load(); }));
    EXPECT_FALSE(simNeverConnected);
    // However long the wait lasted, its text is logged once.
    EXPECT_EQ(log().count("Waiting for MSFS 2020 ..."), 1u);
    EXPECT_TRUE(infoText().empty()) << "the wait text is cleared once connected";
}

TEST_F(SimLinkE2e, TheWrongSimulatorGivesErrorSeventyOne) {
    auto sim = startSimulator({"--name", "SunRise"});
    startLink();
    ASSERT_TRUE(eventually([&] { return !errorText().empty(); }));
    // Joined without a stop request: the thread has to end by itself after the error, or the test
    // would hang here.
    thread_.join();
    EXPECT_TRUE(errorText().starts_with("71: MSFS 2024 is running ...")) << errorText();
    EXPECT_FALSE(simRunning);
    // The error ends the link thread but does not ask the whole program to stop.
    EXPECT_FALSE(stopRequested);
}

TEST_F(SimLinkE2e, AnUnknownSimulatorGivesErrorSeventySeven) {
    auto sim = startSimulator({"--name", "Prepar3D v5"});
    startLink();
    ASSERT_TRUE(eventually([&] { return !errorText().empty(); }));
    thread_.join();
    // The name reported by the simulator is quoted in the message as it came.
    EXPECT_EQ(errorText(), "77: 'Prepar3D v5' not being MSFS 2020 or MSFS 2024 connects ... ?");
}

TEST_F(SimLinkE2e, SimulatorEventsEndTheRun) {
    auto sim = startSimulator({"--user-title", "Aerosoft A320 Lufthansa", "--user-model", "A320"});
    startLink();
    waitForUser();
    // Title and model are asked for separately; the half span checked below is expected to be
    // known after the answer.
    gf_requestUserTitleAndModel();
    ASSERT_TRUE(eventually([] { return gf_windowState().aircraftText.load() == "Aerosoft A320 Lufthansa"; }));
    ASSERT_TRUE(eventually([] { return gf_userHalfSpan().has_value(); }));

    // Pausing clears the running flag; the user jumping more than 10 nm is a new flight.
    sim->post("/pause");
    ASSERT_TRUE(eventually([] { return !simRunning.load(); }));
    sim->post("/resume");
    ASSERT_TRUE(eventually([] { return simRunning.load(); }));
    const UserAcState user = gf_userAcState();
    // Half a degree of latitude is 30 nm, well over the limit of 10 nm.
    sim->post("/user", {{"lat", user.latitude + 0.5}});
    ASSERT_TRUE(eventually([] {
        // The jump can be noticed only from a new answer with the user's position, so each round
        // asks for one.
        gf_requestUserState();
        return stopRequested.load();
    }));
    EXPECT_EQ(exitReason.load(), ExitReason::NEW_FLIGHT);
    EXPECT_EQ(restartCountdown.load(), 45);

    // The simulator closing: quit clears the running flag; the thread polls on until stopped.
    sim->post("/quit");
    ASSERT_TRUE(eventually([] { return !simRunning.load(); }));
    EXPECT_TRUE(thread_.joinable());
}

// Follows the closing in its stages: the quit event clears the running flag, then the process
// ends, and later the test stops the thread. The handle and the connected flag have to survive the
// first two stages and be cleared by the third.
TEST_F(SimLinkE2e, TheSimulatorClosingClearsRunningAndTheThreadPollsOnUntilStopped) {
    auto sim = startSimulator();
    startLink();
    waitForUser();
    sim->post("/quit");
    ASSERT_TRUE(eventually([] { return !simRunning.load(); }));
    ASSERT_TRUE(eventually([&] { return sim->exited(); })) << "the connection is gone with it";
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // dispatches on the broken connection
    EXPECT_FALSE(stopRequested) << "neither the quit nor the broken connection ends the run";
    EXPECT_TRUE(gf_windowState().simConnected);
    EXPECT_NE(simHandle.load(), nullptr) << "no reconnection";
    thread_.request_stop();
    thread_.join();
    // Checked after the join, when the thread has finished its own cleanup.
    EXPECT_EQ(simHandle.load(), nullptr);
    EXPECT_FALSE(gf_windowState().simConnected);
}

TEST_F(SimLinkE2e, AFailingCallAsksForARestartWithSimConnectError) {
    auto sim = startSimulator();
    startLink();
    waitForUser();
    // Makes the simulator refuse the call by name, so the failure arises in the creation queued
    // below.
    sim->post("/fail", {{"call", "SimConnect_AICreateNonATCAircraft"}});
    // The refusal has reached the layer once a record sent after it has been dispatched.
    sim->post("/exception", {{"exception", 7}});
    ASSERT_TRUE(eventually([&] { return log().count("SIMCONNECT_EXCEPTION #7") == 1; }));
    gf_queueCreateAc(creation("SAS9", "AIG A320 Lufthansa", 20004));
    ASSERT_TRUE(eventually([] { return simConnectFailed.load(); }));
    EXPECT_EQ(exitReason.load(), ExitReason::SIMCONNECT_ERROR);
    // Shorter than the 45 that a new flight sets.
    EXPECT_EQ(restartCountdown.load(), 9);
    EXPECT_EQ(infoText(), "SimConnect request error");
    // From now on nothing is sent: a queued creation is dropped by the frames.
    gf_queueCreateAc(creation("SAS10", "AIG A320 Lufthansa", 20005));
    // Long enough for several frames, so a creation that was still being sent would have shown up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(sim->objectWithTail("SAS10").is_null());
}

TEST_F(SimLinkE2e, FlightLoadedAsksForANewFlight) {
    auto sim = startSimulator();
    startLink();
    waitForUser();
    sim->post("/flight-loaded");
    // Nothing is requested here: the event alone has to bring the run to its end.
    ASSERT_TRUE(eventually([] { return stopRequested.load(); }));
    EXPECT_EQ(exitReason.load(), ExitReason::NEW_FLIGHT);
    EXPECT_EQ(log().count("SimConnect: flight loaded event"), 1u);
}

} // namespace
} // namespace vrn::test
