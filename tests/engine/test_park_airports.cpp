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

// Fixture for tests that work on real files below the relative folder "airports". A test writes
// its input files first, then reads the list or runs a cycle, because the engine sees the files at
// that moment. The results are read back from the saved files, the log and the engine, parking and
// link state that ParkingTest shares with every helper.
class ParkAirportsTest : public ParkingTest {
protected:
    void SetUp() override {
        ParkingTest::SetUp();
        std::filesystem::create_directories("airports");
    }
    static void writeFile(const std::filesystem::path& path, const std::string& bytes) {
        // An output stream does not create folders, so the parents are made first.
        std::filesystem::create_directories(path.parent_path());
        // Binary mode keeps "\r\n" and the byte count exactly as given. The temporary stream
        // closes at the end of the statement, so the bytes are on disk before the next call reads
        // them.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::string listFile() { return readText("airports/my_park_airports.txt"); }
    // The same path is read at the load and written when the airport is given up. The log shows it
    // with backslashes, so tests that search the log spell it differently.
    static constexpr const char* kLearned = "airports/learned/simaddon/EDDL.xml";
    static std::string parameter(const std::string& name, const std::string& value) {
        return fmt::format(R"(<parameter name="{}" value="{}"/>)", name, value);
    }
    // A stand file's or learned file's text: the header of that version, the parameters and the
    // stands given.
    static std::string fileText(const std::string& parameters, const std::string& parkpositions,
                                const std::string& version = "11.10.8") {
        // Both fragments go in as raw XML without escaping, so a caller can pass stands with
        // double or blank ids. The version decides whether learned flights survive the load:
        // 11.9.9 has them dropped, the default keeps them.
        return fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>
<root>
  <meta><info name="author" value="VORN"/><info name="version" value="{}"/><info name="date" value="Dec 1, 2026"/>
    <info name="copyright" value="Copyright (C) VORN. All rights reserved."/><info name="sim" value="1"/></meta>
  <parameters>{}</parameters>
  <parkpositions>{}</parkpositions>
</root>
)",
                           version, parameters, parkpositions);
    }
    // The user parked at EDDL: the cycle at the main loop's start loads it and plans.
    void loadAtTheUsersAirport() {
        // Starting with no park airport makes the cycle choose one from the user's position
        // instead of keeping one set earlier.
        engine->parkAirport = EngineParkAirport{};
        link.onGround = true;
        engine->userStateCopy.latitude = kStandLat;
        engine->userStateCopy.longitude = kStandLon;
        lf_parkAirportCycle(*engine, *parking, true);
    }
    // The user climbs away: the airport is given up and its learned file saved.
    void leave() {
        link.onGround = false;
        // About 73 nm north of the 51.28 used for EDDL, far enough for the cycle to give the
        // airport up.
        engine->userStateCopy.latitude = 52.5;
        lf_parkAirportCycle(*engine, *parking, false);
        // A fatal assertion in a helper ends the helper but not the test that called it, so the
        // caller's later checks still run.
        ASSERT_FALSE(engine->parkAirport.set());
    }
    // The "reg/cs" of every option of the saved learned file, in file order.
    static std::vector<std::string> savedOptions() {
        // If the file does not load, the expectation fails and the result is an empty vector. A
        // missing or empty attribute reads as an empty string, so a use without registration
        // appears as "/KLM1".
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_file(kLearned));
        std::vector<std::string> options;
        for (const auto& parkpos : doc.child("root").child("parkpositions").children("parkpos")) {
            for (const auto& opt : parkpos.children("opt")) {
                options.push_back(
                    fmt::format("{}/{}", opt.attribute("reg").value(), opt.attribute("cs").value()));
            }
        }
        return options;
    }
    // The comma is there even without a reserved stand, so an entry reads "EDDK," here while its
    // line in the list file is plain "EDDK".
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
        // B1 and C1 get the same option with the same registration, so a plan can use it on one of
        // them at most. A5 has no option.
        const std::string option = R"(<opt reg="PH-BXA" airl="KLM" type="B738" day="1" hh="0:47"/>)";
        // A5 lies at kStandLat, B1 100 m and C1 200 m north of it, all on one longitude. In the
        // engine's stand vector B1 is therefore index 1.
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
    // The carriage return and the empty line leave no trace, "EDDK," is an entry without a stand,
    // and the first EDDL line wins over "EDDL,C3". " EDDK" and "XXXX" are unknown codes, which
    // turn the result false without stopping the read.
    writeFile("airports/my_park_airports.txt", "EDDL,B12\r\n\nEDDK,\nEDDL,C3\nEDLE,A,B\n EDDK\nXXXX\n");
    // This file accounts for the third entry: the log counts 2 airports from the list file, and
    // EDLE's own line is skipped for its second comma. An empty file is enough. EDDL.txt adds
    // nothing.
    writeFile("airports/my_thirdparty/EDLE.xml", "");
    writeFile("airports/my_thirdparty/EDDL.txt", "");
    EXPECT_FALSE(lf_readMyParkAirports(*engine, *parking)) << "unknown airports make the read false";
    EXPECT_EQ(listCodes(), (std::vector<std::string>{"EDDL,B12", "EDDK,", "EDLE,"}));
    const std::string log = logText();
    EXPECT_NE(log.find("my_park_airports.txt:EDDL double, skipped"), std::string::npos);
    EXPECT_NE(log.find("my_park_airports.txt:EDLE,A,B wrong syntax, skipped"), std::string::npos);
    // One of the two blanks belongs to the message, the other to the code.
    EXPECT_NE(log.find("airport  EDDK is unknown"), std::string::npos)
        << "a leading blank is part of the code";
    EXPECT_NE(log.find("2 park airports read from 'my_park_airports.txt'"), std::string::npos);
    EXPECT_EQ(gf_parkAirportSnapshot()->firstListIcao, "EDDL");
    EXPECT_EQ(gf_parkAirportSnapshot()->firstReservedStand, "B12");
}

