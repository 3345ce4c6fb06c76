#include "liveries/livery_record.h"

#include <mutex>
#include <set>

namespace vrn {

namespace {

// Titles met in the current scan; the reader tasks of several files claim titles at once.
std::mutex g_seenTitlesMutex;
std::set<std::string, std::less<>> g_seenTitles;

} // namespace

bool gf_takeTitle(std::string_view title) {
    std::lock_guard lock(g_seenTitlesMutex);
    return g_seenTitles.emplace(title).second;
}

void gf_clearSeenTitles() {
    std::lock_guard lock(g_seenTitlesMutex);
    g_seenTitles.clear();
}

std::size_t gf_seenTitleCount() {
    std::lock_guard lock(g_seenTitlesMutex);
    return g_seenTitles.size();
}

LiveryData gf_newLiveryData(std::int32_t folderIndex, std::string airline, std::string model, bool passenger,
                            std::string title, std::string registration) {
    if (!gf_takeTitle(title))
        return {};
    return LiveryData{std::move(airline),      std::move(model), std::move(title),
                      std::move(registration), folderIndex,      !passenger};
}

} // namespace vrn
