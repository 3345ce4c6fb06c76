// parameters.xml: every registered setting as <root><parameters><parameter name= value=/>...
// Readers and appenders for any document of that layout (the stand files use them too), the
// whole-file load and save, and the save of one setting.
//
// One process-wide lock guards every read-modify-write of the file, and every write replaces
// the file atomically. The lock is never held while a window control is set.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "core/files.h" // gf_parametersPath
#include "core/settings.h"

namespace vrn {

// Readers: the first `parameter` named `name` (byte for byte) in the document's `parameters`
// element (below `root` when the document has one, else at the top). Empty when there is none.
// A missing `value` attribute reads as false, 0 or the empty text.
std::optional<bool> gf_findBoolParameter(const pugi::xml_node& document, std::string_view name);
std::optional<std::int32_t> gf_findIntParameter(const pugi::xml_node& document, std::string_view name);
std::optional<std::string> gf_findStringParameter(const pugi::xml_node& document, std::string_view name);

// The `parameters` element the readers use, or an empty node.
pugi::xml_node gf_findParametersElement(const pugi::xml_node& document);

// Appenders: a new `parameter` with `name`, then `value` ("true"/"false", decimal, the text),
// without looking for an existing entry. True when the element and both attributes were added.
bool gf_appendBoolParameter(pugi::xml_node parameters, std::string_view name, bool value);
bool gf_appendIntParameter(pugi::xml_node parameters, std::string_view name, std::int32_t value);
bool gf_appendStringParameter(pugi::xml_node parameters, std::string_view name, std::string_view value);

// Holds the process-wide lock of the settings file for a sequence of operations (every
// operation below takes it on its own too; the same thread may nest it). Window controls that
// those operations refresh are set only when the outermost holder releases the lock, because a
// window handler may be waiting for it.
class ParametersFileLock {
public:
    ParametersFileLock();
    ~ParametersFileLock();
    ParametersFileLock(const ParametersFileLock&) = delete;
    ParametersFileLock& operator=(const ParametersFileLock&) = delete;
};

// Reads the file into the settings, appending missing entries with their defaults, and saves it
// back. True when it had to write a new file with defaults (missing, unreadable or without a
// `parameters` element; an unreadable one is first kept as parameters0.xml).
bool gf_loadParameters();

// Writes the whole file anew from the registries, with the defaults or the current values.
// With defaults, PROGRAM_VERSION's default becomes the program's version first.
void gf_saveParameters(bool defaults);

// Write one setting's current value into every entry of its name (appending one when none).
// A file that cannot be parsed is kept as parameters0.xml and written whole from memory; a
// file without `root` is rewritten whole with `root`.
void gf_saveBoolParameter(const BoolParameter& setting);
void gf_saveIntParameter(const IntParameter& setting);
void gf_saveStringParameter(const StringParameter& setting);

} // namespace vrn
