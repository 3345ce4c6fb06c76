// Report sequences played tick by tick on a fresh engine: the phases they pass, the commands the
// aircraft gets, and that every tick moves it smoothly within its attitude bounds.
#include "motion_test_support.h"

using namespace vrn;
using namespace vrn::test;

namespace {

// The scenarios with one aircraft use this id; the one with thirty flights counts on from it, kId
// to kId + 29.
constexpr std::int32_t kId = 0x4840D6;

// In the legs below the values are seconds, knots, height in feet with -1 for on the ground,
// vertical speed in ft/min and heading in degrees; a sixth value marks a stopped report.
std::vector<Leg> lf_repeat(int count, Leg leg) {
    return std::vector<Leg>(static_cast<std::size_t>(count), leg);
}

// Keeps the order of the parts, which is the order in time. A single leg in double braces becomes
// a part of its own, so straight stretches and turns can be written side by side.
std::vector<Leg> lf_join(std::initializer_list<std::vector<Leg>> parts) {
    std::vector<Leg> legs;
    for (const auto& part : parts) {
        legs.insert(legs.end(), part.begin(), part.end());
    }
    return legs;
}

} // namespace

TEST_F(MotionTest, LevelFlightWithATurnBanksWithinItsLimit) {
    const auto legs = lf_join({lf_repeat(4, {10, 250, 5000, 0, 0}),
                               {{10, 250, 5000, 0, 45}},
                               lf_repeat(4, {10, 250, 5000, 0, 90})});
    // The legs last 10 s, 1000 ticks each, and the playing ends eight legs after the first report,
    // before the queue has run dry for long.
    play(kId, script(kId, gf_at(-20000, 0), 1000, legs), 1000 + 8 * 1000);
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(phaseOrder(), std::vector<FlightPhase>{FlightPhase::flying});
    checkMotion(live(kId));
    // The largest bank by size, whatever its sign, because a turn to the right gives a negative
    // one.
    const double maxBank =
        std::max_element(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) {
            return std::fabs(a.bank) < std::fabs(b.bank);
        })->bank;
    EXPECT_GT(std::fabs(maxBank), 5 * kDegToRad);
    EXPECT_NEAR(samples.back().heading, kPi / 2, 5 * kDegToRad);
    EXPECT_TRUE(sent(evLandingLightsSet, 1)); // below 10000 ft every light is on
}

TEST_F(MotionTest, AFlightAcrossThePoleKeepsItsSpeedAndCourse) {
    // North along the 0 meridian at 480 kt, over the pole, south along the 180 meridian.
    std::vector<LiveAcReport> reports;
    for (int i = 0; i < 10; ++i) {
        // At 480 kt each report is 1.33 nm further on. The fifth lies 0.67 nm before the pole and
        // the sixth 0.67 nm behind it, so one leg crosses the pole halfway, where the longitude
        // changes by 180 degrees at once.
        const double toPoleNm = 6 - 480.0 * 10 * i / 3600;
        const LatLon at = toPoleNm >= 0 ? LatLon{90 - toPoleNm / 60, 0} : LatLon{90 + toPoleNm / 60, 180};
        reports.push_back(
            air(kId, 1000.0 + 10 * i, 1000 + 1000 * i, at, 30000, 480, 0, toPoleNm >= 0 ? 0 : 180));
    }
    play(kId, reports, 1000 + 8 * 1000);
    // Makes sure there is something to judge: with few samples, the two maxima below would stay
    // near 0 and pass.
    ASSERT_GT(samples.size(), 6000u);
    const double perTickNm = 480.0 / kTicksPerHour;
    double fastest = 0;
    double worstOffCourseDeg = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const Sample& a = samples[i - 1];
        const Sample& b = samples[i];
        // Samples that are not one tick apart are skipped, since the way covered in several ticks
        // would look like excess speed.
        if (b.tick != a.tick + 1) {
            continue;
        }
        fastest = std::max(fastest, gf_distanceNm({a.lat, a.lon}, {b.lat, b.lon}) / perTickNm);
        // Along a meridian the true course is north before the pole and south after it; on the
        // pole itself it has none.
        const double course = std::fabs(b.lon) < 90 ? 0.0 : kPi;
        // Within 0.01 nm of the pole the meridians are so close that a tiny offset turns the true
        // course by any angle, so the heading is not judged there.
        if (b.lat < 90 - 0.01 / 60) {
            worstOffCourseDeg = std::max(worstOffCourseDeg, gf_angleDiffDeg(b.heading, course));
        }
    }
    EXPECT_LT(fastest, 1.1) << "times the reported speed";
    EXPECT_LT(worstOffCourseDeg, 1);
}

