/*
 * Checks the text lines of the closing summary: the match count of each step and the aircraft that
 * could not be created.
 */
#include <gtest/gtest.h>

#include "liveries/matching_summary.h"

namespace vrn {
namespace {

// An aircraft that was not created does not bring up the summary while all counts are zero.
TEST(LiveryMatchingSummary, NothingBeforeTheFirstLiveLivery) {
    EXPECT_TRUE(gf_liveryMatchingSummaryLines({0, 0, 0, 0, 0, 0, 0}, {"B738 KLM"}).empty());
}

TEST(LiveryMatchingSummary, StepLinesBetweenBannersWithTheNotCreatedAircraft) {
    // The title takes 38 characters, so 31 stars on either side make it as wide as the closing
    // line of 100.
    const std::string opening =
        "\n" + std::string(31, '*') + " live traffic livery matching summary " + std::string(31, '*');
    const std::string closing = std::string(100, '*') + "\n";
    EXPECT_EQ(gf_liveryMatchingSummaryLines({0, 0, 5, 0, 0, 0, 0}, {}),
              (std::vector<std::string>{opening, "Matches at step: ", "  0: 0", "  1: 0", "  2: 5", "  3: 0",
                                        "  4: 0", "  5: 0", "  6: 0", closing}));
    const auto lines = gf_liveryMatchingSummaryLines({1, 0, 0, 0, 0, 0, 2}, {"B738 KLM", "A320 BAW"});
    // Banner, heading, seven steps, subheading, two aircraft and closing line make thirteen.
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[9], "\nCould not be created");
    EXPECT_EQ(lines[10], "  B738 KLM");
    EXPECT_EQ(lines[11], "  A320 BAW");
}

TEST(LiveryMatchingSummary, NotCreatedAircraftAreKeptOnce) {
    gf_addNotCreatedAircraft("B738", "KLM");
    gf_addNotCreatedAircraft("B738", "KLM");
    const auto entries = gf_notCreatedAircraft();
    // Counts its own entry only, because the list is shared within the process.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "B738 KLM"), 1);
}

} // namespace
} // namespace vrn
