// parameters.xml: readers, appenders, load, whole save and save-one.
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/settings_file.h"
#include "core/settings_startup.h"
#include "test_settings_fixture.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;

using testing::Entries;
using testing::readEntries;
using testing::readFile;
using testing::settingsFile;
using testing::SettingsTest;
using testing::valuesOf;
using testing::writeFile;

// Every entry of a file written with defaults, in order, as the settings tables give them.
const Entries kDefaultEntries{
    {"SIM_TIME", "false"},
    {"KEEP_SIM_TIME_PAR", "false"},
    {"RT_PARKTRAFFIC_ONLY", "false"},
    {"LIG_AUTOMATIC", "true"},
    {"COLLISION_USER_AIR", "true"},
    {"COLLISION_USER_GND", "true"},
    {"COLLISION_LIVE_PARKED_GND", "false"},
    {"ALWAYS_ON_TOP", "false"},
    {"SCAN_LIVERIES", "true"},
    {"LIG_PRIORITIZE", "true"},
    {"AIRBORNE_ONLY", "false"},
    {"SCAN_AIRPORTS", "true"},
    {"LIGHT_AIRCRAFT", "true"},
    {"HELICOPTERS", "true"},
    {"HIGH_PERF_AIRCRAFT", "true"},
    {"NAV_LIGHTS_WHILE_PARKED", "true"},
    {"AUTO_RANGE", "true"},
    {"STRAIGHT_PBS_ONLY", "false"},
    {"PARK_SOFT", "false"},
    {"WEEK", "false"},
    {"INITIAL_LOAD_ONLY", "false"},
    {"GUID_CHANGES", "true"},
    {"CUSTOM_PARKING_PERCENTAGE", "-1"},
    {"MAIN_WINDOW_X", "400"},
    {"MAIN_WINDOW_Y", "20"},
    {"AIRP_HEIGHT", "18000"},
    {"LAST_EPOCH_TIME:", "0"},
    {"HOLDING_THRESHOLD_METERS", "250"},
    {"MAX_HOLDING_MINUTES", "20"},
    {"MAX_FIT", "47"},
    {"MATCHING_DEPTH", "4"},
    {"RANGE", "40"},
    {"AR_ABOVE_HEIGHT", "48000"},
    {"MAX_PARK_SEL", "500"},
    {"MAX_LIVE_SEL", "500"},
    {"AIRP_RANGE", "20"},
    {"AIRP_HEIGHT", "18000"},
    {"TIME_SHIFT_DAYS", "0"},
    {"TIME_SHIFT_HOURS", "0"},
    {"TIME_SHIFT_MINS", "0"},
    {"PROGRAM_VERSION", "11.10.8"},
    {"MSFS_INSTALL_PATH", ""},
    {"lfolder0", ""},
    {"lfolder1", ""},
    {"lfolder2", ""},
    {"lfolder3", ""},
    {"lfolder4", ""},
    {"lfolder5", ""},
    {"lfolder6", ""},
    {"lfolder7", ""},
    {"lfolder8", ""},
    {"lfolder9", ""},
    {"AIG_VERSION", ""},
    {"DBASE_VERSION", ""},
    {"AIRPORTS_VERSION", ""},
    {"LIV_SCAN_VERSION", ""},
    {"ADDONS_SCAN_VERSION", ""},
    {"ZUVAZODOZA24_VERSION", ""},
    {"MSFS_2024_INSTALL_PATH", ""},
    {"AI_PACKAGE_SELECTOR", "AIG, FSLTL, JF, MTL"},
    {"DESTINATION", ""},
    {"BLOCK_CALLSIGN", ""},
    {"SIM_CHOICE", "MSFS 2020"},
};

