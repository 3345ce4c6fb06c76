// Reading aircraft.cfg files into liveries: the section rules, the common reader and the reader
// of the model-matching packages.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "liveries/aircraft_cfg.h"
#include "test_scan_support.h"

namespace vrn::test {
namespace {

namespace fs = std::filesystem;

// Feeds hand-made aircraft.cfg text to the readers and checks both outcomes: the liveries that
// come back and the lines left in the session's report lists. SectionRules hands one section's
// lines straight to the section function, FileReader writes whole files first, and IvaoReader
// makes texture folders as well, because its reader looks for them. A session remembers titles and
// reports from call to call, so within a test the order of the reads and the choice of titles
// matter. hasLine finds an exact line anywhere in a list, while a comparison with lines() pins the
// list's entire content.
bool hasLine(const ReportList& list, const std::string& line) {
    const auto lines = list.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Works without any file: the paths below only supply the text of the report lines. The session
// lasts for one test, so sections read through it must have different titles unless a duplicate is
// wanted.
class SectionRules : public ScanTest {
protected:
    // The first line must be the section header. The model comes from the caller, so these tests
    // can switch between light and heavy types without a [general] section.
    LiveryList read(const std::vector<std::string>& lines, const std::string& model = "A320") {
        return gf_procesFltSimSection(session, 1, lines, model, cfg, dir);
    }
    // The title given here is one the session refuses; RejectedSections shows that such a section
    // is dropped without a report line.
    ScanSession session{{"Do not use me"}};
    // Members are initialised in declaration order: cfg is built from dir and missingAirline from
    // cfg, so these three must stay in this order.
    const fs::path dir{"pkg/SimObjects/Airplanes/X"};
    const fs::path cfg{dir / "aircraft.cfg"};
    // The blank at the end belongs to the expected line; the lists are compared exactly.
    const std::string missingAirline =
        cfg.string() + " [fltsim.0] icao_airline is missing, or it has invalid info ";
};

// Sections that each give one record, with the values corrected on the way. Some corrections also
// clear the registration: a stub title or an empty quoted airline gives ZZZ and no atcid, although
// the section has a well-formed atc_id.
TEST_F(SectionRules, OneRecordPerCompleteSection) {
    struct Case {
        std::vector<std::string> lines;
        const char* airline;
        const char* atcid;
        bool cargo;
    };
    // GATE,CARGO is not cargo while CARGO alone is, and DLHX is accepted as DLH. Two registrations
    // in one atc_id leave the field empty instead of picking one. A second key written "atc_id ="
    // with a blank does not count as a duplicate, and the first value stays; RejectedSections has
    // the pair without the blank, which is refused.
    const Case cases[] = {
        {{"[fltsim.0]", "title=T gate cargo", "icao_airline=DLH", "atc_parking_types=GATE,CARGO",
          "atc_id=D-ABCD"},
         "DLH",
         "D-ABCD",
         false},
        {{"[fltsim.0]", "title=T cargo", "icao_airline=GEC", "atc_parking_types=cargo"}, "GEC", "", true},
        {{"[fltsim.0]", "title=T dlhx", "icao_airline=DLHX"}, "DLH", "", false},
        {{"[fltsim.0]", "title=T stub-STUB", "icao_airline=BAW", "atc_id=G-ABCD"}, "ZZZ", "", false},
        {{"[fltsim.0]", "title=T comment", "icao_airline=DLH", "atc_id=D-ABCD  ; note"},
         "DLH",
         "D-ABCD",
         false},
        {{"[fltsim.0]", "title=T two regs", "icao_airline=DLH", "atc_id=D-ABCD,D-ABCE"}, "DLH", "", false},
        {{"[fltsim.0]", "title=T second atc_id", "icao_airline=DLH", "atc_id=D-ABCD", "atc_id =D-XXXX"},
         "DLH",
         "D-ABCD",
         false},
        {{"[fltsim.0]", "title=T generic", "icao_airline=\"\"", "atc_id=D-ABCD"}, "ZZZ", "", false},
        // Keys in any case behind white space of every kind.
        {{"[fltsim.0]", "\t TITLE = T spaced", " \vIcao_Airline=gec", "\fATC_Parking_Types = CARGO",
          "\r Atc_Id =D-ABCD"},
         "GEC",
         "D-ABCD",
         true},
    };
    // The cases share one session, so each needs its own title. That title line, lines[1], also
    // names the failing case in the output.
    for (const Case& c : cases) {
        const LiveryList result = read(c.lines);
        // Must stop the test on a wrong size, since front() on an empty list is undefined.
        ASSERT_EQ(result.size(), 1u) << c.lines[1];
        const LiveryData& livery = result.front();
        EXPECT_EQ(livery.airl, c.airline) << c.lines[1];
        EXPECT_EQ(livery.type, "A320");
        EXPECT_EQ(livery.atcid, c.atcid) << c.lines[1];
        EXPECT_EQ(livery.cargo, c.cargo) << c.lines[1];
        EXPECT_EQ(livery.folderIndex, 1);
    }
    // Checked once after the loop: none of the corrections above, not even the dropped
    // registrations, may count as an incomplete section.
    EXPECT_TRUE(session.incompleteSections.empty());
}

// Where the airline comes from when the section has no usable one: first the registration's
// record, then PVT for a light model, otherwise the section is dropped with a reason.
TEST_F(SectionRules, AirlineFromRegistrationOrPrivate) {
    // No airline, registration in the database: its airline, and the missing-airline line.
    LiveryList result = read({"[fltsim.0]", "title=By reg", "atc_id=D-AIZA"});
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result.front().airl, "DLH");
    // The line is written even though the registration has supplied the airline, so a report line
    // alone does not mean that the section was lost.
    EXPECT_TRUE(hasLine(session.incompleteSections, missingAirline));

    // An unknown airline on a light model without registration: reported, then private.
    result = read({"[fltsim.0]", "title=Unknown airline", "icao_airline=DLHB"}, "C172");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result.front().airl, "PVT");
    // The code is padded to 12 columns: DLHB is followed by eight blanks before " in ".
    EXPECT_EQ(session.invalidAirlineCodes.lines(),
              std::vector<std::string>{fmt::format("{:12} in {} [fltsim.0]", "DLHB", cfg.string())});

