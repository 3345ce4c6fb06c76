// The live report parser: each drop rule, the altitude and heading corrections, and the real
// answer of the service.
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "rt_test_support.h"

namespace vrn {
namespace {

using nlohmann::json;

// One position serves as the centre of the range check and as the park airport, so a test that
// needs them apart moves one of them.
constexpr double kEddlLat = 51.289444;
constexpr double kEddlLon = 6.766778;

// An airborne B738 near EDDL, as the service sent it.
json baseItem() {
    // The report is a flat array of 48 elements, addressed by index. The tests change 0 address, 1
    // and 2 position, 3 track, 4 altitude, 5 ground speed, 8 type, 9 registration, 11 and 12
    // origin and destination, 13 callsign, 17 source, 20 airspeed, 23 bank, 25 true heading and 28
    // category.
    return json::parse(R"(["4ba976", 51.257366, 6.702499, 230.63, 3650, 151.3, "7715", "X", "B738", "TC-JKV",
        1724517659.49, "ESB", "DUS", "TKJ3VU", 0, 2816, "VF5", "X_adsb_icao", 3700, 166, 180, 0.268, -0.19,
        0.18, 226.41, 229.49, 2848, "none", "A3", 1003.2, 20000, 39008, 225, "null", 8, 186, 1, 9, 1, 0,
        -8.4, 0, 0, 222, 29, null, null, 1])");
}

// There is no park airport here, so a report on the ground is dropped under this context. The QNH
// is left unset, which corrects altitudes just as 1013 does.
LiveParseContext baseContext() {
    LiveParseContext ctx;
    ctx.referencePosition = LatLon{kEddlLat, kEddlLon};
    ctx.settings.rangeNm = 40.0;
    return ctx;
}

// Takes the context by value and returns the changed copy. It sets parkAltFt but not
// parkElevation, which the ground rule uses and the tests set on their own.
LiveParseContext withPark(LiveParseContext ctx, double altFt = 147.0) {
    ctx.parkIcao = "EDDL";
    ctx.parkLat = kEddlLat;
    ctx.parkLon = kEddlLon;
    ctx.parkAltFt = altFt;
    return ctx;
}

class LiveParserTest : public ::testing::Test {
protected:
    // Runs one item through the parser and returns its report, or nothing if it was dropped. The
    // old reports are cleared first, so the result belongs to this call. The rest of the client's
    // state, such as the report time, the seen sets and the blocked-callsign announcement, carries
    // over between calls within a test.
    std::optional<LiveAcReport> parse(const json& item, const LiveParseContext& ctx) {
        traffic.liveReports.clear();
        traffic.setParseContext(ctx);
        traffic.currentItem = item;
        traffic.processLine();
        if (traffic.liveReports.empty()) {
            return std::nullopt;
        }
        EXPECT_EQ(traffic.liveReports.size(), 1u);
        return traffic.liveReports.front();
    }

