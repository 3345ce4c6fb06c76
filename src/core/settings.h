// The user's settings: one global object per setting, built before main and alive until the
// process ends, and the six ordered registries that say what parameters.xml holds and in which
// order. Reading and writing the file: core/settings_file.h; start-up and migration:
// core/settings_startup.h.
//
// Values are read and written directly (`RANGE.value`, `SCAN_LIVERIES.value = false`) from any
// thread: bool, int and float values are atomics and text values are a locked text
// (`BLOCK_CALLSIGN.value.load()`), so no reader ever sees a torn value. A handler that changes a
// value then calls the matching save-one operation (gf_saveIntParameter ...).
//
// Do not read the settings from another file's static initialiser: their construction order
// relative to other files is unspecified.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "platform/ui/window.h"

namespace vrn {

// A text that one thread may replace while others read it: every access copies under a lock.
class SharedText {
public:
    explicit SharedText(std::string text = {}) : text_(std::move(text)) {}
    SharedText(const SharedText&) = delete;
    SharedText& operator=(const SharedText&) = delete;

    std::string load() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    void store(std::string text) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }
    operator std::string() const { return load(); }
    SharedText& operator=(std::string text) {
        store(std::move(text));
        return *this;
    }
    SharedText& operator=(std::string_view text) { return *this = std::string(text); }
    SharedText& operator=(const char* text) { return *this = std::string(text); }
    bool empty() const {
        std::lock_guard lock(mutex_);
        return text_.empty();
    }
    bool operator==(std::string_view other) const {
        std::lock_guard lock(mutex_);
        return text_ == other;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// Base of every setting. The name is also the setting's key in parameters.xml.
class Parameter {
public:
    explicit Parameter(std::string name) : name(std::move(name)) {}
    Parameter(const Parameter&) = delete;
    Parameter& operator=(const Parameter&) = delete;
    virtual ~Parameter();

    // Removes the first entry of this name from parameters.xml; true when one was removed.
    // (Defined with the migration, which is its only user.)
    bool removeFromFile() const;

    const std::string name;
};

class BoolParameter : public Parameter {
public:
    BoolParameter(std::string name, bool defaultValue)
        : Parameter(std::move(name)), defaultValue(defaultValue), value(defaultValue) {}

    // "{name}={true|false}" through gf_log; nothing while a stop flag is set.
    void log() const;
    // Appends this setting's entry (the default with `defaults`, else the value) to a
    // `parameters` element; logs a failure and then, always, the setting's line.
    void appendTo(pugi::xml_node parameters, bool defaults) const;
    // Sets the value and saves exactly this value into the file (gf_saveBoolParameter), even
    // when another thread changes the value in memory meanwhile.
    void setAndSave(bool newValue);

    const bool defaultValue;
    std::atomic<bool> value;
};

class IntParameter : public Parameter {
public:
    IntParameter(std::string name, std::int32_t defaultValue, std::int32_t minimum, std::int32_t maximum)
        : Parameter(std::move(name)), defaultValue(defaultValue), minimum(minimum), maximum(maximum),
          value(defaultValue) {}

    // The value limited to minimum..maximum.
    std::int32_t clamp(std::int32_t candidate) const;
    void log() const;
    void appendTo(pugi::xml_node parameters, bool defaults) const;
    // Sets the value and saves exactly this value into the file (gf_saveIntParameter).
    void setAndSave(std::int32_t newValue);

    const std::int32_t defaultValue;
    const std::int32_t minimum;
    const std::int32_t maximum;
    std::atomic<std::int32_t> value;
};

class StringParameter : public Parameter {
public:
    StringParameter(std::string name, std::string defaultValue)
        : Parameter(std::move(name)), defaultValue(std::move(defaultValue)), value(this->defaultValue) {}

    // "{name}=\"{value}\"" through gf_log; nothing while a stop flag is set.
    void log() const;
    void appendTo(pugi::xml_node parameters, bool defaults) const;
    // Takes the entry of a loaded document (true), or the default when it has none (false);
    // logs the setting's line in both cases.
    bool load(const pugi::xml_node& document);
    // Sets the value and saves this one entry (gf_saveStringParameter).
    void setAndSave(std::string text);

    // Only PROGRAM_VERSION's default ever changes (to the program's version, when the file is
    // written with defaults), and only under the settings-file lock.
    std::string defaultValue;
    SharedText value;
};

// The window control of a setting. The window code creates the control and stores its handle;
// until then every control call below does nothing, so the settings work without a window.
class ParameterControl {
public:
    ParameterControl(std::uint16_t controlId, std::int32_t y) : controlId(controlId), y(y) {}
    ParameterControl(const ParameterControl&) = delete;
    ParameterControl& operator=(const ParameterControl&) = delete;
    virtual ~ParameterControl();

    // Enables (or disables) the control's window; nothing while it does not exist.
    void enable(bool enabled = true) const;
    // Creates the setting's edit box at (x, y), `width` wide and 16 high, disabled and empty;
    // installs `procedure` and keeps the one it replaces. Null when the window refuses it.
    ui::ControlHandle createEditBox(ui::WindowHost& parent, int x, int width, ui::WindowProcedure procedure);

    const std::uint16_t controlId;
    // Row of the control in the main window's client area, in pixels.
    const std::int32_t y;
    // Set by the window thread when it creates the control, read from any thread; null until then.
    std::atomic<ui::ControlHandle> window{nullptr};
    // Kept by the window code when it replaces an edit box's procedure; empty otherwise. Only the
    // window thread touches it.
    ui::WindowProcedure previousProcedure;
};

class CheckBoxParameter : public BoolParameter, public ParameterControl {
public:
    CheckBoxParameter(std::string name, bool defaultValue, std::uint16_t controlId, std::int32_t y)
        : BoolParameter(std::move(name), defaultValue), ParameterControl(controlId, y) {}

    // Checks or unchecks the box from the value; nothing while the box does not exist.
    void updateCheckBox() const;
    // Creates the setting's 12 x 12 check box at (x, y + 2), enabled and checked from the value.
    ui::ControlHandle createCheckBox(ui::WindowHost& parent, int x);
};

class IntChoiceParameter : public IntParameter, public ParameterControl {
public:
    // `allowed` is ascending; its first and last value are the limits.
    IntChoiceParameter(std::string name, std::int32_t defaultValue, std::vector<std::int32_t> allowed,
                       std::uint16_t controlId, std::int32_t y);

    // Refills the combo box with every allowed value in decimal and selects the current value
    // (no selection when the value is not allowed). Nothing while the box does not exist.
    void fillCombo() const;
    // Shows the value as decimal text in the control (selecting the entry of that text) and
    // repaints the options band; logs "GetDlgItem failed for ID {}" while it does not exist.
    void updateControlText() const;
    // Position of the current value in the allowed list.
    std::optional<std::size_t> findCurrent() const;
    // A choice in the combo box: the value becomes the allowed value at `index`, within the
    // limits (not saved). False, and nothing changes, for an index outside the list.
    bool storeChoice(int index);

    const std::vector<std::int32_t> allowed;
};

// The hours shown for MAX_FIT: the same as an integer choice, over floats.
class FloatChoiceParameter : public Parameter, public ParameterControl {
public:
    FloatChoiceParameter(std::string name, float defaultValue, std::vector<float> allowed,
                         std::uint16_t controlId, std::int32_t y);

    // The first allowed entry exactly equal to the value.
    std::optional<std::size_t> findCurrent() const;

    const float defaultValue;
    const float minimum;
    const float maximum;
    std::atomic<float> value;
    const std::vector<float> allowed;
};

class StringControlParameter : public StringParameter, public ParameterControl {
public:
    StringControlParameter(std::string name, std::string defaultValue, std::uint16_t controlId,
                           std::int32_t y)
        : StringParameter(std::move(name), std::move(defaultValue)), ParameterControl(controlId, y) {}
};

class ChoiceParameter : public StringControlParameter {
public:
    ChoiceParameter(std::string name, std::string defaultValue, std::vector<std::string> allowed,
                    std::uint16_t controlId, std::int32_t y)
        : StringControlParameter(std::move(name), std::move(defaultValue), controlId, y),
          allowed(std::move(allowed)) {}

    // Refills the combo box with every allowed text and lets the box select the first entry
    // that begins with the value, ignoring case. Nothing while the box does not exist.
    void fillCombo() const;
    // Position of the first allowed text byte-for-byte equal to the value.
    std::optional<std::size_t> findCurrent() const;

    const std::vector<std::string> allowed;
};

// The callsigns that the aircraft-selection combo box offers: filled by the traffic engine,
// shown by the window. The object is never replaced, only its contents.
class CallsignList {
public:
    CallsignList() : callsigns_{std::string()} {}
    std::vector<std::string> snapshot() const {
        std::lock_guard lock(mutex_);
        return callsigns_;
    }
    void assign(std::vector<std::string> callsigns) {
        std::lock_guard lock(mutex_);
        callsigns_ = std::move(callsigns);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> callsigns_;
};

class CallsignChoiceParameter : public StringControlParameter {
public:
    CallsignChoiceParameter(std::string name, std::string defaultValue,
                            std::shared_ptr<CallsignList> callsigns, std::uint16_t controlId, std::int32_t y)
        : StringControlParameter(std::move(name), std::move(defaultValue), controlId, y),
          callsigns(std::move(callsigns)) {}

    const std::shared_ptr<CallsignList> callsigns;
};

// Shows a text setting's value in its control (a drop-down list selects the entry of that text)
// and repaints the options band; logs "GetDlgItem failed for ID {}" while the control does not
// exist.
void gf_setControlText(const StringControlParameter& setting);

// --- The settings -------------------------------------------------------------------------

// Check boxes, in registry order.
extern CheckBoxParameter SIM_TIME;
extern CheckBoxParameter KEEP_SIM_TIME_PAR;
extern CheckBoxParameter RT_PARKTRAFFIC_ONLY;
extern CheckBoxParameter LIG_AUTOMATIC;
extern CheckBoxParameter COLLISION_USER_AIR;
extern CheckBoxParameter COLLISION_USER_GND;
extern CheckBoxParameter COLLISION_LIVE_PARKED_GND;
extern CheckBoxParameter ALWAYS_ON_TOP;
extern CheckBoxParameter SCAN_LIVERIES;
extern CheckBoxParameter LIG_PRIORITIZE;
extern CheckBoxParameter AIRBORNE_ONLY;
extern CheckBoxParameter SCAN_AIRPORTS;
extern CheckBoxParameter LIGHT_AIRCRAFT;
extern CheckBoxParameter HELICOPTERS;
extern CheckBoxParameter HIGH_PERF_AIRCRAFT;
extern CheckBoxParameter NAV_LIGHTS_WHILE_PARKED;
extern CheckBoxParameter AUTO_RANGE;
extern CheckBoxParameter STRAIGHT_PBS_ONLY;
extern CheckBoxParameter PARK_SOFT;
extern CheckBoxParameter WEEK;
extern CheckBoxParameter INITIAL_LOAD_ONLY;
extern CheckBoxParameter GUID_CHANGES;

// Integers without a combo box. MAIN_WINDOW_X and MAIN_WINDOW_Y (the window position) are
// settings of this kind too, kept here and registered between these.
extern IntParameter CUSTOM_PARKING_PERCENTAGE;
extern IntParameter MAIN_WINDOW_X;
extern IntParameter MAIN_WINDOW_Y;
extern IntParameter LAST_EPOCH_TIME; // key "LAST_EPOCH_TIME:" (with the colon)
extern IntParameter HOLDING_THRESHOLD_METERS;
extern IntParameter MAX_HOLDING_MINUTES;
extern IntParameter MAX_FIT; // half-hours, 2 x hours - 1 of MAX_FIT_FL

// Integer choices.
extern IntChoiceParameter MATCHING_DEPTH;
extern IntChoiceParameter RANGE;
extern IntChoiceParameter AR_ABOVE_HEIGHT;
extern IntChoiceParameter MAX_PARK_SEL;
extern IntChoiceParameter MAX_LIVE_SEL;
extern IntChoiceParameter AIRP_RANGE;
extern IntChoiceParameter AIRP_HEIGHT; // registered twice: among the integers and the choices
extern IntChoiceParameter TIME_SHIFT_DAYS;
extern IntChoiceParameter TIME_SHIFT_HOURS;
extern IntChoiceParameter TIME_SHIFT_MINS;

// Texts.
extern StringParameter PROGRAM_VERSION;
extern StringParameter MSFS_INSTALL_PATH;
extern StringParameter lfolder0;
extern StringParameter lfolder1;
extern StringParameter lfolder2;
extern StringParameter lfolder3;
extern StringParameter lfolder4;
extern StringParameter lfolder5;
extern StringParameter lfolder6;
extern StringParameter lfolder7;
extern StringParameter lfolder8;
extern StringParameter lfolder9;
extern StringParameter AIG_VERSION;
extern StringParameter DBASE_VERSION;
extern StringParameter AIRPORTS_VERSION;
extern StringParameter LIV_SCAN_VERSION;
extern StringParameter ADDONS_SCAN_VERSION;
extern StringParameter ZUVAZODOZA24_VERSION;
extern StringParameter MSFS_2024_INSTALL_PATH;
extern ChoiceParameter AI_PACKAGE_SELECTOR;
extern StringControlParameter DESTINATION;

// Texts whose control is refreshed on load and save.
extern StringControlParameter BLOCK_CALLSIGN;
extern ChoiceParameter SIM_CHOICE; // "MSFS 2020" or "MSFS 2024"

// Settings kept in no registry (never in parameters.xml).
extern IntChoiceParameter parking_percentage; // kept in the stand files
extern FloatChoiceParameter MAX_FIT_FL;       // the hours shown for MAX_FIT
extern CallsignChoiceParameter CALLSIGN_2_OBJECTID;
extern StringControlParameter ALL_INSTALL_PATH; // shows the chosen simulator's packages folder

// The callsign list of CALLSIGN_2_OBJECTID, for the traffic engine. Starts with one empty text.
extern const std::shared_ptr<CallsignList> g_selectionCallsigns;

// The ten livery folders lfolder0..lfolder9, in order.
extern const std::vector<StringParameter*> liveryFolders;

// The 64 package orders, the allowed texts of AI_PACKAGE_SELECTOR, in their fixed order.
extern const std::vector<std::string> packageOrders;

// The traffic range in nautical miles, kept equal to RANGE by the window code (40 at start).
extern std::atomic<double> trafficRangeNm;

// --- Registries: what parameters.xml holds, in file order -----------------------------------
extern const std::vector<BoolParameter*> boolParameters; // always empty
extern const std::vector<CheckBoxParameter*> checkBoxParameters;
extern const std::vector<IntParameter*> intParameters;
extern const std::vector<IntChoiceParameter*> intChoiceParameters;
extern const std::vector<StringParameter*> stringParameters;
extern const std::vector<StringControlParameter*> stringControlParameters;

} // namespace vrn

// Lets fmt format a locked text directly ("{}" of BLOCK_CALLSIGN.value).
template <> struct fmt::formatter<vrn::SharedText> : fmt::formatter<std::string> {
    template <typename Context> auto format(const vrn::SharedText& text, Context& context) const {
        return fmt::formatter<std::string>::format(text.load(), context);
    }
};
