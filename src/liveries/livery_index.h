// The livery index: the installed liveries by airline and model, with passenger and cargo views by
// airline and by model, the installed models of the light, bizjet and rotorcraft categories, and
// the registration maps. Every installed title is held once here; the views, the registration maps
// and the aircraft's container titles refer to these strings.
//
// The index is built as a whole on the start-up thread of a run, before any aircraft exists, and
// published as an immutable snapshot. A request from the window to rebuild it only marks it; the
// next start-up builds a fresh one from empty. An index that was replaced is kept until the process
// ends, so that no view taken from it can ever dangle.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/livery_data.h"
#include "liveries/title_set.h"
#include "refdata/dbase.h"
#include "refdata/dbase_map.h"
#include "refdata/similar_types.h"

namespace vrn {

struct LiveryTitle {
    std::string title;
    bool cargo = false;
};

using TitleViews = std::vector<std::string_view>;
using ModelTitleViews = StringHashMap<TitleViews>;

inline constexpr int paxKind = 0;
inline constexpr int cargoKind = 1;

struct LiveryTables final : InstalledLiveries {
    LiveryTables() = default;
    LiveryTables(const LiveryTables&) = delete;
    LiveryTables& operator=(const LiveryTables&) = delete;

    // airline -> model -> titles, in title order; owns every title string.
    StringHashMap<StringHashMap<std::vector<LiveryTitle>>> liveryIndex;
    // airline -> model -> title views, [paxKind] passenger and [cargoKind] cargo.
    std::array<StringHashMap<ModelTitleViews>, 2> byAirline;
    // model -> title views of every airline, passenger and cargo.
    std::array<ModelTitleViews, 2> byModel;
    std::vector<std::string> lightModels;
    std::vector<std::string> bizjetModels;
    std::vector<std::string> rotorcraftModels;

    // registration -> installed title; filled while the index is built, then only read.
    AppendOnlyStringMap<std::string_view> regcodeTitles;
    // registrations of installed special entries, and those of special entries with one registration.
    std::set<std::string, std::less<>> specialRegs;
    std::set<std::string, std::less<>> uniqueRegs;
    // titles of installed special entries, once per entry in merge order.
    TitleViews specialTitles;
    // The same titles for the random pick's test.
    TitleViewSet specialTitleSet;

    // Every installed title, as a view of its string in liveryIndex (the first in iteration order).
    TitleViewSet installedTitles;

    // Adds a special title to both specialTitles and specialTitleSet.
    void addSpecialTitle(std::string_view title);

    std::size_t liveryCount = 0;

    // The view of the installed title equal to `title`, or an empty view.
    std::string_view findInstalledTitle(std::string_view title) const;
    bool isSpecialTitle(std::string_view title) const;

    bool hasModel(std::string_view model) const override;
    std::vector<std::string> installedAirlines() const override;
    bool airlineHasModel(std::string_view airline, std::string_view model) const override;
    std::string randomModel(AcCategory category) const override;
};

// Set once this process has built its index; a start-up then skips the build unless a rebuild was
// requested.
extern std::atomic<bool> liveriesProcessed;

// Start-up of a run, after the optional scan: unless already built and no rebuild is requested,
// reads the scanned-liveries file and builds the index, the registration maps and the similar-type
// tables from empty, then publishes them. A failure (passed on: the file's UserErrorException, a
// file-system error of the clash report) leaves an empty index and liveriesProcessed false.
void gf_processScannedLiveries();

// The build itself, from liveries sorted by airline, model and title: everything but reading the
// file and publishing. Logs as the start-up does; may switch off traffic options of categories
// without liveries.
std::unique_ptr<LiveryTables> gf_buildLiveryTables(const std::list<LiveryData>& liveries);

// Publishes a built index and builds the similar-type tables from it. The previous index is kept
// alive for the rest of the process.
void gf_publishLiveryTables(std::unique_ptr<LiveryTables> tables);

// Asked from the window (a simulator switch, a ticked livery scan): marks the index for a rebuild
// by the next start-up and clears liveriesProcessed. Any thread; changes no table.
void gf_clearLiveryIndex();
bool gf_liveryRebuildRequested();

// Once per process: reserves the lists that grow while the index is built.
void gf_reserveLiveryLists();

// The current index (empty before the first build). Valid for the rest of the process: an index
// that was replaced is kept.
const LiveryTables& gf_liveryTables();

// The installed title of a registration, or an empty view.
std::string_view gf_regcodeTitle(std::string_view registration);

// Titles the simulator refused to create, kept (as copies) for the whole process; the livery
// choice never gives them again. Returns the number of refused titles afterwards.
std::size_t gf_addFailedLiveryTitle(std::string_view title);
bool gf_isFailedLiveryTitle(std::string_view title);
std::size_t gf_failedLiveryTitleCount();

// Queries of the current index for the similar-type tables and the window.
std::vector<std::string> gf_installedAirlines();
bool gf_airlineHasModel(std::string_view airline, std::string_view model);
std::string gf_randomLightModel();
std::string gf_randomBizjetModel();
std::string gf_randomRotorcraftModel();

} // namespace vrn
