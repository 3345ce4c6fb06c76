// The SimClient thread and the dispatch: the simulator check, events, exceptions, restarts.
#include "link_test_support.h"

#include "core/error.h"
#include "platform/ui/headless_window.h"
#include "simlink/sim_ids.h"

#include <functional>
#include <stdexcept>
#include <stop_token>

namespace vrn::test {
namespace {

using scwire::Fn;

SIMCONNECT_RECV_OPEN openRecord(const char* name) {
    SIMCONNECT_RECV_OPEN open{};
    open.dwSize = sizeof open;
    open.dwID = SIMCONNECT_RECV_ID_OPEN;
    std::strncpy(open.szApplicationName, name, sizeof open.szApplicationName - 1);
    open.dwApplicationVersionMajor = 11;
    open.dwApplicationVersionMinor = 0;
    open.dwApplicationBuildMajor = 282174;
    open.dwApplicationBuildMinor = 999;
    return open;
}

struct OpenCase {
    const char* name;
    bool msfs2020;
    int errorCode;     // 0: accepted
    const char* shown; // simulator text, or a part of the error text
};

class SimOpenTest : public LinkTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(SimOpenTest, ChecksTheSimulatorAgainstTheChoice) {
    const OpenCase c = GetParam();
    gf_setSimulatorChoice(c.msfs2020);
    auto open = openRecord(c.name);
    if (c.errorCode == 0) {
        gf_simDispatch(&open, sizeof open, nullptr);
        EXPECT_EQ(gf_windowState().simulatorText.load(), c.shown);
        EXPECT_EQ(log().count(std::string(c.shown) + " connected"), 1u);
    } else {
        try {
            gf_simDispatch(&open, sizeof open, nullptr);
            FAIL() << "no error for " << c.name;
        } catch (const UserErrorException& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(std::to_string(c.errorCode) + ": ")) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.shown), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(gf_windowState().simConnected) << "a named simulator answered";
}

INSTANTIATE_TEST_SUITE_P(
    Names, SimOpenTest,
    ::testing::Values(OpenCase{"KittyHawk", true, 0, "MSFS 2020 (11.0.282174.999)"},
                      OpenCase{"SunRise", false, 0, "MSFS 2024 (11.0.282174.999)"},
                      OpenCase{"Kitty-Hawk!", true, 0, "MSFS 2020 (11.0.282174.999)"},
                      OpenCase{"SunRise", true, 71, "MSFS 2024 is running ..., switch Simulator"},
                      OpenCase{"KittyHawk", false, 71, "MSFS 2020 is running ..."},
                      OpenCase{"Kitty Hawk", true, 77,
                               "'Kitty Hawk' not being MSFS 2020 or MSFS 2024 connects ... ?"},
                      OpenCase{"FlightGear", true, 77, "'FlightGear' not being"}));

TEST_F(LinkTest, AnEmptySimulatorNameIsOnlyLogged) {
    auto open = openRecord("");
    gf_simDispatch(&open, sizeof open, nullptr);
    EXPECT_FALSE(gf_windowState().simConnected);
    EXPECT_EQ(log().count("! Simulator name empty?"), 1u);
}

TEST_F(LinkTest, SystemEventsDriveRunningAndRestarts) {
    dispatchEvent(evSim, 1);
    EXPECT_TRUE(simRunning);
    EXPECT_TRUE(gf_windowState().simRunningShown);
    dispatchEvent(evSim, 0);
    EXPECT_FALSE(simRunning);

    dispatchEvent(evFlightLoaded, 0);
    EXPECT_TRUE(stopRequested);
    EXPECT_EQ(exitReason.load(), ExitReason::NEW_FLIGHT);
    EXPECT_EQ(restartCountdown.load(), 45);
    EXPECT_EQ(log().count("SimConnect: flight loaded event"), 1u);

    // A second trigger only raises the raised flag: the first reason stands.
    gf_simConnectRequestError();
    EXPECT_EQ(exitReason.load(), ExitReason::NEW_FLIGHT);
    EXPECT_EQ(restartCountdown.load(), 45);
    EXPECT_TRUE(simConnectFailed);
}

TEST_F(LinkTest, FileNameEventAsksForANewFlight) {
    SIMCONNECT_RECV_EVENT_FILENAME e{};
    e.dwID = SIMCONNECT_RECV_ID_EVENT_FILENAME;
    gf_simDispatch(&e, sizeof e, nullptr);
    EXPECT_EQ(exitReason.load(), ExitReason::NEW_FLIGHT);
    EXPECT_EQ(log().count("SimConnect: New file event"), 1u);
}

TEST_F(LinkTest, QuitClearsRunning) {
    simRunning = true;
    gf_windowState().simRunningShown = true;
    SIMCONNECT_RECV_QUIT q{};
    q.dwID = SIMCONNECT_RECV_ID_QUIT;
    gf_simDispatch(&q, sizeof q, nullptr);
    EXPECT_FALSE(simRunning);
    EXPECT_FALSE(gf_windowState().simRunningShown) << "the Sim box is not left green";
    EXPECT_FALSE(stopRequested);
}

TEST_F(LinkTest, UnknownAndIgnoredIdsAndShortRecords) {
    for (DWORD id : {12u, 16u, 27u, 10u}) {
        SIMCONNECT_RECV r{sizeof(SIMCONNECT_RECV), 4, id};
        gf_simDispatch(&r, sizeof r, nullptr);
    }
    EXPECT_EQ(log().count("! Unknown Dispatch dwID"), 1u);
    EXPECT_EQ(log().count("! Unknown Dispatch dwID 10"), 1u);
    gf_simDispatch(nullptr, 0, nullptr);
    // An open record cut short is not read past its end.
    SIMCONNECT_RECV shortOpen{sizeof(SIMCONNECT_RECV), 4, SIMCONNECT_RECV_ID_OPEN};
    gf_simDispatch(&shortOpen, sizeof shortOpen, nullptr);
    EXPECT_FALSE(gf_windowState().simConnected);
}

SIMCONNECT_RECV_EXCEPTION exceptionRecord(DWORD number, DWORD sendId = 0, DWORD index = 0) {
    SIMCONNECT_RECV_EXCEPTION e{};
    e.dwSize = sizeof e;
    e.dwID = SIMCONNECT_RECV_ID_EXCEPTION;
    e.dwException = number;
    e.dwSendID = sendId;
    e.dwIndex = index;
    return e;
}

TEST_F(LinkTest, ExceptionsByNumber) {
    auto tooMany = exceptionRecord(SIMCONNECT_EXCEPTION_TOO_MANY_OBJECTS);
    gf_simDispatch(&tooMany, sizeof tooMany, nullptr);
    EXPECT_EQ(infoText(), "SimConnect: too many objects (max 1000)");

    auto plan = exceptionRecord(SIMCONNECT_EXCEPTION_LOAD_FLIGHTPLAN_FAILED);
    gf_simDispatch(&plan, sizeof plan, nullptr);
    EXPECT_EQ(log().count("SimConnect exception: load flight plan failed"), 1u);

    auto other = exceptionRecord(7);
    gf_simDispatch(&other, sizeof other, nullptr);
    EXPECT_EQ(log().count("SIMCONNECT_EXCEPTION #7"), 1u);

    // Unrecognised ids are only worth a line once the user position is known.
    auto unknown = exceptionRecord(SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID);
    gf_simDispatch(&unknown, sizeof unknown, nullptr);
    EXPECT_EQ(log().count("SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID"), 0u);

    auto mismatch = exceptionRecord(SIMCONNECT_EXCEPTION_VERSION_MISMATCH, 0, 3);
    try {
        gf_simDispatch(&mismatch, sizeof mismatch, nullptr);
        FAIL();
    } catch (const UserErrorException& e) {
        EXPECT_STREQ(e.what(), "95: SimConnect Version Mismatch, dwIndex: 3");
    }
}

// The thread against a peer that never listens, then against one that answers.
TEST_F(LinkTest, ThreadWaitsForTheSimulatorAndStopsOnTheStopFlag) {
    int closedFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(closedFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(closedFd, reinterpret_cast<sockaddr*>(&addr), &len);
    Config config;
    config.simConnect = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    gf_setConfig(config);
    gf_setSimulatorChoice(false);

    std::jthread thread(gf_simClientThread);
    for (int i = 0; i < 500 && log().count("Waiting for MSFS 2024 ...") == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250)); // a few retries
    gf_requestStop(ExitReason::USER_CLOSED_SIM, 0);
    thread.join();
    EXPECT_EQ(log().count("Waiting for MSFS 2024 ..."), 1u) << "shown once however often it retries";
    EXPECT_TRUE(simNeverConnected) << "no open succeeded";
    ::close(closedFd);
}

TEST_F(LinkTest, ThreadDeclaresTheVocabularyInOrder) {
    ScriptedSim sim;
    Config config;
    config.simConnect = sim.address();
    gf_setConfig(config);
    std::jthread thread(gf_simClientThread);
    // open, 5 subscriptions, 33 variables, 17 mappings, 16 group members, 1 priority
    const auto calls = sim.waitForCalls(1 + 5 + 33 + 17 + 16 + 1);
    ASSERT_EQ(calls.size(), 73u);
    EXPECT_EQ(calls[0].fn, Fn::open);
    scwire::Reader openArgs(calls[0].args);
    EXPECT_EQ(openArgs.text(), "VORN");

    std::vector<std::uint32_t> subscribed;
    for (const auto& c : callsOf(calls, Fn::subscribeToSystemEvent)) {
        subscribed.push_back(scwire::Reader(c.args).u32());
    }
    EXPECT_EQ(subscribed, (std::vector<std::uint32_t>{201, 202, 203, 205, 204}));

    std::vector<std::uint32_t> definitionOrder;
    std::vector<std::string> names;
    for (const auto& c : callsOf(calls, Fn::addToDataDefinition)) {
        scwire::Reader r(c.args);
        const auto def = r.u32();
        if (definitionOrder.empty() || definitionOrder.back() != def) {
            definitionOrder.push_back(def);
        }
        names.push_back(r.text());
    }
    EXPECT_EQ(definitionOrder, (std::vector<std::uint32_t>{407, 408, 409, 402, 403, 405, 406, 404, 401}));
    EXPECT_EQ(names[3], "Plane Latitude");
    EXPECT_EQ(names.back(), "GENERAL ENG THROTTLE LEVER POSITION:2");

    std::vector<std::uint32_t> mapped;
    for (const auto& c : callsOf(calls, Fn::mapClientEventToSimEvent)) {
        mapped.push_back(scwire::Reader(c.args).u32());
    }
    EXPECT_EQ(mapped, (std::vector<std::uint32_t>{219, 220, 221, 222, 217, 218, 207, 206, 210, 208, 209, 212,
                                                  211, 213, 214, 215, 216}));
    std::vector<std::uint32_t> grouped;
    for (const auto& c : callsOf(calls, Fn::addClientEventToNotificationGroup)) {
        scwire::Reader r(c.args);
        EXPECT_EQ(r.u32(), 301u);
        grouped.push_back(r.u32());
        EXPECT_EQ(r.u32(), 1u) << "maskable";
    }
    EXPECT_EQ(grouped, (std::vector<std::uint32_t>{207, 206, 210, 208, 209, 212, 211, 213, 217, 218, 219, 221,
                                                   222, 214, 215, 216}));
    scwire::Reader priority(calls.back().args);
    EXPECT_EQ(calls.back().fn, Fn::setNotificationGroupPriority);
    EXPECT_EQ(priority.u32(), 301u);
    EXPECT_EQ(priority.u32(), 1u);
    EXPECT_FALSE(simNeverConnected);

    thread.request_stop();
    thread.join();
    EXPECT_EQ(simHandle.load(), nullptr);
    EXPECT_EQ(log().count("SimConnect closed ok"), 1u);
}

TEST_F(LinkTest, WrongSimulatorEndsTheThreadWithTheErrorAndClearsRunning) {
    ScriptedSim sim;
    Config config;
    config.simConnect = sim.address();
    gf_setConfig(config);
    std::jthread thread(gf_simClientThread);
    sim.waitForCalls(73);
    simRunning = true;
    sim.sendOpen("SunRise");
    for (int i = 0; i < 2500 && errorText().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    thread.join(); // ends by itself
    EXPECT_TRUE(errorText().starts_with("71: MSFS 2024 is running")) << errorText();
    EXPECT_FALSE(simRunning) << "nothing may be sent on the closed handle";
    EXPECT_FALSE(gf_windowState().simConnected);
    EXPECT_FALSE(stopRequested) << "the run keeps waiting for the user's choice";
}

// A window whose next repaint request fails once armed: a failure inside a handler.
class FailingWindow : public ui::HeadlessWindowHost {
public:
    void invalidateRect(const ui::Rect& rect, bool erase) override {
        if (armed.exchange(false)) {
            throw std::runtime_error("window gone");
        }
        HeadlessWindowHost::invalidateRect(rect, erase);
    }
    std::atomic<bool> armed{false};
};

bool waitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 2500 && !condition(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

struct ThreadEndCase {
    const char* name;
    bool modelAnswer;   // the failure comes in the model answer, else in a "Sim" event
    bool stopRequested; // another trigger stopped the run before
    const char* error;
    ExitReason reason;
    std::size_t lostLines;
};

class ThreadEndTest : public LinkTest, public ::testing::WithParamInterface<ThreadEndCase> {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        gf_windowState().mainWindow = &window_;
    }
    void TearDown() override {
        gf_windowState().mainWindow = nullptr;
        LinkTest::TearDown();
    }
    FailingWindow window_;
};

TEST_P(ThreadEndTest, AFailureInAHandlerEndsTheThread) {
    const ThreadEndCase c = GetParam();
    ScriptedSim sim;
    Config config;
    config.simConnect = sim.address();
    gf_setConfig(config);
    std::jthread thread(gf_simClientThread);
    sim.waitForCalls(73);
    sim.sendOpen("KittyHawk");
    SIMCONNECT_RECV_EVENT running{};
    running.dwVersion = scwire::kProtocolVersion;
    running.dwID = SIMCONNECT_RECV_ID_EVENT;
    running.uEventID = evSim;
    running.dwData = 1;
    sim.sendRecord(running, sizeof running);
    ASSERT_TRUE(waitUntil([] { return simRunning.load() && gf_windowState().simConnected.load(); }));
    if (c.stopRequested) {
        gf_requestStop(ExitReason::NEW_FLIGHT, 45);
    }

    window_.armed = true;
    if (c.modelAnswer) {
        DataRecord model(SIMCONNECT_RECV_ID_SIMOBJECT_DATA, reqUserModel, 1, "", 1);
        sim.sendRecord(*model.get(), model.size());
    } else {
        sim.sendRecord(running, sizeof running);
    }
    const bool ended = waitUntil([] { return simHandle.load() == nullptr; });
    window_.armed = false;
    ASSERT_TRUE(ended) << "the thread ends by itself";
    thread.join();
    EXPECT_EQ(errorText(), c.error);
    EXPECT_EQ(exitReason.load(), c.reason);
    EXPECT_EQ(log().count("Flight Simulator no longer connected, VORN will stop ..."), c.lostLines);
    EXPECT_EQ(restartCountdown.load(), c.reason == ExitReason::NEW_FLIGHT ? 45 : 0);
    EXPECT_FALSE(simRunning) << "nothing may be sent on the closed handle";
    EXPECT_FALSE(gf_windowState().simRunningShown);
    EXPECT_FALSE(gf_windowState().simConnected);
    EXPECT_EQ(log().count("SimConnect closed ok"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ThreadEndTest,
    ::testing::Values(
        ThreadEndCase{"SimWasClosed", false, false, "window gone", ExitReason::SIM_WAS_CLOSED, 1},
        ThreadEndCase{"FirstReasonStands", false, true, "window gone", ExitReason::NEW_FLIGHT, 0},
        ThreadEndCase{"NoUserAircraft", true, false,
                      "73: It looks like you have not selected an aircraft as user vehicle",
                      ExitReason::NOT_YET_SET, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vrn::test
