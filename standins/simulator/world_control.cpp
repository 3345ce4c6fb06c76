// The control side of the simulated world: what the control endpoint reads and changes.
#include "world.h"

#include "fixtures/common/scenario_stands.h"
#include "map_page.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace vsim {
namespace {

// Gives the control side its JSON views of the world and carries out its commands: moving the user
// aircraft, spawning foreign traffic and pushing records to the client. Each public method here
// holds the world's lock for its whole body, so a view never shows a half-made change. The private
// helpers they call, such as parkUserOn and sendSystemEvent, run with that lock already held and
// must not take it again, since the mutex is not recursive. Commands that address the client look
// up its event id in the subscriptions it declared.
nlohmann::json objectJson(const SimObject& o) {
    return {{"id", o.id},
            {"title", o.title},
            {"tail", o.tail},
            {"lat", o.lat},
            {"lon", o.lon},
            {"altFt", o.altFt},
            {"pitch", o.pitch},
            {"bank", o.bank},
            {"heading", o.heading},
            {"onGround", o.onGround},
            {"released", o.released},
            {"foreign", o.foreign},
            {"announced", o.announced},
            {"rangeAnswers", o.rangeAnswers},
            {"freezes", o.freezes},
            {"lights", o.lights},
            {"controls", o.controls},
            {"flightPlan", o.flightPlan},
            {"plan", o.plan}};
}

} // namespace

void World::parkUserOn(const std::string& id) {
    const vfx::ScenarioStand* stand = vfx::gf_findScenarioStand(id);
    if (stand == nullptr) {
        // Thrown before this method writes to the user aircraft, so an unknown stand leaves its
        // position, heading and speed as they were on entry.
        throw std::invalid_argument("the scenario airport has no stand " + id);
    }
    user_.lat = stand->lat;
    user_.lon = stand->lon;
    // Stands give degrees while SimObject holds radians: a stand heading of 90 becomes about
    // 1.571.
    user_.heading = stand->headingDeg * kPi / 180;
    user_.onGround = true;
    user_.altFt = options_.fieldElevationFt;
    userSpeedKts_ = 0;
    options_.userStand = id;
}

void World::sendFrames(int count) {
    std::lock_guard lock(mutex_);
    // Looked up once, which is enough because the lock keeps the subscriptions unchanged during
    // the loop. Without a "Frame" subscription, or with a count of zero or less, nothing is sent.
    // Only the frame records go out; no aircraft is moved here.
    auto it = subscriptions_.find("Frame");
    for (int i = 0; i < count && it != subscriptions_.end(); ++i) {
        SIMCONNECT_RECV_EVENT_FRAME f{};
        f.dwVersion = vrn::scwire::kProtocolVersion;
        f.dwID = SIMCONNECT_RECV_ID_EVENT_FRAME;
        f.uEventID = it->second;
        f.fFrameRate = 30.0f;
        f.fSimSpeed = 1.0f;
        send(vrn::scwire::gf_encodeRecv(f, sizeof f));
    }
}

nlohmann::json World::objects() {
    std::lock_guard lock(mutex_);
    // Made an array explicitly: a default json value is null, and an empty world has to give []
    // instead.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, o] : objects_) {
        list.push_back(objectJson(o));
    }
    return list;
}

nlohmann::json World::state() {
    std::lock_guard lock(mutex_);
    nlohmann::json list = nlohmann::json::array();
    double farthestNm = 0;
    for (const auto& [id, o] : objects_) {
        list.push_back(objectJson(o));
        // Metres to nautical miles: 18520 m gives 10. With no objects the value stays 0, and
        // gf_mapRangeNm is still asked for a range.
        farthestNm = std::max(farthestNm, gf_distanceMeters(user_.lat, user_.lon, o.lat, o.lon) / 1852.0);
    }
    nlohmann::json user = objectJson(user_);
    user["model"] = options_.userModel;
    user["groundSpeed"] = userSpeedKts_;
    user["stand"] = options_.userStand;
    return {{"connected", clientFd_ >= 0},
            {"client", clientName_},
            {"name", options_.name},
            {"paused", paused_},
            {"fieldElevationFt", options_.fieldElevationFt},
            {"user", user},
            {"objects", list},
            {"mapRangeNm", gf_mapRangeNm(farthestNm)},
            {"lastCreateSendId", lastCreateSendId_}};
}

nlohmann::json World::calls() {
    std::lock_guard lock(mutex_);
    return callLog_.toJson();
}

nlohmann::json World::history(double since, std::optional<std::uint32_t> id) {
    std::lock_guard lock(mutex_);
    return history_.toJson(since, id);
}

std::uint32_t World::lastCreateSendId() {
    std::lock_guard lock(mutex_);
    return lastCreateSendId_;
}

