// The version check at the start of a run: compares the server's versions.json with what the
// program has and fetches newer reference data, link files and installers.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/version.h"

namespace vrn {

// The server's version of one component of a parsed versions.json: nothing when the list is not
// an object, lacks the component, or the component lacks one of major, minor and patch. Throws
// the JSON library's type error for a component that is not an object or a member that is not
// a number, and std::out_of_range for a number that does not fit 32 bits.
std::optional<VersionData> gf_componentVersion(const nlohmann::json& list, std::string_view key);

// Handles the components msfs, simaddon, airports, aig, liveries, addons and dbase in this
// order. False only when a new program version was prepared and the stop of the run requested
// (NEW VERSION); true otherwise, failures included. JSON syntax and type errors and file-system
// failures are not caught: they end the start-up of the run.
bool gf_checkForUpdates();

} // namespace vrn
