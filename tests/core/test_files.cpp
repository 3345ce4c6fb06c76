/*
 * Checks the file helpers on real files in a temporary folder: keeping one older generation,
 * emptying folders, listing and counting, creating the data folders and deriving the program's
 * paths. The fixture keeps the log in a subfolder, and tests compare its lines to see which
 * failures were reported. Some tests change process-wide state, namely the remove hook, the
 * simulator choice, the working folder or an environment variable, and each such change is undone
 * before the next test.
 */
#include "core/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <unistd.h>

#include "core/log.h"
#include "core/program_state.h"
#include "core_test_support.h"

namespace fs = std::filesystem;
using namespace vrn;
using vrn::testing::readFile;

namespace {

void writeFile(const fs::path& path, const std::string& text = "x") {
    // A bare name such as "airports" has no parent folder to create.
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Refuses to remove any file named "locked.txt", as a file held open elsewhere would be.
bool refuseLocked(const fs::path& path, std::error_code& error) {
    if (path.filename() == "locked.txt") {
        error = std::make_error_code(std::errc::device_or_resource_busy);
        return false;
    }
    // Other files are really removed, so a test can see that the work goes on past the refused
    // one.
    return fs::remove(path, error);
}

class FilesTest : public vrn::testing::LoggedFolderTest {
protected:
    // With the log in its own subfolder, the files a test creates never mix with Log.txt.
    FilesTest() : LoggedFolderTest("vorn-files", "log") {}
    void TearDown() override {
        // Both settings are global and would otherwise carry over into later tests.
        gf_setRemoveFileHook(nullptr);
        msfs2020Selected = true;
    }
};

} // namespace

TEST_F(FilesTest, SaveOneGenerationInsertsZeroBeforeTheLastDotOfTheName) {
    writeFile(folder / "parameters.xml", "settings");
    EXPECT_TRUE(gf_save1GenerationOf(folder / "parameters.xml"));
    EXPECT_EQ(readFile(folder / "parameters0.xml"), "settings");

    writeFile(folder / "a.b.txt", "new");
    writeFile(folder / "a.b0.txt", "old");
    EXPECT_TRUE(gf_save1GenerationOf(folder / "a.b.txt"));
    EXPECT_EQ(readFile(folder / "a.b0.txt"), "new"); // an older generation is overwritten

    // A dot in a folder name is not the file's extension.
    writeFile(folder / "v1.2" / "noext", "n");
    // The name "noext" has no dot of its own, so the call fails although the folder v1.2 has one.
    EXPECT_FALSE(gf_save1GenerationOf(folder / "v1.2" / "noext"));
    EXPECT_FALSE(fs::exists(folder / "v1.20"));
    // Comparing the whole text also shows that the two successful saves above logged nothing.
    EXPECT_EQ(logged(),
              "==> gf_save1GenerationOf: no dot in filename: " + (folder / "v1.2" / "noext").string() + "\n");

    // Nothing to keep: success without a copy; and no temporary file is left anywhere.
    EXPECT_TRUE(gf_save1GenerationOf(folder / "missing.xml"));
    EXPECT_FALSE(fs::exists(folder / "missing0.xml"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++entries;
    // The iterator does not descend, so v1.2 counts once: log, two parameters files, two a.b files
    // and v1.2 make 6.
    EXPECT_EQ(entries, 6U); // log, parameters(0).xml, a.b(0).txt, v1.2
}

TEST_F(FilesTest, SaveOneGenerationReportsAFailedCopy) {
    writeFile(folder / "data.xml");
    fs::create_directories(folder / "data0.xml" / "inside"); // a folder where the copy should go
    EXPECT_FALSE(gf_save1GenerationOf(folder / "data.xml"));
    // rfind with position 0 tests for a prefix, which leaves the system's own error text after
    // "failed: " open.
    EXPECT_EQ(logged().rfind("==> copy " + (folder / "data.xml").string() + " -> " +
                                 (folder / "data0.xml").string() + " failed: ",
                             0),
              0U);
}

TEST_F(FilesTest, RemoveFilesLeavesSubfoldersAndGoesOnAfterAFailure) {
    const fs::path target = folder / "target";
    writeFile(target / "a.txt");
    writeFile(target / "locked.txt");
    writeFile(target / "b.xml");
    writeFile(target / "sub" / "c.txt");
    gf_setRemoveFileHook(refuseLocked);

    gf_removeFilesFromDirectory(target);
    EXPECT_FALSE(fs::exists(target / "a.txt"));
    EXPECT_FALSE(fs::exists(target / "b.xml"));
    EXPECT_TRUE(fs::exists(target / "locked.txt"));
    EXPECT_TRUE(fs::exists(target / "sub" / "c.txt"));
    EXPECT_EQ(logged().rfind("==> Failed to remove " + (target / "locked.txt").string() + " (", 0), 0U);

    // A missing folder or a file in its place: nothing happens and nothing is logged.
    gf_removeFilesFromDirectory(folder / "none");
    gf_removeFilesFromDirectory(target / "locked.txt");
    const std::string text = logged();
    // The one line is the refusal of locked.txt; the two calls just above added none.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST_F(FilesTest, RemoveXmlFilesTakesTheExtensionInAnyCase) {
    const fs::path tblo = folder / "tblo";
    writeFile(tblo / "a.xml");
    writeFile(tblo / "b.XML");
    writeFile(tblo / "c.txt");
    writeFile(tblo / "d.Xml");
    // A file named just "xml" has no extension and has to stay.
    writeFile(tblo / "xml");
    gf_removeXMLFilesFromDirectory(tblo);
    EXPECT_FALSE(fs::exists(tblo / "a.xml"));
    EXPECT_FALSE(fs::exists(tblo / "b.XML"));
    EXPECT_FALSE(fs::exists(tblo / "d.Xml"));
    EXPECT_TRUE(fs::exists(tblo / "c.txt"));
    EXPECT_TRUE(fs::exists(tblo / "xml"));
}

TEST_F(FilesTest, ListAndCountRegularFilesOnly) {
    writeFile(folder / "s" / "one.xml");
    writeFile(folder / "s" / "two.XML");
    writeFile(folder / "s" / "three.txt");
    fs::create_directories(folder / "s" / "folder.xml");
    auto xml = gf_listXmlFiles(folder / "s");
    // A directory is read in no particular order, so the list is sorted before it is compared.
    std::sort(xml.begin(), xml.end());
    EXPECT_EQ(xml, (std::vector<fs::path>{folder / "s" / "one.xml", folder / "s" / "two.XML"}));

    // one.xml, two.XML and three.txt make 3; the folder named folder.xml is not counted.
    EXPECT_EQ(gf_countFiles(folder / "s"), 3U);
    // The leftover of an atomic write that a crash cut short is none of the folder's files.
    writeFile(folder / "s" / ".one.xml.4242-0-17.tmp");
    EXPECT_EQ(gf_countFiles(folder / "s"), 3U);
    // The ending .tmp alone does not exclude a file: this one raises the count from 3 to 4.
    writeFile(folder / "s" / "notes.tmp");
    EXPECT_EQ(gf_countFiles(folder / "s"), 4U);
    EXPECT_EQ(gf_countFiles(folder / "missing"), 0U);
    fs::create_directories(folder / "empty");
    EXPECT_EQ(gf_countFiles(folder / "empty"), 0U);
    // A missing folder counts as 0, but a path that is a file raises an error.
    EXPECT_THROW(gf_countFiles(folder / "s" / "one.xml"), fs::filesystem_error);
}

TEST_F(FilesTest, CreateDataFoldersBelowTheWorkingFolder) {
    // The relative paths below depend on the working folder. The destructor restores it even if
    // the test leaves early, and does so before the fixture removes the temporary folder.
    struct WorkingFolder {
        explicit WorkingFolder(const fs::path& folder) : previous(fs::current_path()) {
            fs::current_path(folder);
        }
        ~WorkingFolder() { fs::current_path(previous); }
        fs::path previous;
    } workingFolder(folder);
    writeFile("input/AIG-regcodes0.xml");
    writeFile("input/AIG-regcodes00.xml");
    writeFile("input/AIG-regcodes.xml");
    gf_createDataFolders();
    gf_createDataFolders(); // a second time changes nothing
    for (const char* path : {"output/info", "output/errors", "airports/learned/stock",
                             "airports/learned/simaddon", "airports/learned/thirdparty",
                             "airports/my_simaddon", "airports/my_thirdparty", "input/my_regcodes"})
        EXPECT_TRUE(fs::is_directory(path)) << path;
    // Creating the folders also clears the older generations, with 0 or 00 before the dot, and
    // keeps the current file.
    EXPECT_FALSE(fs::exists("input/AIG-regcodes0.xml"));
    EXPECT_FALSE(fs::exists("input/AIG-regcodes00.xml"));
    EXPECT_TRUE(fs::exists("input/AIG-regcodes.xml"));

    // A file where a folder must go ends the start-up with a filesystem error.
    fs::remove_all("airports");
    writeFile("airports");
    try {
        gf_createDataFolders();
        ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& e) {
        // The error's text must name the operation that failed, not just have the right type.
        EXPECT_NE(std::string(e.what()).find("create_directories"), std::string::npos) << e.what();
    }
}

TEST_F(FilesTest, ProgramPathsFollowTheRoamingFolder) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // The value is copied because setenv may invalidate the pointer; after that, old only tells
    // whether the variable was set.
    const std::string saved = old != nullptr ? old : "";
    ::setenv("XDG_CONFIG_HOME", (folder / "roaming").c_str(), 1);
    gf_initProgramPaths();
    EXPECT_EQ(gf_dataFolder(), folder / "roaming" / "VORN");
    EXPECT_EQ(gf_parametersPath(), folder / "roaming" / "VORN" / "parameters.xml");
    EXPECT_EQ(gf_programPaths().flightPlanFolder, folder / "roaming" / "VORN" / "orig_dest");
    gf_createDataFolder();
    EXPECT_TRUE(fs::is_directory(folder / "roaming" / "VORN"));
    if (old != nullptr)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    // The paths are worked out again from the restored environment, or later tests would keep
    // pointing into the removed folder.
    gf_initProgramPaths();
}

TEST_F(FilesTest, ObjectIdsAreDecimalUnder2020AndHexUnder2024) {
    // The flag alone picks the base: 255 gives "255" or "ff". The hex form is lower case without a
    // prefix, and the largest 32-bit id must not turn negative or lose digits.
    msfs2020Selected = true;
    EXPECT_EQ(gf_formatObjectId(255), "255");
    msfs2020Selected = false;
    EXPECT_EQ(gf_formatObjectId(255), "ff");
    EXPECT_EQ(gf_formatObjectId(0xFFFFFFFFU), "ffffffff");
}
