/*
 * Checks how registration codes reach the livery index and which titles are marked special, unique
 * or not to be used. Codes come from three sources: the scanned liveries themselves, the AI file
 * and the user's text files. The last two are first parsed into RegcodeEntries and then merged,
 * user files after the AI file, so that a user's line has the last word. Merging needs an index
 * that already holds the titles, as entries for titles not installed are passed over. Problems go
 * to the log, while the outcome of a merge goes to a report file.
 */
#include <gtest/gtest.h>

#include "core/window_state.h"
#include "liveries/regcodes.h"
#include "liveries_test_support.h"

namespace vrn::test {
namespace {

// Gives each test a hand-made index, so that merging can be checked without a scan and a full
// build.
class RegcodesTest : public LiveriesTest {
protected:
    // An index holding the given titles (airline BAW, model A320) without building anything else.
    std::unique_ptr<LiveryTables> tablesWith(const std::vector<std::string>& titles) {
        auto tables = std::make_unique<LiveryTables>();
        auto& list = tables->liveryIndex["BAW"]["A320"];
        // The list gets its full size before any title is registered below. Text referred to by a
        // view must not move, and a growing vector would move its strings.
        list.reserve(titles.size());
        for (const std::string& title : titles)
            list.push_back(LiveryTitle{title, false});
        for (const LiveryTitle& title : list)
            tables->installedTitles.insert(title.title);
        return tables;
    }

    // Writes the encrypted form, the one that start-up reads; tests of the plain reader write the
    // XML file themselves.
    void writeAigFile(const std::string& liveries) {
        writeFile(gf_aigRegcodesEncPath(),
                  encryptBytes(xmlFile("<AIG-regcodes>" + liveries + "</AIG-regcodes>")));
    }

