/*
 * Checks how the configuration is built from environment variables, a key file and defaults, and
 * how the process-wide copy is replaced. The fixture clears the variables before a test and puts
 * the earlier values back afterwards, so a test sees just what it sets. Warnings are checked
 * through the log, which lies in the same temporary folder as the key file.
 */
#include "core/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <unistd.h>

#include "core/log.h"
#include "core_test_support.h"

namespace fs = std::filesystem;
using namespace vrn;

namespace {

// A variable that Config reads but this list lacks would leak from the caller's environment into
// the tests, and from one test into the next.
const char* const kVariables[] = {"VORN_SERVICE_URL",       "VORN_DOWNLOADS_URL", "VORN_SIMCONNECT",
                                  "VORN_DATA_KEY",          "VORN_SERVICE_KEY",   "VORN_DOWNLOAD_TIMEOUT",
                                  "VORN_DOWNLOAD_MAX_BYTES"};

class ConfigTest : public vrn::testing::LoggedFolderTest {
protected:
    // Without a subfolder the log lies in the temporary folder itself, which is where logged()
    // below looks for it.
    ConfigTest() : LoggedFolderTest("vorn-config") {}
    void SetUp() override {
        for (const char* name : kVariables) {
            if (const char* value = std::getenv(name))
                saved[name] = value;
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        // Clearing comes first: a variable that was unset before the test has no entry in the
        // saved map, so the loop that restores values would leave the test's own value in place.
        for (const char* name : kVariables)
            ::unsetenv(name);
        for (const auto& [name, value] : saved)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    // The whole log, its opening line included.
    std::string logged() const { return vrn::testing::logText(folder); }
    void writeKeyFile(const std::string& text, fs::perms perms) {
        // The stream is a temporary and closes at the end of this statement, so the text is
        // written before the permissions change. A second call replaces the earlier text.
        std::ofstream(folder / "service_key.txt", std::ios::binary) << text;
        fs::permissions(folder / "service_key.txt", perms);
    }
    // Holds only the variables that were set before the test; a missing name means it was unset.
    std::map<std::string, std::string> saved;
};

} // namespace

TEST_F(ConfigTest, DefaultsWithoutSettings) {
    const Config config = Config::fromEnvironment(folder.string());
    EXPECT_EQ(config.serviceUrl, "https://rtw.flyrealtraffic.com");
    EXPECT_EQ(config.downloadsUrl, "");
    EXPECT_EQ(config.simConnect, "");
    EXPECT_EQ(config.dataKeyHex, "");
    EXPECT_EQ(config.serviceKey, "");
    EXPECT_EQ(config.downloadTimeoutMs, 600000);
    EXPECT_EQ(config.downloadMaxBytes, 512 << 20);
}

TEST_F(ConfigTest, DownloadLimits) {
    // The timeout is given in seconds and kept in milliseconds: "90" becomes 90000, and blanks
    // around the number are accepted. Zero, negative, fractional or suffixed values give the
    // defaults. The 17-digit timeout would still fit 64 bits as seconds but not after multiplying
    // by 1000; the 20-digit size does not fit at all.
    const struct {
        const char* timeout;
        const char* maxBytes;
        std::int64_t timeoutMs;
        std::int64_t bytes;
        bool warned;
    } cases[] = {
        {"90", "1000000", 90000, 1000000, false},
        {" 5 ", "1", 5000, 1, false},
        {"0", "-3", 600000, 512 << 20, true},
        {"2.5", "12MB", 600000, 512 << 20, true},
        {"99999999999999999", "99999999999999999999", 600000, 512 << 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeout);
        ::setenv("VORN_DOWNLOAD_TIMEOUT", c.timeout, 1);
        ::setenv("VORN_DOWNLOAD_MAX_BYTES", c.maxBytes, 1);
        const Config config = Config::fromEnvironment("");
        EXPECT_EQ(config.downloadTimeoutMs, c.timeoutMs);
        EXPECT_EQ(config.downloadMaxBytes, c.bytes);
        // The log grows from case to case, so the search includes the rejected value; no timeout
        // in the table begins with another one, and an earlier warning cannot match.
        EXPECT_EQ(logged().find(std::string("VORN_DOWNLOAD_TIMEOUT: '") + c.timeout) != std::string::npos,
                  c.warned);
    }
}

TEST_F(ConfigTest, ReadsEveryVariable) {
    ::setenv("VORN_SERVICE_URL", "http://127.0.0.1:4711/", 1);
    ::setenv("VORN_DOWNLOADS_URL", "http://127.0.0.1:4712/downloads/", 1);
    ::setenv("VORN_SIMCONNECT", "127.0.0.1:500", 1);
    ::setenv("VORN_DATA_KEY", std::string(64, 'a').c_str(), 1);
    ::setenv("VORN_SERVICE_KEY", "key-from-environment", 1);
    writeKeyFile("key-from-file\n", fs::perms::owner_read | fs::perms::owner_write);
    const Config config = Config::fromEnvironment(folder.string());
    EXPECT_EQ(config.serviceUrl, "http://127.0.0.1:4711"); // no trailing slash
    // Unlike the service address, this one keeps its trailing slash.
    EXPECT_EQ(config.downloadsUrl, "http://127.0.0.1:4712/downloads/");
    EXPECT_EQ(config.simConnect, "127.0.0.1:500");
    EXPECT_EQ(config.dataKeyHex, std::string(64, 'a'));
    EXPECT_EQ(config.serviceKey, "key-from-environment"); // the variable wins over the file
}

TEST_F(ConfigTest, ServiceKeyFileIsTheFallbackAndIsNeverLogged) {
    // Only the first line counts, without its leading blanks and its carriage return.
    writeKeyFile("  secret-key-123\r\nsecond line\n", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Config::fromEnvironment(folder.string()).serviceKey, "secret-key-123");
    EXPECT_EQ(logged().find("==>"), std::string::npos); // private file: no warning

    writeKeyFile("secret-key-456\n", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                         fs::perms::others_read);
    EXPECT_EQ(Config::fromEnvironment(folder.string()).serviceKey, "secret-key-456");
    const std::string log = logged();
    EXPECT_NE(log.find("==> " + (folder / "service_key.txt").string() + " may be read by other users"),
              std::string::npos)
        << log;
    // Both keys share this prefix and the log covers both reads, so one search rules out either
    // key.
    EXPECT_EQ(log.find("secret-key"), std::string::npos);

    fs::remove(folder / "service_key.txt");
    EXPECT_EQ(Config::fromEnvironment(folder.string()).serviceKey, "");
}

TEST_F(ConfigTest, TheProcessConfigurationIsReplaceable) {
    gf_setConfig(Config{});
    // Taken before the replacement and read after it, to show that gf_setConfig does not overwrite
    // the object handed out earlier.
    const Config& before = gf_config();
    Config mine;
    mine.serviceUrl = "http://127.0.0.1:1";
    gf_setConfig(mine);
    EXPECT_EQ(gf_config().serviceUrl, "http://127.0.0.1:1");
    EXPECT_EQ(before.serviceUrl, "https://rtw.flyrealtraffic.com"); // an earlier reference stays valid
    // The configuration outlives the test, so the defaults are put back for those that follow.
    gf_setConfig(Config{});
}
