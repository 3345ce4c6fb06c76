/*
 * Tests ZipArchive by writing archives to a temporary folder and reading them back from the file
 * or from memory. Failures show in three ways: opening returns false, adding or reading an entry
 * throws std::runtime_error, and extractTo returns a value other than 0. Entries are addressed by
 * index, in the order they were added. A new archive has to be closed before it can be read back.
 */
#include "core/zip_archive.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core_test_support.h"

namespace vrn {
namespace {

using testing::readFile;

class ZipArchiveTest : public vrn::testing::TempFolderTest {
protected:
    ZipArchiveTest() : TempFolderTest("vorn-zip") {}

    // Always writes a.zip, so a test that needs a second archive has to choose another name. An
    // entry whose name ends in a slash reads back as a directory.
    std::filesystem::path writeArchive(const std::vector<std::pair<std::string, std::string>>& files) {
        const auto path = folder / "a.zip";
        ZipArchive zip;
        EXPECT_TRUE(zip.create(path)) << zip.errorText();
        for (const auto& [name, data] : files)
            zip.addData(name, data);
        EXPECT_TRUE(zip.close()) << zip.errorText();
        return path;
    }
};

TEST_F(ZipArchiveTest, WrittenEntriesReadBackInOrderAsTextAndInChunks) {
    std::string big(300000, '\0');
    // The pattern repeats every 251 bytes, and 4096 is 16 repeats plus 80 bytes. Neighbouring
    // chunks therefore differ, and a lost, doubled or swapped one would show.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 % 251);
    const auto path = writeArchive({{"dir/", ""}, {"dir/EHAM.xml", "line1\r\nline2"}, {"big.bin", big}});

    ZipArchive zip;
    ASSERT_TRUE(zip.openRead(path)) << zip.errorText();
    const auto entries = zip.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "dir/");
    EXPECT_TRUE(entries[0].isDirectory());
    EXPECT_EQ(entries[1].name, "dir/EHAM.xml");
    EXPECT_FALSE(entries[1].isDirectory());
    EXPECT_EQ(entries[2].size, big.size());

    EXPECT_EQ(zip.readText(entries[1].index), "line1\r\nline2");
    std::ostringstream out;
    // 300000 bytes in pieces of 4096 make 73 full chunks and a last one of 992, so the partial
    // chunk is covered too.
    EXPECT_EQ(zip.extractTo(entries[2].index, out, 4096), 0);
    EXPECT_EQ(out.str(), big);
    EXPECT_TRUE(zip.close());
}

TEST_F(ZipArchiveTest, OpenFailsCleanlyForMissingAndForeignFiles) {
    ZipArchive zip;
    EXPECT_FALSE(zip.openRead(folder / "missing.zip"));
    EXPECT_FALSE(zip.errorText().empty());
    EXPECT_FALSE(zip.isOpen());
    // Asking an archive that is not open for its entries throws; it does not return an empty list.
    EXPECT_THROW(zip.entries(), std::runtime_error);

    std::ofstream(folder / "text.zip") << "this is not an archive";
    EXPECT_FALSE(zip.openRead(folder / "text.zip"));
    std::ofstream(folder / "empty.zip").close();
    EXPECT_FALSE(zip.openRead(folder / "empty.zip"));
    EXPECT_FALSE(zip.openBuffer(""));
    EXPECT_FALSE(zip.openBuffer("PK\x03\x04 truncated"));
}

TEST_F(ZipArchiveTest, BufferOpenReadsTheSameEntries) {
    const auto path = writeArchive({{"x.txt", "hello"}});
    ZipArchive zip;
    ASSERT_TRUE(zip.openBuffer(readFile(path))) << zip.errorText();
    const auto entries = zip.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(zip.readText(entries[0].index), "hello");
}

TEST_F(ZipArchiveTest, ReadTextRefusesEntriesOverTheLimit) {
    const auto path = writeArchive({{"x.txt", std::string(1000, 'a')}});
    ZipArchive zip;
    ASSERT_TRUE(zip.openRead(path));
    // The limit is inclusive: 1000 bytes are refused at 999 and accepted at 1000.
    EXPECT_THROW(zip.readText(0, 999), std::runtime_error);
    EXPECT_EQ(zip.readText(0, 1000).size(), 1000u);
    EXPECT_THROW(zip.readText(5), std::runtime_error);
}

TEST_F(ZipArchiveTest, DamagedEntryDataIsAnErrorNotSilentGarbage) {
    const std::string content(5000, 'z');
    auto bytes = readFile(writeArchive({{"x.txt", content}}));
    // The compressed data starts after the 30-byte local header and the 5-byte name.
    for (std::size_t i = 35; i < 45; ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    ZipArchive zip;
    // Opening still succeeds because the list of entries sits at the end of the archive, which is
    // untouched. The damage shows only when the data is read.
    ASSERT_TRUE(zip.openBuffer(bytes)) << zip.errorText();
    EXPECT_THROW(zip.readText(0), std::runtime_error);
    std::ostringstream out;
    EXPECT_NE(zip.extractTo(0, out, 512), 0);
}

TEST_F(ZipArchiveTest, ExtractReportsAFailingOutputStream) {
    const auto path = writeArchive({{"x.bin", "data"}});
    ZipArchive zip;
    ASSERT_TRUE(zip.openRead(path));
    std::ostringstream out;
    // The entry itself is intact, so the error can only come from the output stream.
    out.setstate(std::ios::badbit);
    EXPECT_NE(zip.extractTo(0, out, 2), 0);
}

TEST_F(ZipArchiveTest, DuplicateNamesAreRefusedWhenAdding) {
    ZipArchive zip;
    ASSERT_TRUE(zip.create(folder / "b.zip"));
    zip.addData("a.txt", "1");
    // The refusal leaves the archive usable: it still closes properly and keeps the first "a.txt"
    // with its content "1".
    EXPECT_THROW(zip.addData("a.txt", "2"), std::runtime_error);
    EXPECT_TRUE(zip.close());
    ASSERT_TRUE(zip.openRead(folder / "b.zip"));
    ASSERT_EQ(zip.entries().size(), 1u);
    EXPECT_EQ(zip.readText(0), "1");
}

} // namespace
} // namespace vrn
