// The motion's rules one at a time, on an aircraft set up by hand: how reports are decoded into
// the queue, how legs are timed, the air and take-off values, and the stand manoeuvres' times.
#include "motion_test_support.h"

using namespace vrn;
using namespace vrn::test;

namespace {

// Fills only position, speed, time and altitude; true airspeed is the ground speed. A test that
// needs a vertical speed, a heading, a bank or the stopped flag sets it on the returned report.
PosReport lf_pos(LatLon at, double gs, EngineTick playTick, bool airborne = false, double alt = 0) {
    PosReport r;
    r.lat = at.latitude;
    r.lon = at.longitude;
    r.gs = gs;
    r.tas = gs;
    r.playTick = playTick;
    r.airborne = airborne;
    r.alt = alt;
    return r;
}

} // namespace

// Adds hand-made aircraft to the fixture's engine, so a rule can be tested without playing reports
// up to it. The clock stands still unless a test moves it with now(); the tests call the AcMotion
// methods themselves.
class MotionRulesTest : public MotionTest {
protected:
    // An active aircraft of the type, standing at the first report.
    LiveAc& aircraft(FlightPhase phase, std::vector<PosReport> reports, const std::string& type = "B738") {
        FlightInfo info;
        info.callsign = "TST1";
        info.icaoType = type;
        AcTypeData data = gf_aircraftTypeData(info);
        // Taken before the insertion, so the first aircraft gets 0x400000; the object id below is
        // taken after it and starts at 501. Both follow the number of aircraft, which keeps them
        // distinct when one test adds several.
        data.acId = 0x400000 + static_cast<std::int32_t>(engine->liveAcs.size());
        // These three values are filled in here, from the turn rate and the category, before the
        // aircraft is built from the data. The turn step starts at the plain turn rate; sharper
        // turns raise it later.
        data.turnStep = data.turnRate;
        data.maxClimbStep = gf_maxClimbStep(data.category);
        data.standSpeed = gf_standSpeed(data.category);
        LiveAc& ac = engine->liveAcs.emplace_back(reports.front(), data, 1000.0);
        ac.reports.assign(reports.begin(), reports.end());
        ac.objectId = 500 + static_cast<std::uint32_t>(engine->liveAcs.size());
        ac.simStatus = SimStatus::active;
        ac.phase = phase;
        // Every aircraft claims to come from taxi. A test whose rule depends on the phase before,
        // such as the towing one, has to overwrite this.
        ac.previousPhase = FlightPhase::taxi;
        ac.onGround = !reports.front().airborne;
        ac.lat = reports.front().lat;
        ac.lon = reports.front().lon;
        ac.alt = reports.front().alt;
        return ac;
    }
    // AcMotion is built anew for each report, as a handle on the engine and the aircraft. What has
    // to last from one report to the next, such as creepCount or stallStartTick, is therefore
    // checked on the LiveAc.
    void decode(LiveAc& ac, const PosReport& r) { AcMotion(*engine, ac).decodeExisting(r); }
    void now(EngineTick tick) { engine->engineTick = tick; }
};

TEST_F(MotionRulesTest, IdenticalReportIsDroppedInTheAirAndStopsOnTheGround) {
    const PosReport airborne = lf_pos(gf_at(0, 0), 250, 100, true, 5000);
    LiveAc& flying = aircraft(FlightPhase::flying, {airborne});
    flying.onGround = false;
    // Only the play tick differs, so the report carries no movement. In the air it must not enter
    // the queue, because a leg of no length would hold the aircraft still in flight.
    PosReport same = airborne;
    same.playTick = 200;
    decode(flying, same);
    EXPECT_EQ(flying.reports.size(), 1u);

    LiveAc& taxiing = aircraft(FlightPhase::taxi, {lf_pos(gf_at(0, 0), 10, 100)});
    // On the ground the same repetition means standing: the report is queued, but its 10 kt are
    // replaced by 0 and it is marked as stopped.
    PosReport still = lf_pos(gf_at(0, 0), 10, 200);
    decode(taxiing, still);
    ASSERT_EQ(taxiing.reports.size(), 2u);
    EXPECT_TRUE(taxiing.reports.back().stopped);
    EXPECT_EQ(taxiing.reports.back().gs, 0);

    // 10 m away: a stopped copy of the tail, one tick after it.
    LiveAc& creeping = aircraft(FlightPhase::taxi, {lf_pos(gf_at(0, 0), 10, 100)});
    // The new report's own tick 900, its 12 kt and its position are not used: the tail is at tick
    // 100, so the copy is due at 101 and keeps the tail's latitude.
    decode(creeping, lf_pos(gf_at(10, 0), 12, 900));
    ASSERT_EQ(creeping.reports.size(), 2u);
    EXPECT_TRUE(creeping.reports.back().stopped);
    EXPECT_EQ(creeping.reports.back().playTick, 101);
    EXPECT_DOUBLE_EQ(creeping.reports.back().lat, creeping.reports.front().lat);
}

