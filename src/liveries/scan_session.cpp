#include "liveries/scan_session.h"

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

bool ScanSession::takeTitle(std::string_view title) {
    const std::size_t hash = TitleHash{}(title);
    // The shard from the hash's upper bits: the sets' buckets use the lower ones.
    SeenTitles& shard = seen_[(hash >> 58) % kSeenShards];
    std::string owned(title);
    const std::lock_guard lock(shard.mutex);
    return shard.titles.insert(std::move(owned)).second;
}

bool ScanSession::isDontUseTitle(std::string_view title) const {
    return !dontUseTitles_.empty() && dontUseTitles_.count(std::string(title)) != 0;
}

std::size_t ScanSession::seenTitleCount() const {
    std::size_t count = 0;
    for (const SeenTitles& shard : seen_) {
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