TEST_F(MotionTest, AircraftCreatedLateStartWhereTheirReportsAreNotBehind) {
    // Thirty flights reported at once: their creations go out one per 50 ticks, the last some
    // seventeen seconds after its first report was due, more than a late leg can absorb.
    constexpr int kFlights = 30;
    std::vector<std::vector<LiveAcReport>> flights;
    for (int k = 0; k < kFlights; ++k) {
        // Each flight starts 2 km east of the one before, and all have their first report at the
        // same tick, so the creations have to queue.
        auto reports = script(kId + k, gf_at(-20000, 2000.0 * k), 1000, lf_repeat(30, {5, 250, 5000, 0, 0}));
        for (LiveAcReport& r : reports) {
            r.flightInfo.callsign = "KLM" + std::to_string(100 + k);
        }
        flights.push_back(std::move(reports));
    }
    std::vector<std::size_t> fed(kFlights, 0);
    std::map<std::int32_t, LatLon> shown; // where the simulator shows each object, from its creation
    std::set<std::int32_t> moved;
    double fastest = 0; // a tick's step over the reported speed's
    const double perTickNm = 250.0 / kTicksPerHour;
    while (engine->engineTick.load() < 12000) {
        const EngineTick now = engine->engineTick.load();
        for (int k = 0; k < kFlights; ++k) {
            auto& reports = flights[static_cast<std::size_t>(k)];
            std::size_t& next = fed[static_cast<std::size_t>(k)];
            // The first two reports are handed over at once, so that the aircraft can be created;
            // the rest arrive 20 s, 2000 ticks, before they are due, as a live feed with a delay
            // would bring them.
            while (next < reports.size() && (next < 2 || reports[next].pos.playTick - 2000 <= now)) {
                apply(reports[next++]);
            }
        }
        const std::size_t before = link.creations.size();
        tickWithGround();
        // The test plays the simulator's part: every creation sent in this tick is answered with
        // an object id, made from its place in the list so that no two are the same.
        for (std::size_t c = before; c < link.creations.size(); ++c) {
            const CreateRequest& request = link.creations[c];
            link.simulate({kObject + static_cast<std::uint32_t>(c),
                           static_cast<std::uint32_t>(request.aircraftId), 0, SimEventKind::liveCreated, 0,
                           5000});
            // The first step is measured from where the object was created. If the aircraft then
            // started from an older report, the jump would show here.
            shown[request.aircraftId] = {request.initPos.latitude, request.initPos.longitude};
        }
        for (const LiveAc& ac : engine->liveAcs) {
            if (ac.simStatus != SimStatus::active) {
                continue;
            }
            LatLon& at = shown.at(ac.acId);
            // At 250 kt a tick covers about 1.3 m, so the bound of 3 below allows steps of nearly
            // 4 m: room for catching up, but not for a leap.
            fastest = std::max(fastest, gf_distanceNm(at, {ac.lat, ac.lon}) / perTickNm);
            at = {ac.lat, ac.lon};
            moved.insert(ac.acId);
        }
    }
    // Without this the speed check could pass simply because some flights never became active.
    EXPECT_EQ(moved.size(), static_cast<std::size_t>(kFlights));
    EXPECT_LT(fastest, 3) << "times the reported speed in one tick";
}

TEST_F(MotionTest, ClimbRaisesTheNoseAndCleansUpAboveTheField) {
    const auto legs = lf_repeat(10, {10, 200, 0, 2000, 0});
    auto reports = script(kId, gf_at(-20000, 0), 1000, legs);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        // The legs give a height of 0, so the altitudes are written in here: 2000 ft/min for 10 s
        // is 333 ft a report, in step with the reported vertical speed.
        reports[i].pos.alt = kFieldFt + 2000 + 333.0 * static_cast<double>(i);
    }
    play(kId, reports, 1000 + 9 * 1000);
    ASSERT_FALSE(samples.empty());
    checkMotion(live(kId));
    EXPECT_GT(samples.back().alt, samples.front().alt + 2000);
    // -3 degrees less 2000 / 600 x 2.2 degrees, the pitch moving at most its rate.
    EXPECT_NEAR(samples.back().pitch, (-3 - 2000.0 / 600 * 2.2) * kDegToRad, 0.5 * kDegToRad);
    EXPECT_TRUE(sent(evGearSet, 0));
    EXPECT_TRUE(sent(evFlapsSet, 0));
}

