// vorn-dataservice: a stand-in of the live-traffic data service (API version 4) on loopback.
//
//   vorn-dataservice [--port N] [--seed N] [--replay answer.json]... [--replay-parked-as-recorded]
//                    [--keys k1,k2]
//                    [--expired-keys k3] [--limited-keys k4]
//                    [--airport ICAO --lat D --lon D --elevation FT] [--rrl MS] [--wrrl MS]
//                    [--session-expiry S] [--no-pacing]
//
// Prints "service-port N" on stdout once it listens (port 0 or none: a free one), the format of
// every stand-in.
//
// --replay serves captured answers (recorded from the real service) in place of the generated
// scenario, moved forward in time: a live traffic answer, a buffered one (as its snapshots,
// buffer_0 first, then moved on) and a parked one (its youngest report made at the start, each
// keeping its age; its aircraft on the scenario airport's stands in their order, unless
// --replay-parked-as-recorded keeps their positions and stand names). Give one of each kind at
// most; a parked answer given alone stands beside the generated traffic (and can then be replaced
// like the generated parked aircraft). A file it cannot replay ends the start with exit code 1
// and a line on stderr naming it.
//
// Control endpoint (POST or GET /control/NAME, a JSON body; a request it cannot carry out is
// answered 400 {"error": text}). Every answer but "flights" and "log" is the state: {now
// (scenario time, seconds since 1970), sessions, airport: {icao, iata (as its routes name it:
// the fixtures' served airports' code, "null" for one without), lat, lon, elevation}}.
//   fault {endpoint, status, delayMs, body ("broken", "empty" or literal), drop, hang, count}
//         endpoint: auth, deauth, traffic, buffer (buffered loads), parkedtraffic, nearestmetar,
//         weather; count -1 (default): until cleared
//   clear                      ends every fault
//   clock {advance S | set EPOCH}   moves the scenario clock
//   config {rrl, wrrl, sessionExpiry, pacing, qnh}
//   expire                     ends every session
//   log {clear}                -> {requests: [{seq, endpoint, querytype, params (no key, no GUID),
//                                hasGuid, hasLicense, gzip, status, fault}]}
//   state
//   flights                    -> {flights: [{hex, callsign, airline, type, registration, origin,
//                                destination, kind (departure, arrival, overflight, taxi,
//                                scripted), period (seconds between repeats; null: played once),
//                                active, points: [{t (scenario time it is reached in the cycle
//                                under way, or the next one), offset (seconds into the track), lat,
//                                lon, altFt, gs, onGround, label ("stand", "pushback", "holding
//                                point", "line up", "takeoff roll", "liftoff", "gate", "threshold",
//                                "touchdown", "runway exit" or "")}]}]}
//   script {hex, callsign, registration, type, origin, destination (raw texts, "null" when
//          absent), squawk, source, category, age (seconds the reports are old, 0), stay (false),
//          points: [{t (seconds from now), lat, lon, altFt (absent: on the ground at the field
//          elevation), onGround, gs (absent: the speed that reaches the point in time), label}]}
//                              -> {flight: its entry as flights lists it (kind "scripted", period
//                              null)}; played once; after its last point it is no longer reported,
//                              unless stay keeps reporting it standing there; the same hex
//                              replaces the earlier one
//          fromParked HEX: a parked aircraft starting in the live feed: its hex, registration,
//          type and callsign, and its position as the only point, unless the body gives them
//   parked [{parked: [{hex, stand ("A7" or "EDDL_A7"; another name needs lat and lon), lat, lon,
//          type, registration, callsign ("null" when absent), age (half-hours, 0)}]}]
//                              replaces the parked aircraft when a list is given; -> {parked:
//                              [{hex, stand, lat, lon, type, registration, callsign, age
//                              (half-hours now), time (report time)}]}. The generated scenario
//                              parks aircraft of the fixture registrations with liveries, one of
//                              them ("EDDL_R1", just reported) 120 m from every stand
//   silence {hex, since (seconds before now, 0)}   that aircraft is not reported from then on
//   pin {hex, at}              plays a flight's track from `at` seconds into it, from now
//                              (a silenced one is reported again)
#include <csignal>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "service.h"