    // Heavy models need an airline.
    EXPECT_TRUE(read({"[fltsim.0]", "title=Heavy no info"}, "B77W").empty());
    EXPECT_TRUE(hasLine(session.incompleteSections,
                        fmt::format("'{}' '[fltsim.0]' has no airline and no regcode info", dir.string())));
    // With a registration that has no record the result is the same, but the reason changes from
    // "no regcode info" to "regcode not in dbase".
    EXPECT_TRUE(read({"[fltsim.0]", "title=Heavy unknown reg", "atc_id=ZZ-UNKN"}, "B77W").empty());
    EXPECT_TRUE(
        hasLine(session.incompleteSections,
                fmt::format("'{}' '[fltsim.0]' has no airline and regcode not in dbase", dir.string())));

    // A registration record without airline makes no record.
    EXPECT_TRUE(read({"[fltsim.0]", "title=Record without airline", "atc_id=D-NOAL"}).empty());
    EXPECT_TRUE(
        hasLine(session.incompleteSections,
                fmt::format("{} [fltsim.0] title 'Record without airline' already exists", dir.string())));
}

// Sections that give no livery, some with a reason in the report and some silently. A
// commented-out //icao_airline line still counts as a second airline key. The expected texts
// differ in punctuation: the one for atc_id has commas around the section name.
TEST_F(SectionRules, RejectedSections) {
    struct Case {
        std::vector<std::string> lines;
        std::string reportLine; // empty: no line beyond the missing airline
    };
    const std::string d = dir.string();
    const Case cases[] = {
        {{"[fltsim.0]", "title=PMDG 737 Test", "icao_airline=DLH"}, ""},
        {{"[fltsim.0]", "title=FenixA320 Test"}, ""},
        {{"[fltsim.0]", "title=RFO", "icao_airline=RFO"}, ""},
        {{"[fltsim.0]", "title=One", "title=Two", "icao_airline=DLH"},
         d + " [fltsim.0] has more than one title key"},
        {{"[fltsim.0]", "icao_airline=DLH", "title=T", "//icao_airline=BAW"},
         d + " [fltsim.0] has more than one icao_airline key"},
        {{"[fltsim.0]", "title=T", "icao_airline=DLH", "atc_parking_types=GATE", "atc_parking_types=RAMP"},
         d + " [fltsim.0] has more than one atc_parking_types key"},
        {{"[fltsim.0]", "title=T", "icao_airline=DLH", "atc_id=D-ABCD", "atc_id=D-ABCE"},
         d + ", [fltsim.0], has more than one atc_id key"},
        {{"[fltsim.0]", "icao_airline=DLH"}, d + " [fltsim.0] misses title"},
        {{"[fltsim.0]", "title=Do not use me", "icao_airline=DLH"}, ""},
    };
    for (const Case& c : cases) {
        // A new session for each case, so that titles such as T can be used again and the lists
        // hold the lines of this case alone.
        ScanSession local{{"Do not use me"}};
        EXPECT_TRUE(gf_procesFltSimSection(local, 1, c.lines, "A320", cfg, dir).empty()) << c.lines[1];
        std::vector<std::string> lines = local.incompleteSections.lines();
        // The missing-airline line is removed before the comparison, because a case without
        // icao_airline can add it besides its own reason. Where it is absent, nothing is erased.
        std::erase(lines, missingAirline);
        EXPECT_EQ(lines,
                  c.reportLine.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.reportLine})
            << c.lines[1];
        // The silent cases must be silent here too: RFO is dropped without being listed as an
        // unknown airline.
        EXPECT_TRUE(local.invalidAirlineCodes.empty());
    }
    // Shows the order of the checks: a section dropped for its title has already been reported for
    // its missing airline. Moving the title check forward would lose this line.
    ScanSession pmdg;
    gf_procesFltSimSection(pmdg, 1, std::vector<std::string>{"[fltsim.0]", "title=PMDG 737 first"}, "A320",
                           cfg, dir);
    EXPECT_EQ(pmdg.incompleteSections.lines(), std::vector<std::string>{missingAirline});
}