TEST_F(MotionTest, TakeOffRunRotatesLeavesTheGroundAndClimbs) {
    const auto legs =
        lf_join({lf_repeat(4, {10, 10, -1, 0, 0}),
                 {{10, 45, -1, 0, 0}, {10, 90, -1, 0, 0}, {10, 130, -1, 0, 0}, {10, 150, -1, 0, 0}},
                 {{10, 160, 300, 2500, 0},
                  {10, 170, 700, 2500, 0},
                  {10, 180, 1100, 2500, 0},
                  {10, 190, 1500, 2500, 0},
                  {10, 200, 1900, 2500, 0},
                  {10, 200, 2300, 2500, 0}}});
    // Eight ground reports, the last at 150 kt, are followed by six in the air. The playing ends
    // 14 legs after the start, when the last report is 2300 ft up, so the gear and the change to
    // flying lie well inside it.
    play(kId, script(kId, gf_at(-3000, 0), 1000, legs), 1000 + 14 * 1000);
    ASSERT_FALSE(samples.empty());
    checkMotion(live(kId));
    EXPECT_EQ(phaseOrder(),
              (std::vector<FlightPhase>{FlightPhase::taxi, FlightPhase::take_off, FlightPhase::flying}));
    EXPECT_TRUE(live(kId).departing || live(kId).phase == FlightPhase::flying);
    EXPECT_TRUE(sent(evLandingLightsSet, 1));
    EXPECT_TRUE(sent(evStrobesSet, 1));
    EXPECT_TRUE(sent(evGearSet, 0));
    EXPECT_FALSE(samples.back().onGround);
    EXPECT_GT(samples.back().alt, kFieldFt + 800);
    // The smallest pitch is the highest nose. It has to go past the rotation pitch, which shows
    // that the climb raised the nose further after lift-off.
    const auto nose = std::min_element(samples.begin(), samples.end(),
                                       [](const Sample& a, const Sample& b) { return a.pitch < b.pitch; });
    EXPECT_LT(nose->pitch, live(kId).rotationPitch + 1e-6);
}

// From 1500 ft on a 3-degree glide to the park airport, down the runway and off it at a
// right angle.
TEST_F(MotionTest, ArrivalApproachesFlaresTouchesDownRollsOutAndTurnsOff) {
    setParkAirport();
    std::vector<Leg> legs;
    for (int i = 0; i <= 12; ++i) {
        // 720 ft/min for 10 s is 120 ft, so height and vertical speed agree; the thirteenth report
        // is at 60 ft, and the next one is already on the runway.
        legs.push_back({10, 140, 1500 - 120.0 * i, -720, 0});
    }
    const auto roll = std::vector<Leg>{
        {8, 120, -1, 0, 0}, {10, 90, -1, 0, 0}, {10, 60, -1, 0, 0}, {10, 30, -1, 0, 0}, {10, 15, -1, 0, 0}};
    legs.insert(legs.end(), roll.begin(), roll.end());
    const auto exit = lf_repeat(4, {10, 12, -1, 0, 90});
    legs.insert(legs.end(), exit.begin(), exit.end());
    auto reports = script(kId, gf_at(-14000, -300), 1000, legs);
    play(kId, reports, reports.back().pos.playTick + 2000);
    ASSERT_FALSE(samples.empty());
    checkMotion(live(kId));
    const auto order = phaseOrder();
    // Only the first two phases are compared, because the aircraft goes on taxiing for a while and
    // what follows is not the subject here. The size is asserted first, as the two elements are
    // read directly.
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], FlightPhase::flying);
    EXPECT_EQ(order[1], FlightPhase::taxi);
    // Approach configuration: throttle 1, flaps 3, gear down.
    EXPECT_TRUE(sent(evThrottleSet, 4914));
    EXPECT_TRUE(sent(evFlapsSet, 16383));
    EXPECT_TRUE(sent(evGearSet, 1));
    // The flare raised the nose in the last feet.
    const bool flared = std::any_of(samples.begin(), samples.end(), [](const Sample& s) {
        return !s.onGround && s.alt - kFieldFt < 60 && s.pitch < -3.5 * kDegToRad;
    });
    EXPECT_TRUE(flared);
    // Touchdown, spoilers out, then in with the levers idle on the way off the runway.
    EXPECT_TRUE(sent(evSpoilersSet, 16383));
    EXPECT_TRUE(sent(evSpoilersSet, 0));
    EXPECT_TRUE(leversIdled());
    EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [](const Sample& s) { return s.landingRoll; }));
    EXPECT_FALSE(live(kId).landingRoll);
    EXPECT_TRUE(sent(evFlapsSet, 0));
    EXPECT_TRUE(sent(evTaxiLightsSet, 1));
    EXPECT_NEAR(samples.back().heading, kPi / 2, 10 * kDegToRad);
    EXPECT_TRUE(samples.back().onGround);
}