TEST_F(MotionRulesTest, StoppedReportsAreTrimmedWhenTheAircraftMovesOn) {
    const struct {
        double newNorthM;
        std::size_t expected;
    } cases[] = {{15, 3}, {30, 4}}; // 15 m from the moving report 20 s older: the stopped tail goes
    for (const auto& c : cases) {
        // The stopped report lies 20 m to the side of the last moving one, so the new report is 25
        // m or 36 m from it, too far to pass as standing still.
        PosReport stopped = lf_pos(gf_at(0, -20), 0, 4000);
        stopped.stopped = true;
        LiveAc& ac = aircraft(FlightPhase::taxi,
                              {lf_pos(gf_at(-100, 0), 10, 1000), lf_pos(gf_at(0, 0), 10, 2000), stopped});
        decode(ac, lf_pos(gf_at(c.newNorthM, 0), 10, 5000));
        // Three reports are the two moving ones and the new one; four mean that the stopped tail
        // was kept as well, as it is when the new report is 30 m on.
        EXPECT_EQ(ac.reports.size(), c.expected) << c.newNorthM;
        EXPECT_FALSE(ac.reports.back().stopped);
    }
    // Every report stopped and the new one too: back to the head.
    PosReport a = lf_pos(gf_at(0, 0), 0, 1000);
    a.stopped = true;
    PosReport b = a;
    b.playTick = 1300;
    // Three standing reports at one place say no more than one does. The queue shrinks to its head
    // and the new report is added, which makes two however long the aircraft stands.
    LiveAc& ac = aircraft(FlightPhase::taxi, {a, b, b});
    PosReport c = a;
    c.playTick = 1600;
    decode(ac, c);
    EXPECT_EQ(ac.reports.size(), 2u);
}

TEST_F(MotionRulesTest, PushedBackAircraftWaitsUntilAReportMovesItOut) {
    LiveAc& ac = aircraft(FlightPhase::pushed_back, {lf_pos(gf_at(0, 0), 0, 100)});
    ac.radiusNm = 0.01;
    ac.pushedBackDistance = 900;
    ac.standNumber = 1;
    now(500);
    // 0.05 nm is 93 m from the aircraft and not yet enough to let it out. The report is dropped
    // and the wait is dated with the engine's tick 500, not with the report's 600.
    decode(ac, lf_pos(gf_at(0.05 * kMetresPerNm, 0), 5, 600));
    EXPECT_EQ(ac.reports.size(), 1u);
    EXPECT_TRUE(ac.stalled);
    EXPECT_EQ(ac.stallStartTick, 500);
    // At 0.055 nm, 102 m, the report is accepted. One accepted report has to undo the whole
    // waiting state: phase, stand number and stall flag change together, or the aircraft would
    // taxi while still tied to its stand.
    decode(ac, lf_pos(gf_at(0.055 * kMetresPerNm, 0), 5, 700));
    EXPECT_EQ(ac.reports.size(), 2u);
    EXPECT_EQ(ac.phase, FlightPhase::taxi);
    EXPECT_EQ(ac.standNumber, 0);
    EXPECT_FALSE(ac.stalled);
}

TEST_F(MotionRulesTest, ParkedAircraftCreepsLeavesOrIsRemovedByDistance) {
    PosReport parked = lf_pos(gf_at(0, 0), 0, 100);
    parked.stopped = true;
    LiveAc& ac = aircraft(FlightPhase::parked, {parked});
    ac.radiusNm = 0.02;
    ac.standNumber = 1;
    ac.standLat = parked.lat;
    ac.standLon = parked.lon;
    // Small drifts around a stand are common in position reports, so these four are dropped and
    // the aircraft stays parked. The creep count remembers them, although the queue does not.
    for (double metres : {60.0, 64.0, 68.0, 72.0}) {
        decode(ac, lf_pos(gf_at(metres, 0), 0, 200));
        EXPECT_EQ(ac.reports.size(), 1u) << metres;
        EXPECT_FALSE(ac.leavingStand);
    }
    // Four dropped reports leave a count of 3, so the count is not simply the number of
    // rejections.
    EXPECT_EQ(ac.creepCount, 3);
    // 110 m is far enough to leave: the report is queued behind the parked one and the stand is
    // told with mode 2.
    decode(ac, lf_pos(gf_at(110, 0), 3, 300));
    EXPECT_TRUE(ac.leavingStand);
    EXPECT_EQ(ac.reports.size(), 2u);
    EXPECT_EQ(stands->modes, std::vector<int>{2});

    // A second aircraft with a stand number of its own, because the first has already left. At 250
    // m the gap is too wide to drive, so it is taken out of the simulator instead, and the stand
    // gets mode 3. The modes list keeps growing through the test, hence {2, 3}.
    LiveAc& far = aircraft(FlightPhase::parked, {parked});
    far.standNumber = 2;
    far.standLat = parked.lat;
    far.standLon = parked.lon;
    decode(far, lf_pos(gf_at(250, 0), 3, 300));
    EXPECT_EQ(far.simStatus, SimStatus::removingfromsim);
    EXPECT_EQ(stands->modes, (std::vector<int>{2, 3}));
}

