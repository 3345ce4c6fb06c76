/*
 * Runs the installer download, the steps that present a new version and the update of the airport
 * link package against a fake download server, and checks what they leave behind. A test packs its
 * zip bytes with zipOf, registers them under the path the code will request, calls the function
 * and then looks at files, log lines, settings and exit state. The presenting steps work on the
 * folder filled by the installer download, so a test that calls both runs the download first.
 * Versions and stop flags are program-wide values, so a test sets the ones it depends on before
 * the call.
 */
#include "refdata/new_version.h"

#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/enums.h"
#include "core/zip_archive.h"
#include "platform/system/elevation.h"
#include "refdata/updater.h"
#include "test_download_support.h"

namespace vrn::testing {
namespace {

namespace fs = std::filesystem;

// The same three numbers appear in kInstallerZip as v11.10.9, because the requested path is built
// from the version; change both together.
const VersionData kNewVersion{11, 10, 9};
const std::string kInstallerZip = "release/setup_VORN_d_v11.10.9.zip";
// This path carries no full version: the tests below pass 1.0.0, 1.0.1, 1.1.0 and 2.0.0 and are
// served from it each time.
const std::string kSimaddonZip = "zuvazodoza24/my_simaddon2024.zip";

class NewVersionTest : public DownloadTest {
protected:
    // Returns the bytes of a real archive holding the entries in the given order; a name ending in
    // a slash with empty data makes a folder entry. The checks are EXPECT and not ASSERT, since a
    // fatal assertion cannot be used in a function that returns a value.
    std::string zipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
        const fs::path path = folder / "built.zip";
        ZipArchive zip;
        EXPECT_TRUE(zip.create(path));
        for (const auto& [name, data] : entries)
            zip.addData(name, data);
        // A zip ends with its central directory, so the bytes are complete only once the archive
        // is closed.
        EXPECT_TRUE(zip.close());
        std::string bytes = readFile(path);
        // The file name is fixed, and some tests call this several times or look for leftovers, so
        // the file goes as soon as its bytes are in memory.
        fs::remove(path);
        return bytes;
    }
};

TEST_F(NewVersionTest, InstallerEndsUpAloneInNewVersion) {
    const std::string installer(600000, 'i'); // more than one unzip chunk
    // The installer sits one folder deep under another name; the folder entry must not count as a
    // second file, and setup.exe must come out as install_new_version.exe.
    server.set(kInstallerZip, zipOf({{"VORN_setup/", ""}, {"VORN_setup/setup.exe", installer}}));
    // A leftover of an earlier version, to show that the target folder is emptied first.
    writeFile("new_version/old_notes.pdf", "old");
    EXPECT_TRUE(lf_downloadInstaller(kNewVersion));
    EXPECT_EQ(readFile("new_version/install_new_version.exe"), installer);
    EXPECT_FALSE(fs::exists("new_version/old_notes.pdf"));
    EXPECT_FALSE(fs::exists("install_new_version.exe"));
    EXPECT_FALSE(fs::exists("setup_VORN_d_v11.10.9.zip"));
    EXPECT_EQ(countOf("Downloaded setup_VORN_d_v11.10.9.zip"), 1);
    EXPECT_EQ(countOf("setup_VORN_d_v11.10.9.zip unzipped to install_new_version.exe"), 1);
}

TEST_F(NewVersionTest, AnArchiveThatIsNotOneInstallerIsAFailedDownload) {
    // The fixed part of a zip entry's local header is 30 bytes and the name setup.exe adds 9, so
    // bytes 40 to 49 lie behind the name and the signature at the front stays intact. XOR with a
    // non-zero value is sure to change each byte, whatever it held.
    const std::string damaged = [&] {
        std::string bytes = zipOf({{"setup.exe", std::string(5000, 'd')}});
        for (std::size_t i = 40; i < 50; ++i)
            bytes[i] = static_cast<char>(bytes[i] ^ 0x33);
        return bytes;
    }();
    const std::pair<const char*, FakeDownloadServer::Answer> answers[] = {
        {"two files", {200, zipOf({{"a.exe", "a"}, {"b.exe", "b"}})}},
        {"folders only", {200, zipOf({{"setup/", ""}})}},
        {"not a zip", {200, "<html>not here</html>"}},
        {"empty", {200, ""}},
        {"damaged", {200, damaged}},
        {"not found", {404, ""}},
    };
    for (const auto& [name, answer] : answers) {
        SCOPED_TRACE(name);
        server.set(kInstallerZip, answer);
        // An installer of an earlier run must never pass for the new version.
        writeFile("install_new_version.exe", "stale");
        // The target folder must be cleared even when the download fails; otherwise this copy
        // would be offered as the new version.
        writeFile("new_version/install_new_version.exe", "earlier");
        EXPECT_FALSE(lf_downloadInstaller(kNewVersion));
        EXPECT_FALSE(fs::exists("new_version/install_new_version.exe"));
        EXPECT_TRUE(fs::is_empty("new_version"));
        EXPECT_FALSE(fs::exists("setup_VORN_d_v11.10.9.zip"));
        for (const auto& entry : fs::directory_iterator("."))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".install_new_version.exe"))
                << entry.path(); // no temporary file of the unpack is left
    }
    // Six answers fail but the line appears once: five of them arrive with status 200 and are
    // rejected later, so the 404 alone counts as a failed download.
    EXPECT_EQ(countOf("Downloading program installer file version 11.10.9 failed"), 1);
}

