// What the data client hands to the traffic engine and reads of it: the report batches, the
// QNH, and the park airport's values. The engine fills these; until it exists tests do.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/reports.h"

namespace vrn {

// The batch of live reports held for the engine. The traffic reader offers a batch under
// reportBatchMutex; it becomes heldBatch only while acceptReports is set and nothing is held.
struct ReportBatch {
    std::mutex reportBatchMutex;
    bool acceptReports = false;
    std::vector<LiveAcReport> heldBatch;
};
extern ReportBatch g_reportBatch;

// The engine's side of the hand-over.
class EngineFeed {
public:
    virtual ~EngineFeed() = default;
    // The engine's current tick count (ticks of 10 ms).
    virtual EngineTick currentTick() const = 0;
    // Applies reports at once on the calling thread (the buffered first load); may move them.
    virtual void applyReports(std::vector<LiveAcReport>& reports) = 0;
};
EngineFeed& gf_engineFeed();
void gf_setEngineFeed(EngineFeed* feed);

// The engine's QNH in hPa; the weather reader stores every new QNH with an exchange.
extern std::atomic<int32_t> g_engineQnh;

// The park airport's values that the readers read; an empty icao: no park airport.
struct ParkAirportView {
    std::string icao;
    double lat = 0.0;
    double lon = 0.0;
    double altFt = 0.0; // the airport record's altitude
};

// Replaced by the engine, read by the traffic reader: one lock, whole values.
void gf_setParkAirport(ParkAirportView view);
ParkAirportView gf_parkAirport();
void gf_setReservedStand(std::string stand);
std::string gf_reservedStand();

} // namespace vrn