// A bad registration costs only the registration: D-ABC*D is reported and the livery stays with an
// empty atcid. A repeated title costs the section. The second read uses another section number and
// is a separate call, so the title alone decides and the session carries it over.
TEST_F(SectionRules, InvalidRegistrationAndDuplicateTitles) {
    LiveryList first = read({"[fltsim.0]", "title=Same", "icao_airline=DLH", "atc_id=D-ABC*D"});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first.front().atcid, "");
    EXPECT_TRUE(hasLine(session.incompleteSections, "invalid atc_id=D-ABC*D in: Same"));
    EXPECT_TRUE(read({"[fltsim.1]", "title=Same", "icao_airline=DLH"}).empty());
    EXPECT_TRUE(
        hasLine(session.incompleteSections, dir.string() + " [fltsim.1] title 'Same' already exists"));
}

// Reads real files below the test's folder. Each read uses its own subfolder, so the full path in
// a report line tells which file caused it.
class FileReader : public ScanTest {
protected:
    LiveryList readFile(const fs::path& relative, const std::string& text) {
        return gf_searchLiveriesinFile(session, 2, write(relative, text));
    }
    ScanSession session;
};

TEST_F(FileReader, SectionsModelsAndNumbers) {
    // The first [GENERAL] block holds an airline that must not replace the DLH of the section
    // before it. The designator stands in a second, lower-case block after the last section, so
    // the model is known only once the whole file has been read. The bracket inside the first
    // title must not be taken for a header.
    const std::string text = "[VERSION]\nmajor=1\n[fltsim.0]\ntitle=First [note at seven]\nicao_airline=DLH\n"
                             "[GENERAL]\nicao_airline=BAW\ncategory=airplane\n[fltsim.1]\ntitle=Second\n"
                             "icao_airline=BAW\n\n[general]\nicao_type_designator=a320\n";
    const LiveryList liveries = readFile("a/aircraft.cfg", text);
    ASSERT_EQ(titlesOf(liveries), (std::vector<std::string>{"First [note at seven]", "Second"}));
    EXPECT_EQ(liveries.front().airl, "DLH");
    EXPECT_EQ(liveries.back().airl, "BAW");
    EXPECT_EQ(liveries.front().type, "A320");
    EXPECT_EQ(liveries.front().folderIndex, 2);

    // Number 10000 is allowed, 10001 refuses the file.
    EXPECT_EQ(readFile("b/aircraft.cfg", "[fltsim.0]\ntitle=N0\nicao_airline=DLH\n[fltsim.10000]\ntitle=N1\n"
                                         "icao_airline=DLH\n[general]\nicao_type_designator=A320\n")
                  .size(),
              2u);
    // One number over the limit refuses the whole file, including the valid [fltsim.0] before it.
    const fs::path big = folder / "c/aircraft.cfg";
    EXPECT_TRUE(readFile("c/aircraft.cfg", "[fltsim.0]\ntitle=M0\n[fltsim.10001]\ntitle=M1\n").empty());
    EXPECT_TRUE(hasLine(session.invalidCfgFiles,
                        big.string() + " contains a [fltsim.x] section with a number < 0 or > 10000"));
    // Eleven digits do not fit a 32-bit integer, so this value cannot simply be converted and
    // compared with the limit. The test expects an empty result and a line in the log.
    EXPECT_TRUE(readFile("d/aircraft.cfg", "[fltsim.99999999999]\ntitle=X\n").empty());
    EXPECT_NE(logText().find("fltsim num [fltsim.99999999999] incorrect"), std::string::npos);
}