TEST_F(NewVersionTest, NewVersionSequenceLeavesNotesAndReadmeShowsTheFolderAndStops) {
    server.set(kInstallerZip, zipOf({{"setup.exe", "installer"}}));
    server.set("docs/ReleaseNotes.pdf", "%PDF notes");
    // A fatal check, because the next call presents what this one has put into new_version.
    ASSERT_TRUE(lf_downloadInstaller(kNewVersion));
    gf_presentNewVersion();

    EXPECT_EQ(readFile("new_version/ReleaseNotes.pdf"), "%PDF notes");
    // Compared with the function's own result, so this covers the place and the closing newline;
    // the wording is checked in ReadmeTextDependsOnWhereTheProgramIsAndWhetherItMayWriteThere.
    EXPECT_EQ(readFile("new_version/README.txt"), gf_newVersionMessage(fs::current_path()) + "\n");
    ASSERT_EQ(shell->openedPaths().size(), 1u);
    EXPECT_EQ(shell->openedPaths()[0], fs::current_path() / "new_version"); // the folder holding it
    EXPECT_TRUE(shell->messageBoxes().empty());
    EXPECT_TRUE(stopRequested);
    EXPECT_EQ(exitReason.load(), ExitReason::NEW_VERSION);
    EXPECT_EQ(restartCountdown.load(), 0);
}

TEST_F(NewVersionTest, MissingNotesAndAFailingShellDoNotStopTheSequence) {
    // No answer is registered for docs/ReleaseNotes.pdf, so fetching the notes fails while the
    // installer arrives.
    server.set(kInstallerZip, zipOf({{"setup.exe", "installer"}}));
    shell->setOpenResult(false);
    ASSERT_TRUE(lf_downloadInstaller(kNewVersion));
    gf_presentNewVersion();

    EXPECT_EQ(countOf("==> could not download ReleaseNotes.pdf to " +
                      (fs::current_path() / "new_version").string()),
              1);
    EXPECT_TRUE(fs::exists("new_version/README.txt"));
    // Stops here if no box was shown, since the lines below index the first element.
    ASSERT_EQ(shell->messageBoxes().size(), 1u);
    EXPECT_EQ(shell->messageBoxes()[0].text, "Could not open File Explorer at new version");
    EXPECT_EQ(shell->messageBoxes()[0].caption, "VORN");
    EXPECT_EQ(shell->messageBoxes()[0].icon, MessageBoxIcon::Warning);
    EXPECT_EQ(
        countOf("Opening file explorer at the new version failed? Try manually via the Brannoc website."), 1);
    EXPECT_EQ(exitReason.load(), ExitReason::NEW_VERSION);
}

TEST_F(NewVersionTest, UpdaterStopsAtANewProgramVersion) {
    nlohmann::json list;
    // 11.11.0 is newer than 11.10.8, although its patch number is lower, because the minor number
    // decides first.
    list["msfs"] = {{"major", 11}, {"minor", 11}, {"patch", 0}};
    list["dbase"] = {{"major", 5}, {"minor", 0}, {"patch", 0}};
    server.set("versions.json", list.dump());
    server.set("release/setup_VORN_d_v11.11.0.zip", zipOf({{"setup.exe", "installer"}}));
    EXPECT_FALSE(gf_checkForUpdates());
    EXPECT_TRUE(fs::exists("new_version/install_new_version.exe"));
    EXPECT_EQ(exitReason.load(), ExitReason::NEW_VERSION);
    // The list also offers dbase 5.0.0, but the program version is handled before it and its
    // success ends the run, so the data file is not requested.
    EXPECT_EQ(server.requestCount("11/dbase.enc"), 0);
    EXPECT_EQ(countOf("msfs program version at web = 11.11.0"), 1);
}