// Compares the whole file as text, so the order, indentation and spacing of the entries are fixed
// along with their values.
TEST_F(SettingsTest, DefaultFileHoldsEveryEntryInRegistryOrder) {
    RANGE.value = 10; // memory keeps its values; the file gets the defaults
    gf_saveParameters(true);

    std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n  <parameters>\n";
    for (const auto& [name, value] : kDefaultEntries) {
        expected += fmt::format("    <parameter name=\"{}\" value=\"{}\" />\n", name, value);
    }
    expected += "  </parameters>\n</root>\n";
    EXPECT_EQ(readFile(parametersPath()), expected);
    // AIRP_HEIGHT stands in the list twice, so the 63 entries have only 62 different names. Counts
    // in later tests depend on this.
    EXPECT_EQ(kDefaultEntries.size(), 63u);
    // Writing defaults does not assign them: RANGE is 10 in memory while the file says 40.
    EXPECT_EQ(RANGE.value, 10);
    EXPECT_EQ(PROGRAM_VERSION.value.load(), "");

    // Saved with the current values instead, the file holds them.
    gf_saveParameters(false);
    Entries current = readEntries(parametersPath());
    ASSERT_EQ(current.size(), 63u);
    EXPECT_EQ(valuesOf(current, "RANGE"), std::vector<std::string>{"10"});
    // The version has a default for the file but is empty in memory here, so a save of current
    // values writes the empty text.
    EXPECT_EQ(valuesOf(current, "PROGRAM_VERSION"), std::vector<std::string>{""});

    std::string log = logText();
    // Numbers are logged bare and texts in quotes.
    EXPECT_NE(log.find("RANGE=10\n"), std::string::npos);
    EXPECT_NE(log.find("SIM_CHOICE=\"MSFS 2020\"\n"), std::string::npos);
    EXPECT_NE(log.find(std::string(80, '*') + "\n\n"), std::string::npos); // closing banner
}

TEST(SettingsReaders, FindTheFirstEntryInEitherLayout) {
    // Entries may sit under root/parameters or, in the older layout, under parameters alone; the
    // readers must find them in both.
    for (bool withRoot : {true, false}) {
        SCOPED_TRACE(withRoot);
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(settingsFile({{"A", "yes"},
                                                       {"B", "0"},
                                                       {"N", "-12"},
                                                       {"T", "x &amp; &quot;y&quot;"},
                                                       {"N", "99"},
                                                       {"range", "1"}},
                                                      withRoot)
                                             .c_str()));
        pugi::xml_node parameters = gf_findParametersElement(document);
        // Adds an entry with a name but no value attribute, which the text built above cannot
        // express.
        parameters.append_child("parameter").append_attribute("name") = "NOVALUE";

        EXPECT_EQ(gf_findBoolParameter(document, "A"), true);
        EXPECT_EQ(gf_findBoolParameter(document, "B"), false);
        EXPECT_EQ(gf_findIntParameter(document, "N"), -12); // the first of two
        EXPECT_EQ(gf_findStringParameter(document, "T"), "x & \"y\"");
        EXPECT_EQ(gf_findIntParameter(document, "RANGE"), std::nullopt); // names are case-sensitive
        // An entry without a value counts as present and reads as false, 0 or an empty text. Only
        // an entry that is not there gives nullopt, and callers need that difference to know what
        // to append.
        EXPECT_EQ(gf_findBoolParameter(document, "NOVALUE"), false);
        EXPECT_EQ(gf_findIntParameter(document, "NOVALUE"), 0);
        EXPECT_EQ(gf_findStringParameter(document, "NOVALUE"), "");
        EXPECT_EQ(gf_findStringParameter(document, "MISSING"), std::nullopt);
    }
    pugi::xml_document empty;
    // A document without any parameters element is no error for the readers; they simply find
    // nothing.
    EXPECT_EQ(gf_findStringParameter(empty, "A"), std::nullopt);
}

TEST(SettingsReaders, AppendersAddEntriesWithoutLookingForOldOnes) {
    pugi::xml_document document;
    pugi::xml_node parameters = document.append_child("root").append_child("parameters");
    EXPECT_TRUE(gf_appendBoolParameter(parameters, "B", true));
    EXPECT_TRUE(gf_appendIntParameter(parameters, "I", -5));
    // Uses the name "I" again on purpose: both entries stay, and the reader below still gets -5
    // from the first. Callers that want no duplicates must look first.
    EXPECT_TRUE(gf_appendStringParameter(parameters, "I", "text"));
    EXPECT_EQ(gf_findBoolParameter(document, "B"), true);
    EXPECT_EQ(gf_findIntParameter(document, "I"), -5);
    EXPECT_EQ(std::distance(parameters.children("parameter").begin(), parameters.children("parameter").end()),
              3);
    // The name has to be written before the value, since the saved text follows the order in which
    // attributes are added.
    EXPECT_STREQ(parameters.first_child().first_attribute().name(), "name");
    // A null node takes no children, and the appender reports that by its result.
    EXPECT_FALSE(gf_appendBoolParameter(pugi::xml_node(), "B", true));
}