// A missing list is a normal state, unlike an unknown code: the read succeeds with no entries and
// leaves a note in the log.
TEST_F(ParkAirportsTest, MissingListFileStillReadsTrue) {
    EXPECT_TRUE(lf_readMyParkAirports(*engine, *parking));
    EXPECT_TRUE(engine->parkStands.parkAirportList.empty());
    EXPECT_NE(logText().find("my_park_airports.txt not found"), std::string::npos);
}

TEST_F(ParkAirportsTest, ManyAirportsWarnAboveThreeThousand) {
    std::string xml = "<root><airports>";
    std::string list;
    // 3001 codes, K000 to K3000, one more than the three thousand of the test's name. The width of
    // 3 is a minimum, so the codes stay distinct past K999.
    for (int i = 0; i < 3001; ++i) {
        const std::string code = fmt::format("K{:03}", i);
        xml +=
            fmt::format(R"(<airport code="{}" iata="X{}" lat="40" lon="-90" alt="0" stands="0"/>)", code, i);
        list += code + "\n";
    }
    pugi::xml_document doc;
    doc.load_string((xml + "</airports></root>").c_str());
    // The codes must be known before the list is read, otherwise they would count as unknown and
    // the read would return false.
    gf_readAirportsDocument(doc, "many");
    writeFile("airports/my_park_airports.txt", list);
    EXPECT_TRUE(lf_readMyParkAirports(*engine, *parking));
    EXPECT_NE(logText().find("a lot of airports (3001)"), std::string::npos);
}

