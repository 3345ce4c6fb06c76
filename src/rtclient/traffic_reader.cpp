// The traffic reader: the buffered first load, the live loop paced by the service, the traffic
// box, and the hand-over of report batches to the engine.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/log.h"
#include "core/timeutil.h"
#include "rtclient/engine_link.h"
#include "rtclient/readers.h"

namespace vrn {

namespace {

// Items of a data member: every member value of an object or an array, in order.
template <typename Fn> void lf_forEachItem(nlohmann::json& container, Fn&& fn) {
    // Iterating over a plain JSON value would yield that value itself as one item, so anything but
    // an object or array is turned away first.
    if (!container.is_object() && !container.is_array()) {
        return;
    }
    for (auto& item : container) {
        // Only arrays of exactly 48 elements count as report lines; other members of the same
        // container are passed over without a log entry. The item is handed on as a mutable
        // reference so that the callback can move it out.
        if (item.is_array() && item.size() == 48) {
            fn(item);
        }
    }
}

// A report stamped this far ahead of the service's present cannot be right.
constexpr double kFutureStampSeconds = 60.0;
// An offset from the median of more than a year says nothing more; held there, the engine's tick
// arithmetic stays far from the type's limits.
constexpr double kFarOffsetTicks = 365.0 * 24 * 3600 * 100;

// The value at position n / 2 in ascending order: for an even count the upper middle one.
double lf_median(std::vector<double>& values) {
    // Needs at least one value, since values[0] of an empty vector is out of bounds.
    // gf_scheduleReports returns early on an empty batch for this reason.
    const std::size_t n = values.size();
    // Puts just the wanted position in order instead of sorting everything, and so shuffles the
    // caller's vector. For 4, 1, 3, 2 the index is 2 and the result 3.
    std::nth_element(values.begin(), values.begin() + n / 2, values.end());
    return values[n / 2];
}

// The batch's median time, chosen among the reports not stamped in the future of the service's
// present (the system time less the time shift), so that one bad stamp cannot move the whole
// batch; among all of them when every one is (the service's clock runs ahead of ours).
double lf_batchMedian(const std::vector<LiveAcReport>& reports) {
    // gf_toffset() is multiplied by 60 to bring it to seconds. With a system time of 100000 and a
    // shift of 10, the limit is 100000 - 600 + 60 = 99460.
    const double latest = static_cast<double>(gf_systemTime()) - gf_toffset() * 60.0 + kFutureStampSeconds;
    std::vector<double> times;
    times.reserve(reports.size());
    for (const LiveAcReport& r : reports) {
        // A NaN time fails this comparison and is left out as well.
        if (r.reportTime <= latest) {
            times.push_back(r.reportTime);
        }
    }
    if (times.empty()) {
        for (const LiveAcReport& r : reports) {
            times.push_back(r.reportTime);
        }
    }
    return lf_median(times);
}
} // namespace

void gf_updateTrafficBox() {
    RtEnvironment& env = gf_rtEnvironment();
    auto position = env.userPosition();
    if (!position) {
        return;
    }
    gf_updateTrafficBox(g_trafficClient, position->lat, position->lon, env.liveParseSettings().rangeNm);
}

void gf_updateTrafficBox(TrafficClient& traffic, double lat, double lon, double rangeNm) {
    // Both coordinates this close to zero are taken as no real position. A place on the equator at
    // longitude 30 still passes.
    if (std::abs(lat) <= 0.0001 && std::abs(lon) <= 0.0001) {
        return;
    }
    // Compares with the centre of the last box, not with the last position seen, so slow movement
    // adds up until it passes 0.00015 degrees (about 17 m of latitude) and a new box is made.
    if (std::abs(lat - traffic.boxCentre.latitude) < 0.00015 &&
        std::abs(lon - traffic.boxCentre.longitude) < 0.00015 && rangeNm == traffic.boxRange) {
        return;
    }
    traffic.boxRange = rangeNm;
    traffic.boxCentre = LatLon{lat, lon};
    // Nautical miles to kilometres, then to degrees of latitude at 111.2 km each. A range of 40
    // gives 74.08 / 111.2 = 0.666, so at latitude 50 the box runs from about 49.33 to 50.67.
    const double dlat = rangeNm * 1.852 / 111.2;
    QueryBox box;
    box.top = lat + dlat;
    box.bottom = lat - dlat;
    const LatLon centre{lat, lon};
    // The side edges are found by going the range due west and due east, in feet, because a degree
    // of longitude shrinks towards the poles and no fixed factor would do.
    box.left = gf_destinationPoint(centre, -M_PI / 2.0, rangeNm * 6076.11549).longitude;
    box.right = gf_destinationPoint(centre, M_PI / 2.0, rangeNm * 6076.11549).longitude;
    traffic.setTrafficBox(box);
}

void gf_scheduleReports(TrafficClient& traffic, int32_t delaySeconds) {
    std::vector<LiveAcReport>& reports = traffic.liveReports;
    // The median needs at least one report, so an empty batch stops here and never reaches the
    // engine.
    if (reports.empty()) {
        traffic.latestReportTime = 0.0;
        return;
    }
    const double median = lf_batchMedian(reports);
    EngineFeed& engine = gf_engineFeed();
    // Ticks are hundredths of a second: a delay of 6 puts the batch's median 600 ticks after the
    // present tick.
    const EngineTick base = static_cast<EngineTick>(delaySeconds) * 100 + engine.currentTick();
    for (LiveAcReport& r : reports) {
        // Rounds to tenths of a second, then converts to ticks. At tick 5000 with a delay of 30
        // the base is 8000; a report 1.26 s after the median gets round(12.6) = 13, so 130 ticks,
        // and plays at 8130.
        const double offset = 10.0 * std::round(10.0 * (r.reportTime - median));
        // std::clamp would let a NaN through, so a non-finite offset is replaced first and the
        // report plays at the median's time.
        const double held =
            std::isfinite(offset) ? std::clamp(offset, -kFarOffsetTicks, kFarOffsetTicks) : 0.0;
        r.pos.playTick = base + static_cast<EngineTick>(held);
    }
    if (delaySeconds == 30) {
        std::lock_guard lock(g_reportBatch.reportBatchMutex);
        // If the engine is not accepting, or still holds an earlier batch, this one is dropped by
        // the clear() below. The lock covers the test and the swap together.
        if (g_reportBatch.acceptReports && g_reportBatch.heldBatch.empty()) {
            g_reportBatch.heldBatch.swap(reports);
        }
    } else {
        engine.applyReports(reports);
    }
    reports.clear();
    // After the swap, reports owns the buffer that heldBatch had, which may be small; reserving
    // here saves regrowth while the next answer is parsed.
    if (reports.capacity() < 384) {
        reports.reserve(384);
    }
}

// Makes one request for five snapshots and schedules them as separate batches. Returns true only
// if data arrived and no stop came. A transport failure, an empty answer or an exception leaves
// status alone, so receive() then logs "buffer failed 0".
bool TrafficClient::buffer(int& status) {
    if (guid.empty()) {
        return false;
    }
    bool result = false;
    try {
        // One copy per request keeps the four edges from the same box even if the box is replaced
        // meanwhile.
        const QueryBox box = trafficBox();
        const std::string body = fmt::format(
            "GUID={}&top={:.2F}&bottom={:.2F}&left={:.2F}&right={:.2F}&querytype=locationtraffic&toffset={}"
            "&buffercount={}&buffertime={}",
            gf_formValue(guid), box.top, box.bottom, box.left, box.right, gf_toffset(), 5, 6);
        CURLcode code = CURLE_OK;
        RequestResult rr =
            gf_postRequest(trcurl_.get(), "trcurl_", "/v4/traffic", body, trafficResponse, timeouts, code);
        if (rr == RequestResult::transportFailure) {
            gf_logWarning("{} buffer traffic code: {}", gf_timeText(gf_systemTime()),
                          curl_easy_strerror(code));
        } else if (rr == RequestResult::emptyAnswer) {
            gf_logWarning("buffer traffic: empty content");
        } else {
            // Malformed JSON throws here; the catch below logs it and the function still goes
            // through its wait.
            nlohmann::json answer = nlohmann::json::parse(trafficResponse);
            const int answerStatus = gf_answerStatus(answer);
            if (answerStatus == 406) {
                status = 406;
                gf_logWarning(" buffer traffic msg {}", lf_jsonStringOr(answer, "message", ""));
            } else if (answerStatus != 200) {
                status = answerStatus;
            } else {
                rrl = gf_answerInt(answer, "rrl", 2000);
                bufferReceived = true;
                auto data = answer.find("data");
                // A missing member, null and an empty container all count as no data, which leaves
                // the result false although the status was 200.
                const bool hasData = data != answer.end() && !data->is_null() &&
                                     !((data->is_object() || data->is_array()) && data->empty());
                if (hasData) {
                    result = true;
                    prepareParse();
                    for (int k = 0; k < 5; ++k) {
                        // Goes from the highest number down while the delay grows: k = 0 takes
                        // buffer_4 with delay 0, k = 1 takes buffer_3 with 6, and k = 4 takes
                        // buffer_0 with 24. None reaches 30, so each batch is applied at once and
                        // not held.
                        const std::string key = fmt::format("buffer_{}", 4 - k);
                        if (data->is_object()) {
                            auto snapshot = data->find(key);
                            if (snapshot != data->end()) {
                                lf_forEachItem(*snapshot, [this](nlohmann::json& item) {
                                    // Moving is fine because the parsed answer is not read again
                                    // for this item.
                                    currentItem = std::move(item);
                                    processLine();
                                });
                            }
                        }
                        // Must be taken before gf_scheduleReports, which empties liveReports.
                        reportCount = static_cast<int64_t>(liveReports.size());
                        gf_scheduleReports(*this, 6 * k);
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        gf_logWarning("{}: {}", "buffer", e.what());
    }
    // Paced by the service, but a stop ends the wait at once.
    interruptibleWait(rrl);
    // A stop overrides the outcome, even when snapshots have already been handed over.
    if (stop) {
        status = 9999;
        return false;
    }
    return result;
}

// Runs the first load, then requests traffic until a stop or a status other than 200 and 406. The
// caller gets false with the reason in status, which lf_runReader logs and its guard evaluates.
bool TrafficClient::receive(int& status) {
    if (guid.empty()) {
        return false;
    }
    // A failed first load is only logged; the live loop starts all the same and fills the sky from
    // its own answers.
    if (!buffer(status) && !stop) {
        gf_logWarning("buffer failed {}", status);
    }
    if (stop) {
        status = 9999;
        return false;
    }
    loopRunning = true;
    bool result = true;
    while (!stop) {
        // exchange() reads and clears the flag in one step, so a request made while
        // parkedtraffic() runs stays set for the next pass. The pass ends with the usual wait, so
        // parked and live requests keep to the same pace.
        if (parkedRequested.exchange(false)) {
            parkedtraffic();
            interruptibleWait(rrl);
            continue;
        }
        try {
            // Read anew in each pass, so a box set by gf_updateTrafficBox takes effect with the
            // next request.
            const QueryBox box = trafficBox();
            const std::string body =
                fmt::format("GUID={}&top={:.2F}&bottom={:.2F}&left={:.2F}&right={:.2F}&querytype="
                            "locationtraffic&toffset={}",
                            gf_formValue(guid), box.top, box.bottom, box.left, box.right, gf_toffset());
            CURLcode code = CURLE_OK;
            RequestResult rr = gf_postRequest(trcurl_.get(), "trcurl_", "/v4/traffic", body, trafficResponse,
                                              timeouts, code);
            if (rr == RequestResult::transportFailure) {
                // A request that brings no traffic counts as an answer of none, so that the
                // indicator shows the service gone.
                reportCount = 0;
                gf_logWarning("curl traffic code:{} = {}", static_cast<int>(code), curl_easy_strerror(code));
            } else if (rr == RequestResult::emptyAnswer) {
                reportCount = 0;
                gf_logWarning("traffic receive: empty content");
            } else {
                nlohmann::json answer = nlohmann::json::parse(trafficResponse);
                const int answerStatus = gf_answerStatus(answer);
                if (answerStatus == 200) {
                    rrl = gf_answerInt(answer, "rrl", 2000);
                    prepareParse();
                    if (answer.is_object()) {
                        auto data = answer.find("data");
                        if (data != answer.end() && !data->is_null()) {
                            lf_forEachItem(*data, [this](nlohmann::json& item) {
                                currentItem = std::move(item);
                                processLine();
                            });
                        }
                    }
                    reportCount = static_cast<int64_t>(liveReports.size());
                    // The delay of 30 selects the held-batch path in gf_scheduleReports.
                    gf_scheduleReports(*this, 30);
                } else if (answerStatus == 406) {
                    // 406 does not end the reader: the loop waits with the last rrl and asks
                    // again.
                    reportCount = 0;
                    gf_logWarning("{} curl traffic msg: {}", gf_timeText(gf_systemTime()),
                                  lf_jsonStringOr(answer, "message", ""));
                } else {
                    // Any other status is final. After a 401, for example, lf_logEndOfReader asks
                    // for a restart and the guard stops the weather reader.
                    status = answerStatus;
                    result = false;
                    break;
                }
            }
        } catch (const std::exception& e) {
            // A broken answer costs one pass: it counts as no traffic, and the loop carries on
            // after the wait.
            reportCount = 0;
            gf_logWarning("{}: {}", "receive", e.what());
        }
        interruptibleWait(rrl);
    }
    loopRunning = false;
    // Checked after the loop so that a stop wins over a service status: a 403 that arrives while
    // stopping still ends as 9999 and is not reported as an error.
    if (stop) {
        status = 9999;
        result = false;
    }
    return result;
}

} // namespace vrn
