/*
 * Checks the main window's controls on a headless window host, so no display is needed. The
 * fixture creates the controls before each test. The settings, buttons and flags are global, so
 * what one loop round sets stays for the next round unless that round sets it again. The tests go
 * from the controls' start states through the disable and restore pair that brackets a parking run
 * to the lists and buttons reached through gf_windowActions().
 */
#include "app_window_fixture.h"

#include "core/program_state.h"
#include "core/settings_startup.h"

namespace vrn::testing {
namespace {

using ui::ControlKind;

class MainWindowControls : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        createControls(host);
    }
    // A control without a window counts as disabled, so an expected true also proves that the
    // window exists, while an expected false does not.
    static bool enabled(const ParameterControl& control) {
        ui::ControlHandle handle = control.window.load();
        return handle != nullptr && handle->isEnabled();
    }

    ui::HeadlessWindowHost host;
};

TEST_F(MainWindowControls, AfterCreationTheControlsStandInTabOrderWithTheirStartStates) {
    const std::vector<ui::ControlId> tabOrder = {
        0x8015, 0x8014, 0x801E, 0x801F, 0x8016, 0x8020, 0x8003, 0x8022, 0x8024, 0x8008, 0x8028, 0x8029,
        0x802A, 0x802B, 0x8005, 0x8032, 0x8033, 0x8034, 0x8035, 0x805A, 0x8042, 0x8041, 0x8043, 0x805D,
        0x805B, 0x803C, 0x803D, 0x803E, 0x803F, 0x8040, 0x805E, 0x805C, 0x804F, 0x8050, 0x8051, 0x8047,
        0x8048, 0x8049, 0x8057, 0x8053, 0x8055, 0x8054, 0x8052, 0x8056, 0x8058, 0x8046, 0x8059};
    EXPECT_EQ(host.controlOrder(), tabOrder);
    std::map<ControlKind, int> kinds;
    for (ui::ControlId id : tabOrder) {
        ui::ControlHandle control = host.findControl(id);
        ASSERT_NE(control, nullptr);
        ++kinds[control->kind()];
        SCOPED_TRACE(id);
        switch (control->kind()) {
        case ControlKind::PushButton:
        case ControlKind::EditBox:
            // Buttons and edit boxes wait to be enabled by the program, so a test that needs the
            // Now button enabled does that itself.
            EXPECT_FALSE(control->isEnabled());
            break;
        case ControlKind::DropDownList:
            EXPECT_TRUE(control->isEnabled());
            EXPECT_EQ(control->entryCount(), 0);
            break;
        case ControlKind::CheckBox:
            EXPECT_TRUE(control->isEnabled());
            break;
        }
    }
    // The four kinds add up to the 47 ids above: 22 + 15 + 3 + 7. A new control changes the order
    // list and one of these counts.
    EXPECT_EQ(kinds[ControlKind::CheckBox], 22);
    EXPECT_EQ(kinds[ControlKind::DropDownList], 15);
    EXPECT_EQ(kinds[ControlKind::EditBox], 3);
    EXPECT_EQ(kinds[ControlKind::PushButton], 7);
    // Check boxes show their settings; every setting and button knows its control.
    for (CheckBoxParameter* box : checkBoxParameters)
        EXPECT_EQ(box->window.load()->isChecked(), box->value.load()) << box->name;
    EXPECT_EQ(nowButton.window.load(), host.findControl(0x804F));
    EXPECT_EQ(nowButton.window.load()->text(), "Now");
    EXPECT_EQ(MAX_FIT_FL.window.load(), host.findControl(0x8056));
    // Places: a list 5 above its row, a check box 2 below it, the install path wider than the window.
    EXPECT_EQ(host.controlArea(0x8032), (ui::Rect{217, 226, 267, 426}));
    EXPECT_EQ(host.controlArea(0x801E), (ui::Rect{5, 149, 17, 161}));
    EXPECT_EQ(host.controlArea(0x8014), (ui::Rect{111, 119, 1311, 135}));
    EXPECT_EQ(host.controlArea(0x8059), (ui::Rect{758, 369, 848, 389}));
    EXPECT_EQ(host.invalidations().back(), (ui::HeadlessWindowHost::Invalidation{kOptionsBand, true}));
}