TEST_F(ParkAirportsTest, AListFileOverOneMebibyteIsNeitherReadNorWritten) {
    // Empty lines fill the file up to the limit, and one byte over it.
    const std::string atLimit = "EDDL,B12\n" + std::string(1024 * 1024 - 9, '\n');
    // "EDDL,B12\n" takes 9 bytes and the newlines 1048567, together exactly 1048576, which is
    // still accepted.
    writeFile("airports/my_park_airports.txt", atLimit);
    EXPECT_TRUE(lf_readMyParkAirports(*engine, *parking));
    EXPECT_EQ(listCodes(), std::vector<std::string>{"EDDL,B12"});

    const std::string over = atLimit + "\n";
    writeFile("airports/my_park_airports.txt", over);
    EXPECT_FALSE(lf_readMyParkAirports(*engine, *parking));
    // The entry from the earlier successful read is gone too: a refused file leaves an empty list,
    // not the old one.
    EXPECT_TRUE(engine->parkStands.parkAirportList.empty());
    EXPECT_NE(
        logText().find("holds 1048577 bytes, more than 1048576: it is neither read nor written in this run"),
        std::string::npos);
    // Three ways to write the file are tried in turn: adding an airport, a stand request from the
    // link and a direct save of a line. Each has to respect the refusal.
    gf_addParkAirport(*engine, *parking, "EDDK", LatLon{50.86, 7.14});
    link.reservedStand = ReservedStandRequest{"EDDL", "C4"};
    parking->applyReservedStandRequest(*engine);
    gf_saveParkAirportLine(gf_parkAirportsFile(*parking), "EDLE", "");
    // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of a mebibyte each.
    EXPECT_TRUE(listFile() == over) << "the file is never cut short";
    // Still refused for the run once it is small again.
    writeFile("airports/my_park_airports.txt", "EDDL\n");
    // EDLE would add a line to a file that is now 5 bytes long. The unchanged text shows that the
    // refusal is remembered and not decided anew from the size.
    gf_addParkAirport(*engine, *parking, "EDLE", LatLon{51.4, 6.93});
    EXPECT_EQ(listFile(), "EDDL\n");
}

TEST_F(ParkAirportsTest, SavingReplacesTheCodesLineSortedAndRefusesSeparators) {
    // One save tidies the whole file: the codes are sorted, the empty line goes and the double
    // EDDK becomes one line, while EDDL's A1 gives way to B7.
    writeFile("airports/my_park_airports.txt", "EDLE\nEDDL,A1\n\nEDDK\nEDDK\n");
    const auto file = gf_parkAirportsFile(*parking);
    gf_saveParkAirportLine(file, "EDDL", "B7");
    EXPECT_EQ(listFile(), "EDDK\nEDDL,B7\nEDLE\n");
    // A comma in the stand would make the line "EDDL,B,8", which the reader skips as wrong syntax,
    // so the save leaves the old stand in place.
    gf_saveParkAirportLine(file, "EDDL", "B,8");
    EXPECT_EQ(listFile(), "EDDK\nEDDL,B7\nEDLE\n") << "the airport's line stays as it was";
    // EDDF has no line to preserve, so it is added without the refused stand. A line break let
    // through would have left "1" as a line of its own.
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
    // The request changes both places, the line in the file and the entry in the list, from A1 to
    // C4. The list is read beforehand so that EDDL has an entry to change.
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
    // The user is close to EDLE, so it moves from the end of the list to the front, and the
    // published snapshot follows the new order.
    lf_updateParkAirportDistances(*engine, *parking, LatLon{51.4, 6.93});
    EXPECT_EQ(listCodes().front(), "EDLE,");
    EXPECT_EQ(gf_parkAirportSnapshot()->firstListIcao, "EDLE");
    DESTINATION.value = "EDDK";
    // EDDK is already listed, so adding it must not create a second entry; the size stays 3.
    gf_addParkAirport(*engine, *parking, "EDDK", LatLon{50.86, 7.14});
    // By distance EDDL would now lead, as the user stands there, but the destination EDDK takes
    // the front.
    lf_updateParkAirportDistances(*engine, *parking, LatLon{51.28, 6.76});
    EXPECT_EQ(listCodes().front(), "EDDK,");
    EXPECT_EQ(engine->parkStands.parkAirportList.size(), 3u);
}

