// Incoming simulator data: the user aircraft's state, recognition of created objects, the
// event queue and the user's stand.
#include "link_test_support.h"

#include "core/stand.h"
#include "simlink/sim_ids.h"
#include "simlink/sim_link.h"

#include <thread>

namespace vrn::test {
namespace {

using scwire::Fn;

// Fields not set here keep the defaults of UserAcState, so a test that needs another value, such
// as a negative altitude or a ground speed, changes it on the returned copy.
UserAcState stateAt(double lat, double lon) {
    UserAcState s;
    s.latitude = lat;
    s.longitude = lon;
    s.altitude = 150;
    s.zuluYear = 2025;
    s.zuluDayOfYear = 1;
    return s;
}

// The struct goes out as the raw payload of the record, so its layout has to match what the
// handler expects for reqUserState. The object id of the record is what the link takes over as the
// user's own id.
void answerUserState(const UserAcState& s, DWORD objectId = 1) {
    DataRecord(SIMCONNECT_RECV_ID_SIMOBJECT_DATA, reqUserState, objectId, &s, sizeof s).dispatch();
}

// The flag travels as a 64-bit integer, not as a bool, and the record length follows from that
// type.
void answerOnGround(std::int64_t value) {
    DataRecord(SIMCONNECT_RECV_ID_SIMOBJECT_DATA, reqUserOnGround, 1, &value, sizeof value).dispatch();
}

// Plays the simulator's answer to the range query for one object. The defaults, on the ground at
// an altitude of 147 ft, show up again in the log line that the test of foreign objects expects.
void answerRange(DWORD objectId, const char* atcId, double heightAboveGround, std::int64_t onGround = 1,
                 double groundAltitude = 147) {
    AiGroundData g{};
    g.heightAboveGround = heightAboveGround;
    g.groundAltitude = groundAltitude;
    g.onGround = onGround;
    // The struct was zeroed and at most its size minus one bytes are copied, so atcId stays
    // terminated even for a tail number that is too long.
    std::strncpy(g.atcId, atcId, sizeof g.atcId - 1);
    DataRecord(SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE, reqAiInRange, objectId, &g, sizeof g).dispatch();
}

TEST_F(LinkTest, UserStateAnswersUpdateTheUserAircraft) {
    auto s = stateAt(51.28, 6.76);
    s.altitude = -12;
    answerUserState(s, 7);
    EXPECT_EQ(gf_userAcState().altitude, 0.0) << "never below the ground";
    EXPECT_EQ(userObjectId.load(), 7u);
    EXPECT_FALSE(stopRequested) << "no teleport test on the first answer";

    // 9.9 nm north: nothing; then 10.1 nm further: a new flight.
    answerUserState(stateAt(51.28 + 9.9 / 60, 6.76), 7);
    EXPECT_FALSE(stopRequested);
    // One minute of latitude is about one nautical mile. The two steps are 9.9 and 20.0 - 9.9 =
    // 10.1 nm long, so together they pin the limit for a teleport between these values.
    answerUserState(stateAt(51.28 + 20.0 / 60, 6.76), 7);
    EXPECT_TRUE(stopRequested);
    EXPECT_EQ(exitReason.load(), ExitReason::NEW_FLIGHT);
    EXPECT_EQ(restartCountdown.load(), 45);
    EXPECT_EQ(log().count("Teleport"), 1u);
}

TEST(SimDate, DayOfYearAndTimeGiveUnixSeconds) {
    struct Case {
        std::int64_t year, day, time, unix;
    };
    // Days count from 1, so day 1 of 1970 at second 0 is Unix time 0. Day 349 of 2025 adds 348 *
    // 86400 = 30067200 and the time of day adds 22504, which turns 1735689600 into 1765779304. Day
    // 366 of 2024 covers the leap year: it starts 86400 seconds before 2025 does.
    for (const Case c :
         {Case{1970, 1, 0, 0}, Case{1970, 1, 59, 59}, Case{2025, 1, 0, 1735689600},
          Case{2025, 349, 6 * 3600 + 15 * 60 + 4, 1765779304}, Case{2024, 366, 0, 1735603200}}) {
        EXPECT_EQ(gf_simDateToUnix(c.year, c.day, c.time), c.unix) << c.year << " day " << c.day;
    }
}

TEST(SimDate, DamagedFieldsDoNotOverflow) {
    constexpr auto huge = std::numeric_limits<std::int64_t>::max();
    // Extreme fields must give the same result as the limits, day 400 and second 86400 at the top
    // and 0 for both at the bottom. Multiplying the raw values by 86400 would overflow a signed
    // 64-bit integer, which is undefined behaviour.
    EXPECT_EQ(gf_simDateToUnix(2025, huge, huge), gf_simDateToUnix(2025, 400, 86400));
    EXPECT_EQ(gf_simDateToUnix(2025, -huge, -huge), gf_simDateToUnix(2025, 0, 0));
}

TEST_F(LinkTest, OnGroundCountsOnlyOnceThePositionIsKnown) {
    answerOnGround(1);
    // The tick is raised even though the flag itself is not accepted yet. The exchange clears it,
    // so that the last expectation proves that the second answer raised it again.
    EXPECT_TRUE(secondElapsed.exchange(false));
    EXPECT_FALSE(userOnGroundKnown);
    answerUserState(stateAt(51.28, 6.76));
    answerOnGround(1);
    EXPECT_TRUE(userOnGroundKnown);
    EXPECT_TRUE(userOnGround);
    EXPECT_TRUE(secondElapsed);
}

// Follows two creations from the queue to the finished object: the frame sends them, the added
// event announces an object id, and the range answer brings the tail number that links this id to
// the waiting request. Only then can the aircraft be released, frozen and reported to the engine.
TEST_F(LinkTest, CreatedObjectsAreRecognisedByTheirTailNumber) {
    ScriptedSim sim;
    connect(sim);
    answerUserState(stateAt(51.28, 6.76), 1);
    // Two creations sent in an earlier frame.
    CreateRequest live;
    live.tailNumber = "DLH4AB";
    live.containerTitle = "A320";
    live.aircraftId = 12345;
    CreateRequest parked = live;
    parked.tailNumber = "EWG12*";
    parked.aircraftId = 42;
    gf_queueCreateAc(live);
    gf_queueCreateAc(parked);
    // Taken before the frame, so that the wait below counts exactly the two creation calls on top
    // of what the connection already sent.
    const std::size_t before = sim.callCount();
    gf_onSimFrame();
    sim.waitForCalls(before + 2);

    dispatchAddRemove(evObjectAdded, 300);
    dispatchAddRemove(evObjectAdded, 301);
    dispatchAddRemove(evObjectAdded, 1); // the user's own id: never considered
    answerRange(300, "DLH4AB", 1800.5, 0);
    answerRange(301, "EWG12*", 0);
    // This answer carries the tail number of a real request but the user's object id, so it must
    // not produce a third event.
    answerRange(1, "DLH4AB", 0);

    auto events = drainEvents();
    ASSERT_EQ(events.size(), 2u);
    // The trailing asterisk in the tail number is what separates a static aircraft from a live
    // one. In both kinds of event, b carries the height above ground from the range answer.
    EXPECT_EQ(events[0].kind, SimEventKind::liveCreated);
    EXPECT_EQ(events[0].objectId, 300u);
    EXPECT_EQ(events[0].aircraftId, 12345u);
    EXPECT_EQ(events[0].b, 1800.5);
    EXPECT_EQ(events[1].kind, SimEventKind::staticCreated);
    EXPECT_EQ(events[1].aircraftId, 42u);
    EXPECT_EQ(events[1].b, 0.0);

    // Release at once, the freezes with the next frame.
    const auto released = sim.waitForCalls(before + 2 + 2);
    ASSERT_EQ(callsOf(released, Fn::aiReleaseControl).size(), 2u);
    // Everything up to this mark is a creation or a release. The next frame then adds three events
    // for each of the two objects, which gives the mark + 6 calls waited for.
    const std::size_t mark = released.size();
    gf_onSimFrame();
    const auto calls = sim.waitForCalls(mark + 6);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sent; // object, event
    // The arguments are read in the order in which they were sent: object, event, data. The
    // expected list also fixes the sequence, with all events of one object before those of the
    // next.
    for (std::size_t i = mark; i < calls.size(); ++i) {
        ASSERT_EQ(calls[i].fn, Fn::transmitClientEvent);
        scwire::Reader r(calls[i].args);
        const auto object = r.u32();
        sent.emplace_back(object, r.u32());
        EXPECT_EQ(r.u32(), 1u);
    }
    EXPECT_EQ(sent, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                        {300, 214}, {300, 215}, {300, 216}, {301, 214}, {301, 215}, {301, 216}}));
    EXPECT_EQ(scwire::Reader(callsOf(released, Fn::aiReleaseControl)[0].args).u32(), 300u);

