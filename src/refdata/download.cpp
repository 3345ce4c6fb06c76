#include "refdata/download.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/config.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/version.h"
#include "refdata/decrypt.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;

std::mutex g_limitsMutex;
DownloadLimits g_limits;

// Where a transfer's bytes go, and how many it may bring: a server that sends more than the
// limit (with or without announcing the length) fails the download before the disk fills.
struct Sink {
    std::FILE* file = nullptr;
    curl_off_t written = 0;
    curl_off_t maxBytes = 0;
    bool overrun = false;
};

size_t lf_curlWriteFile(char* data, size_t size, size_t count, void* target) {
    auto* sink = static_cast<Sink*>(target);
    const auto bytes = static_cast<curl_off_t>(size * count);
    if (bytes > sink->maxBytes - sink->written) {
        sink->overrun = true;
        return 0; // libcurl ends the transfer with a write error
    }
    sink->written += bytes;
    return std::fwrite(data, size, count, sink->file);
}

// libcurl's progress callback: a non-zero result aborts the transfer. A stop of the run or the
// program's end ends a download at once instead of after its own time-outs.
int lf_abortWhenStopping(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return gf_stopping() ? 1 : 0;
}

bool lf_isHttpUrl(const std::string& url) {
    return url.starts_with("http://") || url.starts_with("https://");
}

// The transfer's temporary file: unique, in the target's folder, so that the final rename
// never crosses file systems.
struct TempFile {
    fs::path path;
    std::FILE* file = nullptr;

    ~TempFile() {
        if (file != nullptr)
            std::fclose(file);
        if (!path.empty()) {
            std::error_code ec;
            fs::remove(path, ec);
        }
    }

    bool open(const fs::path& target, bool binary) {
        const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
        std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            return false;
        path = pattern;
        // mkstemp makes the file private; a downloaded file is an ordinary data file.
        ::fchmod(fd, 0644);
        file = ::fdopen(fd, binary ? "wb" : "w");
        if (file == nullptr) {
            ::close(fd);
            return false;
        }
        return true;
    }

    // Flushes and closes; true when every byte reached the file.
    bool finish() {
        const bool ok = std::fflush(file) == 0 && std::ferror(file) == 0;
        const bool closed = std::fclose(file) == 0;
        file = nullptr;
        return ok && closed;
    }
};

} // namespace

Downloader::Downloader(CURL* handle, DownloadLimits limits) : handle_(handle), limits_(limits) {}

Downloader::~Downloader() {
    if (handle_ != nullptr)
        curl_easy_cleanup(handle_);
}

bool Downloader::download(const std::string& url, const fs::path& localPath, bool binary,
                          const std::function<bool(const fs::path&)>& accept) {
    if (handle_ == nullptr)
        return false;
    try {
        // Without a configured base the address is a bare path: refuse it before libcurl would
        // guess a host name from it.
        if (!lf_isHttpUrl(url)) {
            gf_log("Download error: '{}' for {}", curl_easy_strerror(CURLE_URL_MALFORMAT), url);
            return false;
        }
        TempFile temp;
        if (!temp.open(localPath, binary)) {
            gf_log("Could not open output file: {}", localPath.string());
            return false;
        }
        const Config& config = gf_config();
        Sink sink{temp.file, 0, static_cast<curl_off_t>(config.downloadMaxBytes)};
        curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle_, CURLOPT_USERAGENT, "VORN");
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, lf_curlWriteFile);
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(handle_, CURLOPT_MAXFILESIZE_LARGE, sink.maxBytes);
        curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, static_cast<long>(config.downloadTimeoutMs));
        curl_easy_setopt(handle_, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(limits_.connectTimeout.count()));
        curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, limits_.lowSpeedBytes);
        curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits_.lowSpeedTime.count()));
        curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, lf_abortWhenStopping);
        curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);

        const CURLcode code = curl_easy_perform(handle_);
        if (code == CURLE_ABORTED_BY_CALLBACK) {
            gf_log("Download stopped for {}: the run is stopping", url);
            return false;
        }
        if (code == CURLE_FILESIZE_EXCEEDED || sink.overrun) {
            gf_log("Download too large: more than {} bytes for {}", config.downloadMaxBytes, url);
            return false;
        }
        if (code == CURLE_OPERATION_TIMEDOUT) {
            gf_log("Download timed out: '{}' for {}", curl_easy_strerror(code), url);
            return false;
        }
        if (code != CURLE_OK) {
            gf_log("Download error: '{}' for {}", curl_easy_strerror(code), url);
            return false;
        }
        if (!temp.finish()) {
            gf_log("Could not write output file: {}", localPath.string());
            return false;
        }
        if (accept && !accept(temp.path))
            return false;
        fs::rename(temp.path, localPath);
        temp.path.clear();
        return true;
    } catch (const std::exception& e) {
        gf_log("Downloader exception: '{}', {} => {}", e.what(), url, localPath.string());
        return false;
    }
}

DownloadLimits gf_defaultDownloadLimits() {
    std::lock_guard lock(g_limitsMutex);
    return g_limits;
}

void gf_setDefaultDownloadLimits(DownloadLimits limits) {
    std::lock_guard lock(g_limitsMutex);
    g_limits = limits;
}

std::string gf_downloadUrl(std::string_view path) {
    return gf_config().downloadsUrl + std::string(path);
}

bool gf_downloadDataFile(const std::string& name, const fs::path& localPath) {
    const std::string url = gf_downloadUrl(fmt::format("{}/{}", g_programVersion.major, name));
    Downloader downloader;
    // Only a complete, authentic data file may replace the one the readers use.
    const bool ok = downloader.download(url, localPath, true, [&](const fs::path& received) {
        if (gf_checkDataFile(received))
            return true;
        gf_log("Download of {} is not a valid data file", url);
        return false;
    });
    if (ok)
        gf_log("Downloaded '{}' to '{}'", url, localPath.string());
    else
        gf_logWarning("Downloading '{}' failed !", url);
    return ok;
}

} // namespace vrn
