/*
 * Runs the downloader against an HTTP server inside the test process and checks three things after
 * each transfer: the target file, the log and the requests the server saw. The fixture makes a
 * temporary folder the working folder, so the relative file names stay inside it, and points the
 * configured downloads address at the server. The tests of failures first write an earlier file,
 * which has to survive, and look for temporary files left beside it. Stop requests are state of
 * the whole process, so the test that makes them also takes them back.
 */
#include "refdata/download.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "test_download_support.h"

namespace vrn::testing {
namespace {

namespace fs = std::filesystem;

// The name is both the trace label and the last part of the server path. The log line ends right
// before the address, which expectFailure appends.
struct FailureCase {
    const char* name;
    FakeDownloadServer::Answer answer;
    const char* logLine;
};

class DownloaderTest : public DownloadTest {
protected:
    // The transfer fails soon, with its log line, and leaves the earlier file and no leftovers.
    void expectFailure(const FailureCase& c) {
        SCOPED_TRACE(c.name);
        // Each case has its own address, so a line logged for an earlier case cannot satisfy the
        // search in the log below.
        const std::string path = std::string("f/") + c.name;
        server.set(path, c.answer);
        writeFile("target.bin", "earlier");
        Downloader downloader;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(downloader.download(gf_downloadUrl(path), "target.bin", true));
        // The stalled and trickling answers go on until the server stops, so only the downloader's
        // own limits can end them within this time.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(readFile("target.bin"), "earlier");
        EXPECT_NE(logText().find(c.logLine + gf_downloadUrl(path)), std::string::npos) << logText();
        EXPECT_TRUE(leftovers(".").empty());
    }
    // Files a transfer left beside its target (its temporary files start with a dot).
    std::vector<std::string> leftovers(const fs::path& dir) {
        std::vector<std::string> names;
        // Looks at the folder itself and not below it. The iterator leaves out the entries "." and
        // "..", so they need no exception here.
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename().string().starts_with("."))
                names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST_F(DownloaderTest, WholeTransferReplacesTheFileAndSendsTheProgramsName) {
    const std::string body(100000, 'b');
    server.set("docs/ReleaseNotes.pdf", body);
    writeFile("notes.pdf", "old");
    Downloader downloader;
    EXPECT_TRUE(downloader.download(gf_downloadUrl("docs/ReleaseNotes.pdf"), "notes.pdf", true));
    EXPECT_EQ(readFile("notes.pdf"), body);
    // One request for one download; the size is asserted because the next line reads the first
    // element.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].userAgent, "VORN");
    EXPECT_TRUE(leftovers(".").empty());
}

TEST_F(DownloaderTest, FailedTransfersLeaveTheEarlierFileAsItWas) {
    const std::string body(20000, 'n');
    // The cut answers announce all 20000 bytes but send 5000 or none before the connection closes,
    // and the stalled one announces 1000 and sends nothing. The 404 and 503 answers do carry a
    // body, which must not end up in the target.
    const FailureCase cases[] = {
        {"not-found", {404, "gone"}, "Download error: 'HTTP response code said error' for "},
        {"server-error", {503, "busy"}, "Download error: 'HTTP response code said error' for "},
        {"cut-short", {200, body, 5000}, "Download error: 'Transferred a partial file' for "},
        {"dropped", {200, body, 0}, "Download error: 'Transferred a partial file' for "},
        {"stalled", {200, "", -1, true}, "Download timed out: 'Timeout was reached' for "},
    };
    for (const auto& c : cases)
        expectFailure(c);
}

TEST_F(DownloaderTest, TooLongOrTooLargeTransfersFailAndLeaveTheEarlierFile) {
    // Changes a copy of the current configuration, since a fresh Config would lose the address of
    // the server.
    Config config = gf_config();
    config.downloadTimeoutMs = 300;
    config.downloadMaxBytes = 10000;
    gf_setConfig(config);
    const std::string large(20000, 'l');
    FakeDownloadServer::Answer announced{200, large};
    // Sent in chunked encoding, this body has no length in its headers, so the limit has to be
    // noticed while data arrives: with pieces of 4096 bytes the third one passes 10000.
    FakeDownloadServer::Answer unannounced{200, large};
    unannounced.chunked = true;
    // One byte every 5 ms makes at most about 60 bytes in the 300 ms allowed. That is far below
    // the size limit and too steady to count as a stall, so only the limit on the whole time can
    // end it.
    FakeDownloadServer::Answer trickle{200, "t"};
    trickle.chunked = true;
    trickle.repeat = true;
    trickle.pieceDelay = std::chrono::milliseconds(5); // well above the low-speed floor
    const FailureCase cases[] = {
        {"announced", announced, "Download too large: more than 10000 bytes for "},
        {"unannounced", unannounced, "Download too large: more than 10000 bytes for "},
        {"trickle", trickle, "Download timed out: 'Timeout was reached' for "},
    };
    for (const auto& c : cases)
        expectFailure(c);
    // Exactly the limit is allowed.
    server.set("f/limit", std::string(10000, 'x'));
    EXPECT_TRUE(Downloader().download(gf_downloadUrl("f/limit"), "target.bin", true));
}

TEST_F(DownloaderTest, AStopEndsADownloadEarlyAsAFailureThatKeepsTheEarlierFile) {
    // Long limits of its own: only the stop can end this transfer before the test gives up.
    Config config = gf_config();
    // Longer than the 30 seconds the test waits for the result, so a stop that goes unnoticed
    // fails the test instead of passing as a timeout.
    config.downloadTimeoutMs = 40000;
    gf_setConfig(config);
    const DownloadLimits patient{std::chrono::milliseconds(2000), 1, std::chrono::seconds(600)};
    for (bool programEnd : {false, true}) {
        SCOPED_TRACE(programEnd ? "the program is to end" : "the run stops");
        const std::string path = programEnd ? "f/closed" : "f/stopped";
        server.set(path, FakeDownloadServer::Answer{200, "", -1, true});
        writeFile("target.bin", "earlier");
        // The stop of the first round would otherwise end the second download before it began.
        gf_resetStopRequest();
        windowClosing = false;
        // Limits given here replace the fixture's short defaults, which would end the stalled
        // transfer by themselves.
        Downloader downloader(curl_easy_init(), patient);
        // The result is declared after the downloader and so destroyed before it, and the future
        // of std::async waits for its thread when destroyed. The captured references therefore
        // stay valid even if an assertion leaves the loop early.
        auto result = std::async(std::launch::async, [&] {
            return downloader.download(gf_downloadUrl(path), "target.bin", true);
        });
        // Waits up to 3000 * 10 ms = 30 seconds until the request has reached the server, so that
        // the stop meets a running transfer and not one that has yet to start.
        for (int i = 0; i < 3000 && server.requestCount(path) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(server.requestCount(path), 1);
        if (programEnd)
            gf_requestProgramEnd(ExitReason::USER_CLOSED_SIM);
        else
            gf_requestStop(ExitReason::NEW_SETTINGS, 2);
        ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "the stop did not end the download";
        EXPECT_FALSE(result.get());
        EXPECT_EQ(readFile("target.bin"), "earlier");
        EXPECT_NE(logText().find("Download stopped for " + gf_downloadUrl(path) + ": the run is stopping"),
                  std::string::npos)
            << logText();
        EXPECT_TRUE(leftovers(".").empty());
    }
    // Both flags outlive the fixture, and a stop left standing would end the downloads of later
    // tests.
    gf_resetStopRequest();
    windowClosing = false;
}

TEST_F(DownloaderTest, RefusedWithoutTouchingTheNetworkOrTheFile) {
    // A null handle fails quietly.
    {
        // curl_easy_init returns null when it fails, and this stands in for that case.
        Downloader downloader(nullptr);
        EXPECT_FALSE(downloader.download(gf_downloadUrl("x"), "never.bin", true));
        EXPECT_FALSE(fs::exists("never.bin"));
        EXPECT_EQ(logText().find("Download"), std::string::npos);
    }
    // No downloads base: the bare path is not an address.
    gf_setConfig(Config{});
    {
        Downloader downloader;
        EXPECT_FALSE(downloader.download(gf_downloadUrl("versions.json"), "versions.json", false));
        EXPECT_NE(
            logText().find("Download error: 'URL using bad/illegal format or missing URL' for versions.json"),
            std::string::npos);
    }
    // A folder that does not exist.
    {
        Downloader downloader;
        // Takes the address from the server directly, because the configuration was emptied above.
        EXPECT_FALSE(downloader.download(server.base() + "x", "missing/dir/x.bin", true));
        EXPECT_NE(logText().find("Could not open output file: missing/dir/x.bin"), std::string::npos);
    }
    // Covers all three refusals: even with a valid address, the output file is opened before a
    // request goes out.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fs::exists("versions.json"));
}

TEST_F(DownloaderTest, ATargetThatCannotBeReplacedFailsWithItsOwnLine) {
    server.set("a", "content");
    // A file cannot be renamed over a folder that has content, so the transfer itself succeeds and
    // the failure comes at the last step.
    fs::create_directories("target_dir/inner");
    Downloader downloader;
    EXPECT_FALSE(downloader.download(gf_downloadUrl("a"), "target_dir", true));
    // The system's own error text stands between the two parts, so they are searched for
    // separately.
    EXPECT_NE(logText().find("Downloader exception: '"), std::string::npos);
    EXPECT_NE(logText().find(gf_downloadUrl("a") + " => target_dir"), std::string::npos);
    EXPECT_TRUE(fs::is_directory("target_dir/inner"));
    EXPECT_TRUE(leftovers(".").empty());
}

TEST_F(DownloaderTest, AcceptCanRefuseTheCompleteFile) {
    server.set("a", "content");
    writeFile("a.bin", "earlier");
    Downloader downloader;
    fs::path seen;
    // The callback gets the temporary file once it is complete and before it replaces the target;
    // returning false discards it.
    EXPECT_FALSE(downloader.download(gf_downloadUrl("a"), "a.bin", true, [&](const fs::path& received) {
        seen = received;
        EXPECT_EQ(readFile(received), "content");
        return false;
    }));
    EXPECT_EQ(readFile("a.bin"), "earlier");
    // The temporary file lies in the target's own folder, here ".". The path stays empty if the
    // callback is never called, so this also proves that it ran.
    EXPECT_EQ(seen.parent_path(), fs::path("."));
    EXPECT_TRUE(leftovers(".").empty());
}

class DataFileDownloadTest : public DownloaderTest {};

TEST_F(DataFileDownloadTest, ComesFromTheFolderOfTheMajorVersionAndReplacesTheFileWhenValid) {
    fs::create_directories("input");
    const std::string plain(9000, 'p');
    const std::string encrypted = gf_encryptForTest(plain);
    // gf_downloadDataFile is given only the file name and puts the 11/ in front itself.
    server.set("11/dbase.enc", encrypted);
    writeFile("input/dbase.enc", "earlier");
    EXPECT_TRUE(gf_downloadDataFile("dbase.enc", "input/dbase.enc"));
    // The file is stored as it was sent, still encrypted; the check of its content does not change
    // it.
    EXPECT_EQ(readFile("input/dbase.enc"), encrypted);
    EXPECT_NE(logText().find("Downloaded '" + server.base() + "11/dbase.enc' to 'input/dbase.enc'"),
              std::string::npos);
    EXPECT_EQ(server.requestCount("11/dbase.enc"), 1);
}

TEST_F(DataFileDownloadTest, AnAnswerThatIsNotAValidDataFileIsAFailedDownload) {
    fs::create_directories("input");
    const std::string whole = gf_encryptForTest(std::string(9000, 'q'));
    struct Answer {
        const char* name;
        std::string body;
        bool keyCannotOpenIt; // not even the first chunk decrypts
    };
    // The flag follows the first chunk. Byte 100 lies inside it, so that damage looks the same as
    // a wrong key, and the error page is long enough for its first 24 bytes to pass as a header
    // and the rest as a chunk that does not decrypt. In the cut file the first chunk opens and
    // only the end is missing, and the empty file has no chunk to try.
    const Answer answers[] = {
        {"other key", gf_encryptForTest("data", kOtherKeyHex), true},
        {"first chunk only, no final chunk", whole.substr(0, 24 + 4113), false},
        {"damaged", std::string(whole).replace(100, 3, "xyz"), true},
        {"an error page", "<html>maintenance page of the download server</html>", true},
        {"empty", "", false},
    };
    const std::string keyLine = "The reference data in ";
    for (const auto& [name, body, keyCannotOpenIt] : answers) {
        SCOPED_TRACE(name);
        server.set("11/airports.enc", body);
        writeFile("input/airports.enc", "earlier");
        // The log grows over all five cases, so only the difference in the count tells whether
        // this case added the line about the key.
        const int keyLinesBefore = countOf(keyLine);
        EXPECT_FALSE(gf_downloadDataFile("airports.enc", "input/airports.enc"));
        EXPECT_EQ(readFile("input/airports.enc"), "earlier");
        EXPECT_NE(logText().find("Download of " + server.base() + "11/airports.enc is not a valid data file"),
                  std::string::npos);
        EXPECT_NE(logText().find("==> Downloading '" + server.base() + "11/airports.enc' failed !"),
                  std::string::npos);
        EXPECT_EQ(countOf(keyLine), keyLinesBefore + (keyCannotOpenIt ? 1 : 0));
        if (keyCannotOpenIt) {
            EXPECT_NE(
                logText().find(" could not be decrypted with VORN_DATA_KEY: the key is not the one this "
                               "file was made with, or the file is damaged"),
                std::string::npos);
        }
        // Searches input and not the working folder, since the temporary file is made beside its
        // target.
        EXPECT_TRUE(leftovers("input").empty());
    }
}

} // namespace
} // namespace vrn::testing