// How the model is found: the designator, corrected if needed, or else the base container. An
// unknown designator and a missing model each end the file with a different report. One session
// serves all the reads, so the expected lists build up through the test.
TEST_F(FileReader, ModelCodes) {
    // Without designator: a stock base container.
    LiveryList liveries = readFile("e/aircraft.cfg", "[fltsim.0]\ntitle=Neo\nicao_airline=DLH\n[VARIATION]\n"
                                                     "base_container = \"..\\Asobo_A320_NEO\"\n");
    ASSERT_EQ(liveries.size(), 1u);
    EXPECT_EQ(liveries.front().type, "A20N");

    // A corrected designator leaves a fix line.
    liveries = readFile("f/aircraft.cfg", "[fltsim.0]\ntitle=Fixed\nicao_airline=DLH\n[general]\n"
                                          "icao_type_designator=B77F\n");
    ASSERT_EQ(liveries.size(), 1u);
    EXPECT_EQ(liveries.front().type, "B77L");
    // The fix is reported with the code as it stood in the file and the one used instead; the file
    // without a correction before it adds no line.
    EXPECT_EQ(session.fixes.lines(),
              std::vector<std::string>{fmt::format("Model fix: B77F found in {} changed into B77L",
                                                   (folder / "f/aircraft.cfg").string())});

    // An unknown designator: one line, no section read.
    EXPECT_TRUE(
        readFile("g/aircraft.cfg", "[fltsim.0]\ntitle=Unknown\n[general]\nicao_type_designator=QQQ1\n")
            .empty());
    EXPECT_EQ(
        session.invalidAircraftCodes.lines(),
        std::vector<std::string>{fmt::format("{:16} in {}", "QQQ1", (folder / "g/aircraft.cfg").string())});
    // Two titles have been seen, Neo and Fixed. The title Unknown is not among them, which proves
    // that its section was never read.
    EXPECT_EQ(session.seenTitleCount(), 2u);

    // No model at all: a line, except for the two known add-on aircraft.
    EXPECT_TRUE(readFile("h/aircraft.cfg", "[fltsim.0]\ntitle=None\n").empty());
    EXPECT_TRUE(readFile("pmdg-aircraft-737/aircraft.cfg", "[fltsim.0]\ntitle=None\n").empty());
    // Two files without a model were read but only one line is expected: the second file's folder
    // name makes the reader keep quiet.
    EXPECT_EQ(session.invalidCfgFiles.lines(),
              std::vector<std::string>{"Line icao_type_designator= is missing in [General] section of " +
                                       (folder / "h/aircraft.cfg").string()});
}

