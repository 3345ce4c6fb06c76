// Settings objects, registries and their controls.
#include <algorithm>

#include <gtest/gtest.h>

#include "core/settings.h"
#include "platform/ui/headless_window.h"
#include "test_settings_fixture.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;

using testing::SettingsTest;

// Compares addresses, not names or values. When S derives from T, the setting's address is
// converted to its T part first, so a derived setting can be looked up in a registry of its base
// type.
template <typename T, typename S> bool contains(const std::vector<T*>& registry, const S& setting) {
    return std::find(registry.begin(), registry.end(), &setting) != registry.end();
}

// The sizes add up to 22 + 8 + 10 + 21 + 2 = 63, the number of entries the startup tests expect in
// a freshly written settings file. A newly registered setting is therefore likely to change the
// numbers in both places.
TEST(SettingsRegistries, HoldEverySettingOnceExceptAirpHeight) {
    EXPECT_TRUE(boolParameters.empty());
    EXPECT_EQ(checkBoxParameters.size(), 22u);
    EXPECT_EQ(intParameters.size(), 8u);
    EXPECT_EQ(intChoiceParameters.size(), 10u);
    EXPECT_EQ(stringParameters.size(), 21u);
    EXPECT_EQ(stringControlParameters.size(), 2u);

    // AIRP_HEIGHT is registered as an integer and as an integer choice.
    EXPECT_EQ(intParameters[3], static_cast<IntParameter*>(&AIRP_HEIGHT));
    EXPECT_TRUE(contains(intChoiceParameters, AIRP_HEIGHT));
    // The colon is part of the name, so a lookup by name has to include it.
    EXPECT_EQ(LAST_EPOCH_TIME.name, "LAST_EPOCH_TIME:");

    // The four settings that parameters.xml never holds.
    EXPECT_FALSE(contains(intChoiceParameters, parking_percentage));
    EXPECT_FALSE(contains(stringControlParameters, CALLSIGN_2_OBJECTID));
    EXPECT_FALSE(contains(stringControlParameters, ALL_INSTALL_PATH));
    EXPECT_FALSE(contains(stringParameters, ALL_INSTALL_PATH));
    EXPECT_FALSE(contains(stringParameters, CALLSIGN_2_OBJECTID));
}

// Runs without the fixture, so it sees the settings as they stand in the process, with no reset
// beforehand.
TEST(SettingsRegistries, ChoiceLimitsAreTheFirstAndLastAllowedValue) {
    struct Case {
        const IntChoiceParameter* setting;
        std::size_t count;
        std::int32_t minimum;
        std::int32_t maximum;
    };
    for (const Case& c :
         {Case{&MATCHING_DEPTH, 4, 1, 4}, Case{&RANGE, 20, 2, 100}, Case{&AR_ABOVE_HEIGHT, 11, 18000, 48000},
          Case{&MAX_PARK_SEL, 7, 0, 500}, Case{&AIRP_RANGE, 6, 5, 30}, Case{&AIRP_HEIGHT, 11, 2000, 48000},
          Case{&TIME_SHIFT_DAYS, 14, 0, 13}, Case{&TIME_SHIFT_HOURS, 24, 0, 23},
          Case{&TIME_SHIFT_MINS, 60, 0, 59}, Case{&parking_percentage, 21, 0, 100}}) {
        // Names the setting in a failure message, since all rows share the same checks.
        SCOPED_TRACE(c.setting->name);
        EXPECT_EQ(c.setting->allowed.size(), c.count);
        EXPECT_EQ(c.setting->minimum, c.minimum);
        EXPECT_EQ(c.setting->maximum, c.maximum);
        // Ascending order is what makes the first entry the minimum and the last the maximum. For
        // RANGE that means 20 values running from 2 up to 100.
        EXPECT_TRUE(std::is_sorted(c.setting->allowed.begin(), c.setting->allowed.end()));
    }
    // Equal lists mean the seven values from 0 to 500 checked for MAX_PARK_SEL hold for
    // MAX_LIVE_SEL too.
    EXPECT_EQ(MAX_LIVE_SEL.allowed, MAX_PARK_SEL.allowed);
    // The steps are uneven near the top: index 8 holds 18000, index 9 already 36000, and the list
    // ends at 48000.
    EXPECT_EQ(AIRP_HEIGHT.allowed[8], 18000);
    EXPECT_EQ(AIRP_HEIGHT.allowed[9], 36000);
    EXPECT_EQ(MAX_FIT_FL.allowed.size(), 20u);
    EXPECT_EQ(MAX_FIT_FL.minimum, 0.5f);
    EXPECT_EQ(MAX_FIT_FL.maximum, 24.0f);
    // MAX_FIT counts half hours from zero while MAX_FIT_FL holds hours. The limits match through 2
    // * hours - 1: 0.5 hours gives 0 and 24 hours gives 47.
    EXPECT_EQ(MAX_FIT.minimum, 0);
    EXPECT_EQ(MAX_FIT.maximum, 47);
    EXPECT_EQ(trafficRangeNm.load(), 40.0);
    EXPECT_EQ(SIM_CHOICE.allowed, (std::vector<std::string>{"MSFS 2020", "MSFS 2024"}));
    // Compares pointers: the setting has to refer to the very same callsign list as the global,
    // not to an equal copy.
    EXPECT_EQ(CALLSIGN_2_OBJECTID.callsigns, g_selectionCallsigns);
    // The list starts with one empty string, so it is not an empty list.
    EXPECT_EQ(g_selectionCallsigns->snapshot(), std::vector<std::string>{""});
}

