/*
 * Checks the tables that name, for an aircraft type, the installed types of the same group, both
 * overall and per airline. A test describes the installed liveries with a fake, builds the tables
 * from it and the fixture's groups, and then queries them. The tables and size lists are globals
 * shared by the tests, so the fixture clears the tables around each test. Lookups return the types
 * in random order, so tests with several matches compare sizes or sets.
 */
#include <algorithm>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "core/random.h"
#include "refdata/dbase.h"
#include "refdata/similar_types.h"

namespace vrn {
namespace {

// Installed liveries as airline -> models.
class FakeInstalled final : public InstalledLiveries {
public:
    using Liveries = std::map<std::string, std::set<std::string>>;
    FakeInstalled(std::initializer_list<Liveries::value_type> liveries) : liveries(liveries) {}

    // True if any airline has the model; the per-airline question is answered by airlineHasModel.
    bool hasModel(std::string_view model) const override {
        return std::any_of(liveries.begin(), liveries.end(), [&](const auto& airline) {
            return airline.second.count(std::string(model)) != 0;
        });
    }
    std::vector<std::string> installedAirlines() const override {
        std::vector<std::string> airlines;
        for (const auto& [airline, models] : liveries)
            airlines.push_back(airline);
        return airlines;
    }
    // Uses find and not operator[], so an unknown airline gives false and no entry is added.
    bool airlineHasModel(std::string_view airline, std::string_view model) const override {
        const auto it = liveries.find(std::string(airline));
        return it != liveries.end() && it->second.count(std::string(model)) != 0;
    }
    // An empty string means that no model is available; other categories get that as well. Tests
    // set lightModel directly.
    std::string randomModel(AcCategory category) const override {
        return category == AcCategory::Light ? lightModel : std::string();
    }

    Liveries liveries;
    std::string lightModel;
};

class SimilarTypesTest : public ::testing::Test {
protected:
    void SetUp() override {
        gf_clearDbase();
        g_largeTypes = {"A319", "A320", "A321"};
        g_heavyTypes = {"B772"};
    }
    void TearDown() override {
        // Runs after the test's local fake is gone, so no lookup may happen between the end of the
        // test body and this call.
        gf_clearSimilarTypes();
        gf_clearDbase();
    }
    const std::vector<std::vector<std::string>> groups{{"A319", "A320", "A321"}, {"B772", "B77W"}};
};

TEST_F(SimilarTypesTest, OnlyInstalledTypesAreListed) {
    const FakeInstalled installed{{"DLH", {"A319"}}, {"BAW", {"A320", "A319"}}};
    gf_buildSimilarTypes(groups, installed);
    // The three entries are A319 (A320), A320 (A319) and A321 (both). B772 gets none, as neither
    // it nor B77W is installed.
    EXPECT_EQ(gf_similarTypeCount(), 3u);
    EXPECT_EQ(gf_similarTypes("A321").size(), 2u); // A319 and A320
    EXPECT_TRUE(gf_similarTypes("B772").empty());  // a Heavy type without similar installed types
    EXPECT_EQ(gf_similarTypes("A320"), (SimilarTypeList{"A319"}));

    // Only for airlines without liveries of the type itself.
    EXPECT_EQ(gf_similarTypesForAirline("DLH", "A320"), (SimilarTypeList{"A319"}));
    EXPECT_TRUE(gf_similarTypesForAirline("BAW", "A320").empty());
    EXPECT_EQ(gf_similarTypesForAirline("BAW", "A321").size(), 2u);
    EXPECT_TRUE(gf_similarTypesForAirline("XYZ", "A320").empty());
}

TEST_F(SimilarTypesTest, OnlyA319InstalledGivesNoEntryForA319) {
    const FakeInstalled installed{{"DLH", {"A319"}}};
    gf_buildSimilarTypes(groups, installed);
    EXPECT_EQ(gf_similarTypes("A320"), (SimilarTypeList{"A319"}));
    EXPECT_EQ(gf_similarTypes("A321"), (SimilarTypeList{"A319"}));
    // The type itself is left out of its own list, and no other member of its group is installed.
    EXPECT_TRUE(gf_similarTypes("A319").empty());
}

TEST_F(SimilarTypesTest, ALightTypeWithoutSimilarTypesGetsARandomInstalledLightModel) {
    FakeInstalled installed{{"XYZ", {"C172"}}};
    installed.lightModel = "C172";
    gf_buildSimilarTypes(groups, installed);
    EXPECT_EQ(gf_similarTypes("P28A"), (SimilarTypeList{"C172"}));
    // Changed after the build and still effective: the random model is asked for at each lookup,
    // so the object given to the build must outlive the lookups.
    installed.lightModel.clear();
    EXPECT_TRUE(gf_similarTypes("P28A").empty());
}

TEST_F(SimilarTypesTest, EveryOrderComesUpAndTheTablesKeepTheirContent) {
    const FakeInstalled installed{{"BAW", {"A319", "A320"}}};
    gf_buildSimilarTypes(groups, installed);
    // A fixed seed makes the 50 draws repeatable. The set also shows that shuffling loses or
    // doubles nothing, as a damaged list would add a third element.
    gf_seedThreadRandom(1);
    std::set<SimilarTypeList> orders;
    for (int i = 0; i < 50; ++i)
        orders.insert(gf_similarTypes("A321"));
    EXPECT_EQ(orders, (std::set<SimilarTypeList>{{"A319", "A320"}, {"A320", "A319"}}));
}

TEST_F(SimilarTypesTest, ARebuildStartsFromEmpty) {
    const FakeInstalled first{{"DLH", {"A319"}}};
    gf_buildSimilarTypes(groups, first);
    const FakeInstalled second{{"BAW", {"B77W"}}};
    gf_buildSimilarTypes(groups, second);
    EXPECT_TRUE(gf_similarTypes("A320").empty());
    EXPECT_TRUE(gf_similarTypesForAirline("DLH", "A320").empty());
    // B77W is installed now, so its group partner B772 gains an entry that the first build did not
    // have.
    EXPECT_EQ(gf_similarTypes("B772"), (SimilarTypeList{"B77W"}));
    gf_clearSimilarTypes();
    EXPECT_EQ(gf_similarTypeCount(), 0u);
}

} // namespace
} // namespace vrn
