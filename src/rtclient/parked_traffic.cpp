// Parked traffic: the engine asks, the traffic reader makes the request on its own handle in
// place of one live request, and the engine turns report times into ages and drops stale
// reports and duplicates.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "core/geo.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/timeutil.h"
#include "rtclient/engine_link.h"
#include "rtclient/readers.h"

namespace vrn {

namespace {

// An item may be shorter than the index asked for: a missing element reads as the shared null,
// which the text and number helpers turn into empty or 0.
const nlohmann::json& lf_element(const nlohmann::json& item, std::size_t index) {
    static const nlohmann::json null;
    if (!item.is_array()) {
        return item.at(index); // a JSON type error: the item is no array
    }
    return index < item.size() ? item[index] : null;
}

std::string lf_text(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

double lf_real(const nlohmann::json& value) {
    return value.is_number_float() ? value.get<double>() : 0.0;
}

std::string lf_alias(const std::string& type) {
    if (type == "A380") {
        return "A388";
    }
    if (type == "B767") {
        return "B763";
    }
    if (type == "B747") {
        return "B744";
    }
    if (type == "B757") {
        return "B752";
    }
    return type;
}

} // namespace

bool gf_requestParkedTraffic() {
    return gf_requestParkedTraffic(g_trafficClient);
}

// Asks for parked traffic around the park airport and blocks the calling thread until
// parkedtraffic() publishes, the run stops or about 10 seconds pass. True means parkedReports
// holds a usable, possibly empty list in which slot has become an age. False means there is no
// list to use; statuses 400 and 403 throw.
bool gf_requestParkedTraffic(TrafficClient& traffic) {
    RtEnvironment& env = gf_rtEnvironment();
    const ParkAirportView park = gf_parkAirport();
    QueryBox box;
    // parkedtraffic() sends two decimals: latitude 50.03 gives 50.07996 and 49.98004, sent as
    // 50.08 and 49.98. The west and east edges are computed from the centre because the longitude
    // span of a distance varies with latitude.
    box.top = park.lat + 0.04996402877697842;
    box.bottom = park.lat - 0.04996402877697842;
    const LatLon centre{park.lat, park.lon};
    box.left = gf_destinationPoint(centre, -M_PI / 2.0, 18228.34647).longitude;
    box.right = gf_destinationPoint(centre, M_PI / 2.0, 18228.34647).longitude;
    uint64_t seq = 0;
    {
        // Box, number and cleared status change under the lock that publish() takes, so a late
        // answer cannot fall between them. -1 means no answer yet, and the request flag is raised
        // only after all three are in place.
        std::lock_guard lock(traffic.parkedMutex);
        traffic.parkedBox = box;
        seq = traffic.parkedRequestSeq.fetch_add(1) + 1;
        traffic.parkedStatus.exchange(-1);
    }
    traffic.parkedRequested.exchange(true);

    env.sleepMs(100);
    const auto t0 = env.steadyNow();
    auto answered = [&] {
        // The number rejects a late answer to an earlier request that timed out: while 7 is
        // awaited, a served 6 keeps the loop waiting.
        return traffic.parkedServedSeq.load() == seq && traffic.parkedStatus.load() != -1;
    };
    while (!answered()) {
        if (traffic.stop || gf_stopping()) {
            return false; // the run ends: nobody will answer
        }
        env.sleepMs(100);
        if (env.steadyNow() - t0 > std::chrono::seconds(10)) {
            gf_log("ParkedTraffic receiving timed out after 10 seconds");
            return false;
        }
    }
    // 0 is a list to work on and 1 a failure on the reader's side, such as a transport error or
    // unreadable JSON; other values are the service's status passed through.
    switch (const int32_t status = traffic.parkedStatus.load()) {
    case 0:
        break;
    case 1:
        return false;
    case 400:
        throw std::runtime_error("RT API parameter fault");
    case 401:
        gf_logWarning("RT Parkedtraffic: re-authentication to RT API is needed {}", "VORN");
        return false;
    case 403:
        throw std::runtime_error("No data for this license type");
    default:
        gf_logWarning("RT Parkedtraffic error status: {}", status);
        return false;
    }

    const ParkedParseSettings settings = env.parkedParseSettings();
    const int32_t now = env.halfHourSlotNow();
    std::lock_guard lock(traffic.parkedMutex);
    std::vector<ParkedAcReport>& reports = traffic.parkedReports;
    for (ParkedAcReport& r : reports) {
        // Slots count half hours round a day of 48: now 2 and slot 46 give -44, hence 4, two
        // hours. The result overwrites slot, so this loop may run only once for a published list.
        int32_t age = now - r.slot;
        r.slot = age < 0 ? age + 48 : age;
    }
    if (!settings.parkTrafficOnly) {
        std::erase_if(reports, [&](const ParkedAcReport& r) { return r.slot > settings.maxFit; });
    }
    // Youngest first, since the pass below keeps the first report it meets; the stable sort leaves
    // equal ages in the order parsed.
    std::stable_sort(reports.begin(), reports.end(),
                     [](const ParkedAcReport& a, const ParkedAcReport& b) { return a.slot < b.slot; });
    std::unordered_set<std::string> stands;
    std::unordered_set<std::string> callsigns;
    // The predicate remembers what it has kept, so it depends on the sort above: stand A1 with
    // ages 1 and 3 keeps age 1. A dropped report enters neither set and so cannot displace others,
    // and empty callsigns are not compared.
    std::erase_if(reports, [&](const ParkedAcReport& r) {
        const std::string& callsign = r.flightInfo.callsign;
        if (stands.count(r.standName) || (!callsign.empty() && callsigns.count(callsign))) {
            return true;
        }
        stands.insert(r.standName);
        if (!callsign.empty()) {
            callsigns.insert(callsign);
        }
        return false;
    });
    return true;
}

// Publishes an outcome on failure too, because the engine is waiting for one. The number is read
// before the box: if a newer request arrives in between, its box is answered under the old number,
// which the engine does not accept.
void TrafficClient::parkedtraffic() {
    const uint64_t seq = parkedRequestSeq.load();
    parkedStaging_.clear();
    // Swapping under the lock hands over the whole list at once. The status is written last, so a
    // waiter that sees its answer finds the reports in place. A failure swaps in an empty list.
    auto publish = [&](int32_t status) {
        std::lock_guard lock(parkedMutex);
        parkedReports.swap(parkedStaging_);
        parkedStaging_.clear();
        parkedServedSeq = seq;
        parkedStatus.store(status);
    };
    if (guid.empty()) {
        publish(1);
        return;
    }
    trafficResponse.clear();
    int32_t outcome = 1;
    try {
        QueryBox box;
        {
            std::lock_guard lock(parkedMutex);
            box = parkedBox;
        }
        const std::string body = fmt::format(
            "GUID={}&top={:.2F}&bottom={:.2F}&left={:.2F}&right={:.2F}&querytype=parkedtraffic&toffset={}",
            gf_formValue(guid), box.top, box.bottom, box.left, box.right, gf_toffset());
        CURLcode code = CURLE_OK;
        RequestResult rr =
            gf_postRequest(ptcurl_.get(), "ptcurl_", "/v4/traffic", body, trafficResponse, timeouts, code);
        if (rr == RequestResult::transportFailure) {
            gf_logWarning("{} curl parkedtraffic code: {}", gf_timeText(gf_systemTime()),
                          curl_easy_strerror(code));
        } else if (rr == RequestResult::emptyAnswer) {
            gf_logWarning("parkedtraffic: empty content");
        } else {
            // With exceptions off, bad JSON yields a discarded value, and outcome stays 1.
            nlohmann::json answer = nlohmann::json::parse(trafficResponse, nullptr, false);
            if (answer.is_discarded()) {
                gf_logWarning("parkedtraffic: invalid JSON");
            } else {
                const int status = gf_answerStatus(answer);
                if (status == 200) {
                    rrl = gf_answerInt(answer, "rrl", 2000);
                    // Both branches give a temporary that the reference keeps alive. An object
                    // without data yields null and thus an empty list with outcome 0, while an
                    // answer that is no object makes at() throw.
                    const nlohmann::json& data =
                        answer.is_object() ? answer.value("data", nlohmann::json()) : answer.at("data");
                    if (data.is_object() || data.is_array()) {
                        for (auto& member : data.items()) {
                            const nlohmann::json& value = member.value();
                            if (value.is_null() ||
                                ((value.is_object() || value.is_array()) && value.empty())) {
                                continue;
                            }
                            currentParkedItem = value;
                            processParkedTrafficLine(member.key());
                        }
                    }
                    outcome = 0;
                } else if (status == 406) {
                    // 406 counts as answered with nothing parked: the engine gets an empty list
                    // and true.
                    gf_logWarning("parkedtraffic msg: {}", lf_jsonStringOr(answer, "message", ""));
                    parkedStaging_.clear();
                    outcome = 0;
                } else {
                    outcome = status;
                }
            }
        }
    } catch (const std::exception& e) {
        gf_logWarning("{}: {}", "parkedtraffic", e.what());
        // Items parsed before the exception are thrown away, so no partial list is published.
        parkedStaging_.clear();
        outcome = 1;
    }
    publish(outcome);
}

// Turns one item into a report in parkedStaging_, or drops it by returning early. The registration
// lookup comes before the type checks because the record may replace the type.
void TrafficClient::processParkedTrafficLine(const std::string& memberName) {
    try {
        RtEnvironment& env = gf_rtEnvironment();
        const uint32_t id = gf_parseHexId(memberName);
        if (id <= 10000 || id > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
            return;
        }
        const nlohmann::json& item = currentParkedItem;
        ParkedAcReport report;
        report.acId = static_cast<int32_t>(id);

        const nlohmann::json& time = lf_element(item, 5);
        int64_t reportTime = 0;
        if (time.is_number_float()) {
            reportTime = gf_narrowReal<int64_t>(std::round(time.get<double>()));
        } else {
            reportTime = time.get<int64_t>(); // anything but a number: a JSON type error
        }
        report.slot = gf_halfHourSlotOf(reportTime);

        std::string registration = lf_text(lf_element(item, 4));
        // An overlong registration is only cleared here, whereas processLine drops the whole item.
        if (registration.size() > 12 || registration == "null") {
            registration.clear();
        }
        std::string type = lf_text(lf_element(item, 3));
        type = (type == "0" || type == "ZZZZ") ? std::string() : lf_alias(type);

        report.lat = lf_real(lf_element(item, 0));
        report.lon = lf_real(lf_element(item, 1));
        if (!(report.lat >= -90.0 && report.lat <= 90.0 && report.lon >= -180.0 && report.lon <= 180.0 &&
              (std::abs(report.lat) > 0.0001 || std::abs(report.lon) > 0.0001))) {
            return;
        }

        std::string callsign = lf_text(lf_element(item, 6));
        // The length is tested before the dot is removed: ".DLH1234" has 8 characters and becomes
        // "DLH1234"; with one character more the callsign is cleared.
        if (callsign == "null" || callsign.find('@') != std::string::npos ||
            (callsign.size() >= 5 && callsign.find("00000") != std::string::npos)) {
            callsign.clear();
        } else if (callsign.size() > 8) {
            callsign.clear();
        } else if (!callsign.empty() && callsign.front() == '.') {
            callsign.erase(0, 1);
        }

        std::string airline;
        if (!registration.empty()) {
            // The record outranks the item: its type replaces the reported one, and opr goes
            // before airl. Without a registration, a callsign that is found as one serves as both.
            if (auto record = env.lookupReg(registration)) {
                airline = record->airl;
                type = record->type;
                if (!record->opr.empty()) {
                    airline = record->opr;
                }
                if (callsign.empty()) {
                    callsign = registration;
                }
            }
        } else if (!callsign.empty()) {
            if (auto record = env.lookupReg(callsign)) {
                airline = record->airl;
                type = record->type;
                registration = callsign;
                if (!record->opr.empty()) {
                    airline = record->opr;
                }
            }
        }

        if (type.empty() || !env.isKnownType(type)) {
            return;
        }
        const ParkedParseSettings settings = env.parkedParseSettings();
        // A type without a category counts as Large, which no setting here filters out.
        switch (env.aircraftCategory(type).value_or(AcCategory::Large)) {
        case AcCategory::Light:
            if (!settings.lightAircraft) {
                return;
            }
            break;
        case AcCategory::HighPerf:
            if (!settings.highPerfAircraft) {
                return;
            }
            break;
        case AcCategory::Rotorcraft:
            if (!settings.helicopters) {
                return;
            }
            break;
        default:
            break;
        }

        const nlohmann::json& stand = lf_element(item, 2);
        if (!stand.is_string()) {
            return;
        }
        report.standName = stand.get<std::string>();
        // Only a stand that is known keeps a report off it; an empty one matches nothing.
        const std::string reserved = gf_reservedStand();
        if (!reserved.empty() && report.standName == reserved) {
            return;
        }
        const std::string userStand = env.userStandName();
        if (!userStand.empty() && report.standName == userStand) {
            return;
        }
        report.flightInfo.airline = std::move(airline);
        report.flightInfo.icaoType = std::move(type);
        report.flightInfo.callsign = std::move(callsign);
        report.flightInfo.registration = std::move(registration);
        parkedStaging_.push_back(std::move(report));
    } catch (const std::runtime_error&) {
        // The position check of one item drops that item only.
    } catch (const std::exception& e) {
        // JSON type errors, such as a time that is null, arrive here and cost one item, not the
        // list.
        gf_logWarning("{}: {}", "processParkedTrafficLine", e.what());
    }
}

} // namespace vrn
