// The weather reader: the METAR station nearest to the user aircraft and the weather at its
// position, whose QNH corrects the reported altitudes.
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gsl/narrow>

#include "core/log.h"
#include "core/timeutil.h"
#include "rtclient/engine_link.h"
#include "rtclient/readers.h"

namespace vrn {

namespace {

// Yields a default-constructed UserPosition while no position is known. Both requests are sent in
// that case too, carrying the default coordinates.
UserPosition lf_userPosition() {
    return gf_rtEnvironment().userPosition().value_or(UserPosition{});
}

} // namespace

// Reads the QNH in whole hectopascals from an integer, a float or a text. A missing or unreadable
// value yields 1013 with a warning, while a number outside the int32 range throws. The result is
// not limited to plausible pressures here; receive() clamps it.
int32_t extractQNH(const nlohmann::json& data) {
    if (!data.is_object() || !data.contains("QNH")) {
        gf_logWarning("No QNH found in data");
        return 1013;
    }
    const nlohmann::json& q = data["QNH"];
    int32_t value = 0;
    // The JSON library also counts unsigned numbers as integers, so the unsigned test has to pick
    // the getter: reading a huge unsigned value as int64 would turn it negative before narrow
    // could reject it.
    if (q.is_number_integer() || q.is_number_unsigned()) {
        value = q.is_number_unsigned() ? gsl::narrow<int32_t>(q.get<uint64_t>())
                                       : gsl::narrow<int32_t>(q.get<int64_t>());
    } else if (q.is_number_float()) {
        const double real = q.get<double>();
        // The negated comparison also catches NaN, which fails every ordered comparison. Values
        // beyond the float range are rejected before the cast to float.
        if (!(std::abs(real) <= std::numeric_limits<float>::max())) {
            throw gsl::narrowing_error();
        }
        value = gf_narrowReal<int32_t>(std::round(static_cast<float>(real)));
    } else if (q.is_string()) {
        const std::string& text = q.get_ref<const std::string&>();
        int64_t parsed = 0;
        // Parses the leading digits only: "1013.2" gives 1013 because text after the number is
        // ignored. "Q1013" and a text with a leading blank yield no number, and one too large for
        // int64 sets the error; these cases fall back to 1013.
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        if (error != std::errc() || end == text.data()) {
            gf_logWarning("{}: {}", "extractQNH", text);
            return 1013;
        }
        value = gsl::narrow<int32_t>(parsed);
    } else {
        gf_logWarning("No QNH found in data");
        return 1013;
    }
    // Values up to 1100 are taken as hectopascals, from 1101 on the number is converted. For
    // example 2992 * 0.33865307 = 1013.25, which rounds to 1013.
    if (value >= 1101) {
        // Hundredths of an inch of mercury.
        value = gsl::narrow<int32_t>(std::round(static_cast<double>(value) * 0.33865307));
    }
    return value;
}

// Asks for the nearest station and stores it in station. Returns true only when a non-empty ICAO
// was received. The status is written only for an answer status other than 200, so after a
// transport failure, an empty answer or invalid JSON the caller still sees the earlier value.
bool WeatherClient::nearestmetar(int& status) {
    if (guid.empty()) {
        interruptibleWait(wrrl);
        return false;
    }
    bool result = false;
    try {
        const UserPosition user = lf_userPosition();
        const std::string body = fmt::format("GUID={}&toffset={}&lat={:.4F}&lon={:.4F}", gf_formValue(guid),
                                             gf_toffset(), user.lat, user.lon);
        CURLcode code = CURLE_OK;
        // The answer lands in weatherResponse, the buffer that receive() uses for its own request
        // too; it is parsed here before that next request overwrites it.
        RequestResult rr = gf_postRequest(nmcurl_.get(), "nmcurl_", "/v4/nearestmetar", body, weatherResponse,
                                          timeouts, code);
        if (rr == RequestResult::transportFailure) {
            gf_logWarning("{} nearestmetar code: {}", gf_timeText(gf_systemTime()), curl_easy_strerror(code));
        } else if (rr == RequestResult::emptyAnswer) {
            gf_logWarning("nearest metar: empty content");
        } else {
            const nlohmann::json answer = nlohmann::json::parse(weatherResponse, nullptr, false);
            if (answer.is_discarded()) {
                gf_logWarning("nearest metar: invalid JSON");
            } else {
                const int answerStatus = gf_answerStatus(answer);
                if (answerStatus == 200) {
                    const nlohmann::json data =
                        answer.is_object() ? answer.value("data", nlohmann::json()) : answer.at("data");
                    // An answer without a station, also one whose "data" is missing, forgets the
                    // previous station, so that a later request cannot name an outdated one.
                    if (data.is_null() || (data.is_array() && data.empty())) {
                        station.clear();
                    } else {
                        // data neither null nor an array, or a first element that is no object:
                        // a JSON type error.
                        const nlohmann::json& first = data.at(0);
                        const std::string icao = first.is_object() ? lf_jsonStringOr(first, "ICAO", "")
                                                                   : first.at("ICAO").get<std::string>();
                        if (!icao.empty()) {
                            station = icao;
                            weatherOk = true;
                            result = true;
                        } else {
                            station.clear();
                        }
                    }
                } else if (answerStatus == 406 || answerStatus == 500) {
                    status = answerStatus;
                    gf_logWarning("{} json nearestmetar {}", answerStatus,
                                  lf_jsonStringOr(answer, "message", ""));
                } else {
                    status = answerStatus;
                }
            }
        }
    } catch (const std::exception& e) {
        // A wrongly shaped answer ends up here as an exception: the stored station stays, and the
        // method returns false.
        gf_logWarning("{}: {}", "nearestmetar", e.what());
    }
    // This wait follows success as well as failure, so it also spaces this request from the
    // weather request that receive() sends next.
    interruptibleWait(wrrl);
    return result;
}

// Repeats station lookup and weather request until stop is set or the server gives a final
// refusal. A passing failure keeps the last qnh and is tried again after the wait. An empty guid
// returns at once and leaves status as it was.
bool WeatherClient::receive(int& status, TrafficClient& traffic) {
    RtEnvironment& env = gf_rtEnvironment();
    if (guid.empty()) {
        return false;
    }
    bool result = true;
    while (!stop) {
        if (!nearestmetar(status)) {
            // Only 400 and 401 from the station request end the loop. Other failures are retried,
            // after this wait on top of the one nearestmetar() has already made.
            if (status == 400 || status == 401) {
                result = false;
                break;
            }
            interruptibleWait(wrrl);
            continue;
        }
        try {
            const UserPosition user = lf_userPosition();
            // Whole feet, with everything below 1 and any non-finite value sent as 0: 3500.7 gives
            // 3500, -50 gives 0. The finite test must come before the cast, because converting NaN
            // or infinity to an integer is undefined.
            const double altTrunc = std::trunc(user.altFt);
            const int64_t alt =
                altTrunc < 1.0 || !std::isfinite(altTrunc) ? 0 : static_cast<int64_t>(altTrunc);
            const std::string body =
                fmt::format("GUID={}&querytype=locwx&toffset={}&lat={:.4F}&lon={:.4F}&alt={}&airports={}",
                            gf_formValue(guid), gf_toffset(), user.lat, user.lon, alt, gf_formValue(station));
            CURLcode code = CURLE_OK;
            RequestResult rr = gf_postRequest(wrcurl_.get(), "wrcurl_", "/v4/weather", body, weatherResponse,
                                              timeouts, code);
            if (rr == RequestResult::transportFailure) {
                gf_logWarning("{} weather code: {}", gf_timeText(gf_systemTime()), curl_easy_strerror(code));
            } else if (rr == RequestResult::emptyAnswer) {
                gf_logWarning("Empty content?, no QNH to be found");
            } else {
                const nlohmann::json answer = nlohmann::json::parse(weatherResponse, nullptr, false);
                if (answer.is_discarded()) {
                    gf_logWarning("Invalid JSON: {}", weatherResponse);
                } else {
                    const int answerStatus = gf_answerStatus(answer);
                    if (answerStatus == 200) {
                        // The server sets the pace: the new interval applies to the waits of both
                        // methods. It is taken before the QNH is read, so it holds even if that
                        // throws.
                        wrrl = gf_answerInt(answer, "wrrl", 2000);
                        const nlohmann::json data =
                            answer.is_object() ? answer.value("data", nlohmann::json()) : nlohmann::json();
                        // Whatever extractQNH() returns, the published value lies within 900 to
                        // 1100; a reported 5 becomes 900.
                        const int32_t q = std::clamp(extractQNH(data), 900, 1100);
                        // A 1013 is published even when unchanged. Without the second test, a
                        // first answer equal to a stored 1013 would leave the indicator idle.
                        if (q != qnh || q == 1013) {
                            qnh = q;
                            traffic.qnh.exchange(q);
                            g_engineQnh.exchange(q);
                            env.setQnhShown(q);
                            // Only an idle indicator moves to receiving; another state set
                            // elsewhere is kept.
                            if (env.weatherIndicator() == readerIdle) {
                                env.setWeatherIndicator(readerReceiving);
                            }
                            env.repaintStatusBand();
                        }
                        // Set for an answer with status 200 even when its QNH was missing and 1013
                        // was used.
                        weatherOk = true;
                    } else if (answerStatus == 406 || answerStatus == 500) {
                        // Both statuses count as passing: the weather is marked as not ok, the
                        // last qnh stays in use and the loop goes on.
                        status = answerStatus;
                        gf_logWarning("{} json weather {}", answerStatus,
                                      lf_jsonStringOr(answer, "message", ""));
                        weatherOk = false;
                    } else {
                        // Any other status is final and is handed to the caller through status.
                        status = answerStatus;
                        result = false;
                        break;
                    }
                }
            }
        } catch (const std::exception& e) {
            gf_logWarning("{}: {}", "receive", e.what());
        }
        interruptibleWait(wrrl);
    }
    // A stop request overrides whatever status the last answer left, so the caller can tell it
    // from a refusal by the server.
    if (stop) {
        status = 9999;
        result = false;
    }
    return result;
}

} // namespace vrn
