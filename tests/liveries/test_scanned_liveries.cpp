/*
 * Checks how scanned liveries are written to and read from their XML file, and how each title is
 * claimed by a single record. The file tests either write a list and read it back, or put
 * hand-written XML in the place the reader looks, then check records, error codes, log text or raw
 * bytes. Expected bytes are produced by the XML library or by an earlier write, not spelled out as
 * literals. The tests of gf_newLiveryData share a set of seen titles that outlives a single call,
 * so they clear it before they start and again at the end.
 */
#include <algorithm>
#include <atomic>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/error.h"
#include "core/xml.h"
#include "liveries/livery_record.h"
#include "liveries/scan_session.h"
#include "liveries/scanned_liveries.h"
#include "liveries_test_support.h"

namespace vrn::test {
namespace {

using ScannedLiveriesTest = LiveriesTest;

// Overwrites the file at the path that gf_readScannedLiveries reads, with body wrapped by xmlFile.
// An error raised by the read passes through to the caller.
std::list<LiveryData> readBody(const std::string& body) {
    writeFile(gf_scannedLiveriesPath(), xmlFile(body));
    std::list<LiveryData> liveries;
    gf_readScannedLiveries(liveries);
    return liveries;
}

// Gets the code from the start of the error text: std::stoi stops at the first character that is
// no digit, so "51: File ..." gives 51. The result 0 means that nothing was thrown. Other
// exception types are not caught here and fail the test.
int userErrorCode(const std::function<void()>& action, std::string* message = nullptr) {
    try {
        action();
    } catch (const UserErrorException& e) {
        if (message)
            *message = e.what();
        return std::stoi(e.what());
    }
    return 0;
}

TEST_F(ScannedLiveriesTest, WritesOptionalAttributesOnlyWhenSetAndReadsBackTheSameRecords) {
    // The first record leaves cargo and registration unset and the second sets both, so the two
    // together show each optional attribute absent and present.
    const std::list<LiveryData> written{{"BAW", "A320", "BA A320", "", 3, false},
                                        {"FDX", "B77L", "FedEx 777", "N100FE", 7, true}};
    ASSERT_TRUE(gf_writeScannedLiveries(written));

    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(gf_scannedLiveriesPath().c_str()));
    const pugi::xml_node first = document.child("root").child("liveries").first_child();
    // A missing attribute is an empty handle that converts to false, so this tests for absence,
    // not for an empty value.
    EXPECT_FALSE(first.attribute("cargo"));
    EXPECT_FALSE(first.attribute("atcid"));
    const pugi::xml_node second = first.next_sibling();
    EXPECT_STREQ(second.attribute("cargo").value(), "true");
    EXPECT_STREQ(second.attribute("atcid").value(), "N100FE");
    // Attribute order of the file.
    std::string names;
    // Each name is followed by a space, which is why the expected string ends with one.
    for (const pugi::xml_attribute attribute : second.attributes())
        names += std::string(attribute.name()) + " ";
    EXPECT_EQ(names, "airl type cargo title atcid ");
    ASSERT_TRUE(gf_readXmlMeta(document).has_value());

