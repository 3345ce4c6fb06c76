// Similar types: for a type without installed liveries, the types of its similar group (from the
// aircraft database) that do have installed liveries, in general and per airline. The tables are
// derived from the installed liveries, which the reference data cannot see; the livery index
// answers the few questions needed through InstalledLiveries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/enums.h"
#include "refdata/dbase.h"

namespace vrn {

// What the similar-type tables need to know of the installed liveries.
class InstalledLiveries {
public:
    virtual ~InstalledLiveries() = default;
    // Some passenger or cargo livery of this model is installed.
    virtual bool hasModel(std::string_view model) const = 0;
    // The airline codes of the installed liveries, each cut to its first three characters.
    virtual std::vector<std::string> installedAirlines() const = 0;
    virtual bool airlineHasModel(std::string_view airline, std::string_view model) const = 0;
    // One installed model of the category drawn at random (Light, Buzjets and Rotorcraft only);
    // empty when there is none or for any other category.
    virtual std::string randomModel(AcCategory category) const = 0;
};

using SimilarTypeList = std::vector<std::string>;

// Builds the tables from empty out of the similar groups and the installed liveries, then logs
// "{} similar model definitions". `installed` must stay alive until the next build or clear.
void gf_buildSimilarTypes(const std::vector<std::vector<std::string>>& groups,
                          const InstalledLiveries& installed);
// The same over the database's g_similarGroups.
void gf_buildSimilarTypes(const InstalledLiveries& installed);
// Empties the tables and forgets the installed liveries.
void gf_clearSimilarTypes();

// The installed similar types of a type in a new random order; for a Light, Buzjets or
// Rotorcraft type without any, one random installed model of that category; else empty.
// The list belongs to the calling thread and is overwritten by its next call of either lookup.
const SimilarTypeList& gf_similarTypes(std::string_view icaoType);
// The similar types of a type for which the airline has liveries (only when it has none of the
// type itself), in a new random order; empty otherwise. Same lifetime as gf_similarTypes.
const SimilarTypeList& gf_similarTypesForAirline(std::string_view airline, std::string_view icaoType);

// Number of types with installed similar types (the general table's size).
std::size_t gf_similarTypeCount();

} // namespace vrn
