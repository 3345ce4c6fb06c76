// Shared by the static-parking tests: the stands fixture with the parking slot installed, its
// data-client seams answered by the test (parked traffic, seen traffic), the served airports,
// and the test's folder as the working folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "core/program_state.h"
#include "core/settings.h"
#include "core/window_state.h"
#include "engine/static_parking.h"
#include "refdata/airports.h"
#include "stands_test_support.h"

namespace vrn::test {

// Gives each test an engine with static parking installed and replaces the calls that would reach
// a data client. The replacements read the fixture's fields when they are called, so a test can
// set its answers at any time before the calculation runs, and they count their calls for later
// checks. Settings and flags are process-wide, so SetUp puts them at known values instead of
// relying on what the previous test left.
class ParkingTest : public StandsTest {
protected:
    void SetUp() override {
        StandsTest::SetUp();
        // Saved before the switch, because TearDown has to bring the process back to it.
        previousFolder_ = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        pugi::xml_document doc;
        doc.load_string(R"(<root><airports>
  <airport code="EDDK" iata="CGN" lat="50.865833" lon="7.142778" alt="302" stands="1"/>
  <airport code="EDDL" iata="DUS" lat="51.28" lon="6.76" alt="147" stands="0"/>
  <airport code="EDLE" iata="ESS" lat="51.402333" lon="6.937333" alt="424" stands="0"/>
</airports></root>)");
        gf_readAirportsDocument(doc, "test airports");
        parking = std::make_shared<StaticParking>();
        parking->requestParkedTraffic = [this](std::vector<ParkedAcReport>& reports) {
            ++parkedRequests;
            // No value means that the request fails; an empty vector is a successful answer
            // without any parked aircraft.
            if (!parkedAnswer) {
                return false;
            }
            reports = *parkedAnswer;
            return true;
        };
        parking->takeSeenTraffic = [this](TrafficEngine& e) {
            e.seenCallsignsCopy = seenCallsigns;
            e.seenIdsCopy = seenIds;
            ++seenTakes;
        };
        parking->startSeenCollection = [this] { ++collections; };
        engine->slots.parking = parking;
        MAX_PARK_SEL.value = 100;
        CUSTOM_PARKING_PERCENTAGE.value = -1;
        parking_percentage.value = 50;
        // Offsets 0 to 47 cover a full day, so a test meets the limit only if it lowers it.
        MAX_FIT.value = 47;
        WEEK.value = false;
        PARK_SOFT.value = false;
        RT_PARKTRAFFIC_ONLY.value = false;
        HELICOPTERS.value = false;
        DESTINATION.value = "";
        INITIAL_LOAD_ONLY.value = false;
        AIRP_RANGE.value = 20;
        AIRP_HEIGHT.value = 2000;
        parkingBusy = false;
        parkAirportLoaded = false;
        gf_windowState().weekModeShown = false;
        gf_windowState().softModeShown = false;
        // A fixed seed makes random choices on this thread repeat from run to run.
        gf_seedThreadRandom(11);
    }
    void TearDown() override {
        // The engine goes first, while the working folder it ran in is still current. The folder
        // belongs to the base fixture, so the process leaves it before the base TearDown.
        engine.reset();
        std::filesystem::current_path(previousFolder_);
        gf_clearAirports();
        parkingBusy = false;
        parkAirportLoaded = false;
        StandsTest::TearDown();
    }

    static StandOption option(std::int32_t day, std::vector<std::int32_t> slots, const std::string& name1,
                              const std::string& name2 = "", const std::string& airline = "KLM",
                              const std::string& type = "B738", const std::string& reg = "") {
        StandOption o;
        o.airline = airline;
        o.type = type;
        o.reg = reg;
        o.name1 = name1;
        o.name2 = name2;
        o.day = day;
        for (const std::int32_t slot : slots) {
            // One bit per half-hour, so slots 20 and 21 set bits 20 and 21. The 64-bit one is
            // needed because slots go up to 47, beyond the width of an int.
            o.halfHours |= std::uint64_t{1} << slot;
        }
        return o;
    }
    // Appends the option to the stand and numbers it.
    void addOption(Stand& s, StandOption o) {
        // Numbers start at 1, since 0 marks an option that takes no further part.
        o.seq = static_cast<std::int32_t>(s.options.size()) + 1;
        s.options.push_back(std::move(o));
    }

    static ParkedAcReport parked(std::int32_t acId, const std::string& callsign, double metresNorth,
                                 std::int32_t age, const std::string& airline = "KLM") {
        ParkedAcReport r;
        r.acId = acId;
        r.flightInfo.callsign = callsign;
        r.flightInfo.airline = airline;
        r.flightInfo.icaoType = "B738";
        // Derived from the callsign, so reports with different callsigns never share a
        // registration.
        r.flightInfo.registration = "P-" + callsign;
        // Offset north from the common origin, so a report at 500 m lies on a stand added at 500.
        r.lat = kStandLat + metresNorth * kMetreLat;
        r.lon = kStandLon;
        r.slot = age;
        r.standName = "S";
        return r;
    }

    std::shared_ptr<StaticParking> parking;
    // Left empty, it makes the request for parked traffic fail.
    std::optional<std::vector<ParkedAcReport>> parkedAnswer;
    std::unordered_set<std::string> seenCallsigns;
    std::unordered_set<std::int32_t> seenIds;
    int parkedRequests = 0;
    int seenTakes = 0;
    int collections = 0;

private:
    std::filesystem::path previousFolder_;
};

} // namespace vrn::test
