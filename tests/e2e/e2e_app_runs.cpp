// The program as a user runs it: the stand-ins and vorn as child processes in a run folder of
// their own, every wait bounded.
#include "e2e_app_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#ifdef VORN_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "../platform/xvfb_support.h"
#endif

namespace vrn::e2e {
namespace {

using namespace std::chrono_literals;

class RunE2e : public AppWorld {
protected:
    void SetUp() override { startWorld(); }
    void TearDown() override {
        vorns_.clear();
        stopWorld();
    }

    Child& startVorn(std::vector<std::string> extraArgs = {}) {
        std::vector<std::string> args{kBin + "/vorn"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        std::vector<std::string> env;
        for (const auto& [key, value] : vornEnvironment())
            env.push_back(key + "=" + value);
        vorns_.push_back(std::make_unique<Child>(
            args, root_ / ("vorn" + std::to_string(vorns_.size()) + ".out"), env, world_ / "program"));
        return *vorns_.back();
    }

    // What the latest vorn wrote to its standard output and error.
    std::string terminal() const {
        return gf_read(root_ / ("vorn" + std::to_string(vorns_.size() - 1) + ".out"));
    }

    std::vector<std::unique_ptr<Child>> vorns_;
};

// A loopback port that nothing listens on: a data service that cannot be reached.
int lf_closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    return bound ? ntohs(address.sin_port) : 9;
}

TEST_F(RunE2e, SteadyStateHeadlessEndsInOrderOnSigterm) {
    Child& vorn = startVorn();
    ASSERT_TRUE(logHas("Traffic Reader connected", 90s)) << log();
    // A second instance leaves at once with -1.
    Child& second = startVorn();
    EXPECT_EQ(second.waitExit(20s), 255);

    vorn.signal(SIGTERM);
    EXPECT_EQ(vorn.waitExit(30s), 0) << log();
    const std::string text = log();
    EXPECT_NE(text.find("Exiting: USER CLOSED SIM"), std::string::npos);
    EXPECT_NE(text.find("Deauthenticated"), std::string::npos);
    EXPECT_TRUE(fs::exists(parametersPath()));
    // No temporary file is left beside the settings.
    for (const auto& entry : fs::directory_iterator(parametersPath().parent_path()))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(RunE2e, SimulatorKeepsNoObjectOfVornAfterItsEnd) {
    const auto vornObjects = [&] {
        std::size_t n = 0;
        for (const auto& object : objects())
            if (!object.value("foreign", false))
                ++n;
        return n;
    };
    Child& vorn = startVorn();
    ASSERT_TRUE(logHas("Traffic Reader connected", 90s)) << log();
    ASSERT_TRUE(gf_waitFor([&] { return vornObjects() > 0; }, 200s)) << "no aircraft of vorn's appeared";
    vorn.signal(SIGTERM);
    ASSERT_EQ(vorn.waitExit(30s), 0) << log();
    EXPECT_TRUE(gf_waitFor([&] { return vornObjects() == 0; }, 10s)) << objects().dump();
}

TEST_F(RunE2e, ProductionModeEndsAfterLoadingWithoutALogin) {
    Child& vorn = startVorn({"--production"});
    EXPECT_EQ(vorn.waitExit(90s), 0) << log();
    const std::string text = log();
    EXPECT_NE(text.find("Exiting: USER CLOSED SIM"), std::string::npos);
    EXPECT_EQ(text.find("Authenticated"), std::string::npos);
}

TEST_F(RunE2e, ReaderErrorRestartsWithoutUpdaterAndScans) {
    Child& vorn = startVorn();
    ASSERT_TRUE(logHas("Traffic Reader connected", 90s)) << log();
    const std::size_t versionLists = versionListRequests();
    service("expire");
    ASSERT_TRUE(logHas("Restarting after 15 seconds", 30s)) << log();
    ASSERT_TRUE(gf_waitFor([&] { return count("Traffic Reader connected") >= 2; }, 60s)) << log();
    EXPECT_EQ(versionListRequests(), versionLists) << "a restart skips the updater";
    const std::string settings = gf_read(parametersPath());
    EXPECT_NE(settings.find(R"(name="SCAN_LIVERIES" value="false")"), std::string::npos);
    EXPECT_NE(settings.find(R"(name="SCAN_AIRPORTS" value="false")"), std::string::npos);
    vorn.signal(SIGTERM);
    EXPECT_EQ(vorn.waitExit(30s), 0) << log();
}

TEST_F(RunE2e, SimConnectErrorRestartsAfterNineSeconds) {
    Child& vorn = startVorn();
    ASSERT_TRUE(logHas("Traffic Reader connected", 90s)) << log();
    simulator("/fail", {{"call", "SimConnect_RequestDataOnSimObjectType"}});
    ASSERT_TRUE(logHas("Exiting: SIMCONNECT ERROR", 30s)) << log();
    EXPECT_TRUE(logHas("Restarting after 9 seconds", 10s));
    ASSERT_TRUE(gf_waitFor([&] { return count("Traffic Reader connected") >= 2; }, 60s)) << log();
    vorn.signal(SIGTERM);
    EXPECT_EQ(vorn.waitExit(30s), 0) << log();
}

TEST_F(RunE2e, NewFlightShowsItsTextAndEnds) {
    Child& vorn = startVorn();
    ASSERT_TRUE(logHas("Traffic Reader connected", 90s)) << log();
    const std::string user = scenario_["USER_POSITION"];
    const double lat = std::stod(user.substr(0, user.find(','))) + 20.0 / 60.0;
    simulator("/user", {{"lat", lat}, {"lon", std::stod(user.substr(user.find(',') + 1))}});
    EXPECT_TRUE(logHas("New flight detected, VORN will close, please restart manually ...", 30s)) << log();
    EXPECT_EQ(vorn.waitExit(30s), 0) << log();
    EXPECT_NE(log().find("Exiting: NEW FLIGHT"), std::string::npos);
}

TEST_F(RunE2e, ServiceThatHangsStillLetsACloseEndInOrder) {
    Child& vorn = startVorn();
    ASSERT_TRUE(logHas("Traffic Reader connected", 90s)) << log();
    service("fault", {{"endpoint", "traffic"}, {"hang", true}});
    std::this_thread::sleep_for(3s);
    vorn.signal(SIGTERM);
    EXPECT_EQ(vorn.waitExit(15s), 0) << log();
    EXPECT_NE(log().find("Exiting: USER CLOSED SIM"), std::string::npos);
}

TEST_F(RunE2e, RefusedKeyKeepsTheErrorUntilTheUserCloses) {
    env_["VORN_SERVICE_KEY"] = "refused-key";
    Child& vorn = startVorn();
    ASSERT_TRUE(logHas("Exiting: SYSTEM ERROR", 90s)) << log();
    EXPECT_FALSE(vorn.waitExit(3s).has_value()) << "the error waits for the user";
    vorn.signal(SIGTERM);
    EXPECT_EQ(vorn.waitExit(30s), 0) << log();
    EXPECT_NE(log().find("User closed VORN"), std::string::npos);
    // Without a display the terminal is told what the status line said, and why the run ended.
    const std::string told = terminal();
    EXPECT_NE(told.find("VORN: Error 404: RT did not recognize your license"), std::string::npos) << told;
    EXPECT_NE(told.find("VORN: Exiting: SYSTEM ERROR"), std::string::npos) << told;
    EXPECT_EQ(told.find("e2e-key"), std::string::npos);
}

// The service is down: every run fails its login and restarts after its countdown. A close ends
// the program whenever it comes.
TEST_F(RunE2e, UnreachableServiceEndsOnSigtermWhileLoggingInAndDuringTheCountdown) {
    env_["VORN_SERVICE_URL"] = "http://127.0.0.1:" + std::to_string(lf_closedPort());
    for (const bool inCountdown : {false, true}) {
        SCOPED_TRACE(inCountdown ? "during the countdown" : "while logging in");
        Child& vorn = startVorn();
        ASSERT_TRUE(
            logHas(inCountdown ? "Restarting after 15 seconds" : "The Authenticater has stopped", 120s))
            << log();
        vorn.signal(SIGTERM);
        EXPECT_EQ(vorn.waitExit(30s), 0) << log();
        const std::string text = log();
        EXPECT_EQ(count("Exiting:"), 1u) << text;
        EXPECT_NE(text.find("Exiting: READER ERROR"), std::string::npos) << text;
        EXPECT_NE(text.find("User closed VORN"), std::string::npos) << text;
        const std::string told = terminal();
        EXPECT_NE(told.find("VORN: Exiting: READER ERROR"), std::string::npos) << told;
        EXPECT_NE(told.find("VORN: User closed VORN"), std::string::npos) << told;
        if (inCountdown) {
            EXPECT_NE(told.find("VORN: Restarting after 15 seconds"), std::string::npos) << told;
        }
    }
}

TEST_F(RunE2e, NewVersionPreparesTheInstallerAndEnds) {
    // The server now offers a newer program.
    Child fixtures({kBin + "/vorn-fixtures", "downloads", (world_ / "downloads").string(), "--plain",
                    (root_ / "world" / "refdata").string(), "--msfs", "11.10.9"},
                   root_ / "downloads-fixture.out");
    ASSERT_EQ(fixtures.waitExit(60s), 0) << gf_read(root_ / "downloads-fixture.out");
    Child& vorn = startVorn();
    EXPECT_EQ(vorn.waitExit(120s), 0) << log();
    EXPECT_NE(log().find("Exiting: NEW VERSION"), std::string::npos) << log();
    const fs::path newVersion = world_ / "program" / "new_version";
    EXPECT_TRUE(fs::exists(newVersion / "install_new_version.exe"));
    EXPECT_TRUE(fs::exists(newVersion / "README.txt"));
    EXPECT_NE(gf_read(parametersPath()).find(R"(name="SCAN_LIVERIES" value="true")"), std::string::npos)
        << "the livery scan waits for the new version's first start";
}

#ifdef VORN_HAVE_X11
// The top-level window named title on the display, or 0.
Window lf_findWindow(Display* display, const std::string& title) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count) == 0)
        return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
            if (title == name)
                found = children[i];
            XFree(name);
        }
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