// The body is a partial update: a key it lacks keeps the present value. The order decides
// conflicts: single fields first, then "stand", then "state". So {"altFt": 900, "state": "flying"}
// ends at field elevation plus 5000, not at 900.
void World::moveUser(const nlohmann::json& body) {
    std::lock_guard lock(mutex_);
    if (body.contains("lat") || body.contains("lon") || body.contains("state")) {
        options_.userStand.clear(); // moved off its stand
    }
    user_.lat = body.value("lat", user_.lat);
    user_.lon = body.value("lon", user_.lon);
    if (body.contains("headingDeg")) {
        user_.heading = body["headingDeg"].get<double>() * kPi / 180;
    }
    userSpeedKts_ = body.value("groundSpeed", userSpeedKts_);
    user_.onGround = body.value("onGround", user_.onGround);
    // Needs onGround settled on the line before. Without "altFt", an aircraft now on the ground
    // drops to the field elevation (147 by default), and one in the air keeps its altitude.
    user_.altFt = body.value("altFt", user_.onGround ? options_.fieldElevationFt : user_.altFt);
    user_.title = body.value("title", user_.title);
    options_.userModel = body.value("model", options_.userModel);
    if (body.contains("stand")) {
        parkUserOn(body["stand"].get<std::string>());
    }
    if (body.contains("state")) {
        const std::string state = body["state"];
        user_.onGround = state != "flying";
        // Any state other than "taxiing" and "flying" counts as standing still on the ground.
        userSpeedKts_ = state == "taxiing" ? 10 : state == "flying" ? 250 : 0;
        user_.altFt = user_.onGround ? options_.fieldElevationFt : options_.fieldElevationFt + 5000;
    }
}

void World::sendFlightLoaded(const std::string& file) {
    std::lock_guard lock(mutex_);
    (void)file;
    sendSystemEvent("FlightLoaded", 0);
}

void World::sendFileName(const std::string& file) {
    std::lock_guard lock(mutex_);
    SIMCONNECT_RECV_EVENT_FILENAME e{};
    e.dwVersion = vrn::scwire::kProtocolVersion;
    e.dwID = SIMCONNECT_RECV_ID_EVENT_FILENAME;
    e.uGroupID = SIMCONNECT_UNUSED;
    auto it = subscriptions_.find("FlightLoaded");
    // The record goes out even when the client did not subscribe to "FlightLoaded"; its event id
    // is then 0.
    e.uEventID = it != subscriptions_.end() ? it->second : 0;
    // Copies at most one byte less than the field; the record started zeroed, so a longer name is
    // cut but still ends in a null.
    std::strncpy(e.szFileName, file.c_str(), sizeof e.szFileName - 1);
    send(vrn::scwire::gf_encodeRecv(e, sizeof e));
}

void World::setPaused(bool paused) {
    std::lock_guard lock(mutex_);
    paused_ = paused;
    sendSystemEvent("Sim", paused ? 0 : 1);
}

void World::sendQuit() {
    std::lock_guard lock(mutex_);
    SIMCONNECT_RECV_QUIT q{};
    q.dwVersion = vrn::scwire::kProtocolVersion;
    q.dwID = SIMCONNECT_RECV_ID_QUIT;
    // Sent before the shutdown below, because nothing could be sent on the socket afterwards.
    // clientFd_ is neither closed nor cleared here.
    send(vrn::scwire::gf_encodeRecv(q, sizeof q));
    if (clientFd_ >= 0) {
        ::shutdown(clientFd_, SHUT_RDWR);
    }
}

void World::refuseNextCall(const std::string& function) {
    std::lock_guard lock(mutex_);
    send(vrn::scwire::gf_encodeRefusal(function));
}

void World::sendException(DWORD number, DWORD sendId, DWORD index) {
    std::lock_guard lock(mutex_);
    exception(number, sendId, index);
}

std::uint32_t World::spawnForeign(const std::string& tail, double lat, double lon, double altFt,
                                  bool onGround, double airspeed) {
    std::lock_guard lock(mutex_);
    SimObject o;
    o.id = nextObjectId_++;
    o.title = "Generated Traffic " + tail;
    o.tail = tail;
    o.lat = lat;
    o.lon = lon;
    o.onGround = onGround;
    // On the ground the altFt argument is ignored: with the default field the aircraft stands at
    // 147 + 6.25 = 153.25 ft.
    o.altFt = onGround ? options_.fieldElevationFt + kStaticCgFt : altFt;
    o.foreign = true;
    o.airspeed = airspeed;
    // The object is stored first and announce gets the stored element, so what it changes stays in
    // the world and not in the local copy.
    announce(objects_[o.id] = o);
    history_.created(o, seconds());
    return o.id;
}

} // namespace vsim