// Pins both the content and the positions. Longer orders come first: 24 with four packages, 24
// with three, 12 with two and 4 with one, 64 in all; the empty subset is left out. Positions
// matter because combo boxes select by index, and the test of AI_PACKAGE_SELECTOR below relies on
// indices such as 59 and 60.
TEST(SettingsRegistries, PackageOrdersAreEveryOrderingOfEverySubset) {
    const std::vector<std::string> expected{"AIG, FSLTL, JF, MTL",
                                            "AIG, FSLTL, MTL, JF",
                                            "AIG, JF, FSLTL, MTL",
                                            "AIG, JF, MTL, FSLTL",
                                            "AIG, MTL, FSLTL, JF",
                                            "AIG, MTL, JF, FSLTL",
                                            "FSLTL, AIG, JF, MTL",
                                            "FSLTL, AIG, MTL, JF",
                                            "FSLTL, JF, AIG, MTL",
                                            "FSLTL, JF, MTL, AIG",
                                            "FSLTL, MTL, AIG, JF",
                                            "FSLTL, MTL, JF, AIG",
                                            "JF, AIG, FSLTL, MTL",
                                            "JF, AIG, MTL, FSLTL",
                                            "JF, FSLTL, AIG, MTL",
                                            "JF, FSLTL, MTL, AIG",
                                            "JF, MTL, AIG, FSLTL",
                                            "JF, MTL, FSLTL, AIG",
                                            "MTL, AIG, FSLTL, JF",
                                            "MTL, AIG, JF, FSLTL",
                                            "MTL, FSLTL, AIG, JF",
                                            "MTL, FSLTL, JF, AIG",
                                            "MTL, JF, AIG, FSLTL",
                                            "MTL, JF, FSLTL, AIG",
                                            "AIG, FSLTL, JF",
                                            "AIG, JF, FSLTL",
                                            "FSLTL, AIG, JF",
                                            "FSLTL, JF, AIG",
                                            "JF, AIG, FSLTL",
                                            "JF, FSLTL, AIG",
                                            "AIG, FSLTL, MTL",
                                            "AIG, MTL, FSLTL",
                                            "FSLTL, AIG, MTL",
                                            "FSLTL, MTL, AIG",
                                            "MTL, AIG, FSLTL",
                                            "MTL, FSLTL, AIG",
                                            "AIG, JF, MTL",
                                            "AIG, MTL, JF",
                                            "JF, AIG, MTL",
                                            "JF, MTL, AIG",
                                            "MTL, AIG, JF",
                                            "MTL, JF, AIG",
                                            "FSLTL, JF, MTL",
                                            "FSLTL, MTL, JF",
                                            "JF, FSLTL, MTL",
                                            "JF, MTL, FSLTL",
                                            "MTL, FSLTL, JF",
                                            "MTL, JF, FSLTL",
                                            "AIG, FSLTL",
                                            "FSLTL, AIG",
                                            "AIG, JF",
                                            "JF, AIG",
                                            "AIG, MTL",
                                            "MTL, AIG",
                                            "FSLTL, JF",
                                            "JF, FSLTL",
                                            "FSLTL, MTL",
                                            "MTL, FSLTL",
                                            "JF, MTL",
                                            "MTL, JF",
                                            "AIG",
                                            "FSLTL",
                                            "JF",
                                            "MTL"};
    EXPECT_EQ(packageOrders, expected);
    EXPECT_EQ(AI_PACKAGE_SELECTOR.allowed, expected);
}