// What a window manager sends when the user closes a window.
bool lf_sendDeleteWindow(const std::string& displayName, const std::string& title) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr)
        return false;
    const Window window = lf_findWindow(display, title);
    if (window != 0) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    }
    XCloseDisplay(display);
    return window != 0;
}

// A failed request (a window not yet mapped, a point off the screen) is an answer of nothing,
// never the end of the test process.
int lf_ignoreXError(Display*, XErrorEvent*) {
    return 0;
}

// The colour (0xRRGGBB) of one point of the window named title, or nothing.
std::optional<unsigned long> lf_pixelOf(const std::string& displayName, const std::string& title, int x,
                                        int y) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr)
        return std::nullopt;
    XSetErrorHandler(lf_ignoreXError);
    std::optional<unsigned long> colour;
    if (const Window window = lf_findWindow(display, title); window != 0) {
        if (XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap)) {
            colour = XGetPixel(image, 0, 0) & 0xFFFFFF;
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return colour;
}

TEST_F(RunE2e, SteadyStateWithItsWindowUntilTheWindowManagerCloses) {
    const std::string display = vrn::testing::XvfbServer::instance().display();
    if (display.empty())
        GTEST_SKIP() << "no Xvfb here";
    env_["DISPLAY"] = display;
    Child& vorn = startVorn();
    ASSERT_TRUE(logHas("Traffic Reader connected", 90s)) << log();
    // Live aircraft of the scenario appear in the simulator.
    EXPECT_TRUE(gf_waitFor(
        [&] {
            for (const auto& object : objects())
                if (!object.value("foreign", false))
                    return true;
            return false;
        },
        200s))
        << objects().dump();
    ASSERT_TRUE(lf_sendDeleteWindow(display, "VORN"));
    EXPECT_EQ(vorn.waitExit(30s), 0) << log();
    const std::string text = log();
    EXPECT_NE(text.find("Exiting: USER CLOSED SIM"), std::string::npos);
    EXPECT_NE(text.find("Deauthenticated"), std::string::npos);
}

