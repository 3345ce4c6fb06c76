// The data service's aircraft carry registrations the program can look up, with installed
// liveries; a test adds flights of its own, point by point.
#include "fixtures/common/fixture_airports.h"
#include "fixtures/common/fixture_registrations.h"
#include "fixtures/common/livery_tree.h"
#include "service_fixture.h"
#include "standin_process.h"

namespace vrn::test {
namespace {

// Ties the aircraft and airports the data service reports to the shared fixture tables, then feeds
// it flights written by the test. lf_find() looks a registration up by exact text and gives null
// for an unknown one, so the tests assert on the row before they read it. The service tests call
// start() first, change things through control() and read the result back through live() or
// parked(). The scripted flight also depends on the order of its clock steps, since each adds to
// the time already passed.
const vfx::FixtureRegistration* lf_find(const std::string& reg) {
    for (const auto& r : vfx::gf_fixtureRegistrations()) {
        if (reg == r.reg) {
            return &r;
        }
    }
    return nullptr;
}

TEST(FixtureRegistrations, ThoseMarkedWithALiveryHaveOneInTheDefaultLiveryTree) {
    ScratchFolder scratch;
    const vfx::LiveryTree tree = vfx::gf_writeLiveryTree(scratch.path() / "sim", vfx::LiveryTreeOptions{});
    for (const auto& r : vfx::gf_fixtureRegistrations()) {
        if (!r.livery) {
            continue;
        }
        // For airline DLH and type A320 a title must begin "AIGAIM_DLH A320 ". The closing space
        // keeps a longer type name from matching.
        const std::string prefix = std::string("AIGAIM_") + r.airl + " " + r.type + " ";
        EXPECT_TRUE(std::any_of(tree.installedTitles.begin(), tree.installedTitles.end(),
                                [&](const std::string& t) { return t.rfind(prefix, 0) == 0; }))
            << r.reg;
        EXPECT_STREQ(r.opr, "") << r.reg;
    }
}

TEST_F(ServiceTest, GeneratedAndParkedAircraftAreDistinctFixtureRegistrationsWithLiveries) {
    start();
    // Shared by both loops below, so a registration may appear only once among flying and parked
    // aircraft together.
    std::set<std::string> seen;
    const auto flights = control("flights")["flights"];
    for (const auto& f : flights) {
        const std::string reg = f["registration"];
        const auto* row = lf_find(reg);
        ASSERT_NE(row, nullptr) << reg;
        EXPECT_EQ(f["type"], row->type);
        EXPECT_EQ(f["airline"], row->airl);
        EXPECT_TRUE(seen.insert(reg).second) << reg << " flies twice";
        // Overflights must be in the table too, but may lack a livery.
        if (f["kind"] != "overflight") {
            EXPECT_TRUE(row->livery) << reg;
        }
    }
    const auto items = parked()["data"];
    // In a parked item, index 3 is the type and 4 the registration; live items have them at 8 and
    // 9.
    for (const auto& [hex, item] : items.items()) {
        const std::string reg = item[4];
        const auto* row = lf_find(reg);
        ASSERT_NE(row, nullptr) << reg;
        EXPECT_TRUE(row->livery) << reg;
        EXPECT_EQ(item[3], row->type);
        EXPECT_TRUE(seen.insert(reg).second) << reg << " is parked and flies";
    }
}

TEST_F(ServiceTest, RoutesNameTheirAirportsByTheIataCodesOfTheServedAirports) {
    std::set<std::string> iata;
    for (const auto& a : vfx::gf_fixtureAirports()) {
        iata.insert(a.iata);
    }
    const std::string scenario = vfx::gf_findFixtureAirport("EDDL")->iata;
    start();
    int departures = 0, arrivals = 0;
    const auto flights = control("flights")["flights"];
    for (const auto& f : flights) {
        const std::string origin = f["origin"], destination = f["destination"];
        for (const std::string& code : {origin, destination}) {
            // "null" is the text the service gives for an unknown airport, not a JSON null. The
            // length check keeps an empty code in the table from passing as a match.
            EXPECT_TRUE(code == "null" || (code.size() == 3 && iata.count(code))) << f["hex"] << " " << code;
        }
        if (f["kind"] == "departure") {
            ++departures;
            EXPECT_EQ(origin, scenario) << f["hex"];
        } else if (f["kind"] == "arrival") {
            ++arrivals;
            EXPECT_EQ(destination, scenario) << f["hex"];
        }
    }
    // The product is zero when either kind is absent, in which case the checks above would have
    // proved nothing for it.
    EXPECT_GT(departures * arrivals, 0);
    EXPECT_EQ(control("state")["airport"]["iata"], scenario);

    // An airport the served list holds without an IATA code is reported as the service reports an
    // unknown one.
    const vfx::FixtureAirport& etnn = *vfx::gf_findFixtureAirport("ETNN");
    vds::Options options;
    options.airport = {etnn.code, etnn.lat, etnn.lon, etnn.altFt};
    start(options);
    const auto elsewhere = control("flights")["flights"];
    for (const auto& f : elsewhere) {
        if (f["kind"] == "departure") {
            EXPECT_EQ(f["origin"], "null") << f["hex"];
        }
    }
}

TEST_F(ServiceTest, AScriptedFlightIsReportedAlongItsPointsWithItsRawTexts) {
    start();
    // The origin holds characters that HTML or JSON would escape, to show that the text comes back
    // unchanged. The first two points have no altitude and the last has one, which makes the
    // second leg the airborne one.
    const nlohmann::json flight = {{"hex", "3c1234"},
                                   {"callsign", "DLH9X"},
                                   {"registration", "D-AIZJ"},
                                   {"type", "A320"},
                                   {"origin", "A<&\"B"},
                                   {"destination", "EDDL"},
                                   {"points",
                                    {{{"t", 0}, {"lat", 51.28}, {"lon", 6.75}},
                                     {{"t", 60}, {"lat", 51.29}, {"lon", 6.75}, {"label", "stop"}},
                                     {{"t", 120}, {"lat", 51.35}, {"lon", 6.75}, {"altFt", 3000}}}}};
    const auto entry = control("script", flight)["flight"];
    EXPECT_EQ(entry["kind"], "scripted");
    // The script names no airline; the expected one is the start of the callsign DLH9X.
    EXPECT_EQ(entry["airline"], "DLH");
    EXPECT_TRUE(entry["period"].is_null());
    // Gives null when the aircraft is not in the live answer, so a missing flight can be tested
    // without an exception.
    auto item = [&] { return live()["data"].value("3c1234", nlohmann::json()); };
    control("clock", {{"advance", 30}});
    auto ground = item();
    ASSERT_TRUE(ground.is_array());
    EXPECT_EQ(ground[11], "A<&\"B");
    EXPECT_EQ(ground[12], "EDDL");
    EXPECT_EQ(ground[9], "D-AIZJ");
    EXPECT_EQ(ground[14], 1);
    // 30 s is halfway along the first leg of 60 s, so the latitude lies midway between 51.28 and
    // 51.29.
    EXPECT_NEAR(ground[1].get<double>(), 51.285, 1e-4);
    // 0.01 degrees of latitude is 0.6 nm; flown in 60 s that makes 36 knots.
    EXPECT_NEAR(ground[5].get<double>(), 36.0, 0.5); // 0.6 nm in a minute
    control("clock", {{"advance", 60}});
    auto air = item();
    EXPECT_EQ(air[14], 0);
    // The clock is now at 90 s, halfway from 51.29 at 60 s to 51.35 at 120 s.
    EXPECT_NEAR(air[1].get<double>(), 51.32, 1e-3);
    // This brings the clock to 150 s, past the last point at 120 s.
    control("clock", {{"advance", 60}});
    EXPECT_TRUE(item().is_null()); // played once
    // With `stay` its last point is reported on.
    auto staying = flight;
    staying["stay"] = true;
    control("script", staying);
    control("clock", {{"advance", 600}});
    ASSERT_TRUE(item().is_array());
    EXPECT_NEAR(item()[1].get<double>(), 51.35, 1e-6);

    // In turn: no hex, no points, times that run backwards from 10 to 5, and a latitude that is
    // text.
    const nlohmann::json bad[] = {
        {{"callsign", "X"}, {"points", flight["points"]}},
        {{"hex", "3c0001"}},
        {{"hex", "3c0001"},
         {"points", {{{"t", 10}, {"lat", 51}, {"lon", 6}}, {{"t", 5}, {"lat", 51}, {"lon", 6}}}}},
        {{"hex", "3c0001"}, {"points", {{{"t", 0}, {"lat", "north"}, {"lon", 6}}}}},
    };
    for (const auto& b : bad) {
        EXPECT_THROW(control("script", b), std::invalid_argument) << b;
    }
}

} // namespace
} // namespace vrn::test
