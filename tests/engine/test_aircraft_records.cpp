// The aircraft records: type values from the category tables, the constructors' start values,
// the identity copy, and the static id source.
#include <gtest/gtest.h>

#include "engine_test_support.h"

namespace vrn::test {
namespace {

// Checks how aircraft records get their values: type data worked out from the ICAO type,
// constructors that turn it into static and live records, a copy that replaces identity but not
// state, and the counter that numbers statics. Type data comes first in that path, since both
// constructors take it as input.
class AircraftRecordsTest : public EngineTest {};

TEST_F(AircraftRecordsTest, TypeDataTakesTheCategoryValuesWithTheirSpread) {
    struct Case {
        const char* type;
        double rotationDeg;
        double climbDeg;
        double turnDeg;
        std::int32_t flare;
    };
    for (const Case& c : {Case{"B772", -5, -12.5, 0.05, 450}, Case{"EC35", -20, -30, 0.2, 100},
                          Case{"C172", -9, -15, 0.15, 250}}) {
        FlightInfo info;
        info.icaoType = c.type;
        bool seenLarger = false;
        bool seenSmaller = false;
        // The spread has a fixed size and only its sign varies, so a B772 rotation of -5 degrees
        // comes out as -5.125 or -4.875. Repeating the call lets both signs turn up.
        for (int i = 0; i < 40; ++i) {
            const AcTypeData data = gf_aircraftTypeData(info);
            const double rotation = data.rotationPitch / kDegToRad;
            const double climb = data.climbPitch / kDegToRad;
            EXPECT_NEAR(std::fabs(rotation - c.rotationDeg), std::fabs(c.rotationDeg) * 0.025, 1e-9)
                << c.type;
            EXPECT_NEAR(std::fabs(climb - c.climbDeg), std::fabs(c.climbDeg) * 0.05, 1e-9) << c.type;
            EXPECT_NEAR(data.turnRate, c.turnDeg * kDegToRad, 1e-12) << c.type;
            EXPECT_EQ(data.flareTicks, c.flare);
            EXPECT_EQ(data.turnStep, 0.0);
            EXPECT_TRUE(data.containerTitle.empty());
            (rotation < c.rotationDeg ? seenLarger : seenSmaller) = true;
        }
        EXPECT_TRUE(seenLarger && seenSmaller) << "both signs of the spread occur for " << c.type;
    }
}

TEST_F(AircraftRecordsTest, ConstructorsStartValuesAndIdentityCopy) {
    FlightInfo info;
    info.icaoType = "B738";
    info.callsign = "KLM1";
    AcTypeData data = gf_aircraftTypeData(info);
    // The type data is made from the flight info; the test then sets the aircraft id itself,
    // before the constructors use it.
    data.acId = 20001;
    StaticAc parked(data, 4, StandPosition{51.1, 6.2, 1.5}, true);
    // 5 is the throttle's none index, which sends nothing when asked for, so any valid first index
    // differs from it.
    EXPECT_EQ(parked.throttleIndex, 5);
    EXPECT_EQ(parked.flapsIndex, 4);
    EXPECT_EQ(parked.simStatus, SimStatus::buffer);
    EXPECT_EQ(parked.standNumber, 4);
    EXPECT_TRUE(parked.standCargo);
    EXPECT_EQ(parked.candidateKind, 1);

    LiveAc ac(PosReport{}, data, 1234.5);
    EXPECT_EQ(ac.phase, FlightPhase::birth);
    EXPECT_EQ(ac.reports.size(), 1u);
    EXPECT_EQ(ac.lastReportTime, 1234.5);
    EXPECT_EQ(ac.heightAboveGround, 2500.0);
    EXPECT_EQ(ac.rotationTicks, 1);
    EXPECT_FALSE(ac.curve.active());

    // These three belong to the aircraft in the simulator, not to its identity. They are set
    // before the copy so that an overwrite would show.
    ac.objectId = 77;
    ac.simStatus = SimStatus::active;
    ac.standNumber = 9;
    AcTypeData other = data;
    other.identity.callsign = "DLH2";
    other.radiusNm = 0.03;
    copyAcIdentity(ac, other);
    EXPECT_EQ(ac.identity.callsign, "DLH2");
    EXPECT_EQ(ac.radiusNm, 0.03);
    EXPECT_EQ(ac.objectId, 77u);
    EXPECT_EQ(ac.simStatus, SimStatus::active);
    EXPECT_EQ(ac.standNumber, 9);
}

TEST_F(AircraftRecordsTest, StaticIdsRunFromOneTo9999AndSkipIdsInUse) {
    EXPECT_EQ(engine->nextStaticId(), 1);
    // The counter holds the last id given out, so 9998 yields 9999 and the next call has to wrap.
    engine->staticIdCounter = 9998;
    EXPECT_EQ(engine->nextStaticId(), 9999);
    StaticAc held;
    held.acId = 1;
    engine->staticAcs.push_back(held);
    EXPECT_EQ(engine->nextStaticId(), 2) << "wraps past 9999 to 1, which is taken";
}

} // namespace
} // namespace vrn::test
