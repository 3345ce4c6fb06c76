// Shared by the stand tests: the settings fixture's private folders with the working folder as
// the program's, a registration table of a few aircraft, a window-actions recorder, and small
// stand-file builders.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "../core/test_settings_fixture.h"
#include "core/window_actions.h"
#include "refdata/airports.h"
#include "refdata/dbase.h"
#include "stands/park_airport.h"

namespace vrn::testing {

// Records every window action in call order, as "name" or "name(argument)".
class RecordingWindowActions : public WindowActions {
public:
    void enableParkSelection() override { calls.push_back("enableParkSelection"); }
    void enableButton(WindowButton button, bool enabled) override {
        calls.push_back(fmt::format("enableButton({},{})", static_cast<int>(button), enabled));
    }
    void setNowButtonAllowed() override { calls.push_back("setNowButtonAllowed"); }
    void applyAutoRange() override { calls.push_back("applyAutoRange"); }
    bool called(const std::string& call) const {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    std::vector<std::string> calls;
};

// D-AIZA is a Lufthansa A320; D-ACKA a CityLine CRJ9 (its operator is the airline read back).
inline void gf_loadTestRegistrations() {
    gf_clearDbase();
    pugi::xml_document doc;
    doc.load_string(R"(<root>
  <aircrafts><aircraft types="A320,CRJ9,B738"/></aircrafts>
  <high_performance><hpf types="F16"/></high_performance><heavy><hvy types="B77W"/></heavy>
  <large><lar types="A320,B738"/></large><buzjet><bzj types="C56X"/></buzjet>
  <rotorcraft><rot types="EC35"/></rotorcraft><cargo_types><cargo_type types="B77L"/></cargo_types>
  <ICAO_airlines><ICAO codes="DLH,CLH"/></ICAO_airlines><cargo_operators><ICAO codes="FDX"/></cargo_operators>
  <simaddons20><simaddon20 arpts="EDDK"/></simaddons20>
  <dbase><db reg="D-AIZA" airl="DLH" type="A320" opr=""/><db reg="D-ACKA" airl="DLH" type="CRJ9" opr="CLH"/></dbase>
</root>)");
    gf_readDbaseDocument(doc);
}

// Served airports: EDDL (archived stands, class 2), EDDK (class 1), EDLE and EDLN (none).
inline void gf_loadTestAirports() {
    pugi::xml_document doc;
    doc.load_string(R"(<root><airports>
  <airport code="EDDL" iata="DUS" lat="51.289444" lon="6.766778" alt="147" stands="2"/>
  <airport code="EDDK" iata="CGN" lat="50.865833" lon="7.142778" alt="302" stands="1"/>
  <airport code="EDLE" iata="ESS" lat="51.402333" lon="6.937333" alt="424" stands="0"/>
  <airport code="EDLN" iata="MGL" lat="51.230278" lon="6.504444" alt="125" stands="0"/>
</airports></root>)");
    gf_readAirportsDocument(doc, "test airports");
}

// A stand file's text: the header (version and sim), the parameters given, and the parkpos lines.
inline std::string standFileText(const std::string& parameters, const std::string& parkpositions,
                                 const std::string& version = "11.10.8", const std::string& sim = "1") {
    return fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>
<root>
  <meta>
    <info name="author" value="VORN"/><info name="version" value="{}"/><info name="date" value="Dec 1, 2026"/>
    <info name="copyright" value="Copyright (C) VORN. All rights reserved."/><info name="sim" value="{}"/>
  </meta>
  <parameters>{}</parameters>
  <parkpositions>{}</parkpositions>
</root>
)",
                       version, sim, parameters, parkpositions);
}

inline std::string parameter(const std::string& name, const std::string& value) {
    return fmt::format(R"(<parameter name="{}" value="{}"/>)", name, value);
}

// The test's working folder is the program's working folder; the window actions are recorded.
class StandsTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        gf_loadTestRegistrations();
        gf_loadTestAirports();
        actions = std::make_shared<RecordingWindowActions>();
        gf_setWindowActions(actions);
    }
    void TearDown() override {
        gf_setWindowActions(nullptr);
        gf_clearDbase();
        gf_clearAirports();
        SettingsTest::TearDown();
    }

    // A park-airport state whose park airport is the served airport of the code.
    static ParkAirportState parkAt(const std::string& icao) {
        ParkAirportState park;
        Airport unknown;
        unknown.code = icao;
        park.parkAirport = gf_findAirport(icao).value_or(unknown);
        return park;
    }

    std::shared_ptr<RecordingWindowActions> actions;
};

} // namespace vrn::testing
