// The user aircraft's title, type and half wing span.
#include "link_test_support.h"

#include "refdata/dbase.h"
#include "simlink/sim_ids.h"
#include "simlink/user_aircraft.h"

namespace vrn::test {
namespace {

// Replaces the global reference tables with a small known set and clears the stored user aircraft
// before and after each test, since both are global and would otherwise carry over into the next
// one.
class UserAircraftTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        gf_resetUserAircraft();
        // Half spans are in nautical miles: 0.0175 * 1852 gives the 32.4 meter that the log line
        // for the A359 shows.
        g_wingspans = {{"A359", 0.0175}, {"A320", 0.0097}, {"B739", 0.0095}, {"B738", 0.0095},
                       {"B12", 0.005},   {"E190", 0.0078}, {"CRJ7", 0.0064}, {"B38M", 0.0097}};
        g_categoryHalfSpan = {0, 0, 0, 0, 0, 0};
        // The value taken when no type can be found, so an unknown aircraft counts as the widest
        // one.
        g_maxHalfSpan = 0.0430;
        // Types in neither set are logged as Light, as the A321 is further down.
        g_largeTypes.clear();
        g_largeTypes.insert("A320");
        g_heavyTypes.clear();
        g_heavyTypes.insert("A359");
    }
    void TearDown() override {
        gf_resetUserAircraft();
        LinkTest::TearDown();
    }
};

struct ModelCase {
    const char* title;
    const char* model;
    double span;
    bool known;
    const char* line; // the model's log line (its beginning)
};

class UserModelTest : public UserAircraftTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(UserModelTest, ModelGivesTypeAndSpan) {
    const ModelCase c = GetParam();
    // The title has to come first, because the rules for the model may fall back on it.
    gf_onUserTitle(c.title);
    gf_onUserModel(c.model);
    ASSERT_TRUE(gf_userHalfSpan());
    EXPECT_DOUBLE_EQ(*gf_userHalfSpan(), c.span);
    EXPECT_EQ(gf_windowState().userSpanKnown.load(), c.known);
    EXPECT_EQ(log().count(c.line), 1u) << log().text();
    // The warning must appear exactly when the span is unknown, so it is compared with the negated
    // flag and not just searched for.
    EXPECT_EQ(infoText().starts_with("User aircraft wing span unknown"), !c.known);
}

// The cases come partly in pairs that mark where a rule ends: one more letter after A350-900 no
// longer matches, a prefix before B738 is removed but the short $$:B stays whole, and camerapod
// counts only in lower case. In the last case the model B7477 has no entry, so the type comes from
// the title.
INSTANTIATE_TEST_SUITE_P(
    Rules, UserModelTest,
    ::testing::Values(
        ModelCase{"Asobo A350", "A350-900", 0.0175, true,
                  "SimConnect: User aircraft model: A359, half wing span: 32.4 meter, category: Heavy"},
        ModelCase{"Asobo A350", "A350-900X", 0.0430, false,
                  "SimConnect: User aircraft model: A350-900X, category: Light"},
        ModelCase{"x", "AB12.0.text", 0.005, true,
                  "SimConnect: User aircraft model: B12, half wing span: 9.3 meter"},
        ModelCase{"x", "$$:B738", 0.0095, true, "SimConnect: User aircraft model: B738,"},
        ModelCase{"x", "$$:B", 0.0, true, "SimConnect: User aircraft model: $$:B,"},
        ModelCase{"PMDG DG 737-900 Lufthansa", "737", 0.0095, true, "SimConnect: User aircraft model: B739,"},
        ModelCase{"Boeing 737 MAX", "737", 0.0, true, "SimConnect: User aircraft model: 737,"},
        ModelCase{"x", "camerapod", 0.0078, true, "SimConnect: User aircraft model: camerapod"},
        ModelCase{"x", "CAMERAPOD", 0.0430, false, "SimConnect: User aircraft model: CAMERAPOD, category"},
        ModelCase{
            "Aerosoft A320 Lufthansa", "B7477", 0.0097, true,
            "SimConnect: User aircraft model deduced from title: A320, half wing span: 18.0 meter, category: "
            "Large"}));

TEST_F(UserAircraftTest, EmptyModelTakesTheCrj7) {
    gf_onUserModel("");
    EXPECT_EQ(gf_windowState().aircraftText.load(), "Unknown (encrypted?) aircraft");
    // The fallback of -1 turns a missing span into a plain failure instead of reading an empty
    // optional.
    EXPECT_DOUBLE_EQ(gf_userHalfSpan().value_or(-1), 0.0064);
    EXPECT_EQ(infoText(),
              "171: No model info from your user aircraft received in SimConnect, CRJ7 is taken instead");
    EXPECT_EQ(log().count("model raw"), 0u);
}

TEST_F(UserAircraftTest, TitlesAreCutAtACharacterAndLoggedOnChange) {
    const std::string sixty(60, 'T');
    gf_onUserTitle(sixty);
    EXPECT_EQ(gf_userTitle(), std::string(48, 'T'));
    EXPECT_EQ(gf_windowState().aircraftText.load(), std::string(48, 'T'));
    gf_onUserTitle(sixty);
    EXPECT_EQ(log().count("SimConnect: User aircraft title: "), 1u) << "an unchanged title writes nothing";

    // 47 letters and a two-byte character need 49 bytes, one over the limit of 48, so the
    // character is dropped whole and 47 bytes remain.
    gf_onUserTitle(std::string(47, 'U') + "\xC3\xA9tage");
    EXPECT_EQ(gf_userTitle(), std::string(47, 'U'));

    gf_onUserTitle("");
    EXPECT_EQ(log().count("! Title of your aircraft is empty?"), 1u);
    // An empty title is reported but does not overwrite the last good one.
    EXPECT_EQ(gf_userTitle(), std::string(47, 'U'));
}

TEST_F(UserAircraftTest, AnswersArriveThroughTheDispatch) {
    const char title[] = "Aerosoft A321 Condor";
    DataRecord(SIMCONNECT_RECV_ID_SIMOBJECT_DATA, reqUserTitle, 1, title, sizeof title).dispatch();
    // A model field of 32 characters without its terminating zero is read as 32 characters.
    char model[32];
    // All 32 bytes are filled, so a reader that looks for a terminating zero would run past the
    // field.
    std::memset(model, 'M', sizeof model);
    DataRecord(SIMCONNECT_RECV_ID_SIMOBJECT_DATA, reqUserModel, 1, model, sizeof model).dispatch();
    EXPECT_EQ(gf_userTitle(), "Aerosoft A321 Condor");
    EXPECT_EQ(log().count("model raw: " + std::string(32, 'M')), 1u);
    // The model is no known type, so the title is tried. It yields A321, which is missing from the
    // span table, and the largest half span is used.
    EXPECT_EQ(log().count("SimConnect: User aircraft model deduced from title: A321, category: Light"), 1u)
        << "A321 has no span of its own: not found";
    EXPECT_FALSE(gf_windowState().userSpanKnown);
    EXPECT_DOUBLE_EQ(gf_userHalfSpan().value_or(-1), 0.0430);

    // A variable-length title ends with its zero, so an empty one is shorter than the record.
    DataRecord(SIMCONNECT_RECV_ID_SIMOBJECT_DATA, reqUserTitle, 1, "", 1).dispatch();
    EXPECT_EQ(log().count("! Title of your aircraft is empty?"), 1u);
    EXPECT_EQ(log().count("too short"), 0u);
}

} // namespace
} // namespace vrn::test