    test::RecordingEnvironment env;
    TrafficClient traffic;
};

// A case is a change to the base item, a function that builds its context, and whether the report
// survives. Apart from that change the item is valid, so the outcome can be traced to the change
// or the context.
struct DropCase {
    const char* name;
    std::function<void(json&)> change;
    std::function<LiveParseContext()> context;
    bool kept;
};

// Many cases come in pairs on both sides of a limit: 12 and 13 characters of registration, or the
// addresses 2710 and 2711, which are hex for 10000 and 10001. An address of 80000000 is 2^31, one
// too many for the int32 acId.
TEST_F(LiveParserTest, DropRules) {
    auto ground = [](json& j) {
        j[4] = 0;
        j[5] = 0;
    };
    const std::vector<DropCase> cases = {
        {"base", [](json&) {}, baseContext, true},
        {"registration of 13 characters", [](json& j) { j[9] = "ABCDEFGHIJKLM"; }, baseContext, false},
        {"registration of 12 characters", [](json& j) { j[9] = "ABCDEFGHIJKL"; }, baseContext, true},
        {"type ZZZZ", [](json& j) { j[8] = "ZZZZ"; }, baseContext, false},
        {"type 0", [](json& j) { j[8] = "0"; }, baseContext, false},
        {"type missing", [](json& j) { j[8] = nullptr; }, baseContext, false},
        {"category B4 on an airliner", [](json& j) { j[28] = "B4"; }, baseContext, false},
        {"category C2", [](json& j) { j[28] = "C2"; }, baseContext, false},
        {"special type with a category", [](json& j) { j[8] = "GLID"; }, baseContext, false},
        {"special type without category",
         [](json& j) {
             // The base item has category "A3", which drops a GLID in the case before. Emptying
             // the category is what lets it through.
             j[8] = "GLID";
             j[28] = "";
         },
         baseContext, true},
        {"special type with category null",
         [](json& j) {
             // This is the text "null", not a JSON null; it counts as no category.
             j[8] = "BALL";
             j[28] = "null";
         },
         baseContext, true},
        {"position 0, 0",
         [](json& j) {
             j[1] = 0;
             j[2] = 0;
         },
         baseContext, false},
        {"position near 0, 0",
         [](json& j) {
             j[1] = 0.00005;
             j[2] = 0.00003;
         },
         baseContext, false},
        {"position 0.0002, 0",
         [](json& j) {
             j[1] = 0.0002;
             j[2] = 0;
         },
         [] {
             // The reference moves to 0, 0 because the range check would otherwise drop an item
             // this far from EDDL.
             auto c = baseContext();
             c.referencePosition = LatLon{0.0, 0.0};
             return c;
         },
         true},
        {"latitude 91", [](json& j) { j[1] = 91.0; }, baseContext, false},
        {"latitude as a text", [](json& j) { j[1] = "51.2"; }, baseContext, false},
        {"beyond the range", [](json&) {},
         [] {
             // By its coordinates the item lies about 3.1 nm from the reference, inside the usual
             // 40 nm but outside 2.
             auto c = baseContext();
             c.settings.rangeNm = 2.0;
             return c;
         },
         false},
        {"true heading above 360",
         [](json& j) {
             j[17] = "adsb_icao";
             j[25] = 361;
         },
         baseContext, false},
        {"true heading above 360 from X_adsb_icao", [](json& j) { j[25] = 361; }, baseContext, false},
        {"heading 361 from X_mlat",
         [](json& j) {
             // The heading of this source is not used, so a value of 361 does not cost the report.
             j[17] = "X_mlat";
             j[25] = 361;
         },
         baseContext, true},
        {"address 2710", [](json& j) { j[0] = "2710"; }, baseContext, false},
        {"address 2711", [](json& j) { j[0] = "2711"; }, baseContext, true},
        {"address without hex digit", [](json& j) { j[0] = "zz12"; }, baseContext, false},
        {"address above the int32 range", [](json& j) { j[0] = "80000000"; }, baseContext, false},
        {"address at the int32 limit", [](json& j) { j[0] = "7fffffff"; }, baseContext, true},
        {"address wider than 32 bits", [](json& j) { j[0] = "1000000001"; }, baseContext, false},
        {"pseudo callsign", [](json& j) { j[13] = "ERARMTR0"; }, baseContext, false},
        {"callsign 00000000", [](json& j) { j[13] = "00000000"; }, baseContext, false},
        {"callsign with @ and no registration",
         [](json& j) {
             // With "@" the callsign is unusable, and the "null" text removes the registration as
             // well. With a registration present such a report is kept and just loses its
             // callsign.
             j[13] = "AB@C";
             j[9] = "null";
         },
         baseContext, false},
        {"ground without park airport", ground, baseContext, false},
        {"ground 4 nm from the park airport", ground,
         [] {
             auto c = withPark(baseContext());
             // The item lies 2.8 nm from EDDL; moving the airport keeps it within 5 nm.
             c.parkLat = 51.20;
             return c;
         },
         true},
        {"ground 6 nm from the park airport", ground,
         [] {
             auto c = withPark(baseContext());
             // 0.1 degree of latitude south of the item is 6 nm by itself, and the difference in
             // longitude adds to it.
             c.parkLat = 51.157366;
             return c;
         },
         false},
        {"airborne only drops ground traffic", ground,
         [] {
             // The park airport is close enough to keep ground traffic, so it is airborneOnly that
             // drops this report.
             auto c = withPark(baseContext(), 500.0);
             c.settings.airborneOnly = true;
             return c;
         },
         false},
        {"airborne only keeps 3643 ft", [](json&) {},
         [] {
             auto c = withPark(baseContext(), 500.0);
             c.settings.airborneOnly = true;
             return c;
         },
         true},
        {"airborne only drops 300 ft above the park airport", [](json& j) { j[4] = 806.75; },
         [] {
             // 806.75 ft less the correction of 6.75 ft is 800 ft, exactly 300 above the park
             // airport's 500: the limit itself is still dropped. At 151.3 knots the report is not
             // grounded by its speed.
             auto c = withPark(baseContext(), 500.0);
             c.settings.airborneOnly = true;
             return c;
         },
         false},
    };
    for (const DropCase& c : cases) {
        // Every case starts from a new item, so no change leaks into the next one.
        json item = baseItem();
        c.change(item);
        EXPECT_EQ(parse(item, c.context()).has_value(), c.kept) << c.name;
    }
}

// The parser stores the time before it applies the type rule, so even a stream of unwanted items
// moves latestReportTime forward.
TEST_F(LiveParserTest, ReportTimeIsKeptEvenForADroppedItem) {
    json item = baseItem();
    item[8] = "ZZZZ";
    EXPECT_FALSE(parse(item, baseContext()));
    EXPECT_DOUBLE_EQ(traffic.latestReportTime.load(), 1724517659.49);
}

TEST_F(LiveParserTest, FieldsOfAnAirborneReport) {
    auto r = parse(baseItem(), baseContext());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->acId, 0x4ba976);
    EXPECT_EQ(r->flightInfo.icaoType, "B738");
    EXPECT_EQ(r->flightInfo.registration, "TC-JKV");
    EXPECT_EQ(r->flightInfo.callsign, "TKJ3VU");
    EXPECT_EQ(r->flightInfo.origin, "ESB");
    EXPECT_EQ(r->flightInfo.destination, "DUS");
    EXPECT_TRUE(r->flightInfo.airline.empty());
    // Altitudes are corrected by 27 ft for each hPa the QNH differs from 1013.25. With 1013 that
    // is -0.25 * 27 = -6.75, so 3650 becomes 3643.25.
    EXPECT_DOUBLE_EQ(r->pos.alt, 3650 - 0.25 * 27);
    EXPECT_TRUE(r->pos.airborne);
    EXPECT_DOUBLE_EQ(r->pos.track, 230.63);
    EXPECT_DOUBLE_EQ(r->pos.vs, 2816);
    EXPECT_DOUBLE_EQ(r->pos.tas, 180);
    // Bank changes its sign and goes from degrees to radians. True heading is in radians as well,
    // while track stays in degrees.
    EXPECT_NEAR(*r->pos.bank, -0.18 * 0.017453292519943295, 1e-12);
    EXPECT_TRUE(r->pos.hasHeading); // "X_adsb_icao" is an ADS-B source
    EXPECT_DOUBLE_EQ(*r->pos.trueHeading, 229.49 * 0.017453292519943295);
    EXPECT_FALSE(r->pos.stopped);
    EXPECT_EQ(r->pos.playTick, 0);
}

