#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "refdata/dbase.h"
#include "refdata/dbase_map.h"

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
TEST(AppendOnlyStringMapTest, FindsEveryKeyAfterGrowing) {
    for (const bool reserveFirst : {false, true}) {
        SCOPED_TRACE(reserveFirst);
        AppendOnlyStringMap<int> map;
        map.try_emplace("early", -1);
        if (reserveFirst)
            map.reserve(5000);
        for (int i = 0; i < 5000; ++i)
            ASSERT_TRUE(map.try_emplace("K" + std::to_string(i), i).second);
        EXPECT_EQ(map.size(), 5001u);
        EXPECT_EQ(map.at("early"), -1);
        for (int i = 0; i < 5000; ++i)
            ASSERT_EQ(map.at("K" + std::to_string(i)), i);
        EXPECT_EQ(map.find("K5000"), map.end());
        EXPECT_EQ(map.find(""), map.end());
        int visited = 0;
        for (const auto& [key, value] : map)
            visited += key == "early" || key == "K" + std::to_string(value) ? 1 : 0;
        EXPECT_EQ(visited, 5001);
    }
}

} // namespace
} // namespace vrn::test
