// The settings objects, their registries and the operations on their window controls.
#include "core/settings.h"

#include <algorithm>
#include <array>

#include "core/log.h"
#include "core/window_state.h"

namespace vrn {

// Defines the setting objects, the registries through which they are loaded and saved, and the
// code that shows them in window controls. Whole-file loads and saves walk the registries, so a
// setting in none of them is skipped there. createEditBox and createCheckBox store the new
// control's handle in window, and the update and fill methods change nothing on screen while it is
// null. storeChoice turns a picked index into value; updateCheckBox, updateControlText and
// gf_setControlText push value out. Objects are constructed top to bottom, so shared lists stand
// above their users.
Parameter::~Parameter() = default;
ParameterControl::~ParameterControl() = default;

namespace {

// Consecutive integers first..last.
std::vector<std::int32_t> lf_run(std::int32_t first, std::int32_t last, std::int32_t step = 1) {
    std::vector<std::int32_t> values;
    // last is included only when the steps land on it: lf_run(18000, 48000, 3000) gives 18000,
    // 21000 and so on up to 48000, 11 values. step must be above 0, or the loop would not advance.
    for (std::int32_t v = first; v <= last; v += step) {
        values.push_back(v);
    }
    return values;
}

// Every ordering of every non-empty subset of the four package names: larger subsets first,
// subsets of one size in lexicographic order of their members, orderings of one subset in
// lexicographic order.
std::vector<std::string> lf_makePackageOrders() {
    static constexpr std::array<std::string_view, 4> names{"AIG", "FSLTL", "JF", "MTL"};
    std::vector<std::string> orders;
    // Sizes 4 to 1 give 24, 24, 12 and 4 orderings, 64 in all. size is unsigned, and the test size
    // >= 1 ends the loop at 0 before it could wrap.
    for (std::size_t size = names.size(); size >= 1; --size) {
        // Member masks of this size, in lexicographic order of their sorted members.
        std::vector<std::vector<std::size_t>> subsets;
        // Each mask from 1 to 15 is one non-empty subset, with bit i standing for names[i]. Mask 6
        // is binary 0110 and gives members 1 and 2, FSLTL and JF. Members are pushed in ascending
        // order, which next_permutation relies on below.
        for (unsigned mask = 1; mask < (1u << names.size()); ++mask) {
            std::vector<std::size_t> members;
            for (std::size_t i = 0; i < names.size(); ++i) {
                if ((mask & (1u << i)) != 0) {
                    members.push_back(i);
                }
            }
            if (members.size() == size) {
                subsets.push_back(members);
            }
        }
        // Mask order is not the wanted order: among the pairs, mask 6 (members 1, 2) comes before
        // mask 9 (members 0, 3). Sorting puts 0, 3 first.
        std::sort(subsets.begin(), subsets.end());
        for (auto& members : subsets) {
            // next_permutation reaches every ordering only when it starts from the sorted one, and
            // returns false once it is back there. Members 0 and 1 give "AIG, FSLTL", then "FSLTL,
            // AIG".
            do {
                std::string text;
                for (std::size_t i = 0; i < members.size(); ++i) {
                    text += (i == 0 ? "" : ", ");
                    text += names[members[i]];
                }
                orders.push_back(std::move(text));
            } while (std::next_permutation(members.begin(), members.end()));
        }
    }
    return orders;
}

const std::vector<std::int32_t> lf_selectionLimits{0, 10, 25, 50, 75, 100, 500};

} // namespace

// Built once at start-up, above AI_PACKAGE_SELECTOR, which takes this list as its choices. Its
// first entry, "AIG, FSLTL, JF, MTL", is also that setting's default.
const std::vector<std::string> packageOrders = lf_makePackageOrders();

// --- Check boxes ---
CheckBoxParameter SIM_TIME("SIM_TIME", false, 0x805d, 259);
// The name strings are the keys in the file and are compared byte for byte. Renaming one leaves
// the old entry unmatched: the next load uses the default and appends a new entry.
CheckBoxParameter KEEP_SIM_TIME_PAR("KEEP_SIM_TIME_PAR", false, 0x805e, 287);
CheckBoxParameter RT_PARKTRAFFIC_ONLY("RT_PARKTRAFFIC_ONLY", false, 0x8058, 371);
CheckBoxParameter LIG_AUTOMATIC("LIG_AUTOMATIC", true, 0x801f, 147);
CheckBoxParameter COLLISION_USER_AIR("COLLISION_USER_AIR", true, 0x8041, 287);
CheckBoxParameter COLLISION_USER_GND("COLLISION_USER_GND", true, 0x8042, 287);
CheckBoxParameter COLLISION_LIVE_PARKED_GND("COLLISION_LIVE_PARKED_GND", false, 0x8043, 287);
CheckBoxParameter ALWAYS_ON_TOP("ALWAYS_ON_TOP", false, 0x8003, 147);
CheckBoxParameter SCAN_LIVERIES("SCAN_LIVERIES", true, 0x801e, 147);
CheckBoxParameter LIG_PRIORITIZE("LIG_PRIORITIZE", true, 0x8020, 147);
CheckBoxParameter AIRBORNE_ONLY("AIRBORNE_ONLY", false, 0x8035, 231);
CheckBoxParameter SCAN_AIRPORTS("SCAN_AIRPORTS", true, 0x8022, 175);
CheckBoxParameter LIGHT_AIRCRAFT("LIGHT_AIRCRAFT", true, 0x8029, 203);
CheckBoxParameter HELICOPTERS("HELICOPTERS", true, 0x802a, 203);
CheckBoxParameter HIGH_PERF_AIRCRAFT("HIGH_PERF_AIRCRAFT", true, 0x802b, 203);
CheckBoxParameter NAV_LIGHTS_WHILE_PARKED("NAV_LIGHTS_WHILE_PARKED", true, 0x8008, 175);
CheckBoxParameter AUTO_RANGE("AUTO_RANGE", true, 0x8033, 231);
CheckBoxParameter STRAIGHT_PBS_ONLY("STRAIGHT_PBS_ONLY", false, 0x8057, 315);
CheckBoxParameter PARK_SOFT("PARK_SOFT", false, 0x8054, 371);
CheckBoxParameter WEEK("WEEK", false, 0x8055, 371);
CheckBoxParameter INITIAL_LOAD_ONLY("INITIAL_LOAD_ONLY", false, 0x8053, 371);
CheckBoxParameter GUID_CHANGES("GUID_CHANGES", true, 0x8005, 203);

// --- Integers without a combo box ---
IntParameter CUSTOM_PARKING_PERCENTAGE("CUSTOM_PARKING_PERCENTAGE", -1, -1, 100);
IntParameter MAIN_WINDOW_X("MAIN_WINDOW_X", 400, -30000, 30000);
IntParameter MAIN_WINDOW_Y("MAIN_WINDOW_Y", 20, -30000, 30000);
// The colon is part of the key in the file, unlike the object's name; without it, entries already
// stored would no longer match. The upper bound is the largest 32-bit signed integer, so clamp
// only affects negative values, which become 0.
IntParameter LAST_EPOCH_TIME("LAST_EPOCH_TIME:", 0, 0, 2147483647);
IntParameter HOLDING_THRESHOLD_METERS("HOLDING_THRESHOLD_METERS", 250, 10, 4000);
IntParameter MAX_HOLDING_MINUTES("MAX_HOLDING_MINUTES", 20, 1, 60);
IntParameter MAX_FIT("MAX_FIT", 47, 0, 47);

// --- Integer choices ---
IntChoiceParameter MATCHING_DEPTH("MATCHING_DEPTH", 4, lf_run(1, 4), 0x8028, 203);
// A loaded value is held between 2 and 100 but not moved to an entry of the list: 150 becomes 100,
// while 22 stays 22 and findCurrent then returns nothing.
IntChoiceParameter RANGE("RANGE", 40,
                         {2, 3, 4, 5, 6, 8, 10, 12, 14, 16, 18, 20, 25, 30, 35, 40, 50, 65, 80, 100}, 0x8032,
                         231);
// Takes its start value from RANGE, which therefore has to be defined above it. It is a separate
// object and does not follow a later change of RANGE by itself.
std::atomic<double> trafficRangeNm{static_cast<double>(RANGE.value.load())};
IntChoiceParameter AR_ABOVE_HEIGHT("AR_ABOVE_HEIGHT", 48000, lf_run(18000, 48000, 3000), 0x8034, 231);
IntChoiceParameter MAX_PARK_SEL("MAX_PARK_SEL", 500, lf_selectionLimits, 0x8050, 315);
IntChoiceParameter MAX_LIVE_SEL("MAX_LIVE_SEL", 500, lf_selectionLimits, 0x8051, 315);
IntChoiceParameter AIRP_RANGE("AIRP_RANGE", 20, {5, 10, 15, 20, 25, 30}, 0x8048, 343);
IntChoiceParameter AIRP_HEIGHT("AIRP_HEIGHT", 18000,
                               {2000, 4000, 6000, 8000, 10000, 12000, 14000, 16000, 18000, 36000, 48000},
                               0x8049, 343);
IntChoiceParameter TIME_SHIFT_DAYS("TIME_SHIFT_DAYS", 0, lf_run(0, 13), 0x805a, 231);
IntChoiceParameter TIME_SHIFT_HOURS("TIME_SHIFT_HOURS", 0, lf_run(0, 23), 0x805b, 259);
IntChoiceParameter TIME_SHIFT_MINS("TIME_SHIFT_MINS", 0, lf_run(0, 59), 0x805c, 287);

// --- Texts ---
StringParameter PROGRAM_VERSION("PROGRAM_VERSION", "");
StringParameter MSFS_INSTALL_PATH("MSFS_INSTALL_PATH", "");
StringParameter lfolder0("lfolder0", "");
StringParameter lfolder1("lfolder1", "");
StringParameter lfolder2("lfolder2", "");
StringParameter lfolder3("lfolder3", "");
StringParameter lfolder4("lfolder4", "");
StringParameter lfolder5("lfolder5", "");
StringParameter lfolder6("lfolder6", "");
StringParameter lfolder7("lfolder7", "");
StringParameter lfolder8("lfolder8", "");
StringParameter lfolder9("lfolder9", "");
StringParameter AIG_VERSION("AIG_VERSION", "");
StringParameter DBASE_VERSION("DBASE_VERSION", "");
StringParameter AIRPORTS_VERSION("AIRPORTS_VERSION", "");
StringParameter LIV_SCAN_VERSION("LIV_SCAN_VERSION", "");
StringParameter ADDONS_SCAN_VERSION("ADDONS_SCAN_VERSION", "");
StringParameter ZUVAZODOZA24_VERSION("ZUVAZODOZA24_VERSION", "");
StringParameter MSFS_2024_INSTALL_PATH("MSFS_2024_INSTALL_PATH", "");
ChoiceParameter AI_PACKAGE_SELECTOR("AI_PACKAGE_SELECTOR", "AIG, FSLTL, JF, MTL", packageOrders, 0x8016, 147);
StringControlParameter DESTINATION("DESTINATION", "", 0x8047, 343);

// --- Texts whose control is refreshed on load and save ---
StringControlParameter BLOCK_CALLSIGN("BLOCK_CALLSIGN", "", 0x803c, 259);
ChoiceParameter SIM_CHOICE("SIM_CHOICE", "MSFS 2020", {"MSFS 2020", "MSFS 2024"}, 0x8015, 119);

// --- In no registry ---
IntChoiceParameter parking_percentage("parking_percentage", 30, lf_run(0, 100, 5), 0x8052, 371);
// Each entry is a multiple of 0.5 and exact in binary, so findCurrent can compare with plain
// equality.
FloatChoiceParameter MAX_FIT_FL("MAX_FIT_FL", 24.0f,
                                {0.5f, 1.0f, 1.5f, 2.0f, 2.5f,  3.0f,  3.5f,  4.0f,  4.5f,  5.0f,
                                 6.0f, 7.0f, 8.0f, 9.0f, 10.0f, 12.0f, 15.0f, 18.0f, 21.0f, 24.0f},
                                0x8056, 371);
const std::shared_ptr<CallsignList> g_selectionCallsigns = std::make_shared<CallsignList>();
CallsignChoiceParameter CALLSIGN_2_OBJECTID("CALLSIGN_2_OBJECTID", "", g_selectionCallsigns, 0x803f, 259);
StringControlParameter ALL_INSTALL_PATH("ALL_INSTALL_PATH", "", 0x8014, 119);

const std::vector<StringParameter*> liveryFolders{&lfolder0, &lfolder1, &lfolder2, &lfolder3, &lfolder4,
                                                  &lfolder5, &lfolder6, &lfolder7, &lfolder8, &lfolder9};

// --- Registries, in file order ---
const std::vector<BoolParameter*> boolParameters{};
// The order here is the order of entries in a file written whole. A new check box must be added to
// this list: one left out is not loaded, and its entry is dropped when the file is written anew
// from the registries.
const std::vector<CheckBoxParameter*> checkBoxParameters{&SIM_TIME,
                                                         &KEEP_SIM_TIME_PAR,
                                                         &RT_PARKTRAFFIC_ONLY,
                                                         &LIG_AUTOMATIC,
                                                         &COLLISION_USER_AIR,
                                                         &COLLISION_USER_GND,
                                                         &COLLISION_LIVE_PARKED_GND,
                                                         &ALWAYS_ON_TOP,
                                                         &SCAN_LIVERIES,
                                                         &LIG_PRIORITIZE,
                                                         &AIRBORNE_ONLY,
                                                         &SCAN_AIRPORTS,
                                                         &LIGHT_AIRCRAFT,
                                                         &HELICOPTERS,
                                                         &HIGH_PERF_AIRCRAFT,
                                                         &NAV_LIGHTS_WHILE_PARKED,
                                                         &AUTO_RANGE,
                                                         &STRAIGHT_PBS_ONLY,
                                                         &PARK_SOFT,
                                                         &WEEK,
                                                         &INITIAL_LOAD_ONLY,
                                                         &GUID_CHANGES};
const std::vector<IntParameter*> intParameters{
    &CUSTOM_PARKING_PERCENTAGE, &MAIN_WINDOW_X,       &MAIN_WINDOW_Y, &AIRP_HEIGHT, &LAST_EPOCH_TIME,
    &HOLDING_THRESHOLD_METERS,  &MAX_HOLDING_MINUTES, &MAX_FIT};
const std::vector<IntChoiceParameter*> intChoiceParameters{
    &MATCHING_DEPTH, &RANGE,       &AR_ABOVE_HEIGHT, &MAX_PARK_SEL,     &MAX_LIVE_SEL,
    &AIRP_RANGE,     &AIRP_HEIGHT, &TIME_SHIFT_DAYS, &TIME_SHIFT_HOURS, &TIME_SHIFT_MINS};
const std::vector<StringParameter*> stringParameters{&PROGRAM_VERSION,
                                                     &MSFS_INSTALL_PATH,
                                                     &lfolder0,
                                                     &lfolder1,
                                                     &lfolder2,
                                                     &lfolder3,
                                                     &lfolder4,
                                                     &lfolder5,
                                                     &lfolder6,
                                                     &lfolder7,
                                                     &lfolder8,
                                                     &lfolder9,
                                                     &AIG_VERSION,
                                                     &DBASE_VERSION,
                                                     &AIRPORTS_VERSION,
                                                     &LIV_SCAN_VERSION,
                                                     &ADDONS_SCAN_VERSION,
                                                     &ZUVAZODOZA24_VERSION,
                                                     &MSFS_2024_INSTALL_PATH,
                                                     &AI_PACKAGE_SELECTOR,
                                                     &DESTINATION};
// lf_refreshControls walks this list and not stringParameters. Moving a text between the two
// changes whether its control is refreshed and where its entry stands in a newly written file.
const std::vector<StringControlParameter*> stringControlParameters{&BLOCK_CALLSIGN, &SIM_CHOICE};

// --- Operations ---

std::int32_t IntParameter::clamp(std::int32_t candidate) const {
    return std::clamp(candidate, minimum, maximum);
}

// allowed must be ascending and not empty, since its first and last entries become the bounds;
// RANGE gets 2 and 100. The base class is initialised before the members, so front and back are
// read from the parameter before its contents are moved away.
IntChoiceParameter::IntChoiceParameter(std::string name, std::int32_t defaultValue,
                                       std::vector<std::int32_t> allowed, std::uint16_t controlId,
                                       std::int32_t y)
    : IntParameter(std::move(name), defaultValue, allowed.front(), allowed.back()),
      ParameterControl(controlId, y), allowed(std::move(allowed)) {}

// The bounds are members here, so they are initialised in the order the class declares them:
// minimum and maximum must be declared ahead of allowed, or they would read a vector that has
// already been moved from.
FloatChoiceParameter::FloatChoiceParameter(std::string name, float defaultValue, std::vector<float> allowed,
                                           std::uint16_t controlId, std::int32_t y)
    : Parameter(std::move(name)), ParameterControl(controlId, y), defaultValue(defaultValue),
      minimum(allowed.front()), maximum(allowed.back()), value(defaultValue), allowed(std::move(allowed)) {}

namespace {

// Shows a value's text in its control. A drop-down list has no text of its own: setting its
// text selects the entry of that text, as the system's list does (none when it has none).
void lf_showText(ui::ControlHandle control, const std::string& text) {
    if (control->kind() == ui::ControlKind::DropDownList) {
        int index = control->findEntryExact(text);
        // Without a matching entry the earlier selection stays. This can happen for a loaded
        // number that lies within the bounds but not in the list, such as 22 for RANGE.
        if (index >= 0) {
            control->setSelection(index);
        }
    } else {
        control->setText(text);
    }
    gf_repaintOptionsBand();
}

template <typename T> std::optional<std::size_t> lf_indexOf(const std::vector<T>& list, const T& value) {
    auto found = std::find(list.begin(), list.end(), value);
    if (found == list.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - list.begin());
}

} // namespace

void ParameterControl::enable(bool enabled) const {
    if (ui::ControlHandle control = window.load()) {
        control->enable(enabled);
    }
}

ui::ControlHandle ParameterControl::createEditBox(ui::WindowHost& parent, int x, int width,
                                                  ui::WindowProcedure procedure) {
    ui::ControlHandle control =
        parent.createControl(controlId, ui::ControlKind::EditBox, ui::Rect{x, y, x + width, y + 16}, "");
    if (control != nullptr) {
        previousProcedure = control->replaceProcedure(std::move(procedure));
        control->enable(false);
        // Set last, so code that reads window sees the control only after its procedure has been
        // replaced and it has been disabled.
        window = control;
    }
    return control;
}

// The box is 12 by 12 and starts 2 below y, which centres it in a row of the height createEditBox
// uses: for y = 147 it spans 149 to 161 in a row from 147 to 163.
ui::ControlHandle CheckBoxParameter::createCheckBox(ui::WindowHost& parent, int x) {
    ui::ControlHandle control =
        parent.createControl(controlId, ui::ControlKind::CheckBox, ui::Rect{x, y + 2, x + 12, y + 14}, "");
    if (control != nullptr) {
        // Must come before updateCheckBox, which finds the control through window and would
        // otherwise not set the tick.
        window = control;
        updateCheckBox();
        control->enable(true);
    }
    return control;
}

void CheckBoxParameter::updateCheckBox() const {
    if (ui::ControlHandle control = window.load()) {
        control->setCheck(value.load());
    }
}

std::optional<std::size_t> IntChoiceParameter::findCurrent() const {
    return lf_indexOf(allowed, value.load());
}

bool IntChoiceParameter::storeChoice(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= allowed.size()) {
        return false;
    }
    // For RANGE, index 5 stores 8. clamp changes nothing as long as the list is ascending. The
    // file is not written here; that takes a separate save.
    value = clamp(allowed[static_cast<std::size_t>(index)]);
    return true;
}