// For 1023 the difference to 1013.25 is 9.75 hPa, or 263.25 ft, which gives 5263.25. For 1003 it
// is -10.25 hPa, or -276.75 ft.
TEST_F(LiveParserTest, QnhCorrection) {
    for (auto [qnh, expected] : {std::pair{1023, 5263.25}, {1003, 4723.25}, {1013, 4993.25}}) {
        json item = baseItem();
        item[4] = 5000;
        auto ctx = baseContext();
        ctx.qnh = qnh;
        auto r = parse(item, ctx);
        ASSERT_TRUE(r);
        EXPECT_DOUBLE_EQ(r->pos.alt, expected) << qnh;
    }
}

// The speed up to which a report counts as on the ground falls with height above the park
// elevation of 10 ft: 120 knots at 40 ft, 43 at 90 ft and 35 at 120 ft. Below the elevation even
// 200 knots is ground. A grounded report gets altitude 0.
TEST_F(LiveParserTest, GroundRuleByHeightAndSpeed) {
    struct Case {
        double correctedAlt, gs;
        bool airborne;
    };
    // Park elevation 10 ft; the reports lie at the park airport so that ground ones are kept.
    const Case cases[] = {{50, 120, false}, {50, 121, true}, {100, 43, false}, {100, 44, true},
                          {130, 35, false}, {130, 36, true}, {5, 200, false}};
    for (const Case& c : cases) {
        json item = baseItem();
        item[4] = c.correctedAlt + 0.25 * 27; // undo the QNH correction of 1013
        item[5] = c.gs;
        auto ctx = withPark(baseContext());
        // The airport is put at the item's own position, so a grounded report is not lost to the
        // distance rule.
        ctx.parkLat = 51.257366;
        ctx.parkLon = 6.702499;
        ctx.parkElevation = 10.0;
        auto r = parse(item, ctx);
        ASSERT_TRUE(r) << c.correctedAlt << " " << c.gs;
        EXPECT_EQ(r->pos.airborne, c.airborne) << c.correctedAlt << " " << c.gs;
        EXPECT_EQ(r->pos.alt == 0.0, !c.airborne);
    }
    // Without a park elevation only the 35-knot rule grounds a positive altitude.
    json item = baseItem();
    // 56.75 less 6.75 is 50 ft. At 50 knots this would be ground with the elevation of 10 ft
    // above; without one it stays airborne and keeps its altitude.
    item[4] = 56.75;
    item[5] = 50;
    auto r = parse(item, baseContext());
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(r->pos.alt, 50.0);
}