TEST_F(MotionRulesTest, LandingRollReportFarOffTheHeadingRestartsOrIsRejected) {
    for (bool extrapolating : {false, true}) {
        LiveAc& ac = aircraft(FlightPhase::taxi, {lf_pos(gf_at(0, 0), 60, 100)});
        ac.landingRoll = true;
        ac.heading = 0;
        // The aircraft is 20 m past its head report, so a restarted queue can be told from an
        // untouched one: the new head must have the aircraft's latitude, not the old report's.
        ac.lat = gf_at(20, 0).latitude;
        // The same report is handled in two ways. With extrapolation at 0 the queue restarts from
        // where the aircraft is; while it is extrapolating the report is refused and the old head
        // stays.
        ac.extrapolation = extrapolating ? 5 : 0;
        now(1000);
        // 160 degrees off the heading, seen from the head.
        decode(ac, lf_pos(gf_at(-100, 36), 30, 1200));
        if (extrapolating) {
            EXPECT_EQ(ac.reports.size(), 1u);
            EXPECT_EQ(ac.reports.front().playTick, 100);
        } else {
            ASSERT_EQ(ac.reports.size(), 2u);
            EXPECT_DOUBLE_EQ(ac.reports.front().lat, ac.lat);
            // One tick after now, so the new head is due on the next tick and the leg to the new
            // report begins at the aircraft's present place without a jump.
            EXPECT_EQ(ac.reports.front().playTick, 1001);
        }
    }
    // Below 150 degrees the queue stays as it is.
    LiveAc& ac = aircraft(FlightPhase::taxi, {lf_pos(gf_at(0, 0), 60, 100)});
    ac.landingRoll = true;
    // 100 m back and 100 m to the right is a bearing of 135 degrees, so the report is simply added
    // and the head keeps its tick 100.
    decode(ac, lf_pos(gf_at(-100, 100), 30, 1200));
    ASSERT_EQ(ac.reports.size(), 2u);
    EXPECT_EQ(ac.reports.front().playTick, 100);
}

TEST_F(MotionRulesTest, LandingRollDropsTheReportsThatANewOneLiesBehind) {
    const struct {
        const char* what;
        std::vector<double> queuedNorthM; // along the runway, the aircraft heading north
        double newNorthM;
        std::vector<double> afterNorthM;
    } cases[] = {
        {"ahead of the tail", {0, 100, 200}, 300, {0, 100, 200, 300}},
        {"behind the tail", {0, 100, 200}, 150, {0, 100, 150}},
        {"behind the last two", {0, 100, 200}, 50, {0, 50}},
        {"behind every report: the head stays", {0, 100}, -50, {0, -50}},
    };
    // An aircraft rolling out must not be sent back along the runway, so queued reports ahead of
    // the new one are dropped from the tail. With 0, 100 and 200 m queued and a new report at 50
    // m, 200 and 100 go and 0 stays. The head is kept even when the new report is behind it,
    // because the current leg starts there.
    for (const auto& c : cases) {
        std::vector<PosReport> queued;
        for (double north : c.queuedNorthM) {
            // The play ticks grow with the distance, 100, 200 and 300 for 0, 100 and 200 m, so the
            // queue is in time order, and the new report at 1000 is later than all of them.
            queued.push_back(lf_pos(gf_at(north, 0), 60, 100 + static_cast<std::int32_t>(north)));
        }
        LiveAc& ac = aircraft(FlightPhase::taxi, queued);
        ac.landingRoll = true;
        ac.heading = 0;
        decode(ac, lf_pos(gf_at(c.newNorthM, 0), 50, 1000));
        std::vector<double> after;
        for (const PosReport& r : ac.reports) {
            // Latitudes are turned back into whole metres north of the origin; without the
            // rounding the exact comparison of the vectors would fail on floating-point
            // remainders.
            after.push_back(std::round((r.lat - kOriginLat) * kMetresPerDegree));
        }
        EXPECT_EQ(after, c.afterNorthM) << c.what;
    }
}

TEST_F(MotionRulesTest, LegTimingRetimesWithinItsWindowAndNeverFliesAtZeroKnots) {
    LiveAc& ac = aircraft(FlightPhase::taxi, {lf_pos(gf_at(0, 0), 10, 100), lf_pos(gf_at(100, 0), 10, 2000)});
    ac.maxDelayTicks = 3000;
    now(1000);
    AcMotion motion(*engine, ac);
    // The request goes beyond what the window allows. With the report at 2000 and a maximum delay
    // of 3000 ticks it ends at 5000.
    motion.retimeNextReport(10000);
    EXPECT_EQ(ac.reports[1].playTick, 5000);
    // The window is counted from the report's current tick, which the first call has moved, so it
    // is put back before the other direction is tried.
    ac.reports[1].playTick = 2000;
    motion.retimeNextReport(-5000);
    EXPECT_EQ(ac.reports[1].playTick, 1000); // not before now

    // Speeds of +x and -x: at least 1 kt, so the leg time stays finite.
    ac.reports[0].gs = 10;
    ac.reports[1].gs = -10;
    // Speeds of 10 and -10 kt cancel out, and a leg time is distance over speed. The lower bound
    // of 1 kt keeps that division from running to infinity.
    EXPECT_DOUBLE_EQ(motion.speedBetweenReports(), 1.0);
    ac.reports[0].gs = 0;
    ac.reports[1].gs = 0;
    ac.reports[1].playTick = ac.reports[0].playTick; // same tick: 25 ticks
    // With no speed reported at either end, the speed comes from distance over time, and the time
    // is 0 here. Counting 25 ticks instead gives 0.054 nm x 360000 / 25, about 778 kt: large, but
    // finite.
    EXPECT_NEAR(motion.speedBetweenReports(),
                gf_reportDistanceNm(ac.reports[0], ac.reports[1]) * kTicksPerHour / 25, 1e-9);
}

TEST_F(MotionRulesTest, LateHeadGivesATwentyFiveTickLegAndLongitudeStepsTheShortWay) {
    PosReport h = lf_pos({10, 179.999}, 250, 100, true, 5000);
    PosReport n = lf_pos({10, -179.999}, 250, 900, true, 5000);
    LiveAc& ac = aircraft(FlightPhase::flying, {h, n});
    ac.onGround = false;
    now(5000); // the retime window ends at 1900
    AcMotion(*engine, ac).stepToNextReport();
    EXPECT_EQ(ac.reports.front().playTick, 5000); // due now: the steps spread over 25 ticks
    // The two points are 0.002 degrees apart across the date line. A plain subtraction would give
    // -359.998 degrees, a step of about 14 degrees a tick the wrong way round the world.
    EXPECT_NEAR(ac.lonStep, 0.002 / 25, 1e-12);
}

