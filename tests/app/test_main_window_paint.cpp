/*
 * Checks what the main window draws. Most tests set the global window state and settings, call
 * paint(), which runs gf_paintMainWindow into a recording painter, and then look up the recorded
 * fills by rectangle and the texts by position or by their first characters. State set earlier in
 * a test stays for its later paints, so a second step names just what changes. The last test goes
 * through the real window procedure instead and reads single pixels from the host's image.
 */
#include "app_window_fixture.h"

#include "app/main_window.h"
#include "app/window_paint.h"
#include "core/program_state.h"
#include "rtclient/engine_link.h"

namespace vrn::testing {
namespace {

using namespace colours;

struct Drawn {
    int x;
    int y;
    std::string text;
    ui::Rgb colour;
};

// Keeps what a paint draws.
class RecordingPainter : public ui::Painter {
public:
    void fillRect(const ui::Rect& rect, ui::Rgb colour) override { fills.emplace_back(rect, colour); }
    // Lines are not kept; the image test checks them by their pixels.
    void drawLine(int, int, int, int, ui::Rgb) override {}
    void drawText(int x, int y, std::string_view text, ui::Rgb colour) override {
        // The text is copied because the view need not outlive the call, while the records are
        // read after the paint.
        texts.push_back({x, y, std::string(text), colour});
    }
    std::vector<std::pair<ui::Rect, ui::Rgb>> fills;
    std::vector<Drawn> texts;
};

// The reserved stand has its own setter, so it is cleared before and after each test. A stand such
// as the A12 of ParkRows could otherwise show up in the paint of another test.
class MainWindowPaint : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        createControls(host);
        gf_setReservedStand("");
    }
    void TearDown() override {
        gf_setReservedStand("");
        WindowTest::TearDown();
    }

    RecordingPainter paint() {
        RecordingPainter painter;
        gf_paintMainWindow(painter);
        return painter;
    }
    // The texts drawn at (x, y).
    static std::vector<Drawn> at(const RecordingPainter& painter, int x, int y) {
        // Both coordinates must match exactly. An empty result means that no text starts there,
        // which is how the tests show that a row is left out.
        std::vector<Drawn> found;
        for (const Drawn& drawn : painter.texts)
            if (drawn.x == x && drawn.y == y)
                found.push_back(drawn);
        return found;
    }
    // The one text that begins with prefix; fails when there is not exactly one.
    static std::optional<Drawn> text(const RecordingPainter& painter, std::string_view prefix) {
        std::vector<Drawn> found;
        for (const Drawn& drawn : painter.texts)
            if (drawn.text.starts_with(prefix))
                found.push_back(drawn);
        // No match and several matches look the same to the caller, so a prefix has to be long
        // enough to single out one label.
        if (found.size() != 1)
            return std::nullopt;
        return found.front();
    }
    static std::optional<ui::Rgb> fillOf(const RecordingPainter& painter, const ui::Rect& rect) {
        std::optional<ui::Rgb> colour;
        // A later fill covers an earlier one, so the last fill of exactly this rectangle gives the
        // colour. Fills of another size are passed over, even where they cover the same place.
        for (const auto& [filled, fillColour] : painter.fills)
            if (filled == rect)
                colour = fillColour;
        return colour;
    }

    ui::HeadlessWindowHost host;
    MainWindowState& state = gf_windowState();
};

// These must equal the painted rectangles to the pixel, since fillOf compares whole rectangles.
// The two boxes overlap by one column: the first ends at 426 and the second starts at 425.
constexpr ui::Rect kSimBox{397, 30, 426, 113};
constexpr ui::Rect kRtBox{425, 30, 454, 113};
constexpr ui::Rect kLineBand{0, 448, 881, 477};

TEST_F(MainWindowPaint, BeforeTheFirstConnectionTheBoxesShowNothingReached) {
    const RecordingPainter painter = paint();
    EXPECT_EQ(fillOf(painter, kSimBox), red);
    // Black means that the data service is still pending. Once dataServicePending is false the
    // same box is red, and after authentication it is green.
    EXPECT_EQ(fillOf(painter, kRtBox), black);
    ASSERT_EQ(at(painter, 5, 35).size(), 1U);
    EXPECT_EQ(at(painter, 5, 35)[0].text, "MSFS");
    EXPECT_EQ(at(painter, 5, 35)[0].colour, green);
    EXPECT_EQ(text(painter, "# liveries")->text, "# liveries: ...");
    EXPECT_EQ(text(painter, "# liveries")->colour, red);
    EXPECT_EQ(text(painter, "# simaddon")->colour, yellow);
    EXPECT_EQ(text(painter, "# simaddon")->text, "# simaddon: ...");
    EXPECT_EQ(text(painter, "Version ")->text, "Version 11.10.8");
    EXPECT_EQ(fillOf(painter, kLineBand), green);
    EXPECT_TRUE(at(painter, 5, 399).empty()); // no park airport: no park rows
    EXPECT_FALSE(text(painter, "Weather"));
}

