/*
 * Answers API requests and control requests from state guarded by one mutex; the methods named
 * Locked, and the answer builders behind handle, expect it to be held. handle picks a fault if one
 * is set for the endpoint, otherwise passes the form to the builder for that endpoint, and logs
 * the outcome. Aircraft come from a single traffic source chosen at construction and asked for a
 * scenario time. That time is the start epoch plus steady time elapsed plus a shift, and the
 * control calls move the shift, change faults and settings, or hide aircraft. A client must log in
 * with auth first, since traffic, METAR and weather requests look up the session by its GUID.
 */
#include "service.h"

#include "parked.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

#include <fmt/format.h>

namespace vds {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Default messages for statusAnswer; a code that is not listed here gets the text "Error".
const std::map<int, std::string> kStatusTexts = {
    {400, "Missing or malformed parameters"},
    {401, "GUID not found or expired"},
    {402, "License expired"},
    {403, "No data for this license type"},
    {404, "License not found"},
    {405, "A session for this license is active already"},
    {406, "Requests too frequent, respect the requested wait"},
    {407, "Time offset reaches beyond the archive"},
    {500, "No database connection"},
};

// True only when the whole field is one finite number: "51.2x" leaves text behind and fails, and
// "nan" or "1e999" fail the finite test. A missing or empty field leaves out untouched, but a
// malformed one may have written it, so callers must not use out after false.
bool lf_number(const std::map<std::string, std::string>& form, const char* key, double& out) {
    auto it = form.find(key);
    if (it == form.end() || it->second.empty()) {
        return false;
    }
    char* end = nullptr;
    out = std::strtod(it->second.c_str(), &end);
    return end && *end == '\0' && std::isfinite(out);
}

// A missing field and an empty one look the same to the caller; use form.count where the
// difference matters.
std::string lf_field(const std::map<std::string, std::string>& form, const char* key) {
    auto it = form.find(key);
    return it == form.end() ? std::string() : it->second;
}

// Throws for a missing, non-text or empty "hex", so callers can use the result as a key without
// further checks.
std::string lf_hexOf(const json& body) {
    if (!body.contains("hex") || !body["hex"].is_string() || body["hex"].get<std::string>().empty()) {
        throw std::invalid_argument("a text \"hex\" is needed");
    }
    return body["hex"].get<std::string>();
}

// A scripted flight that starts as one of the parked aircraft: its identity, and its position as
// the first point, unless the body gives them.
json lf_withParkedIdentity(const json& body, const std::vector<ParkedAc>& parked) {
    if (!body.contains("fromParked")) {
        return body;
    }
    // Wrapping the value as "hex" reuses the check in lf_hexOf, so a bad "fromParked" is reported
    // with the text about "hex".
    const std::string hex = lf_hexOf({{"hex", body["fromParked"]}});
    auto it = std::find_if(parked.begin(), parked.end(), [&](const ParkedAc& p) { return p.hex == hex; });
    if (it == parked.end()) {
        throw std::invalid_argument("no parked aircraft " + hex);
    }
    json out = body;
    out.erase("fromParked");
    // Only keys missing from the body are filled in: a body with its own callsign keeps it and
    // still takes hex, registration and type from the parked aircraft.
    for (const auto& [key, value] : {std::pair{"hex", it->hex}, std::pair{"registration", it->registration},
                                     std::pair{"type", it->type}, std::pair{"callsign", it->callsign}}) {
        if (!out.contains(key)) {
            out[key] = value;
        }
    }
    // Points given by the body are kept as they are; the stand position is not put in front of
    // them.
    if (!out.contains("points")) {
        out["points"] = json::array({{{"t", 0}, {"lat", it->lat}, {"lon", it->lon}}});
    }
    return out;
}

// The ICAO code is a borrowed pointer, so its text must outlive the Station; nearestMetar points
// one into options_.
struct Station {
    const char* icao;
    double lat, lon;
};
const Station kStations[] = {{"EDDL", 51.289444, 6.766778}, {"EDLN", 51.230278, 6.504444},
                             {"EDLW", 51.518333, 7.612222}, {"EDLV", 51.602500, 6.142222},
                             {"EDDK", 50.865833, 7.142778}, {"ETNN", 51.114444, 6.042222},
                             {"ETNG", 50.960833, 6.042500}};

} // namespace

