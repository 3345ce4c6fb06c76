/*
 * Paints the main window from back to front: the band backgrounds first, then the lines, then the
 * boxes and texts on top, so a later call covers an earlier one. gf_paintMainWindow takes one
 * reference to the shared window state and passes it to a helper for each band. The label helper
 * also reads the parameter controls directly, and the status line fetches its own texts. Nothing
 * is written back to any of them. All strings go through gf_drawText, which drops a text it cannot
 * convert, so one bad string does not end the paint.
 */
#include "app/window_paint.h"

#include <fmt/format.h>

#include "core/config.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/textfile.h"
#include "core/version.h"
#include "core/window_state.h"
#include "platform/system/codepage.h"
#include "rtclient/engine_link.h"

namespace vrn {

namespace {

using namespace colours;

constexpr ui::Rect kHeader{0, 0, 880, 28};
// The first park row; the second lies 28 pixels lower.
constexpr int kParkRowY = 399;
// The seven separators of the options band and the vertical line beside the time shift.
constexpr ui::Rect kOptionSeparators[] = {{0, 140, 880, 140}, {0, 168, 642, 168}, {0, 196, 642, 196},
                                          {0, 224, 880, 224}, {0, 252, 642, 252}, {0, 280, 642, 280},
                                          {0, 308, 880, 308}};

// The rectangle serves as two end points, (left, top) and (right, bottom), not as an area: {0,
// 140, 880, 140} is a horizontal line at y 140.
void lf_line(ui::Painter& painter, const ui::Rect& points, ui::Rgb colour) {
    painter.drawLine(points.left, points.top, points.right, points.bottom, colour);
}

// Red means no connection. Green needs both a running flight and a known user aircraft; a
// connection that lacks either of them is yellow.
ui::Rgb lf_simColour(const MainWindowState& state) {
    if (!state.simConnected)
        return red;
    return state.flightRunning && !state.userAircraftText.empty() ? green : yellow;
}

void lf_paintStatusBand(ui::Painter& painter, const MainWindowState& state) {
    // Taken once, so the box and the texts beside it share one colour within a paint even if the
    // state changes meanwhile.
    const ui::Rgb simColour = lf_simColour(state);
    painter.fillRect({397, 30, 426, 113}, simColour);
    gf_drawText(painter, 398, 63, "Sim", green);
    if (state.simConnected) {
        std::string simulator = state.simulatorText.load();
        const std::string stand = state.userStandText.load();
        // A simulator text "MSFS" with stand "A 12" becomes "MSFS, user stand A 12"; without a
        // stand the text stays as it is.
        if (!stand.empty())
            simulator += ", user stand " + stand;
        gf_drawText(painter, 5, 35, simulator, simColour);
        // An unknown span turns the aircraft's text yellow even while the box beside it is green.
        gf_drawText(painter, 5, 63, state.userAircraftText.load(), state.userSpanKnown ? simColour : yellow);
    } else {
        gf_drawText(painter, 5, 35, "MSFS", green);
    }
    if (state.liveryCount > 0)
        gf_drawText(painter, 5, 91, fmt::format("# liveries: {}", state.liveryCount.load()), green);
    else
        gf_drawText(painter, 5, 91, "# liveries: ...", red);
    // A count of zero shows the label with dots in yellow, where a missing livery count above is
    // red: 12 gives "# thirdp: 12", 0 gives "# thirdp: ...".
    const auto countText = [&](int x, std::string_view label, std::uint64_t count) {
        if (count > 0)
            gf_drawText(painter, x, 91, fmt::format("{}{}", label, count), green);
        else
            gf_drawText(painter, x, 91, fmt::format("{}...", label), yellow);
    };
    countText(141, "# simaddon: ", state.simaddonFileCount);
    countText(278, "# thirdp: ", state.thirdPartyFileCount);

    // Pending takes precedence over the login result, so the box stays black while an answer is
    // outstanding, whatever g_authenticated says.
    const ui::Rgb rtColour = state.dataServicePending ? black : g_authenticated ? green : red;
    painter.fillRect({425, 30, 454, 113}, rtColour);
    gf_drawText(painter, 430, 63, "RT", green);
    // The reader words appear only after the login. A stopped reader shows no word at all, a
    // receiving one is green and the remaining states are yellow.
    if (g_authenticated) {
        if (state.weatherIndicator != readerStopped)
            gf_drawText(painter, 458, 63, "Weather",
                        state.weatherIndicator == readerReceiving ? green : yellow);
        if (state.trafficIndicator != readerStopped)
            gf_drawText(painter, 458, 91, "Traffic",
                        state.trafficIndicator == readerReceiving ? green : yellow);
    }
    // Drawn after both fills because the boxes share the column at x 425 (397 to 426 and 425 to
    // 454); drawn earlier, the line would be painted over.
    painter.drawLine(425, 29, 425, 112, black);
}

// The constant needs its namespace here because the parameter of the same name hides it.
ui::Rgb lf_greyWhen(bool grey) {
    return grey ? colours::grey : black;
}

// The handle is loaded once, so the null test and the call use the same one. A control whose
// window does not exist yet counts as disabled, which makes its label grey.
bool lf_enabled(const ParameterControl& control) {
    ui::ControlHandle handle = control.window.load();
    return handle != nullptr && handle->isEnabled();
}

// Each label takes its y from the control it belongs to and only its x is fixed here, so a control
// moved to another row takes its labels along.
void lf_paintOptionLabels(ui::Painter& painter, const MainWindowState& state) {
    const auto label = [&](std::string_view text, int x, const ParameterControl& row, ui::Rgb colour) {
        gf_drawText(painter, x, row.y, text, colour);
    };
    const ui::Rgb timeShiftColour = lf_greyWhen(!state.timeShiftLabelsEnabled);
    label("Time shift:", 652, TIME_SHIFT_DAYS, timeShiftColour);
    label("Keep", 672, KEEP_SIM_TIME_PAR, timeShiftColour);
    label("Sim Time", 672, TIME_SHIFT_HOURS, timeShiftColour);
    label("Stay on top", 768, ALWAYS_ON_TOP, black);
    label("Nav lights", 768, NAV_LIGHTS_WHILE_PARKED, black);
    // Yellow marks this setting being off, the reverse of the scan and "AirOnly" labels, where
    // yellow marks it being on.
    label("GUID changes", 768, GUID_CHANGES, GUID_CHANGES.value ? black : yellow);
    // The suffix depends on the current value, so a changed value needs a repaint for the unit to
    // follow it. The hour and minute labels work the same way.
    label(fmt::format("day{}", gf_plural(TIME_SHIFT_DAYS.value.load())), 798, TIME_SHIFT_DAYS,
          timeShiftColour);
    label(fmt::format("hour{}", gf_plural(TIME_SHIFT_HOURS.value.load())), 798, TIME_SHIFT_HOURS,
          timeShiftColour);
    label(fmt::format("minute{}", gf_plural(TIME_SHIFT_MINS.value.load())), 798, TIME_SHIFT_MINS,
          timeShiftColour);
    label("Scan for liveries", 25, SCAN_LIVERIES, SCAN_LIVERIES.value ? yellow : black);
    label("Automatic:", 237, LIG_AUTOMATIC, black);
    label("Prioritize", 556, LIG_PRIORITIZE, black);
    label("Scan for addon airports", 25, SCAN_AIRPORTS, SCAN_AIRPORTS.value ? yellow : black);
    // The request shares the airport scan's row and appears only while the count is above zero.
    // Its address comes from the configuration, not from the window state.
    if (g_tbloAirportCount > 0)
        label(fmt::format("Mail tblo.zip to {}, pls", gf_config().supportMail), 323, SCAN_AIRPORTS, red);
    label("Max aircraft matching depth", 5, MATCHING_DEPTH, black);
    label("Optional:", 258, LIGHT_AIRCRAFT, black);
    // These three labels turn grey with the enabled state of their control, not with its value: an
    // enabled but unticked box keeps a black label.
    label("Light aircraft", 343, LIGHT_AIRCRAFT, lf_greyWhen(!lf_enabled(LIGHT_AIRCRAFT)));
    label("Helicopters", 450, HELICOPTERS, lf_greyWhen(!lf_enabled(HELICOPTERS)));
    label("FighterJets", 556, HIGH_PERF_AIRCRAFT, lf_greyWhen(!lf_enabled(HIGH_PERF_AIRCRAFT)));
    label("Traffic injection", 5, RANGE, black);
    label("Radius:", 163, RANGE, black);
    label("nm, or", 270, RANGE, black);
    label("Auto range", 343, AUTO_RANGE, black);
    label("Ah:", 430, AR_ABOVE_HEIGHT, lf_greyWhen(!AUTO_RANGE.value));
    label("ft", 536, AR_ABOVE_HEIGHT, lf_greyWhen(!AUTO_RANGE.value));
    label("AirOnly", 592, AIRBORNE_ONLY, AIRBORNE_ONLY.value ? yellow : black);
    label("Block callsign:", 5, BLOCK_CALLSIGN, black);
    // Both texts must be present: an object text left from an earlier selection disappears as soon
    // as the entry field is empty.
    const std::string selectedObject = state.selectedObjectText.load();
    if (!CALLSIGN_2_OBJECTID.value.empty() && !selectedObject.empty())
        label(selectedObject, 476, CALLSIGN_2_OBJECTID, black);
    label("Collision avoidance", 5, COLLISION_USER_GND, black);
    label("User ground", 237, COLLISION_USER_GND, black);
    label("User air", 343, COLLISION_USER_AIR, black);
    label("Live X parked", 450, COLLISION_LIVE_PARKED_GND, black);
    label("Airport parking", 5, MAX_PARK_SEL, parkingBusy ? yellow : black);
    // A single maximum of zero turns its own label yellow, while two zeros turn both labels red.
    // Park 0 with live 50 gives yellow and black; park 0 with live 0 gives red and red.
    const bool noPark = MAX_PARK_SEL.value == 0;
    const bool noLive = MAX_LIVE_SEL.value == 0;
    label("Max park (static+live):", 171, MAX_PARK_SEL, noPark && noLive ? red : noPark ? yellow : black);
    label("Max live (park incl):", 401, MAX_LIVE_SEL, noPark && noLive ? red : noLive ? yellow : black);
    label("Straight push backs only", 672, STRAIGHT_PBS_ONLY, lf_greyWhen(!STRAIGHT_PBS_ONLY.value));
    label("Destination:", 137, DESTINATION, black);
    label("Range:", 303, AIRP_RANGE, black);
    label("nm", 403, AIRP_RANGE, black);
    label("Height above gnd:", 440, AIRP_HEIGHT, black);
    label("ft", 646, AIRP_HEIGHT, black);
    // The renewal text waits until an airport is loaded and parking has finished.
    // Initial-load-only takes precedence over the countdown, which is limited to 1 to 19 minutes:
    // 7 gives "(next in 7 min)", while 0 and 20 draw nothing.
    if (parkAirportLoaded && !parkingBusy) {
        const std::int32_t minutes = state.minutesToRenewal;
        if (INITIAL_LOAD_ONLY.value)
            label("(no next ... )", 5, AIRP_RANGE, black);
        else if (minutes >= 1 && minutes <= 19)
            label(fmt::format("(next in {} min)", minutes), 5, AIRP_RANGE, black);
    }
    label("ILO", 25, INITIAL_LOAD_ONLY, INITIAL_LOAD_ONLY.value ? yellow : black);
    // With parked traffic taken only from the data service, the labels of the park selection turn
    // grey together.
    const ui::Rgb parkSelectionColour = lf_greyWhen(RT_PARKTRAFFIC_ONLY.value);
    label("Week", 91, WEEK, parkSelectionColour);
    label("Soft", 171, PARK_SOFT, parkSelectionColour);
    label("Target: ", 264, parking_percentage, parkSelectionColour);
    label("%", 378, parking_percentage, parkSelectionColour);
    label("Max fit:", 506, MAX_FIT_FL, parkSelectionColour);
    label("hrs", 632, MAX_FIT_FL, black);
    label("PT only", 687, RT_PARKTRAFFIC_ONLY, black);
}

// Leaves early in two cases: without a park airport neither row is drawn, and an airport without
// stands gets just its own text in yellow.
void lf_paintParkAirportRows(ui::Painter& painter, const MainWindowState& state) {
    const std::string parkAirport = state.parkAirportText.load();
    if (parkAirport.empty())
        return;
    const int y = kParkRowY;
    const int y2 = y + 28;
    gf_drawText(painter, 5, y, parkAirport, state.parkAirportHasStands ? green : yellow);
    if (!state.parkAirportHasStands)
        return;
    // Name "Alpha", publisher "Beta", a handmade file and week 12 give " Alpha, Beta (h), wk=12";
    // otherwise the "(h)" is left out.
    gf_drawText(painter, 85, y,
                fmt::format(" {}, {}{}, wk={}", state.parkAirportNameText.load(),
                            state.parkPublisherText.load(), state.handmadeFile ? " (h)" : "",
                            g_rtTrafficWeek.load()),
                green);
    // Both modes are copied first so that the mark is chosen from one pair of values: "*WS*" for
    // both, "*S*" or "*W*" for one, nothing for neither. The week mode also decides about the
    // static average fit further down.
    const bool soft = state.softModeShown;
    const bool week = state.weekModeShown;
    if (soft || week)
        gf_drawText(painter, 370, y, soft && week ? "*WS*" : soft ? "*S*" : "*W*", green);
    if (!RT_PARKTRAFFIC_ONLY.value)
        gf_drawText(painter, 430, y, fmt::format("qf: {}", state.qualityFactorText.load()), green);
    const std::string reserved = gf_reservedStand();
    if (!reserved.empty())
        gf_drawText(painter, 571, y, fmt::format("reserved stand: {}", reserved),
                    state.reservedStandValid ? green : red);
    gf_drawText(painter, 748, y, fmt::format("# updates: {:4}", state.standUpdates.load()), green);

    // The width pads short numbers, so 7 is drawn as "  7" and the text keeps its length up to
    // 999.
    gf_drawText(painter, 5, y2, fmt::format("# stands: {:3}", state.standCount.load()), green);
    gf_drawText(painter, 111, y2, fmt::format("parked live: {:3}", state.parkedLiveCount.load()), green);
    if (state.liveAverageFit > 0)
        gf_drawText(painter, 249, y2, fmt::format("average fit: {}", gf_formatNumber(state.liveAverageFit)),
                    green);
    // The static figures appear only when static aircraft are wanted. Those still to be parked
    // follow in yellow brackets, and week mode suppresses the average fit.
    if (state.wantedStaticCount > 0) {
        gf_drawText(painter, 430, y2, fmt::format("static: {:3}", state.staticCount.load()), green);
        if (state.toParkCount > 0)
            gf_drawText(painter, 500, y2, fmt::format(" ({})", state.toParkCount.load()), yellow);
        if (!week && state.staticAverageFit > 0)
            gf_drawText(painter, 571, y2,
                        fmt::format("average fit: {}", gf_formatNumber(state.staticAverageFit)), green);
    }
    if (!RT_PARKTRAFFIC_ONLY.value) {
        // Copied so that the value tested for zero is also the value printed. 40 wanted at 80
        // percent gives "max park:  40 (=80 %)".
        const std::int32_t wanted = state.wantedStaticCount;
        gf_drawText(painter, 708, y2,
                    wanted == 0 ? std::string("no max park live")
                                : fmt::format("max park: {:3} (={} %)", wanted, state.maxParkPercent.load()),
                    green);
    }
}

void lf_paintStatusLine(ui::Painter& painter) {
    // One set of texts serves the whole line, so the background and the text cannot come from
    // different moments.
    const StatusLineTexts texts = gf_statusLineTexts();
    // An error takes precedence: it gets a red background, and an info text present at the same
    // time is not shown.
    if (!texts.errorText.empty()) {
        painter.fillRect({0, 448, 881, 477}, red);
        gf_drawText(painter, 3, 455, texts.errorText, yellow);
    } else {
        painter.fillRect({0, 448, 881, 477}, green);
        if (!texts.infoText.empty())
            gf_drawText(painter, 3, 455, texts.infoText, yellow);
    }
}

} // namespace

void gf_drawText(ui::Painter& painter, int x, int y, std::string_view text, ui::Rgb colour) {
    // The conversion is only a trial and its result is discarded; the painter receives the
    // original UTF-8 text. A failure ends in this function, so the remaining texts are still
    // drawn.
    try {
        (void)utf8_to_wide(text);
    } catch (const std::exception& error) {
        gf_logUnlessStopping("TextOut utf8  to wide failed for '{}': {}", text, error.what());
        return;
    }
    painter.drawText(x, y, text, colour);
}

void gf_paintMainWindow(ui::Painter& painter) {
    const MainWindowState& state = gf_windowState();
    painter.fillRect(kHeader, black);
    painter.fillRect(kStatusBand, black);
    painter.fillRect(kOptionsBand, lightBlue);
    painter.fillRect(kParkRows, black);
    painter.fillRect(kStatusLine, green);
    for (const ui::Rect& line : {ui::Rect{0, 28, 880, 28}, ui::Rect{0, 113, 880, 113},
                                 ui::Rect{0, 449, 880, 449}, ui::Rect{0, 392, 880, 392}})
        lf_line(painter, line, white);
    gf_drawText(painter, 3, 7, fmt::format("Version {}", g_programVersion.toString()), green);
    gf_drawText(painter, 390, 7, "VORN", green);
    gf_drawText(painter, 632, 7, kHeaderText, green);
    // Four of the seven separators end at x 642, where the vertical line drawn next closes them
    // off; those at y 140, 224 and 308 span the full width.
    for (const ui::Rect& line : kOptionSeparators)
        lf_line(painter, line, black);
    painter.drawLine(642, 140, 642, 308, black);
    lf_paintStatusBand(painter, state);
    // The figures beside the reader words are shown while the reader is receiving or idle. In any
    // other state they are left out, so an old number does not look current.
    if (g_authenticated) {
        const std::int32_t weather = state.weatherIndicator;
        if (weather == readerReceiving || weather == readerIdle) {
            const std::int32_t qnh = state.qnh;
            // A qnh of 0 or less gives an empty text and leaves the place blank; 987 is padded to
            // "qnh:  987".
            gf_drawText(painter, 642, 63, qnh > 0 ? fmt::format("qnh: {:4}", qnh) : std::string(), green);
        }
        const std::int32_t traffic = state.trafficIndicator;
        if (traffic == readerReceiving || traffic == readerIdle)
            gf_drawText(painter, 642, 91, fmt::format("live: {:3}", state.liveCount.load()), green);
    }
    lf_paintOptionLabels(painter, state);
    lf_paintParkAirportRows(painter, state);
    lf_paintStatusLine(painter);
}

} // namespace vrn
