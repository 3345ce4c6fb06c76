// The park-airport list file, the choice and load of the park airport, the reserved stand and
// the learned file saved when the airport is given up.
#include <fstream>

#include <gtest/gtest.h>

#include "core/stand.h"
#include "rtclient/engine_link.h"
#include "stands/park_airport.h"
#include "test_static_support.h"

namespace vrn::test {
namespace {

class ParkAirportsTest : public ParkingTest {
protected:
    void SetUp() override {
        ParkingTest::SetUp();
        std::filesystem::create_directories("airports");
    }
    static void writeFile(const std::filesystem::path& path, const std::string& bytes) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::string listFile() { return readText("airports/my_park_airports.txt"); }
    std::vector<std::string> listCodes() {
        std::vector<std::string> codes;
        for (const ParkAirport& a : engine->parkStands.parkAirportList) {
            codes.push_back(a.icao + "," + a.reservedStand);
        }
        return codes;
    }
    // EDDL's stand file with three stands (A5 at the first stand's position) and options of the
    // stand file on B1 and C1.
    static void writeStandFile() {
        const std::string option = R"(<opt reg="PH-BXA" airl="KLM" type="B738" day="1" hh="0:47"/>)";
        writeFile("airports/my_simaddon/EDDL.xml", fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>
<root>
  <meta><info name="author" value="VORN"/><info name="version" value="11.10.8"/><info name="date" value="Dec 1, 2026"/>
    <info name="copyright" value="Copyright (C) VORN. All rights reserved."/><info name="sim" value="1"/></meta>
  <parameters><parameter name="altitude" value="147"/><parameter name="airport_name" value="Dusseldorf"/>
    <parameter name="publisher" value="simaddon"/></parameters>
  <parkpositions>
    <parkpos id="A5" latitude="{:.6f}" longitude="6.76" heading="90" radius="20"/>
    <parkpos id="B1" latitude="{:.6f}" longitude="6.76" heading="90" radius="20">{}</parkpos>
    <parkpos id="C1" latitude="{:.6f}" longitude="6.76" heading="90" radius="20">{}</parkpos>
  </parkpositions>
</root>
)",
                                                               kStandLat, kStandLat + 100 * kMetreLat, option,
                                                               kStandLat + 200 * kMetreLat, option));
    }
};

TEST_F(ParkAirportsTest, ListLinesAreReadExactlyAndBadOnesSkipped) {
    writeFile("airports/my_park_airports.txt", "EDDL,B12\r\n\nEDDK,\nEDDL,C3\nEDLE,A,B\n EDDK\nXXXX\n");
    writeFile("airports/my_thirdparty/EDLE.xml", "");
    writeFile("airports/my_thirdparty/EDDL.txt", "");
    EXPECT_FALSE(lf_readMyParkAirports(*engine, *parking)) << "unknown airports make the read false";
    EXPECT_EQ(listCodes(), (std::vector<std::string>{"EDDL,B12", "EDDK,", "EDLE,"}));
    const std::string log = logText();
    EXPECT_NE(log.find("my_park_airports.txt:EDDL double, skipped"), std::string::npos);
    EXPECT_NE(log.find("my_park_airports.txt:EDLE,A,B wrong syntax, skipped"), std::string::npos);
    EXPECT_NE(log.find("airport  EDDK is unknown"), std::string::npos)
        << "a leading blank is part of the code";
    EXPECT_NE(log.find("2 park airports read from 'my_park_airports.txt'"), std::string::npos);
    EXPECT_EQ(gf_parkAirportSnapshot()->firstListIcao, "EDDL");
    EXPECT_EQ(gf_parkAirportSnapshot()->firstReservedStand, "B12");
}

TEST_F(ParkAirportsTest, MissingListFileStillReadsTrue) {
    EXPECT_TRUE(lf_readMyParkAirports(*engine, *parking));
    EXPECT_TRUE(engine->parkStands.parkAirportList.empty());
    EXPECT_NE(logText().find("my_park_airports.txt not found"), std::string::npos);
}