namespace {

// Parked on stand A1 (facing north), then reported 110 m from it.
std::vector<LiveAcReport> lf_leavingStand(double northM) {
    auto reports = MotionTest::script(kId, gf_at(0, 0), 1000, {{10, 0, -1, 0, 0}, {16, 0, -1, 0, 0, true}});
    reports.push_back(MotionTest::ground(kId, 1080, 8000, gf_at(northM, 0), 5, 0));
    return reports;
}

} // namespace

TEST_F(MotionTest, PushBackStraightStopsBehindTheStandAndTaxisOnWhenReported) {
    auto reports = lf_leavingStand(-110);
    // The push ends 93 m behind the stand, so this report, standing at 95 m, adds hardly any
    // movement. The next ones lead 60 m and 120 m to the side, and it is they that turn waiting
    // into taxiing.
    reports.push_back(ground(kId, 1150, 15000, gf_at(-95, 0), 0, 0));
    reports.push_back(ground(kId, 1170, 17000, gf_at(-95, 60), 10, 90));
    reports.push_back(ground(kId, 1190, 19000, gf_at(-95, 120), 10, 90));
    play(kId, reports, 20000);
    checkMotion(live(kId));
    EXPECT_EQ(phaseOrder(), (std::vector<FlightPhase>{FlightPhase::parked, FlightPhase::pushing_back,
                                                      FlightPhase::pushed_back, FlightPhase::taxi}));
    // Backwards with the nose to the stand's heading, to 2.5 stand radii behind it.
    for (const Sample& s : samples) {
        if (s.phase == FlightPhase::pushing_back) {
            // The aircraft moves south here while its nose stays north; a heading taken from the
            // direction of travel would be 180 degrees out.
            EXPECT_LT(gf_angleDiffDeg(s.heading, 0), 1.0) << s.tick;
            EXPECT_FALSE(s.curve);
        }
    }
    // Searching from the end finds the last moment of waiting, with the push complete. The end of
    // the list must be ruled out before the sample is read.
    const auto lastPush = std::find_if(samples.rbegin(), samples.rend(),
                                       [](const Sample& s) { return s.phase == FlightPhase::pushed_back; });
    ASSERT_NE(lastPush, samples.rend());
    EXPECT_NEAR(gf_distanceNm({kOriginLat, kOriginLon}, {lastPush->lat, lastPush->lon}), 0.05, 0.003);
    EXPECT_EQ(stands->modes, (std::vector<int>{1, 2})); // spawned on the stand, then left it
    EXPECT_FALSE(stands->stands[0].occupied);
    EXPECT_TRUE(sent(evTaxiLightsSet, 1));
    EXPECT_TRUE(sent(evEngineAutoStart, 0));
    EXPECT_EQ(live(kId).standNumber, 0);
}

TEST_F(MotionTest, PushBackTurnsItsTailToTheReportedSide) {
    auto reports = lf_leavingStand(-110);
    // This report carries heading 90 where the straight push has 0, so the push has to bend. It
    // comes while the aircraft is leaving, in time to shape the manoeuvre.
    reports.push_back(ground(kId, 1090, 9000, gf_at(-100, 5), 4, 90));
    play(kId, reports, 16000);
    checkMotion(live(kId));
    EXPECT_TRUE(saw(FlightPhase::pushed_back));
    EXPECT_TRUE(std::any_of(samples.begin(), samples.end(),
                            [](const Sample& s) { return s.phase == FlightPhase::pushing_back && s.curve; }));
    const auto lastPush = std::find_if(samples.rbegin(), samples.rend(),
                                       [](const Sample& s) { return s.phase == FlightPhase::pushed_back; });
    ASSERT_NE(lastPush, samples.rend());
    EXPECT_GT(gf_angleDiffDeg(lastPush->heading, 0), 45.0);
}