// Damaged, missing or huge input gives an empty or a normal result, without an exception and
// without spoiling the reads that follow in the same session.
TEST_F(FileReader, BadFilesLoseNothingElse) {
    // No section: only the information line.
    EXPECT_TRUE(readFile("i/aircraft.cfg", "[GENERAL]\nicao_type_designator=A320\n").empty());
    EXPECT_EQ(session.noFltsimFiles.lines(), std::vector<std::string>{(folder / "i/aircraft.cfg").string()});
    EXPECT_TRUE(session.invalidAircraftCodes.empty());

    // A file that does not exist gives an empty list; a scan must not end because of one path.
    EXPECT_TRUE(gf_searchLiveriesinFile(session, 1, folder / "missing/aircraft.cfg").empty());

    // Repeatable junk: 7919 is odd, so the low byte runs through all 256 values in every 256 steps
    // (0, 239, 222 and so on). NUL bytes, line breaks and invalid UTF-8 are therefore all
    // included.
    std::string junk;
    for (int i = 0; i < 20000; ++i)
        junk += static_cast<char>((i * 7919) & 0xFF);
    EXPECT_TRUE(readFile("j/aircraft.cfg", junk).empty());

    // Windows-1252 with CRLF: the title arrives in UTF-8 without the carriage return.
    const LiveryList ansi =
        readFile("k/aircraft.cfg", "[fltsim.0]\r\ntitle=Caf\xE9 DLH\r\nicao_airline=DLH\r\n"
                                   "[general]\r\nicao_type_designator=A320\r\n");
    // The single byte E9 is not valid UTF-8 here; read as Windows-1252 it is U+00E9, which takes
    // the two bytes C3 A9.
    EXPECT_EQ(titlesOf(ansi), std::vector<std::string>{"Caf\xC3\xA9 DLH"});

    // A line of 2,097,152 characters stands between the section and [general]. The livery appears
    // only if the reader gets past it and still finds the designator.
    std::string huge = "[fltsim.0]\ntitle=Huge\nicao_airline=DLH\ndescription=";
    huge.append(2u << 20, 'y');
    huge += "\n[general]\nicao_type_designator=A320\n";
    EXPECT_EQ(titlesOf(readFile("l/aircraft.cfg", huge)), std::vector<std::string>{"Huge"});
}

// For this reader the folder is input too: the model comes from the directory name and each
// texture must exist as a folder beside the file.
class IvaoReader : public ScanTest {
protected:
    // The path needs this whole pattern; a file elsewhere under IVAO_MTL gives no model, as the
    // last test shows.
    fs::path model(const std::string& name) { return folder / "IVAO_MTL/SimObjects/Airplanes" / name; }
    LiveryList readIvao(const std::string& name, const std::string& text,
                        const std::vector<std::string>& textures) {
        // The folders are made before the read because the reader checks them while it handles the
        // sections.
        for (const std::string& t : textures)
            fs::create_directories(model(name) / ("texture." + t));
        writeFile(model(name) / "aircraft.cfg", text);
        return gf_searchLiveriesinIVAOFile(session, 3, model(name) / "aircraft.cfg");
    }
    ScanSession session;
};

// The airline code in the title wins over icao_airline, so the first section is DLH and not BAW.
// The second has an unknown code and is dropped. The third has no code in its title and is kept
// through its registration.
TEST_F(IvaoReader, ModelFromFolderAirlineFromTitle) {
    LiveryList liveries =
        readIvao("IVAO_A320",
                 "[fltsim.0]\ntitle=\"  A320 DLH Lufthansa  \"\ntexture=DLH\nicao_airline=BAW\n"
                 "[fltsim.1]\ntitle=A320 XYZ Unknown\ntexture=DLH\n"
                 "[fltsim.2]\ntitle=Lufthansa by reg\ntexture=DLH\natc_id=D-AIZA\n",
                 {"DLH"});
    ASSERT_EQ(titlesOf(liveries), (std::vector<std::string>{"A320 DLH Lufthansa", "Lufthansa by reg"}));
    EXPECT_EQ(liveries.front().airl, "DLH");
    EXPECT_EQ(liveries.front().type, "A320");
    EXPECT_FALSE(liveries.front().cargo);
    EXPECT_EQ(liveries.back().atcid, "D-AIZA");
    EXPECT_NE(logText().find("removed spaces around title '  A320 DLH Lufthansa  ' --> 'A320 DLH Lufthansa'"),
              std::string::npos);
    // The one entry comes from XYZ in [fltsim.1]; the BAW that was passed over is not reported.
    EXPECT_EQ(session.invalidAirlineCodes.size(), 1u);

    // The special folders put a W behind the model.
    liveries = readIvao("IVAO_B738WLfa",
                        "[fltsim.0]\ntitle=B738W RYR Ryanair\ntexture=A\n[fltsim.1]\ntitle=B738 RYR Ryanair\n"
                        "texture=A\n",
                        {"A"});
    // In this folder the title has to name B738W, so the plain B738 title finds no airline code
    // and is dropped. The livery's type is still B738, without the W.
    ASSERT_EQ(titlesOf(liveries), std::vector<std::string>{"B738W RYR Ryanair"});
    EXPECT_EQ(liveries.front().type, "B738");
    EXPECT_TRUE(hasLine(session.incompleteSections,
                        model("IVAO_B738WLfa").string() +
                            " [fltsim.1] misses airlinecode in title: B738 RYR Ryanair, and no regcode"));
}