// The simulator quits and lives on: the Sim box leaves green, the run neither ends, restarts nor
// connects again while it waits, and a close still ends it in order.
TEST_F(RunE2e, SimQuitLeavesTheRunWaitingUntilTheUserCloses) {
    const std::string display = vrn::testing::XvfbServer::instance().display();
    if (display.empty())
        GTEST_SKIP() << "no Xvfb here";
    env_["DISPLAY"] = display;
    // A point of the Sim box below its label: green while a flight runs, yellow while the
    // simulator is known but runs none.
    constexpr int kSimBoxX = 411, kSimBoxY = 100;
    constexpr unsigned long kGreen = 0x32CD32, kYellow = 0xFFFF00;
    std::optional<unsigned long> simBox;
    const auto simBoxIs = [&](unsigned long colour) {
        simBox = lf_pixelOf(display, "VORN", kSimBoxX, kSimBoxY);
        return simBox == colour;
    };
    const auto seen = [&] {
        std::ostringstream out;
        out << "Sim box " << std::hex << simBox.value_or(0) << "\n--- simulator state\n"
            << simulatorState().dump() << "\n--- log\n"
            << log();
        return out.str();
    };
    Child& vorn = startVorn();
    ASSERT_TRUE(logHas("Traffic Reader connected", 90s)) << log();
    ASSERT_TRUE(gf_waitFor([&] { return simBoxIs(kGreen); }, 60s)) << seen();

    ASSERT_EQ(simulator("/quit", {{"stay", true}}).value("stay", false), true);
    EXPECT_TRUE(gf_waitFor([&] { return simBoxIs(kYellow); }, 60s)) << seen();

    // The run waits: watched for a while, nothing ends it and it does not connect again.
    EXPECT_FALSE(vorn.waitExit(10s).has_value()) << seen();
    EXPECT_FALSE(simulatorState().value("connected", true)) << seen();

    vorn.signal(SIGTERM);
    EXPECT_EQ(vorn.waitExit(30s), 0) << log();
    // The log is complete once the program has ended: one closing down, the user's.
    const std::string text = log();
    EXPECT_NE(text.find("Flight not running"), std::string::npos) << text;
    EXPECT_EQ(text.find("Flight resumed"), std::string::npos) << text;
    EXPECT_EQ(count("Exiting:"), 1u) << text;
    EXPECT_NE(text.find("Exiting: USER CLOSED SIM"), std::string::npos) << text;
    EXPECT_NE(text.find("Deauthenticated"), std::string::npos) << text;
}
#endif

} // namespace
} // namespace vrn::e2e
