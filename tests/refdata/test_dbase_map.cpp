#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "refdata/dbase.h"
#include "refdata/dbase_map.h"
#include "refdata/huge_pages.h"

namespace vrn::test {
namespace {

TEST(AppendOnlyStringMapTest, KeepsTheFirstValueOfAKey) {
    AppendOnlyStringMap<RegRecord> map;
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.find("D-AIZA"), map.end());

    const auto [added, inserted] = map.try_emplace("D-AIZA", "DLH", "A320", "", false);
    EXPECT_TRUE(inserted);
    EXPECT_EQ(added->first, "D-AIZA");
    const auto [kept, again] = map.try_emplace("D-AIZA", "EWG", "A319", "x", true);
    EXPECT_FALSE(again);
    EXPECT_EQ(kept, added);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at("D-AIZA").airl, "DLH");

    map["G-EUUX"] = RegRecord{"BAW", "B772", "BAW", false};
    EXPECT_EQ(map["G-EUUX"].type, "B772");
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.count("G-EUUX"), 1u);
    EXPECT_EQ(map.count("G-EUU"), 0u);
    EXPECT_THROW(map.at("N100FE"), std::out_of_range);
    EXPECT_EQ(map["N100FE"].airl, ""); // added with an empty record, as std::unordered_map does
    EXPECT_EQ(map.size(), 3u);

    // Copies are whole and independent, as with std::unordered_map.
    AppendOnlyStringMap<RegRecord> copy;
    copy["X-XXXX"];
    copy = map;
    map["D-AIZA"].opr = "changed";
    EXPECT_EQ(copy.size(), 3u);
    EXPECT_EQ(copy.at("D-AIZA").opr, "");
    EXPECT_EQ(copy.find("X-XXXX"), copy.end());

    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.find("D-AIZA"), map.end());
    map["D-AIZA"].cargo = true;
    EXPECT_TRUE(map.at("D-AIZA").cargo);
}

// Growing past the table, with and without room made first, loses no key and finds no stranger.
template <typename Map> void lf_expectEveryKeyAfterGrowing(int count) {
    for (const bool reserveFirst : {false, true}) {
        SCOPED_TRACE(reserveFirst);
        Map map;
        map.try_emplace("early", -1);
        if (reserveFirst)
            map.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(map.try_emplace("K" + std::to_string(i), i).second);
        EXPECT_EQ(map.size(), static_cast<std::size_t>(count) + 1);
        EXPECT_EQ(map.at("early"), -1);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(map.at("K" + std::to_string(i)), i);
        EXPECT_EQ(map.find("K" + std::to_string(count)), map.end());
        EXPECT_EQ(map.find(""), map.end());
        int visited = 0;
        for (const auto& [key, value] : map)
            visited += key == "early" || key == "K" + std::to_string(value) ? 1 : 0;
        EXPECT_EQ(visited, count + 1);
    }
}

TEST(AppendOnlyStringMapTest, FindsEveryKeyAfterGrowing) {
    lf_expectEveryKeyAfterGrowing<AppendOnlyStringMap<int>>(5000);
}

// Enough keys that the entries grow from small blocks into blocks of huge pages, each handed
// back the way it was taken.
TEST(AppendOnlyStringMapTest, FindsEveryKeyInHugePages) {
    using Map = AppendOnlyStringMap<int, std::string, HugePageAllocator>;
    lf_expectEveryKeyAfterGrowing<Map>(static_cast<int>(2 * hugePageBytes / sizeof(Map::value_type)));
}

} // namespace
} // namespace vrn::test
