// The command queues and the per-frame send, observed at a scripted simulator peer.
#include "link_test_support.h"

#include "simlink/sim_ids.h"
#include "simlink/sim_link.h"

#include <thread>

namespace vrn::test {
namespace {

using scwire::Fn;

// Connects a scripted peer and keeps base as a cursor into the calls it has received. Every helper
// reads from the cursor and then moves it to the end, so each check sees only the calls made since
// the previous one.
class FrameTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        connect(sim);
        // Skips the calls made while connecting.
        base = sim.callCount();
    }
    // Runs one frame and returns the calls it produced (waiting for at least `expected`).
    std::vector<scwire::Call> frame(std::size_t expected) {
        gf_onSimFrame();
        auto all = sim.waitForCalls(base + expected);
        std::vector<scwire::Call> out(all.begin() + static_cast<std::ptrdiff_t>(base), all.end());
        // Moves past everything received, not just past the expected number. A surplus call that
        // arrives later is therefore not lost but spoils the count of the next check.
        base = all.size();
        return out;
    }
    // Proves that nothing more was sent: a probe call must be the next one to arrive.
    void expectNothingSent() {
        // Calls of one connection arrive in the order in which they were sent. Anything sent
        // earlier would stand before the probe and make the total larger than base + 1.
        SimConnect_SetNotificationGroupPriority(simHandle, 999, 1);
        auto all = sim.waitForCalls(base + 1);
        ASSERT_EQ(all.size(), base + 1);
        EXPECT_EQ(all.back().fn, Fn::setNotificationGroupPriority);
        base = all.size();
    }

    // The tail number and the aircraft id identify the request in the checks, so tests pass
    // different ones; the title matters only where a refusal is logged.
    CreateRequest creation(const std::string& tail, std::int32_t aircraftId,
                           const std::string& title = "A320 AIG") {
        CreateRequest c;
        c.tailNumber = tail;
        c.containerTitle = title;
        c.aircraftId = aircraftId;
        c.initPos.latitude = 51.3;
        c.initPos.heading = 90;
        return c;
    }

    ScriptedSim sim;
    std::size_t base = 0;
};

TEST_F(FrameTest, SendsPositionsEventsCreationsAndRemovalsInOrder) {
    // The low id 5 serves two cases at once: the position record for object 5 is dropped as the
    // user's own, and the removal of 4 is refused because it is not above 5.
    userObjectId = 5;
    auto& fill = gf_fillBatch();
    // The last member is the object id; the eight before it are the values that go out.
    fill.push_back({51.1, 6.1, 0.1, 0.2, 0.3, 1200, 5, 140, 77});
    fill.push_back({51.2, 6.2, 0, 0, 0, 100, 0, 0, 5}); // the user's own id: dropped
    ASSERT_TRUE(gf_exchangePositionBatches());
    gf_setLights(77, AcLights{1, 1, 0, 0, 1, 0, 1});
    gf_queueClientEvents(std::vector<QueuedClientEvent>{{77, evFlapsSet, 8192}});
    gf_queueCreateAc(creation("DLH4AB", 12345));
    gf_queueRemoval(4); // not above the user: warning only
    gf_queueRemoval(88);

    // One position, seven lights, three calls for the flaps, one creation and one removal make 13.
    // The dropped position and the refused removal add nothing.
    const auto calls = frame(1 + 7 + 3 + 1 + 1);
    ASSERT_EQ(calls.size(), 13u);
    EXPECT_EQ(calls[0].fn, Fn::setDataOnSimObject);
    scwire::Reader pos(calls[0].args);
    EXPECT_EQ(pos.u32(), 402u);
    EXPECT_EQ(pos.u32(), 77u);
    pos.u32();
    pos.u32();
    // Eight doubles of eight bytes each. The two values skipped before are the flags and the array
    // count of the call.
    EXPECT_EQ(pos.u32(), 64u);
    const auto block = pos.block();
    ASSERT_EQ(block.size(), 64u);
    double values[8];
    std::memcpy(values, block.data(), 64);
    EXPECT_EQ(values[0], 51.1);
    EXPECT_EQ(values[7], 140);

    std::vector<std::uint32_t> lights;
    // The arguments are object, event, data and group. All seven lights are sent, those that are
    // switched off too, so an earlier state cannot remain.
    for (int i = 1; i <= 7; ++i) {
        ASSERT_EQ(calls[i].fn, Fn::transmitClientEvent);
        scwire::Reader r(calls[i].args);
        r.u32();
        lights.push_back(r.u32());
        r.u32();
        EXPECT_EQ(r.u32(), 301u) << "group";
    }
    EXPECT_EQ(lights, (std::vector<std::uint32_t>{207, 206, 210, 208, 209, 212, 211}));
    // The flaps event is enclosed by two releases of control, which is why one queued event takes
    // the calls 8 to 10.
    EXPECT_EQ(calls[8].fn, Fn::aiReleaseControl);
    EXPECT_EQ(calls[9].fn, Fn::transmitClientEvent);
    EXPECT_EQ(calls[10].fn, Fn::aiReleaseControl);
    EXPECT_EQ(calls[11].fn, Fn::aiCreateNonAtcAircraft);
    scwire::Reader create(calls[11].args);
    EXPECT_EQ(create.text(), "A320 AIG");
    EXPECT_EQ(create.text(), "DLH4AB");
    EXPECT_EQ(calls[12].fn, Fn::aiRemoveObject);
    EXPECT_EQ(scwire::Reader(calls[12].args).u32(), 88u);
    EXPECT_EQ(log().count("SimConnect call to remove ac with objectid 4"), 1u);

    // The creation waits for its object under the send id the simulator saw.
    auto pending = gf_takePendingBySendId(calls[11].sendId);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->aircraftId, 12345);
    EXPECT_EQ(pending->tailNumber, "DLH4AB");

    // Every queue was emptied.
    gf_onSimFrame();
    expectNothingSent();
}