TEST_F(MotionTest, PullOutDrivesAheadOfTheStand) {
    play(kId, lf_leavingStand(110), 12000);
    checkMotion(live(kId));
    EXPECT_EQ(phaseOrder(), (std::vector<FlightPhase>{FlightPhase::parked, FlightPhase::taxi}));
    EXPECT_FALSE(saw(FlightPhase::pushing_back));
    EXPECT_GT(samples.back().lat, kOriginLat);
    EXPECT_NE(logText().find("A1      : KLM123   pulling out"), std::string::npos);
}

TEST_F(MotionTest, TaxiTurnsFlyACurveOrAMidpointBySpeedAndLength) {
    const struct {
        const char* name;
        double seconds; // between reports at 10 kt: 5 s is 26 m, 10 s is 51 m
        bool curve;
    } cases[] = {{"short legs: curve", 5, true}, {"long slow legs: midpoint first", 10, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework prepares the fixture once per test, so the second round gets its fresh
        // engine by hand. Otherwise the first round's aircraft, which has the same id, would still
        // be there.
        TearDown();
        SetUp();
        samples.clear(); // the recording is the fixture's and outlives SetUp
        phases.clear();
        const auto legs =
            lf_join({lf_repeat(5, {c.seconds, 10, -1, 0, 0}), lf_repeat(5, {c.seconds, 10, -1, 0, 90})});
        const auto reports = script(kId, gf_at(-400, 300), 1000, legs);
        play(kId, reports, reports.back().pos.playTick);
        checkMotion(live(kId));
        EXPECT_EQ(phaseOrder(), std::vector<FlightPhase>{FlightPhase::taxi});
        EXPECT_NEAR(samples.back().heading, kPi / 2, 5 * kDegToRad);
        const auto firstCurve =
            std::find_if(samples.begin(), samples.end(), [](const Sample& s) { return s.curve; });
        ASSERT_NE(firstCurve, samples.end());
        // The first curve rounds the corner from the report before it, or from the midpoint
        // played before the corner as a report of its own.
        const LiveAcReport& corner = reports[4];
        const double legM = 10 * kMetresPerNm / 3600 * c.seconds;
        const double curveFromCornerM =
            gf_distanceNm({corner.pos.lat, corner.pos.lon}, {firstCurve->lat, firstCurve->lon}) *
            kMetresPerNm;
        // Both distances come to about 26 m: the whole leg when it lasts 5 s, half of it when it
        // lasts 10. In the second case a curve begun at the report before the corner would be 51 m
        // away, well outside the tolerance of a fifth of the leg.
        EXPECT_NEAR(curveFromCornerM, c.curve ? legM : legM / 2, legM / 5);
    }
}

TEST_F(MotionTest, StoppedTaxiingAircraftDrivesOntoAFreeStandAndParks) {
    const auto legs =
        lf_join({lf_repeat(4, {10, 10, -1, 0, 0}), {{10, 2, -1, 0, 0}, {16, 0, -1, 0, 0, true}}});
    // Four legs of 51 m bring the aircraft from 200 m south close to stand 2, which is 60 m east
    // of the origin. The last report is a stopped one, and the 3000 ticks after it leave time for
    // the drive onto the stand.
    auto reports = script(kId, gf_at(-200, 60), 1000, legs);
    play(kId, reports, reports.back().pos.playTick + 3000);
    checkMotion(live(kId));
    const auto order = phaseOrder();
    EXPECT_EQ(order,
              (std::vector<FlightPhase>{FlightPhase::taxi, FlightPhase::parking, FlightPhase::parked}));
    EXPECT_EQ(live(kId).standNumber, 2);
    // Marked on arrival; the parked report a week ahead that follows clears the mark again.
    EXPECT_EQ(stands->occupancy, (std::vector<std::pair<std::int32_t, bool>>{{2, true}, {2, false}}));
    EXPECT_FALSE(live(kId).busy);
    ASSERT_EQ(live(kId).reports.size(), 1u);
    // The single remaining report is the parked one, dated a week of ticks ahead so that it does
    // not fall due while the aircraft stands.
    EXPECT_GT(live(kId).reports.front().playTick, 60480000);
    EXPECT_LT(gf_distanceNm({stands->stands[1].lat, stands->stands[1].lon},
                            {samples.back().lat, samples.back().lon}) *
                  kMetresPerNm,
              2.0);
    EXPECT_NEAR(samples.back().heading, 0, 2 * kDegToRad);
    EXPECT_EQ(stands->modes, std::vector<int>{0});
    EXPECT_EQ(stands->maxParkChecks, std::vector<int>{0});
    EXPECT_NE(logText().find("A2      : KLM123   arrived at stand"), std::string::npos);
}
