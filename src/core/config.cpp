/*
 * Reads the deployment settings from environment variables and holds the process-wide
 * configuration. Config::fromEnvironment only builds an object; it takes effect once the caller
 * passes it to gf_setConfig, and until then gf_config serves the built-in defaults. The current
 * object is published through an atomic pointer, so reading it needs no lock once one exists.
 */
#include "core/config.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <list>
#include <memory>
#include <mutex>

#include <sys/stat.h>

#include "core/log.h"
#include "platform/system/codepage.h"

namespace vrn {

namespace {

// An unset variable and an empty one give the same empty string, so callers treat both as "not
// given".
std::string lf_environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string lf_trim(std::string text) {
    constexpr const char* blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The key file's first line. Its content never reaches the log.
std::string lf_readServiceKeyFile(const std::filesystem::path& file) {
    // A missing or unreachable file quietly gives an empty key.
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return {};
    // Permission bits for group or others cause only the warning; the key is still read.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        gf_logWarning("{} may be read by other users; allow only its owner to read it (chmod 600)",
                      gf_pathToUtf8(file));
    std::ifstream in(file, std::ios::binary);
    std::string line;
    std::getline(in, line);
    return lf_trim(std::move(line));
}

// A positive whole number of the variable, else the fallback (a warning for a value that is not
// one).
std::int64_t lf_positiveSetting(const char* name, std::int64_t fallback, std::int64_t unit) {
    const std::string text = lf_trim(lf_environment(name));
    if (text.empty())
        return fallback;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text, so "12s" falls back. Dividing the limit by the unit
    // tests the product before it is formed, because a signed overflow would be undefined.
    if (error != std::errc() || end != text.data() + text.size() || value <= 0 ||
        value > std::numeric_limits<std::int64_t>::max() / unit) {
        gf_logWarning("{}: '{}' is not a positive whole number, the default is used", name, text);
        return fallback;
    }
    return value * unit;
}

std::mutex configMutex;
// Every configuration ever set stays alive, so a reference handed out earlier never dangles.
std::list<Config> configs;
std::atomic<const Config*> currentConfig{nullptr};

} // namespace

Config Config::fromEnvironment(const std::string& dataFolder) {
    Config config;
    if (std::string url = lf_trim(lf_environment("VORN_SERVICE_URL")); !url.empty()) {
        // Several trailing slashes are removed, not just one: "host//" becomes "host".
        while (!url.empty() && url.back() == '/')
            url.pop_back();
        config.serviceUrl = std::move(url);
    }
    config.downloadsUrl = lf_trim(lf_environment("VORN_DOWNLOADS_URL"));
    config.simConnect = lf_trim(lf_environment("VORN_SIMCONNECT"));
    config.dataKeyHex = lf_trim(lf_environment("VORN_DATA_KEY"));
    if (std::string mail = lf_trim(lf_environment("VORN_SUPPORT_MAIL")); !mail.empty())
        config.supportMail = std::move(mail);
    // Given in seconds and stored in milliseconds: 30 becomes 30000.
    config.downloadTimeoutMs = lf_positiveSetting("VORN_DOWNLOAD_TIMEOUT", config.downloadTimeoutMs, 1000);
    config.downloadMaxBytes = lf_positiveSetting("VORN_DOWNLOAD_MAX_BYTES", config.downloadMaxBytes, 1);
    config.serviceKey = lf_trim(lf_environment("VORN_SERVICE_KEY"));
    // The variable wins; the key file is opened only when the variable gave nothing and a data
    // folder is known.
    if (config.serviceKey.empty() && !dataFolder.empty())
        config.serviceKey = lf_readServiceKeyFile(gf_utf8ToPath(dataFolder) / "service_key.txt");
    return config;
}

const Config& gf_config() {
    if (const Config* config = currentConfig.load())
        return *config;
    std::lock_guard lock(configMutex);
    // Tested again under the lock, since another thread may have set a configuration after the
    // unlocked test; its object must not be replaced by the defaults.
    if (currentConfig.load() == nullptr)
        currentConfig.store(&configs.emplace_back());
    return *currentConfig.load();
}

void gf_setConfig(Config config) {
    std::lock_guard lock(configMutex);
    // A list never moves its elements when it grows, which keeps the published pointers valid; a
    // vector would not.
    currentConfig.store(&configs.emplace_back(std::move(config)));
}

} // namespace vrn