// The position is recognised as EDDL, but without a stand file there is nothing to park on, so the
// airport stays unset and the log gives the reason.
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
    // With every stand allowed to fill, the percentage cannot be what limits the plan to one
    // aircraft.
    parking_percentage.value = 100;
    lf_parkAirportCycle(*engine, *parking, true);
    ASSERT_TRUE(engine->parkAirport.set());
    EXPECT_EQ(engine->parkAirport.icao, "EDDL");
    EXPECT_TRUE(parkAirportLoaded.load());
    // No list file existed, so the load itself wrote the user's stand as the reservation for EDDL.
    EXPECT_EQ(listFile(), "EDDL,A5\n");
    EXPECT_EQ(gf_reservedStand(), "A5");
    EXPECT_EQ(gf_parkAirport().icao, "EDDL");
    ASSERT_EQ(engine->toParkStack.size(), 1u) << "one registration, so one option is taken";
    // Stand 1 is A5, which is kept for the user.
    EXPECT_NE(engine->toParkStack[0].standNumber, 1);

    // A learned option, then the user flies away: the learned file lies where the next load reads it.
    Stand& b1 = engine->parkStands.stands[1];
    StandOption learned = b1.options[0];
    // The source tells learned options from those of the stand file when saving. The copied option
    // would otherwise count as one from the stand file and be left out.
    learned.source = 0;
    learned.reg = "D-ABCD";
    b1.options.push_back(learned);
    // The option was pushed by hand, so the update is counted by hand too; the number appears in
    // the log line of the save.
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

// EDLE has no stand file here, so the test follows the change up to the request to load it.
TEST_F(ParkAirportsTest, ANearerListedAirportInSightTakesOverFromTheParkAirport) {
    writeStandFile();
    writeFile("airports/my_park_airports.txt", "EDDL\nEDLE\n");
    lf_readMyParkAirports(*engine, *parking);
    loadAtTheUsersAirport();
    ASSERT_EQ(engine->parkAirport.icao, "EDDL");
    link.onGround = false;
    engine->userStateCopy.heightAboveGround = 500;
    // Nearer EDDL than EDLE: the park airport stays.
    engine->userStateCopy.latitude = 51.30;
    engine->userStateCopy.longitude = 6.78;
    lf_parkAirportCycle(*engine, *parking, false);
    EXPECT_EQ(engine->parkAirport.icao, "EDDL");
    EXPECT_TRUE(parkAirportLoaded.load());
    // Nearer EDLE, both in range: EDDL is given up, and the next cycle chooses EDLE.
    engine->userStateCopy.latitude = 51.39;
    engine->userStateCopy.longitude = 6.92;
    // The change takes two cycles: this one removes the aircraft at EDDL and leaves no airport
    // set, the next one sets EDLE and requests its load.
    lf_parkAirportCycle(*engine, *parking, false);
    EXPECT_FALSE(engine->parkAirport.set());
    EXPECT_FALSE(parkAirportLoaded.load());
    EXPECT_NE(
        logText().find(" EDLE is in sight (1.0 nm), parked aircraft at EDDL (DUS) will be removed first"),
        std::string::npos);
    lf_parkAirportCycle(*engine, *parking, false);
    EXPECT_EQ(engine->parkAirport.icao, "EDLE");
    EXPECT_TRUE(parking->reloadRequested);
}

TEST_F(ParkAirportsTest, AFailedSaveIsLoggedAndTheClearingGoesOn) {
    // The folder cannot be made, or the file cannot be written (a folder holds its name).
    for (const bool folderFails : {true, false}) {
        // Removes what the previous round left, so that each round meets just its own obstacle.
        std::filesystem::remove_all("airports/learned");
        writeStandFile();
        loadAtTheUsersAirport();
        ASSERT_TRUE(parkAirportLoaded.load());
        if (folderFails) {
            parking->createFolders = [](const std::filesystem::path& folder) {
                throw std::filesystem::filesystem_error("create_directories", folder,
                                                        std::make_error_code(std::errc::permission_denied));
            };
        } else {
            // The throwing function from the first round is still installed, so a working one
            // replaces it and the failure comes from the file alone.
            parking->createFolders = [](const std::filesystem::path& folder) {
                std::filesystem::create_directories(folder);
            };
            // Making a folder below the file's name turns EDDL.xml itself into a folder, which
            // cannot be opened for writing.
            std::filesystem::create_directories(std::string(kLearned) + "/taken");
        }
        // The log keeps growing over the rounds. Searching from this offset stops the first
        // round's message from satisfying the second.
        const std::size_t logged = logText().size();
        gf_clearParking(*engine, *parking);
        EXPECT_FALSE(parkAirportLoaded.load());
        EXPECT_FALSE(engine->parkAirport.set());
        EXPECT_NE(logText().find("saving 'airports\\learned\\simaddon\\EDDL.xml' did not succeed", logged),
                  std::string::npos)
            << folderFails;
        // False both when nothing exists at the path and when a folder does, so one check fits
        // both rounds.
        EXPECT_EQ(std::filesystem::is_regular_file(kLearned), false) << folderFails;
        // The count is reset although the save failed, so these updates are not carried over to
        // the next airport.
        EXPECT_EQ(engine->learnedUpdates, 0);
    }
}