// startSteady_ is set through steadySeconds(), which reads options_. This works because options_
// is declared before it in the class; keep that order.
Service::Service(Options options)
    : options_(std::move(options)), startSteady_(steadySeconds()),
      startEpoch_(
          std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()) {
    if (!options_.replayFiles.empty()) {
        source_ = makeReplayScenario(options_.airport, options_.replayFiles, startEpoch_,
                                     options_.replayParkedAsRecorded);
    }
    // Parked aircraft replayed alone stand beside the generated traffic.
    if (!source_ || !source_->hasTraffic()) {
        // The replay source must still exist when its parked aircraft are read, so the generated
        // scenario is built beside it and replaces it last.
        auto generated = makeGeneratedScenario(options_.airport, options_.seed);
        if (source_) {
            generated->adoptParked(source_->parkedAt(startEpoch_), startEpoch_);
        }
        source_ = std::move(generated);
    }
}

double Service::steadySeconds() const {
    if (options_.steadySeconds) {
        return options_.steadySeconds();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// With start epoch 1000, a steady clock gone from 50 to 53 and a shift of 60, the scenario time is
// 1063. The caller holds the mutex because control changes the shift.
double Service::nowLocked() const {
    return startEpoch_ + (steadySeconds() - startSteady_) + clockShift_;
}

// The flag is set under the mutex, so a request about to wait either sees it or gets the
// notification. It is not reset, so later delays end at once.
void Service::shutdown() {
    std::lock_guard<std::mutex> lock(mutex_);
    shuttingDown_ = true;
    wake_.notify_all();
}

// Measures the delay on the real steady clock, not on options_.steadySeconds, so it ends even when
// a test holds the clock still. The mutex is released while waiting, so other requests go on. A
// change of faults wakes it but does not shorten the delay.
bool Service::waitLocked(std::unique_lock<std::mutex>& lock, int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    wake_.wait_until(lock, until, [&] { return shuttingDown_; });
    return !shuttingDown_;
}

// Idle time is counted on the scenario clock, so advancing it by more than the limit ends idle
// sessions. With a limit of 120, a session idle for exactly 120 s stays.
void Service::expireLocked() {
    double now = nowLocked();
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (now - it->second.lastUse > options_.sessionExpirySeconds) {
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
}

// Expiry runs first, so a late request cannot revive its session. A found session counts as used
// even if the request is refused afterwards. The pointer stays valid while the mutex is held and
// the session is not erased, as map entries do not move.
Service::Session* Service::sessionLocked(const std::map<std::string, std::string>& form) {
    expireLocked();
    auto it = sessions_.find(lf_field(form, "GUID"));
    if (it == sessions_.end()) {
        return nullptr;
    }
    it->second.lastUse = nowLocked();
    return &it->second;
}

// The fault is copied out before its count drops, because the last use erases the entry. A count
// of 2 serves two requests; zero or a negative count stays until cleared or replaced.
bool Service::takeFaultLocked(const std::string& endpoint, Fault& fault) {
    auto it = faults_.find(endpoint);
    if (it == faults_.end()) {
        return false;
    }
    fault = it->second;
    if (it->second.count > 0 && --it->second.count == 0) {
        faults_.erase(it);
    }
    return true;
}

ordered_json Service::statusAnswer(int status, const std::string& message) const {
    ordered_json a;
    a["status"] = status;
    auto it = kStatusTexts.find(status);
    a["message"] = !message.empty() ? message : it != kStatusTexts.end() ? it->second : "Error";
    return a;
}

Answer Service::handle(const std::string& endpoint, const std::map<std::string, std::string>& form,
                       bool gzipAsked) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::string faultKey = endpoint;
    std::string querytype = lf_field(form, "querytype");
    // Parked and buffered requests get their own fault keys, so a test can disturb them apart from
    // plain traffic. The parked query wins when a buffercount is given too.
    if (endpoint == "traffic") {
        if (querytype == "parkedtraffic") {
            faultKey = "parkedtraffic";
        } else if (form.count("buffercount")) {
            faultKey = "buffer";
        }
    }
    json entry;
    // Numbering follows the log's length, so it starts at 1 again after the log is cleared.
    entry["seq"] = log_.size() + 1;
    entry["endpoint"] = endpoint;
    entry["querytype"] = querytype;
    json params = json::object();
    for (const auto& [key, value] : form) {
        // The license key and the session id never reach the log.
        if (key != "license" && key != "GUID") {
            params[key] = value;
        }
    }
    entry["params"] = params;
    entry["hasGuid"] = form.count("GUID") > 0;
    entry["hasLicense"] = form.count("license") > 0;
    entry["gzip"] = gzipAsked;

    Fault fault;
    bool faulty = takeFaultLocked(faultKey, fault);
    // A fault for "traffic" also hits parked and buffered requests, but only when they have none
    // under their own key; the count of just one fault is used up.
    if (!faulty && faultKey != endpoint) {
        faulty = takeFaultLocked(endpoint, fault);
    }
    Answer answer;
    if (faulty) {
        entry["fault"] = true;
        if (fault.hang) {
            entry["status"] = "hang";
            // Logged before the wait, so that the log shows the hanging request while it is still
            // open.
            log_.push_back(entry);
            // Never answers: waits until the faults are changed or the server stops.
            const uint64_t generation = faultGeneration_;
            wake_.wait_for(lock, std::chrono::seconds(300),
                           [&] { return shuttingDown_ || faultGeneration_ != generation; });
            answer.drop = true;
            return answer;
        }
        // The delay comes before the other effects, so it combines with them. Of those, drop wins
        // over a body, and a body wins over a status.
        if (fault.delayMs > 0 && !waitLocked(lock, fault.delayMs)) {
            answer.drop = true;
            return answer;
        }
        if (fault.drop) {
            entry["status"] = "drop";
            log_.push_back(entry);
            answer.drop = true;
            return answer;
        }
        if (fault.body == "empty") {
            entry["status"] = "empty";
            log_.push_back(entry);
            return answer;
        }
        if (fault.body == "broken") {
            entry["status"] = "broken";
            log_.push_back(entry);
            // The text stops inside the first aircraft's array, so a JSON parser fails on it
            // although it starts like a good answer.
            answer.body = R"({"status": 200, "rrl": 2000, "data": {"3c6444": ["3c6444", 51.2)";
            return answer;
        }
        if (!fault.body.empty()) {
            entry["status"] = "literal";
            log_.push_back(entry);
            answer.body = fault.body;
            return answer;
        }
        if (fault.status != 0) {
            entry["status"] = fault.status;
            log_.push_back(entry);
            answer.body = statusAnswer(fault.status, "").dump();
            return answer;
        }
        // A pure delay: answer normally.
    }

    // The builders read the clock here, after any delay, so a late answer carries the traffic of
    // the moment it is sent.
    ordered_json a;
    if (endpoint == "auth") {
        a = auth(form);
    } else if (endpoint == "deauth") {
        a = deauth(form);
    } else if (endpoint == "traffic") {
        a = traffic(form);
    } else if (endpoint == "nearestmetar") {
        a = nearestMetar(form);
    } else if (endpoint == "weather") {
        a = weather(form);
    } else {
        a = statusAnswer(400, "Unknown request");
    }
    entry["status"] = a.value("status", 0);
    log_.push_back(entry);
    answer.body = a.dump(1);
    return answer;
}

ordered_json Service::auth(const std::map<std::string, std::string>& form) {
    std::string key = lf_field(form, "license");
    if (key.empty()) {
        return statusAnswer(400, "");
    }
    // An unknown key is refused before expiry is looked at: when keys is not empty, an expired key
    // must be in it as well to get 402 instead of 404.
    if (!options_.keys.empty() && options_.keys.count(key) == 0) {
        return statusAnswer(404, "");
    }
    if (options_.expiredKeys.count(key)) {
        return statusAnswer(402, "");
    }
    // Without this, a session idle past its limit would still block a new login with 405.
    expireLocked();
    for (const auto& [guid, session] : sessions_) {
        if (session.key == key) {
            return statusAnswer(405, "");
        }
    }
    static std::mt19937_64 rng{std::random_device{}()};
    uint64_t a = rng() ^ ++guidCounter_, b = rng();
    // Has the layout of a random UUID: a fixed version digit 4, and a fourth group from 8000 to
    // bfff, since 0x8000 is joined with 14 random bits.
    std::string guid = fmt::format("{:08x}-{:04x}-4{:03x}-{:04x}-{:012x}", static_cast<uint32_t>(a >> 32),
                                   static_cast<uint32_t>(a >> 16) & 0xffff, static_cast<uint32_t>(a) & 0xfff,
                                   0x8000 | (static_cast<uint32_t>(b >> 48) & 0x3fff), b & 0xffffffffffffULL);
    // The pacing marks start at -1e18, far in the past, so a new session's first request is not
    // taken as too soon.
    Session s;
    s.key = key;
    s.lastUse = nowLocked();
    sessions_[guid] = s;
    ordered_json r;
    r["status"] = 200;
    r["rrl"] = options_.rrl;
    r["wrrl"] = options_.wrrl;
    r["type"] = 2;
    r["expiry"] = static_cast<int64_t>(nowLocked()) + 86400 * 30;
    r["GUID"] = guid;
    r["server"] = "rtw-standin";
    return r;
}

// A session already idle too long is removed first and gets 401. After a logout the same key can
// log in again at once.
ordered_json Service::deauth(const std::map<std::string, std::string>& form) {
    expireLocked();
    auto it = sessions_.find(lf_field(form, "GUID"));
    if (it == sessions_.end()) {
        return statusAnswer(401, "");
    }
    sessions_.erase(it);
    ordered_json r;
    r["status"] = 200;
    r["message"] = "Deauthenticated";
    r["server"] = "rtw-standin";
    return r;
}

ordered_json Service::itemsInBox(double t, double top, double bottom, double left, double right) const {
    ordered_json data = ordered_json::object();
    // The configured QNH may be any JSON value; one that is not a number counts as 1013 here.
    double qnh = qnh_.is_number() ? qnh_.get<double>() : 1013.0;
    for (auto& [hex, item] : source_->itemsAt(t, qnh)) {
        auto silenced = silenced_.find(hex);
        // Compared with the snapshot's time, not with now: an aircraft silenced from 1000 still
        // appears in a snapshot for 990 but not in one for 1000.
        if (silenced != silenced_.end() && t >= silenced->second) {
            continue;
        }
        double lat = item[1].is_number() ? item[1].get<double>() : 0.0;
        double lon = item[2].is_number() ? item[2].get<double>() : 0.0;
        // The edges belong to the box. Left must not be greater than right, so a box across the
        // 180 degree meridian matches nothing.
        if (lat <= top && lat >= bottom && lon >= left && lon <= right) {
            data[hex] = item;
        }
    }
    return data;
}

// The checks run in a fixed order that decides the status: session 401, fields 400, archive 407,
// license 403, pacing 406. Bad buffer fields are found only later, after the request has counted
// for pacing.
ordered_json Service::traffic(const std::map<std::string, std::string>& form) {
    Session* session = sessionLocked(form);
    if (!session) {
        return statusAnswer(401, "");
    }
    double top, bottom, left, right, toffset = 0;
    std::string qt = lf_field(form, "querytype");
    if (!lf_number(form, "top", top) || !lf_number(form, "bottom", bottom) ||
        !lf_number(form, "left", left) || !lf_number(form, "right", right) ||
        (qt != "locationtraffic" && qt != "parkedtraffic") ||
        (form.count("toffset") && !lf_number(form, "toffset", toffset)) || toffset < 0) {
        return statusAnswer(400, "");
    }
    // The offset is in minutes, so the limit is 14 days (14 * 24 * 60 = 20160); exactly 20160 is
    // still served.
    if (toffset > 20160) {
        return statusAnswer(407, "");
    }
    if (options_.limitedKeys.count(session->key)) {
        return statusAnswer(403, "");
    }
    double steady = steadySeconds();
    // Allows a fifth less than the announced wait: with rrl 2000, a request after 1.5 s is refused
    // and one after 1.7 s is served.
    if (options_.pacing && (steady - session->lastTraffic) * 1000.0 < 0.8 * options_.rrl) {
        return statusAnswer(406, "");
    }
    // Reached only by requests that pass the pacing, so a refused one does not lengthen the wait.
    // Parked and airborne queries share this mark.
    session->lastTraffic = steady;
    double t = nowLocked() - toffset * 60.0;
    ordered_json r;
    if (qt == "parkedtraffic") {
        ordered_json data = ordered_json::object();
        // The silenced list is not consulted here, so an aircraft silenced in the traffic can
        // still be listed as parked.
        for (const ParkedAc& p : source_->parkedAt(t)) {
            if (p.lat <= top && p.lat >= bottom && p.lon >= left && p.lon <= right) {
                // Positions stay reals: the program reads a whole-degree integer as 0.
                data[p.hex] = ordered_json::array(
                    {std::round(p.lat * 1e6) / 1e6, std::round(p.lon * 1e6) / 1e6, p.stand, p.type,
                     p.registration, numberOf(std::round(p.time * 100.0) / 100.0), p.callsign});
            }
        }
        r["data"] = data;
        r["full_count"] = data.size();
        r["source"] = "MemoryDB";
        r["rrl"] = options_.rrl;
        r["status"] = 200;
        r["dataepoch"] = static_cast<int64_t>(t);
        return r;
    }
    if (form.count("buffercount")) {
        double count = 0, step = 0;
        if (!lf_number(form, "buffercount", count) || !lf_number(form, "buffertime", step) || count < 1 ||
            count > 10 || step < 1 || step > 60) {
            return statusAnswer(400, "");
        }
        ordered_json data = ordered_json::object();
        std::size_t total = 0;
        // A count of 3 with a step of 10 gives snapshots for t, t - 10 and t - 20. A fractional
        // count is cut, so 2.5 gives two.
        for (int k = 0; k < static_cast<int>(count); ++k) {
            // buffer_0 is the youngest snapshot.
            ordered_json snap = itemsInBox(t - k * step, top, bottom, left, right);
            // The total is a sum over the snapshots: an aircraft present in three of them counts
            // three times.
            total += snap.size();
            data["buffer_" + std::to_string(k)] = snap;
        }
        r["data"] = data;
        // As the real service: the end of the buffered span lies 30 s before the answer's time.
        r["endepoch"] = static_cast<int64_t>(t) - 30;
        r["full_count"] = total;
    } else {
        r["data"] = itemsInBox(t, top, bottom, left, right);
        r["full_count"] = r["data"].size();
    }
    r["source"] = "MemoryDB";
    r["rrl"] = options_.rrl;
    r["status"] = 200;
    r["dataepoch"] = static_cast<int64_t>(t);
    return r;
}

ordered_json Service::nearestMetar(const std::map<std::string, std::string>& form) {
    Session* session = sessionLocked(form);
    if (!session) {
        return statusAnswer(401, "");
    }
    double lat, lon;
    if (!lf_number(form, "lat", lat) || !lf_number(form, "lon", lon)) {
        return statusAnswer(400, "");
    }
    session->lastMetar = steadySeconds();
    // The stations around EDDL, and the scenario airport itself wherever it lies.
    std::vector<Station> stations(std::begin(kStations), std::end(kStations));
    if (std::none_of(stations.begin(), stations.end(),
                     [&](const Station& s) { return options_.airport.icao == s.icao; })) {
        // The borrowed code text stays valid, as options_ outlives this call and control does not
        // change the airport.
        stations.push_back(
            Station{options_.airport.icao.c_str(), options_.airport.lat, options_.airport.lon});
    }
    // Holds pointers into stations, so that vector must be complete before this point; a later
    // push_back could move its elements.
    std::vector<std::pair<double, const Station*>> near;
    for (const Station& s : stations) {
        double d = distanceNm(lat, lon, s.lat, s.lon);
        if (d <= 60.0) {
            near.emplace_back(d, &s);
        }
    }
    // Nearest first; at equal distance the pointers decide, which keeps the order of the list.
    // With no station within 60 nm the answer is still 200, with empty data.
    std::sort(near.begin(), near.end());
    int q = qnh_.is_number() ? static_cast<int>(std::lround(qnh_.get<double>())) : 1013;
    ordered_json data = ordered_json::array();
    for (const auto& [d, s] : near) {
        ordered_json e;
        e["ICAO"] = s->icao;
        e["Dist"] = std::round(d * 10.0) / 10.0;
        e["BrgTo"] = std::round(bearingDeg(lat, lon, s->lat, s->lon) * 10.0) / 10.0;
        // Only the station and the QNH vary; the time and weather in the text do not follow the
        // scenario clock.
        e["METAR"] = fmt::format("{} 311920Z AUTO 05003KT CAVOK 23/19 Q{} NOSIG", s->icao, q);
        data.push_back(e);
    }
    ordered_json r;
    r["wrrl"] = options_.wrrl;
    r["status"] = 200;
    r["message"] = "OK";
    r["data"] = data;
    return r;
}

ordered_json Service::weather(const std::map<std::string, std::string>& form) {
    Session* session = sessionLocked(form);
    if (!session) {
        return statusAnswer(401, "");
    }
    double lat, lon;
    // The position must be given as numbers, but the answer does not depend on it; only the
    // airport name is taken over from the form.
    if (lf_field(form, "querytype") != "locwx" || !lf_number(form, "lat", lat) ||
        !lf_number(form, "lon", lon)) {
        return statusAnswer(400, "");
    }
    double steady = steadySeconds();
    bool tooSoon = options_.pacing && (steady - session->lastWeather) * 1000.0 < 0.8 * options_.wrrl;
    // Unlike in traffic, a request made too soon moves the mark as well: with wrrl 2000, a client
    // asking every second after its first answer keeps getting the placeholder.
    session->lastWeather = steady;
    std::string icao = lf_field(form, "airports");
    ordered_json locWx;
    ordered_json data;
    ordered_json r;
    // Asking too soon is not an error status here. The answer is still 200, and a client can tell
    // it by "TinyDelta" and the -1 values.
    if (tooSoon) {
        // What the real service answers when asked again too soon: numbers -1, QNH 1013.
        data["ICAO"] = "UNKN";
        data["QNH"] = 1013;
        data["METAR"] = "UNKN 000000";
        locWx["Info"] = "TinyDelta";
        for (const char* k : {"SLP", "WSPD", "SWSPD", "WDIR", "SWDIR", "T", "ST", "SVis", "DZDT", "LLCC",
                              "MLCC", "HLCC", "TPP", "PRR"}) {
            locWx[k] = -1;
        }
        locWx["Profiles"] = "";
        r["source"] = "DiskDB";
    } else {
        int q = qnh_.is_number() ? static_cast<int>(std::lround(qnh_.get<double>())) : 1013;
        data["ICAO"] = icao.empty() ? "UNKN" : icao;
        // Passed on as configured, so a null or text QNH reaches the client unchanged, while METAR
        // and SLP use the rounded number or 1013.
        data["QNH"] = qnh_;
        data["METAR"] =
            fmt::format("{} 092020Z AUTO 34007KT 9999 FEW041 20/18 Q{}", data["ICAO"].get<std::string>(), q);
        locWx["Info"] = "2024-07-09_2043Z";
        locWx["SLP"] = q - 0.39;
        locWx["WSPD"] = 9.7;
        locWx["WDIR"] = 208.57;
        locWx["T"] = 23.23;
        locWx["SVis"] = 21770;
        r["wrrl"] = options_.wrrl;
        r["source"] = "MemoryDB";
    }
    data["locWX"] = locWx;
    data["AM"] = ordered_json::array();
    r["status"] = 200;
    r["message"] = "OK";
    r["data"] = data;
    return r;
}

// Throws std::invalid_argument for bad input it checks itself; where body.value is used, a body
// that is not a JSON object makes the JSON library throw. Known controls end with the common state
// fields below.
json Service::control(const std::string& what, const json& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    json r = json::object();
    if (what == "fault") {
        Fault f;
        f.status = body.value("status", 0);
        f.delayMs = body.value("delayMs", 0);
        f.body = body.value("body", std::string());
        f.drop = body.value("drop", false);
        f.hang = body.value("hang", false);
        f.count = body.value("count", -1);
        // Replaces an earlier fault of the same endpoint, including its remaining count. The keys
        // "buffer" and "parkedtraffic" work here too.
        faults_[body.value("endpoint", std::string("traffic"))] = f;
        ++faultGeneration_;
        wake_.notify_all();
    } else if (what == "clear") {
        faults_.clear();
        ++faultGeneration_;
        wake_.notify_all();
    } else if (what == "clock") {
        // With both fields given, "set" wins, because it corrects against a time that already
        // includes the advance. At scenario time 1000, setting 1500 adds 500 to the shift, and the
        // clock runs on from there.
        if (body.contains("advance")) {
            clockShift_ += body["advance"].get<double>();
        }
        if (body.contains("set")) {
            clockShift_ += body["set"].get<double>() - nowLocked();
        }
    } else if (what == "config") {
        // Settings missing from the body keep their present value. Pacing and expiry read them on
        // each request, so a change applies to open sessions too.
        options_.rrl = body.value("rrl", options_.rrl);
        options_.wrrl = body.value("wrrl", options_.wrrl);
        options_.sessionExpirySeconds = body.value("sessionExpiry", options_.sessionExpirySeconds);
        options_.pacing = body.value("pacing", options_.pacing);
        if (body.contains("qnh")) {
            qnh_ = body["qnh"];
        }
    } else if (what == "flights") {
        r["flights"] = source_->flights(nowLocked());
    } else if (what == "silence") {
        // "since" reaches back, so that a buffered load made now leaves the aircraft out as well.
        silenced_[lf_hexOf(body)] = nowLocked() - body.value("since", 0.0);
    } else if (what == "parked") {
        // Replaces before listing, so the answer shows the new aircraft; without "parked" in the
        // body this only lists them.
        if (body.contains("parked")) {
            source_->replaceParked(body);
        }
        r["parked"] = parkedJson(source_->parkedAt(nowLocked()), nowLocked());
    } else if (what == "script") {
        r["flight"] =
            source_->script(lf_withParkedIdentity(body, source_->parkedAt(nowLocked())), nowLocked());
        // An earlier silence would keep the new flight out of the answers. The hex comes from the
        // returned entry because the body may have named only "fromParked".
        silenced_.erase(r["flight"]["hex"].get<std::string>());
    } else if (what == "pin") {
        const std::string hex = lf_hexOf(body);
        if (!body.contains("at") || !body["at"].is_number()) {
            throw std::invalid_argument("pin needs a number \"at\"");
        }
        // The silence is lifted only after the pin worked, so a failed call leaves the aircraft
        // hidden.
        if (!source_->pin(hex, body["at"].get<double>(), nowLocked())) {
            throw std::invalid_argument("no generated flight " + hex);
        }
        silenced_.erase(hex);
    } else if (what == "expire") {
        // Clients are not told; their next request with the old GUID gets 401.
        sessions_.clear();
    } else if (what == "log") {
        // Copied before the clearing, so the caller receives the entries that are about to go.
        r["requests"] = log_;
        if (body.value("clear", false)) {
            log_.clear();
        }
    } else if (what != "state") {
        r["error"] = "unknown control " + what;
        return r;
    }
    // Read after the control took effect, so a clock change shows at once. The session count can
    // include idle ones past their limit, as they are removed only by a later request.
    r["now"] = nowLocked();
    r["sessions"] = sessions_.size();
    r["airport"] = {{"icao", options_.airport.icao},
                    {"iata", routeCodeOf(options_.airport)},
                    {"lat", options_.airport.lat},
                    {"lon", options_.airport.lon},
                    {"elevation", options_.airport.elevationFt}};
    return r;
}

} // namespace vds
