/*
 * Shares the loaded stands between threads and answers which stand lies nearest to a position.
 * gf_publishStands builds a new snapshot and swaps it in; readers take a shared pointer and keep a
 * consistent list even when a newer one follows. gf_findNearestStand searches such a snapshot and
 * remembers its last answer under a separate mutex.
 */
#include "stands/user_stand.h"

#include <cmath>
#include <mutex>
#include <optional>

#include "refdata/airports.h"
#include "simlink/sim_data.h"
#include "stands/closest_stand.h"

namespace vrn {
namespace {

constexpr double kNearestStandNm = 55.0 / 1852.0;

struct SnapshotSlot {
    std::mutex mutex;
    // Starts as an empty snapshot, so readers need no null check before the first publish.
    std::shared_ptr<const StandsSnapshot> snapshot = std::make_shared<const StandsSnapshot>();
};

SnapshotSlot& lf_slot() {
    static SnapshotSlot slot;
    return slot;
}

struct NearestCache {
    std::mutex mutex;
    std::optional<LatLon> position;
    std::string name;
};

NearestCache& lf_cache() {
    static NearestCache cache;
    return cache;
}

} // namespace

void gf_publishStands(const std::vector<Stand>& stands, std::int64_t qualityFactors) {
    auto next = std::make_shared<StandsSnapshot>();
    next->stands.reserve(stands.size());
    for (const Stand& stand : stands)
        next->stands.push_back({stand.id, {stand.lat, stand.lon}});
    next->qualityFactors = qualityFactors;
    // Declared before the lock, so after the swap the old snapshot is released only once the mutex
    // is free.
    std::shared_ptr<const StandsSnapshot> published = std::move(next);
    auto& slot = lf_slot();
    std::lock_guard lock(slot.mutex);
    slot.snapshot.swap(published);
}

std::shared_ptr<const StandsSnapshot> gf_standsSnapshot() {
    auto& slot = lf_slot();
    std::lock_guard lock(slot.mutex);
    return slot.snapshot;
}

std::string gf_findNearestStand(double latitude, double longitude) {
    const auto snapshot = gf_standsSnapshot();
    if (snapshot->stands.empty())
        return {};
    auto& cache = lf_cache();
    // Held through the search, so concurrent callers wait and can then use the fresh answer.
    std::lock_guard lock(cache.mutex);
    if (cache.position && std::abs(cache.position->latitude - latitude) < 1e-8 &&
        std::abs(cache.position->longitude - longitude) < 1e-8)
        return cache.name;
    const LatLon position{latitude, longitude};
    double best = 900.0;
    std::string result;
    for (const auto& stand : snapshot->stands) {
        const double d = gf_distanceNm(position, stand.position);
        // The strict comparison keeps the first of equally near stands.
        if (d <= kNearestStandNm && d < best) {
            best = d;
            result = stand.id;
        }
    }
    cache.position = position;
    cache.name = result;
    return result;
}

void gf_installStandLookups() {
    gf_setNearestStandLookup(gf_findNearestStand);
    gf_setClosestStandLookup([](const Airport& airport, const LatLon& position, std::string& standId) {
        return gf_readDestApfForClosestStand(airport.code, position, standId);
    });
}

} // namespace vrn