TEST_F(LiveParserTest, TrueHeadingTrackAirspeedAndBank) {
    json item = baseItem();
    item[17] = "adsb_icao";
    // Zero degrees is reported as a full turn: 2 pi for the heading and 360 for the track.
    item[25] = 0;
    item[3] = 0;
    auto r = parse(item, baseContext());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->pos.hasHeading);
    EXPECT_DOUBLE_EQ(*r->pos.trueHeading, 6.283185307179586);
    EXPECT_DOUBLE_EQ(r->pos.track, 360.0);

    // A negative heading counts as not given and the report is kept, whereas one above 360 drops
    // the report.
    item[25] = -5;
    r = parse(item, baseContext());
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->pos.hasHeading);
    EXPECT_FALSE(r->pos.trueHeading);

    // Only "adsb_icao", bare or behind one letter and "_", gives the true heading.
    item[25] = 90;
    for (const char* source : {"adsb_icao", "X_adsb_icao", "t_adsb_icao"}) {
        item[17] = source;
        r = parse(item, baseContext());
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->pos.hasHeading) << source;
    }
    // These miss the pattern by source name, by two letters or a digit in front, by the wrong
    // separator, or by text after it. The report survives in each case, without a heading.
    for (const char* source :
         {"X_mlat", "T_flarm", "T_adsb", "XY_adsb_icao", "1_adsb_icao", "X-adsb_icao", "adsb_icao_X"}) {
        item[17] = source;
        r = parse(item, baseContext());
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->pos.hasHeading) << source;
    }

    item = baseItem();
    item[20] = nullptr;
    // Without an airspeed in the item a default is chosen by altitude, 350 at about 15000 ft. A
    // usable value such as 250 replaces it.
    item[4] = 15000;
    EXPECT_DOUBLE_EQ(parse(item, baseContext())->pos.tas, 350);
    item[20] = 250;
    EXPECT_DOUBLE_EQ(parse(item, baseContext())->pos.tas, 250);

    item = baseItem();
    item[23] = 10;
    EXPECT_DOUBLE_EQ(*parse(item, baseContext())->pos.bank, -0.17453292519943295);
    // Both 0 and -1 leave the bank without a value; they do not produce a bank of zero.
    for (double b : {0.0, -1.0}) {
        item[23] = b;
        EXPECT_FALSE(parse(item, baseContext())->pos.bank);
    }
    // A report on the ground never has a bank, and its default airspeed is that of altitude 0.
    item = baseItem();
    item[4] = 0;
    // -1 is no usable airspeed, so the 180 expected below is the default for altitude 0 and not
    // the 180 of the base item.
    item[20] = -1;
    item[23] = 10;
    auto ctx = withPark(baseContext());
    // Moving the latitude alone leaves about 2.4 nm to the airport, near enough to keep the ground
    // report.
    ctx.parkLat = 51.257366;
    r = parse(item, ctx);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->pos.bank);
    EXPECT_DOUBLE_EQ(r->pos.tas, 180);
}