// The frame must not wait for a lock that the engine holds, and skipping it must not lose what is
// queued.
TEST_F(FrameTest, ABusyLockSkipsTheFrameAndKeepsTheQueues) {
    gf_queueCreateAc(creation("BAW1", 20001));
    gf_fillBatch().push_back({1, 2, 0, 0, 0, 0, 0, 0, 50});
    ASSERT_TRUE(gf_exchangePositionBatches());
    {
        std::lock_guard lock(simMutex);
        // Needs its own thread, because trying to lock a std::mutex that the same thread already
        // owns is undefined. That join returns at all shows that the frame does not block.
        std::thread other([] { gf_onSimFrame(); });
        other.join();
        // The engine's hand-over drops its tick while the lock is taken.
        gf_fillBatch().push_back({9, 9, 0, 0, 0, 0, 0, 0, 51});
        std::thread engine([] { EXPECT_FALSE(gf_exchangePositionBatches()); });
        engine.join();
        // The tick for object 51 is thrown away rather than kept, so that the next tick starts
        // with an empty batch.
        EXPECT_TRUE(gf_fillBatch().empty());
    }
    expectNothingSent();
    // The batch for object 50 was handed over before the lock was taken and survives the skipped
    // frame together with the creation. A retained tick for 51 would show as a third call.
    const auto calls = frame(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].fn, Fn::setDataOnSimObject);
    EXPECT_EQ(scwire::Reader(calls[0].args).u32(), 402u);
    EXPECT_EQ(calls[1].fn, Fn::aiCreateNonAtcAircraft);
}

TEST_F(FrameTest, OnlyTheNewestBatchIsSent) {
    gf_fillBatch().push_back({1, 1, 0, 0, 0, 0, 0, 0, 60});
    ASSERT_TRUE(gf_exchangePositionBatches());
    gf_fillBatch().push_back({2, 2, 0, 0, 0, 0, 0, 0, 61});
    // The second exchange replaces the batch that no frame has sent yet. Positions are states, so
    // object 60 from the older batch is dropped, not sent late.
    ASSERT_TRUE(gf_exchangePositionBatches());
    const auto calls = frame(1);
    ASSERT_EQ(calls.size(), 1u);
    scwire::Reader r(calls[0].args);
    r.u32();
    EXPECT_EQ(r.u32(), 61u);
    gf_onSimFrame();
    expectNothingSent();
}

TEST_F(FrameTest, AfterAFailedCallFramesOnlyEmptyTheQueues) {
    gf_simConnectRequestError();
    EXPECT_EQ(exitReason.load(), ExitReason::SIMCONNECT_ERROR);
    EXPECT_EQ(restartCountdown.load(), 9);
    EXPECT_EQ(infoText(), "SimConnect request error");
    gf_queueCreateAc(creation("X1", 20002));
    gf_queueRemoval(99);
    gf_setNavLights(99, 1);
    gf_fillBatch().push_back({1, 1, 0, 0, 0, 0, 0, 0, 99});
    gf_exchangePositionBatches();
    gf_onSimFrame();
    expectNothingSent();
    // Clears the failure so that frames may send again. Without this step the silence of the next
    // frame would prove nothing about the queues.
    gf_reserveSimQueues();
    EXPECT_FALSE(simConnectFailed);
    gf_onSimFrame();
    expectNothingSent(); // the queues were emptied, not kept
}

