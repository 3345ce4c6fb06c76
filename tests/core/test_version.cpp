/*
 * Checks how a version is read from "major.minor.patch" or from a JSON object, written back and
 * ordered. Bad input does not throw: the object keeps the fields read so far, the others stay
 * zero, and one line goes to the log. The tests therefore compare both the value and the log, and
 * reopen the log where the next check needs it empty.
 */
#include "core/version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core_test_support.h"

namespace fs = std::filesystem;
using namespace vrn;

namespace {

class VersionTest : public vrn::testing::LoggedFolderTest {
protected:
    VersionTest() : LoggedFolderTest("vorn-version") {}
};

} // namespace

TEST_F(VersionTest, ParsesTheTextFormAndWritesItBack) {
    const VersionData version("11.10.8");
    EXPECT_EQ(version, VersionData(11, 10, 8));
    EXPECT_EQ(version.toString(), "11.10.8");
    // Leading zeros are dropped and the number is read as decimal, not octal. Empty text counts as
    // 0.0.0 and logs nothing.
    EXPECT_EQ(VersionData("007.0.10").toString(), "7.0.10");
    EXPECT_EQ(VersionData("").toString(), "0.0.0");
    EXPECT_EQ(g_programVersion.toString(), kProgramVersionText);
    EXPECT_EQ(logged(), "");
}

TEST_F(VersionTest, RefusesTextsThatAreNotExactlyThreeNumbers) {
    // The whole text must match, so a leading blank or a fourth number is refused. "[1,2,3]" is
    // valid JSON but not an object, and gets the same message.
    for (const char* text : {"1.2", " 11.10.8", "11.10.8a", "1.2.3.4", "-1.2.3", "a.b.c", "[1,2,3]"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(VersionData(text), VersionData());
        EXPECT_EQ(logged(), "VersionData exception: invalid version format\n");
        gf_closeLog();
        gf_openLog();
    }
}

TEST_F(VersionTest, ReadsJsonObjectsWithMissingMembersAsZero) {
    EXPECT_EQ(VersionData(R"({"major": 11, "minor": 10})"), VersionData(11, 10, 0));
    // Blanks before the brace do not stop the text from being taken as JSON.
    EXPECT_EQ(VersionData("  \t{\"major\":2,\"minor\":3,\"patch\":4}\n"), VersionData(2, 3, 4));
    EXPECT_EQ(VersionData::fromJson(nlohmann::json{{"major", 1}, {"patch", 5}}), VersionData(1, 0, 5));
    EXPECT_EQ(logged(), "");

    EXPECT_EQ(VersionData::fromJson(nlohmann::json::array({1, 2, 3})), VersionData());
    EXPECT_EQ(logged(), "VersionData exception: invalid version format\n");
}

TEST_F(VersionTest, BrokenJsonAndOverflowAreLoggedAndKeepWhatWasRead) {
    EXPECT_EQ(VersionData("{\"major\": 1,"), VersionData());
    EXPECT_NE(logged().find("VersionData exception: [json.exception.parse_error"), std::string::npos);
    gf_closeLog();
    gf_openLog();

    EXPECT_EQ(VersionData("12345678901.1.2"), VersionData());
    // Fields are read from left to right up to the first that fails. 12345678901 exceeds 32 bits,
    // so major keeps its 1, and the valid 2 behind it is not read.
    EXPECT_EQ(VersionData("1.12345678901.2"), VersionData(1, 0, 0));
    EXPECT_EQ(logged(), "VersionData exception: parse error in version string\n"
                        "VersionData exception: parse error in version string\n");
    gf_closeLog();
    gf_openLog();

    EXPECT_EQ(VersionData(R"({"major": "eleven"})"), VersionData());
    EXPECT_NE(logged().find("VersionData exception: [json.exception.type_error"), std::string::npos);
}

TEST_F(VersionTest, AVeryLongTextIsRefusedWithoutExhaustingTheStack) {
    // A damaged settings file may hold any length of digits; leading zeros still read.
    EXPECT_EQ(VersionData(std::string(200000, '0') + "11.10.8"), VersionData(11, 10, 8));
    // This text has the right form and fails only when the number is converted, while the next has
    // two numbers and fails on the form. The log holds just these two messages, so the long run of
    // zeros was read without one.
    EXPECT_EQ(VersionData(std::string(200000, '9') + ".1.2"), VersionData());
    EXPECT_EQ(VersionData(std::string(200000, '1') + ".1"), VersionData());
    EXPECT_EQ(logged(), "VersionData exception: parse error in version string\n"
                        "VersionData exception: invalid version format\n");
}

TEST_F(VersionTest, OrdersNumericallyFieldByField) {
    // Compared as text, "11.10.8" would come before "11.9.99", because "1" sorts before "9".
    EXPECT_GT(VersionData("11.10.8"), VersionData("11.9.99"));
    EXPECT_LT(VersionData("2.0.0"), VersionData("10.0.0"));
    EXPECT_LT(VersionData("11.0.1"), VersionData("11.0.2"));
    EXPECT_EQ(VersionData("11.10.8"), VersionData("11.10.8"));
}