TEST_F(NewVersionTest, ReadmeTextDependsOnWhereTheProgramIsAndWhetherItMayWriteThere) {
    // VORN_PROGRAM_FILES makes this folder play the part of Program Files. The X86 variable is
    // unset so that a value inherited from the surroundings cannot affect the result.
    const fs::path programFiles = folder / "pf";
    fs::create_directories(programFiles / "VORN");
    ::setenv("VORN_PROGRAM_FILES", programFiles.c_str(), 1);
    ::unsetenv("VORN_PROGRAM_FILES_X86");
    const std::string normal = "A new version is available.\nThe installer can be executed normally (no "
                               "Administrator rights required).";
    const std::string admin = "A new version is available. Run the installer as Administrator";

    EXPECT_EQ(gf_newVersionMessage(programFiles / "VORN"), normal); // writable
    // Finding out whether the folder is writable must leave no probe file in it.
    EXPECT_FALSE(fs::exists(programFiles / "VORN" / ".write_test.tmp"));
    // A missing folder cannot be written to by any user, which gives the unwritable case without
    // touching permissions. Outside Program Files that alone does not ask for an Administrator.
    EXPECT_EQ(gf_newVersionMessage(folder / "elsewhere" / "missing"), normal);
    // Not writable below Program Files: only an elevated process needs no hint.
    EXPECT_EQ(gf_newVersionMessage(programFiles / "missing"), gf_isElevated() ? normal : admin);
    ::unsetenv("VORN_PROGRAM_FILES");
}

class SimaddonTest : public NewVersionTest {
protected:
    const fs::path links = fs::path("airports") / "my_simaddon";
};

TEST_F(SimaddonTest, PlainAirportLinksBecomeLinkFilesAndTheRestIsSkipped) {
    // Four entries pass: folders in the entry name are dropped, so ../../EDDF.xml counts as EDDF,
    // and KJFK shows that the extension is optional. Six are skipped: a lower-case name, a
    // five-letter name, a text outside archive/, one with "..", one with an encoded slash and one
    // with a folder too many. The folder entry a/ counts in neither number.
    server.set(kSimaddonZip, zipOf({
                                 {"a/", ""},
                                 {"a/b/EHAM.xml", "archive/simaddon/EHAM.xml\n"},
                                 {"KJFK", "archive/stock/KJFK.xml"},
                                 {"LOWW.xml", "archive/thirdparty/Some%20Publisher/LOWW.xml  \r\nmore\n"},
                                 {"../../EDDF.xml", "archive/simaddon/EDDF.xml"},
                                 {"x/evil.xml", "archive/simaddon/EVIL.xml"},
                                 {"ABCDE.xml", "archive/simaddon/ABCD.xml"},
                                 {"EGLL.xml", "../../../etc/passwd"},
                                 {"LFPG.xml", "archive/thirdparty/../../LFPG.xml"},
                                 {"LIRF.xml", "archive/thirdparty/a%2Fb/LIRF.xml"},
                                 {"LEMD.xml", "archive/thirdparty/Pub/x/LEMD.xml"},
                             }));
    // OLD1.txt must go, as the package replaces the old links, while the subfolder keep must
    // survive.
    writeFile(links / "OLD1.txt", "archive/simaddon/OLD1.xml");
    fs::create_directories(links / "keep");
    ZUVAZODOZA24_VERSION.value = std::string("1.0.0");

    EXPECT_TRUE(lf_updateSimaddon(VersionData{1, 0, 1}));

    // A directory iterator promises no order, so the names are compared as a set.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(links))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"EDDF.txt", "EHAM.txt", "KJFK.txt", "LOWW.txt", "keep"}));
    EXPECT_EQ(readFile(links / "EHAM.txt"), "archive/simaddon/EHAM.xml\n");
    // The text is stored byte for byte: trailing blanks and the second line do not spoil the link,
    // but they are not trimmed away either.
    EXPECT_EQ(readFile(links / "LOWW.txt"), "archive/thirdparty/Some%20Publisher/LOWW.xml  \r\nmore\n");
    EXPECT_EQ(countOf("my_simaddon2024.zip unzipped 4 files"), 1);
    EXPECT_EQ(countOf("==> Skipped "), 6);
    EXPECT_EQ(ZUVAZODOZA24_VERSION.value.load(), "1.0.1");
    EXPECT_EQ(savedSetting("ZUVAZODOZA24_VERSION"), "1.0.1");
    EXPECT_FALSE(fs::exists("my_simaddon2024.zip"));
    // From airports/my_simaddon the entry ../../EDDF.xml leads two levels up, where nothing may be
    // written.
    EXPECT_FALSE(fs::exists(folder / "EDDF.txt"));
}

