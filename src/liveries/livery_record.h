// Making livery records during a scan: every title becomes at most one record, whichever reader
// task reaches it first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/livery_data.h"

namespace vrn {

// Claims a title for the current scan (thread-safe). True when it was not taken before.
bool gf_takeTitle(std::string_view title);
// Forgets every title taken; called once a scan has written its reports.
void gf_clearSeenTitles();
// Number of titles taken in the current scan.
std::size_t gf_seenTitleCount();

// The record of a livery, cargo when not passenger; the empty record when the title was taken.
LiveryData gf_newLiveryData(std::int32_t folderIndex, std::string airline, std::string model, bool passenger,
                            std::string title, std::string registration);

} // namespace vrn