TEST_F(ParkAirportsTest, ManyAirportsWarnAboveThreeThousand) {
    std::string xml = "<root><airports>";
    std::string list;
    for (int i = 0; i < 3001; ++i) {
        const std::string code = fmt::format("K{:03}", i);
        xml +=
            fmt::format(R"(<airport code="{}" iata="X{}" lat="40" lon="-90" alt="0" stands="0"/>)", code, i);
        list += code + "\n";
    }
    pugi::xml_document doc;
    doc.load_string((xml + "</airports></root>").c_str());
    gf_readAirportsDocument(doc, "many");
    writeFile("airports/my_park_airports.txt", list);
    EXPECT_TRUE(lf_readMyParkAirports(*engine, *parking));
    EXPECT_NE(logText().find("a lot of airports (3001)"), std::string::npos);
}

TEST_F(ParkAirportsTest, SavingReplacesTheCodesLineSortedAndRefusesSeparators) {
    writeFile("airports/my_park_airports.txt", "EDLE\nEDDL,A1\n\nEDDK\nEDDK\n");
    const auto file = gf_parkAirportsFile(*parking);
    gf_saveParkAirportLine(file, "EDDL", "B7");
    EXPECT_EQ(listFile(), "EDDK\nEDDL,B7\nEDLE\n");
    gf_saveParkAirportLine(file, "EDDL", "B,8");
    EXPECT_EQ(listFile(), "EDDK\nEDDL,B7\nEDLE\n") << "the airport's line stays as it was";
    gf_saveParkAirportLine(file, "EDDF", "X\n1");
    EXPECT_EQ(listFile(), "EDDF\nEDDK\nEDDL,B7\nEDLE\n");
    std::filesystem::remove(file);
    gf_saveParkAirportLine(file, "EDDL", "A5");
    EXPECT_EQ(listFile(), "EDDL,A5\n");
    EXPECT_NE(logText().find("my_park_airports.txt created with EDDL,A5"), std::string::npos);
}

TEST_F(ParkAirportsTest, TheLinksStandSavingIsAppliedToItsEntryAndPublished) {
    writeFile("airports/my_park_airports.txt", "EDDK\nEDDL,A1\n");
    lf_readMyParkAirports(*engine, *parking);
    link.reservedStand = ReservedStandRequest{"EDDL", "C4"};
    parking->applyReservedStandRequest(*engine);
    EXPECT_EQ(listFile(), "EDDK\nEDDL,C4\n");
    EXPECT_EQ(listCodes()[1], "EDDL,C4");
    parking->applyReservedStandRequest(*engine);
    EXPECT_EQ(listFile(), "EDDK\nEDDL,C4\n") << "taken once";
}

TEST_F(ParkAirportsTest, DistancesOrderTheListUnlessADestinationIsSet) {
    writeFile("airports/my_park_airports.txt", "EDDK\nEDDL\nEDLE\n");
    lf_readMyParkAirports(*engine, *parking);
    lf_updateParkAirportDistances(*engine, *parking, LatLon{51.4, 6.93});
    EXPECT_EQ(listCodes().front(), "EDLE,");
    EXPECT_EQ(gf_parkAirportSnapshot()->firstListIcao, "EDLE");
    DESTINATION.value = "EDDK";
    gf_addParkAirport(*engine, *parking, "EDDK", LatLon{50.86, 7.14});
    lf_updateParkAirportDistances(*engine, *parking, LatLon{51.28, 6.76});
    EXPECT_EQ(listCodes().front(), "EDDK,");
    EXPECT_EQ(engine->parkStands.parkAirportList.size(), 3u);
}

TEST_F(ParkAirportsTest, OnTheGroundWithoutStandFileNoParkAirportIsSet) {
    engine->parkAirport = EngineParkAirport{};
    engine->userStateCopy.latitude = 51.28;
    engine->userStateCopy.longitude = 6.76;
    lf_parkAirportCycle(*engine, *parking, true);
    EXPECT_FALSE(engine->parkAirport.set());
    EXPECT_NE(logText().find("User aircraft on the ground at EDDL, no airport file found"),
              std::string::npos);
}

