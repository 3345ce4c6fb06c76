/*
 * Holds what the requests to the traffic service share: libcurl handles and their options, a POST
 * that collects its answer in a string, readers for the values of a JSON answer, an interruptible
 * wait, and the reset of both clients for a new run. gf_postRequest clears the handle's options
 * and sets them anew each time, so none carries over from an earlier request. Setting stop ends a
 * wait and, through the abort pointer, also a data transfer in flight. The resets free handles and
 * overwrite unguarded members, so the reader threads must have ended before.
 */
#include "rtclient/curl_client.h"

#include <chrono>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "core/config.h"
#include "core/log.h"
#include "core/program_state.h"

namespace vrn {

namespace {

// The result may be empty. Callers either test it at once through lf_newCheckedHandle or leave it
// to gf_postRequest, which throws on a null handle.
CurlHandle lf_newHandle() {
    return CurlHandle(curl_easy_init());
}

// A new handle for the member `name`; that libcurl cannot make one is an error.
CurlHandle lf_newCheckedHandle(const char* name) {
    CurlHandle handle = lf_newHandle();
    if (!handle) {
        throw std::runtime_error(fmt::format("{} curl_easy_init() failed", name));
    }
    return handle;
}

// libcurl's global state must exist before the first handle, and the globals are built during
// static initialisation: initialise it from the first client's constructor.
void lf_curlGlobalInit() {
    // A static local is initialised exactly once, even with several clients or threads calling, so
    // later calls do nothing.
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

// libcurl's transfer-progress callback: a non-zero result aborts the transfer.
int lf_abortWhenStopped(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // libcurl also calls this while no data flows, so a stalled transfer ends too. The aborted
    // request comes back from gf_postRequest as a transport failure.
    return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

// Sets everything but the URL. The handle keeps bare pointers to body, target and the abort flag,
// so all three must outlive the transfer.
void lf_setCommonOptions(CURL* handle, const char* name, const std::string& body, std::string& target,
                         const RequestTimeouts& timeouts) {
    // libcurl unpacks a compressed answer itself, so the write callback receives plain text.
    if (curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "deflate,gzip") != CURLE_OK) {
        throw std::runtime_error(fmt::format("{} failed to set CURLOPT_ACCEPT_ENCODING", name));
    }
    if (curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str()) != CURLE_OK) {
        throw std::runtime_error(fmt::format("{}: failed to set POSTFIELDS", name));
    }
    // With an explicit size libcurl does not measure the body by its terminating zero.
    if (curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size())) != CURLE_OK) {
        throw std::runtime_error(fmt::format("{}: failed to set POSTFIELDSIZE", name));
    }
    if (curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, lf_callbackwriter) != CURLE_OK) {
        throw std::runtime_error(fmt::format("{} failed to set CURLOPT_WRITEFUNCTION", name));
    }
    if (curl_easy_setopt(handle, CURLOPT_WRITEDATA, &target) != CURLE_OK) {
        throw std::runtime_error(fmt::format("{} failed to set CURLOPT_WRITEDATA", name));
    }
    // Together these two give each request a connection of its own: none is kept afterwards and
    // none is taken over from before.
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    // No request may wait without limit; signals are no use for time-outs in threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, timeouts.connectMs);
    // The total includes the connection phase: with the defaults, a connect that takes 9 s leaves
    // 21 s for the rest.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeouts.totalMs);
    if (timeouts.abort != nullptr) {
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, lf_abortWhenStopped);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(timeouts.abort));
        // libcurl calls the progress callback only when NOPROGRESS is switched off.
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    }
}

} // namespace

// Both clients are built before main, where nothing can catch an exception, so a handle that
// cannot be made ends the process.
WeatherClient g_weatherClient;
TrafficClient g_trafficClient;

// A return value other than the number of bytes offered makes libcurl end the transfer with a
// write error. Exceptions are turned into that result, because they must not pass through
// libcurl's C code.
size_t lf_callbackwriter(char* data, size_t size, size_t count, void* target) {
    if (target == nullptr) {
        return 0;
    }
    const size_t bytes = size * count;
    try {
        static_cast<std::string*>(target)->append(data, bytes);
    } catch (const std::exception& e) {
        gf_logWarning("{}: append exception: {}", "lf_callbackwriter", e.what());
        return 0;
    }
    return bytes;
}

int32_t gf_toffset() {
    // Only the upper end is limited: a negative offset passes unchanged.
    return std::min(g_timeOffsetMinutes.load(), kMaxTimeShiftMinutes);
}

std::string gf_formValue(std::string_view text) {
    // libcurl allocates the escaped text, so it is copied and then returned with curl_free. As an
    // example, "a b&c" becomes "a%20b%26c".
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    if (escaped == nullptr) {
        throw std::runtime_error("curl_easy_escape failed");
    }
    std::string result(escaped);
    curl_free(escaped);
    return result;
}

// The global initialisation must precede the first handle. The abort pointer refers to this
// object's own stop flag, which stays valid because clients cannot be copied.
CurlClient::CurlClient() {
    lf_curlGlobalInit();
    aucurl_ = lf_newCheckedHandle("aucurl_");
    response.reserve(4096);
    timeouts.abort = &stop;
}