// Green needs both a running flight and an aircraft title; with one of them missing, the box and
// the first row are yellow. The title row has a colour of its own: in the last case the box is
// green, but the title is yellow because the span is not known.
TEST_F(MainWindowPaint, TheSimulatorBoxFollowsConnectionFlightAndTitle) {
    struct Case {
        bool flight;
        std::string title;
        std::string stand;
        bool spanKnown;
        ui::Rgb box;
        std::string firstRow;
        ui::Rgb titleColour;
    };
    const Case cases[] = {
        {true, "", "", true, yellow, "MSFS 2020 11.0", yellow},
        {false, "Cessna", "", true, yellow, "MSFS 2020 11.0", yellow},
        {true, "Cessna", "B12", true, green, "MSFS 2020 11.0, user stand B12", green},
        {true, "Cessna", "", false, green, "MSFS 2020 11.0", yellow},
    };
    for (const Case& c : cases) {
        state.simConnected = true;
        state.simulatorText = "MSFS 2020 11.0";
        state.flightRunning = c.flight;
        state.userAircraftText = c.title;
        state.userStandText = c.stand;
        state.userSpanKnown = c.spanKnown;
        const RecordingPainter painter = paint();
        SCOPED_TRACE(c.firstRow + "/" + c.title);
        EXPECT_EQ(fillOf(painter, kSimBox), c.box);
        ASSERT_EQ(at(painter, 5, 35).size(), 1U);
        EXPECT_EQ(at(painter, 5, 35)[0].text, c.firstRow);
        EXPECT_EQ(at(painter, 5, 35)[0].colour, c.box);
        // An empty title is still drawn, as an empty text, so the first case finds one text here
        // too.
        ASSERT_EQ(at(painter, 5, 63).size(), 1U);
        EXPECT_EQ(at(painter, 5, 63)[0].colour, c.titleColour);
    }
}

TEST_F(MainWindowPaint, TheDataServiceBoxAndTheReaderIndicators) {
    state.dataServicePending = false;
    EXPECT_EQ(fillOf(paint(), kRtBox), red);
    g_authenticated = true;
    state.weatherIndicator = readerReceiving;
    state.trafficIndicator = readerIdle;
    state.liveCount = 7;
    RecordingPainter painter = paint();
    EXPECT_EQ(fillOf(painter, kRtBox), green);
    // No QNH yet: an empty text stands where it will be.
    ASSERT_EQ(at(painter, 642, 63).size(), 1U);
    EXPECT_EQ(at(painter, 642, 63)[0].text, "");
    EXPECT_EQ(at(painter, 642, 91)[0].text, "live:   7");
    EXPECT_EQ(text(painter, "Weather")->colour, green);
    EXPECT_EQ(at(painter, 458, 91)[0].text, "Traffic");
    EXPECT_EQ(at(painter, 458, 91)[0].colour, yellow);
    state.qnh = 1013;
    // A stopped reader hides its label and the QNH together, although a value is now known. An
    // idle reader shows the value again.
    state.weatherIndicator = readerStopped;
    painter = paint();
    EXPECT_TRUE(at(painter, 642, 63).empty());
    EXPECT_FALSE(text(painter, "Weather"));
    state.weatherIndicator = readerIdle;
    EXPECT_EQ(at(paint(), 642, 63)[0].text, "qnh: 1013");
}