TEST_F(MotionRulesTest, PitchAndBankTargetsFollowRatesAndCategoryLimits) {
    const struct {
        const char* type;
        double vs;
        double targetDeg;
    } pitches[] = {{"B772", 0, -3}, {"B772", 2400, -11.8}, {"B772", -3000, 2.5}};
    for (const auto& c : pitches) {
        PosReport h = lf_pos(gf_at(0, 0), 250, 0, true, 5000);
        PosReport n = lf_pos(gf_at(8000, 0), 250, 1000, true, 5000);
        n.vs = c.vs;
        LiveAc& ac = aircraft(FlightPhase::flying, {h, n}, c.type);
        ac.onGround = false;
        ac.pitch = c.targetDeg * kDegToRad + 1; // far from the target: the step is the rate limit
        AcMotion(*engine, ac).airStep();
        EXPECT_NEAR(ac.pitchStep, -0.005 * kDegToRad, 1e-12) << c.vs;
        // One thousandth of a radian from the target, the leg's 1000 ticks need only 1e-6 a tick,
        // far below the rate limit of 0.005 degrees, so the step is the remaining angle spread
        // over the leg.
        ac.pitch = c.targetDeg * kDegToRad + 1e-3;
        AcMotion(*engine, ac).airStep();
        EXPECT_NEAR(ac.pitchStep, -1e-3 / 1000, 1e-12) << c.vs;
    }
    const struct {
        const char* type;
        double limitDeg;
        double rateDeg;
    } banks[] = {{"C172", 40, 0.035}, {"B772", 20, 0.015}};
    for (const auto& c : banks) {
        LiveAc& ac = aircraft(FlightPhase::flying, {lf_pos(gf_at(0, 0), 250, 0, true, 5000)}, c.type);
        AcMotion motion(*engine, ac);
        // The 50 degrees asked for are beyond both limits, and 10 ticks are too few to get there,
        // so the first step is the category's rate. A positive request gives a negative bank.
        motion.setBankStep(50 * kDegToRad, 10);
        EXPECT_NEAR(ac.bankStep, -c.rateDeg * kDegToRad, 1e-12);
        // Just short of the limit the step has to shrink: 1e-6 rad over the 10 ticks is 1e-7 a
        // tick, which ends on the limit instead of passing it.
        ac.bank = -c.limitDeg * kDegToRad + 1e-6;
        motion.setBankStep(50 * kDegToRad, 10);
        EXPECT_NEAR(ac.bankStep, -1e-7, 1e-12); // the bank stops at the limit
    }
}

TEST_F(MotionRulesTest, ApproachDescentRateFollowsTheReportsAndTheQnh) {
    const struct {
        std::int32_t qnh;
        double heightAboveGround;
        double rate;
    } cases[] = {{1013, 500, -698.5}, {1030, 500, -800.5}, {995, 500, -601}, {1030, 100, -600}};
    for (const auto& c : cases) {
        PosReport h = lf_pos(gf_at(0, 0), 140, 0, true, 600);
        h.vs = -700;
        LiveAc& ac = aircraft(FlightPhase::flying, {h, h});
        ac.heightAboveGround = c.heightAboveGround;
        // The QNH is a global that outlives the test, hence the reset to 1013 after the loop. The
        // checks are EXPECTs, which do not return early, so a failing row still reaches the reset.
        g_engineQnh = c.qnh;
        EXPECT_DOUBLE_EQ(AcMotion(*engine, ac).approachDescentRate(), c.rate) << c.qnh;
    }
    g_engineQnh = 1013;
}

TEST_F(MotionRulesTest, LowAircraftTurnToTheReportedHeading) {
    const struct {
        const char* what;
        bool ownHeading;
        double heightAboveGround;
        bool approach;
        bool followed;
    } cases[] = {{"low", true, 500, false, true},
                 {"above 1000 ft", true, 1500, false, false},
                 {"on approach below 2000 ft", true, 1500, true, true},
                 {"on approach above 2000 ft", true, 2500, true, false},
                 {"no heading reported", false, 500, false, false}};
    for (const auto& c : cases) {
        PosReport h = lf_pos(gf_at(0, 0), 160, 0, true, 3000);
        // The leg runs due north and the aircraft already points north, so the course of the leg
        // asks for no turn. A heading step can only come from the reported 0.5 rad, spread over
        // the leg's 1000 ticks.
        PosReport n = lf_pos(gf_at(4000, 0), 160, 1000, true, 3000);
        n.hasHeading = c.ownHeading;
        n.trueHeading = 0.5;
        n.bank = -0.1;
        LiveAc& ac = aircraft(FlightPhase::flying, {h, n});
        ac.onGround = false;
        ac.heading = 0;
        ac.heightAboveGround = c.heightAboveGround;
        ac.approach = c.approach;
        now(0);
        AcMotion(*engine, ac).airStep();
        // Without a heading of its own it turns towards the report after next: none here.
        EXPECT_NEAR(ac.headingStep, c.followed ? 0.5 / 1000 : 0.0, 1e-12) << c.what;
    }
}