// The service writes absent texts as the word "null", which must not reach flightInfo as a
// registration or an airport.
TEST_F(LiveParserTest, NullTextsAndCallsigns) {
    json item = baseItem();
    item[9] = "null";
    item[11] = "null";
    item[12] = "null";
    auto r = parse(item, baseContext());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->flightInfo.registration, "");
    EXPECT_EQ(r->flightInfo.origin, "");
    EXPECT_EQ(r->flightInfo.destination, "");

    item = baseItem();
    // The registration still identifies the aircraft, so the report stays and its callsign is
    // emptied.
    item[13] = "AB@C";
    r = parse(item, baseContext());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->flightInfo.callsign, "");
}

TEST_F(LiveParserTest, BlockedCallsignIsAnnouncedOncePerSetting) {
    auto ctx = baseContext();
    ctx.settings.blockCallsign = "TKJ3VU";
    EXPECT_FALSE(parse(baseItem(), ctx));
    // The second report is dropped like the first but announces nothing: the client remembers,
    // across context updates, that this block has been announced.
    EXPECT_FALSE(parse(baseItem(), ctx));
    ASSERT_EQ(env.blockedEvents.size(), 1u);
    EXPECT_EQ(env.blockedEvents[0], 0x4ba976);
    ASSERT_EQ(env.infoMessages.size(), 1u);
    EXPECT_EQ(env.infoMessages[0], "Live aircraft 'TKJ3VU' blocked");

    // The user blocks another callsign: its first report is dropped silently, the second announced.
    ctx.settings.blockCallsign = "OTHER1";
    json other = baseItem();
    other[13] = "OTHER1";
    EXPECT_FALSE(parse(other, ctx));
    EXPECT_EQ(env.blockedEvents.size(), 1u);
    EXPECT_FALSE(parse(other, ctx));
    EXPECT_EQ(env.blockedEvents.size(), 2u);
    EXPECT_EQ(env.infoMessages.back(), "Live aircraft 'OTHER1' blocked");
    // Case counts.
    json lower = baseItem();
    // "other1" differs from the blocked "OTHER1" in case alone and is therefore not blocked.
    lower[13] = "other1";
    EXPECT_TRUE(parse(lower, ctx));
}