// Adds a headless host as the main window, so code that looks up a control through the window
// state finds the controls a test has created. A test makes only the controls it needs; for other
// settings the window handle stays null.
class SettingsControls : public SettingsTest {
protected:
    void SetUp() override {
        // The base SetUp goes first because its reset sets mainWindow to null. In the other order
        // the host would be unhooked again.
        SettingsTest::SetUp();
        gf_windowState().mainWindow = &host;
    }
    // Creates a control under the setting's own id and stores the handle in the setting. Both
    // routes then lead to the same control: the direct one through window and the lookup by id
    // through the host.
    ui::ControlHandle make(ParameterControl& setting, ui::ControlKind kind) {
        ui::ControlHandle control = host.createControl(setting.controlId, kind, ui::Rect{}, "");
        setting.window = control;
        return control;
    }
    // As a member of the fixture, the host outlives the test body and TearDown, which clears the
    // handles to its controls before it is destroyed.
    ui::HeadlessWindowHost host;
};

// Two searches with different rules. findCurrent needs the whole text in the same case, while the
// combo takes the first entry that begins with the value and ignores case. The value "AIG" is
// entry 60 by exact text, yet the combo selects entry 0, "AIG, FSLTL, JF, MTL". Code that needs
// the real choice must not take it from the selection.
TEST_F(SettingsControls, ChoiceFindsExactTextButTheComboSelectsByPrefix) {
    ui::ControlHandle combo = make(AI_PACKAGE_SELECTOR, ui::ControlKind::DropDownList);
    struct Case {
        const char* value;
        std::optional<std::size_t> current;
        int selection;
    };
    // "aig, jf" fails the exact search although "AIG, JF" is in the list, but as a prefix it
    // selects entry 2, "AIG, JF, FSLTL, MTL". "MTL, JF" is entry 59, while the first entry
    // starting with it is 22. "none" matches neither way.
    for (const Case& c : {Case{"AIG", 60, 0}, Case{"aig, jf", std::nullopt, 2}, Case{"MTL, JF", 59, 22},
                          Case{"none", std::nullopt, -1}}) {
        SCOPED_TRACE(c.value);
        AI_PACKAGE_SELECTOR.value = c.value;
        EXPECT_EQ(AI_PACKAGE_SELECTOR.findCurrent(), c.current);
        AI_PACKAGE_SELECTOR.fillCombo();
        // The same combo is filled on every pass, so a steady 64 shows that old entries are
        // cleared before new ones are added.
        EXPECT_EQ(combo->entryCount(), 64);
        EXPECT_EQ(combo->selection(), c.selection);
    }
}

TEST_F(SettingsControls, IntChoiceComboHasNoSelectionForAValueOutsideTheList) {
    ui::ControlHandle combo = make(RANGE, ui::ControlKind::DropDownList);
    // 7 lies between the limits 2 and 100 but is not one of the allowed values, so no entry can be
    // selected.
    RANGE.value = 7;
    RANGE.fillCombo();
    ASSERT_EQ(combo->entryCount(), 20);
    EXPECT_EQ(combo->selection(), -1);
    RANGE.value = 40;
    RANGE.fillCombo();
    EXPECT_EQ(combo->entryCount(), 20); // refilled, not appended
    EXPECT_EQ(combo->selection(), 15);

    // A choice in the list stores the allowed value at its index.
    EXPECT_TRUE(RANGE.storeChoice(0));
    EXPECT_EQ(RANGE.value, 2);
    // With 20 entries the last valid index is 19. Both 20 and -1, the index that stands for no
    // selection, are refused, and the value stays at 2.
    EXPECT_FALSE(RANGE.storeChoice(20));
    EXPECT_FALSE(RANGE.storeChoice(-1));
    EXPECT_EQ(RANGE.value, 2);

    // Showing the value as text selects the entry of that text and repaints the options band.
    RANGE.value = 100;
    // Drops the repaints recorded so far, so that whatever is found below comes from
    // updateControlText.
    host.clearRecords();
    RANGE.updateControlText();
    EXPECT_EQ(combo->selection(), 19);
    // Stops the test when nothing was recorded, because calling back() on an empty list is
    // undefined.
    ASSERT_FALSE(host.invalidations().empty());
    EXPECT_EQ(host.invalidations().back().rect, (ui::Rect{0, 112, 880, 392}));
}

