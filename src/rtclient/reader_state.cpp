// The two reader threads' bodies and exit guards, the Weather and Traffic indicators, the end
// of the readers at closing down and the reset of both clients between runs.
#include <thread>

#include <fmt/format.h>

#include "core/log.h"
#include "core/timeutil.h"
#include "rtclient/readers.h"

namespace vrn {

namespace {

// Chooses the log text from the status a reader ended with. 9999 is what a stopped reader returns,
// so an ordered end stays silent. A status that receive() never wrote is still 0 and takes the
// default branch: a traffic reader started with an empty guid logs "Traffic RT API error: 0".
void lf_logEndOfReader(const char* shortName, int status) {
    switch (status) {
    case 9999:
        break;
    case 401:
        gf_logWarning("re-authentication to RT API is needed, restart {}", "VORN");
        break;
    case 400:
        gf_logWarning("{} RT API: parameter fault", shortName);
        break;
    case 403:
        gf_logWarning("{} RT API: No data for this license type", shortName);
        break;
    default:
        gf_logWarning("{} RT API error: {}", shortName, status);
        break;
    }
}

// Runs when a reader's body ends, on every way out: shows the reader stopped, stops the other
// reader unless this one was stopped, reports the end, and only then marks it finished, so
// that closing down never passes a reader that is still winding up.
class ReaderExitGuard {
public:
    ReaderExitGuard(const char* name, bool traffic, CurlClient& self, CurlClient& other)
        : name_(name), traffic_(traffic), self_(self), other_(other) {}
    ReaderExitGuard(const ReaderExitGuard&) = delete;
    ReaderExitGuard& operator=(const ReaderExitGuard&) = delete;
    ~ReaderExitGuard() {
        // Destructors are noexcept by default, so an exception leaving here would terminate the
        // program. Swallowing it also lets control reach the store to finished below.
        try {
            RtEnvironment& env = gf_rtEnvironment();
            if (traffic_) {
                env.setTrafficIndicator(readerStopped);
            } else {
                env.setWeatherIndicator(readerStopped);
            }
            env.repaintStatusBand();
            // Any status but 9999 means this reader ended by itself, so the other one must not run
            // on alone. The traffic reader stopped this way returns 9999, so its own guard neither
            // stops its partner in turn nor reports a second error.
            if (status != 9999) {
                other_.requestStop();
                // The catch blocks of lf_runReader have already reported an exception; without
                // this test one failure would be reported twice.
                if (!exceptionReported) {
                    env.threadStoppedWithError(name_, status == 401);
                }
            }
        } catch (...) {
            // The end of a reader must not throw out of its thread.
        }
        // Stays the last statement and outside the try block: gf_stopReadersAndLogout polls this
        // flag, and once it is true the client may be reset.
        self_.finished = true;
    }