TEST_F(MotionRulesTest, FlareStagesStepDownAndCutTheThrottleAtTenFeet) {
    const struct {
        std::int32_t stage;
        double heightAboveGround; // over a CG 10 ft above the ground
        std::int32_t stageAfter;
        double altStep;
        double headRate;
        std::int32_t throttle;
    } cases[] = {{0, 41, 0, 0.2, -700, 1},    {0, 40, 1, -0.1, -601, 1},  {1, 31, 1, 0.2, -700, 1},
                 {1, 30, 2, -0.075, -450, 1}, {2, 21, 2, 0.2, -700, 1},   {2, 20, 3, -0.05, -300, 0},
                 {3, 14, 3, 0.2, -700, 1},    {3, 13, 4, -0.025, -150, 1}};
    for (const auto& c : cases) {
        PosReport h = lf_pos(gf_at(0, 0), 140, 0, true, kFieldFt + 50);
        h.vs = -700;
        LiveAc& ac = aircraft(FlightPhase::flying, {h, h});
        ac.onGround = false;
        ac.approach = true;
        ac.cgHeightFt = 10;
        ac.flareStage = c.stage;
        ac.heightAboveGround = c.heightAboveGround;
        // A climb of 0.2 stands in for a value the flare would not choose: where no stage begins
        // it must come through unchanged. A new stage overwrites it with feet per tick; -450
        // ft/min over 6000 ticks a minute is -0.075.
        ac.altStep = 0.2;
        // The throttle is set again for every row, so the last row shows that the stage at 3 ft
        // leaves it alone; the cut belongs to the stage that begins at 10 ft.
        ac.throttleIndex = 1;
        AcMotion(*engine, ac).flareTick();
        EXPECT_EQ(ac.flareStage, c.stageAfter) << c.stage << " at " << c.heightAboveGround;
        EXPECT_DOUBLE_EQ(ac.altStep, c.altStep) << c.stage << " at " << c.heightAboveGround;
        EXPECT_DOUBLE_EQ(ac.reports.front().vs, c.headRate) << c.stage << " at " << c.heightAboveGround;
        EXPECT_EQ(ac.throttleIndex, c.throttle) << c.stage << " at " << c.heightAboveGround;
    }
}

TEST_F(MotionRulesTest, ApproachConfigurationOnlyNearTheParkAirport) {
    setParkAirport();
    // One distance on each side of the 10 nm limit, with height and descent the same, so that only
    // the distance to the park airport decides.
    for (double milesOut : {8.0, 12.0}) {
        PosReport h = lf_pos(gf_at(-milesOut * kMetresPerNm, 0), 160, 0, true, 2100);
        h.vs = -800;
        LiveAc& ac = aircraft(FlightPhase::flying, {h, h});
        ac.heightAboveGround = 2000;
        ac.standNumber = 2;
        // The fake link gathers the events of both rounds. Without the clearing, the flaps event
        // of the 8 nm aircraft would stay in the list for the second one.
        link.clientEvents.clear();
        AcMotion(*engine, ac).airborneConfiguration();
        const bool flaps3 =
            std::any_of(link.clientEvents.begin(), link.clientEvents.end(), [&](const auto& e) {
                return e.objectId == ac.objectId && e.eventId == evFlapsSet && e.data == 16383;
            });
        EXPECT_EQ(ac.approach, milesOut < 10) << milesOut;
        EXPECT_EQ(flaps3, milesOut < 10);
        // Starting the approach also gives up the stand number the aircraft came with; outside the
        // limit it is kept.
        EXPECT_EQ(ac.standNumber, milesOut < 10 ? 0 : 2);
    }
    // A Light at 2000 ft is still in the climb branch.
    PosReport h = lf_pos(gf_at(-8 * kMetresPerNm, 0), 100, 0, true, 2100);
    h.vs = -800;
    // Position, height and descent are those of the 8 nm case above, so the difference in outcome
    // comes from the type alone.
    LiveAc& light = aircraft(FlightPhase::flying, {h, h}, "C172");
    light.heightAboveGround = 2000;
    AcMotion(*engine, light).airborneConfiguration();
    EXPECT_FALSE(light.approach);
}

TEST_F(MotionRulesTest, HeavyTakeOffCountsRotationClimbStagesAndGear) {
    LiveAc& ac =
        aircraft(FlightPhase::taxi, {lf_pos(gf_at(0, 0), 150, 0), lf_pos(gf_at(500, 0), 160, 400)}, "B772");
    ac.altStep = 1.0;
    AcMotion motion(*engine, ac);
    motion.startTakeOffRoll();
    // The tick counts below all build on these 250 rotation ticks, so the test stops here if they
    // differ.
    ASSERT_EQ(ac.rotationTicks, 250);
    EXPECT_EQ(ac.phase, FlightPhase::take_off);
    // The height above ground is set by hand and stays at 100 ft while takeOffTick raises the
    // altitude, which holds the phase at take_off until the test allows the change.
    ac.heightAboveGround = 100;
    std::vector<double> climbs;
    int gearTick = -1;
    for (int tick = 1; tick <= 600; ++tick) {
        const double before = ac.alt;
        // Noting the number of events before the tick means that only those sent during it are
        // searched, which ties the gear event to its tick. A later gear-up would overwrite
        // gearTick, so the 550 below also shows that it is not repeated.
        const std::size_t events = link.clientEvents.size();
        motion.takeOffTick();
        climbs.push_back(ac.alt - before);
        for (std::size_t i = events; i < link.clientEvents.size(); ++i) {
            if (link.clientEvents[i].eventId == evGearSet && link.clientEvents[i].data == 0) {
                gearTick = tick;
            }
        }
    }
    EXPECT_FALSE(ac.onGround);
    // Ranges are half open and start at 0, so element 250 is the climb of tick 251. Each climb is
    // a difference of two altitudes and may miss the exact step by a rounding error, hence the
    // tolerance.
    const auto count = [&](int from, int to, double value) {
        return std::count_if(climbs.begin() + from, climbs.begin() + to,
                             [&](double c) { return std::fabs(c - value) < 1e-12; });
    };
    EXPECT_EQ(count(0, 250, 0.0), 250);   // 249 rotation ticks and one without climb
    EXPECT_EQ(count(250, 349, 0.1), 99);  // altStep / 10
    EXPECT_EQ(count(349, 449, 0.2), 100); // altStep / 5
    EXPECT_EQ(count(449, 549, 0.5), 100); // altStep / 2
    EXPECT_EQ(gearTick, 550);
    EXPECT_EQ(ac.phase, FlightPhase::take_off); // not yet 800 ft above ground
    ac.heightAboveGround = 900;
    // The end of the phase depends on more than the height, so the loop waits for it, but gives up
    // after 600 ticks instead of hanging.
    for (int tick = 0; tick < 600 && ac.phase == FlightPhase::take_off; ++tick) {
        motion.takeOffTick();
    }
    EXPECT_EQ(ac.phase, FlightPhase::flying);
    // Nose up is negative, so the pitch must have reached the climb pitch or gone beyond it.
    EXPECT_LE(ac.pitch, ac.climbPitch);
}