void IntChoiceParameter::fillCombo() const {
    ui::ControlHandle control = window.load();
    if (control == nullptr) {
        return;
    }
    control->clearEntries();
    // Entries are added in the order of allowed because storeChoice later reads an index as a
    // position in that list.
    for (std::int32_t entry : allowed) {
        control->addEntry(fmt::format("{}", entry));
    }
    if (auto index = findCurrent()) {
        control->setSelection(static_cast<int>(*index));
    }
}

void IntChoiceParameter::updateControlText() const {
    ui::ControlHandle control = window.load();
    // A refresh can come before the control exists. That costs one log line and is not reported to
    // the caller; fillCombo selects the current value once there is a control.
    if (control == nullptr) {
        gf_log("GetDlgItem failed for ID {}", controlId);
        return;
    }
    lf_showText(control, fmt::format("{}", value.load()));
}

std::optional<std::size_t> FloatChoiceParameter::findCurrent() const {
    return lf_indexOf(allowed, value.load());
}

std::optional<std::size_t> ChoiceParameter::findCurrent() const {
    // Empty for a text outside the list: StringParameter::load stores whatever the file holds
    // without checking it against allowed.
    return lf_indexOf(allowed, value.load());
}

void ChoiceParameter::fillCombo() const {
    ui::ControlHandle control = window.load();
    if (control == nullptr) {
        return;
    }
    control->clearEntries();
    for (const std::string& entry : allowed) {
        control->addEntry(entry);
    }
    control->selectEntryWithPrefix(value.load());
}

void gf_setControlText(const StringControlParameter& setting) {
    ui::ControlHandle control = setting.window.load();
    if (control == nullptr) {
        gf_log("GetDlgItem failed for ID {}", setting.controlId);
        return;
    }
    // value is read at this moment, so after a load the control shows what is current when the
    // refresh runs, not what was current when it was requested.
    lf_showText(control, setting.value.load());
}

} // namespace vrn