// Each case paints before and after one change and compares the colour of the label that starts
// with the given text. Equal colours are a rule as well: "hrs" stays black while "Max fit:" beside
// it turns grey, and a park limit of 0 leaves the label of the live limit alone.
TEST_F(MainWindowPaint, EveryLabelColourRule) {
    struct Case {
        std::string label;
        std::function<void()> change;
        ui::Rgb before;
        ui::Rgb after;
    };
    const std::vector<Case> cases = {
        {"Time shift:", [&] { state.timeShiftLabelsEnabled = false; }, black, grey},
        {"minute", [&] { state.timeShiftLabelsEnabled = false; }, black, grey},
        {"GUID changes", [] { GUID_CHANGES.value = false; }, black, yellow},
        {"Scan for liveries", [] { SCAN_LIVERIES.value = false; }, yellow, black},
        {"Scan for addon airports", [] { SCAN_AIRPORTS.value = false; }, yellow, black},
        {"Light aircraft", [] { LIGHT_AIRCRAFT.enable(false); }, black, grey},
        {"Helicopters", [] { HELICOPTERS.enable(false); }, black, grey},
        {"FighterJets", [] { HIGH_PERF_AIRCRAFT.enable(false); }, black, grey},
        {"Ah:", [] { AUTO_RANGE.value = false; }, black, grey},
        {"AirOnly", [] { AIRBORNE_ONLY.value = true; }, black, yellow},
        {"Airport parking", [] { parkingBusy = true; }, black, yellow},
        {"Max park (static+live):", [] { MAX_PARK_SEL.value = 0; }, black, yellow},
        {"Max live (park incl):", [] { MAX_PARK_SEL.value = 0; }, black, black},
        {"Max live (park incl):", [] { MAX_LIVE_SEL.value = 0; }, black, yellow},
        {"Max park (static+live):",
         [] {
             // One limit at 0 turns its own label yellow and leaves the other black, but both at 0
             // turn both labels red.
             MAX_PARK_SEL.value = 0;
             MAX_LIVE_SEL.value = 0;
         },
         black, red},
        {"Max live (park incl):",
         [] {
             MAX_PARK_SEL.value = 0;
             MAX_LIVE_SEL.value = 0;
         },
         black, red},
        {"Straight push backs only", [] { STRAIGHT_PBS_ONLY.value = true; }, grey, black},
        {"ILO", [] { INITIAL_LOAD_ONLY.value = true; }, black, yellow},
        {"Week", [] { RT_PARKTRAFFIC_ONLY.value = true; }, black, grey},
        {"Soft", [] { RT_PARKTRAFFIC_ONLY.value = true; }, black, grey},
        {"Target: ", [] { RT_PARKTRAFFIC_ONLY.value = true; }, black, grey},
        {"Max fit:", [] { RT_PARKTRAFFIC_ONLY.value = true; }, black, grey},
        {"hrs", [] { RT_PARKTRAFFIC_ONLY.value = true; }, black, black},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Some rules follow whether a control is enabled, so every case gets new controls in a
        // host of its own and an enable(false) from an earlier case does not carry over.
        ui::HeadlessWindowHost fresh;
        createControls(fresh);
        const auto before = text(paint(), c.label);
        ASSERT_TRUE(before);
        EXPECT_EQ(before->colour, c.before);
        c.change();
        const auto after = text(paint(), c.label);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->colour, c.after);
        // Settings and window state are global, so they go back to their defaults before the next
        // case.
        resetAllSettings();
        resetWindowState();
    }
}

// The number picks the word: 1 gives "day" and 2 gives "hours". The lookup uses the start of the
// word, so a wrong plural is still found and then fails the comparison. Rows are compared with the
// y of the control, so a label has to move together with its control.
TEST_F(MainWindowPaint, LabelsStandOnTheRowsOfTheirControls) {
    TIME_SHIFT_DAYS.value = 1;
    TIME_SHIFT_HOURS.value = 2;
    const RecordingPainter painter = paint();
    EXPECT_EQ(text(painter, "day")->text, "day");
    EXPECT_EQ(text(painter, "day")->y, TIME_SHIFT_DAYS.y);
    EXPECT_EQ(text(painter, "hour")->text, "hours");
    EXPECT_EQ(text(painter, "minute")->text, "minutes");
    EXPECT_EQ(text(painter, "Stay on top")->x, 768);
    EXPECT_EQ(text(painter, "Stay on top")->y, ALWAYS_ON_TOP.y);
    EXPECT_EQ(text(painter, "PT only")->y, RT_PARKTRAFFIC_ONLY.y);
    EXPECT_FALSE(text(painter, "Mail tblo.zip"));
}