CurlClient::~CurlClient() = default;

// Works on a copy of the limits without the abort flag, so that a logout can still run after stop
// was set. The answer is appended to response, which is not emptied here.
void CurlClient::setPostOptions(const std::string& body) {
    RequestTimeouts uninterrupted = timeouts;
    uninterrupted.abort = nullptr;
    lf_setCommonOptions(aucurl_.get(), "aucurl_", body, response, uninterrupted);
}

void CurlClient::reset() {
    guid.clear();
    aucurl_ = lf_newHandle();
    stop = false;
    started = false;
    finished = false;
    // Empties the item but keeps its JSON type: an object becomes an empty object, a number 0, and
    // null stays null.
    switch (currentItem.type()) {
    case nlohmann::json::value_t::object:
        currentItem = nlohmann::json::object();
        break;
    case nlohmann::json::value_t::array:
        currentItem = nlohmann::json::array();
        break;
    case nlohmann::json::value_t::string:
        currentItem = "";
        break;
    case nlohmann::json::value_t::boolean:
        currentItem = false;
        break;
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
        break;
    default:
        currentItem = 0;
        break;
    }
    response.clear();
}

// Sleeps in four equal slices plus the remainder: 1002 ms gives four times 250 ms and then 2 ms.
// For 3 ms the four slices are 0 long and the remainder does the waiting.
void CurlClient::interruptibleWait(int32_t ms) {
    if (ms <= 0) {
        return;
    }
    auto slice = [this](int32_t sliceMs) {
        if (stop) {
            return false;
        }
        std::unique_lock lock(waitMutex_);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(sliceMs);
        // The predicate filters out spurious wake-ups, so the slice ends early only for stop; the
        // result is false in that case.
        return !waitCv_.wait_until(lock, deadline, [this] { return stop.load(); });
    };
    for (int i = 0; i < 4; ++i) {
        if (!slice(ms / 4)) {
            return;
        }
    }
    if (ms % 4 != 0) {
        slice(ms % 4);
    }
}

void CurlClient::requestStop() {
    // Taking the mutex closes the gap between a waiter's test of stop and its wait.
    {
        std::lock_guard lock(waitMutex_);
        stop = true;
    }
    // Notified after the mutex is released, so the woken thread does not run straight into a held
    // lock.
    waitCv_.notify_all();
}

RequestResult gf_postRequest(CURL* handle, const char* handleName, const std::string& path,
                             const std::string& body, std::string& answer, const RequestTimeouts& timeouts,
                             CURLcode& curlCode) {
    // Emptied first so that a failure cannot leave the previous answer behind; after a broken
    // transfer it may hold a part of the new one.
    answer.clear();
    if (handle == nullptr) {
        throw std::runtime_error(fmt::format("{} curl_easy_init() failed", handleName));
    }
    curl_easy_reset(handle);
    const std::string url = gf_config().serviceUrl + path;
    // libcurl copies the URL, unlike the body, so a local string is enough.
    if (curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) != CURLE_OK) {
        throw std::runtime_error(fmt::format("{}: failed to set URL", handleName));
    }
    lf_setCommonOptions(handle, handleName, body, answer, timeouts);
    curlCode = curl_easy_perform(handle);
    if (curlCode != CURLE_OK) {
        return RequestResult::transportFailure;
    }
    // ok means only that a body arrived: the HTTP status is not examined here.
    return answer.empty() ? RequestResult::emptyAnswer : RequestResult::ok;
}

// The fallback covers a missing member and an answer that is not an object, but not a value of the
// wrong type or size, which throws. Unsigned is tested before integer because is_number_integer is
// true for both.
int32_t gf_answerInt(const nlohmann::json& answer, const char* key, int32_t fallback) {
    if (!answer.is_object()) {
        return fallback;
    }
    auto it = answer.find(key);
    if (it == answer.end()) {
        return fallback;
    }
    // A value that does not fit is refused, never wrapped into another status or wait.
    if (it->is_number_unsigned()) {
        const uint64_t v = it->get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
            throw std::out_of_range(fmt::format("{} out of range", key));
        }
        return static_cast<int32_t>(v);
    }
    if (it->is_number_integer()) {
        const int64_t v = it->get<int64_t>();
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
            throw std::out_of_range(fmt::format("{} out of range", key));
        }
        return static_cast<int32_t>(v);
    }
    if (it->is_number_float()) {
        double v = it->get<double>();
        // The open bounds lie one beyond the range because the fraction is cut afterwards:
        // 2147483647.9 passes as 2147483647, while 2147483648.0 and NaN are refused.
        if (!(v > -2147483649.0 && v < 2147483648.0)) {
            throw std::out_of_range(fmt::format("{} out of range", key));
        }
        return static_cast<int32_t>(v);
    }
    // A text, a truth value or another type where a number belongs is a type error, which the
    // request's catch logs (the library's own conversion would take true for 1).
    return static_cast<int32_t>(it->get_ref<const nlohmann::json::number_integer_t&>());
}

