// Downloads from the maker's download server: one plain GET of a URL into a local file.
// Every address is the downloads base (the setting VORN_DOWNLOADS_URL, ending in "/downloads/")
// followed by a path.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <curl/curl.h>

namespace vrn {

// Limits of one transfer, so that a server that stops answering cannot hang the start-up.
struct DownloadLimits {
    std::chrono::milliseconds connectTimeout{15000};
    // The transfer is given up when fewer than lowSpeedBytes per second arrive for lowSpeedTime.
    long lowSpeedBytes = 100;
    std::chrono::seconds lowSpeedTime{30};
};

// The limits every Downloader starts with; tests shorten them.
DownloadLimits gf_defaultDownloadLimits();
void gf_setDefaultDownloadLimits(DownloadLimits limits);

// One libcurl easy handle for one download; neither copied nor shared.
class Downloader {
public:
    // A null handle is allowed: every download then fails without a log line.
    explicit Downloader(CURL* handle = curl_easy_init(), DownloadLimits limits = gf_defaultDownloadLimits());
    ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // Fetches url into localPath (binary or text mode; the same bytes on this system). The
    // transfer goes to a temporary file beside localPath that replaces it only when the whole
    // transfer succeeded, so a failed download leaves an earlier file as it was. Only http and
    // https addresses are fetched; redirects are not followed. When accept is given, it examines
    // the complete temporary file first and may refuse it (the download then fails). Every
    // transfer ends after the configured total time and fails when it brings more than the
    // configured size, as any other failure; a stop of the run (or the program's end) ends it
    // within about a second, also a failure. True on success.
    bool download(const std::string& url, const std::filesystem::path& localPath, bool binary,
                  const std::function<bool(const std::filesystem::path&)>& accept = {});

private:
    CURL* handle_;
    DownloadLimits limits_;
};

// The downloads base followed by path (just path while no base is configured, which the
// Downloader then refuses as a download error).
std::string gf_downloadUrl(std::string_view path);

// Fetches one reference-data file ("dbase.enc", "airports.enc", "AIG-regcodes.enc") from the
// folder of the program's major version into localPath. The file replaces localPath only when
// it decrypts completely with the data key; a server answer that is not a valid data file is
// a failed download and leaves localPath as it was.
bool gf_downloadDataFile(const std::string& name, const std::filesystem::path& localPath);

} // namespace vrn
