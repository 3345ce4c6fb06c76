/*
 * Turns the scanned livery records into an index by airline, model, title and registration, and
 * publishes it for readers that take no lock. A build fills a private set of tables: first the
 * owning airline and model map, then the title lookups, the passenger and cargo lists, the
 * registrations and the category lists. Only the finished tables are published, by swapping one
 * pointer, and the similar types are built from them afterwards. Replaced tables are kept, so
 * views handed out earlier stay valid. The titles refused by the simulator are held apart from the
 * index and survive a rebuild.
 */
#include "liveries/livery_index.h"

#include <algorithm>
#include <future>
#include <mutex>
#include <unordered_set>

#include "core/enums.h"
#include "core/log.h"
#include "core/random.h"
#include "core/settings.h"
#include "core/settings_file.h"
#include "core/textfile.h"
#include "core/window_state.h"
#include "liveries/regcodes.h"
#include "liveries/scanned_liveries.h"
#include "platform/system/codepage.h"
#include "refdata/dbase_lookup.h"

namespace vrn {

// True only while a complete index is published; together with the rebuild request it decides
// whether the next scan result is processed or skipped.
std::atomic<bool> liveriesProcessed{false};

namespace {

std::atomic<bool> g_rebuildRequested{false};

// The published index, and every index it replaced: aircraft, caches and the similar-type
// tables may still hold views into an older one, so none is ever freed before the process ends.
std::mutex g_tablesMutex;
// Starts with one empty index, so a reader before the first build finds no liveries instead of a
// null pointer. It must be defined before g_current, which takes its first element. The lambda is
// needed because a unique_ptr cannot be copied out of an initializer list.
std::vector<std::unique_ptr<const LiveryTables>> g_allTables = [] {
    std::vector<std::unique_ptr<const LiveryTables>> tables;
    tables.push_back(std::make_unique<LiveryTables>());
    return tables;
}();
// The published one; a plain load for the engine's tick, safe because no index is ever freed.
std::atomic<const LiveryTables*> g_current{g_allTables.front().get()};

// Titles the simulator refused; their own copies, compared by text.
std::mutex g_failedMutex;
// The transparent comparison allows a lookup by string_view without making a string.
std::unordered_set<std::string, StringHash, std::equal_to<>> g_failedTitles;
// A copy of the set's size that can be read without the lock.
std::atomic<std::size_t> g_failedCount{0};

// An empty list gives an empty string, which callers must take as "no model".
const std::string& lf_pick(const std::vector<std::string>& models, std::string& out) {
    if (models.empty())
        out.clear();
    else
        out = models[gf_randomBelow(models.size())];
    return out;
}

// Records come sorted, so each airline and model is looked up once per run of equal records; an
// unsorted caller still loses nothing, its titles keeping their order within a model.
void lf_buildLiveryIndex(LiveryTables& tables, const std::list<LiveryData>& liveries) {
    // The pointers remember the last airline and model, so a run of equal records costs one
    // lookup. They point into the records, which must not change during the loop.
    const std::string* airline = nullptr;
    const std::string* model = nullptr;
    StringHashMap<std::vector<LiveryTitle>>* models = nullptr;
    std::vector<LiveryTitle>* titles = nullptr;
    for (const LiveryData& livery : liveries) {
        if (!airline || livery.airl != *airline) {
            airline = &livery.airl;
            models = &tables.liveryIndex[livery.airl];
            // A new airline must forget the model. Otherwise, with DLH A20N followed by BAW A20N,
            // the second title would land in the DLH list.
            model = nullptr;
        }
        if (!model || livery.type != *model) {
            model = &livery.type;
            titles = &(*models)[livery.type];
        }
        titles->push_back(LiveryTitle{livery.title, livery.cargo});
    }
}

// Runs after the airline and model map is complete: the titles are stored as views, and a list
// that still grew could move the text they point to.
void lf_indexInstalledTitles(LiveryTables& tables) {
    for (const auto& [airline, models] : tables.liveryIndex)
        for (const auto& [model, titles] : models)
            for (const LiveryTitle& title : titles)
                tables.installedTitles.insert(title.title);
}

// Splits each model's titles into passenger and cargo. With two passenger liveries and one cargo
// livery, the model appears in both maps, with lists of 2 and 1.
void lf_buildAirlineMaps(LiveryTables& tables) {
    for (const auto& [airline, models] : tables.liveryIndex) {
        std::array<ModelTitleViews, 2> views;
        for (const auto& [model, titles] : models) {
            std::array<TitleViews, 2> split;
            for (const LiveryTitle& title : titles)
                split[title.cargo ? cargoKind : paxKind].push_back(title.title);
            // Empty lists and empty airlines are left out, so a model found in these maps has at
            // least one title to draw from.
            for (int kind : {paxKind, cargoKind})
                if (!split[kind].empty())
                    views[kind].emplace(model, std::move(split[kind]));
        }
        for (int kind : {paxKind, cargoKind})
            if (!views[kind].empty())
                tables.byAirline[kind].emplace(airline, std::move(views[kind]));
    }
}

void lf_buildModelIndex(LiveryTables& tables) {
    // The same titles again, but joined over all airlines: a model flown by three airlines ends up
    // with one list per kind.
    for (const auto& [airline, models] : tables.liveryIndex) {
        for (const auto& [model, titles] : models) {
            // Each model's two lists are found once per airline, and made only when they get a title.
            std::array<TitleViews*, 2> lists{nullptr, nullptr};
            for (const LiveryTitle& title : titles) {
                const int kind = title.cargo ? cargoKind : paxKind;
                if (!lists[kind])
                    lists[kind] = &tables.byModel[kind][model];
                lists[kind]->push_back(title.title);
            }
        }
    }
}

// Logs the models 20 to a line and appends them to the category's list, if any.
void lf_addCategoryModels(std::vector<std::string>* list, const std::vector<std::string>& models) {
    constexpr std::size_t perLine = 20;
    for (std::size_t start = 0; start < models.size(); start += perLine) {
        std::string line = "  ";
        // The inner limit handles the last, shorter line: 45 models give lines of 20, 20 and 5.
        for (std::size_t i = start; i < std::min(models.size(), start + perLine); ++i) {
            if (i != start)
                line += ',';
            line += models[i];
        }
        gf_log(line);
    }
    // A null list means the models are only logged.
    if (list)
        list->insert(list->end(), models.begin(), models.end());
}

CheckBoxParameter* lf_categorySetting(AcCategory category) {
    switch (category) {
    case AcCategory::Light:
        return &LIGHT_AIRCRAFT;
    case AcCategory::HighPerf:
        return &HIGH_PERF_AIRCRAFT;
    case AcCategory::Rotorcraft:
        return &HELICOPTERS;
    // Categories without a switch of their own get null, so callers must test the pointer.
    default:
        return nullptr;
    }
}

// Asked only for categories that have a setting, which is why the default can stand for
// rotorcraft.
std::string_view lf_categoryNoun(AcCategory category) {
    switch (category) {
    case AcCategory::Light:
        return "light aircraft";
    case AcCategory::HighPerf:
        return "High Perf aircraft";
    default:
        return "Helicopters";
    }
}

void lf_countCategoryLiveries(LiveryTables& tables, AcCategory category) {
    std::array<std::size_t, 2> counts{0, 0};
    std::vector<std::string> models;
    for (int kind : {paxKind, cargoKind}) {
        for (const auto& [model, titles] : tables.byModel[kind]) {
            if (gf_aircraftCategory(model) != category)
                continue;
            // Counts liveries, not models. A model with both passenger and cargo liveries is noted
            // twice here and reduced to one below.
            counts[kind] += titles.size();
            models.push_back(model);
        }
    }
    const std::string_view name = gf_acCategoryName(category);
    CheckBoxParameter* setting = lf_categorySetting(category);
    if (counts[paxKind] == 0 && counts[cargoKind] == 0) {
        gf_log("Category {}: No livery found", name);
        if (setting) {
            // A setting that is already off is neither saved nor logged again. The value must
            // change before it is saved.
            if (setting->value) {
                setting->value = false;
                gf_saveBoolParameter(*setting);
                gf_log("{} temporarily switched off because you do not have {} installed", setting->name,
                       lf_categoryNoun(category));
            }
            // Locked whether or not it was on, so the user cannot switch on a category without
            // liveries.
            setting->enable(false);
        }
        return;
    }
    const int pax = static_cast<int>(counts[paxKind]);
    const int cargo = static_cast<int>(counts[cargoKind]);
    gf_log("Category {}: {} pax liverie{}{}", name, pax, gf_plural(pax),
           cargo != 0 ? fmt::format(" and {} cargo liverie{}", cargo, gf_plural(cargo)) : std::string());
    // Sorting comes first because unique() removes only neighbouring duplicates.
    std::sort(models.begin(), models.end());
    models.erase(std::unique(models.begin(), models.end()), models.end());
    // The other categories have no list for random models; theirs are logged and then dropped.
    std::vector<std::string>* list = category == AcCategory::Light        ? &tables.lightModels
                                     : category == AcCategory::Buzjets    ? &tables.bizjetModels
                                     : category == AcCategory::Rotorcraft ? &tables.rotorcraftModels
                                                                          : nullptr;
    lf_addCategoryModels(list, models);
    // Unlocks the setting but does not switch it on: a value switched off by an earlier build
    // stays off.
    if (setting)
        setting->enable(true);
}

void lf_logGenericLiveries(const LiveryTables& tables) {
    const auto it = tables.liveryIndex.find("ZZZ");
    if (it == tables.liveryIndex.end()) {
        gf_log("No generic liveries");
        return;
    }
    std::vector<std::string> models;
    // One entry per model, however many generic liveries it has.
    for (const auto& [model, titles] : it->second)
        models.push_back(model);
    std::sort(models.begin(), models.end());
    const int count = static_cast<int>(models.size());
    gf_log("{} model{} have a generic livery", count, gf_plural(count));
    lf_addCategoryModels(nullptr, models);
}

// Ownership is stored before the pointer is switched: if the push fails, readers still have the
// old index. The lock orders writers only; readers go through g_current. The vector may move its
// pointers as it grows, but the tables themselves stay where they are.
const LiveryTables& lf_replaceTables(std::unique_ptr<LiveryTables> tables) {
    std::lock_guard lock(g_tablesMutex);
    g_allTables.push_back(std::move(tables));
    g_current = g_allTables.back().get();
    return *g_allTables.back();
}

} // namespace

// Returns the index's own view, not the caller's, so the result may be kept after the caller's
// text is gone.
std::string_view LiveryTables::findInstalledTitle(std::string_view title) const {
    const auto it = installedTitles.find(title);
    return it == installedTitles.end() ? std::string_view() : *it;
}

bool LiveryTables::isSpecialTitle(std::string_view title) const {
    return !specialTitleSet.empty() && specialTitleSet.find(title) != specialTitleSet.end();
}

// Both containers must be filled together: one keeps the order, the other answers
// isSpecialTitle().
void LiveryTables::addSpecialTitle(std::string_view title) {
    specialTitles.push_back(title);
    specialTitleSet.insert(title);
}

bool LiveryTables::hasModel(std::string_view model) const {
    return byModel[paxKind].find(model) != byModel[paxKind].end() ||
           byModel[cargoKind].find(model) != byModel[cargoKind].end();
}

// Codes are cut to three characters, so two longer codes with the same beginning appear as two
// equal entries.
std::vector<std::string> LiveryTables::installedAirlines() const {
    std::vector<std::string> airlines;
    airlines.reserve(liveryIndex.size());
    for (const auto& [airline, models] : liveryIndex)
        airlines.emplace_back(gf_cutUtf8(airline, 3));
    return airlines;
}

// Asks the undivided index, so a model with cargo liveries alone counts too.
bool LiveryTables::airlineHasModel(std::string_view airline, std::string_view model) const {
    const auto it = liveryIndex.find(airline);
    return it != liveryIndex.end() && it->second.find(model) != it->second.end();
}

std::string LiveryTables::randomModel(AcCategory category) const {
    std::string model;
    switch (category) {
    case AcCategory::Light:
        return lf_pick(lightModels, model);
    case AcCategory::Buzjets:
        return lf_pick(bizjetModels, model);
    case AcCategory::Rotorcraft:
        return lf_pick(rotorcraftModels, model);
    // Categories without a model list give an empty string.
    default:
        return model;
    }
}

// Builds a complete index without touching the published one, so an exception here leaves readers
// unaffected. The records must stay unchanged until it returns.
std::unique_ptr<LiveryTables> gf_buildLiveryTables(const std::list<LiveryData>& liveries) {
    auto tables = std::make_unique<LiveryTables>();
    // The AI registration codes are decrypted, parsed and walked while the index is made, and
    // their titles looked up as soon as the title index is there. On an early way out the promise
    // breaks first, then the thread is waited for, and only then do the tables go.
    AigRegcodesReady aigRegcodes;
    std::promise<const TitleViewSet*> titlesIndexed;
    aigRegcodes = gf_prepareAigRegcodes(titlesIndexed.get_future().share());
    tables->specialTitles.reserve(4096);
    tables->lightModels.reserve(64);
    tables->bizjetModels.reserve(128);
    tables->rotorcraftModels.reserve(32);
    tables->liveryCount = liveries.size();
    // Room for every record, so the set need not rehash while it is filled.
    tables->installedTitles.reserve(liveries.size());

    // The order is fixed: the title index and both kinds of maps are made by walking this one.
    lf_buildLiveryIndex(*tables, liveries);
    lf_indexInstalledTitles(*tables);
    // From here on the title index is only read.
    titlesIndexed.set_value(&tables->installedTitles);
    lf_buildAirlineMaps(*tables);
    lf_buildModelIndex(*tables);
    // Reads the records again because the index entries keep only title and cargo flag, not the
    // registration.
    gf_addInlineRegcodes(*tables, liveries);
    gf_processOfflineRegcodes(*tables, std::move(aigRegcodes));
    gf_log("{} registration codes", tables->regcodeTitles.size());
    gf_log("{} airlines, {} pax aircraft models and {} cargo aircraft models", tables->liveryIndex.size(),
           tables->byModel[paxKind].size(), tables->byModel[cargoKind].size());
    // Needs the finished model index, and fills the lists from which randomModel() draws.
    for (AcCategory category : {AcCategory::Light, AcCategory::Buzjets, AcCategory::Large, AcCategory::Heavy,
                                AcCategory::HighPerf, AcCategory::Rotorcraft})
        lf_countCategoryLiveries(*tables, category);
    lf_logGenericLiveries(*tables);
    return tables;
}

void gf_publishLiveryTables(std::unique_ptr<LiveryTables> tables) {
    // Published first, then used: the similar types are built from the tables at their final
    // place, after ownership has passed to the list.
    gf_buildSimilarTypes(lf_replaceTables(std::move(tables)));
}

void gf_processScannedLiveries() {
    // Skipped only when an index is complete and nobody has asked for a new one; the records are
    // dropped all the same.
    if (liveriesProcessed && !g_rebuildRequested) {
        gf_log("Processing scanned liveries skipped; already done in previous start-up");
        scannedLiveries.clear();
        return;
    }
    // Every build starts from empty, and a failed one leaves nothing half-built behind.
    g_rebuildRequested = false;
    // Both flags are reset before the work starts. A rebuild requested while this runs sets its
    // flag again and is honoured by the next call.
    liveriesProcessed = false;
    gf_clearSimilarTypes();
    // Until the new index is ready, readers find an empty one and so get no liveries.
    lf_replaceTables(std::make_unique<LiveryTables>());

    gf_readScannedLiveries(scannedLiveries);
    // The number of records can be shown before the index exists; the second repaint follows once
    // it is ready.
    gf_windowState().liveryCount = scannedLiveries.size();
    gf_repaintStatusBand();
    gf_publishLiveryTables(gf_buildLiveryTables(scannedLiveries));
    // Set only after publishing. If the build throws, the flag stays false and the next call tries
    // again instead of skipping.
    liveriesProcessed = true;
    gf_repaintStatusBand();
    scannedLiveries.clear();
}

// Only leaves a request: the current index stays in use until gf_processScannedLiveries() runs
// again.
void gf_clearLiveryIndex() {
    g_rebuildRequested = true;
    liveriesProcessed = false;
}

bool gf_liveryRebuildRequested() {
    return g_rebuildRequested;
}

void gf_reserveLiveryLists() {
    static std::once_flag once;
    // Later calls do nothing, so this may be called at every start-up.
    std::call_once(once, [] {
        std::lock_guard lock(g_failedMutex);
        g_failedTitles.reserve(32);
    });
}

const LiveryTables& gf_liveryTables() {
    // Acquire makes the contents of the tables visible along with the pointer. Two calls may
    // return different indexes around a rebuild, so a caller with several related lookups should
    // keep one reference.
    return *g_current.load(std::memory_order_acquire);
}

std::string_view gf_regcodeTitle(std::string_view registration) {
    const LiveryTables& tables = gf_liveryTables();
    const auto it = tables.regcodeTitles.find(registration);
    return it == tables.regcodeTitles.end() ? std::string_view() : it->second;
}

std::size_t gf_addFailedLiveryTitle(std::string_view title) {
    std::lock_guard lock(g_failedMutex);
    // A title added twice is held once, so the result is the number of different titles. The
    // counter is updated under the same lock and cannot fall out of step with the set.
    g_failedTitles.emplace(title);
    g_failedCount = g_failedTitles.size();
    return g_failedTitles.size();
}

bool gf_isFailedLiveryTitle(std::string_view title) {
    // Usually no title has failed, and the check then costs one atomic read instead of a lock;
    // accept() asks this for each candidate.
    if (g_failedCount == 0)
        return false;
    std::lock_guard lock(g_failedMutex);
    return g_failedTitles.find(title) != g_failedTitles.end();
}

std::size_t gf_failedLiveryTitleCount() {
    return g_failedCount;
}

std::vector<std::string> gf_installedAirlines() {
    // This and the functions below ask whichever index is published at the time of the call; until
    // a build is finished that is the empty one.
    return gf_liveryTables().installedAirlines();
}

bool gf_airlineHasModel(std::string_view airline, std::string_view model) {
    return gf_liveryTables().airlineHasModel(airline, model);
}

std::string gf_randomLightModel() {
    return gf_liveryTables().randomModel(AcCategory::Light);
}
std::string gf_randomBizjetModel() {
    return gf_liveryTables().randomModel(AcCategory::Buzjets);
}
std::string gf_randomRotorcraftModel() {
    return gf_liveryTables().randomModel(AcCategory::Rotorcraft);
}

} // namespace vrn