// No section here may pass, although the folders for T and for the escaping name are both made
// before the read. A texture name with a path in it is refused for its form, whether or not it
// leads to a folder.
TEST_F(IvaoReader, TexturesBracketsAndPaths) {
    const LiveryList liveries = readIvao("IVAO_E190",
                                         "[fltsim.0]\ntitle=E190 KLM missing texture\ntexture=NONE\n"
                                         "[fltsim.1]\ntitle=E190 KLM escaping\ntexture=../../x\n"
                                         "[fltsim.2]\ntitle=E190 KLM [bracket]\ntexture=T\n",
                                         {"T", "../../x"});
    EXPECT_TRUE(liveries.empty());
    const std::string base = model("IVAO_E190").string();
    EXPECT_TRUE(hasLine(session.incompleteSections, base + "/texture.NONE [fltsim.0] does not exist"));
    EXPECT_TRUE(hasLine(session.incompleteSections, base + "/texture.../../x [fltsim.1] does not exist"));
    // The bracket in the title keeps the texture=T line from being used: the name is empty in the
    // report although the folder exists.
    EXPECT_TRUE(hasLine(session.incompleteSections, base + "/texture. [fltsim.2] does not exist"));

    // A texture name too long for any folder: that section is incomplete, the next one stays.
    const std::string longName(300, 't');
    // 300 characters exceed the usual limit of 255 bytes for a file name, so asking for the folder
    // fails with an error instead of a plain "not found". That error must not end the file.
    EXPECT_EQ(titlesOf(readIvao("IVAO_A319",
                                "[fltsim.0]\ntitle=A319 EZY long\ntexture=" + longName +
                                    "\n[fltsim.1]\ntitle=A319 EZY easyJet\ntexture=T\n",
                                {"T"})),
              std::vector<std::string>{"A319 EZY easyJet"});
    EXPECT_TRUE(hasLine(session.incompleteSections,
                        model("IVAO_A319").string() + "/texture." + longName + " [fltsim.0] does not exist"));

    // Outside the package pattern: an invalid model of two blanks.
    writeFile(folder / "IVAO_MTL/Other/aircraft.cfg", "[fltsim.0]\ntitle=A320 DLH\n");
    EXPECT_TRUE(gf_searchLiveriesinIVAOFile(session, 1, folder / "IVAO_MTL/Other/aircraft.cfg").empty());
    // The two blanks are padded to the 16 columns of the model field, so the line starts with 16
    // blanks.
    EXPECT_TRUE(hasLine(session.invalidAircraftCodes,
                        fmt::format("{:16} in {}", "  ", (folder / "IVAO_MTL/Other/aircraft.cfg").string())));

    // Windows paths name the model too, and the test ignores case.
    EXPECT_EQ(
        gf_modelFromIvaoPath(session, fs::path("C:\\x\\ivao_x-csl\\SimObjects\\Airplanes\\IVAO_A319fIAEw\\"
                                               "Aircraft.cfg")),
        "A319");
    // On Linux the backslash path above is a single path component, so the model has to be found
    // in the text of the path and not by walking its folders.
    EXPECT_EQ(
        gf_modelFromIvaoPath(session, fs::path("/c/ivao_mtl/simobjects/airplanes/ivao_A20N/aircraft.cfg")),
        "A20N");
}

} // namespace
} // namespace vrn::test
