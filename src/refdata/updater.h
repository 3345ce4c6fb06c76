// The version check at the start of a run: compares the server's versions.json with what the
// program has and fetches newer reference data, link files and installers.
#pragma once

namespace vrn {

// Handles the components msfs, simaddon, airports, aig, liveries, addons and dbase in this
// order. False only when a new program version was prepared and the stop of the run requested
// (NEW VERSION); true otherwise, failures included. JSON syntax and type errors and file-system
// failures are not caught: they end the start-up of the run.
bool gf_checkForUpdates();

} // namespace vrn
