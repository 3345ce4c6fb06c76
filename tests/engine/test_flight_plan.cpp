// Flight-plan files (name, bytes, escaping, atomic write) and the bookkeeping of creations the
// simulator refused, up to the error that ends the run.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "core/error.h"
#include "core/program_state.h"
#include "core/window_state.h"
#include "engine/flight_plan.h"
#include "engine_test_support.h"
#include "liveries/livery_index.h"
#include "liveries/matching_summary.h"

namespace vrn::test {
namespace {

// Checks the flight-plan files from their text up to their life beside a simulator object, and the
// counting of refused creations. Files are written directly through the gf_ functions or by the
// engine, which reaches the same FlightPlanFiles object through its flightPlan slot. In the
// engine's path the plan is written once the simulator has given an object id and deleted when
// that object goes. Refused titles are kept for the whole process, so the tests about them must
// allow for titles that earlier tests added.
class FlightPlanTest : public EngineTest {
protected:
    // The order matters: the base creates the engine whose slot is filled last, and the plan
    // folder lies inside the data folder.
    void SetUp() override {
        EngineTest::SetUp();
        gf_createDataFolder();
        ASSERT_TRUE(gf_createFlightPlanFolder());
        plans = std::make_shared<FlightPlanFiles>();
        engine->slots.flightPlan = plans;
    }
    // Sets just the category, origin and destination; the plan tests need no other field.
    static StaticAc aircraft(AcCategory category, std::string origin, std::string destination) {
        StaticAc ac;
        ac.category = category;
        ac.identity.origin = std::move(origin);
        ac.identity.destination = std::move(destination);
        return ac;
    }
    // parse_ws_pcdata keeps text made of white space alone, which pugixml drops by default. The
    // returned node points into doc, so doc must outlive it. The check is an EXPECT because gtest
    // allows ASSERT only in functions that return void.
    static pugi::xml_node plan(pugi::xml_document& doc, const std::filesystem::path& path) {
        EXPECT_TRUE(doc.load_file(path.c_str(), pugi::parse_default | pugi::parse_ws_pcdata));
        return doc.child("SimBase.Document").child("FlightPlan.FlightPlan");
    }
    std::shared_ptr<FlightPlanFiles> plans;
};

TEST_F(FlightPlanTest, FileIsNamedByObjectIdAndMatchesTheGoldenBytes) {
    const auto path = gf_flightPlanPath(4242);
    EXPECT_EQ(path.filename(), "4242.pln");
    EXPECT_EQ(path.parent_path(), gf_dataFolder() / "orig_dest");
    ASSERT_TRUE(gf_writeFlightPlan(path, aircraft(AcCategory::Large, "EHAM", "EGLL")));
    // The whole file is compared with the stored one, so a change in layout fails as much as a
    // change in content.
    EXPECT_EQ(readText(path),
              readText(std::filesystem::path(VORN_TEST_DATA_DIR) / "engine/flight_plan_eham_egll.pln"));
    // Nothing but the plan is left in the folder (the temporary file was renamed).
    EXPECT_EQ(gf_countFiles(path.parent_path()), 1u);
}

TEST_F(FlightPlanTest, FlightRulesFollowTheCategory) {
    const std::vector<std::pair<AcCategory, const char*>> cases{
        {AcCategory::Buzjets, "IFR"}, {AcCategory::Large, "IFR"},    {AcCategory::Heavy, "IFR"},
        {AcCategory::Light, "VFR"},   {AcCategory::HighPerf, "VFR"}, {AcCategory::Rotorcraft, "VFR"}};
    for (const auto& [category, rules] : cases) {
        const std::string text = gf_flightPlanText(category, "EHAM", "EGLL");
        // The tags and the line end are part of the search, so the rule's name elsewhere in the
        // text does not count.
        EXPECT_NE(text.find(std::string("<FPType>") + rules + "</FPType>\n"), std::string::npos) << rules;
    }
}

TEST_F(FlightPlanTest, OriginAndDestinationAreEscapedAndParseBack) {
    // Markup characters must survive the round trip, while control characters are dropped: ED,
    // 0x01, DL, tab becomes EDDL. That literal is split after \x01 because a hex escape swallows
    // every hex digit that follows, and D is one. Letters outside ASCII stay as they are.
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases{
        {"", "", "", ""},
        {"A<&\"B", "'x'>", "A<&\"B", "'x'>"},
        {"ED\x01"
         "DL\t",
         "K\x7fJFK\n", "EDDL", "KJFK"},
        {"Köln", "東京", "Köln", "東京"},
    };
    for (const auto& [origin, destination, wantOrigin, wantDestination] : cases) {
        // The cases write to the same path, so each write after the first also has to replace an
        // existing file.
        const auto path = gf_flightPlanPath(77);
        ASSERT_TRUE(gf_writeFlightPlan(path, aircraft(AcCategory::Light, origin, destination)));
        pugi::xml_document doc;
        const pugi::xml_node node = plan(doc, path);
        EXPECT_EQ(node.child("DepartureID").text().as_string(), wantOrigin);
        EXPECT_EQ(node.child("DestinationID").text().as_string(), wantDestination);
    }
    // The file still holds the last case. The two bytes c3 b6 are the UTF-8 form of ö, so the
    // letter was not turned into a character reference.
    EXPECT_NE(readText(gf_flightPlanPath(77)).find("<DepartureID>K\xc3\xb6ln</DepartureID>"),
              std::string::npos)
        << "a plain code is written byte for byte";
}

TEST_F(FlightPlanTest, AFailedWriteIsFalseAndLeavesNoFile) {
    // The writer does not create a missing folder. It returns false, and an empty path gives the
    // same result without an exception.
    const auto missing = folder / "no-such-folder" / "5.pln";
    EXPECT_FALSE(gf_writeFlightPlan(missing, aircraft(AcCategory::Large, "EHAM", "EGLL")));
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_FALSE(gf_writeFlightPlan({}, aircraft(AcCategory::Large, "EHAM", "EGLL")));
}

TEST_F(FlightPlanTest, CreatedLiveAircraftGetsItsPlanAndLosesItWithItsObject) {
    // A flag of the whole process, so it is set back at the end of the test.
    msfs2020Selected = true;
    feedFlight(20001, engine->engineTick.load() + 100);
    // Origin and destination must be in the record before the simulator confirms the object,
    // because the plan is written from them at that point.
    for (LiveAc& ac : engine->liveAcs) {
        ac.identity.origin = "A<&\"B";
        ac.identity.destination = "EGLL";
    }
    // Waits for the creation request, with a limit of 400 ticks so that a missing one ends in the
    // assertion below and not in an endless loop.
    for (int i = 0; i < 400 && link.creations.empty(); ++i) {
        engine->tick();
    }
    ASSERT_EQ(link.creations.size(), 1u);
    // The confirmation brings the object id 4242, and the file name is made from it, so there can
    // be no plan before this step.
    confirm(20001, 4242);
    const auto path = gf_flightPlanPath(4242);
    ASSERT_TRUE(std::filesystem::exists(path));
    pugi::xml_document doc;
    EXPECT_EQ(std::string(plan(doc, path).child("DepartureID").text().as_string()), "A<&\"B");
    // The link also records range requests, so the flight-plan request is searched by its kind and
    // not by its place.
    const auto sent = std::find_if(link.requests.begin(), link.requests.end(), [](const auto& r) {
        return r.kind == FakeSimLink::Request::Kind::flightPlan;
    });
    ASSERT_NE(sent, link.requests.end());
    EXPECT_EQ(sent->objectId, 4242u);
    EXPECT_EQ(sent->path, path.string());

    // The file goes in the tick that handles the removal event, not when the removal is asked for.
    link.simulate({4242, 0, 0, SimEventKind::objectRemoved, 0, 0});
    engine->tick();
    EXPECT_FALSE(std::filesystem::exists(path));
    msfs2020Selected = false;
}

TEST_F(FlightPlanTest, RefusedTitlesAreReportedUntilTheTwentiethEndsTheRun) {
    // The refused titles are kept for the process: fill up to 18 with titles of this test.
    ASSERT_LT(gf_failedLiveryTitleCount(), 19u);
    // The loop watches the count and not i, since earlier tests may have left titles. With 3
    // present it adds 15 fillers.
    for (int i = 0; gf_failedLiveryTitleCount() < 18; ++i) {
        gf_addFailedLiveryTitle("filler title " + std::to_string(i));
    }
    StaticAc ac = aircraft(AcCategory::Large, "", "");
    ac.identity.callsign = "KLM19";
    ac.identity.icaoType = "B738";
    ac.identity.airline = "KLM";
    ac.containerTitle = "Refused 19";
    // The nineteenth is still reported without an exception: the title is marked, type and airline
    // join the list of aircraft not created, and the status line names the callsign.
    plans->reportCreationFailure(*engine, ac);
    EXPECT_TRUE(gf_isFailedLiveryTitle("Refused 19"));
    const auto notCreated = gf_notCreatedAircraft();
    EXPECT_NE(std::find(notCreated.begin(), notCreated.end(), "B738 KLM"), notCreated.end());
    EXPECT_EQ(gf_statusLineTexts().infoText, "KLM19 'Refused 19' could not be created by your Sim!");

    // The twentieth arrives as a simulator event and leaves the tick as the run's error. Its title
    // is one no other test installs: refused titles stay refused for the process.
    LiveAc refused;
    // The failure event carries this id and no title, so the engine has to find the record by id
    // to learn which title was refused.
    refused.acId = 20002;
    refused.identity.callsign = "KLM20";
    refused.containerTitle = "Refused 20";
    refused.simStatus = SimStatus::adding2sim;
    engine->liveAcs.push_back(refused);
    const std::string_view title = "Refused 20";
    link.simulate({0, 20002, 0, SimEventKind::createFailed, 0, 0});
    // A UserErrorException passes out of tick(), unlike the failure of a single aircraft's motion
    // step, which the tick turns into a warning. Catching it here allows its text to be compared.
    try {
        engine->tick();
        ADD_FAILURE() << "no error 81";
    } catch (const UserErrorException& e) {
        EXPECT_STREQ(e.what(), "81: There are too many liveries that could not be created!, see Log.txt");
    }
    // The title was recorded before the error left the tick.
    EXPECT_TRUE(gf_isFailedLiveryTitle(title));
    EXPECT_NE(logText().find("===> Error 81, There are too many liveries"), std::string::npos);
}

TEST_F(FlightPlanTest, RefusalWhileStoppingIsRecordedButNotShown) {
    gf_clearErrorMessage();
    stopRequested = true;
    StaticAc ac = aircraft(AcCategory::Large, "", "");
    ac.identity.callsign = "BAW1";
    ac.containerTitle = "Refused while stopping";
    try {
        plans->reportCreationFailure(*engine, ac);
    } catch (const UserErrorException&) {
        // Other tests of this process may have refused enough titles already.
    }
    // Cleared before the checks, because the flag belongs to the whole process and later tests
    // need a running engine.
    stopRequested = false;
    EXPECT_TRUE(gf_isFailedLiveryTitle("Refused while stopping"));
    // A refusal normally puts the callsign into this text, so its absence shows that the message
    // was held back.
    EXPECT_EQ(gf_statusLineTexts().infoText.find("BAW1"), std::string::npos);
}

TEST_F(FlightPlanTest, NoMatchListIsLoggedOnlyWhenNotEmptyAndCompactedOnRequest) {
    // Comparing the log's size catches any output, even a lone heading over an empty list.
    const std::size_t before = logText().size();
    plans->logNoMatchList(*engine);
    EXPECT_EQ(logText().size(), before);
    // The key is written to the log as it stands, on its own line between the heading and a blank
    // line.
    engine->noLiveryKeys.insert("KLM B738 PH-BXA");
    plans->logNoMatchList(*engine);
    EXPECT_NE(logText().find("\nNo match found for:\nKLM B738 PH-BXA\n\n"), std::string::npos);
    plans->compactNoMatchList(*engine);
    EXPECT_TRUE(engine->noLiveryKeys.empty());
}

} // namespace
} // namespace vrn::test