    // Known objects now get ground data below 2500 ft, except static ones ("*").
    answerRange(300, "DLH4AB", 2400, 0, 150);
    // Of these three answers only the first one counts: 2600 ft lies above the limit, and object
    // 301 is static, which excludes it even at height 0.
    answerRange(300, "DLH4AB", 2600, 0);
    answerRange(301, "EWG12*", 0);
    events = drainEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, SimEventKind::groundData);
    // A groundData event uses its fields differently from a creation event: aircraftId holds the
    // on-ground flag, a the ground altitude and b the height above ground.
    EXPECT_EQ(events[0].aircraftId, 0u) << "the on-ground flag";
    EXPECT_EQ(events[0].a, 150.0);
    EXPECT_EQ(events[0].b, 2400.0);
}

// None of these objects matches a waiting creation, so each is only logged on its first answer and
// nothing is sent to the engine for it.
TEST_F(LinkTest, ForeignObjectsAreLoggedAndForgotten) {
    answerUserState(stateAt(51.28, 6.76), 1);
    for (DWORD id : {400u, 401u}) {
        dispatchAddRemove(evObjectAdded, id);
        answerRange(id, "AS-GEN", 0);
    }
    for (DWORD id : {402u, 403u}) {
        dispatchAddRemove(evObjectAdded, id);
        answerRange(id, "N12345", 0);
    }
    dispatchAddRemove(evObjectAdded, 404);
    answerRange(404, "", 0);
    EXPECT_EQ(log().count("Spawned by Asobo, oid: 400, callsign AS-GEN"), 1u);
    EXPECT_EQ(log().count("Spawned by Asobo"), 1u) << "once per run";
    // The text "oid: 40" is a prefix that would fit all five ids. Three hits therefore mean 402,
    // 403 and 404, the one with an empty tail number included, while 400 and 401 do not write this
    // line.
    EXPECT_EQ(log().count("just spawned, but not by VORN, oid: 40"), 3u);
    EXPECT_EQ(log().count("callsign 'N12345', altaboveGnd:0 ft, onground:1, gnd_alt:147 ft"), 2u);
    // Other object types are not ours to follow; removals of aircraft reach the engine.
    dispatchAddRemove(evObjectAdded, 405, SIMCONNECT_SIMOBJECT_TYPE_BOAT);
    // The removal is passed on although the link did not create object 402. The boat added before
    // it leaves no event behind.
    dispatchAddRemove(evObjectRemoved, 402);
    const auto events = drainEvents();
    ASSERT_EQ(events.size(), 1u) << "first answers of foreign objects carry no ground data";
    EXPECT_EQ(events[0].kind, SimEventKind::objectRemoved);
    EXPECT_EQ(events[0].objectId, 402u);
}