TEST_F(MotionRulesTest, AheadOfUserWindowsByIndex) {
    link.userState = {};
    engine->userStateCopy.latitude = kOriginLat;
    engine->userStateCopy.longitude = kOriginLon;
    engine->userStateCopy.altitude = 5000;
    const struct {
        double offTrackFt;
        bool index0;
        bool index1;
    } cases[] = {{300, true, true}, {800, false, true}};
    for (const auto& c : cases) {
        // 2 nm ahead of the user on the same track (north), 500 ft above.
        const LatLon at = gf_at(2 * kMetresPerNm, c.offTrackFt * 0.3048);
        EXPECT_EQ(gf_aheadOfUser(*engine, at.latitude, at.longitude, 5500, 0, 0), c.index0) << c.offTrackFt;
        EXPECT_EQ(gf_aheadOfUser(*engine, at.latitude, at.longitude, 5500, 0, 1), c.index1) << c.offTrackFt;
    }
    // Flying towards the user: not ahead of it.
    const LatLon at = gf_at(2 * kMetresPerNm, 0);
    EXPECT_FALSE(gf_aheadOfUser(*engine, at.latitude, at.longitude, 5500, kPi, 1));
    LiveAc& ac = aircraft(FlightPhase::flying, {lf_pos(at, 250, 0, true, 5500)});
    ac.heading = 0;
    // Straight ahead on the user's own track even the narrower window of index 0 applies, and the
    // aircraft is marked for removal rather than erased at once.
    EXPECT_TRUE(gf_removeIfAheadOfUser(*engine, ac, 0));
    EXPECT_EQ(ac.simStatus, SimStatus::removingfromsim);
}

TEST_F(MotionRulesTest, StandManoeuvreTimes) {
    // A Heavy pushing back from a stand of radius 0.02 nm: 0.05 nm at 3 kt is 6000 ticks.
    PosReport parked = lf_pos(gf_at(0, 0), 0, 100);
    parked.stopped = true;
    LiveAc& heavy = aircraft(FlightPhase::parked, {parked}, "B772");
    heavy.standNumber = 1;
    heavy.standLat = parked.lat;
    heavy.standLon = parked.lon;
    now(100);
    AcMotion(*engine, heavy).pushBack();
    ASSERT_EQ(heavy.reports.size(), 4u);
    // The push begins at the engine's tick 100, so its end is due at 100 + 6000. The distance is
    // 2.5 times the stand's radius.
    EXPECT_EQ(heavy.reports[2].playTick, 6100);
    EXPECT_NEAR(gf_reportDistanceNm(heavy.reports[0], heavy.reports[2]), 0.05, 1e-9);
    EXPECT_EQ(heavy.phase, FlightPhase::pushing_back);

    // The drive onto a stand: 10 m at 5 kt is 389 ticks; 1 m gives the minimum of 100.
    for (const auto& [metres, ticks] : {std::pair{10.0, 389}, std::pair{1.0, 100}}) {
        LiveAc& ac = aircraft(FlightPhase::parking, {lf_pos(gf_at(-metres, 60), 5, 1000)}, "C172");
        // Stand numbers count from 1 and the list from 0, so stand 2 is element 1. It lies 60 m
        // east of the origin, which makes the start points exactly the given metres south of it.
        const StandView& stand = stands->stands[1];
        AcMotion(*engine, ac).drive2Stand(StandPick{2, stand.lat, stand.lon, 0, false});
        ASSERT_EQ(ac.reports.size(), 3u);
        // 10 m are 0.0054 nm, and at 5 kt that takes 388.8 ticks, rounded to 389. For 1 m the sum
        // gives 39, which would be a visible jerk, so 100 are used. The stopped report follows 50
        // ticks later.
        EXPECT_EQ(ac.reports[1].playTick, 1000 + ticks) << metres;
        EXPECT_EQ(ac.reports[2].playTick, 1000 + ticks + 50);
        EXPECT_TRUE(ac.reports[2].stopped);
    }

    // The queue runs out 1.5 m from the stand: parked; 3 m: back to taxi.
    for (const auto& [metres, phase] :
         {std::pair{1.5, FlightPhase::parked}, std::pair{3.0, FlightPhase::taxi}}) {
        LiveAc& ac = aircraft(FlightPhase::parking, {lf_pos(gf_at(-metres, 60), 0, 1000)});
        ac.standNumber = 2;
        ac.standLat = stands->stands[1].lat;
        ac.standLon = stands->stands[1].lon;
        AcMotion(*engine, ac).checkArrivalAtStand();
        EXPECT_EQ(ac.phase, phase) << metres;
        // An arrival marks the stand as taken. Left like that, the next round would find it
        // occupied and remove its aircraft instead of testing the distance.
        stands->stands[1].occupied = false;
    }
}

