// The user aircraft's title, type and half wing span from its title and model answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vrn {

// Handlers of the answers to the title and model requests (SimClient thread).
void gf_onUserTitle(std::string_view title);
// Throws UserErrorException 73 on any failure other than a user error.
void gf_onUserModel(std::string_view model);

// The last title received (at most 48 bytes).
std::string gf_userTitle();
// Half wing span of the user aircraft in nautical miles; empty until the first model answer.
std::optional<double> gf_userHalfSpan();

void gf_resetUserAircraft();

} // namespace vrn
