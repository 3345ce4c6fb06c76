// Loading the park airport's stands: the header and its errors, the park settings the quality
// factors choose, numbering and overlaps, what the window, the data client and other threads see.
#include <numbers>

#include "core/error.h"
#include "core/geo.h"
#include "core/program_state.h"
#include "core/window_state.h"
#include "rtclient/curl_client.h"
#include "rtclient/engine_link.h"
#include "stands/apf_paths.h"
#include "stands/park_airport.h"
#include "stands/user_stand.h"
#include "stands_test_support.h"

namespace vrn::testing {
namespace {

// Runs gf_readApf on stand files written to disk and checks what a load leaves behind, both in the
// ParkAirportState passed in and in process-wide state: the park settings, the traffic client, the
// window state and the published snapshot. The fixture's load() writes the file and reads it in
// one step, so a test supplies only parameters and parkpos elements. An empty result means success
// and a text names the refusal, while some bad files raise UserErrorException instead. The globals
// outlive a test, so the fixture resets several of them around each one.
constexpr const char* kLocal = "airports\\my_thirdparty\\EDDL.xml";

class ParkAirportTest : public StandsTest {
protected:
    void SetUp() override {
        StandsTest::SetUp();
        park = parkAt("EDDL");
        // Cleared before each test too, so that a later EXPECT_FALSE shows that the load under
        // test did not set it.
        parkAirportLoaded = false;
    }
    // Undoes what a successful load publishes outside the fixture, before the base class takes
    // down its own part. Without this the next test could see the old elevation, airport or
    // stands.
    void TearDown() override {
        parkAirportLoaded = false;
        g_trafficClient.setParkElevation(std::nullopt);
        gf_setParkAirport({});
        gf_publishStands({}, -1);
        StandsTest::TearDown();
    }
    // The file goes to the same place whatever path says; path is only what gf_readApf is asked to
    // open. A test can therefore write a good file and request another one.
    std::string load(const std::string& parameters, const std::string& parkpositions,
                     const std::string& path = kLocal) {
        writeFile("airports/my_thirdparty/EDDL.xml", standFileText(parameters, parkpositions));
        return gf_readApf(park, path);
    }
    // Both stands share a longitude, and a minute of latitude is about one nautical mile, so
    // apartNm / 60 gives the offset in degrees. Nine decimals keep the gap exact to about 0.1 mm,
    // which the overlap limits need.
    static std::string twoStands(double apartNm) {
        return fmt::format(R"(<parkpos id="A1" latitude="51.0" longitude="6.0" radius="20"/>
                              <parkpos id="A2" latitude="{:.9f}" longitude="6.0" radius="20"/>)",
                           51.0 + apartNm / 60.0);
    }
    ParkAirportState park;
};

TEST_F(ParkAirportTest, RefusesWhatCannotBeLoaded) {
    EXPECT_EQ(gf_readApf(park, ""), "gf_readApf: xml is empty");
    ParkAirportState none;
    EXPECT_EQ(gf_readApf(none, kLocal), "gf_readApf: no park airport set");
    EXPECT_EQ(gf_readApf(park, kLocal), "airports\\my_thirdparty\\EDDL.xml: could not load file: "
                                        "airports/my_thirdparty/EDDL.xml");
    // Being well-formed is not enough: this file can be opened, yet it gets "refused to load"
    // rather than the "could not load file" of an absent one.
    writeFile("airports/my_thirdparty/EDDL.xml", "<root><parkpositions/></root>");
    EXPECT_EQ(gf_readApf(park, kLocal), "airports\\my_thirdparty\\EDDL.xml: refused to load");
    // load() writes a good file in my_thirdparty, but the ".." leads to airports/EDDL.xml, where
    // nothing was written. The message keeps the ".." as given and only turns the separators.
    EXPECT_EQ(
        load("", twoStands(1), "airports\\my_thirdparty\\..\\EDDL.xml"),
        "airports\\my_thirdparty\\..\\EDDL.xml: could not load file: airports/my_thirdparty/../EDDL.xml");
    EXPECT_FALSE(parkAirportLoaded);
}

TEST_F(ParkAirportTest, UserErrorsReachTheCaller) {
    try {
        load(parameter("publisher", ""), twoStands(1));
        // Reached only when load() returns normally; an error given back as a result text would
        // fail here as well.
        FAIL() << "no error";
    } catch (const UserErrorException& e) {
        EXPECT_STREQ(e.what(), "65: Parameter altitude not found");
    }
    // The altitude is present this time, so the error comes from the stand, which has no id.
    EXPECT_THROW(load(parameter("altitude", "147"), R"(<parkpos latitude="1" longitude="1"/>)"),
                 UserErrorException);
    EXPECT_FALSE(parkAirportLoaded);
}

TEST_F(ParkAirportTest, LoadsNumbersAndPublishesTheStands) {
    // The third stand lies at 0, 0 and is skipped, which is why two stands are expected below and
    // num_parkpos is logged as 2.
    const std::string result = load(parameter("altitude", "150") + parameter("publisher", "Aerosoft") +
                                        parameter("airport_name", "Dus") + parameter("RT_traffic_week", "3") +
                                        parameter("Qf_real", "60") + parameter("Qf_soft", "7"),
                                    twoStands(1) + R"(<parkpos id="Z" latitude="0" longitude="0"/>)");
    EXPECT_EQ(result, "");
    ASSERT_EQ(park.stands.size(), 2u);
    EXPECT_EQ(park.stands[1].number, 2);
    EXPECT_EQ(park.apfInfo.airportName, "Dus");
    EXPECT_EQ(park.apfInfo.publisher, "Aerosoft");
    EXPECT_EQ(park.rtTrafficWeek, 3);
    EXPECT_EQ(park.qualityFactors, gf_packQualityFactors(60, 7));
    EXPECT_EQ(park.parkAirport.alt, 150.0);
    EXPECT_EQ(g_trafficClient.parkElevation(), 150.0);
    EXPECT_EQ(gf_parkAirport().altFt, 150.0);
    EXPECT_EQ(gf_parkAirport().icao, "EDDL");
    EXPECT_TRUE(parkAirportLoaded);
    EXPECT_TRUE(actions->called("enableButton(1,true)"));
    EXPECT_EQ(gf_windowState().standCount, 2u);
    // Only the real factor 60 is shown here, although the soft factor 7 is kept in
    // park.qualityFactors.
    EXPECT_EQ(gf_windowState().qualityFactorText.load(), "60");
    EXPECT_EQ(gf_windowState().parkPublisherText.load(), "Aerosoft");
    // The publisher becomes a folder of the learned path. Without one the file lies directly in
    // learned\thirdparty, as ALearnedFileMergesAndDecides shows.
    EXPECT_EQ(park.learnedPath, "airports\\learned\\thirdparty\\Aerosoft\\EDDL.xml");
    const auto snapshot = gf_standsSnapshot();
    ASSERT_EQ(snapshot->stands.size(), 2u);
    EXPECT_EQ(snapshot->stands[0].id, "A1");
    EXPECT_EQ(snapshot->qualityFactors, park.qualityFactors);
    const std::string log = logText();
    for (const char* line :
         {"learned does not exist", "Airport file read from 'airports\\my_thirdparty\\EDDL.xml' for Dus",
          "          publisher               : Aerosoft", "          altitude                : 150 ft",
          "          num_parkpos             : 2", "          quality factor          : 60",
          "          RT traffic week         : 3", "          parking_percentage      : 50%"})
        EXPECT_NE(log.find(line), std::string::npos) << line;

    // Clearing must reach the published copy as well as the state, so the snapshot is fetched anew
    // below instead of using the one taken earlier.
    gf_clearStands(park);
    EXPECT_TRUE(park.stands.empty());
    EXPECT_TRUE(gf_standsSnapshot()->stands.empty());
}

TEST_F(ParkAirportTest, StandsAtTheOriginOnlyGiveNoStands) {
    EXPECT_EQ(load(parameter("altitude", "1"), R"(<parkpos id="Z" latitude="0" longitude="0"/>)"),
              "no stands found");
    // A load without stands returns a message but still counts as loaded, unlike the refusals
    // above.
    EXPECT_TRUE(parkAirportLoaded);
    EXPECT_EQ(park.learnedFileKept, "the load found no stands") << "its learned file is not saved over";
    // Same state object on purpose: the reason kept by the previous load must be gone after a good
    // one.
    EXPECT_EQ(load(parameter("altitude", "1"), twoStands(1)), "");
    EXPECT_EQ(park.learnedFileKept, "") << "every load starts afresh";
}

TEST_F(ParkAirportTest, OverlapNeedsRadiiAboveTheScaledDistance) {
    // Two radii of 20 m make 40 m, about 0.0216 nm. At 0.0190 nm the scaled distance is 0.0209,
    // which is less, so the stands overlap; at 0.0200 nm it is 0.0220 and they do not.
    ASSERT_EQ(load(parameter("altitude", "1"), twoStands(0.0190)), "");
    // The lists hold stand numbers, which start at 1, not indexes into the vector.
    EXPECT_EQ(park.stands[0].overlapping, std::vector<std::uint32_t>{2});
    EXPECT_EQ(park.stands[1].overlapping, std::vector<std::uint32_t>{1});
    park = parkAt("EDDL");
    ASSERT_EQ(load(parameter("altitude", "1"), twoStands(0.0200)), "");
    EXPECT_TRUE(park.stands[0].overlapping.empty());
}

TEST_F(ParkAirportTest, OverlapsAreThoseOfTheExactTestOfEveryPair) {
    // Stands of many radii at distances around their reach, so that pairs on either side of the
    // limit are many.
    std::vector<Stand> stands;
    // Builds a grid with steps of roughly 14 m, shifted slightly by i % 3, and radii from 8 to 37
    // m. The constructor takes the radius in metres, while the radius field compared below is in
    // nautical miles.
    for (int i = 0; i < 120; ++i)
        stands.emplace_back(fmt::format("S{}", i), std::vector<StandOption>{}, 51.0 + (i % 11) * 0.00013,
                            6.0 + (i / 11) * 0.00021 + (i % 3) * 0.00004, 0.0, 8.0 + (i * 7) % 30, false,
                            false, false);
    // No load runs here to number the stands, so it is done by hand before gf_findOverlaps, whose
    // lists refer to these numbers.
    for (std::size_t i = 0; i < stands.size(); ++i)
        stands[i].number = static_cast<std::int32_t>(i + 1);
    std::vector<std::vector<std::uint32_t>> expected(stands.size());
    // The plain test of every ordered pair is the reference. It fills each list in ascending
    // order, and since whole vectors are compared, gf_findOverlaps has to give that order too.
    for (std::size_t i = 0; i < stands.size(); ++i)
        for (std::size_t j = 0; j < stands.size(); ++j)
            if (i != j &&
                stands[i].radius + stands[j].radius >
                    gf_distanceNm({stands[i].lat, stands[i].lon}, {stands[j].lat, stands[j].lon}) * 1.1)
                expected[i].push_back(static_cast<std::uint32_t>(j + 1));
    gf_findOverlaps(stands);
    std::size_t pairs = 0;
    for (std::size_t i = 0; i < stands.size(); ++i) {
        EXPECT_EQ(stands[i].overlapping, expected[i]) << stands[i].id;
        pairs += expected[i].size();
    }
    // Guards against a grid where hardly anything overlaps and the comparison proves little. Each
    // overlap counts twice, once from either side.
    EXPECT_GT(pairs, 100u);
}

TEST_F(ParkAirportTest, QualityFactorsChooseTheParkSettingsWithoutALearnedFile) {
    struct Case {
        std::string factors;
        bool parkSoft;
        bool week;
        float maxFitHours;
    };
    const Case cases[] = {
        {parameter("Qf_real", "0") + parameter("Qf_soft", "5"), true, true, 24.0f},
        // No factors: the earlier airport's low factors must not switch anything on.
        {"", true, false, 6.0f},
        {parameter("Qf_real", "60") + parameter("Qf_soft", "5"), false, false, 6.0f},
        {parameter("Qf_real", "20") + parameter("Qf_soft", "5"), true, false, 6.0f},
    };
    for (const Case& c : cases) {
        // Each round starts from the same settings, so a changed value comes from that round's
        // factors: real 0 turns WEEK on and raises the fit from 6 to 24, 60 turns PARK_SOFT off,
        // and 20 changes nothing.
        PARK_SOFT.value = true;
        WEEK.value = false;
        MAX_FIT_FL.value = 6.0f;
        // Only the stands are emptied. The state keeps the previous round's factors, which the
        // case without factors relies on.
        park.stands.clear();
        ASSERT_EQ(load(parameter("altitude", "1") + c.factors, twoStands(1)), "");
        EXPECT_EQ(PARK_SOFT.value, c.parkSoft) << c.factors;
        EXPECT_EQ(WEEK.value, c.week) << c.factors;
        EXPECT_EQ(MAX_FIT_FL.value, c.maxFitHours) << c.factors;
        if (c.factors.empty()) {
            EXPECT_EQ(park.qualityFactors, kUnknownQualityFactors);
        }
    }
}

TEST_F(ParkAirportTest, ParkingPercentageFollowsTheArchiveClass) {
    const std::pair<const char*, int> cases[] = {{"EDDL", 50}, {"EDDK", 100}, {"EDLE", 30}, {"ZZZZ", 30}};
    for (const auto& [code, percentage] : cases) {
        // The file on disk is EDDL.xml in every round, so the percentage can only follow the
        // airport set in the state.
        park = parkAt(code);
        ASSERT_EQ(load(parameter("altitude", "1"), twoStands(1)), "");
        EXPECT_EQ(parking_percentage.value, percentage) << code;
    }
}

TEST_F(ParkAirportTest, ALearnedFileMergesAndDecides) {
    writeFile(
        "airports/learned/thirdparty/EDDL.xml",
        standFileText(parameter("airport_name", ""),
                      R"(<parkpos id="A1"><opt reg="" airl="EWG" type="A320" day="1" hh="0"/></parkpos>)"));
    // Starts off so that a switch made by the stand file's low Qf_real would show.
    PARK_SOFT.value = false;
    ASSERT_EQ(load(parameter("altitude", "1") + parameter("Qf_real", "0") + parameter("Qf_soft", "9"),
                   twoStands(1)),
              "");
    EXPECT_FALSE(PARK_SOFT.value); // the stand file's factors decide nothing here
    // EDDL gets 50 when there is no learned file.
    EXPECT_EQ(parking_percentage.value, 30);
    // One of the two stands has a real use, and half of 63 is 31.5, packed as 32. The 0 and 9 of
    // the stand file are not used.
    EXPECT_EQ(park.qualityFactors, gf_packQualityFactors(32, 0));
    EXPECT_EQ(park.learnedPath, "airports\\learned\\thirdparty\\EDDL.xml");
}

TEST_F(ParkAirportTest, AHandmadeFileSavedAgainReloadsWhole) {
    writeFile("airports/learned/thirdparty/EDDL.xml",
              standFileText(parameter("handmade", "true") + parameter("altitude", "1"),
                            R"(<parkpos id="H1" latitude="51.2" longitude="6.7" radius="30" cargo="true"/>
                               <parkpos id="H2" latitude="51.3" longitude="6.7" radius="30"/>)"));
    ASSERT_EQ(load(parameter("altitude", "1"), twoStands(1)), "");
    ASSERT_TRUE(park.handmade);
    EXPECT_NE(logText().find("A handmade airport file overruled the archived file!"), std::string::npos);
    EXPECT_NE(logText().find("Airport file read from 'airports\\learned\\thirdparty\\EDDL.xml' for "),
              std::string::npos);
    // The engine changes a radius and saves the learned file (a handmade one) over itself.
    park.stands[1].radius = 45.0 / 1852.0;
    // Marks the radius as changed by the program, the flag that makes a learned file carry it.
    park.stands[1].radiusChange = true;
    Apf apf;
    apf.stands = park.stands;
    // Passing on park.handmade matters: a plain learned file leaves out the position of an
    // unchanged stand, and with it this airport could not be rebuilt from the file alone.
    ASSERT_TRUE(apf.writeApf(gf_nativePath(park.learnedPath), ApfMode::learned, 1, park.handmade));

    // A fresh state, so that everything checked below was read from disk.
    ParkAirportState again = parkAt("EDDL");
    ASSERT_EQ(gf_readApf(again, kLocal), "");
    ASSERT_TRUE(again.handmade);
    ASSERT_EQ(again.stands.size(), 2u);
    EXPECT_TRUE(again.stands[0].cargo);
    // The file holds metres with one decimal, so rounding can shift the radius by up to 0.05 m.
    EXPECT_NEAR(again.stands[1].radius * 1852.0, 45.0, 0.05);
    EXPECT_NEAR(again.stands[1].lat, 51.3, 1e-6);
}

TEST_F(ParkAirportTest, RestoresTheSavedSettings) {
    // Filled by position: four numbers, then five flags. The order must match the struct's fields.
    park.savedParkSettings = {250, 20, 30, 55, false, true, true, false, true};
    // Differs from the saved value, as does AUTO_RANGE, so that a restore which does nothing is
    // noticed.
    MAX_LIVE_SEL.value = 1;
    AUTO_RANGE.value = true;
    gf_restoreParkParameters(park);
    EXPECT_EQ(MAX_LIVE_SEL.value, 250);
    EXPECT_EQ(MAX_FIT.value, 20);
    EXPECT_EQ(RANGE.value, 30);
    EXPECT_EQ(parking_percentage.value, 55);
    EXPECT_FALSE(AUTO_RANGE.value);
    EXPECT_TRUE(INITIAL_LOAD_ONLY.value && RT_PARKTRAFFIC_ONLY.value && WEEK.value);
    const auto saved = readEntries(parametersPath());
    EXPECT_EQ(valuesOf(saved, "MAX_LIVE_SEL"), std::vector<std::string>{"250"});
    EXPECT_EQ(valuesOf(saved, "WEEK"), std::vector<std::string>{"true"});
    // The percentage is restored in memory but not written to the parameters file.
    EXPECT_TRUE(valuesOf(saved, "parking_percentage").empty());
}

} // namespace
} // namespace vrn::testing
