// A small aircraft database for the reference-data tests, with every required section.
#pragma once

#include <string>

#include "refdata/dbase.h"
#include "test_decrypt_support.h"

namespace vrn::test {

// The first list of aircraft types holds stray blanks and an empty entry (A320,, A321), and both
// the aircraft types and the airline codes are split over two elements. B77L stands only under
// cargo_types, not among the aircraft.
inline const std::string requiredSections = R"(
  <aircrafts><aircraft types=" B738, A320,, A321 "/><aircraft types="B77W,A388,C172,EC35,C56X,F16,B744"/></aircrafts>
  <high_performance><hpf types="F16"/></high_performance>
  <heavy><hvy types="B77W,A388,B744,A321"/></heavy>
  <large><lar types="B738,A320,A321"/></large>
  <buzjet><bzj types="C56X"/></buzjet>
  <rotorcraft><rot types="EC35"/></rotorcraft>
  <cargo_types><cargo_type types="B77L"/></cargo_types>
  <ICAO_airlines><ICAO codes="DLH,BAW"/><ICAO codes="UAE"/></ICAO_airlines>
  <cargo_operators><ICAO codes="FDX"/></cargo_operators>
  <simaddons20><simaddon20 arpts="EDDK,EDDM"/></simaddons20>
)";

inline std::string dbaseXml(const std::string& optionalSections,
                            const std::string& required = requiredSections) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>" + required + optionalSections + "</root>\n";
}

class DbaseTest : public RefdataTest {
protected:
    void SetUp() override {
        RefdataTest::SetUp();
        // The database is not part of the fixture and outlives it, so it is emptied before and
        // after each test. The base class comes first here and last in TearDown, which keeps the
        // log open during both calls.
        gf_clearDbase();
    }
    void TearDown() override {
        gf_clearDbase();
        RefdataTest::TearDown();
    }

    // Encrypts the text as input/dbase.enc and reads it.
    bool readDbaseText(const std::string& xml) {
        writeFile(input / "dbase.enc", encryptBytes(xml));
        return gf_readDbase(input);
    }
};

} // namespace vrn::test