int gf_answerStatus(const nlohmann::json& answer) {
    // An answer that is not an object reads as 100 too.
    return gf_answerInt(answer, "status", 100);
}

std::string gf_answerText(const nlohmann::json& answer, const char* key) {
    if (!answer.is_object()) {
        return {};
    }
    auto it = answer.find(key);
    if (it == answer.end()) {
        return {};
    }
    // Throws for a member that is not a text, where lf_jsonStringOr would give its fallback.
    return it->get<std::string>();
}

std::string lf_jsonStringOr(const nlohmann::json& object, const char* key, const std::string& fallback) {
    if (object.is_object()) {
        auto it = object.find(key);
        if (it != object.end() && it->is_string()) {
            return it->get<std::string>();
        }
    }
    return fallback;
}

void lf_logConnected(const std::string& name) {
    gf_logIndented("{} connected", name);
}

// Reads up to the first character that is not a hex digit: "1f-x" gives 1 * 16 + 15 = 31, and
// "0x1f" gives 0 because it stops at the x. A result of 0 can therefore also come from an address
// of zeros.
uint32_t gf_parseHexId(std::string_view address) {
    uint64_t value = 0;
    bool any = false;
    for (char c : address) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            break;
        }
        any = true;
        value = value * 16 + static_cast<uint64_t>(digit);
        // Tested after each digit, so the 64-bit value cannot overflow however long the text is.
        // Leading zeros do no harm, but "100000000" is one too large and gives 0.
        if (value > 0xffffffffULL) {
            return 0;
        }
    }
    return any ? static_cast<uint32_t>(value) : 0;
}

// The base constructor has run by now, so libcurl's global state exists before these handles are
// made.
TrafficClient::TrafficClient() {
    trcurl_ = lf_newCheckedHandle("trcurl_");
    ptcurl_ = lf_newCheckedHandle("ptcurl_");
    liveReports.reserve(384);
    trafficResponse.reserve(16384);
}

// Returns a copy made under the lock, so the four edges come from one update. Box, position and
// elevation share the mutex but are locked one call at a time, so two successive reads may span an
// update.
QueryBox TrafficClient::trafficBox() const {
    std::lock_guard lock(boxMutex_);
    return trafficBox_;
}

void TrafficClient::setTrafficBox(const QueryBox& box) {
    std::lock_guard lock(boxMutex_);
    trafficBox_ = box;
}

LatLon TrafficClient::referencePosition() const {
    std::lock_guard lock(boxMutex_);
    return referencePosition_;
}

void TrafficClient::setReferencePosition(LatLon position) {
    std::lock_guard lock(boxMutex_);
    referencePosition_ = position;
}

std::optional<double> TrafficClient::parkElevation() const {
    std::lock_guard lock(boxMutex_);
    return parkElevation_;
}

void TrafficClient::setParkElevation(std::optional<double> elevation) {
    std::lock_guard lock(boxMutex_);
    parkElevation_ = elevation;
}

void TrafficClient::takeSeenTraffic(std::unordered_set<std::string>& callsigns,
                                    std::unordered_set<int32_t>& ids) {
    bufferReceived.exchange(false);
    std::lock_guard lock(seenMutex_);
    callsigns.merge(seenCallsigns_);
    ids.merge(seenIds_);
    // merge moves only entries the target does not have yet; the duplicates stay behind and are
    // dropped here.
    seenCallsigns_.clear();
    seenIds_.clear();
}

// Prepares the traffic client for a new run. The reference position, the parked reports and the
// parked request counters are left as they are.
void TrafficClient::resetForRun() {
    reset();
    // Not checked here: a handle that could not be made shows up as the exception of the first
    // gf_postRequest using it.
    trcurl_ = lf_newHandle();
    ptcurl_ = lf_newHandle();
    trafficResponse.clear();
    latestReportTime = 0.0;
    {
        std::lock_guard lock(seenMutex_);
        seenCallsigns_.clear(); // the seen ids stay, as the engine's bookkeeping expects
    }
    bufferReceived = false;
    liveReports.clear();
    reportCount = 0;
    setParkElevation(std::nullopt);
    qnh = 1013;
    boxRange = -1.0;
    boxCentre = LatLon{0.0, 0.0};
    // Back to the default area of QueryBox, 52.17 to 52.44 degrees from bottom to top.
    setTrafficBox(QueryBox{});
    trafficReceivingShown = true;
    announceBlocked = true;
}

WeatherClient::WeatherClient() {
    wrcurl_ = lf_newCheckedHandle("wrcurl_");
    nmcurl_ = lf_newCheckedHandle("nmcurl_");
    weatherResponse.reserve(16384);
}

void WeatherClient::resetForRun() {
    reset();
    // Checked, unlike the traffic client's handles: a failure throws from here, after the base
    // part has already been reset.
    wrcurl_ = lf_newCheckedHandle("wrcurl_");
    nmcurl_ = lf_newCheckedHandle("nmcurl_");
    weatherResponse.clear();
    qnh = 1013;
    weatherOk = false;
    weatherReceivingShown = true;
    station.clear();
}

} // namespace vrn