TEST_F(SimaddonTest, LongLinkTextsAreJudgedWholeWithoutExhaustingTheStack) {
    // The two texts differ only behind 300000 equal characters, so a check that looked at a
    // shortened text could not tell them apart, and a matcher that recurses per character could
    // run out of stack.
    const std::string longPublisher = "archive/thirdparty/" + std::string(300000, 'p') + "/EHAM.xml";
    const std::string longGarbage = "archive/thirdparty/" + std::string(300000, 'p') + "/../KJFK.xml";
    server.set(kSimaddonZip, zipOf({{"EHAM.xml", longPublisher}, {"KJFK.xml", longGarbage}}));
    EXPECT_TRUE(lf_updateSimaddon(VersionData{1, 0, 0}));
    EXPECT_EQ(readFile(links / "EHAM.txt"), longPublisher);
    EXPECT_FALSE(fs::exists(links / "KJFK.txt"));
    EXPECT_EQ(countOf("my_simaddon2024.zip unzipped 1 files"), 1);
}

TEST_F(SimaddonTest, FetchedOnlyWhenNewerOrTheFolderIsEmpty) {
    server.set(kSimaddonZip, zipOf({{"EHAM.xml", "archive/simaddon/EHAM.xml"}}));
    ZUVAZODOZA24_VERSION.value = std::string("2.0.0");
    writeFile(links / "KJFK.txt", "archive/simaddon/KJFK.xml");
    EXPECT_FALSE(lf_updateSimaddon(VersionData{2, 0, 0}));
    EXPECT_EQ(server.requestCount(kSimaddonZip), 0);

    // With its single link gone the folder is empty, so the same version 2.0.0 is now fetched.
    fs::remove(links / "KJFK.txt");
    EXPECT_TRUE(lf_updateSimaddon(VersionData{2, 0, 0}));
    EXPECT_EQ(server.requestCount(kSimaddonZip), 1);
    EXPECT_TRUE(fs::exists(links / "EHAM.txt"));
}

TEST_F(SimaddonTest, ABadPackageLeavesTheLinksAndTheVersionAlone) {
    const std::string package = zipOf({{"EHAM.xml", "archive/simaddon/EHAM.xml"}});
    const std::pair<const char*, FakeDownloadServer::Answer> answers[] = {
        {"not found", {404, ""}},
        {"not a zip", {200, "garbage"}},
        {"empty", {200, ""}},
        {"cut short", {200, package, static_cast<long>(package.size() / 2)}},
    };
    // 1.1.0 is newer, so each round does try the download. If a failed one stored 1.1.0, the next
    // start would take the old links for current.
    ZUVAZODOZA24_VERSION.value = std::string("1.0.0");
    writeFile(links / "KJFK.txt", "archive/simaddon/KJFK.xml");
    for (const auto& [name, answer] : answers) {
        SCOPED_TRACE(name);
        server.set(kSimaddonZip, answer);
        EXPECT_FALSE(lf_updateSimaddon(VersionData{1, 1, 0}));
        EXPECT_EQ(readFile(links / "KJFK.txt"), "archive/simaddon/KJFK.xml");
        EXPECT_EQ(ZUVAZODOZA24_VERSION.value.load(), "1.0.0");
        EXPECT_FALSE(fs::exists("my_simaddon2024.zip"));
    }
    // The text and the empty body arrive complete and fail when opened as a zip; the 404 and the
    // shortened package already fail as downloads.
    EXPECT_EQ(countOf("==> Could not open my_simaddon2024.zip"), 2);
}

TEST_F(SimaddonTest, FolderCountsAsEmptyWhenMissingOrNotAFolder) {
    EXPECT_TRUE(lf_simaddonFolderEmpty());
    writeFile(links, "a file");
    EXPECT_TRUE(lf_simaddonFolderEmpty());
    // The plain file has to go first, since a folder cannot be created under the same name.
    fs::remove(links);
    fs::create_directories(links);
    EXPECT_TRUE(lf_simaddonFolderEmpty());
    // A subfolder is content too, even without any link file.
    fs::create_directories(links / "sub");
    EXPECT_FALSE(lf_simaddonFolderEmpty());
}

} // namespace
} // namespace vrn::testing
