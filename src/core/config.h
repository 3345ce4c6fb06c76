// Values that belong to a deployment rather than to the program: read once at program start
// into one object that the code is given. Tests build their own.
#pragma once

#include <cstdint>
#include <string>

namespace vrn {

struct Config {
    // Origin of the live-traffic data service, without a trailing slash.
    std::string serviceUrl = "https://rtw.flyrealtraffic.com";
    // Base of the maker's download server, ending in "/downloads/"; empty: every download fails.
    std::string downloadsUrl;
    // Where the simulator listens, "host:port"; empty: the SimConnect layer's default.
    std::string simConnect;
    // Key of the encrypted reference-data files as 64 hex digits; empty: decryption fails.
    std::string dataKeyHex;
    // The user's data-service key. Never logged, shown or written to a file.
    std::string serviceKey;
    // The maker's support address that the window and the airport scan name.
    std::string supportMail = "support@vorn.example";
    // Every download ends after this long, however slowly bytes keep arriving, so that a
    // trickling server cannot hold the start-up for ever.
    std::int64_t downloadTimeoutMs = 10 * 60 * 1000;
    // A download larger than this fails before it can fill the disk (generous for the largest
    // data file).
    std::int64_t downloadMaxBytes = std::int64_t{512} << 20;

    // Reads VORN_SERVICE_URL, VORN_DOWNLOADS_URL, VORN_SIMCONNECT, VORN_DATA_KEY,
    // VORN_SUPPORT_MAIL and VORN_SERVICE_KEY (else the file "service_key.txt" in dataFolder, warning when
    // others may read it), VORN_DOWNLOAD_TIMEOUT (seconds) and VORN_DOWNLOAD_MAX_BYTES (a value that is not
    // a positive whole number keeps the default, with a warning).
    static Config fromEnvironment(const std::string& dataFolder);
};

// The process-wide configuration: set once at program start (tests set their own).
const Config& gf_config();
void gf_setConfig(Config config);

} // namespace vrn