TEST_F(MotionRulesTest, ArrivalAtAnOccupiedStandRemovesTheNewcomerOnceAndKeepsTheMark) {
    LiveAc& ac = aircraft(FlightPhase::parking, {lf_pos(gf_at(0, 60), 0, 100)});
    ac.standNumber = 2;
    ac.standLat = stands->stands[1].lat;
    ac.standLon = stands->stands[1].lon;
    stands->stands[1].occupied = true;
    now(200);
    // The only report, due at 100, is behind the clock at 200, so the queue has run out and the
    // ordinary step leads to the arrival check.
    AcMotion(*engine, ac).nextPosMain();
    EXPECT_EQ(ac.simStatus, SimStatus::removingfromsim);
    EXPECT_EQ(engine->removalQueue.size(), 1u);
    // The mark belongs to the aircraft already standing there. Clearing it with the newcomer's
    // removal would offer the stand to others while it is in use.
    EXPECT_TRUE(stands->stands[1].occupied);
}

TEST_F(MotionRulesTest, TowedCountsFromTheParkedReportAWeekAhead) {
    const struct {
        std::int32_t standingTicks;
        bool towed;
    } cases[] = {{100000, true}, {400000, false}}; // a Heavy's window is one hour
    for (const auto& c : cases) {
        now(500000);
        // A parked report is dated a week ahead, 7 x 24 x 360000 = 60480000 ticks, so that it does
        // not fall due while the aircraft stands. The arrival is found by taking the week off
        // again: 100000 ticks are about 17 minutes, 400000 about 67.
        PosReport parked = lf_pos(gf_at(0, 0), 0, 500000 - c.standingTicks + 60480000);
        parked.stopped = true;
        LiveAc& ac = aircraft(FlightPhase::parked, {parked}, "B772");
        ac.previousPhase = FlightPhase::parking;
        ac.landed = true;
        ac.extrapolation = 1;
        ac.standLat = parked.lat;
        ac.standLon = parked.lon;
        PosReport leaving = lf_pos(gf_at(150, 0), 3, 500100);
        AcMotion(*engine, ac).leaveStand(leaving);
        EXPECT_EQ(ac.towed, c.towed) << c.standingTicks;
        EXPECT_FALSE(ac.landed);
        // Still dated a week ahead, the head would hold the aircraft on the stand; one tick after
        // now lets the leg to the leaving report begin.
        EXPECT_EQ(ac.reports.front().playTick, 500001); // made due
        EXPECT_EQ(ac.extrapolation, 0);
    }
}

TEST_F(MotionRulesTest, ASharpSlowTurnAfterALongLegGetsAMidpointInsteadOfACurve) {
    const struct {
        const char* what;
        double turnDeg;
        double legM;
        double gs;
        std::int32_t legTicks; // from the head's play tick to the next report's
        bool midpoint;
    } cases[] = {{"sharp, long, slow and late", 60, 100, 10, 1000, true},
                 {"a gentle turn", 40, 100, 10, 1000, false},
                 {"a short leg", 60, 40, 10, 1000, false},
                 {"a fast one", 60, 100, 50, 1000, false},
                 {"the next report soon", 60, 100, 10, 500, false},
                 {"the next report before the head", 60, 100, 10, -100, false}};
    for (const auto& c : cases) {
        const LatLon corner = gf_at(c.legM, 0);
        // The third report lies 50 m beyond the corner, turned from north by the row's angle, so
        // that the turn at the corner is exactly turnDeg.
        const LatLon beyond =
            gf_at(c.legM + 50 * std::cos(c.turnDeg * kDegToRad), 50 * std::sin(c.turnDeg * kDegToRad));
        LiveAc& ac = aircraft(FlightPhase::taxi,
                              {lf_pos(gf_at(0, 0), c.gs, 1000), lf_pos(corner, c.gs, 1000 + c.legTicks),
                               lf_pos(beyond, c.gs, 5000)});
        ac.heading = 0;
        now(1000);
        AcMotion(*engine, ac).nextPosGround();
        EXPECT_EQ(ac.curve.active(), !c.midpoint) << c.what;
        if (c.midpoint) {
            // The midpoint is added to the three reports and nothing is dropped. It halves the
            // leg, so the aircraft first drives straight and the curve begins closer to the
            // corner.
            ASSERT_EQ(ac.reports.size(), 4u) << c.what;
            EXPECT_NEAR((ac.reports[1].lat - kOriginLat) * kMetresPerDegree, c.legM / 2, 0.01) << c.what;
        } else {
            EXPECT_EQ(ac.reports.size(), 2u) << c.what << ": the corner became the curve's control point";
        }
    }
}

