// The recording fake that engine tests drive: it must keep the real link's contracts that the
// engine relies on (contiguous light events, dropped positions while the lock is busy, the
// event drain).
#include "simlink/fake_sim_link.h"

#include <gtest/gtest.h>

namespace vrn {
namespace {

TEST(FakeSimLink, RecordsWhatTheEngineHandsOver) {
    FakeSimLink link;
    SimLink& sim = link;
    sim.setLights(300, AcLights{1, 0, 1, 0, 1, 0, 1});
    sim.engineAutoStart(300);
    ASSERT_EQ(link.clientEvents.size(), 8u);
    EXPECT_EQ(link.clientEvents[0], (QueuedClientEvent{300, evNavLightsSet, 1}));
    EXPECT_EQ(link.clientEvents[6], (QueuedClientEvent{300, evCabinLightsSet, 1}));
    EXPECT_EQ(link.clientEvents[7], (QueuedClientEvent{300, evEngineAutoStart, 0}));

    sim.fillBatch().push_back({1, 2, 0, 0, 0, 0, 0, 0, 300});
    EXPECT_TRUE(sim.exchangePositionBatches());
    link.lockBusy = true;
    sim.fillBatch().push_back({3, 4, 0, 0, 0, 0, 0, 0, 300});
    EXPECT_FALSE(sim.exchangePositionBatches());
    EXPECT_TRUE(sim.fillBatch().empty()) << "a busy lock drops the tick's positions";
    ASSERT_EQ(link.sentBatches.size(), 1u);
    EXPECT_EQ(link.sentBatches[0][0].latitude, 1);

    link.failRequests = true;
    EXPECT_FALSE(sim.requestStaticCg(300));
    EXPECT_TRUE(sim.simConnectFailed());
    EXPECT_EQ(link.requestErrors, 1);

    sim.pushSimEvent({300, 20001, 0, SimEventKind::liveCreated, 0, 12});
    std::vector<SimEvent> seen;
    sim.drainSimEvents([&](const SimEvent& e) { seen.push_back(e); });
    sim.drainSimEvents([&](const SimEvent& e) { seen.push_back(e); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].aircraftId, 20001u);
}

} // namespace
} // namespace vrn