TEST_F(FrameTest, RefusedCallsAreReportedAsTheirKindRequires) {
    // A refused client event is only shown; a FLAPS_SET then gets only its first release.
    sim.send(scwire::gf_encodeRefusal("SimConnect_TransmitClientEvent"));
    sim.send(scwire::gf_encodeRefusal("SimConnect_AICreateNonATCAircraft"));
    // Let the layer take the refusals in: they are read once a record sent after them arrives.
    SIMCONNECT_RECV_QUIT marker{};
    marker.dwID = SIMCONNECT_RECV_ID_QUIT;
    // Serves only as a marker: records arrive in order, so once it is seen both refusals have been
    // read.
    sim.sendRecord(marker, sizeof marker);
    bool seen = false;
    // At most 2500 rounds of 2 ms, about five seconds, so a lost marker fails the test instead of
    // hanging it.
    for (int i = 0; i < 2500 && !seen; ++i) {
        SimConnect_CallDispatch(
            simHandle, [](SIMCONNECT_RECV*, DWORD, void* ctx) { *static_cast<bool*>(ctx) = true; }, &seen);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(seen);
    gf_queueClientEvents(std::vector<QueuedClientEvent>{{70, evFlapsSet, 1}});
    gf_queueCreateAc(creation("AFR12", 20003, "Missing Title"));
    gf_queueRemoval(70);
    const auto calls = frame(2);
    // The refused event and the refused creation never reach the peer. What arrives is the release
    // before the flaps event and the removal.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].fn, Fn::aiReleaseControl);
    EXPECT_EQ(calls[1].fn, Fn::aiRemoveObject) << "the rest of the frame still goes out";
    EXPECT_EQ(log().count("SimConnect TransmitClientEvent: 217 fails"), 1u);
    EXPECT_EQ(
        log().count(
            "! Simcon call to create ac in sim failed, hexid:20003, liv: 'Missing Title', callsign: AFR12)"),
        1u);
    EXPECT_TRUE(simConnectFailed);
    EXPECT_EQ(exitReason.load(), ExitReason::SIMCONNECT_ERROR);
    // A refused creation must not leave an entry waiting for an object that will never come.
    EXPECT_FALSE(gf_takePendingBySendId(0));
}

// 30 bytes plus the two of the accented character make 32, one more than fits. Cutting at 31 would
// leave half a character, so the text ends after 30.
TEST_F(FrameTest, LongTailNumbersAreCutAtACharacterBoundary) {
    // 30 ASCII bytes and a two-byte character: the character does not fit into the 31 bytes.
    const std::string tail = std::string(30, 'A') + "\xC3\xA9" + "Z";
    gf_queueCreateAc(creation(tail, 20004));
    const auto calls = frame(1);
    scwire::Reader r(calls.at(0).args);
    r.text();
    EXPECT_EQ(r.text(), std::string(30, 'A'));
    // The request waits under the shortened tail number, because that is the one the simulator was
    // given and will report back.
    EXPECT_TRUE(gf_takePendingByTail(std::string(30, 'A')));
}

TEST_F(LinkTest, LightsStayContiguousWhileOthersQueue) {
    ScriptedSim sim;
    connect(sim);
    const std::size_t base = sim.callCount();
    std::thread other([] {
        for (std::uint32_t i = 0; i < 50; ++i) {
            gf_setCabinLights(500, i);
        }
    });
    for (std::uint32_t i = 0; i < 10; ++i) {
        gf_setLights(600 + i, AcLights{1, 1, 1, 1, 1, 1, 1});
    }
    other.join();
    gf_onSimFrame();
    // 50 cabin light events plus 10 aircraft with 7 lights each, 120 calls in all.
    const auto calls = sim.waitForCalls(base + 50 + 70);
    std::vector<std::uint32_t> objects;
    for (std::size_t i = base; i < calls.size(); ++i) {
        objects.push_back(scwire::Reader(calls[i].args).u32());
    }
    ASSERT_EQ(objects.size(), 120u);
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Ids from 600 on mark the start of a group of seven. The check before the inner loop
        // keeps it inside the vector, and i += 6 with the loop's own step moves on to the call
        // after the group.
        if (objects[i] >= 600) {
            ASSERT_LE(i + 7, objects.size());
            for (std::size_t k = 1; k < 7; ++k) {
                EXPECT_EQ(objects[i + k], objects[i]) << "lights of one aircraft interleaved";
            }
            i += 6;
        }
    }
}

} // namespace
} // namespace vrn::test
