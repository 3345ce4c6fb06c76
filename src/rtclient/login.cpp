// Login to and logout from the data service. The service key and the session id go into
// request bodies only; no log line, message or file ever holds them.
#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "core/config.h"
#include "core/error.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/timeutil.h"
#include "core/version.h"
#include "rtclient/readers.h"

namespace vrn {

namespace {

// Compared at full width, so that a huge status never wraps into a refusal.
bool lf_isRefusal(int64_t status) {
    return status == 400 || status == 402 || status == 404 || status == 405 || status == 500;
}

// A plain wait of the start-up thread, cut short when the run is stopped.
void lf_sleepUnlessStopping(RtEnvironment& env, int32_t ms) {
    while (ms > 0 && !gf_stopping()) {
        const int32_t step = std::min<int32_t>(ms, 100);
        env.sleepMs(step);
        ms -= step;
    }
}

// The parser's own message quotes the text it last read, which in a cut-off login answer can
// be the session id: the error names only where the answer broke.
nlohmann::json lf_parseLoginAnswer(const std::string& text) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        throw std::runtime_error(
            fmt::format("[json.exception.parse_error.{}] unreadable answer at byte {}", e.id, e.byte));
    }
}

} // namespace

bool authenticate(WeatherClient& weather, int& status) {
    RtEnvironment& env = gf_rtEnvironment();
    weather.response.clear();
    try {
        CURL* handle = weather.baseHandle();
        const std::string url = gf_config().serviceUrl + "/v4/auth";
        if (handle == nullptr || curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) != CURLE_OK) {
            throw std::runtime_error("TrafficReader failed to set CURLOPT_URL");
        }
        const std::string body = fmt::format(
            "license={}&software={}_{}", gf_formValue(gf_config().serviceKey), "VORN", kProgramVersionText);
        weather.setPostOptions(body);
        const CURLcode rc = curl_easy_perform(handle);
        if (rc != CURLE_OK) {
            gf_log("{} Authentication failed: {}", gf_timeText(gf_systemTime()), curl_easy_strerror(rc));
            return false;
        }
        if (weather.response.empty()) {
            gf_log("Authentication: empty response");
            return false;
        }
        const nlohmann::json answer = lf_parseLoginAnswer(weather.response);
        if (answer.is_object()) {
            auto it = answer.find("status");
            if (it != answer.end() && it->is_number_integer() && lf_isRefusal(it->get<int64_t>())) {
                status = static_cast<int>(it->get<int64_t>());
                return false;
            }
        }
        int32_t wrrl = 2000;
        if (answer.is_object()) {
            auto it = answer.find("wrrl");
            if (it != answer.end() && it->is_number_integer()) {
                // A wait that does not fit is refused, never wrapped into another.
                wrrl = gf_answerInt(answer, "wrrl", wrrl);
            }
        }
        weather.wrrl = wrrl;
        gf_log("\nAuthenticated at RT server '{}'", lf_jsonStringOr(answer, "server", "?"));
        weather.guid = lf_jsonStringOr(answer, "GUID", "empty GUID?");
        env.setAuthenticated(true);
        env.repaintStatusBand();
        lf_sleepUnlessStopping(env, wrrl);
        return true;
    } catch (const std::exception& e) {
        gf_logWarning("{}: {}", "authenticate", e.what());
        lf_sleepUnlessStopping(env, weather.wrrl);
        return false;
    }
}

void gf_authenticater() {
    gf_authenticater(g_weatherClient, g_trafficClient);
}

void gf_authenticater(WeatherClient& weather, TrafficClient& traffic) {
    RtEnvironment& env = gf_rtEnvironment();
    env.setInfoMessage("Waiting for authentication at RT server ...", true);
    gf_log("");
    int status = 0;
    if (!authenticate(weather, status)) {
        const char* text = nullptr;
        switch (status) {
        case 402:
            text = "Your RT license is expired";
            break;
        case 404:
            text = "RT did not recognize your license";
            break;
        case 405:
            text = "More than one RealTraffic session is not possible, do not run the RealTraffic app";
            break;
        case 500:
            throw std::runtime_error("No RT database connection");
        default:
            env.threadStoppedWithError("Authenticater", true);
            break;
        }
        if (text != nullptr) {
            env.setInfoMessage(text, true);
            // The text stands on the status line for 10 seconds before the run ends.
            lf_sleepUnlessStopping(env, 10000);
            throw UserErrorException(status, text);
        }
    }
    env.clearInfoMessage();
    traffic.guid = weather.guid;
}

void CurlClient::deauthenticate() {
    RtEnvironment& env = gf_rtEnvironment();
    response.clear();
    try {
        const std::string url = gf_config().serviceUrl + "/v4/deauth";
        if (!aucurl_ || curl_easy_setopt(aucurl_.get(), CURLOPT_URL, url.c_str()) != CURLE_OK) {
            throw std::runtime_error("Failed to set CURLOPT_URL");
        }
        const std::string body = fmt::format("GUID={}", gf_formValue(guid));
        setPostOptions(body);
        const CURLcode rc = curl_easy_perform(aucurl_.get());
        if (rc != CURLE_OK) {
            gf_log("{} Deauthentication failed: {}", gf_timeText(gf_systemTime()), curl_easy_strerror(rc));
            return;
        }
        if (response.empty()) {
            gf_log("Deauthentication: empty response");
            return;
        }
        const nlohmann::json answer = nlohmann::json::parse(response, nullptr, false);
        if (answer.is_discarded()) {
            gf_log("Deauthentication: invalid JSON");
            return;
        }
        const int status = gf_answerStatus(answer);
        if (status == 200) {
            env.setAuthenticated(false);
            env.repaintStatusBand();
            guid.clear();
            gf_log("{} RT server '{}'", gf_answerText(answer, "message"), gf_answerText(answer, "server"));
        } else {
            gf_logWarning("Deauthentication failed, status: {}", status);
        }
    } catch (const std::exception& e) {
        gf_logWarning("{}: {}", "deauthenticate", e.what());
    }
}

} // namespace vrn