TEST_F(LinkTest, ObjectDataAnswersReachTheEngine) {
    StaticCgData cg{6.5, -0.03};
    DataRecord(SIMCONNECT_RECV_ID_SIMOBJECT_DATA, reqStaticCg, 300, &cg, sizeof cg).dispatch();
    const auto events = drainEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, SimEventKind::staticCg);
    // The two doubles of the record arrive in their order, the first as a and the second as b.
    EXPECT_EQ(events[0].a, 6.5);
    EXPECT_EQ(events[0].b, -0.03);

    // Answers shorter than their definition are dropped with a line, never read past the end.
    const std::uint8_t shortData[4] = {1, 2, 3, 4};
    DataRecord(SIMCONNECT_RECV_ID_SIMOBJECT_DATA, reqUserState, 1, shortData, sizeof shortData).dispatch();
    DataRecord(SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE, reqAiInRange, 300, shortData, sizeof shortData)
        .dispatch();
    DataRecord(SIMCONNECT_RECV_ID_SIMOBJECT_DATA, reqStaticCg, 300, shortData, sizeof shortData).dispatch();
    EXPECT_EQ(log().count("too short"), 3u);
    // The short record named object 1. An id that is still 2 shows that the length is checked
    // before anything, even the object id, is taken from the record.
    EXPECT_EQ(userObjectId.load(), 2u);
    EXPECT_TRUE(drainEvents().empty());
}