TEST_F(MainWindowControls, TheEditBoxesChainToTheirOwnProcedure) {
    std::vector<std::string> seen;
    ui::HeadlessWindowHost other;
    // SetUp has already tied the global settings to the fixture's host, so they are released
    // before the same settings get controls in a second host.
    gf_forgetControls();
    gf_createControls(other,
                      [&](StringControlParameter& setting, ui::ControlHandle control, std::uint32_t message,
                          std::uintptr_t wParam, std::intptr_t lParam) -> std::intptr_t {
                          // Enter (13) is taken here, and other messages go on to the procedure
                          // the edit box had before. The 'a' sent to the second box takes that way
                          // and leaves no name in seen.
                          if (message == ui::WM_CHAR && wParam == 13) {
                              seen.push_back(setting.name);
                              return 0;
                          }
                          return setting.previousProcedure(control, message, wParam, lParam);
                      });
    other.sendToControl(DESTINATION.controlId, ui::WM_CHAR, 13);
    other.sendToControl(BLOCK_CALLSIGN.controlId, ui::WM_CHAR, 'a');
    EXPECT_EQ(seen, std::vector<std::string>{"DESTINATION"});
}

// The restore must bring back the state from before the first disable. In the renewal case the
// second disable finds the lists already disabled; if it stored that, the lists would stay
// disabled after the restore instead of coming back enabled.
TEST_F(MainWindowControls, ParkingBracketsRestoreWhatWasEnabledBefore) {
    struct Case {
        std::string name;
        bool simTimeEnabled;
        bool listsEnabled;
        int disables; // a renewal disables twice before its restore
    };
    const Case cases[] = {
        {"sim time off, lists on", false, true, 1},
        {"all on", true, true, 1},
        {"renewal", false, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SIM_TIME.enable(c.simTimeEnabled);
        KEEP_SIM_TIME_PAR.enable(c.simTimeEnabled);
        for (const ParameterControl* list : {&TIME_SHIFT_DAYS, &TIME_SHIFT_HOURS, &TIME_SHIFT_MINS})
            list->enable(c.listsEnabled);
        nowButton.enable(true);
        for (int i = 0; i < c.disables; ++i)
            gf_disableControlsForParking();
        EXPECT_TRUE(parkingBusy.load());
        EXPECT_TRUE(nowButtonAllowed.load());
        for (const ParameterControl* control : std::initializer_list<const ParameterControl*>{
                 &parking_percentage, &WEEK, &PARK_SOFT, &MAX_FIT_FL, &MAX_PARK_SEL, &MAX_LIVE_SEL,
                 &flushStaticButton, &nowButton, &rereadButton, &SIM_TIME, &KEEP_SIM_TIME_PAR,
                 &TIME_SHIFT_DAYS, &TIME_SHIFT_HOURS, &TIME_SHIFT_MINS, &RT_PARKTRAFFIC_ONLY})
            EXPECT_FALSE(enabled(*control)) << control->controlId;
        gf_restoreControlsAfterParking();
        EXPECT_FALSE(parkingBusy.load());
        // The restore also sets the minutes to the next renewal. The paint test shows a hint for
        // 19 minutes but none for 20, so the hint appears at once.
        EXPECT_EQ(gf_windowState().minutesToRenewal.load(), 19);
        EXPECT_EQ(enabled(SIM_TIME), c.simTimeEnabled);
        EXPECT_EQ(enabled(KEEP_SIM_TIME_PAR), c.simTimeEnabled);
        EXPECT_EQ(enabled(TIME_SHIFT_DAYS), c.listsEnabled);
        EXPECT_EQ(enabled(TIME_SHIFT_MINS), c.listsEnabled);
        // These come back enabled whatever they were before: the flush and re-read buttons are
        // still disabled from their creation in the first round and end enabled all the same.
        for (const ParameterControl* control : std::initializer_list<const ParameterControl*>{
                 &MAX_PARK_SEL, &MAX_LIVE_SEL, &RT_PARKTRAFFIC_ONLY, &nowButton, &flushStaticButton,
                 &rereadButton, &PARK_SOFT, &WEEK, &parking_percentage, &MAX_FIT_FL})
            EXPECT_TRUE(enabled(*control)) << control->controlId;
    }
}

// With INITIAL_LOAD_ONLY set, neither half of the bracket touches the Now button. The button gets
// the opposite state before each half, so a change by either one would show.
TEST_F(MainWindowControls, InitialLoadOnlyKeepsNowOutOfBothSets) {
    INITIAL_LOAD_ONLY.value = true;
    nowButton.enable(true);
    gf_disableControlsForParking();
    EXPECT_TRUE(enabled(nowButton));
    nowButton.enable(false);
    gf_restoreControlsAfterParking();
    EXPECT_FALSE(enabled(nowButton));
}

TEST_F(MainWindowControls, ParkedTrafficOnlyKeepsTheParkSelectionDisabled) {
    RT_PARKTRAFFIC_ONLY.value = true;
    gf_disableControlsForParking();
    gf_restoreControlsAfterParking();
    for (const ParameterControl* control :
         std::initializer_list<const ParameterControl*>{&PARK_SOFT, &WEEK, &parking_percentage, &MAX_FIT_FL})
        EXPECT_FALSE(enabled(*control)) << control->controlId;
    EXPECT_TRUE(enabled(RT_PARKTRAFFIC_ONLY));
    RT_PARKTRAFFIC_ONLY.value = false;
    // The setting is cleared first, since the restore above left these controls disabled while it
    // was set.
    gf_enableParkSelection();
    EXPECT_TRUE(enabled(PARK_SOFT));
    EXPECT_TRUE(enabled(MAX_FIT_FL));
}

// The expected hours are the half hours divided by 2, rounded down, plus 1, with 0 giving 0.5: 21
// gives 11 and 23 gives 12. The value 11 has no entry, so the selection of 3 made before the call
// stays, while 12 is found at index 15.
TEST_F(MainWindowControls, MaxFitHoursOutsideTheListKeepTheSelection) {
    ui::ControlHandle list = MAX_FIT_FL.window.load();
    for (float hours : MAX_FIT_FL.allowed)
        list->addEntry(fmt::format("{}", hours));
    struct Case {
        std::int32_t halfHours;
        float hours;
        int selection;
    };
    const Case cases[] = {{20, 11.0f, 3}, {21, 11.0f, 3}, {0, 0.5f, 0}, {23, 12.0f, 15}, {1, 1.0f, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.halfHours);
        list->setSelection(3);
        MAX_FIT.value = c.halfHours;
        gf_selectMaxFitCombo();
        EXPECT_EQ(MAX_FIT_FL.value.load(), c.hours);
        EXPECT_EQ(list->selection(), c.selection);
    }
}

// The selection ignores case and needs just the start of a callsign: "baw" finds "BAW12" at index
// 2. An empty value picks the empty entry at index 0. A value without a match, or a list without
// entries, gives -1.
TEST_F(MainWindowControls, TheCallsignListFollowsTheSharedList) {
    ui::ControlHandle list = CALLSIGN_2_OBJECTID.window.load();
    const auto previous = CALLSIGN_2_OBJECTID.callsigns->snapshot();
    struct Case {
        std::vector<std::string> callsigns;
        std::string value;
        int entries;
        int selection;
    };
    const Case cases[] = {
        {{}, "", 0, -1},
        {{"", "DLH4", "BAW12"}, "baw", 3, 2},
        {{"", "DLH4", "BAW12"}, "KLM", 3, -1},
        {{"", "DLH4"}, "", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        CALLSIGN_2_OBJECTID.callsigns->assign(c.callsigns);
        CALLSIGN_2_OBJECTID.value = c.value;
        gf_windowActions()->fillCallsignCombo();
        EXPECT_EQ(list->entryCount(), c.entries);
        EXPECT_EQ(list->selection(), c.selection);
    }
    // The callsign list is shared beyond this test, so its earlier content goes back. The checks
    // above do not end the test when they fail, so this line is still reached.
    CALLSIGN_2_OBJECTID.callsigns->assign(previous);
}

TEST_F(MainWindowControls, TheWindowActionsReachTheButtons) {
    const std::pair<WindowButton, const PushButton*> buttons[] = {
        {WindowButton::Now, &nowButton},     {WindowButton::FlushStatic, &flushStaticButton},
        {WindowButton::Tblo, &tbloButton},   {WindowButton::ReRead, &rereadButton},
        {WindowButton::Block, &blockButton}, {WindowButton::Unblock, &unblockButton},
        {WindowButton::CallsignToObjectId, &callsignToObjectIdButton}};
    for (const bool state : {true, false}) {
        // All buttons first get the opposite state. If two of them were mixed up, the button under
        // check would still have that state and the check would fail.
        for (const auto& [which, button] : buttons) {
            gf_windowActions()->enableButton(which, !state);
        }
        for (const auto& [which, button] : buttons) {
            gf_windowActions()->enableButton(which, state);
            EXPECT_EQ(enabled(*button), state) << button->name;
        }
    }
    gf_windowActions()->disableControlsForParking();
    EXPECT_TRUE(parkingBusy.load());
    gf_windowActions()->restoreControlsAfterParking();
    EXPECT_FALSE(parkingBusy.load());
}

} // namespace
} // namespace vrn::testing
