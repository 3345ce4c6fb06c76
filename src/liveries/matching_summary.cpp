/*
 * Keeps the aircraft the simulator refused as texts in a set behind a mutex, and turns the step
 * counters and that set into the lines of the log's summary. The formatting works on values handed
 * to it, so it takes no lock; gf_writeLiveryMatchingSummary gathers copies first and then logs
 * line by line.
 */
#include "liveries/matching_summary.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "core/log.h"
#include "liveries/livery_choice.h"

namespace vrn {

namespace {

std::mutex g_notCreatedMutex;
// The same type and airline refused again adds nothing, so a pair is listed once, and the listing
// order is unspecified.
std::unordered_set<std::string> g_notCreated;

constexpr int summaryWidth = 100;
constexpr std::string_view summaryTitle = "live traffic livery matching summary";

} // namespace

void gf_addNotCreatedAircraft(std::string_view icaoType, std::string_view airline) {
    std::string text = fmt::format("{} {}", icaoType, airline);
    std::lock_guard lock(g_notCreatedMutex);
    g_notCreated.insert(std::move(text));
}

std::vector<std::string> gf_notCreatedAircraft() {
    std::lock_guard lock(g_notCreatedMutex);
    return {g_notCreated.begin(), g_notCreated.end()};
}

std::vector<std::string> gf_liveryMatchingSummaryLines(const std::array<std::int32_t, 7>& counts,
                                                       const std::vector<std::string>& notCreated) {
    std::vector<std::string> lines;
    if (std::all_of(counts.begin(), counts.end(), [](std::int32_t count) { return count == 0; }))
        return lines;
    // The title has 36 characters, so 64 are left of the 100. The closing banner has no title and
    // hands over those 36 as its second argument instead.
    const int fillWidth = summaryWidth - static_cast<int>(summaryTitle.size());
    lines.push_back(gf_makeBannerLine(fillWidth, 0, true, false, summaryTitle));
    lines.emplace_back("Matches at step: ");
    for (std::size_t step = 0; step < counts.size(); ++step)
        lines.push_back(fmt::format("  {}: {}", step, counts[step]));
    if (!notCreated.empty()) {
        lines.emplace_back("\nCould not be created");
        for (const std::string& entry : notCreated)
            lines.push_back("  " + entry);
    }
    lines.push_back(gf_makeBannerLine(fillWidth, static_cast<int>(summaryTitle.size()), false, true, ""));
    return lines;
}

void gf_writeLiveryMatchingSummary() {
    std::array<std::int32_t, liveryStepCount> counts{};
    // Each counter is read on its own, so the numbers need not belong to one instant.
    for (std::size_t step = 0; step < counts.size(); ++step)
        counts[step] = liveryMatchCounts[step].load(std::memory_order_relaxed);
    for (const std::string& line : gf_liveryMatchingSummaryLines(counts, gf_notCreatedAircraft()))
        gf_log(line);
}

} // namespace vrn