// The simulator reports a refusal only by the send id of the failed call, so the link has to find
// the waiting request by that id in order to tell the engine which aircraft is meant.
TEST_F(LinkTest, RefusedCreationComesBackAsCreateFailed) {
    ScriptedSim sim;
    connect(sim);
    CreateRequest a;
    a.tailNumber = "KLM1";
    a.containerTitle = "Not Installed";
    a.aircraftId = 30001;
    CreateRequest zero = a;
    zero.tailNumber = "KLM2";
    zero.aircraftId = 0;
    gf_queueCreateAc(a);
    gf_queueCreateAc(zero);
    // Queueing alone sends nothing, so the count taken here still excludes both creations.
    const std::size_t before = sim.callCount();
    gf_onSimFrame();
    const auto calls = sim.waitForCalls(before + 2);
    for (std::size_t i = before; i < calls.size(); ++i) {
        SIMCONNECT_RECV_EXCEPTION e{};
        e.dwID = SIMCONNECT_RECV_ID_EXCEPTION;
        e.dwException = SIMCONNECT_EXCEPTION_CREATE_OBJECT_FAILED;
        e.dwSendID = calls[i].sendId;
        gf_simDispatch(&e, sizeof e, nullptr);
        gf_simDispatch(&e, sizeof e, nullptr); // a repeat finds no entry any more
    }
    const auto events = drainEvents();
    // Four exceptions are dispatched, two for each creation. The first one for KLM1 yields the
    // event, its repeat finds nothing, and both for KLM2 stay silent because its aircraft id is 0.
    ASSERT_EQ(events.size(), 1u) << "aircraft id 0 and unknown send ids push nothing";
    EXPECT_EQ(events[0].kind, SimEventKind::createFailed);
    EXPECT_EQ(events[0].objectId, 0u);
    EXPECT_EQ(events[0].aircraftId, 30001u);
}

TEST_F(LinkTest, UserStandAndItsReservedStandRequest) {
    // The lookup knows a stand only north of 51.0, so the test moves the aircraft on and off stand
    // A12 by latitude alone: 51.28 is on it, 50.99 is not.
    gf_setNearestStandLookup(
        [](double lat, double) { return lat > 51.0 ? std::string("A12") : std::string(); });
    userOnGround = true;
    answerUserState(stateAt(51.28, 6.76));
    EXPECT_EQ(gf_windowState().standText.load(), "A12");
    EXPECT_EQ(gf_userStandName(), "A12");
    EXPECT_EQ(gf_lastUserStandName(), "A12");
    answerUserState(stateAt(50.99, 6.76));
    EXPECT_EQ(gf_windowState().standText.load(), "");
    answerUserState(stateAt(51.28, 6.76));

    // The stand is kept only for the park airport that heads the list, and only when it changed.
    userOnGroundKnown = true;
    // The list still holds A10 while the user is on A12, and both airport fields agree, so the
    // loaded flight has something to store.
    gf_publishParkAirportSnapshot({"EDDL", "EDDL", "A10"});
    dispatchEvent(evFlightLoaded, 0);
    EXPECT_EQ(gf_takeReservedStandRequest(), (ReservedStandRequest{"EDDL", "A12"}));
    // Taking a request also clears it, so one change of stand is handed out once.
    EXPECT_FALSE(gf_takeReservedStandRequest());

    // Raised as the run ends, the request outlives the reset for the next run's start-up.
    gf_saveUserStand();
    gf_resetSimLinkRunState();
    EXPECT_EQ(gf_takeReservedStandRequest(), (ReservedStandRequest{"EDDL", "A12"}));
    // Position and ground flags are set up again after the reset, so that the cases below can fail
    // only for the reason each one tests.
    answerUserState(stateAt(51.28, 6.76));
    userOnGround = true;
    userOnGroundKnown = true;

    // In turn: the stand is already the stored one, the park airport is not the first in the list,
    // and no airport is known at all.
    for (const ParkAirportSnapshot& park :
         {ParkAirportSnapshot{"EDDL", "EDDL", "A12"}, ParkAirportSnapshot{"EDDK", "EDDL", "A10"},
          ParkAirportSnapshot{}}) {
        gf_publishParkAirportSnapshot(park);
        gf_saveUserStand();
        EXPECT_FALSE(gf_takeReservedStandRequest()) << park.parkAirportIcao << " " << park.firstListIcao;
    }
    // Moving faster than 2 kt, or airborne: nothing.
    gf_publishParkAirportSnapshot({"EDDL", "EDDL", "A10"});
    auto moving = stateAt(51.28, 6.76);
    moving.groundSpeed = 2.5;
    answerUserState(moving);
    gf_saveUserStand();
    EXPECT_FALSE(gf_takeReservedStandRequest());
    answerUserState(stateAt(51.28, 6.76));
    // Only the flag changes and no new position arrives, so being airborne must be enough by
    // itself to suppress both the request and the stand name.
    userOnGround = false;
    gf_saveUserStand();
    EXPECT_FALSE(gf_takeReservedStandRequest());
    EXPECT_EQ(gf_userStandName(), "") << "no stand while airborne";
}

