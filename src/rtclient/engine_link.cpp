/*
 * Keeps the process-wide values that the data client and the engine exchange. The feed is a lone
 * atomic pointer, while the park airport and the reserved stand share one mutex and pass by value,
 * so a reader holds its own copy once the lock is gone.
 */
#include "rtclient/engine_link.h"

#include <atomic>

namespace vrn {

ReportBatch g_reportBatch;
std::atomic<int32_t> g_engineQnh{1013};

namespace {

// Until the engine installs itself, a batch to apply at once has nowhere to go.
class NoEngine : public EngineFeed {
public:
    EngineTick currentTick() const override { return 0; }
    void applyReports(std::vector<LiveAcReport>&) override {}
};

NoEngine lf_noEngine;
std::atomic<EngineFeed*> lf_engineFeed{nullptr};

std::mutex lf_parkMutex;
ParkAirportView lf_parkAirport;
std::string lf_reservedStand;

} // namespace

EngineFeed& gf_engineFeed() {
    EngineFeed* feed = lf_engineFeed.load();
    return feed ? *feed : lf_noEngine;
}

// Only the pointer is kept, so the feed must outlive its installation; nullptr brings back
// lf_noEngine.
void gf_setEngineFeed(EngineFeed* feed) {
    lf_engineFeed = feed;
}

void gf_setParkAirport(ParkAirportView view) {
    std::lock_guard lock(lf_parkMutex);
    lf_parkAirport = std::move(view);
}

ParkAirportView gf_parkAirport() {
    std::lock_guard lock(lf_parkMutex);
    return lf_parkAirport;
}

void gf_setReservedStand(std::string stand) {
    std::lock_guard lock(lf_parkMutex);
    lf_reservedStand = std::move(stand);
}

std::string gf_reservedStand() {
    std::lock_guard lock(lf_parkMutex);
    return lf_reservedStand;
}

} // namespace vrn
