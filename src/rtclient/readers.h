// The data client's entry points for program control and the engine: login and logout, the
// two reader threads, the traffic box, the indicators, the reset between runs, the hand-over
// of report batches and the parked-traffic request.
#pragma once

#include <cstdint>

#include "rtclient/curl_client.h"

namespace vrn {

// One login attempt on the weather client; writes status only for the refusals 400, 402, 404,
// 405 and 500.
bool authenticate(WeatherClient& weather, int& status);
// The login step of a run: returns after a success, and after a failure that it turned into a
// stop request; throws UserErrorException (402, 404, 405) or std::runtime_error (500).
void gf_authenticater();
void gf_authenticater(WeatherClient& weather, TrafficClient& traffic);

// Recomputes the traffic box from the user's position and the range when either changed.
void gf_updateTrafficBox();
void gf_updateTrafficBox(TrafficClient& traffic, double lat, double lon, double rangeNm);

// Mark the reader as started, then run its body on a detached thread. A reader that was never
// started counts as finished when closing down waits for it.
void gf_startTrafficReader();
void gf_startWeatherReader();

// Thread bodies.
void gf_trafficReader();
void gf_weatherReader();
void gf_runTrafficReader(TrafficClient& traffic, WeatherClient& weather);
void gf_runWeatherReader(WeatherClient& weather, TrafficClient& traffic);

// Every 5 s of a run: the Weather and Traffic indicators, written only on a change.
void gf_updateReaderIndicators();
void gf_updateReaderIndicators(WeatherClient& weather, TrafficClient& traffic);

// Returns both clients to the state of a fresh run (no reader may be inside its loop).
void gf_resetServiceClients();
void gf_resetServiceClients(WeatherClient& weather, TrafficClient& traffic);

// Closing down's part: stops both readers and waits (bounded: a reader that never started or
// already ended counts as finished), then logs out when this run logged in. Waits at most
// maxWaitMs; false when a reader was still running then (its client must not be reset).
bool gf_stopReadersAndLogout(int32_t maxWaitMs = 10000);
bool gf_stopReadersAndLogout(WeatherClient& weather, TrafficClient& traffic, int32_t maxWaitMs);

// Hands the batch in traffic.liveReports to the engine with a delay in seconds: 30 offers it
// as the held batch, any other delay applies it at once. liveReports is empty afterwards.
void gf_scheduleReports(TrafficClient& traffic, int32_t delaySeconds);

// The engine asks for the parked traffic around the park airport (on its thread). True when
// parkedReports holds the result; throws std::runtime_error for the statuses 400 and 403.
bool gf_requestParkedTraffic();
bool gf_requestParkedTraffic(TrafficClient& traffic);

} // namespace vrn
