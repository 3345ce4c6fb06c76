// The livery choice: which installed livery a live or static aircraft gets, from its registration,
// airline, model, category and cargo flag, down to the depth set by MATCHING_DEPTH:
//   0/1 the registration's own livery (0 when its registration is unique), 2 airline and model,
//   3 airline and a similar model, 4 the generic livery ("ZZZ") of the model, 5 any airline's
//   livery of the model, 6 any livery of a similar or random model (5 and 6: Light, Buzjets and
//   Rotorcraft only).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

#include "core/enums.h"
#include "core/flight_info.h"
#include "core/stand.h"

namespace vrn {

// The part of an engine aircraft record that the choice reads and writes. The container title is
// a view into the livery index, which outlives every aircraft.
struct LiveryChoiceAc {
    const FlightInfo& identity;
    AcCategory category;
    bool& cargo;
    std::string_view& containerTitle;
    bool* isFsltl = nullptr; // live aircraft: set to whether the title contains "FSLTL_"
};

inline constexpr int liveryStepCount = 7;

// Live flights that got their livery at each step since the program started; never reset.
extern std::array<std::atomic<std::int32_t>, liveryStepCount> liveryMatchCounts;

// A live flight without a title: leaves the chosen title (empty when none) in containerTitle,
// sets isFsltl and counts the step.
void gf_matchLivery(LiveryChoiceAc ac);

// A static aircraft about to be placed on a stand: takes the stand's cargo flag and chooses a
// title. True when the aircraft has a title afterwards; false after the log line
// "{:8}: {} no livery match ..." with the stand's id.
bool gf_matchStaticLivery(LiveryChoiceAc ac, std::string_view standId, bool standCargo);
// The same for the stand record itself (its id and cargo flag).
bool gf_matchStaticLivery(LiveryChoiceAc ac, const Stand& stand);

} // namespace vrn
