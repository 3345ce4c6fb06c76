// What the reader tasks of one livery scan share: the titles taken so far, the titles not to be
// used, and the report lists. One session per scan, held by shared pointer by the scan and by
// every task, so that a task abandoned after the scan's wait can never write into the lists of
// a later scan or into lists that were emptied.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "refdata/dbase_map.h"

namespace vrn {

// A list of report lines that tasks append to concurrently.
class ReportList {
public:
    void add(std::string line);
    // A copy of the lines, in the order they were added.
    std::vector<std::string> lines() const;
    std::size_t size() const;
    bool empty() const { return size() == 0; }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

struct ScanSession {
    // The titles not to be used are fixed before the first task starts.
    ScanSession() = default;
    explicit ScanSession(const std::vector<std::string>& dontUse);
    ScanSession(const ScanSession&) = delete;
    ScanSession& operator=(const ScanSession&) = delete;

    // Claims a title for this scan; true when nobody had taken it.
    bool takeTitle(std::string_view title);
    bool isDontUseTitle(std::string_view title) const;
    std::size_t seenTitleCount() const;

    // The adders of the report lists.
    void addFix(std::string text) { fixes.add(std::move(text)); }
    void addInvalidCfgFile(std::string text) { invalidCfgFiles.add(std::move(text)); }
    void addIncompleteSection(std::string text) { incompleteSections.add(std::move(text)); }
    void addNoFltsimFile(std::string text) { noFltsimFiles.add(std::move(text)); }
    // "{:12} in {} " with the code and the path, then the header line.
    void addInvalidAirlineCode(std::string_view code, const std::filesystem::path& path,
                               std::string_view header);
    // "{:16} in {}" with the code and the path.
    void addInvalidAircraftCode(std::string_view code, const std::filesystem::path& path);

    ReportList invalidAirlineCodes;  // InvalidAirlineCodes.txt
    ReportList invalidAircraftCodes; // InvalidAircraftCodes.txt
    ReportList fixes;                // Fixes.txt
    ReportList invalidCfgFiles;      // InvalidAircraftCfgFiles.txt
    ReportList incompleteSections;   // IncompleFltsimSections.txt
    ReportList noFltsimFiles;        // AircraftCfgWithNoFltsimSection.txt
    // AirlineModelConversions.txt: written by the scanning thread only, after the tasks.
    std::vector<std::string> conversions;

private:
    // The taken titles, spread by hash over shards of their own locks: every section of every
    // file claims its title, and one lock for all of them kept the reader tasks waiting in turn.
    // A shard keeps its titles' texts in a few large blocks and finds them in an append-only
    // table, so that neither a claim nor the end of the scan handles one allocation per title.
    struct SeenTitles {
        std::string_view keep(std::string_view title);
        struct Taken {};
        mutable std::mutex mutex;
        AppendOnlyStringMap<Taken, std::string_view> titles;
        std::vector<std::unique_ptr<char[]>> blocks;
        char* spare = nullptr; // the unused end of the last block of kBlockBytes
        std::size_t spareBytes = 0;
    };
    static constexpr std::size_t kSeenShards = 64;
    static constexpr std::size_t kBlockBytes = 8192;
    std::array<SeenTitles, kSeenShards> seen_;
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    // Looked up by view: every section asks.
    const std::unordered_set<std::string, TextHash, std::equal_to<>> dontUseTitles_{};
};

} // namespace vrn
