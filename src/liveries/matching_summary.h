// The livery matching summary in the log: how many live flights got their livery at each step,
// and which aircraft the simulator refused to create.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vrn {

// Notes an aircraft whose creation the simulator refused: its ICAO type, a blank, its airline.
void gf_addNotCreatedAircraft(std::string_view icaoType, std::string_view airline);
std::vector<std::string> gf_notCreatedAircraft();

// The summary's log lines for the given step counters and not-created aircraft; none when every
// counter is zero.
std::vector<std::string> gf_liveryMatchingSummaryLines(const std::array<std::int32_t, 7>& counts,
                                                       const std::vector<std::string>& notCreated);

// Writes the summary (nothing before the first live livery was chosen). Counters and the
// not-created list keep growing; nothing is reset.
void gf_writeLiveryMatchingSummary();

} // namespace vrn