TEST_F(SettingsControls, TextsAndCheckBoxesReachTheirControls) {
    ui::ControlHandle edit = make(BLOCK_CALLSIGN, ui::ControlKind::EditBox);
    ui::ControlHandle box = make(WEEK, ui::ControlKind::CheckBox);
    // The quote and the angle brackets would need escaping in XML. The control must show them
    // unchanged.
    BLOCK_CALLSIGN.value = "DLH4\"<x>";
    gf_setControlText(BLOCK_CALLSIGN);
    EXPECT_EQ(edit->text(), "DLH4\"<x>");
    WEEK.value = true;
    WEEK.updateCheckBox();
    EXPECT_TRUE(box->isChecked());
    // enable takes the wanted state and defaults to true, so the call without an argument below
    // switches the control on again.
    WEEK.enable(false);
    EXPECT_FALSE(box->isEnabled());
    WEEK.enable();
    EXPECT_TRUE(box->isEnabled());
}

// Covers the settings' own create methods instead of the make helper. The check box takes its mark
// from the value and starts enabled, whereas the edit box starts disabled.
TEST_F(SettingsControls, CreatedControlsStartAsTheWindowNeedsThem) {
    SCAN_LIVERIES.value = true;
    ui::ControlHandle box = SCAN_LIVERIES.createCheckBox(host, 5);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(SCAN_LIVERIES.window.load(), box);
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(box->isEnabled());

    // Filled by the handler below through a reference, so it has to live as long as messages can
    // be sent to the edit box.
    std::vector<std::uint32_t> seen;
    ui::ControlHandle edit = DESTINATION.createEditBox(
        host, 217, 50, [&](ui::ControlHandle, std::uint32_t message, std::uintptr_t, std::intptr_t) {
            seen.push_back(message);
            return std::intptr_t{1};
        });
    ASSERT_NE(edit, nullptr);
    EXPECT_FALSE(edit->isEnabled());
    // The message reaches the handler even though the edit box is disabled, and the handler's 1
    // comes back as the result of the send.
    EXPECT_EQ(host.sendToControl(DESTINATION.controlId, ui::WM_CHAR, 'A'), 1);
    EXPECT_EQ(seen, std::vector<std::uint32_t>{ui::WM_CHAR});
    // A second control with the same id is refused and leaves the first in place.
    EXPECT_EQ(SCAN_LIVERIES.createCheckBox(host, 5), nullptr);
    // The refused creation returned null, but that null must not replace the stored handle.
    EXPECT_EQ(SCAN_LIVERIES.window.load(), box);
}

// The host is present but has no controls, and every setting's window is null after the reset. The
// fill, check and enable calls return silently, while the two that set a text look the control up
// by id and log the failed lookup.
TEST_F(SettingsControls, WithoutAControlNothingHappensButTheMissingTextIsLogged) {
    RANGE.fillCombo();
    AI_PACKAGE_SELECTOR.fillCombo();
    WEEK.updateCheckBox();
    WEEK.enable();
    RANGE.updateControlText();
    gf_setControlText(BLOCK_CALLSIGN);
    std::string log = logText();
    EXPECT_NE(log.find("GetDlgItem failed for ID 32818\n"), std::string::npos); // RANGE, 0x8032
    EXPECT_NE(log.find("GetDlgItem failed for ID 32828\n"), std::string::npos); // BLOCK_CALLSIGN, 0x803c
    // Without its control, updateControlText asks for no repaint either, unlike the earlier case
    // where the combo exists.
    EXPECT_TRUE(host.invalidations().empty());
}

} // namespace
} // namespace vrn
