// vorn-simulator: a simulated flight simulator that the program reaches through its SimConnect
// layer, with a JSON control and inspection endpoint for tests.
//
//   vorn-simulator [--port N] [--control-port N] [--name KittyHawk|SunRise] [--titles FILE]
//                  [--field-elevation FT] [--frame-ms MS] [--wait-start] [--user-id N]
//                  [--user LAT,LON] [--user-state parked|taxiing|flying] [--user-title T]
//                  [--user-model M] [--user-stand ID] [--foreign TAIL,TAIL,...]
//
// --user-stand parks the user aircraft on that stand of the scenario airport ("A5"), nose along
// the stand's heading.
//
// Prints "simconnect-port N" and "control-port N" on stdout once both are bound (port 0 or no
// option: a free port). Until started (at once, or POST /start with --wait-start) the simulator
// port refuses connections, as while the simulator is not running. The installed titles are read
// from a list file, one title per line (vorn-fixtures writes "installed_titles.txt").
//
// Control endpoint (JSON over HTTP on loopback):
//   GET  /state /objects /calls     the simulator (with mapRangeNm, the range at which /map holds
//                                   every object), its objects (id, title, tail, lat, lon, altFt,
//                                   pitch, bank, heading (radians), onGround, released, foreign,
//                                   announced, rangeAnswers, freezes, lights, controls, flightPlan
//                                   (the path named in AISetAircraftFlightPlan), plan ({parsed:
//                                   true, type, departure, destination} read from that file, or
//                                   {parsed: false, error}; null before any)) and the calls received
//                                   in the last two minutes (at most the last 100000), each with
//                                   its time t
//   GET  /history[?since=S][&id=N]  every object created, removed ones for ten minutes after their
//                                   removal: [{id, title, tail, foreign, created, removed (null
//                                   while it exists), positions: [{t, lat, lon, altFt, pitch, bank,
//                                   heading (radians), onGround, speed}] (its position writes, at
//                                   most ten a second, the latest always kept), events: [{t, event,
//                                   data}] (client events), data: [{t, values: {variable: number}}]
//                                   (other data writes), flightPlan, plan (as on /objects)}]; t in
//                                   seconds since the simulator started; positions, events and data
//                                   of the last ten minutes; since S: entries from S on
//
// A client's AI objects are removed (with "ObjectRemoved") when its connection closes, as the
// simulator does; the simulator's own traffic stays.
//
// An object is on the ground while its altitude is at most the field elevation + the static CG
// height (6.25 ft) + 1 ft; its height above ground is always the altitude less the field.
//   POST /start                     start listening (with --wait-start)
//   GET  /map                       a page (HTML and a canvas, nothing from outside) that polls
//                                   /state and /objects and draws every object around the user
//                                   aircraft: live, static (tail ending "*") and the simulator's
//                                   own apart, tail and title on hover, range rings with their
//                                   distances; it holds every object until the wheel zooms (a
//                                   double-click holds every object again)
//   POST /user {lat, lon, altFt, headingDeg, groundSpeed, onGround, state, title, model, stand}
//                                   stand: park on that stand of the scenario airport (400 for
//                                   one it does not have); lat, lon or state leave the stand.
//                                   Answers the user as /state shows it (with "stand", "" when
//                                   not on one)
//   POST /flight-loaded  /filename {file}  /pause  /resume  /frames {count}
//   POST /quit {stay}               send the quit message and drop the client; the stand-in
//                                   ends too, unless stay is true: then it lives on (control
//                                   port, listener, its own traffic), so that what the client
//                                   does after the quit can be watched
//   POST /fail {call}               refuse the next call of that SimConnect function
//   POST /exception {exception, sendId, index}
//   POST /foreign {tail, lat, lon, altFt, onGround, airspeed}   traffic of the simulator's own
#include "world.h"

#include "fixtures/common/scenario_stands.h"
#include "map_page.h"

#include "platform/simconnect/sc_wire.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::atomic<bool> stopSignal{false};

void onSignal(int) {
    stopSignal = true;
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (!item.empty()) {
            out.push_back(item);
        }
    }
    return out;
}

int bindLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int boundPort(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

void serveClient(vsim::World& world, int fd) {
    world.onConnected(fd);
    vrn::scwire::FrameBuffer in;
    std::uint8_t buffer[16384];
    while (!world.quit) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        in.append(buffer, static_cast<std::size_t>(n));
        while (auto payload = in.next()) {
            if (auto call = vrn::scwire::gf_decodeCall(*payload)) {
                world.onCall(fd, *call);
            }
        }
        if (in.broken()) {
            break;
        }
    }
    world.onDisconnected(fd);
    ::close(fd);
}

nlohmann::json bodyOf(const httplib::Request& req) {
    if (req.body.empty()) {
        return nlohmann::json::object();
    }
    auto parsed = nlohmann::json::parse(req.body, nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::json::object();
}

} // namespace

int main(int argc, char** argv) {
    vsim::Options options;
    int simPort = 0;
    int controlPort = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "missing value for " << arg << "\n";
                std::exit(2);
            }
            return argv[++i];
        };
        try {
            if (arg == "--port") {
                simPort = std::stoi(value());
            } else if (arg == "--control-port") {
                controlPort = std::stoi(value());
            } else if (arg == "--name") {
                options.name = value();
            } else if (arg == "--titles") {
                options.titlesFile = value();
            } else if (arg == "--field-elevation") {
                options.fieldElevationFt = std::stod(value());
            } else if (arg == "--frame-ms") {
                options.frameMs = std::stoi(value());
            } else if (arg == "--wait-start") {
                options.waitForStart = true;
            } else if (arg == "--user-id") {
                options.userObjectId = static_cast<std::uint32_t>(std::stoul(value()));
            } else if (arg == "--user") {
                const auto parts = splitList(value());
                if (parts.size() != 2) {
                    throw std::invalid_argument("--user LAT,LON");
                }
                options.userLat = std::stod(parts[0]);
                options.userLon = std::stod(parts[1]);
            } else if (arg == "--user-state") {
                options.userState = value();
            } else if (arg == "--user-title") {
                options.userTitle = value();
            } else if (arg == "--user-model") {
                options.userModel = value();
            } else if (arg == "--user-stand") {
                options.userStand = value();
                if (vfx::gf_findScenarioStand(options.userStand) == nullptr) {
                    throw std::invalid_argument("the scenario airport has no stand " + options.userStand);
                }
            } else if (arg == "--foreign") {
                options.foreignTails = splitList(value());
            } else {
                std::cerr << "unknown option " << arg << "\n";
                return 2;
            }
        } catch (const std::exception& e) {
            std::cerr << "bad value for " << arg << ": " << e.what() << "\n";
            return 2;
        }
    }

    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGPIPE, SIG_IGN);

    const int listener = bindLoopback(simPort);
    if (listener < 0) {
        std::cerr << "cannot bind the simulator port\n";
        return 1;
    }
    vsim::World world(options);
    std::atomic<bool> listening{false};
    auto startListening = [&] {
        if (!listening.exchange(true)) {
            ::listen(listener, 4);
        }
    };

    httplib::Server control;
    auto reply = [](httplib::Response& res, const nlohmann::json& j) {
        res.set_content(j.dump(), "application/json");
    };
    control.Get("/state",
                [&](const httplib::Request&, httplib::Response& res) { reply(res, world.state()); });
    control.Get("/objects",
                [&](const httplib::Request&, httplib::Response& res) { reply(res, world.objects()); });
    control.Get("/calls",
                [&](const httplib::Request&, httplib::Response& res) { reply(res, world.calls()); });
    control.Get("/history", [&](const httplib::Request& req, httplib::Response& res) {
        try {
            const double since = req.has_param("since") ? std::stod(req.get_param_value("since")) : 0.0;
            std::optional<std::uint32_t> id;
            if (req.has_param("id")) {
                id = static_cast<std::uint32_t>(std::stoul(req.get_param_value("id")));
            }
            reply(res, world.history(since, id));
        } catch (const std::exception&) {
            res.status = 400;
            reply(res, {{"error", "since and id are numbers"}});
        }
    });
    control.Post("/start", [&](const httplib::Request&, httplib::Response& res) {
        startListening();
        reply(res, {{"started", true}});
    });
    control.Post("/user", [&](const httplib::Request& req, httplib::Response& res) {
        try {
            world.moveUser(bodyOf(req));
        } catch (const std::exception& e) {
            res.status = 400;
            reply(res, {{"error", e.what()}});
            return;
        }
        reply(res, world.state()["user"]);
    });
    control.Get("/map", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(vsim::kMapPage, "text/html; charset=utf-8");
    });
    control.Post("/flight-loaded", [&](const httplib::Request& req, httplib::Response& res) {
        world.sendFlightLoaded(bodyOf(req).value("file", ""));
        reply(res, {{"sent", true}});
    });
    control.Post("/filename", [&](const httplib::Request& req, httplib::Response& res) {
        world.sendFileName(bodyOf(req).value("file", "flights\\other.FLT"));
        reply(res, {{"sent", true}});
    });
    control.Post("/pause", [&](const httplib::Request&, httplib::Response& res) {
        world.setPaused(true);
        reply(res, {{"paused", true}});
    });
    control.Post("/resume", [&](const httplib::Request&, httplib::Response& res) {
        world.setPaused(false);
        reply(res, {{"paused", false}});
    });
    control.Post("/frames", [&](const httplib::Request& req, httplib::Response& res) {
        world.sendFrames(bodyOf(req).value("count", 1));
        reply(res, {{"sent", true}});
    });
    control.Post("/fail", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string call = bodyOf(req).value("call", "");
        if (!vrn::scwire::gf_functionByName(call)) {
            res.status = 400;
            reply(res, {{"error", "unknown call"}});
            return;
        }
        world.refuseNextCall(call);
        reply(res, {{"refused", call}});
    });
    control.Post("/exception", [&](const httplib::Request& req, httplib::Response& res) {
        const auto body = bodyOf(req);
        world.sendException(body.value("exception", 0u), body.value("sendId", 0u), body.value("index", 0u));
        reply(res, {{"sent", true}});
    });
    control.Post("/foreign", [&](const httplib::Request& req, httplib::Response& res) {
        const auto body = bodyOf(req);
        const auto user = world.state()["user"];
        const auto id =
            world.spawnForeign(body.value("tail", "AS-GEN"), body.value("lat", user["lat"].get<double>()),
                               body.value("lon", user["lon"].get<double>()), body.value("altFt", 0.0),
                               body.value("onGround", true), body.value("airspeed", 0.0));
        reply(res, {{"id", id}});
    });
    control.Post("/quit", [&](const httplib::Request& req, httplib::Response& res) {
        const bool stay = bodyOf(req).value("stay", false);
        world.sendQuit();
        if (!stay) {
            world.quit = true;
        }
        reply(res, {{"quit", true}, {"stay", stay}});
    });

    if (controlPort == 0) {
        controlPort = control.bind_to_any_port("127.0.0.1");
    } else if (!control.bind_to_port("127.0.0.1", controlPort)) {
        controlPort = -1;
    }
    if (controlPort <= 0) {
        std::cerr << "cannot bind the control port\n";
        return 1;
    }
    std::thread controlThread([&] { control.listen_after_bind(); });

    if (!options.waitForStart) {
        startListening();
    }
    std::printf("simconnect-port %d\ncontrol-port %d\n", boundPort(listener), controlPort);
    std::fflush(stdout);

    std::thread acceptThread([&] {
        while (!world.quit && !stopSignal) {
            if (!listening) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            timeval tv{2, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            std::thread(serveClient, std::ref(world), fd).detach();
        }
    });

    const int tickMs = options.frameMs > 0 ? options.frameMs : 20;
    auto next = std::chrono::steady_clock::now();
    while (!world.quit && !stopSignal) {
        next += std::chrono::milliseconds(tickMs);
        std::this_thread::sleep_until(next);
        world.tick(tickMs / 1000.0);
    }
    if (stopSignal) {
        world.sendQuit();
        world.quit = true;
    }
    control.stop();
    controlThread.join();
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    acceptThread.detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0;
}
