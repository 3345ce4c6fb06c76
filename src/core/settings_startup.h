// The settings at the start of every run: load parameters.xml, bring a file of another program
// version up to date, and the mapping between MAX_FIT (half-hours) and MAX_FIT_FL (hours).
#pragma once

#include <cstdint>

namespace vrn {

// Loads the settings (a new file with defaults switches both scans on) and migrates a file
// written by another version. A file-system error escapes to the caller.
void gf_initParameters();

// Writes parameters.xml whole, with `root`, from the values in memory (the file of an older
// layout). The old file stays until the new one has replaced it.
void gf_rewriteParametersFile();

// The hours shown for a stand-fit limit of `halfHours`.
float gf_maxFitFactor(std::int32_t halfHours);

// Shows the stored MAX_FIT in the MAX_FIT_FL list: MAX_FIT_FL takes gf_maxFitFactor(MAX_FIT)
// and the equal entry is selected; the selection stays when no entry is equal (11 hours).
void gf_selectMaxFitCombo();

// A choice of `hours` in the MAX_FIT_FL list: MAX_FIT_FL takes the hours (not saved) and
// MAX_FIT becomes round(2 x hours) - 1 within 0..47, saved at once.
void gf_storeMaxFitHours(float hours);

} // namespace vrn
