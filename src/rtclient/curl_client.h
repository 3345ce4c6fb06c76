// The two long-lived clients of the live-traffic data service: the weather client (login,
// nearest METAR station, weather) and the traffic client (buffered, live and parked traffic,
// logout). Each request kind has its own libcurl easy handle and runs on one thread only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <curl/curl.h>
#include <gsl/narrow>
#include <nlohmann/json.hpp>

#include "core/geo.h"
#include "core/reports.h"
#include "rtclient/rt_environment.h"

namespace vrn {

struct CurlHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlHandleDeleter>;

// libcurl write callback of every request: appends to the std::string given as user data.
size_t lf_callbackwriter(char* data, size_t size, size_t count, void* target);

// Area of a traffic request, degrees.
struct QueryBox {
    double top = 52.44;
    double bottom = 52.17;
    double left = 4.54;
    double right = 4.98;
};

// Limits of every request; a request that passes one fails like any transport failure.
struct RequestTimeouts {
    long connectMs = 10000;
    long totalMs = 30000;
    // A data request in flight is aborted as soon as this flag is set (the client's stop), so
    // that closing down never waits for a long transfer. The login and the logout are not.
    const std::atomic<bool>* abort = nullptr;
};

class CurlClient {
public:
    CurlClient();
    virtual ~CurlClient();
    CurlClient(const CurlClient&) = delete;
    CurlClient& operator=(const CurlClient&) = delete;

    // Session id of the login; never logged, shown or written. Written only by the start-up
    // thread while no reader runs.
    std::string guid;
    // Set last by the reader thread when it has ended, whatever the reason (closing down waits
    // for it).
    std::atomic<bool> finished{false};
    // A reader thread was started for this client in this run.
    std::atomic<bool> started{false};
    nlohmann::json currentItem;
    std::string response;
    std::atomic<int32_t> rrl{2000};  // ms between traffic requests
    std::atomic<int32_t> wrrl{2000}; // ms between weather requests
    std::atomic<bool> stop{false};
    RequestTimeouts timeouts;

    // Options of the login and logout on the base handle (body kept alive by the caller).
    void setPostOptions(const std::string& body);
    // A fresh run: no session, a new base handle, stop, started and finished clear.
    void reset();
    // Waits ms unless stop is or becomes set; the caller looks at stop itself.
    void interruptibleWait(int32_t ms);
    // Sets stop and wakes a waiting interruptibleWait.
    void requestStop();
    // One logout attempt on the base handle; never throws.
    void deauthenticate();

    CURL* baseHandle() const { return aucurl_.get(); }

protected:
    CurlHandle aucurl_;

private:
    std::mutex waitMutex_;
    std::condition_variable waitCv_;
};

// The time offset in minutes that every data request sends (the time shift, at most 20160).
int32_t gf_toffset();
// A form value, URL-encoded.
std::string gf_formValue(std::string_view text);

// Outcome of one request up to the parsed answer.
enum class RequestResult { ok, transportFailure, emptyAnswer };

// Steps 1 to 6 of every data request on its own handle: empty the answer, reset the handle,
// URL, body and options, perform. Throws std::runtime_error on a missing handle or option.
// On a transport failure curlCode holds libcurl's result.
RequestResult gf_postRequest(CURL* handle, const char* handleName, const std::string& path,
                             const std::string& body, std::string& answer, const RequestTimeouts& timeouts,
                             CURLcode& curlCode);

// The answer's status: an integer member, 100 when missing; a member of another type throws.
int gf_answerStatus(const nlohmann::json& answer);
// A numeric member with a default (reals truncated); another type throws.
int32_t gf_answerInt(const nlohmann::json& answer, const char* key, int32_t fallback);
// A text member with a default; another type throws.
std::string gf_answerText(const nlohmann::json& answer, const char* key);
// The member's value when it is a text, else the default.
std::string lf_jsonStringOr(const nlohmann::json& object, const char* key, const std::string& fallback);
// "{} connected" with the reader's name, indented.
void lf_logConnected(const std::string& name);
// A whole real number as Int; gsl::narrowing_error when it does not fit. The range is tested
// before the conversion, because converting a real that does not fit is undefined.
template <typename Int> Int gf_narrowReal(double value) {
    constexpr double low = static_cast<double>(std::numeric_limits<Int>::min());
    if (!(value >= low && value < -low)) {
        throw gsl::narrowing_error();
    }
    return gsl::narrow<Int>(value);
}
// The aircraft id of a hexadecimal address: its leading hex digits; 0 when none or when the
// value does not fit in 32 bits.
uint32_t gf_parseHexId(std::string_view address);

// What the live report parser reads of the rest of the program, copied once per answer.
struct LiveParseContext {
    LiveParseSettings settings;
    int32_t qnh = 1013;
    std::optional<double> parkElevation;
    LatLon referencePosition{0.0, 0.0};
    std::string parkIcao; // empty: no park airport
    double parkLat = 0.0;
    double parkLon = 0.0;
    double parkAltFt = 0.0;
};

class TrafficClient : public CurlClient {
public:
    TrafficClient();

