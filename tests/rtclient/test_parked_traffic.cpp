// Parked traffic: the parsing of a parked item, the engine's request through the reader, ages,
// stale reports and duplicates, time-outs and late answers.
#include <thread>

#include <gtest/gtest.h>

#include "rt_test_support.h"

namespace vrn {
namespace {

using nlohmann::json;

// Fixture for the parked tests. The members are destroyed in reverse order, so the client goes
// first, while the environment and the server it was used with still exist.
class ParkedTest : public ::testing::Test {
protected:
    // The park airport and the reserved stand are set through free functions and lie outside the
    // fixture, so each test has to start from known values.
    void SetUp() override {
        test::openTestLog();
        traffic.guid = "g-traffic";
        traffic.rrl = 1;
        gf_setParkAirport(ParkAirportView{"EDDL", 51.289444, 6.766778, 147.0});
        gf_setReservedStand("");
    }
    // Puts back a default airport view, so that EDDL does not reach the tests that run afterwards.
    void TearDown() override { gf_setParkAirport(ParkAirportView{}); }

    // Runs one item through the client's own parser. The item goes in through currentParkedItem
    // and its member name as the argument. The result is read from the staging list, where an item
    // that was dropped leaves nothing and gives nullopt.
    std::optional<ParkedAcReport> parse(const std::string& member, const json& item) {
        // Without this, front() could return a report left by an earlier call, and a dropped item
        // would look kept.
        traffic.parkedStaging().clear();
        traffic.currentParkedItem = item;
        traffic.processParkedTrafficLine(member);
        if (traffic.parkedStaging().empty()) {
            return std::nullopt;
        }
        return traffic.parkedStaging().front();
    }
    // A valid item that the tests change by index: 0 and 1 position, 2 stand, 3 type, 4
    // registration, 5 report time, 6 callsign.
    static json base() {
        // 10:29:29 UTC on 2024-08-24
        return json::array({51.2908, 6.7543, "EDDL_A02", "A320", "D-AIZZ", 1724495369, "DLH4AB"});
    }

