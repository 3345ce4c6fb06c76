/*
 * Works out which members of a similar group have installed liveries, in general and per airline,
 * and answers lookups from these tables. A build fills a new table set without the lock and swaps
 * it in at the end, so a lookup already running finishes on the snapshot it holds. Lookups copy
 * the found list into a buffer of their own thread and shuffle it there. Before the first build
 * and after a clear the tables are empty, and lookups give an empty list.
 */
#include "refdata/similar_types.h"

#include <memory>
#include <mutex>

#include "core/log.h"
#include "core/random.h"
#include "core/textfile.h"
#include "refdata/dbase_lookup.h"

namespace vrn {

namespace {

struct SimilarTables {
    // type -> the installed types of its group, in group order.
    StringHashMap<SimilarTypeList> installed;
    // airline -> type -> the similar types for which the airline has liveries.
    StringHashMap<StringHashMap<SimilarTypeList>> byAirline;
    // Borrowed, not owned; null until a build, which also switches off the random fallback of
    // gf_similarTypes.
    const InstalledLiveries* liveries = nullptr;
};

// Replaced whole by a build or a clear (start-up only); the lookups work on a snapshot.
std::mutex g_tablesMutex;
// Starts as an empty set rather than a null pointer, because the lookups dereference the snapshot
// without a test.
std::shared_ptr<const SimilarTables> g_tables = std::make_shared<SimilarTables>();

std::shared_ptr<const SimilarTables> lf_tables() {
    std::lock_guard lock(g_tablesMutex);
    return g_tables;
}

// The lookups hand out a shuffled copy, so the tables themselves never change after a build.
SimilarTypeList& lf_result() {
    thread_local SimilarTypeList result = [] {
        SimilarTypeList list;
        list.reserve(8);
        return list;
    }();
    return result;
}

const SimilarTypeList& lf_shuffledCopy(const SimilarTypeList& list) {
    SimilarTypeList& result = lf_result();
    result.assign(list.begin(), list.end());
    gf_shuffle(result);
    return result;
}

const SimilarTypeList& lf_empty() {
    SimilarTypeList& result = lf_result();
    // A miss also empties the list this thread still holds from its previous lookup.
    result.clear();
    return result;
}

} // namespace

void gf_buildSimilarTypes(const std::vector<std::vector<std::string>>& groups,
                          const InstalledLiveries& installed) {
    auto tables = std::make_shared<SimilarTables>();
    tables->liveries = &installed;

    // One text per group member: the member followed by its installed fellows. Sorting the texts
    // decides which group wins for a type listed in several groups.
    StringSet texts;
    for (const auto& group : groups) {
        for (std::size_t i = 0; i < group.size(); ++i) {
            // For a group A, B, C with only B and C installed the texts are "A,B,C", "B,C" and
            // "C,B": A gets an entry although it is not installed, but is offered to nobody.
            std::string text = group[i];
            bool any = false;
            for (std::size_t j = 0; j < group.size(); ++j) {
                if (j != i && installed.hasModel(group[j])) {
                    text += ',';
                    text += group[j];
                    any = true;
                }
            }
            if (any)
                texts.insert(std::move(text));
        }
    }
    for (const std::string& text : texts) {
        std::vector<std::string> pieces = gf_splitComma(text);
        std::string type = std::move(pieces.front());
        pieces.erase(pieces.begin());
        // try_emplace leaves an existing entry alone, so the text that comes first supplies the
        // whole list; lists of several groups are not merged.
        tables->installed.try_emplace(std::move(type), std::move(pieces));
    }

    for (const std::string& airline : installed.installedAirlines()) {
        StringHashMap<SimilarTypeList> airlineMap;
        for (const auto& [type, similar] : tables->installed) {
            // A type the airline flies itself gets no entry. With liveries for C only, the group
            // above gives this airline A -> C and B -> C, and nothing for C.
            if (installed.airlineHasModel(airline, type))
                continue;
            SimilarTypeList own;
            for (const std::string& other : similar)
                if (installed.airlineHasModel(airline, other))
                    own.push_back(other);
            if (!own.empty())
                airlineMap.emplace(type, std::move(own));
        }
        if (!airlineMap.empty())
            tables->byAirline.try_emplace(airline, std::move(airlineMap));
    }

    // Read before the move below, which leaves tables null.
    const std::size_t count = tables->installed.size();
    {
        std::lock_guard lock(g_tablesMutex);
        g_tables = std::move(tables);
    }
    gf_log("{} similar model definitions", count);
}

void gf_buildSimilarTypes(const InstalledLiveries& installed) {
    gf_buildSimilarTypes(g_similarGroups, installed);
}

void gf_clearSimilarTypes() {
    std::lock_guard lock(g_tablesMutex);
    // A new empty set is put in place instead of clearing the old one, which a lookup may still be
    // reading.
    g_tables = std::make_shared<SimilarTables>();
}

const SimilarTypeList& gf_similarTypes(std::string_view icaoType) {
    const auto tables = lf_tables();
    if (const auto it = tables->installed.find(icaoType); it != tables->installed.end())
        return lf_shuffledCopy(it->second);
    const AcCategory category = gf_aircraftCategory(icaoType);
    if (tables->liveries && (category == AcCategory::Light || category == AcCategory::Buzjets ||
                             category == AcCategory::Rotorcraft)) {
        // Reached only for a type without an entry in the general table; the result is then a list
        // of one.
        std::string model = tables->liveries->randomModel(category);
        if (!model.empty()) {
            SimilarTypeList& result = lf_result();
            result.assign(1, std::move(model));
            return result;
        }
    }
    return lf_empty();
}

const SimilarTypeList& gf_similarTypesForAirline(std::string_view airline, std::string_view icaoType) {
    const auto tables = lf_tables();
    if (const auto it = tables->byAirline.find(airline); it != tables->byAirline.end()) {
        if (const auto typeIt = it->second.find(icaoType); typeIt != it->second.end())
            return lf_shuffledCopy(typeIt->second);
    }
    return lf_empty();
}

std::size_t gf_similarTypeCount() {
    return lf_tables()->installed.size();
}

} // namespace vrn