TEST_F(ParkAirportsTest, LoadAtTheUsersStandReservesItPlansTheRestAndSavesOnLeaving) {
    writeStandFile();
    engine->parkAirport = EngineParkAirport{};
    link.standName = "A5";
    engine->userStateCopy.latitude = kStandLat;
    engine->userStateCopy.longitude = kStandLon;
    parking_percentage.value = 100;
    lf_parkAirportCycle(*engine, *parking, true);
    ASSERT_TRUE(engine->parkAirport.set());
    EXPECT_EQ(engine->parkAirport.icao, "EDDL");
    EXPECT_TRUE(parkAirportLoaded.load());
    EXPECT_EQ(listFile(), "EDDL,A5\n");
    EXPECT_EQ(gf_reservedStand(), "A5");
    EXPECT_EQ(gf_parkAirport().icao, "EDDL");
    ASSERT_EQ(engine->toParkStack.size(), 1u) << "one registration, so one option is taken";
    EXPECT_NE(engine->toParkStack[0].standNumber, 1);

    // A learned option, then the user flies away: the learned file lies where the next load reads it.
    Stand& b1 = engine->parkStands.stands[1];
    StandOption learned = b1.options[0];
    learned.source = 0;
    learned.reg = "D-ABCD";
    b1.options.push_back(learned);
    engine->learnedUpdates = 1;
    link.onGround = false;
    engine->userStateCopy.latitude = 52.5;
    lf_parkAirportCycle(*engine, *parking, false);
    EXPECT_FALSE(engine->parkAirport.set());
    EXPECT_FALSE(parkAirportLoaded.load());
    EXPECT_TRUE(engine->parkStands.stands.empty());
    EXPECT_EQ(gf_parkAirport().icao, "");
    const std::string saved = readText("airports/learned/simaddon/EDDL.xml");
    EXPECT_NE(saved.find("D-ABCD"), std::string::npos);
    EXPECT_EQ(saved.find("PH-BXA"), std::string::npos) << "options of the stand file are not saved";
    EXPECT_NE(logText().find("saved with 1 update"), std::string::npos);
}

TEST_F(ParkAirportsTest, AFailedSaveIsLoggedAndTheClearingGoesOn) {
    writeStandFile();
    engine->parkAirport = EngineParkAirport{};
    engine->userStateCopy.latitude = kStandLat;
    engine->userStateCopy.longitude = kStandLon;
    lf_parkAirportCycle(*engine, *parking, true);
    ASSERT_TRUE(parkAirportLoaded.load());
    parking->createFolders = [](const std::filesystem::path& folder) {
        throw std::filesystem::filesystem_error("create_directories", folder,
                                                std::make_error_code(std::errc::permission_denied));
    };
    gf_clearParking(*engine, *parking);
    EXPECT_FALSE(parkAirportLoaded.load());
    EXPECT_FALSE(engine->parkAirport.set());
    EXPECT_NE(logText().find("saving 'airports\\learned\\simaddon\\EDDL.xml' did not succeed"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists("airports/learned/simaddon/EDDL.xml"));
}

TEST_F(ParkAirportsTest, AFailedLoadLetsTheCollectedTrafficGo) {
    engine->parkAirport = EngineParkAirport{};
    link.onGround = false;
    engine->userStateCopy.latitude = 51.30;
    engine->userStateCopy.longitude = 6.76;
    engine->userStateCopy.heightAboveGround = 500;
    writeFile("airports/my_park_airports.txt", "EDDL\n");
    lf_readMyParkAirports(*engine, *parking);
    lf_parkAirportCycle(*engine, *parking, false);
    EXPECT_TRUE(parking->reloadRequested) << "EDDL in sight";
    EXPECT_EQ(collections, 1);
    EXPECT_TRUE(parkingBusy.load());
    lf_parkAirportCycle(*engine, *parking, false);
    EXPECT_FALSE(engine->parkAirport.set()) << "no stand file";
    EXPECT_EQ(seenTakes, 1) << "the collection is taken and dropped";
    EXPECT_FALSE(parkingBusy.load());
}

} // namespace
} // namespace vrn::test