    test::RecordingEnvironment env;
    test::ScriptedServer server;
    TrafficClient traffic;
};

TEST_F(ParkedTest, ItemFields) {
    auto r = parse("3c6444", base());
    ASSERT_TRUE(r);
    // The aircraft id is not in the array: it is the member name read as hexadecimal.
    EXPECT_EQ(r->acId, 0x3c6444);
    // Slots are half hours of the UTC day, counted after rounding to the minute: 10:29:29 becomes
    // 10:29, which is minute 629, and 629 / 30 gives 20.
    EXPECT_EQ(r->slot, 20);
    EXPECT_EQ(r->standName, "EDDL_A02");
    EXPECT_EQ(r->flightInfo.icaoType, "A320");
    EXPECT_EQ(r->flightInfo.callsign, "DLH4AB");
    EXPECT_EQ(r->flightInfo.registration, "D-AIZZ");

    json j = base();
    j[5] = 1724495370.4; // 10:29:30 after rounding
    // Half a minute rounds up: 10:29:30 becomes 10:30, minute 630, and 630 / 30 gives 21.
    EXPECT_EQ(parse("3c6444", j)->slot, 21);
    j[5] = 1724543999; // 23:59:59
    // The nearest minute would be 24:00 and give slot 48; the result has to stay within the day,
    // at 47.
    EXPECT_EQ(parse("3c6444", j)->slot, 47);
}

TEST_F(ParkedTest, ItemRules) {
    // The record differs from the item on purpose: A321 against A320, and an operator CLH besides
    // DLH. The first case can thus tell that both values come from the record.
    env.regs["D-AIZZ"] = RegEntry{"DLH", "A321", "CLH"};
    env.categories["A321"] = AcCategory::Large;
    // Here the operator field is left blank, so the airline has to come from the first field, SWR.
    env.regs["SWR12"] = RegEntry{"SWR", "A320", ""};
    // One row of the table: change edits a fresh copy of base(), kept says whether the item
    // survives, and check looks at the surviving report and may be null.
    struct Case {
        const char* name;
        std::string member;
        std::function<void(json&)> change;
        bool kept;
        std::function<void(const ParkedAcReport&)> check;
    };
    auto none = [](json&) {};
    // Member names are read as hexadecimal: "2710" is 10000, and "80000000" is 2147483648, one
    // more than an int32 can hold. Both are dropped, as is "counter", although it begins with a
    // hexadecimal digit.
    const std::vector<Case> cases = {
        {"registration found: airline from the operator", "3c6444", none, true,
         [](const ParkedAcReport& r) {
             EXPECT_EQ(r.flightInfo.airline, "CLH");
             EXPECT_EQ(r.flightInfo.icaoType, "A321");
         }},
        {"member not hexadecimal", "counter", none, false, nullptr},
        {"member 2710", "2710", none, false, nullptr},
        {"member beyond int32", "80000000", none, false, nullptr},
        {"alias A380", "3c6444",
         [](json& j) {
             // With registration and callsign both the text "null", no record can supply a type,
             // so A388 must come from the alias.
             j[3] = "A380";
             j[4] = "null";
             j[6] = "null";
         },
         true, [](const ParkedAcReport& r) { EXPECT_EQ(r.flightInfo.icaoType, "A388"); }},
        {"ZZZZ without a record", "3c6444",
         [](json& j) {
             // ZZZZ is kept only if a record names the real type. Here the registration is gone
             // and the item is dropped; in the next case D-AIZZ is found and gives A321.
             j[3] = "ZZZZ";
             j[4] = "null";
         },
         false, nullptr},
        {"ZZZZ with a record", "3c6444", [](json& j) { j[3] = "ZZZZ"; }, true, nullptr},
        {"callsign with a dot", "3c6444",
         [](json& j) {
             // "X" has no record, so what is checked is the callsign's own clean-up: the leading
             // dot goes and the rest stays.
             j[4] = "X";
             j[6] = ".DLH4";
         },
         true, [](const ParkedAcReport& r) { EXPECT_EQ(r.flightInfo.callsign, "DLH4"); }},
        {"callsign of 9", "3c6444",
         [](json& j) {
             // An unusable callsign is blanked, but the item is kept: the aircraft still occupies
             // its stand.
             j[4] = "X";
             j[6] = "DLH123456";
         },
         true, [](const ParkedAcReport& r) { EXPECT_EQ(r.flightInfo.callsign, ""); }},
        {"callsign with 00000", "3c6444",
         [](json& j) {
             j[4] = "X";
             j[6] = "A00000";
         },
         true, [](const ParkedAcReport& r) { EXPECT_EQ(r.flightInfo.callsign, ""); }},
        {"registration of 13: the callsign is looked up", "3c6444",
         [](json& j) {
             // A registration of 13 characters is not used. The callsign SWR12 is then looked up
             // as a registration, and the report carries it as such.
             j[4] = "ABCDEFGHIJKLM";
             j[6] = "SWR12";
         },
         true,
         [](const ParkedAcReport& r) {
             EXPECT_EQ(r.flightInfo.registration, "SWR12");
             EXPECT_EQ(r.flightInfo.airline, "SWR");
         }},
        {"latitude as an integer", "3c6444",
         [](json& j) {
             j[0] = 52;
             j[1] = 0;
         },
         false, nullptr},
        {"unknown type", "3c6444",
         [](json& j) {
             // The registration is removed too, otherwise the record of D-AIZZ would replace the
             // unknown type.
             j[3] = "XXXX";
             j[4] = "null";
         },
         false, nullptr},
        {"stand name not a text", "3c6444", [](json& j) { j[2] = 5; }, false, nullptr},
        {"report time as a text", "3c6444", [](json& j) { j[5] = "1724495369"; }, false, nullptr},
        {"missing elements", "3c6444", [](json& j) { j.erase(6); }, true, nullptr},
        {"an object instead of an array", "3c6444",
         [](json& j) {
             // This builds an object with the single key "0", which cannot be read by position.
             j = json{{"0", 51.2}};
         },
         false, nullptr},
    };
    for (const Case& c : cases) {
        // A new copy for each case keeps the changes of one case out of the next.
        json item = base();
        c.change(item);
        auto r = parse(c.member, item);
        EXPECT_EQ(r.has_value(), c.kept) << c.name << " " << item.dump();
        // A case that was wrongly dropped has already failed above; the test for r avoids reading
        // an empty optional.
        if (r && c.check) {
            c.check(*r);
        }
    }
}

TEST_F(ParkedTest, CategoriesAndStands) {
    json light = base();
    light[3] = "C172";
    // Without a registration the type in the item decides the category.
    light[4] = "null";
    EXPECT_TRUE(parse("3c6444", light));
    env.parked.lightAircraft = false;
    EXPECT_FALSE(parse("3c6444", light));
    json heli = light;
    heli[3] = "EC35";
    // Helicopters have their own switch: turning light aircraft off does not drop them.
    EXPECT_TRUE(parse("3c6444", heli));
    env.parked.helicopters = false;
    EXPECT_FALSE(parse("3c6444", heli));

    // A stand is compared only with a reserved or user stand that is known.
    json noStand = base();
    noStand[2] = "";
    EXPECT_TRUE(parse("3c6444", noStand));
    gf_setReservedStand("EDDL_A02");
    EXPECT_FALSE(parse("3c6444", base()));
    // Reset first, so that the next rejection can come only from the user's stand.
    gf_setReservedStand("");
    env.userStand = "EDDL_A02";
    EXPECT_FALSE(parse("3c6444", base()));
    EXPECT_TRUE(parse("3c6444", noStand));
}

TEST_F(ParkedTest, NarrowingErrorIsLogged) {
    test::LogMark mark;
    json j = base();
    // The last value lies just above the largest int64, about 9.22e18; the other two are far out
    // on either side. The item is dropped and the exception does not reach the caller.
    for (double time : {1e30, -1e300, 9.3e18}) {
        j[5] = time;
        EXPECT_FALSE(parse("3c6444", j)) << time;
    }
    EXPECT_NE(mark.since().find("processParkedTrafficLine: narrowing_error"), std::string::npos);
}

// The traffic reader's part, run on a thread as in the program.
class FakeReader {
public:
    // The thread is started in the body, after done_ has been initialised, because the loop reads
    // done_ at once.
    explicit FakeReader(TrafficClient& traffic) : traffic_(traffic) {
        thread_ = std::thread([this] {
            while (!done_) {
                // exchange reads and clears the flag in one step, so a request is served once and
                // one made during the answer is not lost.
                if (traffic_.parkedRequested.exchange(false)) {
                    traffic_.parkedtraffic();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    // The thread must be joined before its std::thread is destroyed, or the program terminates. In
    // the tests the lock on parkedMutex is declared after the reader and is therefore released
    // before this join.
    ~FakeReader() {
        done_ = true;
        thread_.join();
    }

private:
    TrafficClient& traffic_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST_F(ParkedTest, RequestAgesStaleReportsAndDuplicates) {
    // Ages are counted in slots and wrap at midnight: a report of slot 46 seen in slot 2 has the
    // age 2 - 46 + 48 = 4, which is over the limit of 3.
    env.slotNow = 2;
    env.parked.maxFit = 3;
    auto at = [](int slot) { return 1724457600 + slot * 1800; }; // 2024-08-24 00:00 UTC + slots
    // Of two reports that share a stand or a callsign the younger stays: 3c0003 with age 0 beats
    // 3c0002 (age 1) on the stand and 3c0004 (age 2) on the callsign. A callsign "null" does not
    // make two reports duplicates. Members that are not items, such as the number and the null,
    // are passed over.
    json data = {
        {"3c0001", {51.29, 6.75, "EDDL_A01", "A320", "null", at(46), "DLH1"}}, // age 4: stale
        {"3c0002", {51.29, 6.75, "EDDL_A02", "A320", "null", at(1), "DLH2"}},  // age 1
        {"3c0003", {51.29, 6.75, "EDDL_A02", "A320", "null", at(2), "DLH3"}},  // age 0, same stand
        {"3c0004", {51.29, 6.75, "EDDL_A04", "A320", "null", at(0), "DLH3"}},  // same callsign
        {"3c0005", {51.29, 6.75, "EDDL_A05", "A320", "null", at(2), "null"}},  // no callsign
        {"3c0006", {51.29, 6.75, "EDDL_A06", "A320", "null", at(2), "null"}},  // no callsign
        {"count", 6},
        {"3c0007", nullptr},
    };
    server.answer("traffic", json{{"status", 200}, {"rrl", 1}, {"data", data}}.dump());
    FakeReader reader(traffic);
    ASSERT_TRUE(gf_requestParkedTraffic(traffic));
    // The reports are shared with the reader thread, which is still running here.
    std::lock_guard lock(traffic.parkedMutex);
    std::vector<std::string> kept;
    for (auto& r : traffic.parkedReports) {
        // After a request, slot holds the age and no longer the slot of the day.
        kept.push_back(r.standName + "/" + std::to_string(r.slot));
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"EDDL_A02/0", "EDDL_A05/0", "EDDL_A06/0"}));
    auto form = server.forms()[0];
    EXPECT_EQ(form.find("querytype")->second, "parkedtraffic");
    // The box reaches 0.05 degrees north and south of the airport. East and west it is widened by
    // the latitude: 0.05 / cos(51.29°) is about 0.08, so 6.7668 gives 6.69 and 6.85.
    EXPECT_EQ(form.find("top")->second, "51.34");
    EXPECT_EQ(form.find("bottom")->second, "51.24");
    EXPECT_EQ(form.find("left")->second, "6.69");
    EXPECT_EQ(form.find("right")->second, "6.85");
}

// The same report of age 4 against a limit of 3 is dropped in the test above; with parkTrafficOnly
// it stays and still carries its age.
TEST_F(ParkedTest, ParkTrafficOnlyKeepsStaleReports) {
    env.slotNow = 2;
    env.parked.maxFit = 3;
    env.parked.parkTrafficOnly = true;
    json data = {{"3c0001", {51.29, 6.75, "EDDL_A01", "A320", "null", 1724457600 + 46 * 1800, "DLH1"}}};
    server.answer("traffic", json{{"status", 200}, {"rrl", 1}, {"data", data}}.dump());
    FakeReader reader(traffic);
    ASSERT_TRUE(gf_requestParkedTraffic(traffic));
    std::lock_guard lock(traffic.parkedMutex);
    ASSERT_EQ(traffic.parkedReports.size(), 1u);
    EXPECT_EQ(traffic.parkedReports[0].slot, 4);
}

TEST_F(ParkedTest, Statuses) {
    FakeReader reader(traffic);
    // The answers are used up in this order, one for each request below: 406 succeeds without
    // reports, 400 and 403 throw, and the last three return false.
    server.answer("traffic", R"({"status": 406, "message": "later"})");
    server.answer("traffic", R"({"status": 400})");
    server.answer("traffic", R"({"status": 403})");
    server.answer("traffic", R"({"status": 401})");
    server.answer("traffic", R"({"status": 555})");
    server.answer("traffic", "{broken");
    EXPECT_TRUE(gf_requestParkedTraffic(traffic));
    {
        // The inner block gives the mutex back before the next request, whose outcome is handed
        // over by the reader thread.
        std::lock_guard lock(traffic.parkedMutex);
        EXPECT_TRUE(traffic.parkedReports.empty());
    }
    EXPECT_THROW(gf_requestParkedTraffic(traffic), std::runtime_error);
    try {
        gf_requestParkedTraffic(traffic);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No data for this license type");
    }
    test::LogMark mark;
    EXPECT_FALSE(gf_requestParkedTraffic(traffic));
    EXPECT_FALSE(gf_requestParkedTraffic(traffic));
    EXPECT_FALSE(gf_requestParkedTraffic(traffic));
    // The last answer could not be parsed and so brought no status of its own; this is the value
    // left in that case.
    EXPECT_EQ(traffic.parkedStatus, 1);
    const std::string log = mark.since();
    EXPECT_NE(log.find("RT Parkedtraffic: re-authentication to RT API is needed VORN"), std::string::npos);
    EXPECT_NE(log.find("RT Parkedtraffic error status: 555"), std::string::npos);
    EXPECT_NE(log.find("parkedtraffic: invalid JSON"), std::string::npos);
}

TEST_F(ParkedTest, NoReaderTimesOutAndALateAnswerIsNotTakenForTheNextOne) {
    test::LogMark mark;
    EXPECT_FALSE(gf_requestParkedTraffic(traffic)); // nobody takes the request
    EXPECT_NE(mark.since().find("ParkedTraffic receiving timed out after 10 seconds"), std::string::npos);
    // The waiting is counted in the environment's virtual time.
    EXPECT_GE(env.virtualMs, 10000);

    // The reader answers the request it took; the engine meanwhile asked again.
    server.answer("traffic", json{{"status", 200}, {"rrl", 1}, {"data", json::object()}}.dump());
    // Takes the request that timed out, as a reader would have done before it went to the server.
    traffic.parkedRequested.exchange(false);
    std::thread late([&] {
        traffic.parkedtraffic(); // answers request number 1
    });
    late.join();
    EXPECT_EQ(traffic.parkedServedSeq, 1u);
    // A new request is not satisfied by that outcome: with no reader it times out again.
    EXPECT_FALSE(gf_requestParkedTraffic(traffic));
}

} // namespace
} // namespace vrn