TEST_F(LiveParserTest, SeenSetsFillOnlyWhileTheBufferIsReceived) {
    // This report is accepted, yet its callsign is not recorded because bufferReceived is not set.
    parse(baseItem(), baseContext());
    std::unordered_set<std::string> callsigns;
    std::unordered_set<int32_t> ids;
    traffic.takeSeenTraffic(callsigns, ids);
    EXPECT_TRUE(callsigns.empty());

    traffic.bufferReceived = true;
    json item = baseItem();
    // Callsign and address are recorded before the ground rule drops the report, so the seen sets
    // cover traffic that never becomes a live report.
    item[4] = 0; // on the ground away from any park airport: dropped, but seen
    parse(item, baseContext());
    traffic.takeSeenTraffic(callsigns, ids);
    EXPECT_EQ(callsigns, std::unordered_set<std::string>{"TKJ3VU"});
    EXPECT_EQ(ids, std::unordered_set<int32_t>{0x4ba976});
    // Taking the sets also clears the flag, so recording pauses until it is set again.
    EXPECT_FALSE(traffic.bufferReceived);
}

TEST_F(LiveParserTest, MalformedItemsAreDroppedAndLogged) {
    test::LogMark mark;
    json object = json::object();
    // The object gets 48 members, as many as the base item has elements, so a check of the size
    // does not catch it. Reading it as an array fails, and that error is logged instead of leaving
    // processLine().
    for (int i = 0; i < 48; ++i) {
        object[std::to_string(i)] = i;
    }
    EXPECT_FALSE(parse(object, baseContext()));
    EXPECT_NE(mark.since().find("processLine: "), std::string::npos);
    EXPECT_FALSE(parse(json::array({1, 2, 3}), baseContext()));
    json item = baseItem();
    // A text or an object where a number belongs reads as 0 here and does not throw.
    item[4] = "high";
    item[5] = json::object();
    EXPECT_FALSE(parse(item, baseContext())); // altitude 0, ground, no park airport
}

TEST_F(LiveParserTest, RealAnswerAroundEddl) {
    json answer = json::parse(test::recordedAnswer("traffic-location-eddl.json"));
    // Sends every item of the recorded answer through the parser under one context and collects
    // the survivors by the key they have in the answer.
    auto parseAll = [&](const LiveParseContext& ctx) {
        std::map<std::string, LiveAcReport> kept;
        for (auto& [key, item] : answer["data"].items()) {
            if (auto r = parse(item, ctx)) {
                kept[key] = *r;
            }
        }
        return kept;
    };
    auto ctx = withPark(baseContext());
    // withPark() has filled parkAltFt; the ground rule needs the elevation separately.
    ctx.parkElevation = 147.0;
    auto kept = parseAll(ctx);
    // operator[] of std::map would insert an empty report for an absent key, so its presence is
    // asserted before the fields are read.
    ASSERT_TRUE(kept.count("896456"));
    EXPECT_DOUBLE_EQ(kept["896456"].pos.alt, 25825 - 0.25 * 27);
    ASSERT_TRUE(kept.count("4ba8c3")); // at the gate, category "null"
    EXPECT_EQ(kept["4ba8c3"].pos.alt, 0.0);
    EXPECT_FALSE(kept["4ba8c3"].pos.airborne);
    EXPECT_TRUE(kept.count("3d37cd"));
    EXPECT_TRUE(kept["3d37cd"].pos.airborne);
    // The recorded ADS-B items give their true heading, the MLAT and FLARM ones do not.
    EXPECT_TRUE(kept["896456"].pos.hasHeading);
    EXPECT_DOUBLE_EQ(*kept["896456"].pos.trueHeading, 142.58 * 0.017453292519943295);
    EXPECT_FALSE(kept["3d37cd"].pos.hasHeading);
    // These hold for whatever the recording contains: addresses up to 10000 and items without a
    // type have been dropped.
    for (auto& [key, r] : kept) {
        EXPECT_GT(r.acId, 10000) << key;
        EXPECT_FALSE(r.flightInfo.icaoType.empty()) << key;
    }
    // Without a park airport no ground report survives.
    for (auto& [key, r] : parseAll(baseContext())) {
        EXPECT_TRUE(r.pos.airborne) << key;
    }
}

} // namespace
} // namespace vrn