namespace {

int lf_usage() {
    std::cerr
        << "usage: vorn-dataservice [--port N] [--seed N] [--replay FILE]... [--replay-parked-as-recorded] "
           "[--keys K1,K2] [--expired-keys K] "
           "[--limited-keys K] [--airport ICAO --lat D --lon D --elevation FT] [--rrl MS] [--wrrl MS] "
           "[--session-expiry S] [--no-pacing]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    vds::Options options;
    int port = 0;
    try {
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            auto next = [&]() -> std::string {
                if (i + 1 >= argc) {
                    throw std::invalid_argument(a);
                }
                return argv[++i];
            };
            if (a == "--port") {
                port = std::stoi(next());
            } else if (a == "--seed") {
                options.seed = static_cast<uint32_t>(std::stoul(next()));
            } else if (a == "--replay") {
                options.replayFiles.push_back(next());
            } else if (a == "--replay-parked-as-recorded") {
                options.replayParkedAsRecorded = true;
            } else if (a == "--keys") {
                std::stringstream list(next());
                for (std::string key; std::getline(list, key, ',');) {
                    options.keys.insert(key);
                }
            } else if (a == "--expired-keys" || a == "--limited-keys") {
                std::stringstream list(next());
                auto& target = a == "--expired-keys" ? options.expiredKeys : options.limitedKeys;
                for (std::string key; std::getline(list, key, ',');) {
                    target.insert(key);
                }
            } else if (a == "--airport") {
                options.airport.icao = next();
            } else if (a == "--lat") {
                options.airport.lat = std::stod(next());
            } else if (a == "--lon") {
                options.airport.lon = std::stod(next());
            } else if (a == "--elevation") {
                options.airport.elevationFt = std::stod(next());
            } else if (a == "--rrl") {
                options.rrl = std::stoi(next());
            } else if (a == "--wrrl") {
                options.wrrl = std::stoi(next());
            } else if (a == "--session-expiry") {
                options.sessionExpirySeconds = std::stod(next());
            } else if (a == "--no-pacing") {
                options.pacing = false;
            } else {
                return lf_usage();
            }
        }
    } catch (const std::exception&) {
        return lf_usage();
    }

    // Signals are taken by one thread, so that the server stops cleanly on SIGTERM and SIGINT.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::unique_ptr<vds::Service> service;
    try {
        service = std::make_unique<vds::Service>(options);
    } catch (const std::exception& e) {
        std::cerr << "vorn-dataservice: " << e.what() << "\n";
        return 1;
    }
    httplib::Server server;

    auto api = [&](const std::string& endpoint) {
        return [&, endpoint](const httplib::Request& req, httplib::Response& res) {
            std::map<std::string, std::string> form;
            for (const auto& [key, value] : req.params) {
                form[key] = value;
            }
            bool gzip = req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
            vds::Answer answer = service->handle(endpoint, form, gzip);
            if (answer.drop) {
                // Promise a body, send a few bytes of it and close the connection.
                res.set_content_provider(4096, "application/json",
                                         [](size_t, size_t, httplib::DataSink& sink) {
                                             sink.write("{\"status\"", 9);
                                             return false;
                                         });
                return;
            }
            res.set_content(answer.body, "application/json");
        };
    };
    for (const char* endpoint : {"auth", "deauth", "traffic", "nearestmetar", "weather"}) {
        server.Post(std::string("/v4/") + endpoint, api(endpoint));
    }
    auto control = [&](const httplib::Request& req, httplib::Response& res) {
        nlohmann::json body = nlohmann::json::object();
        if (!req.body.empty()) {
            body = nlohmann::json::parse(req.body, nullptr, false);
            if (body.is_discarded() || !body.is_object()) {
                res.status = 400;
                res.set_content(R"({"error":"body is no JSON object"})", "application/json");
                return;
            }
        }
        try {
            res.set_content(service->control(req.matches[1], body).dump(), "application/json");
        } catch (const std::exception& e) {
            res.status = 400;
            res.set_content(nlohmann::json{{"error", e.what()}}.dump(), "application/json");
        }
    };
    server.Post(R"(/control/(\w+))", control);
    server.Get(R"(/control/(\w+))", control);

    int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                          : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        std::cerr << "vorn-dataservice: cannot listen on port " << port << "\n";
        return 1;
    }
    std::cout << "service-port " << bound << std::endl;

    std::thread stopper([&] {
        int sig = 0;
        sigwait(&signals, &sig);
        service->shutdown();
        server.stop();
    });
    server.listen_after_bind();
    service->shutdown();
    // Wake the signal thread when the server ended on its own.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return 0;
}