TEST_F(SettingsTest, LoadClampsReadsLooselyAndAppendsWhatIsMissing) {
    struct Case {
        const char* stored;
        std::int32_t range;
    };
    // Values outside the limits are pulled to the nearest one, 500 to 100 and 1 to 2, and text
    // that is no number ends at the lower limit. 7 and 65 lie between the limits and stay.
    for (const Case& c : {Case{"500", 100}, Case{"1", 2}, Case{"abc", 2}, Case{"7", 7}, Case{"65", 65}}) {
        SCOPED_TRACE(c.stored);
        // Written anew for each case, because the load before has appended the missing entries to
        // the file.
        writeFile(parametersPath(), settingsFile({{"RANGE", c.stored},
                                                  {"SCAN_LIVERIES", "no"},
                                                  {"ALWAYS_ON_TOP", "yes"},
                                                  {"UNKNOWN_OLD", "x"},
                                                  {"BLOCK_CALLSIGN", "a&quot;&lt;b&gt;"}}));
        // False means that the file was used; true means that it could not be, and that defaults
        // were to be written.
        EXPECT_FALSE(gf_loadParameters());
        EXPECT_EQ(RANGE.value, c.range);
        EXPECT_FALSE(SCAN_LIVERIES.value);
        EXPECT_TRUE(ALWAYS_ON_TOP.value);
        EXPECT_EQ(BLOCK_CALLSIGN.value.load(), "a\"<b>");

        Entries entries = readEntries(parametersPath());
        // The file keeps its own order and old text; what was missing follows at the end.
        ASSERT_EQ(entries.size(), 63u); // 5 entries, 4 of them known, 58 appended
        // The limit applies in memory only. For "500" the program runs with 100 while the file
        // still says 500, until RANGE itself is saved.
        EXPECT_EQ(entries[0], (std::pair<std::string, std::string>{"RANGE", c.stored}));
        // Entries that no setting claims are kept and not removed.
        EXPECT_EQ(entries[3].first, "UNKNOWN_OLD");
        // The file began with five entries, so index 5 is the first appended one, and the appended
        // ones follow the order of the settings tables.
        EXPECT_EQ(entries[5].first, "SIM_TIME");
        // The tables name it twice: the first pass appends it and the second finds it there. So 62
        // names less 4 known ones make 58 appended entries.
        EXPECT_EQ(valuesOf(entries, "AIRP_HEIGHT").size(), 1u); // found again by its second pass
        EXPECT_EQ(entries.back().first, "SIM_CHOICE");
    }
    std::string log = logText();
    // The log shows the value in use after the limit, not the stored text.
    EXPECT_NE(log.find("RANGE=100\n"), std::string::npos);
    EXPECT_NE(log.find("BLOCK_CALLSIGN=\"a\"<b>\"\n"), std::string::npos);
    EXPECT_NE(log.find(fmt::format("from '{}'", gf_pathToUtf8(parametersPath()))), std::string::npos);

    // A bool read from "yes" is written back as "true"; a stored text keeps its escaping.
    gf_saveBoolParameter(ALWAYS_ON_TOP);
    gf_saveStringParameter(BLOCK_CALLSIGN);
    Entries entries = readEntries(parametersPath());
    EXPECT_EQ(valuesOf(entries, "ALWAYS_ON_TOP"), std::vector<std::string>{"true"});
    EXPECT_EQ(valuesOf(entries, "BLOCK_CALLSIGN"), std::vector<std::string>{"a\"<b>"});
    // Looks at the raw text, because readEntries() gives the values decoded. The quote and the <
    // must be escaped inside an attribute, while > may stand as it is.
    EXPECT_NE(readFile(parametersPath()).find("value=\"a&quot;&lt;b>\""), std::string::npos);
}

TEST_F(SettingsTest, LoadWithoutAFileWritesDefaults) {
    RANGE.value = 12;
    EXPECT_TRUE(gf_loadParameters());
    EXPECT_EQ(readEntries(parametersPath()), kDefaultEntries);
    // Memory and file differ after this, 12 against the default 40, until the next save of RANGE.
    EXPECT_EQ(RANGE.value, 12); // the values in memory stay
    // There was no old file, so there is nothing to keep a copy of.
    EXPECT_FALSE(fs::exists(copyPath()));
    EXPECT_NE(
        logText().find(gf_pathToUtf8(parametersPath()) + " not found, creating new with default values:"),
        std::string::npos);
}

