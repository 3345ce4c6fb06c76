// vorn-simulator: the simulated flight simulator behind our SimConnect layer. The world holds the
// user aircraft, the AI objects and what the connected client declared; every change happens
// under one lock.
#pragma once

#include "history.h"
#include "platform/simconnect/sc_wire.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vsim {

inline constexpr double kPi = 3.14159265358979323846;
// The static CG height of every model: an aircraft stands on the ground with its reference point
// this far above the field.
inline constexpr double kStaticCgFt = 6.25;

// Great-circle distance in metres between two positions given in degrees.
double gf_distanceMeters(double lat1, double lon1, double lat2, double lon2);

struct Options {
    std::string name = "KittyHawk"; // "KittyHawk" (2020) or "SunRise" (2024)
    std::string titlesFile;         // installed titles, one per line
    double fieldElevationFt = 147.0;
    int frameMs = 20; // 0: frames only on command
    bool waitForStart = false;
    std::uint32_t userObjectId = 1;
    double userLat = 51.2895;
    double userLon = 6.7668;
    double userHeadingDeg = 0.0;
    std::string userState = "parked"; // parked, taxiing, flying
    std::string userTitle = "Airbus A320 Neo Asobo";
    std::string userModel = "A320";
    std::string userStand; // a stand of the scenario airport ("A5"): the user parked on it
    std::vector<std::string> foreignTails = {"AS-GEN"};
};

struct SimObject {
    std::uint32_t id = 0;
    std::string title;
    std::string tail;
    double lat = 0;
    double lon = 0;
    double altFt = 0;
    double pitch = 0;
    double bank = 0;
    double heading = 0; // radians
    double verticalSpeed = 0;
    double airspeed = 0;
    bool onGround = false;
    bool released = false;
    bool foreign = false;
    bool announced = false; // "ObjectAdded" sent
    int owner = -1;         // the connection that created it
    int rangeAnswers = 0;
    std::map<std::string, std::uint32_t> freezes;  // FREEZE_..._SET values
    std::map<std::string, std::uint32_t> lights;   // *_LIGHTS_SET and STROBES_SET values
    std::map<std::string, std::uint32_t> controls; // other client events (GEAR_SET, ...)
    std::string flightPlan;                        // the path the client named
    nlohmann::json plan;                           // what the simulator read there (gf_readFlightPlan)
};

struct Variable {
    std::string name;
    std::string units;
    DWORD type = 0;
};

class World {
public:
    explicit World(Options options);

    // Connection side (called by the server threads).
    void onConnected(int fd);
    void onDisconnected(int fd);
    void onCall(int fd, const vrn::scwire::Call& call);
    // One simulator frame: movement, frame event, per-second answers.
    void tick(double seconds);

    // Control side.
    nlohmann::json state();
    nlohmann::json objects();
    nlohmann::json calls();
    nlohmann::json history(double since, std::optional<std::uint32_t> id);
    // Throws std::invalid_argument for a stand the scenario airport does not have.
    void moveUser(const nlohmann::json& body);
    void sendFlightLoaded(const std::string& file);
    void sendFileName(const std::string& file);
    void setPaused(bool paused);
    void sendQuit();
    void refuseNextCall(const std::string& function);
    void sendException(DWORD exception, DWORD sendId, DWORD index);
    std::uint32_t spawnForeign(const std::string& tail, double lat, double lon, double altFt, bool onGround,
                               double airspeed);
    void sendFrames(int count);
    std::uint32_t lastCreateSendId();
    bool clientConnected();

    std::atomic<bool> quit{false};

private:
    void send(const std::vector<std::uint8_t>& frame);
    void sendEvent(DWORD eventId, DWORD data);
    void sendSystemEvent(const std::string& name, DWORD data);
    void sendData(DWORD recvId, DWORD requestId, DWORD objectId, DWORD defineId,
                  const std::vector<std::uint8_t>& block, DWORD entry, DWORD outOf);
    std::vector<std::uint8_t> dataBlock(DWORD defineId, const SimObject& object);
    // Applies a data write; gives the values written and whether it moved the object.
    nlohmann::json applyData(DWORD defineId, SimObject& object, const std::vector<std::uint8_t>& block,
                             bool& moved);
    void answerRequest(DWORD requestId, DWORD defineId, DWORD objectId);
    void exception(DWORD exception, DWORD sendId, DWORD index);
    SimObject* object(DWORD id);
    void announce(SimObject& object);
    double heightAboveGround(const SimObject& object) const;
    bool touchesGround(double altFt) const;
    double seconds() const; // since the simulator started
    void handleCall(const vrn::scwire::Call& call, nlohmann::json& logged);
    void parkUserOn(const std::string& stand);
    void removeObject(std::map<std::uint32_t, SimObject>::iterator it);

    std::mutex mutex_;
    Options options_;
    std::set<std::string> installedTitles_;
    int clientFd_ = -1;
    std::string clientName_;
    bool paused_ = false;
    std::map<std::string, DWORD> subscriptions_; // system event name -> client event id
    std::map<DWORD, std::vector<Variable>> definitions_;
    std::map<DWORD, std::string> clientEvents_; // client event id -> simulator event name
    struct PeriodicRequest {
        DWORD requestId;
        DWORD defineId;
        DWORD objectId;
    };
    std::vector<PeriodicRequest> perSecond_;
    double secondClock_ = 0;
    SimObject user_;
    double userSpeedKts_ = 0;
    std::map<std::uint32_t, SimObject> objects_;
    std::uint32_t nextObjectId_ = 0;
    CallLog callLog_;
    std::uint32_t lastCreateSendId_ = 0;
    History history_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

} // namespace vsim
