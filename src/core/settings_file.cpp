// parameters.xml: readers, appenders, the whole-file load and save and the save of one setting.
#include "core/settings_file.h"

#include <exception>
#include <system_error>
#include <utility>

#include "core/log.h"
#include "core/settings_startup.h"
#include "core/version.h"
#include "core/xml.h"
#include "platform/system/codepage.h"

namespace vrn {

namespace {

// Keeps the registered settings in step with one XML file. A whole load parses the file, copies
// its entries into the settings, appends those that are absent and writes the tree back; a whole
// save builds a new tree from the registries; a single save edits the parsed tree and leaves other
// entries alone. All three work under ParametersFileLock. Refreshing window controls is only
// requested while the lock is held and runs after the outermost release. A file that exists but
// cannot be used is copied aside before it is replaced.
constexpr std::string_view kHeading = "parameters";

// Recursive because one thread may lock it more than once: a caller can hold a ParametersFileLock
// around gf_loadParameters or lf_saveOne, each of which creates its own. With a plain mutex the
// second lock on the same thread would be undefined behaviour.
std::recursive_mutex g_parametersFileMutex;
// Nesting depth of ParametersFileLock on this thread, and whether the controls are to be
// refreshed once the outermost holder lets go.
thread_local int t_lockDepth = 0;
thread_local bool t_refreshPending = false;

std::string lf_pathText() {
    return gf_pathToUtf8(gf_parametersPath());
}

// Every control that a load or a whole save refreshes: check boxes, integer choices and the
// texts of stringControlParameters.
void lf_refreshControls() {
    // This runs from ParametersFileLock's destructor, which is implicitly noexcept, so an
    // exception that left it would end the program. One try block spans the three loops: the first
    // failure skips the controls that remain.
    try {
        for (const CheckBoxParameter* setting : checkBoxParameters) {
            setting->updateCheckBox();
        }
        for (const IntChoiceParameter* setting : intChoiceParameters) {
            setting->updateControlText();
        }
        for (const StringControlParameter* setting : stringControlParameters) {
            gf_setControlText(*setting);
        }
    } catch (const std::exception& e) {
        gf_logWarning("{} exception: {}", "lf_refreshControls", e.what());
    }
}

void lf_requestControlRefresh() {
    t_refreshPending = true;
}

std::string lf_closingBanner() {
    return gf_makeBannerLine(70, static_cast<int>(kHeading.size()), false, true, "");
}

pugi::xml_node lf_appendEntry(pugi::xml_node parameters, std::string_view name) {
    pugi::xml_node entry = parameters.append_child("parameter");
    if (!entry) {
        return entry;
    }
    if (!gf_appendAttribute(entry, "name", name)) {
        return pugi::xml_node();
    }
    return entry;
}

template <typename Setting, typename Value>
void lf_logAppendFailure(const Setting& setting, const Value& value) {
    gf_logUnlessStopping("{}adding xml parameter {} with {} failed!", "===> ", setting.name, value);
}

// Decides whether the file may be overwritten: missing allows it at once, unreadable only after a
// copy. gf_loadParameters also turns loaded into unreadable when the parameters element is absent.
enum class FileState { loaded, missing, unreadable };

// Loads the settings file with the library's default options and encoding detection.
FileState lf_loadFile(pugi::xml_document& document, std::string* description = nullptr) {
    pugi::xml_parse_result result =
        document.load_file(gf_parametersPath().c_str(), pugi::parse_default, pugi::encoding_auto);
    if (description != nullptr) {
        *description = result.description();
    }
    if (result) {
        return FileState::loaded;
    }
    if (result.status != pugi::status_file_not_found) {
        return FileState::unreadable;
    }
    // The library says "not found" whenever the file cannot be opened. Only a file that is not
    // there may be replaced without a copy; one that exists but cannot be opened is unreadable.
    std::error_code error;
    // This overload reports through error instead of throwing. If the query itself fails, for
    // instance because access is denied, the type is not not_found, so the file counts as
    // unreadable and is not overwritten without a copy.
    const auto status = std::filesystem::status(gf_parametersPath(), error);
    if (status.type() == std::filesystem::file_type::not_found) {
        return FileState::missing;
    }
    if (description != nullptr) {
        *description = error ? error.message() : "cannot be opened";
    }
    return FileState::unreadable;
}

// Keeps an unreadable settings file as parameters0.xml before it is replaced. False when the
// copy could not be made: the file must then stay as it is.
bool lf_keepUnreadableFile(std::string_view description) {
    std::filesystem::path path = gf_parametersPath();
    std::filesystem::path copy = path.parent_path() / "parameters0.xml";
    if (!gf_save1GenerationOf(path)) {
        gf_logWarning("{} failed to load ({}) and could not be kept as {}: left unchanged",
                      gf_pathToUtf8(path), description, gf_pathToUtf8(copy));
        return false;
    }
    gf_logWarning("{} failed to load ({}), kept as {}", gf_pathToUtf8(path), description,
                  gf_pathToUtf8(copy));
    return true;
}

// Every write of the settings file replaces it in one step; a failure is a warning.
void lf_save(pugi::xml_document& document) {
    if (!gf_saveXml(document, gf_parametersPath())) {
        gf_logWarning("saving: {} failed", lf_pathText());
    }
}

// The caller must hold the lock. The tree is built from the registries and the old file is not
// read, so an entry whose setting is in no registry is gone afterwards.
void lf_saveParametersLocked(bool defaults) {
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("root");
    if (defaults) {
        // appendTo reads defaultValue when defaults is true, so the version must be in place
        // before the stringParameters loop reaches PROGRAM_VERSION.
        PROGRAM_VERSION.defaultValue = g_programVersion.toString();
    }
    pugi::xml_node parameters = root.append_child("parameters");
    if (parameters) {
        for (const BoolParameter* setting : boolParameters) {
            setting->appendTo(parameters, defaults);
        }
        for (const CheckBoxParameter* setting : checkBoxParameters) {
            setting->appendTo(parameters, defaults);
        }
        for (const IntParameter* setting : intParameters) {
            setting->appendTo(parameters, defaults);
        }
        for (const IntChoiceParameter* setting : intChoiceParameters) {
            setting->appendTo(parameters, defaults);
        }
        for (const StringParameter* setting : stringParameters) {
            setting->appendTo(parameters, defaults);
        }
        for (const StringControlParameter* setting : stringControlParameters) {
            setting->appendTo(parameters, defaults);
        }
        lf_requestControlRefresh();
        lf_save(document);
    }
    gf_log(lf_closingBanner());
}

// The entry is appended to the parsed tree alone; it reaches the file when gf_loadParameters saves
// that tree at its end. This way a setting added to a registry turns up in an older file on the
// next load.
void lf_loadBool(const pugi::xml_node& document, pugi::xml_node parameters, BoolParameter& setting) {
    if (auto found = gf_findBoolParameter(document, setting.name)) {
        setting.value = *found;
    } else {
        setting.value = setting.defaultValue;
        gf_appendBoolParameter(parameters, setting.name, setting.defaultValue);
    }
    setting.log();
}

void lf_loadInt(const pugi::xml_node& document, pugi::xml_node parameters, IntParameter& setting) {
    if (auto found = gf_findIntParameter(document, setting.name)) {
        // Only the value in memory is limited. For HOLDING_THRESHOLD_METERS, with bounds 10 and
        // 4000, an entry of 9000 loads as 4000 while the tree, and so the file, keeps 9000 until
        // the setting is next saved.
        setting.value = setting.clamp(*found);
    } else {
        setting.value = setting.defaultValue;
        gf_appendIntParameter(parameters, setting.name, setting.defaultValue);
    }
    setting.log();
}

void lf_loadString(const pugi::xml_node& document, pugi::xml_node parameters, StringParameter& setting) {
    // When load returns false it has already put the default into value, so value.load() below
    // yields the default.
    if (!setting.load(document)) {
        gf_appendStringParameter(parameters, setting.name, setting.value.load());
    }
}

// The save of one setting whose value is `text`.
template <typename Setting> void lf_saveOne(const Setting& setting, const std::string& text) {
    // Held from reading the file to writing it, so that two threads saving different settings
    // cannot each write a tree that lacks the other's change.
    ParametersFileLock lock;
    pugi::xml_document document;
    std::string description;
    switch (lf_loadFile(document, &description)) {
    case FileState::loaded: {
        pugi::xml_node root = document.child("root");
        pugi::xml_node base = root ? root : pugi::xml_node(document);
        pugi::xml_node parameters = base.child("parameters");
        if (!parameters) {
            parameters = base.append_child("parameters");
        }
        bool matched = false;
        for (pugi::xml_node entry : parameters.children("parameter")) {
            if (setting.name == entry.attribute("name").value()) {
                // No break follows, because a name can occur more than once. AIRP_HEIGHT is in two
                // registries and gets two entries in a whole save; the readers take the first, and
                // updating all of them keeps the copies equal.
                gf_setOrAppendAttribute(entry, "value", text);
                matched = true;
            }
        }
        if (!matched) {
            gf_appendStringParameter(parameters, setting.name, text);
        }
        // The edits above exist only in document, which is dropped here. The rewrite is left to
        // gf_rewriteParametersFile, called while this thread still holds the lock.
        if (!root) {
            setting.log();
            gf_rewriteParametersFile();
            return;
        }
        break;
    }
    case FileState::unreadable:
        // The other settings in the file cannot be read back: keep the file aside and write
        // every setting from memory rather than a file with this one entry.
        if (lf_keepUnreadableFile(description)) {
            setting.log();
            lf_saveParametersLocked(false);
        }
        // Also reached when no copy could be made: the file is untouched then and the new value
        // lives in memory only.
        return;
    case FileState::missing: {
        document.reset();
        // The new file has just this entry. The next gf_loadParameters finds the others absent and
        // appends them with their defaults.
        pugi::xml_node parameters = document.append_child("root").append_child("parameters");
        gf_appendStringParameter(parameters, setting.name, text);
        break;
    }
    }
    setting.log();
    lf_save(document);
}

} // namespace

// --- Lock ---

ParametersFileLock::ParametersFileLock() {
    g_parametersFileMutex.lock();
    ++t_lockDepth;
}

// Order matters: the flag is taken and cleared, the mutex released, and only then are the controls
// set. With two nested holders the depth goes 2, 1, 0 and only the last step refreshes. A handler
// that takes the lock again on this thread starts from depth 0 with a clear flag.
ParametersFileLock::~ParametersFileLock() {
    bool refresh = false;
    if (--t_lockDepth == 0) {
        refresh = std::exchange(t_refreshPending, false);
    }
    g_parametersFileMutex.unlock();
    if (refresh) {
        lf_refreshControls();
    }
}

// --- Readers and appenders ---

pugi::xml_node gf_findParametersElement(const pugi::xml_node& document) {
    pugi::xml_node root = document.child("root");
    return (root ? root : document).child("parameters");
}

namespace {
// found separates two cases that both give an empty attribute: no entry of that name, where the
// caller falls back to the default, and an entry without value, which counts as present.
pugi::xml_attribute lf_findValue(const pugi::xml_node& document, std::string_view name, bool& found) {
    found = false;
    for (pugi::xml_node entry : gf_findParametersElement(document).children("parameter")) {
        if (name == entry.attribute("name").value()) {
            found = true;
            return entry.attribute("value");
        }
    }
    return pugi::xml_attribute();
}
} // namespace

std::optional<bool> gf_findBoolParameter(const pugi::xml_node& document, std::string_view name) {
    bool found = false;
    pugi::xml_attribute value = lf_findValue(document, name, found);
    if (!found) {
        return std::nullopt;
    }
    return value.as_bool();
}

std::optional<std::int32_t> gf_findIntParameter(const pugi::xml_node& document, std::string_view name) {
    bool found = false;
    pugi::xml_attribute value = lf_findValue(document, name, found);
    if (!found) {
        return std::nullopt;
    }
    // Text that is not a number gives 0, not an empty result, so the default is not used. For
    // HOLDING_THRESHOLD_METERS the text "abc" becomes 0 and clamp then raises it to 10.
    return value.as_int();
}

std::optional<std::string> gf_findStringParameter(const pugi::xml_node& document, std::string_view name) {
    bool found = false;
    pugi::xml_attribute value = lf_findValue(document, name, found);
    if (!found) {
        return std::nullopt;
    }
    return std::string(value.value());
}

bool gf_appendStringParameter(pugi::xml_node parameters, std::string_view name, std::string_view value) {
    pugi::xml_node entry = lf_appendEntry(parameters, name);
    return entry && gf_appendAttribute(entry, "value", value);
}

bool gf_appendBoolParameter(pugi::xml_node parameters, std::string_view name, bool value) {
    return gf_appendStringParameter(parameters, name, value ? "true" : "false");
}

bool gf_appendIntParameter(pugi::xml_node parameters, std::string_view name, std::int32_t value) {
    return gf_appendStringParameter(parameters, name, fmt::format("{}", value));
}

// --- Per-class operations ---

void BoolParameter::log() const {
    gf_logUnlessStopping("{}={}", name, value.load());
}

void IntParameter::log() const {
    gf_logUnlessStopping("{}={}", name, value.load());
}

void StringParameter::log() const {
    gf_logUnlessStopping("{}=\"{}\"", name, value.load());
}

// With defaults only the file receives defaultValue; value is not changed, and log still prints
// the value in memory.
void BoolParameter::appendTo(pugi::xml_node parameters, bool defaults) const {
    if (!gf_appendBoolParameter(parameters, name, defaults ? defaultValue : value.load())) {
        lf_logAppendFailure(*this, value.load());
    }
    log();
}

void IntParameter::appendTo(pugi::xml_node parameters, bool defaults) const {
    if (!gf_appendIntParameter(parameters, name, defaults ? defaultValue : value.load())) {
        lf_logAppendFailure(*this, value.load());
    }
    log();
}

void StringParameter::appendTo(pugi::xml_node parameters, bool defaults) const {
    std::string current = value.load();
    if (!gf_appendStringParameter(parameters, name, defaults ? defaultValue : current)) {
        lf_logAppendFailure(*this, current);
    }
    log();
}

bool StringParameter::load(const pugi::xml_node& document) {
    bool found = false;
    if (auto text = gf_findStringParameter(document, name)) {
        value = std::move(*text);
        found = true;
    } else {
        value = defaultValue;
    }
    log();
    return found;
}

// Memory first, then the file. text is passed on as given, so an entry edited in place carries
// this call's value even if another thread stores a different one before the lock is obtained.
void StringParameter::setAndSave(std::string text) {
    value = text;
    lf_saveOne(*this, text);
}

void BoolParameter::setAndSave(bool newValue) {
    value = newValue;
    lf_saveOne(*this, std::string(newValue ? "true" : "false"));
}

// newValue is not limited here, while a load applies clamp. Callers have to stay within minimum
// and maximum, or the value changes at the next load: 5000 with a maximum of 4000 comes back as
// 4000.
void IntParameter::setAndSave(std::int32_t newValue) {
    value = newValue;
    lf_saveOne(*this, fmt::format("{}", newValue));
}

// --- File operations ---

bool gf_loadParameters() {
    ParametersFileLock lock;
    gf_log(gf_makeBannerLine(70, 0, true, false, kHeading));
    pugi::xml_document document;
    std::string description;
    FileState state = lf_loadFile(document, &description);
    pugi::xml_node parameters;
    if (state == FileState::loaded) {
        gf_log("from '{}'", lf_pathText());
        parameters = gf_findParametersElement(document);
        if (!parameters) {
            description = "no parameters element";
            state = FileState::unreadable;
        }
    }
    if (state != FileState::loaded) {
        gf_log("{} not found, creating new with default values:", lf_pathText());
        // A missing file needs no copy; an unreadable one is replaced only if the copy succeeded.
        // The settings keep the values they have in memory, and the result is true even when
        // nothing was written.
        if (state == FileState::missing || lf_keepUnreadableFile(description)) {
            lf_saveParametersLocked(true);
        }
        return true;
    }

    for (BoolParameter* setting : boolParameters) {
        lf_loadBool(document, parameters, *setting);
    }
    for (CheckBoxParameter* setting : checkBoxParameters) {
        lf_loadBool(document, parameters, *setting);
    }
    for (IntParameter* setting : intParameters) {
        lf_loadInt(document, parameters, *setting);
    }
    for (IntChoiceParameter* setting : intChoiceParameters) {
        lf_loadInt(document, parameters, *setting);
    }
    for (StringParameter* setting : stringParameters) {
        lf_loadString(document, parameters, *setting);
    }
    for (StringControlParameter* setting : stringControlParameters) {
        lf_loadString(document, parameters, *setting);
    }
    lf_requestControlRefresh();
    lf_save(document);
    gf_log(lf_closingBanner());
    return false;
}

void gf_saveParameters(bool defaults) {
    ParametersFileLock lock;
    lf_saveParametersLocked(defaults);
}

// The value is taken when the call is made: a load running at the same time may change the
// value in memory, but the change that this call saves still reaches the file.
void gf_saveBoolParameter(const BoolParameter& setting) {
    std::string text = setting.value.load() ? "true" : "false";
    lf_saveOne(setting, text);
}

void gf_saveIntParameter(const IntParameter& setting) {
    lf_saveOne(setting, fmt::format("{}", setting.value.load()));
}

void gf_saveStringParameter(const StringParameter& setting) {
    lf_saveOne(setting, setting.value.load());
}

} // namespace vrn
