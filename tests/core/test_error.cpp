/*
 * Checks the message text of the user error and the tables that turn enum values into names. The
 * lookups are tried with named values and with numbers cast to the enum, which pins the numbering
 * as well as the spelling. Values without a name must raise an exception with a fixed text.
 */
#include "core/enums.h"
#include "core/error.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace vrn;

namespace {

TEST(UserError, MessageCarriesTheCodeExceptForPlainText) {
    // Code 99 alone drops the prefix here; a negative code keeps its sign, as in "-1: x".
    const struct {
        int code;
        const char* expected;
    } cases[] = {{41, "41: x"}, {99, "x"}, {-1, "-1: x"}, {150, "150: x"}};
    for (const auto& c : cases) {
        try {
            throw UserErrorException(c.code, "x");
        } catch (const std::exception& e) { // caught through the standard base
            EXPECT_STREQ(e.what(), c.expected);
        }
    }
}

TEST(EnumNames, EveryValueHasItsName) {
    EXPECT_EQ(gf_acCategoryName(AcCategory::Light), "Light");
    EXPECT_EQ(gf_acCategoryName(static_cast<AcCategory>(1)), "Buzjets");
    EXPECT_EQ(gf_acCategoryName(AcCategory::Rotorcraft), "Rotorcraft");
    EXPECT_EQ(gf_flightPhaseName(FlightPhase::pushing_back), "pushing_back");
    EXPECT_EQ(gf_flightPhaseName(static_cast<FlightPhase>(7)), "birth");
    EXPECT_EQ(gf_simStatusName(SimStatus::adding2sim), "adding2sim");
    EXPECT_EQ(gf_simStatusName(SimStatus::removingfromsim), "removingfromsim");
    EXPECT_EQ(gf_exitReasonName(ExitReason::NOT_YET_SET), "NOT YET SET");
    EXPECT_EQ(gf_exitReasonName(ExitReason::USER_CLOSED_SIM), "USER CLOSED SIM");
    EXPECT_EQ(gf_exitReasonName(static_cast<ExitReason>(8)), "NEW VERSION");
}

TEST(EnumNames, AValueOutsideItsTableRaisesOutOfRange) {
    // The lookup comes as a callable so that it throws inside this try. The text is compared too,
    // because standard libraries word their own out_of_range messages differently.
    const auto expectOutOfRange = [](auto lookup) {
        try {
            lookup();
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "invalid unordered_map<K, T> key");
        }
    };
    // The phase 8 and the exit reason 9 lie one past the highest numbers named above, 7 and 8.
    expectOutOfRange([] { return gf_flightPhaseName(static_cast<FlightPhase>(8)); });
    expectOutOfRange([] { return gf_acCategoryName(static_cast<AcCategory>(-1)); });
    expectOutOfRange([] { return gf_simStatusName(static_cast<SimStatus>(5)); });
    expectOutOfRange([] { return gf_exitReasonName(static_cast<ExitReason>(9)); });
}

} // namespace