TEST_F(SettingsTest, AMissingDataFolderIsReportedAndChangesNothing) {
    // Without its folder the file can be neither read nor created, so both the load and the save
    // below fail to write.
    fs::remove_all(parametersPath().parent_path());
    RANGE.value = 12;
    EXPECT_TRUE(gf_loadParameters());
    gf_saveIntParameter(RANGE);
    EXPECT_EQ(RANGE.value, 12);
    EXPECT_FALSE(fs::exists(parametersPath()));
    std::string warning = "==> saving: " + gf_pathToUtf8(parametersPath()) + " failed\n";
    std::string log = logText();
    EXPECT_NE(log.find(warning), std::string::npos);
    // Searching again from one place past the first hit proves that there are two warnings, one
    // from each call.
    EXPECT_NE(log.find(warning, log.find(warning) + 1), std::string::npos); // the save-one too
}

TEST_F(SettingsTest, LoadKeepsAnUnreadableFileBeforeWritingDefaults) {
    // The four bad contents are a file cut in half, an empty one, bytes that are no XML, and sound
    // XML without a parameters element. The binary one passes its length of 5, since the string
    // would otherwise end at its first zero byte.
    const std::string good = settingsFile({{"RANGE", "10"}});
    for (std::string bad : {good.substr(0, good.size() / 2), std::string(),
                            std::string("\x00\xff\xfe\x01<", 5), std::string("<root><other/></root>")}) {
        SCOPED_TRACE(bad);
        // Removes the copy of the round before, so that each round has to make its own.
        fs::remove(copyPath());
        writeFile(parametersPath(), bad);
        EXPECT_TRUE(gf_loadParameters());
        // The copy must match byte for byte, as it is all that is left of the user's settings once
        // defaults are written.
        EXPECT_EQ(readFile(copyPath()), bad);
        EXPECT_EQ(readEntries(parametersPath()), kDefaultEntries);
        // The 10 in the half file must not reach memory: a file that does not parse is ignored as
        // a whole.
        EXPECT_EQ(RANGE.value, 40);
    }
}

TEST_F(SettingsTest, LegacyFileIsLoadedAsItIsAndRewrittenWithRootAtTheFirstSave) {
    writeFile(parametersPath(), settingsFile({{"RANGE", "10"}, {"WEEK", "true"}}, false));
    EXPECT_FALSE(gf_loadParameters());
    EXPECT_EQ(RANGE.value, 10);
    {
        pugi::xml_document document;
        ASSERT_TRUE(document.load_file(parametersPath().c_str()));
        // Loading appends to the old layout in place and does not add a root.
        EXPECT_FALSE(document.child("root"));
        // The two entries given plus the 60 missing names make 62.
        EXPECT_EQ(readEntries(parametersPath()).size(), 62u); // AIRP_HEIGHT appended once
    }

    MAX_FIT.value = 20;
    // Saving a single setting into a file without root rewrites the whole file, which is why
    // everything changes below.
    gf_saveIntParameter(MAX_FIT);
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(parametersPath().c_str()));
    EXPECT_TRUE(document.child("root").child("parameters"));
    Entries entries = readEntries(parametersPath());
    // One more than after the load, because a whole save writes both AIRP_HEIGHT entries of the
    // tables.
    ASSERT_EQ(entries.size(), 63u);
    EXPECT_EQ(entries.front().first, "SIM_TIME"); // registry order now
    EXPECT_EQ(valuesOf(entries, "MAX_FIT"), std::vector<std::string>{"20"});
    // RANGE and WEEK were not the settings being saved, but their loaded values have to survive
    // the rewrite.
    EXPECT_EQ(valuesOf(entries, "RANGE"), std::vector<std::string>{"10"});
    EXPECT_EQ(valuesOf(entries, "WEEK"), std::vector<std::string>{"true"});
    EXPECT_NE(logText().find("Placing a root level around a new parameters.xml"), std::string::npos);
}

