// The main window's state that other threads write and the window paints: the status line
// with its texts and their expiry, the status band's texts, marks and figures, and the repaint
// requests of the window's bands. Texts sit behind their own locks, numbers and marks are
// atomics; every writer changes the member first and then asks for the repaint of its band.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "core/reports.h"  // ReaderState
#include "core/settings.h" // SharedText
#include "platform/ui/window.h"

namespace vrn {

// The bands of the client area.
inline constexpr ui::Rect kStatusBand{0, 28, 880, 112};
inline constexpr ui::Rect kOptionsBand{0, 112, 880, 392};
inline constexpr ui::Rect kParkRows{0, 392, 880, 448};
inline constexpr ui::Rect kStatusLine{0, 448, 880, 476};

// The two texts of the status line, copied together under the message mutex.
struct StatusLineTexts {
    std::string infoText;
    std::string errorText;
    std::int32_t infoStamp = 0;
};

struct MainWindowState {
    MainWindowState();
    MainWindowState(const MainWindowState&) = delete;
    MainWindowState& operator=(const MainWindowState&) = delete;

    // The main window; null until the window has been created (repaints are skipped then).
    std::atomic<ui::WindowHost*> mainWindow{nullptr};

    // --- Status line: guarded by messageMutex --------------------------------------------
    mutable std::mutex messageMutex;
    std::string infoText;          // empty when none
    std::string errorText;         // while not empty no information text can be set
    std::int32_t infoStamp = 0;    // messageClock when infoText was set (at least 1); 0 when empty
    std::int32_t messageClock = 0; // per-second steps of the main loop

    // --- Status band and park rows: texts ------------------------------------------------
    SharedText userAircraftText; // title of the user aircraft
    SharedText userStandText;    // the stand the user aircraft stands on
    SharedText simulatorText;    // the connected simulator's name and version
    SharedText parkAirportText;
    SharedText parkAirportNameText;
    SharedText parkPublisherText;
    SharedText qualityFactorText;
    SharedText selectedObjectText;

    // --- Figures and marks --------------------------------------------------------------
    std::atomic<float> staticAverageFit{-1.0f};
    std::atomic<float> liveAverageFit{-1.0f};
    std::atomic<std::uint64_t> liveCount{0};
    std::atomic<std::uint64_t> simaddonFileCount{0};
    std::atomic<std::uint64_t> thirdPartyFileCount{0};
    std::atomic<std::uint64_t> liveryCount{0};
    std::atomic<std::uint64_t> parkedLiveCount{0};
    std::atomic<std::uint64_t> staticCount{0};
    std::atomic<std::uint64_t> standCount{0};
    std::atomic<std::uint64_t> toParkCount{0};
    std::atomic<std::int32_t> maxParkPercent{0};
    std::atomic<std::int32_t> qnh{0}; // hPa, 0 unknown
    std::atomic<std::int32_t> wantedStaticCount{0};
    std::atomic<std::int32_t> minutesToRenewal{0};
    std::atomic<std::int32_t> standUpdates{0};
    std::atomic<bool> handmadeFile{false};
    std::atomic<bool> dataServicePending{true};
    std::atomic<bool> parkAirportHasStands{false};
    std::atomic<bool> simConnected{false};
    std::atomic<bool> flightRunning{false};
    std::atomic<bool> userSpanKnown{true}; // false: the aircraft text in a warning colour
    std::atomic<bool> softModeShown{false};
    std::atomic<bool> weekModeShown{false};
    std::atomic<bool> reservedStandValid{false};
    std::atomic<bool> timeShiftLabelsEnabled{true};
    std::atomic<std::int32_t> trafficIndicator{readerStopped}; // ReaderState
    std::atomic<std::int32_t> weatherIndicator{readerStopped}; // ReaderState

    // The same members under the names the simulator link and the readers know them by.
    SharedText& aircraftText = userAircraftText;
    SharedText& standText = userStandText;
    std::atomic<bool>& simRunningShown = flightRunning;
    std::atomic<std::int32_t>& qnhShown = qnh;

    // Set last by the constructor; the window waits for it before it opens.
    std::atomic<bool> stateReady{false};
};

// Figures that other subsystems own and the window shows: the park airport's RT_traffic_week
// (the stand loader) and the stand files packed for offline learning (the airport scan).
extern std::atomic<std::int32_t> g_rtTrafficWeek;
extern std::atomic<std::uint64_t> g_tbloAirportCount;

// The one window state of the process.
MainWindowState& gf_windowState();

// Status line. None of them throws on content; all may be called from any thread.
// Shows text as the error (replacing any information text), logs "Error {text}", repaints.
void gf_setErrorMessage(std::string_view text);
// Unless an error is shown: shows text as information (empty clears it) stamped to expire,
// logs it when log is set and it is not empty, repaints. While an error is shown: nothing.
void gf_setInfoMessage(std::string_view text, bool log = false);
// gf_setInfoMessage with an empty text and no log.
void gf_clearInfoMessage();
// Empties the error text, then gf_clearInfoMessage.
void gf_clearErrorMessage();
// One per-second step of the main loop: advances messageClock and clears an information text
// that has stood for 25 steps.
void gf_advanceMessageClock();
// Reset of a run: both texts empty, messageClock and infoStamp 0.
void gf_resetStatusLine();
// Receives each new text of the status line as it is set ("Error " and the text for an error),
// so that a text replaced at once still reaches a reader who cannot see the window. Called on the
// setting thread, outside the status line's lock; must not throw.
using StatusLineEcho = void (*)(std::string_view line) noexcept;
// Installs echo (nullptr: none). Any thread.
void gf_setStatusLineEcho(StatusLineEcho echo);
// A consistent copy of the status line's texts.
StatusLineTexts gf_statusLineTexts();

// Repaint requests; nothing while the window does not exist.
void gf_repaintStatusBand();  // background erased
void gf_repaintOptionsBand(); // background erased
void gf_repaintParkRows();    // background erased
// The status line's repaint message (WM_APP_REPAINT_MESSAGE).
void gf_postStatusLineRepaint();

} // namespace vrn
