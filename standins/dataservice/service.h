// The data-service stand-in's behaviour: sessions, pacing, statuses, answers, fault modes, the
// scenario clock and the request log. Independent of the HTTP server, so that it can be read
// on its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scenario.h"

namespace vds {

// How one endpoint misbehaves; count < 0: until cleared.
struct Fault {
    int status = 0;    // answer {"status": N, "message": ...}
    int delayMs = 0;   // answer late
    std::string body;  // "broken", "empty" or a literal body
    bool drop = false; // close the connection in the middle of the answer
    bool hang = false; // never answer (until the fault is cleared or the server stops)
    int count = -1;
};

struct Answer {
    std::string body;
    bool drop = false;
};

struct Options {
    ScenarioAirport airport;
    uint32_t seed = 1;
    std::vector<std::string> replayFiles; // captured answers served in place of the generated scenario
    bool replayParkedAsRecorded = false;  // else a parked answer's aircraft stand on the scenario stands
    std::set<std::string> keys;           // empty: every non-empty key is a license
    std::set<std::string> expiredKeys;    // login answered with 402
    std::set<std::string> limitedKeys;    // logs in, but traffic is answered with 403
    int rrl = 2000;
    int wrrl = 2000;
    double sessionExpirySeconds = 120.0;
    bool pacing = true;
    // Seconds of a steady clock, which moves the scenario clock and paces the requests; empty: the
    // real one. A test holds it still, so that only its "clock" controls move the scenario.
    std::function<double()> steadySeconds;
};

class Service {
public:
    explicit Service(Options options);

    // One request of the /v4 API: path without "/v4/", the decoded form fields.
    Answer handle(const std::string& endpoint, const std::map<std::string, std::string>& form,
                  bool gzipAsked);
    // The control endpoint: "fault", "clear", "clock", "config", "expire", "log", "state",
    // "flights", "silence", "pin". Throws std::invalid_argument for a request it cannot carry out.
    nlohmann::json control(const std::string& what, const nlohmann::json& body);
    // Ends every hanging or delayed answer (server shutdown).
    void shutdown();

private:
    struct Session {
        std::string key;
        double lastUse = 0.0;
        double lastTraffic = -1e18;
        double lastMetar = -1e18;
        double lastWeather = -1e18;
    };

    double nowLocked() const;
    double steadySeconds() const;
    Session* sessionLocked(const std::map<std::string, std::string>& form);
    bool takeFaultLocked(const std::string& endpoint, Fault& fault);
    void expireLocked();
    nlohmann::ordered_json statusAnswer(int status, const std::string& message) const;
    nlohmann::ordered_json auth(const std::map<std::string, std::string>& form);
    nlohmann::ordered_json deauth(const std::map<std::string, std::string>& form);
    nlohmann::ordered_json traffic(const std::map<std::string, std::string>& form);
    nlohmann::ordered_json nearestMetar(const std::map<std::string, std::string>& form);
    nlohmann::ordered_json weather(const std::map<std::string, std::string>& form);
    nlohmann::ordered_json itemsInBox(double t, double top, double bottom, double left, double right) const;
    // Waits ms unless shut down; false when shut down (lock held on entry and exit).
    bool waitLocked(std::unique_lock<std::mutex>& lock, int ms);

    Options options_;
    std::unique_ptr<TrafficSource> source_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool shuttingDown_ = false;
    double startSteady_;
    double startEpoch_;
    double clockShift_ = 0.0;
    nlohmann::json qnh_ = 1013;
    std::map<std::string, Session> sessions_; // by GUID
    std::map<std::string, Fault> faults_;     // by endpoint
    uint64_t faultGeneration_ = 0;            // counts changes of the faults
    std::map<std::string, double> silenced_;  // hex -> scenario time from which it is not reported
    std::vector<nlohmann::json> log_;
    uint64_t guidCounter_ = 0;
};

} // namespace vds