    // Filled in by the reader's body through a reference. If the body throws before writing it, it
    // stays 0, which counts as an end that nobody ordered.
    int status = 0;
    bool exceptionReported = false;

private:
    const char* name_;
    bool traffic_;
    // Both clients are only referenced, so they must outlive the detached thread that holds this
    // guard.
    CurlClient& self_;
    CurlClient& other_;
};

// Common body of both threads. The receive callable gets guard.status by reference, so the status
// it leaves behind steers the log text here as well as what the guard does afterwards.
template <typename Body>
void lf_runReader(const char* name, const char* shortName, const char* functionName, bool traffic,
                  CurlClient& self, CurlClient& other, Body&& receive) {
    // Must stay outside the try block: the handlers then run before the guard is destroyed, and it
    // sees the exceptionReported they set.
    ReaderExitGuard guard(name, traffic, self, other);
    RtEnvironment& env = gf_rtEnvironment();
    try {
        lf_logConnected(name);
        if (traffic) {
            env.setTrafficIndicator(readerReceiving);
        } else {
            env.setWeatherIndicator(readerReceiving);
        }
        env.repaintStatusBand();
        if (!receive(guard.status)) {
            if (traffic) {
                env.setTrafficIndicator(readerStopped);
            } else {
                env.setWeatherIndicator(readerStopped);
            }
            env.repaintStatusBand();
            lf_logEndOfReader(shortName, guard.status);
        }
    } catch (const std::exception& e) {
        gf_logWarning("{}: {}", functionName, e.what());
        env.threadStoppedWithError(name, false);
        // Set after the report went through; if threadStoppedWithError itself throws, the flag
        // stays false.
        guard.exceptionReported = true;
    } catch (...) {
        env.threadStoppedWithError(name, false);
        guard.exceptionReported = true;
    }
}

} // namespace

void gf_runTrafficReader(TrafficClient& traffic, WeatherClient& weather) {
    lf_runReader("Traffic Reader", "Traffic", "gf_trafficReader", true, traffic, weather,
                 [&](int& status) { return traffic.receive(status); });
}

// Unlike the traffic reader, the weather body is also handed the other client, because
// WeatherClient::receive takes it as an argument.
void gf_runWeatherReader(WeatherClient& weather, TrafficClient& traffic) {
    lf_runReader("Weather Reader", "Weather", "gf_weatherReader", false, weather, traffic,
                 [&](int& status) { return weather.receive(status, traffic); });
}

void gf_trafficReader() {
    gf_runTrafficReader(g_trafficClient, g_weatherClient);
}

void gf_weatherReader() {
    gf_runWeatherReader(g_weatherClient, g_trafficClient);
}

void gf_startTrafficReader() {
    // The first answer is range-tested against the user's position, never against (0, 0).
    if (auto position = gf_rtEnvironment().userPosition()) {
        g_trafficClient.setReferencePosition(LatLon{position->lat, position->lon});
    }
    gf_setLatestReportTimeSource(&g_trafficClient.latestReportTime);
    // Both flags are set before the thread is launched. If finished were cleared after the launch,
    // a reader that ends quickly could have its true overwritten, and closing down would wait the
    // full time for it.
    g_trafficClient.finished = false;
    g_trafficClient.started = true;
    // A detached thread cannot be joined, so the finished flag is the means by which closing down
    // learns of its end.
    std::thread(gf_trafficReader).detach();
}

void gf_startWeatherReader() {
    g_weatherClient.finished = false;
    g_weatherClient.started = true;
    std::thread(gf_weatherReader).detach();
}

void gf_updateReaderIndicators() {
    gf_updateReaderIndicators(g_weatherClient, g_trafficClient);
}

// The two ...ReceivingShown flags remember what was last displayed, which limits repaints to
// changes. With reportCount going 12, 0, 0, the first pass shows receiving, the second idle, and
// the third does nothing.
void gf_updateReaderIndicators(WeatherClient& weather, TrafficClient& traffic) {
    RtEnvironment& env = gf_rtEnvironment();
    if (!env.authenticated()) {
        return;
    }
    if (weather.weatherOk) {
        if (!weather.weatherReceivingShown) {
            weather.weatherReceivingShown = true;
            env.setWeatherIndicator(readerReceiving);
            env.repaintStatusBand();
        }
    } else {
        // Idle is shown only after receiving was shown here; until then the indicator keeps what
        // lf_runReader set.
        if (weather.weatherReceivingShown) {
            env.setWeatherIndicator(readerIdle);
            env.repaintStatusBand();
        }
        weather.weatherReceivingShown = false;
    }
    if (traffic.reportCount > 0) {
        if (!traffic.trafficReceivingShown) {
            traffic.trafficReceivingShown = true;
            env.setTrafficIndicator(readerReceiving);
            env.repaintStatusBand();
        }
    } else {
        // A failed traffic request sets reportCount to 0, so an outage ends up here just like an
        // empty sky.
        if (traffic.trafficReceivingShown) {
            env.setTrafficIndicator(readerIdle);
            env.repaintStatusBand();
        }
        traffic.trafficReceivingShown = false;
    }
}

void gf_resetServiceClients() {
    gf_resetServiceClients(g_weatherClient, g_trafficClient);
}

void gf_resetServiceClients(WeatherClient& weather, TrafficClient& traffic) {
    traffic.resetForRun();
    weather.resetForRun();
}

bool gf_stopReadersAndLogout(int32_t maxWaitMs) {
    return gf_stopReadersAndLogout(g_weatherClient, g_trafficClient, maxWaitMs);
}

bool gf_stopReadersAndLogout(WeatherClient& weather, TrafficClient& traffic, int32_t maxWaitMs) {
    // Readers start even after a login that failed, so both are stopped whatever the session.
    weather.requestStop();
    // Both stop requests go out before the wait begins, so the readers wind up side by side within
    // the one maxWaitMs.
    traffic.requestStop();
    RtEnvironment& env = gf_rtEnvironment();
    // A reader that was never started counts as finished.
    auto ended = [](const CurlClient& c) { return c.finished.load() || !c.started.load(); };
    const auto t0 = env.steadyNow();
    bool allEnded = true;
    while (!(ended(weather) && ended(traffic))) {
        // Tested once per 100 ms sleep, so the wait can overrun maxWaitMs by about one step.
        if (env.steadyNow() - t0 > std::chrono::milliseconds(maxWaitMs)) {
            gf_logWarning("The readers did not end within {} ms", maxWaitMs);
            allEnded = false;
            break;
        }
        env.sleepMs(100);
    }
    // Comes after the wait, so that a reader which ended in time has made its last request before
    // the session is given up.
    if (!weather.guid.empty()) {
        traffic.deauthenticate();
    }
    return allEnded;
}

} // namespace vrn