TEST_F(ParkAirportsTest, AFailedLoadLetsTheCollectedTrafficGo) {
    engine->parkAirport = EngineParkAirport{};
    link.onGround = false;
    engine->userStateCopy.latitude = 51.30;
    engine->userStateCopy.longitude = 6.76;
    engine->userStateCopy.heightAboveGround = 500;
    writeFile("airports/my_park_airports.txt", "EDDL\n");
    lf_readMyParkAirports(*engine, *parking);
    // The first cycle selects EDDL, requests the load and starts collecting traffic, which marks
    // parking as busy. The load itself waits for the next cycle.
    lf_parkAirportCycle(*engine, *parking, false);
    EXPECT_TRUE(parking->reloadRequested) << "EDDL in sight";
    EXPECT_EQ(collections, 1);
    EXPECT_TRUE(parkingBusy.load());
    lf_parkAirportCycle(*engine, *parking, false);
    EXPECT_FALSE(engine->parkAirport.set()) << "no stand file";
    // The failed load still has to take the collection, so that the busy mark is released and
    // nothing from it remains for a later load.
    EXPECT_EQ(seenTakes, 1) << "the collection is taken and dropped";
    EXPECT_FALSE(parkingBusy.load());
}

// A learned use on B1 whose flight the calculation finds in use.
constexpr const char* kLearnedUse =
    R"(<parkpos id="B1"><opt reg="D-ABCD" airl="KLM" type="B738" day="1" hh="20" cs="KLM7"/></parkpos>)";

TEST_F(ParkAirportsTest, ALearnedUseWhoseFlightIsLiveAtTheLoadIsSavedAgain) {
    writeStandFile();
    writeFile(kLearned, fileText("", kLearnedUse));
    // Makes the traffic calculation report KLM7 as flying when the airport loads.
    seenCallsigns = {"KLM7"};
    loadAtTheUsersAirport();
    ASSERT_TRUE(parkAirportLoaded.load());
    // The learned option comes after the stand file's own, hence back(). A seq of 0 takes it out
    // of the plan for this visit, yet it has to stay in the vector, because the save reads from
    // there.
    EXPECT_EQ(engine->parkStands.stands[1].options.back().seq, 0) << "in use for this visit";
    leave();
    EXPECT_EQ(savedOptions(), std::vector<std::string>{"D-ABCD/KLM7"});
}

TEST_F(ParkAirportsTest, ALearnedUseShownAsAStaticIsSavedAgainAfterARenewal) {
    writeStandFile();
    writeFile(kLearned, fileText("", kLearnedUse));
    loadAtTheUsersAirport();
    ASSERT_TRUE(parkAirportLoaded.load());
    // Clears what the load planned, so that the static placed by hand below stands for the learned
    // use.
    engine->toParkStack.clear();
    StaticAc& shown = addStatic(1, "KLM7*", 2);
    shown.identity.name1 = "KLM7";
    shown.identity.registration = "D-ABCD";
    shown.candidateKind = 1;
    // The same 1 and 20 as day and hh of the learned use, which with the name and registration
    // ties the static to it.
    shown.parkSlot = {1, 20};
    lf_parkingAdjustments(*engine, *parking, false);
    // The renewal keeps the shown aircraft. Its use must then be saved exactly once, neither lost
    // nor doubled.
    ASSERT_EQ(parking->keepList.size(), 1u);
    leave();
    EXPECT_EQ(savedOptions(), std::vector<std::string>{"D-ABCD/KLM7"});
}