TEST_F(SettingsTest, SaveOneUpdatesEveryEntryOfItsNameOrAppendsOne) {
    writeFile(parametersPath(),
              settingsFile({{"RANGE", "10"}, {"WEEK", "false"}, {"RANGE", "12"}, {"RANGE", ""}}));
    // The third RANGE has a value attribute; drop it to see it appended.
    {
        pugi::xml_document document;
        document.load_file(parametersPath().c_str());
        // Index 3 counts every parameter, WEEK included: RANGE, WEEK, RANGE, RANGE. So this is the
        // third RANGE.
        auto third = *std::next(gf_findParametersElement(document).children("parameter").begin(), 3);
        third.remove_attribute("value");
        document.save_file(parametersPath().c_str());
    }
    RANGE.value = 25;
    gf_saveIntParameter(RANGE);
    LIG_AUTOMATIC.value = false;
    gf_saveBoolParameter(LIG_AUTOMATIC);
    Entries entries = readEntries(parametersPath());
    // All entries of the name are brought to the same value, so it no longer matters which one a
    // reader finds first. The one without a value attribute gets it back.
    EXPECT_EQ(valuesOf(entries, "RANGE"), (std::vector<std::string>{"25", "25", "25"}));
    // The file had no such entry, so it is added at the end: four entries become five.
    EXPECT_EQ(entries.back(), (std::pair<std::string, std::string>{"LIG_AUTOMATIC", "false"}));
    EXPECT_EQ(entries.size(), 5u);
}

TEST_F(SettingsTest, SaveOneWithoutAFileWritesOnlyThatEntry) {
    // setAndSave() changes the value in memory and writes just this entry. No defaults are added
    // for the rest; the next load appends what is missing.
    DESTINATION.setAndSave("EDDL");
    EXPECT_EQ(readFile(parametersPath()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n  <parameters>\n"
              "    <parameter name=\"DESTINATION\" value=\"EDDL\" />\n"
              "  </parameters>\n</root>\n");
    EXPECT_NE(logText().find("DESTINATION=\"EDDL\"\n"), std::string::npos);
}

TEST_F(SettingsTest, SaveOneIntoAnUnreadableFileKeepsItAndWritesEverySetting) {
    // Ends in the middle of a value, as a write that was broken off would leave it.
    const std::string broken = "<root><parameters><parameter name=\"RANGE\" value=\"1";
    writeFile(parametersPath(), broken);
    RANGE.value = 80;
    // Not saved by name below; it shows that the other settings are written from memory as well.
    WEEK.value = true;
    gf_saveIntParameter(RANGE);
    EXPECT_EQ(readFile(copyPath()), broken);
    Entries entries = readEntries(parametersPath());
    // Unlike a missing file, an unreadable one is replaced by the full set, after its content has
    // been kept as a copy.
    ASSERT_EQ(entries.size(), 63u);
    EXPECT_EQ(valuesOf(entries, "RANGE"), std::vector<std::string>{"80"});
    EXPECT_EQ(valuesOf(entries, "WEEK"), std::vector<std::string>{"true"});
    EXPECT_NE(logText().find("failed to load"), std::string::npos);
}

TEST_F(SettingsTest, AFileThatExistsButCannotBeOpenedIsNeverReplaced) {
    // A link to itself exists but cannot be opened, as a file without read access would (the
    // tests run as root, so permissions cannot show it).
    fs::create_symlink(parametersPath().filename(), parametersPath());
    RANGE.value = 80;
    // The load reports that the file was not used, yet it must not write defaults over something
    // it could not keep a copy of.
    EXPECT_TRUE(gf_loadParameters());
    gf_saveIntParameter(RANGE);
    EXPECT_TRUE(fs::is_symlink(parametersPath()));
    // Asks for the status of the link itself. A plain exists() follows links, so a copied link
    // that leads nowhere would look as if it were absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(copyPath())));
    std::string log = logText();
    EXPECT_NE(log.find("could not be kept as"), std::string::npos);
    // The second hit comes from the single save, which has to hold back in the same way as the
    // load.
    EXPECT_NE(log.find("could not be kept as", log.find("could not be kept as") + 1), std::string::npos);
}

TEST_F(SettingsTest, SettingLinesAreSilentWhileStopping) {
    // Raises one flag for the whole save and the other for the single save, so each is shown to
    // silence the lines alone.
    stopRequested = true;
    gf_saveParameters(true);
    windowClosing = true;
    stopRequested = false;
    gf_saveIntParameter(RANGE);
    std::string log = logText();
    EXPECT_EQ(log.find("RANGE="), std::string::npos);
    EXPECT_NE(log.find(std::string(80, '*')), std::string::npos); // banners are always written
}

// A check box that, whenever it is set, asks whether another thread could take the settings-file
// lock now, as a window handler waiting for it would.
class LockProbeCheckBox : public ui::Control {
public:
    ui::ControlId id() const override { return WEEK.controlId; }
    ui::ControlKind kind() const override { return ui::ControlKind::CheckBox; }
    void enable(bool) override {}
    bool isEnabled() const override { return true; }
    void setCheck(bool) override {
        // Shared with the helper thread, which may outlive this call: if the lock is held, the
        // wait below gives up while the helper is still waiting for it.
        auto taken = std::make_shared<std::promise<void>>();
        std::future<void> done = taken->get_future();
        // Detached and not joined, because a join would never return if the thread calling
        // setCheck() held the lock itself.
        std::thread([taken] {
            ParametersFileLock lock;
            taken->set_value();
        }).detach();
        // Only a held lock makes this wait long; then the helper finishes once it is released.
        if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
            // The helper got the lock in time, so the control was set with the lock free.
            ++freeCount;
        } else {
            ++heldCount;
        }
    }
    bool isChecked() const override { return false; }
    void setText(std::string_view) override {}
    std::string text() const override { return {}; }
    void clearEntries() override {}
    int addEntry(std::string_view) override { return -1; }
    int entryCount() const override { return 0; }
    bool setSelection(int) override { return false; }
    int selection() const override { return -1; }
    int findEntryExact(std::string_view) const override { return -1; }
    int selectEntryWithPrefix(std::string_view) override { return -1; }
    ui::WindowProcedure replaceProcedure(ui::WindowProcedure) override { return {}; }

    // Atomic, since a control may be set from a thread other than the one that reads the counts.
    std::atomic<int> freeCount{0};
    std::atomic<int> heldCount{0};
};