TEST_F(MotionRulesTest, TurnsOverFortyFiveDegreesSpeedUpTheTurnRate) {
    const struct {
        double turnDeg;
        double legM;
        double factor; // 0: the leg's time over the turn's, which is smaller than the turn's cap
        std::int32_t limits;
    } cases[] = {{60, 500, 2, 1000}, {120, 500, 3, 2000}, {90, 50, 0, 2000}};
    for (const auto& c : cases) {
        LiveAc& ac =
            aircraft(FlightPhase::taxi, {lf_pos(gf_at(0, 0), 10, 0), lf_pos(gf_at(c.legM, 0), 10, 90000)});
        ac.turnToBearing = true;
        ac.standTurnDeg = c.turnDeg;
        ac.maxAdvanceTicks = 1000;
        ac.maxDelayTicks = 1000;
        now(0);
        AcMotion(*engine, ac).retimeGroundReport();
        // The leg's time comes from its length at 10 kt, not from the play ticks: 500 m take about
        // 9719 ticks and 50 m about 972. On the short leg there is less to gain, and the ratio to
        // the turn's time sets the factor.
        const double legTicks =
            std::round(gf_reportDistanceNm(ac.reports[0], ac.reports[1]) * kTicksPerHour / 10);
        const double turnTicks = std::max(std::round(c.turnDeg / ac.turnRate / 100), 1.0);
        const double factor = c.factor > 0 ? c.factor : legTicks / turnTicks;
        // Checks the row itself: were the ratio above the cap, the cap would decide and the third
        // row would no longer test what it is for.
        ASSERT_LT(factor, std::min(c.turnDeg, 90.0) / 30 + 1e-9);
        EXPECT_NEAR(ac.turnStep, ac.turnRate * factor, 1e-12) << c.turnDeg;
        EXPECT_EQ(ac.maxAdvanceTicks, c.limits) << c.turnDeg;
        EXPECT_EQ(ac.maxDelayTicks, c.limits) << c.turnDeg;
    }
}

TEST_F(MotionRulesTest, LandingRollSlowsOnTheRunwayAndExitsWhenItTurnsOff) {
    const struct {
        const char* type;
        double headingDeg; // off the touchdown heading
        double gs;
        bool rolling;
        bool levers; // idled (never for Light aircraft)
        std::int32_t flaps;
    } cases[] = {{"B738", 40, 30, false, true, 0},
                 {"C172", 40, 30, false, false, 0},
                 {"B738", 5, 80, true, true, 1},
                 {"C172", 5, 80, true, false, 1},
                 {"B738", 5, 100, true, false, 3}};
    // Turning 40 degrees off the touchdown heading ends the roll at once, with the flaps fully in.
    // Still on the runway, 80 kt is slow enough to bring the flaps to 1 and the spoilers in, while
    // at 100 kt nothing changes yet.
    for (const auto& c : cases) {
        LiveAc& ac =
            aircraft(FlightPhase::taxi,
                     {lf_pos(gf_at(0, 0), c.gs, 100), lf_pos(gf_at(100, 100), c.gs - 10, 900)}, c.type);
        ac.landingRoll = true;
        ac.touchdownHeading = 0;
        ac.heading = c.headingDeg * kDegToRad;
        ac.flapsIndex = 3;
        // Requests and events add up over the rows; without clearing them, the levers of the first
        // row would be found again for the Light aircraft in the second.
        link.requests.clear();
        link.clientEvents.clear();
        AcMotion(*engine, ac).groundStep();
        const std::string row = std::string(c.type) + " " + std::to_string(c.gs);
        EXPECT_EQ(ac.landingRoll, c.rolling) << row;
        const bool levers = std::any_of(link.requests.begin(), link.requests.end(), [](const auto& r) {
            return r.kind == FakeSimLink::Request::Kind::levers;
        });
        EXPECT_EQ(levers, c.levers) << row;
        EXPECT_EQ(ac.flapsIndex, c.flaps) << row;
        const bool spoilersIn =
            std::any_of(link.clientEvents.begin(), link.clientEvents.end(),
                        [](const auto& e) { return e.eventId == evSpoilersSet && e.data == 0; });
        EXPECT_EQ(spoilersIn, c.flaps != 3) << row;
    }
}

TEST_F(MotionRulesTest, AStepThatCannotBeMadeIsLoggedPassedOnAndEndsInOneRemoval) {
    PosReport h = lf_pos(gf_at(0, 0), 250, 0, true, 5000);
    PosReport n = lf_pos(gf_at(1000, 0), 250, 400, true, 5000);
    LiveAc& ac = aircraft(FlightPhase::flying, {h, n});
    ac.onGround = false;
    // A value outside the enum makes the lookup by category throw out_of_range. The text searched
    // for in the log is the one Microsoft's standard library gives that exception, so the check is
    // tied to it.
    ac.category = static_cast<AcCategory>(9); // no table knows it
    EXPECT_THROW(AcMotion(*engine, ac).nextPosMain(), std::out_of_range);
    EXPECT_NE(logText().find("==> nextPosMain: invalid unordered_map<K, T> key"), std::string::npos);

    // Through the tick: one warning of the step handler and a removal, not a warning a tick.
    ac.reports.assign({h, n});
    for (int i = 0; i < 5; ++i) {
        engine->tick();
    }
    // Once the aircraft is being removed it is no longer stepped, so the four further ticks do not
    // run into the same error again.
    EXPECT_EQ(engine->liveAcs.front().simStatus, SimStatus::removingfromsim);
    const std::string log = logText();
    std::size_t warnings = 0;
    // The searched text includes the handler's name, so the line nextPosMain writes for the same
    // error is not counted. Each search starts one character after the last hit, or it would find
    // that hit for ever.
    for (std::size_t at = log.find("updateLiveAc: invalid"); at != std::string::npos;
         at = log.find("updateLiveAc: invalid", at + 1)) {
        ++warnings;
    }
    EXPECT_EQ(warnings, 1u);
}
