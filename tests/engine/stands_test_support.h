// Shared by the stand-use, live-stand and conflict tests: an engine with the live stands slot,
// a small row of stands at the park airport, and live and static records made directly.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/conflict_rules.h"
#include "engine/live_stands.h"
#include "engine/stand_use.h"
#include "engine_test_support.h"
#include "refdata/dbase.h"
#include "rtclient/engine_link.h"

namespace vrn::test {

inline constexpr double kMetre = 1.0 / 1852.0; // nm
inline constexpr double kStandLat = 51.28;     // the first stand
inline constexpr double kStandLon = 6.76;
inline constexpr double kMetreLat = 1.0 / 111194.9266; // degrees of latitude per metre

class StandsTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        g_wingspans["B738"] = 18 * kMetre;
        g_wingspans["B772"] = 32 * kMetre;
        g_regRecords["D-AIBA"] = RegRecord{"DLH", "A320", "CLH", false};
        g_regRecords["D-ALCA"] = RegRecord{"GEC", "B772", "", true};
        stands = std::make_shared<LiveStands>();
        engine->slots.stands = stands;
        engine->parkAirport.icao = "EDDL";
        engine->parkAirport.lat = kStandLat;
        engine->parkAirport.lon = kStandLon;
        gf_setReservedStand("");
        // References the tests hold stay valid while they add stands.
        engine->parkStands.stands.reserve(32);
        setNow(1, 20);
    }
    void TearDown() override {
        gf_setReservedStand("");
        EngineTest::TearDown();
    }

    void setNow(std::int32_t day, std::int32_t halfHour) {
        engine->timeOfWeek.store(gf_packTimeOfWeek(day, halfHour));
    }

    // A stand metresNorth of the first stand's position, numbered in order of adding.
    Stand& addStand(const std::string& id, double metresNorth, double radiusMetres = 20, bool heli = false) {
        Stand stand(id, {}, kStandLat + metresNorth * kMetreLat, kStandLon, 1.0, radiusMetres, false, false,
                    heli);
        stand.number = static_cast<std::int32_t>(engine->parkStands.stands.size()) + 1;
        engine->parkStands.stands.push_back(std::move(stand));
        return engine->parkStands.stands.back();
    }
    Stand& stand(std::int32_t number) {
        return engine->parkStands.stands.at(static_cast<std::size_t>(number - 1));
    }

    // An active live aircraft (object id = acId - 10000) standing metresNorth of the first stand.
    LiveAc& addLive(std::int32_t acId, const std::string& callsign, double metresNorth = 0,
                    FlightPhase phase = FlightPhase::taxi, std::int32_t standNumber = 0) {
        LiveAc ac;
        ac.acId = acId;
        ac.objectId = static_cast<std::uint32_t>(acId - 10000);
        ac.identity.callsign = callsign;
        ac.identity.airline = "KLM";
        ac.identity.icaoType = "B738";
        ac.identity.registration = "PH-BXA";
        ac.category = AcCategory::Large;
        ac.radiusNm = 18 * kMetre;
        ac.simStatus = SimStatus::active;
        ac.phase = phase;
        ac.standSpeed = gf_standSpeed(AcCategory::Large);
        ac.standNumber = standNumber;
        ac.onGround = true;
        ac.lat = kStandLat + metresNorth * kMetreLat;
        ac.lon = kStandLon;
        PosReport head;
        head.lat = ac.lat;
        head.lon = ac.lon;
        head.stopped = true;
        ac.reports.push_back(head);
        engine->liveAcs.push_back(std::move(ac));
        return engine->liveAcs.back();
    }

    // An active static aircraft on the stand.
    StaticAc& addStatic(std::int32_t acId, const std::string& callsign, std::int32_t standNumber) {
        StaticAc ac;
        ac.acId = acId;
        ac.objectId = static_cast<std::uint32_t>(500 + acId);
        ac.identity.callsign = callsign;
        ac.identity.airline = "KLM";
        ac.identity.icaoType = "B738";
        ac.radiusNm = 18 * kMetre;
        ac.simStatus = SimStatus::active;
        ac.standNumber = standNumber;
        if (const Stand* s = gf_findStand(engine->parkStands.stands, standNumber)) {
            ac.standLat = s->lat;
            ac.standLon = s->lon;
        }
        engine->staticAcs.push_back(std::move(ac));
        return engine->staticAcs.back();
    }

    bool removed(const StaticAc& ac) const { return ac.simStatus == SimStatus::removingfromsim; }

    std::shared_ptr<LiveStands> stands;
};

} // namespace vrn::test