    // The AI file of `elements` entries, entry i with title titleOf(i) and registration R<i>, and
    // then `last`; the index holds the titles of the entries for which installed(i) holds.
    template <typename TitleOf, typename Installed>
    std::unique_ptr<LiveryTables> largeAiFile(int elements, TitleOf titleOf, Installed installed,
                                              const std::string& last) {
        std::vector<std::string> titles;
        std::string liveries;
        for (int i = 0; i < elements; ++i) {
            const std::string title = titleOf(i);
            // An element that is not installed still goes into the file, so it is parsed like the
            // others and falls out only at the merge. Where several elements share a title, the
            // condition should hold for one of them, or the index would list it twice.
            if (installed(i))
                titles.push_back(title);
            liveries += "<livery title=\"" + title + "\" reg=\"R" + std::to_string(i) + "\"/>";
        }
        writeAigFile(liveries + last);
        return tablesWith(titles);
    }
};

// Turns entries into one text for easy comparison, such as "T:ABC,DEF,plain|". An entry without
// registrations reads "T:plain|", and no entries at all give an empty text.
std::string describe(const RegcodeEntries& entries) {
    std::string text;
    for (const RegcodeEntry& entry : entries) {
        text += entry.title + ":";
        for (const std::string& reg : entry.regs)
            text += reg + ",";
        text += entry.special ? "special" : "plain";
        text += "|";
    }
    return text;
}

TEST_F(RegcodesTest, LineRules) {
    struct Case {
        const char* line;
        const char* entries;
        bool ok;
        const char* warning;
    };
    // A single registration makes a livery special, and so does a third field that is exactly "#";
    // "# " with a blank does not count. Repeats are removed before counting, so "ABC,ABC" is
    // special. Codes of 3 to 12 characters are accepted. A bad code makes the result false but
    // does not discard the good ones: "T;AB,CDE" keeps CDE, though as plain. A title alone is a
    // valid entry, and blanks around it are kept.
    const std::vector<Case> cases{
        {"T;ABC", "T:ABC,special|", true, ""},
        {"T;ABC,DEF", "T:ABC,DEF,plain|", true, ""},
        {"T;DEF,ABC;#", "T:ABC,DEF,special|", true, ""},
        {"T;ABC,DEF;# ", "T:ABC,DEF,plain|", true, ""},
        {"T;ABC,ABC", "T:ABC,special|", true, ""},
        {"Dont use me", "Dont use me:plain|", true, ""},
        {" spaced title ", " spaced title :plain|", true, ""},
        {"T;", "", true, ""},
        {";", "", true, ""},
        {"T;AB", "", false, "wrong regcode length 'AB' in f.txt"},
        {"T;ABCDEFGHIJKLM", "", false, "wrong regcode length 'ABCDEFGHIJKLM' in f.txt"},
        {"T;ABCDEFGHIJKL", "T:ABCDEFGHIJKL,special|", true, ""},
        {"T;AB,CDE", "T:CDE,plain|", false, "wrong regcode length 'AB' in f.txt"},
        {"T;AB,CD", "", false, "f.txt ; regs empty?"},
        {"T;A;B;C", "", false, "f.txt: wrong format 'T;A;B;C'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Fresh for each line, as the parser adds to the list it is given.
        RegcodeEntries entries;
        EXPECT_EQ(gf_parseRegcodeLines({c.line}, "f.txt", entries), c.ok);
        EXPECT_EQ(describe(entries), c.entries);
        // The log grows over all cases, so a line without an expected warning is judged by its
        // entries and result only.
        if (*c.warning) {
            EXPECT_NE(logText().find(std::string("==> ") + c.warning + "\n"), std::string::npos);
        }
    }
}

TEST_F(RegcodesTest, ReadsTxtFilesOfAnyCaseDirectlyInTheFolderOnly) {
    const auto folder = gf_regcodeFolder();
    // The empty line at the end must yield neither an entry nor an error.
    writeFile(folder / "a.txt", "A;AAA\n\n");
    // Starts with a UTF-8 byte order mark and ends in CR LF. The literal is split because the
    // letter B would otherwise be read as another hex digit of the escape before it.
    writeFile(folder / "b.TXT", "\xEF\xBB\xBF"
                                "B;BBB\r\n");
    writeFile(folder / "c.csv", "C;CCC\n");
    // UTF-16 text with its byte order mark. The length is given because the text contains zero
    // bytes: two for the mark and twelve for the six characters make 14.
    writeFile(folder / "e.txt", std::string("\xFF\xFE"
                                            "E\0;\0E\0E\0E\0\n\0",
                                            14));
    writeFile(folder / "f.txt", "Caf\xE9;FFF\n"); // ANSI
    writeFile(folder / "sub" / "d.txt", "D;DDD\n");
    RegcodeEntries entries;
    EXPECT_TRUE(gf_readRegcodeFiles(folder, entries));
    // A folder is not listed in a fixed order, so the entries are sorted before the comparison.
    entries.sort([](const RegcodeEntry& a, const RegcodeEntry& b) { return a.title < b.title; });
    // The files c.csv and sub/d.txt are absent, and the single ANSI byte has become the two bytes
    // of UTF-8.
    EXPECT_EQ(describe(entries), "A:AAA,special|B:BBB,special|Caf\xC3\xA9:FFF,special|E:EEE,special|");
    EXPECT_NE(logText().find("\n4 liveries\n"), std::string::npos);

    RegcodeEntries none;
    // A folder that cannot be read is reported by the result and the log, not by an exception.
    EXPECT_FALSE(gf_readRegcodeFiles(folder / "missing", none));
    EXPECT_NE(logText().find("==> Error reading regcode files in input/my_regcodes/missing, what: "),
              std::string::npos);
}

TEST_F(RegcodesTest, AiFileDropsOnlyConsecutiveDuplicateTitles) {
    // The second "A" follows directly on the first and is dropped with its registration Y. The
    // last "A" comes after "B" and stays. An empty title and an element of another name give no
    // entry.
    writeFile(gf_aigRegcodesXmlPath(), xmlFile(R"(<AIG-regcodes>
        <livery title="A" reg="X2,X1,X1"/><livery title="A" reg="Y"/><livery title="B" special="true"/>
        <livery title="" reg="Z"/><other title="C"/><livery title="A" reg=""/></AIG-regcodes>)"));
    RegcodeEntries entries;
    // False because of the repeated title, yet the entries that were read remain usable.
    EXPECT_FALSE(gf_readAigRegcodesXml(entries));
    // Registrations come out sorted and without repeats: "X2,X1,X1" has become X1 and X2.
    EXPECT_EQ(describe(entries), "A:X1,X2,plain|B:special|A:plain|");
    const std::string log = logText();
    EXPECT_NE(log.find("==> Duplicate title 'A' (same as previous)"), std::string::npos);
    EXPECT_NE(log.find("3 liveries read from AIG-regcodes.xml"), std::string::npos);
}

// Three ways to fail: broken XML, a header that is not accepted, and a good header without the
// expected node. The file is written anew for each, since the reader deletes one it cannot parse.
TEST_F(RegcodesTest, AnUnreadableAiFileIsRemoved) {
    writeFile(gf_aigRegcodesXmlPath(), "<root><AIG-regcodes>");
    RegcodeEntries entries;
    EXPECT_FALSE(gf_readAigRegcodesXml(entries));
    EXPECT_FALSE(std::filesystem::exists(gf_aigRegcodesXmlPath()));

    writeFile(gf_aigRegcodesXmlPath(), "<root><meta><info name=\"copyright\" value=\"x\"/></meta></root>");
    EXPECT_FALSE(gf_readAigRegcodesXml(entries)); // no simulator entry: header refused
    writeFile(gf_aigRegcodesXmlPath(), xmlFile(""));
    EXPECT_FALSE(gf_readAigRegcodesXml(entries));
    EXPECT_NE(logText().find("==> No <AIG-regcodes> node found in XML."), std::string::npos);
}

TEST_F(RegcodesTest, MergeAddsReplacesAndMarksSpecials) {
    auto tables = tablesWith({"One", "Two", "Three"});
    // R1 belongs to "One" beforehand, so that the merge has something to replace.
    tables->regcodeTitles.try_emplace("R1", tables->findInstalledTitle("One"));
    // R2, R3, S1 and S2 are new and R1 changes its title. "Missing" is not installed, so R4 is
    // dropped without a line in the report. The last entry has no registrations and only marks
    // "Two" as special.
    RegcodeEntries entries{{"Two", {"R1", "R2"}, false},
                           {"Three", {"R3"}, true},
                           {"Missing", {"R4"}, true},
                           {"One", {"S1", "S2"}, true},
                           {"Two", {}, true}};
    std::vector<std::string> report;
    gf_mergeRegcodes(*tables, std::move(entries), report);
    EXPECT_EQ(report, (std::vector<std::string>{
                          "   regcode R1 for 'Two', instead of the same for 'One'",
                          "4 new regcodes added, 1 regcode replaced, 3 regcodes defined as special"}));
    EXPECT_EQ(tables->regcodeTitles.at("R1"), "Two");
    EXPECT_EQ(tables->regcodeTitles.count("R4"), 0u);
    EXPECT_EQ(tables->specialRegs, (std::set<std::string, std::less<>>{"R3", "S1", "S2"}));
    // Unique asks for a special livery with just one registration. S1 and S2 share a title and so
    // do not qualify.
    EXPECT_EQ(tables->uniqueRegs, (std::set<std::string, std::less<>>{"R3"}));
    // The order is that of the entries: "Two" comes last because its first entry was not special.
    EXPECT_EQ(tables->specialTitles, (TitleViews{"Three", "One", "Two"}));
    // Views, not copies: they point at the index's own strings.
    EXPECT_EQ(tables->regcodeTitles.at("R3").data(), tables->findInstalledTitle("Three").data());
}

// Here the first livery keeps the registration, whereas in an offline merge the later entry
// replaces the earlier one.
TEST_F(RegcodesTest, InlineRegistrationsKeepTheFirstAndReportClashes) {
    auto tables = tablesWith({"A", "B"});
    // "Gone" is not in the index and gives the second report line; the row with an empty
    // registration is skipped silently.
    const std::list<LiveryData> scanned{{"BAW", "A320", "A", "G-ONE", 0, false},
                                        {"BAW", "A320", "B", "G-ONE", 0, false},
                                        {"BAW", "A320", "Gone", "G-TWO", 0, false},
                                        {"BAW", "A320", "B", "", 0, false}};
    // With the folder gone, the report can only be found if the call creates the folder itself.
    std::filesystem::remove_all("output/errors");
    gf_addInlineRegcodes(*tables, scanned);
    EXPECT_EQ(tables->regcodeTitles.at("G-ONE"), "A");
    EXPECT_EQ(readFile(gf_inlineRegcodesPath()),
              "G-ONE 'B' => already in use by 'A'\n"
              "==> [BAW A320] G-TWO 'Gone' not available, system error, should not happen?\n");
    // The count covers both report lines, the title that is not available as well as the true
    // clash.
    EXPECT_NE(logText().find("2 in-line regcode clashes, see 'output/errors/InlineRegcodes.txt'"),
              std::string::npos);
}

TEST_F(RegcodesTest, UserFilesOverrideTheAiFileAndThePlainFileIsGone) {
    writeAigFile(R"(<livery title="One" reg="RG1"/><livery title="Two" reg="RG2" special="1"/>)");
    // A single registration makes this line special, which gives the second special and second
    // unique livery in the totals.
    writeFile(gf_regcodeFolder() / "mine.txt", "Three;RG1\n");
    auto tables = tablesWith({"One", "Two", "Three"});
    gf_processOfflineRegcodes(*tables);
    // The AI file had given RG1 to "One"; the user's file is merged later and wins.
    EXPECT_EQ(tables->regcodeTitles.at("RG1"), "Three");
    EXPECT_EQ(tables->regcodeTitles.at("RG2"), "Two");
    // The plain XML must not remain on disk after start-up.
    EXPECT_FALSE(std::filesystem::exists(gf_aigRegcodesXmlPath()));
    EXPECT_EQ(readFile(gf_offlineRegcodesPath()),
              "Processing file input/AIG-regcodes.xml\n"
              "2 new regcodes added, 1 regcode defined as special\n"
              "Processing files in input/my_regcodes\n"
              "   regcode RG1 for 'Three', instead of the same for 'One'\n"
              "0 new regcodes added, 1 regcode replaced, 1 regcode defined as special\n");
    const std::string log = logText();
    EXPECT_NE(
        log.find(
            "Offline regcode files processed, results can be found in 'output/info/OfflineRegcodes.txt'"),
        std::string::npos);
    EXPECT_NE(log.find("2 special liveries"), std::string::npos);
    EXPECT_NE(log.find("2 unique liveries"), std::string::npos);
}

// Follows the route through the encrypted file and expects the same rules for titles and
// registrations as the plain reader. An entry can be read and still add nothing: "Gone" counts
// among the three liveries read, but its Z1 is not in the tables.
TEST_F(RegcodesTest, StartUpReadsTheAiFileByTheFileRules) {
    // Blanks, empty pieces and repeated registrations; a title twinned with its predecessor.
    writeAigFile(R"(<livery title="One" reg=" X2 ,X1,,X1"/><livery title="One" reg="Y1"/>)"
                 R"(<livery title="Gone" reg="Z1"/><livery title="Two" reg="U1" special="true"/>)");
    // The text is no XML, so the codes found below can only come from the encrypted file. The copy
    // is deleted all the same.
    writeFile(gf_aigRegcodesXmlPath(), "a plain copy left behind");
    auto tables = tablesWith({"One", "Two"});
    gf_processOfflineRegcodes(*tables);
    EXPECT_EQ(tables->regcodeTitles.size(), 3u);
    EXPECT_EQ(tables->regcodeTitles.at("X1"), "One");
    EXPECT_EQ(tables->regcodeTitles.at("X2"), "One");
    EXPECT_EQ(tables->uniqueRegs, (std::set<std::string, std::less<>>{"U1"}));
    EXPECT_FALSE(std::filesystem::exists(gf_aigRegcodesXmlPath()));
    // The line about errors comes from the repeated title and does not stop the merge. No user
    // file was written, so the report ends after the AI part.
    EXPECT_EQ(readFile(gf_offlineRegcodesPath()),
              "Processing file input/AIG-regcodes.xml\n"
              "There were errors processing the AIG-regcode file 'input/AIG-regcodes.xml', see Log.txt\n"
              "3 new regcodes added, 1 regcode defined as special\n");
    EXPECT_NE(logText().find("3 liveries read from AIG-regcodes.xml"), std::string::npos);

    // An authentic file whose text is no XML, or whose header is refused, merges nothing.
    const struct {
        const char* name;
        std::string text;
    } refused[] = {
        {"no XML", "<root><AIG-regcodes>"},
        {"header refused", R"(<root><meta><info name="copyright" value="x"/></meta>)"
                           R"(<AIG-regcodes><livery title="One" reg="X1"/></AIG-regcodes></root>)"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // Encrypted in the normal way, so decryption succeeds and the refusal comes from the
        // content.
        writeFile(gf_aigRegcodesEncPath(), encryptBytes(c.text));
        auto other = tablesWith({"One"});
        gf_processOfflineRegcodes(*other);
        // In the second case "One" is installed and X1 would be a good code, so only the refused
        // header keeps it out.
        EXPECT_TRUE(other->regcodeTitles.empty());
        EXPECT_EQ(readFile(gf_offlineRegcodesPath()),
                  "Processing file input/AIG-regcodes.xml\n"
                  "There were errors processing the AIG-regcode file 'input/AIG-regcodes.xml', see Log.txt\n"
                  "0 new regcodes added\n");
    }
    EXPECT_NE(logText().find("==> Failed to load input/AIG-regcodes.xml"), std::string::npos);
}

TEST_F(RegcodesTest, ALargeAiFileMergesInTheOrderOfTheFile) {
    // More entries than one part of the title lookups takes; every fifth title not installed, and
    // a later entry of a title giving a registration to another one.
    auto tables = largeAiFile(
        9000, [](int i) { return "Title " + std::to_string(i); }, [](int i) { return i % 5 != 0; },
        R"(<livery title="Title 1" reg="R2"/>)");
    gf_processOfflineRegcodes(*tables);
    // Every fifth of the 9000 titles is missing from the index, which is 1800, so 7200
    // registrations remain. The extra entry reuses R2 and adds none.
    EXPECT_EQ(tables->regcodeTitles.size(), 7200u);
    EXPECT_EQ(tables->regcodeTitles.at("R1"), "Title 1");
    EXPECT_EQ(tables->regcodeTitles.at("R8999"), "Title 8999");
    EXPECT_FALSE(tables->regcodeTitles.contains("R8995"));
    EXPECT_EQ(tables->regcodeTitles.at("R2"), "Title 1"); // the later entry replaced it
    // No special codes are reported, although each entry has a single registration: in the AI file
    // that alone does not make a livery special, unlike in a text line.
    EXPECT_EQ(readFile(gf_offlineRegcodesPath()),
              "Processing file input/AIG-regcodes.xml\n"
              "   regcode R2 for 'Title 1', instead of the same for 'Title 2'\n"
              "7200 new regcodes added, 1 regcode replaced\n");
}

TEST_F(RegcodesTest, ALargeAiFileDropsEveryRepeatedTitleWhereverItFalls) {
    // Each title three times in a row, over more elements than one part of the walk takes, so
    // that some run of a title is cut between parts.
    constexpr int elements = 9001;
    // Entry i has title number i / 3, so entries 3, 4 and 5 are all "Title 1" and only R3
    // survives. Entry 9000 stands alone as "Title 3000", which makes 3001 titles. Each title is
    // put in the index once, by its first entry.
    auto tables = largeAiFile(
        elements, [](int i) { return "Title " + std::to_string(i / 3); }, [](int i) { return i % 3 == 0; },
        R"(<livery title="Title 0" reg="R3"/>)");
    gf_processOfflineRegcodes(*tables);
    EXPECT_EQ(tables->regcodeTitles.size(), 3001u);
    // Checks every registration, because a run cut at the wrong place would show up in just one or
    // two of them.
    for (int i = 0; i < elements; ++i)
        ASSERT_EQ(tables->regcodeTitles.contains("R" + std::to_string(i)), i % 3 == 0) << i;
    // The errors line leads the report, before the lines of the merge.
    EXPECT_EQ(readFile(gf_offlineRegcodesPath()),
              "Processing file input/AIG-regcodes.xml\n"
              "There were errors processing the AIG-regcode file 'input/AIG-regcodes.xml', see Log.txt\n"
              "   regcode R3 for 'Title 0', instead of the same for 'Title 1'\n"
              "3001 new regcodes added, 1 regcode replaced\n");
    const std::string log = logText();
    // The 3001 first entries plus the closing one. That one repeats "Title 0" but follows "Title
    // 3000", so it is not a consecutive duplicate.
    EXPECT_NE(log.find("3002 liveries read from AIG-regcodes.xml"), std::string::npos);
    // Two warnings for each run of three, in file order, even where the elements were handled in
    // separate parts.
    EXPECT_NE(log.find("==> Duplicate title 'Title 750' (same as previous)\n"
                       "==> Duplicate title 'Title 750' (same as previous)\n"
                       "==> Duplicate title 'Title 751' (same as previous)"),
              std::string::npos);
}

TEST_F(RegcodesTest, UserFilesAreMergedWhenTheAiFileCannotBeDecrypted) {
    // Encrypted with a key of its own, so the file is present but cannot be decrypted.
    writeFile(gf_aigRegcodesEncPath(), encryptBytes(xmlFile("<AIG-regcodes/>"), std::string(64, 'f')));
    // The second line has too many fields and is rejected, but RG1 from the first line is still
    // merged.
    writeFile(gf_regcodeFolder() / "mine.txt", "One;RG1\nOne;RG2;RG3;RG4\n");
    auto tables = tablesWith({"One"});
    gf_processOfflineRegcodes(*tables);
    EXPECT_EQ(tables->regcodeTitles.at("RG1"), "One");
    EXPECT_FALSE(std::filesystem::exists(gf_aigRegcodesXmlPath()));
    EXPECT_NE(logText().find(
                  "==> AIG registration codes are missing: input/AIG-regcodes.enc could not be decrypted"),
              std::string::npos);
    // The failure in the user's folder is also shown in the status line, where it is visible
    // without opening the log.
    EXPECT_EQ(gf_statusLineTexts().infoText,
              "There were errors processing the regcode files in folder 'input/my_regcodes', see Log.txt");
}

TEST_F(RegcodesTest, DontUseTitlesComeFromEntriesWithoutRegistrations) {
    // The list is global and may hold titles from another test, so it is emptied first and again
    // at the end.
    gf_clearDontUseTitles();
    writeFile(gf_aigRegcodesXmlPath(), xmlFile(R"(<AIG-regcodes><livery title="Skip A"/>
        <livery title="Keep" reg="R1"/></AIG-regcodes>)"));
    // A line with a title alone is what puts it on the list; "Keep" has a registration and stays
    // usable.
    writeFile(gf_regcodeFolder() / "mine.txt", "Skip B\nKeep;R2\n");
    gf_readAigDontUseTitles();
    gf_readFolderDontUseTitles();
    // The AI file is read before the folder and both add to the same list, which gives this order.
    EXPECT_EQ(dontUseTitles, (std::vector<std::string>{"Skip A", "Skip B"}));
    EXPECT_TRUE(gf_isDontUseTitle("Skip B"));
    EXPECT_FALSE(gf_isDontUseTitle("Keep"));
    const std::string log = logText();
    EXPECT_NE(log.find("1 don't use title read\n"), std::string::npos);
    EXPECT_NE(log.find("1 don't use title read from files in input/my_regcodes"), std::string::npos);
    gf_clearDontUseTitles();
    EXPECT_FALSE(gf_isDontUseTitle("Skip B"));
}

// A line containing a line break is left out, while the others are still written and the result is
// true. False is returned when the file cannot be written, here because its folder does not exist.
// Both a list and a vector are accepted.
TEST_F(RegcodesTest, ReportLinesWithLineBreaksAreRefused) {
    EXPECT_TRUE(
        gf_writeReportLines(std::list<std::string>{"one", "two\nthree", "four"}, "output/info/r.txt"));
    EXPECT_EQ(readFile("output/info/r.txt"), "one\nfour\n");
    EXPECT_FALSE(gf_writeReportLines(std::vector<std::string>{"x"}, "missing-folder/r.txt"));
}

} // namespace
} // namespace vrn::test