// Three threads use the queue and the connection at once. If two of them took the locks in
// opposite order, the test would hang instead of failing an expectation.
TEST_F(LinkTest, EventQueueKeepsItsLockOrderUnderLoad) {
    ScriptedSim sim;
    connect(sim);
    std::atomic<bool> done{false};
    // The reader thread pushes while the engine drains and makes requests inside the drain.
    std::thread reader([&] {
        for (std::uint32_t i = 0; i < 200; ++i) {
            gf_pushSimEvent({0, 10000 + i, 0, SimEventKind::callsignBlocked, 0, 0});
        }
        // Set only after the last push, so the frame thread competes for the locks during the
        // whole series.
        done = true;
    });
    std::thread frames([&] {
        while (!done) {
            gf_onSimFrame();
        }
    });
    std::size_t seen = 0;
    while (seen < 200) {
        // The request is made from inside the callback on purpose, because calling back into the
        // link during a drain is where a wrong lock order would show. Only this thread touches the
        // counter, so it needs no atomic.
        gf_simLink().drainSimEvents([&](const SimEvent& e) {
            ++seen;
            gf_simLink().requestStaticCg(e.aircraftId);
        });
    }
    reader.join();
    frames.join();
    EXPECT_EQ(seen, 200u);
    EXPECT_EQ(callsOf(sim.waitForCalls(1 + 200), Fn::requestDataOnSimObject).size(), 200u);
}

TEST_F(LinkTest, RequestsOfTheUserAircraft) {
    ScriptedSim sim;
    connect(sim);
    const std::size_t before = sim.callCount();
    gf_requestUserState();
    gf_requestUserTitleAndModel();
    EXPECT_TRUE(gf_requestUserOnGround());
    // Four calls come from three functions, since title and model are two separate requests.
    auto calls = sim.waitForCalls(before + 4);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> asked; // request, period
    for (std::size_t i = before; i < calls.size(); ++i) {
        scwire::Reader r(calls[i].args);
        const auto request = r.u32();
        r.u32();
        EXPECT_EQ(r.u32(), 0u) << "the user aircraft";
        // The definition id was skipped above; what remains is the request id and its period. Only
        // the on-ground flag is asked for every second, the other three once.
        asked.emplace_back(request, r.u32());
    }
    EXPECT_EQ(asked, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{109, SIMCONNECT_PERIOD_ONCE},
                                                                           {106, SIMCONNECT_PERIOD_ONCE},
                                                                           {107, SIMCONNECT_PERIOD_ONCE},
                                                                           {108, SIMCONNECT_PERIOD_SECOND}}));
    // After a failed call the user state is no longer asked for.
    gf_simConnectRequestError();
    gf_requestUserState();
    // A probe that is sent in any case. If it arrives as the fifth call, the user state request
    // before it was suppressed, which could not be shown by waiting alone.
    SimConnect_SetNotificationGroupPriority(simHandle, 999, 1);
    calls = sim.waitForCalls(before + 5);
    EXPECT_EQ(calls.back().fn, Fn::setNotificationGroupPriority);
}

TEST_F(LinkTest, FailedUserRequestsAskForARestart) {
    // No connection at all: every call fails.
    gf_requestUserState();
    EXPECT_EQ(log().count("SimConnect request user ac position fails"), 1u);
    EXPECT_TRUE(simConnectFailed);
    EXPECT_EQ(exitReason.load(), ExitReason::SIMCONNECT_ERROR);
    // Title and model are still tried although simConnectFailed is already set, and each failure
    // writes its own line.
    gf_requestUserTitleAndModel();
    EXPECT_EQ(log().count("SimConnect request user ac title fails"), 1u);
    EXPECT_EQ(log().count("SimConnect reques user ac model fails"), 1u);
}

} // namespace
} // namespace vrn::test