TEST_F(MainWindowPaint, ConditionalLabels) {
    g_tbloAirportCount = 3;
    CALLSIGN_2_OBJECTID.value = "DLH4";
    state.selectedObjectText = "oid 12";
    RecordingPainter painter = paint();
    EXPECT_EQ(text(painter, "Mail tblo.zip")->text, "Mail tblo.zip to support@vorn.example, pls");
    EXPECT_EQ(text(painter, "Mail tblo.zip")->colour, red);
    EXPECT_EQ(text(painter, "oid 12")->x, 476);
    // The object text is still in the state, but without a callsign it is not drawn.
    CALLSIGN_2_OBJECTID.value = "";
    EXPECT_FALSE(text(paint(), "oid 12"));

    // The hint needs a loaded airport and no parking at work. INITIAL_LOAD_ONLY then gives the
    // fixed text. Otherwise the minutes decide: 5 and 19 are shown, while 0 and 20 give no hint.
    struct Hint {
        bool loaded;
        bool busy;
        bool initialLoadOnly;
        int minutes;
        std::string shown; // empty: no hint
    };
    const Hint hints[] = {
        {false, false, false, 5, ""},
        {true, true, false, 5, ""},
        {true, false, true, 5, "(no next ... )"},
        {true, false, false, 5, "(next in 5 min)"},
        {true, false, false, 19, "(next in 19 min)"},
        {true, false, false, 20, ""},
        {true, false, false, 0, ""},
    };
    for (const Hint& hint : hints) {
        parkAirportLoaded = hint.loaded;
        parkingBusy = hint.busy;
        INITIAL_LOAD_ONLY.value = hint.initialLoadOnly;
        state.minutesToRenewal = hint.minutes;
        painter = paint();
        // The start "(n" fits both "(no next" and "(next in", so one lookup covers either hint.
        const auto shown = text(painter, "(n");
        SCOPED_TRACE(hint.minutes);
        if (hint.shown.empty()) {
            EXPECT_FALSE(shown);
        } else {
            ASSERT_TRUE(shown);
            EXPECT_EQ(shown->text, hint.shown);
            EXPECT_EQ(shown->x, 5);
            EXPECT_EQ(shown->y, AIRP_RANGE.y);
        }
    }
}

TEST_F(MainWindowPaint, ParkRows) {
    state.parkAirportText = "EDDL DUS";
    RecordingPainter painter = paint();
    // Without stands only the code, in yellow.
    ASSERT_EQ(at(painter, 5, 399).size(), 1U);
    EXPECT_EQ(at(painter, 5, 399)[0].colour, yellow);
    EXPECT_TRUE(at(painter, 5, 427).empty());

    state.parkAirportHasStands = true;
    state.parkAirportNameText = "Duesseldorf";
    state.parkPublisherText = "Asobo";
    state.handmadeFile = true;
    g_rtTrafficWeek = 12;
    state.softModeShown = true;
    state.weekModeShown = true;
    state.qualityFactorText = "0.9/1.0";
    state.standUpdates = 3;
    state.standCount = 42;
    state.parkedLiveCount = 5;
    state.liveAverageFit = 2.5f;
    state.staticAverageFit = 3.0f;
    gf_setReservedStand("A12");
    painter = paint();
    EXPECT_EQ(at(painter, 5, 399)[0].colour, green);
    // The row is joined from the name, the publisher, "(h)" for handmadeFile and the traffic week
    // 12.
    EXPECT_EQ(at(painter, 85, 399)[0].text, " Duesseldorf, Asobo (h), wk=12");
    // W and S stand for the week and soft flags; with the week flag off further down, "*S*"
    // remains.
    EXPECT_EQ(at(painter, 370, 399)[0].text, "*WS*");
    EXPECT_EQ(at(painter, 430, 399)[0].text, "qf: 0.9/1.0");
    EXPECT_EQ(at(painter, 571, 399)[0].text, "reserved stand: A12");
    EXPECT_EQ(at(painter, 571, 399)[0].colour, red); // not in the stand file
    EXPECT_EQ(at(painter, 748, 399)[0].text, "# updates:    3");
    EXPECT_EQ(at(painter, 5, 427)[0].text, "# stands:  42");
    EXPECT_EQ(at(painter, 111, 427)[0].text, "parked live:   5");
    // An average keeps its decimal only when it has one: 2.5 stays 2.5, while the 3.0 of the
    // static aircraft is shown as 3.
    EXPECT_EQ(at(painter, 249, 427)[0].text, "average fit: 2.5");
    // No wanted static count: no static figure, and the maximum says so.
    EXPECT_TRUE(at(painter, 430, 427).empty());
    EXPECT_EQ(at(painter, 708, 427)[0].text, "no max park live");

    state.reservedStandValid = true;
    state.weekModeShown = false;
    state.wantedStaticCount = 30;
    // The percentage is shown as stored and not worked out from the counts: 30 of 42 stands would
    // be about 71 percent, but the text says 60.
    state.maxParkPercent = 60;
    state.staticCount = 10;
    state.toParkCount = 4;
    // This setting takes away the quality factor and the maximum; clearing it at the end brings
    // the maximum back.
    RT_PARKTRAFFIC_ONLY.value = true;
    painter = paint();
    EXPECT_EQ(at(painter, 571, 399)[0].colour, green);
    EXPECT_EQ(at(painter, 370, 399)[0].text, "*S*");
    EXPECT_TRUE(at(painter, 430, 399).empty()); // no quality factor with parked traffic only
    EXPECT_EQ(at(painter, 430, 427)[0].text, "static:  10");
    EXPECT_EQ(at(painter, 500, 427)[0].text, " (4)");
    EXPECT_EQ(at(painter, 500, 427)[0].colour, yellow);
    EXPECT_EQ(at(painter, 571, 427)[0].text, "average fit: 3");
    EXPECT_TRUE(at(painter, 708, 427).empty());
    RT_PARKTRAFFIC_ONLY.value = false;
    EXPECT_EQ(at(paint(), 708, 427)[0].text, "max park:  30 (=60 %)");
}