TEST_F(SettingsTest, ControlsAreSetOnlyAfterTheLockIsReleased) {
    LockProbeCheckBox box;
    // From here on each refresh of the controls sets this box, and so probes the lock once.
    WEEK.window = &box;
    gf_loadParameters(); // a new file
    gf_loadParameters(); // an existing one
    writeFile(parametersPath(), settingsFile({{"WEEK", "true"}}, false));
    gf_loadParameters();
    gf_saveBoolParameter(WEEK); // rewritten whole with root
    {
        ParametersFileLock outer; // nested holders: the outermost one refreshes
        gf_saveParameters(false);
        // The four calls above refreshed once each. The save inside the outer lock must not add a
        // fifth yet, as its own release leaves the lock still held.
        EXPECT_EQ(box.freeCount + box.heldCount, 4);
    }
    // The fifth refresh comes when the outer holder lets go.
    EXPECT_EQ(box.freeCount, 5);
    // A refresh under the lock could deadlock: the window's thread may be waiting for that same
    // lock while the setter waits for the window.
    EXPECT_EQ(box.heldCount, 0);
}

TEST_F(SettingsTest, ConcurrentSavesDuringALoadAllReachTheFile) {
    // Gives the threads a full file to start from, so that any change in the number of entries is
    // caused by them.
    gf_saveParameters(true);
    // Being constexpr, it can be read in the lambdas without a capture.
    constexpr int kRounds = 20;
    std::thread loader([] {
        for (int i = 0; i < kRounds; ++i) {
            // A load both reads the file into memory and may write it, so without a common lock it
            // could bring back a value that one of the savers has just replaced.
            gf_loadParameters();
        }
    });
    std::thread first([] {
        for (int i = 0; i < kRounds; ++i) {
            // Writes E000 to E019, so the text left in the file shows which save came last.
            DESTINATION.setAndSave(fmt::format("E{:03}", i));
        }
    });
    std::thread second([] {
        for (int i = 0; i < kRounds; ++i) {
            MAX_HOLDING_MINUTES.setAndSave(i + 1);
        }
    });
    // All three threads must be done before the file is read, or the last saves might still be
    // under way.
    loader.join();
    first.join();
    second.join();

    Entries entries = readEntries(parametersPath());
    // An entry lost to another thread's write, or appended twice, would change this number.
    EXPECT_EQ(entries.size(), 63u);
    // The two savers change different settings in one file, so the last value of each must be
    // there, whichever thread finished first.
    EXPECT_EQ(valuesOf(entries, "DESTINATION"), std::vector<std::string>{fmt::format("E{:03}", kRounds - 1)});
    EXPECT_EQ(valuesOf(entries, "MAX_HOLDING_MINUTES"), std::vector<std::string>{std::to_string(kRounds)});
    // No temporary file is left behind.
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(parametersPath().parent_path())) {
        files += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(files, 1u);
}

} // namespace
} // namespace vrn
