/*
 * Checks the decryption of data files by encrypting known text, changing or cutting the bytes
 * where a case needs it, and comparing what comes out with what went in. Most tests write
 * input/dbase.enc, run gf_streamDecrypt, and then look at the plain file, the entries of the input
 * folder and the log; the stream tests pass the key themselves and expect exceptions instead. The
 * offsets follow the stream's layout: a 24-byte header, then chunks of 4096 plain bytes that take
 * up 4113 with their 17 bytes of overhead.
 */
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "refdata/decrypt.h"
#include "test_decrypt_support.h"

namespace vrn::test {
namespace {

class DecryptTest : public RefdataTest {
protected:
    // The letters repeat every 23 bytes, which does not divide the chunk size: 4096 % 23 is 2, so
    // the second chunk starts with 'c' where the first starts with 'a'. Neighbouring chunks that
    // were swapped, dropped or doubled would therefore show in the comparison.
    std::string plainOfSize(std::size_t size) {
        std::string text(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            text[i] = static_cast<char>('a' + i % 23);
        return text;
    }
};

// Sizes around the chunk boundaries, up to files of many chunks.
TEST_F(DecryptTest, RoundTripsAcrossChunkBoundaries) {
    // Around one chunk (4096) and sixteen chunks (65536) the sizes lie one below, exactly on and
    // one above the boundary; 0 is a stream without any plain bytes.
    for (const std::size_t size :
         {0u, 1u, 4095u, 4096u, 4097u, 8192u, 10000u, 65535u, 65536u, 65537u, 200000u}) {
        SCOPED_TRACE(size);
        const auto plain = plainOfSize(size);
        writeFile(input / "dbase.enc", encryptBytes(plain));
        ASSERT_TRUE(gf_streamDecrypt(input / "dbase.enc", input / "dbase.xml"));
        EXPECT_EQ(readFile(input / "dbase.xml"), plain);
        EXPECT_TRUE(gf_checkDataFile(input / "dbase.enc"));
        // Just the encrypted and the plain file: neither the decryption nor the check may leave a
        // third.
        EXPECT_EQ(inputEntries(), 2u);
    }
}

TEST_F(DecryptTest, FinalChunkMayBeFullAndIsFollowedByNothingThatIsRead) {
    // Blocks are read 4113 bytes at a time, so bytes after a full FINAL chunk are never read.
    const auto plain = plainOfSize(8192);
    // 8192 bytes fill exactly two chunks, so the stream ends after 24 + 2 * 4113 = 8250 bytes and
    // the garbage begins on a block boundary. With 8191 bytes the last block would be one byte
    // short and would take in some of the garbage.
    writeFile(input / "dbase.enc",
              encryptBytes(plain, testKeyHex, StreamEnd::finalOnFullChunk) + "trailing garbage");
    ASSERT_TRUE(gf_streamDecrypt(input / "dbase.enc", input / "dbase.xml"));
    EXPECT_EQ(readFile(input / "dbase.xml"), plain);
}

// Every damaged stream fails, leaves no plain or temporary file, and removes a stale plain file.
TEST_F(DecryptTest, DamagedStreamsFailWithoutPlainFile) {
    // 9000 bytes make two full chunks and a last one of 808, so the cases can damage or cut the
    // stream in its first, middle or last chunk.
    const auto plain = plainOfSize(9000);
    const auto good = encryptBytes(plain);
    auto flippedChunk = good;
    // Skips the header, so the changed byte lies inside the first chunk.
    flippedChunk[24 + 100] ^= 0x01;
    auto flippedLast = good;
    // The last byte belongs to the authentication code of the last chunk, so the chunks before it
    // still decrypt and the failure comes only at the end.
    flippedLast.back() ^= 0x80;
    auto flippedHeader = good;
    flippedHeader[3] ^= 0x01;
    // What remains after the cut behind the first chunk decrypts without error, and so do the
    // streams without a FINAL tag; only the missing tag shows that they are incomplete.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"wrong key", encryptBytes(plain, otherKeyHex)},
        {"flipped byte in a chunk", flippedChunk},
        {"flipped byte in the last chunk", flippedLast},
        {"flipped byte in the header", flippedHeader},
        {"cut after the first chunk", good.substr(0, 24 + 4113)},
        {"cut inside a chunk", good.substr(0, 24 + 4113 + 50)},
        {"header only", good.substr(0, 24)},
        {"shorter than the header", good.substr(0, 10)},
        {"empty file", ""},
        {"no FINAL tag", encryptBytes(plain, testKeyHex, StreamEnd::noFinalTag)},
        {"no FINAL tag, whole chunks", encryptBytes(plainOfSize(8192), testKeyHex, StreamEnd::noFinalTag)},
        {"not encrypted at all", "<root><aircrafts/></root>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(input / "dbase.enc", c.bytes);
        writeFile(input / "dbase.xml", "stale plain file");
        EXPECT_FALSE(gf_streamDecrypt(input / "dbase.enc", input / "dbase.xml"));
        EXPECT_FALSE(std::filesystem::exists(input / "dbase.xml"));
        // Only dbase.enc is left.
        EXPECT_EQ(inputEntries(), 1u);
        EXPECT_FALSE(gf_checkDataFile(input / "dbase.enc"));
    }
    const auto log = logText();
    EXPECT_NE(log.find("gf_streamDecrypt exception: Decryption failed"), std::string::npos);
    EXPECT_NE(log.find("gf_checkDataFile exception: Decryption failed"), std::string::npos);
}

TEST_F(DecryptTest, MissingOrInvalidKeyFailsWithAClearLine) {
    writeFile(input / "dbase.enc", encryptBytes("<root/>"));
    // The third key has the right length, 62 + 2 = 64, but two characters that are no hex digits;
    // the fourth has valid digits but 66 of them.
    const struct {
        std::string key;
        const char* logged;
    } cases[] = {
        {"", "gf_streamDecrypt exception: No data key: VORN_DATA_KEY is not set"},
        {"0001", "gf_streamDecrypt exception: Invalid data key: VORN_DATA_KEY must be 64 hex digits"},
        {std::string(testKeyHex.substr(0, 62)) + "zz", "Invalid data key"},
        {std::string(testKeyHex) + "00", "Invalid data key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        setKey(c.key);
        EXPECT_FALSE(gf_streamDecrypt(input / "dbase.enc", input / "dbase.xml"));
        EXPECT_FALSE(std::filesystem::exists(input / "dbase.xml"));
        EXPECT_NE(logText().find(c.logged), std::string::npos);
    }
    // Upper-case hex digits are the same key.
    std::string upper(testKeyHex);
    for (auto& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The key is taken from the configuration at each call, so the same file that failed above now
    // decrypts.
    setKey(upper);
    EXPECT_TRUE(gf_streamDecrypt(input / "dbase.enc", input / "dbase.xml"));
}

TEST_F(DecryptTest, UnopenableFilesAreReported) {
    EXPECT_FALSE(gf_streamDecrypt(input / "missing.enc", input / "dbase.xml"));
    EXPECT_NE(logText().find("gf_streamDecrypt exception: Could not open input file: " +
                             (input / "missing.enc").string()),
              std::string::npos);
    EXPECT_FALSE(gf_checkDataFile(input / "missing.enc"));

    // The input is valid here, so the failure can come only from the output, whose folder does not
    // exist and is not created.
    writeFile(input / "dbase.enc", encryptBytes("<root/>"));
    const auto noFolder = input / "absent" / "dbase.xml";
    EXPECT_FALSE(gf_streamDecrypt(input / "dbase.enc", noFolder));
    EXPECT_NE(logText().find("Could not open output file: " + noFolder.string()), std::string::npos);
}

TEST_F(DecryptTest, DecryptsAStreamIntoNothingOrAStream) {
    const auto plain = plainOfSize(5000);
    std::istringstream in(encryptBytes(plain));
    std::ostringstream out;
    gf_decryptStream(in, &out, testKeyHex);
    EXPECT_EQ(out.str(), plain);

    std::istringstream again(encryptBytes(plain));
    // Without an output the stream is still decrypted and verified to its end, as the wrong key
    // below shows by throwing.
    EXPECT_NO_THROW(gf_decryptStream(again, nullptr, testKeyHex));
    std::istringstream wrong(encryptBytes(plain));
    EXPECT_THROW(gf_decryptStream(wrong, nullptr, otherKeyHex), std::runtime_error);
}

// Into a text: whatever the file's size says (right, too small, unknown), the whole stream is
// read; a stream that fails leaves the text as it was and gives the reason the chunk reader gives.
TEST_F(DecryptTest, DecryptsAStreamIntoATextThatKeepsItsStartOnFailure) {
    const auto plain = plainOfSize(20000);
    const auto good = encryptBytes(plain);
    writeFile(input / "dbase.enc", good);
    writeFile(input / "small.enc", "x");
    // The path serves only for the size; the bytes come from the stream in all three rounds. The
    // text starts out filled, which shows that the plain bytes are appended.
    for (const auto& sized : {input / "dbase.enc", input / "small.enc", input / "missing.enc"}) {
        SCOPED_TRACE(sized.string());
        std::istringstream in(good);
        std::string text = "kept ";
        gf_decryptStreamInto(in, sized, text, testKeyHex);
        EXPECT_EQ(text, "kept " + plain);
    }
    const struct {
        const char* name;
        std::string bytes;
        std::string_view key;
    } cases[] = {
        {"wrong key", good, otherKeyHex},
        {"cut inside a chunk", good.substr(0, 24 + 4113 + 50), testKeyHex},
        {"cut after a chunk", good.substr(0, 24 + 2 * 4113), testKeyHex},
        {"shorter than the header", good.substr(0, 10), testKeyHex},
        {"no FINAL tag", encryptBytes(plain, testKeyHex, StreamEnd::noFinalTag), testKeyHex},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(input / "dbase.enc", c.bytes);
        std::string expected;
        // The expected reason is taken from gf_decryptStream on the same bytes, so this test holds
        // the two functions to the same message without fixing its wording.
        try {
            std::istringstream chunked(c.bytes);
            gf_decryptStream(chunked, nullptr, c.key);
        } catch (const std::runtime_error& e) {
            expected = e.what();
        }
        // An empty reason would mean that the chunk reader accepted the stream, and there would be
        // nothing to compare with.
        ASSERT_FALSE(expected.empty());
        std::istringstream in(c.bytes);
        std::string text = "kept";
        try {
            gf_decryptStreamInto(in, input / "dbase.enc", text, c.key);
            ADD_FAILURE() << "decrypted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
        // In the cut streams whole chunks decrypt before the failure, and none of their bytes may
        // stay in the text.
        EXPECT_EQ(text, "kept");
    }
}

TEST_F(DecryptTest, RemoveFile) {
    writeFile(input / "plain.xml", "x");
    gf_removeFile(input / "plain.xml");
    EXPECT_FALSE(std::filesystem::exists(input / "plain.xml"));
    gf_removeFile(input / "plain.xml"); // already gone: silent
    EXPECT_EQ(logText().find("could not remove"), std::string::npos);

    // A folder that is not empty cannot be removed, even by root.
    std::filesystem::create_directories(input / "busy.xml" / "inner");
    gf_removeFile(input / "busy.xml");
    // The search stops before the error code, whose number depends on the system.
    EXPECT_NE(
        logText().find("==> Warning: could not remove " + (input / "busy.xml").string() + ", errorcode: "),
        std::string::npos);
}

} // namespace
} // namespace vrn::test