TEST_F(MainWindowPaint, TheStatusLineShowsAnErrorOverInformation) {
    gf_setInfoMessage("Connected", false);
    RecordingPainter painter = paint();
    EXPECT_EQ(fillOf(painter, kLineBand), green);
    EXPECT_EQ(at(painter, 3, 455)[0].text, "Connected");
    EXPECT_EQ(at(painter, 3, 455)[0].colour, yellow);
    gf_setErrorMessage("Simulator gone");
    painter = paint();
    EXPECT_EQ(fillOf(painter, kLineBand), red);
    ASSERT_EQ(at(painter, 3, 455).size(), 1U);
    EXPECT_EQ(at(painter, 3, 455)[0].text, "Simulator gone");
    // Clearing the error does not bring "Connected" back: the line is green again but empty.
    gf_clearErrorMessage();
    painter = paint();
    EXPECT_EQ(fillOf(painter, kLineBand), green);
    EXPECT_TRUE(at(painter, 3, 455).empty());
}

// 0xC3 opens a two-byte sequence, but "(" cannot be its second byte, and 0xFF never occurs in
// UTF-8. Each bad text is left out by itself, so the band and the version are still painted.
TEST_F(MainWindowPaint, ATextThatIsNotUtf8IsLoggedAndLeftOut) {
    gf_openLog();
    state.simConnected = true;
    state.userAircraftText = std::string("Cessna \xC3(", 9);
    gf_setInfoMessage(std::string("bad \xFF", 5), false);
    const RecordingPainter painter = paint();
    EXPECT_TRUE(at(painter, 5, 63).empty());
    EXPECT_TRUE(at(painter, 3, 455).empty());
    EXPECT_EQ(fillOf(painter, kLineBand), green);
    EXPECT_TRUE(text(painter, "Version"));
    const std::string log = logText();
    EXPECT_NE(log.find("TextOut utf8  to wide failed for 'Cessna \xC3(': utf8_to_wide: invalid UTF-8"),
              std::string::npos);
    EXPECT_NE(log.find("TextOut utf8  to wide failed for 'bad \xFF'"), std::string::npos);
}

TEST_F(MainWindowPaint, TheImageHasExactColoursAndCrispLines) {
    // The window procedure paints into the host's image here, so lines and colours can be checked
    // as pixels. No run is started, so an empty ProgramEntry is enough.
    MainWindow procedure(host, ProgramEntry{});
    ASSERT_TRUE(host.createMainWindow("VORN", {0, 0, 880, 516}, procedure));
    host.paintNow();
    // x = 870 lies near the right edge of the 880 wide window, and the three heights fall in the
    // header, the options and the status line.
    EXPECT_EQ(host.pixel(870, 60), black);
    EXPECT_EQ(host.pixel(870, 380), lightBlue);
    EXPECT_EQ(host.pixel(870, 470), green);
    // The white separator under the header covers exactly one row.
    EXPECT_EQ(host.pixel(870, 27), black);
    // A blurred line would spread into rows 27 and 29, so both neighbours must stay black.
    EXPECT_EQ(host.pixel(870, 28), white);
    EXPECT_EQ(host.pixel(870, 29), black);
    // The black separator ends before its end point.
    EXPECT_EQ(host.pixel(641, 168), black);
    EXPECT_EQ(host.pixel(642, 168), black); // the vertical line
    EXPECT_EQ(host.pixel(643, 168), lightBlue);
    // Text is drawn from its top-left: "VORN" at (390, 7) leaves the pixels above it black.
    bool letters = false;
    // One pixel that is not black is enough, so the check depends neither on the shapes of the
    // font nor on its smoothing.
    for (int y = 7; y < 22; ++y)
        for (int x = 390; x < 430; ++x)
            letters = letters || host.pixel(x, y) != black;
    EXPECT_TRUE(letters);
    for (int x = 390; x < 430; ++x)
        EXPECT_EQ(host.pixel(x, 5), black);
}

} // namespace
} // namespace vrn::testing
