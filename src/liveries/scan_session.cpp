/*
 * Lets concurrent reader tasks claim titles and collect report lines under mutexes. A claim hashes
 * the title to one shard, looks it up there and, if it is new, copies its text into that shard's
 * blocks, since the table holds only a view. The don't-use set is fixed at construction, so it is
 * read without a lock.
 */
#include "liveries/scan_session.h"

#include <cstring>

#include <fmt/format.h>

namespace vrn {

void ReportList::add(std::string line) {
    const std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
}

std::vector<std::string> ReportList::lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
}

std::size_t ReportList::size() const {
    const std::lock_guard lock(mutex_);
    return lines_.size();
}

ScanSession::ScanSession(const std::vector<std::string>& dontUse)
    : dontUseTitles_(dontUse.begin(), dontUse.end()) {}

// The caller must hold the shard's mutex. Growing the vector moves only the block pointers, so
// views returned earlier stay valid as table keys.
std::string_view ScanSession::SeenTitles::keep(std::string_view title) {
    if (title.size() > kBlockBytes / 4) {
        // A title of its own size: one from an enormous line would waste the block.
        blocks.push_back(std::make_unique_for_overwrite<char[]>(title.size()));
        std::memcpy(blocks.back().get(), title.data(), title.size());
        return {blocks.back().get(), title.size()};
    }
    // With 100 bytes spare, a 150-byte title starts a new 8192-byte block and those 100 bytes stay
    // unused.
    if (spareBytes < title.size()) {
        blocks.push_back(std::make_unique_for_overwrite<char[]>(kBlockBytes));
        spare = blocks.back().get();
        spareBytes = kBlockBytes;
    }
    char* text = spare;
    std::memcpy(text, title.data(), title.size());
    spare += title.size();
    spareBytes -= title.size();
    return {text, title.size()};
}

bool ScanSession::takeTitle(std::string_view title) {
    // The shard from the hash's upper bits: the tables' slots use the lower ones.
    SeenTitles& shard = seen_[(std::hash<std::string_view>{}(title) >> 58) % kSeenShards];
    const std::lock_guard lock(shard.mutex);
    // Looking first keeps a repeated title from using up block space.
    if (shard.titles.contains(title))
        return false;
    shard.titles.try_emplace(shard.keep(title));
    return true;
}

bool ScanSession::isDontUseTitle(std::string_view title) const {
    return !dontUseTitles_.empty() && dontUseTitles_.find(title) != dontUseTitles_.end();
}

std::size_t ScanSession::seenTitleCount() const {
    std::size_t count = 0;
    for (const SeenTitles& shard : seen_) {
        // Shards are locked one after another, so during running claims the sum is not a snapshot.
        const std::lock_guard lock(shard.mutex);
        count += shard.titles.size();
    }
    return count;
}

void ScanSession::addInvalidAirlineCode(std::string_view code, const std::filesystem::path& path,
                                        std::string_view header) {
    std::string line = fmt::format("{:12} in {} ", code, path.string());
    line.append(header);
    invalidAirlineCodes.add(std::move(line));
}

void ScanSession::addInvalidAircraftCode(std::string_view code, const std::filesystem::path& path) {
    invalidAircraftCodes.add(fmt::format("{:16} in {}", code, path.string()));
}

} // namespace vrn