    std::list<LiveryData> read;
    gf_readScannedLiveries(read);
    ASSERT_EQ(read.size(), 2u);
    // Equality leaves out folderIndex, so the record written with index 3 still equals the one
    // read back with 0.
    EXPECT_EQ(read.front(), written.front());
    EXPECT_EQ(read.back(), written.back());
    EXPECT_EQ(read.front().folderIndex, 0); // not stored
    EXPECT_NE(logText().find("2 liveries in output/LiveriesScanned.xml"), std::string::npos);
}

TEST_F(ScannedLiveriesTest, TheFileIsWhatTheXmlLibraryWouldWrite) {
    // Every character that needs escaping, control characters, a zero byte, non-ASCII text.
    std::string tricky = "A&B <C> \"D\" 'E' \t\r\n\x01\x1F Caf\xC3\xA9";
    // The explicit length 8 keeps the zero byte and "here" in the third title (3 + 1 + 4
    // characters); built from the bare literal, the string would end at "cut".
    const std::list<LiveryData> written{{"BAW", "A320", tricky, "", 3, false},
                                        {"D&L", "B7<7", "FedEx", "N1\"0", 7, true},
                                        {"ZZZ", "C172", std::string("cut\0here", 8), "X", 1, false}};
    ASSERT_TRUE(gf_writeScannedLiveries(written));

    pugi::xml_document expected;
    // The header has to come first: the next line looks up the root element in a document that was
    // empty until now. On a missing node pugixml's append_child only returns another empty node,
    // and the reference would hold no records.
    gf_writeXmlMeta(expected, gf_currentXmlMeta());
    pugi::xml_node list = expected.child("root").append_child("liveries");
    for (const LiveryData& livery : written) {
        pugi::xml_node liv = list.append_child("liv");
        // The attributes go in as airl, type, cargo, title, atcid, since the files are compared
        // byte for byte. Passing c_str() ends a value at its first zero byte, so the third title
        // becomes "cut" here.
        liv.append_attribute("airl").set_value(livery.airl.c_str());
        liv.append_attribute("type").set_value(livery.type.c_str());
        if (livery.cargo)
            liv.append_attribute("cargo").set_value("true");
        liv.append_attribute("title").set_value(livery.title.c_str());
        if (!livery.atcid.empty())
            liv.append_attribute("atcid").set_value(livery.atcid.c_str());
    }
    const auto reference = folder / "reference.xml";
    ASSERT_TRUE(gf_saveXml(expected, reference));
    // Comparing bytes covers the header, the indentation and the escaping at once, which a
    // comparison of parsed documents would miss.
    EXPECT_EQ(readFile(gf_scannedLiveriesPath()), readFile(reference));

    std::list<LiveryData> read;
    gf_readScannedLiveries(read);
    ASSERT_EQ(read.size(), 3u);
    // An XML parser turns raw tabs and line breaks inside an attribute into spaces, so an
    // unchanged title means that they were written as character references.
    EXPECT_EQ(read.front().title, tricky);
    EXPECT_EQ(read.back().title, "cut");
}

TEST_F(ScannedLiveriesTest, AScansRecordsInTheOrderGivenMakeTheSameFileInParts) {
    // More records than one part of the text holds, with characters to escape.
    std::list<LiveryData> inOrder;
    // The remainders mix the cases within the list: i = 0 gives airline A000, type B738, a
    // registration and cargo, while i = 5 gives A005, type A&20, title Livery "5" <35>, a
    // registration and no cargo.
    for (int i = 0; i < 5000; ++i)
        inOrder.push_back(LiveryData{fmt::format("A{:03}", i % 700), i % 3 == 0 ? "B738" : "A&20",
                                     fmt::format("Livery \"{}\" <{}>", i, i * 7), i % 5 == 0 ? "D-AB" : "", 1,
                                     i % 4 == 0});
    ASSERT_TRUE(gf_writeScannedLiveries(inOrder));
    const std::string expected = readFile(gf_scannedLiveriesPath());

    // The same records kept in another order, written in the first one.
    std::list<LiveryData> records(inOrder.rbegin(), inOrder.rend());
    // Walking the reversed list backwards restores the first order, so the pointers follow inOrder
    // although the records they point to are stored the other way round.
    std::vector<const LiveryData*> order;
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        order.push_back(&*it);
    const std::filesystem::path path = "output/again.xml";
    // Moving a std::list keeps its elements where they are, so the pointers in order stay valid;
    // with a copy they would still point into the list left behind. The get() waits for the
    // writing to end before the file is read.
    ASSERT_TRUE(gf_startWritingScannedLiveries(std::move(records), std::move(order), path).get());
    EXPECT_EQ(readFile(path), expected);
    EXPECT_NE(logText().find("5000 liveries in output/again.xml"), std::string::npos);

    // No records: no file, and a ready success.
    EXPECT_TRUE(gf_startWritingScannedLiveries({}, {}, folder / "output" / "none.xml").get());
    EXPECT_FALSE(std::filesystem::exists(folder / "output" / "none.xml"));
}

TEST_F(ScannedLiveriesTest, AnEmptyListWritesNoFileAndTheNextReadReportsItMissing) {
    // Writing nothing counts as success, so the absence of the file shows up only at the next
    // read, as code 51.
    EXPECT_TRUE(gf_writeScannedLiveries({}));
    EXPECT_FALSE(std::filesystem::exists(gf_scannedLiveriesPath()));
    std::string message;
    std::list<LiveryData> read;
    EXPECT_EQ(userErrorCode([&] { gf_readScannedLiveries(read); }, &message), 51);
    EXPECT_EQ(message, "51: File output/LiveriesScanned.xml not found");
}

TEST_F(ScannedLiveriesTest, CargoFollowsTheXmlBooleanRule) {
    // A missing attribute, "false" and "0" mean no cargo. The other two values, "yes" and the
    // capitalised "True", count as cargo.
    const auto liveries = readBody(R"(<liveries>
        <liv airl="A" type="T" title="1" cargo="false"/><liv airl="A" type="T" title="2" cargo="0"/>
        <liv airl="A" type="T" title="3"/><liv airl="A" type="T" title="4" cargo="yes"/>
        <liv airl="A" type="T" title="5" cargo="True"/></liveries>)");
    std::vector<bool> cargo;
    for (const LiveryData& livery : liveries)
        cargo.push_back(livery.cargo);
    EXPECT_EQ(cargo, (std::vector<bool>{false, false, false, true, true}));
}

TEST_F(ScannedLiveriesTest, AnyElementNameCountsAndRecordsAreSortedStably) {
    // The records are ordered by airline, type and title. The two KLM B738 records titled "b" tie
    // on all three and have to keep their order in the file.
    const auto liveries = readBody(R"(<liveries>
        <liv airl="KLM" type="B738" title="b" atcid="first"/>
        <other airl="BAW" type="A320" title="z"/>
        <liv airl="KLM" type="B738" title="b" atcid="second"/>
        <liv airl="KLM" type="A320" title="a"/><!-- a comment is no livery --></liveries>)");
    std::vector<std::string> order;
    for (const LiveryData& livery : liveries)
        order.push_back(livery.airl + " " + livery.type + " " + livery.title + " " + livery.atcid);
    EXPECT_EQ(order, (std::vector<std::string>{"BAW A320 z ", "KLM A320 a ", "KLM B738 b first",
                                               "KLM B738 b second"}));
}

TEST_F(ScannedLiveriesTest, ALongListInOrderOnlyWithinItsHalvesIsSorted) {
    // Read in parts: each half is in order, the whole is not.
    std::string body = "<liveries>";
    // The titles run from 03000 to 05999 for the first 3000 records and from 00000 to 02999 for
    // the rest, so the only break in the order is in the middle. The padding to five digits makes
    // text order equal to number order.
    for (int i = 0; i < 6000; ++i)
        body += fmt::format(R"(<liv airl="A" type="T" title="{:05}"/>)", (i + 3000) % 6000);
    const auto liveries = readBody(body + "</liveries>");
    ASSERT_EQ(liveries.size(), 6000u);
    EXPECT_EQ(liveries.front().title, "00000");
    EXPECT_TRUE(std::is_sorted(liveries.begin(), liveries.end()));
}

TEST_F(ScannedLiveriesTest, FileErrorsCarryTheirCodes) {
    // One faulty file with the error it must raise. The message is compared whole, and its leading
    // number has to agree with code.
    struct Case {
        const char* name;
        std::string content;
        int code;
        std::string message;
        std::size_t kept = 0; // records before the faulty element
    };
    // Faults far into a long list, where the records are read in parts: the first fault counts.
    std::string longList;
    // Record 3000 lacks its type and record 8500 its title. The error has to name the type and
    // leave 3000 records, even if a later part of the list meets its own fault first.
    for (int i = 0; i < 9000; ++i)
        longList += i == 3000   ? R"(<liv airl="A" title="x"/>)"
                    : i == 8500 ? R"(<liv airl="A" type="T"/>)"
                                : R"(<liv airl="A" type="T" title="x"/>)";
    // A file that cannot be parsed gives the same code as a missing one. A document without the
    // root element is reported as having no liveries (533), not as lacking the section (52).
    const std::vector<Case> cases{
        {"malformed", "<root><liveries>", 51, "51: File output/LiveriesScanned.xml not found"},
        {"no liveries section", xmlFile("<other/>"), 52,
         "52: output/LiveriesScanned.xml does not contain a <liveries> section"},
        {"no livery", xmlFile("<liveries/>"), 533,
         "533: output/LiveriesScanned.xml does not contain liveries"},
        {"no root", "<liveries><liv airl=\"A\" type=\"T\" title=\"x\"/></liveries>", 533,
         "533: output/LiveriesScanned.xml does not contain liveries"},
        {"missing title",
         xmlFile(R"(<liveries><liv airl="A" type="T" title=""/><liv airl="B" type="T"/></liveries>)"), 999,
         "999: Missing required attribute 'title' in <liv>", 1},
        {"missing type far into the list", xmlFile("<liveries>" + longList + "</liveries>"), 999,
         "999: Missing required attribute 'type' in <liv>", 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(gf_scannedLiveriesPath(), c.content);
        // The list starts with an old record, so a size equal to kept also shows that the reader
        // drops earlier content, even when the file cannot be parsed.
        std::list<LiveryData> liveries{LiveryData{"OLD", "T", "old", "", 0, false}};
        std::string message;
        EXPECT_EQ(userErrorCode([&] { gf_readScannedLiveries(liveries); }, &message), c.code);
        EXPECT_EQ(message, c.message);
        // The records before a faulty element stay (an empty title is accepted); nothing else.
        EXPECT_EQ(liveries.size(), c.kept);
    }
}

TEST_F(ScannedLiveriesTest, AHeaderWithoutSimulatorIsReadAllTheSame) {
    writeFile(
        gf_scannedLiveriesPath(),
        R"(<root><meta><info name="copyright" value="x"/></meta><liveries><liv airl="A" type="T" title="t"/></liveries></root>)");
    std::list<LiveryData> liveries;
    // An error raised for the incomplete header would leave the test here and fail it.
    gf_readScannedLiveries(liveries);
    EXPECT_EQ(liveries.size(), 1u);
}

TEST(LiveryRecord, EqualityIgnoresFolderIndexButNotRegistrationAndATitleIsTakenOnce) {
    const LiveryData a{"BAW", "A320", "t", "G-A", 1, false};
    EXPECT_EQ(a, (LiveryData{"BAW", "A320", "t", "G-A", 2, false}));
    EXPECT_FALSE(a == (LiveryData{"BAW", "A320", "t", "G-B", 1, false}));
    EXPECT_FALSE(a == (LiveryData{"BAW", "A320", "t", "G-A", 1, true}));

    gf_clearSeenTitles();
    // The fourth argument has the opposite sense of the cargo field: false here gives a record
    // with cargo true, and true below gives one with cargo false.
    const LiveryData first = gf_newLiveryData(2, "BAW", "A320", false, "Taken", "G-A");
    EXPECT_EQ(first, (LiveryData{"BAW", "A320", "Taken", "G-A", 2, true}));
    EXPECT_EQ(first.folderIndex, 2);
    // A title already taken gives an empty record, even though folder, airline and registration
    // differ from those of the first claim.
    EXPECT_TRUE(gf_newLiveryData(3, "DLH", "A320", true, "Taken", "").empty());
    EXPECT_TRUE(gf_newLiveryData(3, "DLH", "A320", true, "Other", "").cargo == false);
    // Clearing the seen titles frees "Taken" for another claim.
    gf_clearSeenTitles();
    EXPECT_FALSE(gf_newLiveryData(4, "BAW", "A320", true, "Taken", "").empty());
    gf_clearSeenTitles();
}

TEST(ScanSessionTitles, EachTitleIsTakenOnceWhateverItsLength) {
    ScanSession session;
    // Titles that fill many of a shard's blocks, one longer than a block, and an empty one.
    const std::string huge(20000, 'h');
    EXPECT_TRUE(session.takeTitle(huge));
    for (int i = 0; i < 3000; ++i)
        EXPECT_TRUE(session.takeTitle(fmt::format("A title of about forty characters, #{}", i)));
    EXPECT_TRUE(session.takeTitle(""));
    EXPECT_FALSE(session.takeTitle(huge));
    EXPECT_FALSE(session.takeTitle(""));
    for (int i = 0; i < 3000; i += 7)
        EXPECT_FALSE(session.takeTitle(fmt::format("A title of about forty characters, #{}", i)));
    // One character shorter than huge and otherwise the same: it counts as a new title, so the
    // whole length matters.
    EXPECT_TRUE(session.takeTitle(huge.substr(1)));
    // The long title, 3000 numbered ones, the empty one and the shortened one make 3003; refused
    // repeats add nothing.
    EXPECT_EQ(session.seenTitleCount(), 3003u);
}

TEST(LiveryRecord, ConcurrentReadersClaimEachTitleOnce) {
    gf_clearSeenTitles();
    // Atomic because all four threads add to it.
    std::atomic<int> made{0};
    std::vector<std::thread> tasks;
    // Four threads try the same 200 titles, 800 attempts in all, of which 200 may succeed. The
    // task number is captured by value because the loop goes on changing it while the threads run.
    for (int task = 0; task < 4; ++task)
        tasks.emplace_back([&made, task] {
            for (int i = 0; i < 200; ++i)
                if (!gf_newLiveryData(task + 1, "BAW", "A320", true, "Title " + std::to_string(i), "")
                         .empty())
                    ++made;
        });
    // All threads have to end before the counts are read and before made, which they hold by
    // reference, goes away.
    for (std::thread& task : tasks)
        task.join();
    EXPECT_EQ(made, 200);
    EXPECT_EQ(gf_seenTitleCount(), 200u);
    gf_clearSeenTitles();
}

} // namespace
} // namespace vrn::test