    // The result of the last parked-traffic request, guarded by parkedMutex: the reader swaps a
    // new result in under it, the engine rearranges and reads it under it.
    std::mutex parkedMutex;
    std::vector<ParkedAcReport> parkedReports;
    // Requests counted by the engine; the reader answers the one it took, so that a late
    // outcome of a timed-out request is never taken for the answer to a newer one.
    std::atomic<uint64_t> parkedRequestSeq{0};
    std::atomic<uint64_t> parkedServedSeq{0};
    bool trafficReceivingShown = false;
    QueryBox parkedBox; // written by the engine before it raises parkedRequested
    std::string trafficResponse;
    nlohmann::json currentParkedItem;
    std::vector<LiveAcReport> liveReports;
    LatLon boxCentre{0.0, 0.0};
    double boxRange = -1.0;
    std::atomic<double> latestReportTime{0.0};
    std::atomic<int32_t> qnh{1013};
    std::atomic<int64_t> reportCount{0};
    std::atomic<int32_t> parkedStatus{-1};
    std::atomic<bool> bufferReceived{false};
    std::atomic<bool> parkedRequested{false};
    std::atomic<bool> loopRunning{false};
    bool announceBlocked = true;

    // The traffic box, one consistent value for the reader.
    QueryBox trafficBox() const;
    void setTrafficBox(const QueryBox& box);
    // The user's position the range test measures from.
    LatLon referencePosition() const;
    void setReferencePosition(LatLon position);
    // The park airport's elevation in feet (set by the airport side, unset without one).
    std::optional<double> parkElevation() const;
    void setParkElevation(std::optional<double> elevation);
    // Callsigns and ids accepted while bufferReceived is set; the engine takes them over.
    void takeSeenTraffic(std::unordered_set<std::string>& callsigns, std::unordered_set<int32_t>& ids);

    // The buffered first load; true when received and handed over.
    bool buffer(int& status);
    // The reader's life: buffered load, then the live loop until it ends.
    bool receive(int& status);
    // One parked-traffic request (on the reader thread).
    void parkedtraffic();
    // Parses currentItem into liveReports (at most one report); never throws.
    void processLine();
    // Parses currentParkedItem and appends at most one report to parkedStaging; never throws.
    void processParkedTrafficLine(const std::string& memberName);
    // The reports of the parked-traffic answer being parsed (reader thread only).
    std::vector<ParkedAcReport>& parkedStaging() { return parkedStaging_; }
    // Copies the values the parser reads; called once per answer.
    void prepareParse();
    const LiveParseContext& parseContext() const { return parseContext_; }
    void setParseContext(const LiveParseContext& context) { parseContext_ = context; }
    // The traffic client's part of gf_resetServiceClients.
    void resetForRun();

    CURL* trafficHandle() const { return trcurl_.get(); }
    CURL* parkedHandle() const { return ptcurl_.get(); }

private:
    bool checkAltitude(LiveAcReport& report);
    bool checkCallsign(LiveAcReport& report);

    CurlHandle trcurl_;
    CurlHandle ptcurl_;
    mutable std::mutex boxMutex_;
    QueryBox trafficBox_;
    LatLon referencePosition_{0.0, 0.0};
    std::optional<double> parkElevation_;
    std::mutex seenMutex_;
    std::unordered_set<std::string> seenCallsigns_;
    std::unordered_set<int32_t> seenIds_;
    LiveParseContext parseContext_;
    std::vector<ParkedAcReport> parkedStaging_;
    // The blocked callsign last announced; kept for the whole process.
    std::string lastBlockedCallsign_;
};

class WeatherClient : public CurlClient {
public:
    WeatherClient();

    bool weatherReceivingShown = false;
    std::string weatherResponse;
    std::string station;
    int32_t qnh = 1013;
    std::atomic<bool> weatherOk{false};

    // True when a station was found and stored.
    bool nearestmetar(int& status);
    // The reader loop; false when it ended (status 9999: stopped).
    bool receive(int& status, TrafficClient& traffic);
    // The weather client's part of gf_resetServiceClients.
    void resetForRun();

    CURL* weatherHandle() const { return wrcurl_.get(); }
    CURL* metarHandle() const { return nmcurl_.get(); }

private:
    CurlHandle wrcurl_;
    CurlHandle nmcurl_;
};

// The QNH in hPa of a weather answer's data; 1013 when none can be read.
int32_t extractQNH(const nlohmann::json& data);

// The process's two clients.
extern WeatherClient g_weatherClient;
extern TrafficClient g_trafficClient;

} // namespace vrn