TEST_F(ParkAirportsTest, AHandmadeFileOfUsesWithoutRegistrationsKeepsThemAll) {
    writeStandFile();
    std::string stands;
    // H1 to H6 lie 300 m to 800 m north of kStandLat, with hours 20 down to 15 and callsigns KLM1
    // to KLM6. They carry full positions because a handmade file brings its own stands.
    for (int i = 0; i < 6; ++i) {
        stands += fmt::format(
            R"(<parkpos id="H{}" latitude="{:.6f}" longitude="6.76" heading="0" radius="20" cargo="false" ramp="false">
                 <opt reg="" airl="KLM" type="B738" day="1" hh="{}" cs="KLM{}"/></parkpos>)",
            i + 1, kStandLat + (300 + 100 * i) * kMetreLat, 20 - i, i + 1);
    }
    writeFile(kLearned, fileText(parameter("handmade", "true") + parameter("altitude", "147"), stands));
    loadAtTheUsersAirport();
    ASSERT_TRUE(engine->parkStands.handmade);
    // 30% of six is 1.8, and two are planned. If an empty registration counted as one shared
    // aircraft, the plan would stop at one.
    EXPECT_EQ(engine->toParkStack.size(), 2u) << "30% of six stands, each use a flight of its own";
    leave();
    // Equal empty registrations must not be merged as duplicates in the save either, and the
    // planned uses are written along with the unplanned ones.
    EXPECT_EQ(savedOptions(),
              (std::vector<std::string>{"/KLM1", "/KLM2", "/KLM3", "/KLM4", "/KLM5", "/KLM6"}));
}

// Saving after an incomplete read would replace the file with the part that was understood and
// lose the rest, so such a file has to keep its exact bytes.
TEST_F(ParkAirportsTest, ALearnedFileThatDidNotReadWholeStaysAsItIs) {
    const std::string stand = R"(<parkpos id="H1" latitude="51.28" longitude="6.76" radius="20"/>)";
    const std::string handmade = parameter("handmade", "true") + parameter("altitude", "147");
    struct Case {
        const char* name;
        std::string learned;
        bool noStands; // the stand file's stands all lie at 0, 0
        bool kept;
    };
    // In the last case 11.9.9 counts as older than 11.10.8, although as plain text it would sort
    // after it. That file was read completely, so it may be rewritten without its flights.
    const Case cases[] = {
        {"a handmade file with an id twice", fileText(handmade, stand + stand), false, true},
        {"a handmade file with an empty id",
         fileText(handmade, stand + R"(<parkpos id=" " latitude="51.2" longitude="6.7"/>)"), false, true},
        {"a refused header",
         R"(<root><parkpositions>)" + std::string(kLearnedUse) + "</parkpositions></root>", false, true},
        {"a file that does not load", "<root><parkpositions><parkpos", false, true},
        {"a load that found no stands", fileText("", kLearnedUse), true, true},
        // An old file is read whole: its flights are dropped, as for every old file.
        {"an old file", fileText("", kLearnedUse, "11.9.9"), false, false},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all("airports/learned");
        writeStandFile();
        if (c.noStands) {
            // Replaces the stand file just written with one whose single stand lies at 0, 0, so
            // the load ends without usable stands.
            writeFile(
                "airports/my_simaddon/EDDL.xml",
                fileText(parameter("altitude", "147"), R"(<parkpos id="Z" latitude="0" longitude="0"/>)"));
        }
        writeFile(kLearned, c.learned);
        const std::size_t logged = logText().size();
        loadAtTheUsersAirport();
        // Some cases may end without a park airport set; then there is nothing to leave, and the
        // checks below apply directly.
        if (engine->parkAirport.set()) {
            leave();
        }
        EXPECT_FALSE(parkAirportLoaded.load()) << c.name;
        // The whole text is compared. A case with kept false must therefore show a changed file,
        // not merely one that was allowed to change.
        EXPECT_EQ(readText(kLearned) == c.learned, c.kept) << c.name;
        if (c.kept) {
            EXPECT_NE(logText().find("'airports\\learned\\simaddon\\EDDL.xml' not saved, it stays as it is: ",
                                     logged),
                      std::string::npos)
                << c.name;
        }
    }
}

} // namespace
} // namespace vrn::test
