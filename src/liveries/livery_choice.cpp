/*
 * Picks an installed livery title for one aircraft by trying ever broader matches, from its own
 * registration to any livery of a similar model. Each call makes a short-lived chooser that takes
 * the current index and the matching depth once. A lookup writes its candidate straight into the
 * aircraft's title, and accept() then confirms it with a log line or clears it when the simulator
 * has refused that title, so that the search can go on. Live and static aircraft share the lookups
 * but walk them in different orders, and only live ones are counted.
 */
#include "liveries/livery_choice.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include <fmt/format.h>

#include "core/log.h"
#include "core/random.h"
#include "core/settings.h"
#include "liveries/livery_index.h"
#include "refdata/dbase_lookup.h"
#include "refdata/similar_types.h"

namespace vrn {

// The index is the step number, 0 to 6. Relaxed increments are enough because each counter stands
// alone and orders no other data.
std::array<std::atomic<std::int32_t>, liveryStepCount> liveryMatchCounts{};

namespace {

constexpr std::string_view genericAirline = "ZZZ";
constexpr std::string_view privateAirline = "PVT";
// Must be tested before accept(), which uses the step as an index into the counters.
constexpr int noStep = -1;

bool lf_isAscii(std::string_view text) {
    // The cast matters where char is signed: a UTF-8 byte would be negative there and pass as
    // smaller than 0x80.
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Writes text padded with blanks to `width` bytes at `out`; returns the end.
char* lf_putPadded(char* out, std::string_view text, std::size_t width) {
    // Text longer than the width is written in full, never cut, so the caller's buffer must allow
    // for the longer of the two.
    out = std::copy(text.begin(), text.end(), out);
    // The comparison guards the subtraction, which is unsigned and would wrap round for text
    // longer than the width.
    return text.size() < width ? std::fill_n(out, width - text.size(), ' ') : out;
}

// "          {fullDescription} ={mark}= {title}", built in one buffer because the choice runs on
// the engine's tick; the layout is FlightInfo::fullDescription's (the tests hold the two together).
// fmt pads by columns: plain ASCII, the usual case, is laid out here byte for byte, any other
// text goes through fmt.
void lf_logChoice(const FlightInfo& identity, char mark, std::string_view title) {
    // The 8 blanks for a missing route take the place of two three-letter codes and the arrow, 3 +
    // 2 + 3.
    const bool noRoute = identity.origin.empty() && identity.destination.empty();
    fmt::memory_buffer line;
    // The title is not tested: it comes last and is not padded, so its columns do not matter.
    if (!lf_isAscii(identity.callsign) || !lf_isAscii(identity.registration) ||
        !lf_isAscii(identity.origin) || !lf_isAscii(identity.destination) || !lf_isAscii(identity.airline) ||
        !lf_isAscii(identity.icaoType)) {
        fmt::format_to(std::back_inserter(line), "          {:8} {:8} ", identity.callsign,
                       identity.registration);
        if (noRoute)
            line.append(std::string_view("        "));
        else
            fmt::format_to(std::back_inserter(line), "{:3}->{:3}", identity.origin, identity.destination);
        fmt::format_to(std::back_inserter(line), " {:3} {:4} ={}= {}", identity.airline, identity.icaoType,
                       mark, title);
        gf_log(std::string_view(line.data(), line.size()));
        return;
    }
    // The same rule as in lf_putPadded; if the two differed, the size below would no longer match
    // what is written.
    const auto width = [](const std::string& text, std::size_t columns) {
        return std::max(text.size(), columns);
    };
    // The 5 is the mark with its signs and blanks, " =2= ". For DLH123, D-AIZC, EDDF to EDDM, DLH
    // and A20N the sum is 10+8+1+8+1+10+1+3+1+4+5 = 52, plus the title.
    const std::size_t size = 10 + width(identity.callsign, 8) + 1 + width(identity.registration, 8) + 1 +
                             (noRoute ? 8 : width(identity.origin, 3) + 2 + width(identity.destination, 3)) +
                             1 + width(identity.airline, 3) + 1 + width(identity.icaoType, 4) + 5 +
                             title.size();
    // The writes below go through a bare pointer without a bounds check, so this size must be
    // exact.
    line.resize(size);
    char* out = std::fill_n(line.data(), 10, ' ');
    out = lf_putPadded(out, identity.callsign, 8);
    *out++ = ' ';
    out = lf_putPadded(out, identity.registration, 8);
    *out++ = ' ';
    if (noRoute) {
        out = std::fill_n(out, 8, ' ');
    } else {
        out = lf_putPadded(out, identity.origin, 3);
        *out++ = '-';
        *out++ = '>';
        out = lf_putPadded(out, identity.destination, 3);
    }
    *out++ = ' ';
    out = lf_putPadded(out, identity.airline, 3);
    *out++ = ' ';
    out = lf_putPadded(out, identity.icaoType, 4);
    *out++ = ' ';
    *out++ = '=';
    *out++ = mark;
    *out++ = '=';
    *out++ = ' ';
    std::copy(title.begin(), title.end(), out);
    gf_log(std::string_view(line.data(), line.size()));
}

// The categories that may take a livery of any airline, steps 5 and 6.
bool lf_smallCategory(AcCategory category) {
    return category == AcCategory::Light || category == AcCategory::Buzjets ||
           category == AcCategory::Rotorcraft;
}

// One choice for one aircraft, on the index that was current when it started.
class LiveryChooser {
public:
    // Index and depth are taken once, so a rebuild or a changed setting in the middle of a choice
    // has no effect on it. The reference to the index stays valid because replaced ones are kept.
    // The aircraft record is held by reference and must outlive the chooser.
    LiveryChooser(LiveryChoiceAc& ac, bool live)
        : tables(gf_liveryTables()), ac(ac), live(live), depth(MATCHING_DEPTH.value.load()) {}

    bool chooseLive();
    bool chooseStatic();

private:
    const std::string& registration() const { return ac.identity.registration; }
    const std::string& airline() const { return ac.identity.airline; }
    const std::string& model() const { return ac.identity.icaoType; }

    bool findRegcodeTitle() {
        if (registration().empty())
            return false;
        const auto it = tables.regcodeTitles.find(registration());
        // A miss writes an empty title, so whatever stood there before is gone after this step.
        ac.containerTitle = it == tables.regcodeTitles.end() ? std::string_view() : it->second;
        return !ac.containerTitle.empty();
    }

    // False leaves the choice to the next lookup. A miss on airline or model does not touch the
    // title; a hit draws one from the list.
    bool findTitleInAirlineMap(std::string_view airlineCode, std::string_view modelCode, int kind) {
        const auto& byAirline = tables.byAirline.at(static_cast<std::size_t>(kind));
        const auto airlineIt = byAirline.find(airlineCode);
        if (airlineIt == byAirline.end())
            return false;
        const auto modelIt = airlineIt->second.find(modelCode);
        if (modelIt == airlineIt->second.end())
            return false;
        pickTitle(modelIt->second);
        return !ac.containerTitle.empty();
    }

    // A cargo flight falls back to passenger liveries; a passenger flight never takes cargo ones.
    bool airlineLookup(std::string_view airlineCode, std::string_view modelCode) {
        if (ac.cargo)
            return findTitleInAirlineMap(airlineCode, modelCode, cargoKind) ||
                   findTitleInAirlineMap(airlineCode, modelCode, paxKind);
        return findTitleInAirlineMap(airlineCode, modelCode, paxKind);
    }

    // Stricter than airlineLookup: a cargo flight gets cargo liveries only, with no way back to
    // passenger ones.
    bool findAnyAirlineTitle(std::string_view modelCode) {
        const auto& byModel = tables.byModel[ac.cargo ? cargoKind : paxKind];
        const auto it = byModel.find(modelCode);
        if (it == byModel.end())
            return false;
        pickTitle(it->second);
        return !ac.containerTitle.empty();
    }

    // For live flights. It stops at the first similar model with a livery, so when accept()
    // refuses that title, the remaining models are not tried for this airline.
    bool findSimilarModelTitle(std::string_view airlineCode) {
        for (const std::string& similar : gf_similarTypesForAirline(airlineCode, model())) {
            if (gf_aircraftCategory(similar) != ac.category)
                continue;
            if (airlineLookup(airlineCode, similar))
                return true;
        }
        return false;
    }

    // A random candidate, avoiding special liveries where another one exists.
    void pickTitle(const TitleViews& candidates) {
        if (candidates.empty())
            return;
        // Five quick draws usually spare the work of building a filtered list. If half of the
        // candidates are special, all five fail in about 1 of 32 cases.
        for (int attempt = 0; attempt < 5; ++attempt) {
            ac.containerTitle = candidates[gf_randomBelow(candidates.size())];
            if (!tables.isSpecialTitle(ac.containerTitle))
                return;
        }
        TitleViews ordinary;
        for (std::string_view title : candidates)
            if (!tables.isSpecialTitle(title))
                ordinary.push_back(title);
        // With special liveries only, the last draw stays: a special livery is better than none.
        if (!ordinary.empty())
            ac.containerTitle = ordinary[gf_randomBelow(ordinary.size())];
    }

    bool accept(int step) {
        // Clearing the refused title is needed because matchFallback() gives up when it finds one
        // still set.
        if (gf_isFailedLiveryTitle(ac.containerTitle)) {
            ac.containerTitle = {};
            return false;
        }
        if (live) {
            liveryMatchCounts[static_cast<std::size_t>(step)].fetch_add(1, std::memory_order_relaxed);
            if (ac.isFsltl)
                *ac.isFsltl = ac.containerTitle.find("FSLTL_") != std::string_view::npos;
        }
        lf_logChoice(ac.identity, static_cast<char>('0' + step), ac.containerTitle);
        return true;
    }

    int matchFallback();

    // The registration's database record is looked up only when a step needs it.
    bool hasOperator() {
        // Set before the lookup, so a registration without a record is not looked up again.
        if (!regLooked) {
            regLooked = true;
            // The record counts only when it names an operator; its airline code is then copied.
            // regAirline() is empty until this has run, so hasOperator() must be asked first.
            if (const auto record = gf_lookupReg(registration()); record && !record->opr.empty()) {
                operatorAirline = record->airl;
                operatorKnown = true;
            }
        }
        return operatorKnown;
    }
    const std::string& regAirline() const { return operatorAirline; }

    bool regLooked = false;
    bool operatorKnown = false;
    std::string operatorAirline;

    const LiveryTables& tables;
    LiveryChoiceAc& ac;
    const bool live;
    const int depth;
};

// Returns the step of its candidate without accepting it. The caller accepts once, so a title
// refused here ends the search. Both callers have already made sure that the depth is at least 3.
int LiveryChooser::matchFallback() {
    // At depth 4 every category may use the generic livery; at depth 3 only the small categories
    // get it, further down.
    if (depth == 4 && airlineLookup(genericAirline, model()))
        return 4;
    if (!ac.containerTitle.empty() || !lf_smallCategory(ac.category))
        return noStep;
    // Private flights are left out because both choosers have already tried the generic livery for
    // them.
    if (depth >= 3 && airline() != privateAirline && airlineLookup(genericAirline, model()))
        return 4;
    if (findAnyAirlineTitle(model()))
        return 5;
    // The order of the similar types decides, and their category is not compared here.
    for (const std::string& similar : gf_similarTypes(model()))
        if (findAnyAirlineTitle(similar))
            return 6;
    return noStep;
}

bool LiveryChooser::chooseLive() {
    // A refused title makes accept() false, and the search falls through to the next step; the
    // steps below work the same way.
    if (findRegcodeTitle() && accept(tables.uniqueRegs.contains(registration()) ? 0 : 1))
        return true;
    if (depth < 2)
        return false;
    // Private flights prefer the generic livery, so step 4 comes before step 2 for them, and
    // already at depth 2.
    if (airline() == privateAirline && airlineLookup(genericAirline, model()) && accept(4))
        return true;
    if (!airline().empty()) {
        if (airlineLookup(airline(), model()) && accept(2))
            return true;
        // The operator is asked only after the flight's own airline failed, which saves the
        // database lookup in the common case.
        if (hasOperator() && airlineLookup(regAirline(), model()) && accept(2))
            return true;
    }
    if (depth < 3)
        return false;
    if (!airline().empty()) {
        if (findSimilarModelTitle(airline()) && accept(3))
            return true;
        if (hasOperator() && findSimilarModelTitle(regAirline()) && accept(3))
            return true;
    }
    const int step = matchFallback();
    return step != noStep && accept(step);
}

// Unlike chooseLive(), it does not require an airline: with an empty one, the operator behind the
// registration can still supply the livery.
bool LiveryChooser::chooseStatic() {
    if (findRegcodeTitle() && accept(tables.uniqueRegs.contains(registration()) ? 0 : 1))
        return true;
    if (depth < 2)
        return false;
    if (airline() == privateAirline && airlineLookup(genericAirline, model()) && accept(4))
        return true;
    if (airlineLookup(airline(), model()) && accept(2))
        return true;
    if (hasOperator() && airlineLookup(regAirline(), model()) && accept(2))
        return true;
    if (depth < 3)
        return false;
    // Static aircraft may use a similar model of another category; a refused title tries the next type.
    const SimilarTypeList similar = gf_similarTypesForAirline(airline(), model());
    for (const std::string& type : similar)
        if (airlineLookup(airline(), type) && accept(3))
            return true;
    // Only after every similar type failed for the aircraft's own airline is the operator tried on
    // the same list.
    if (hasOperator())
        for (const std::string& type : similar)
            if (airlineLookup(regAirline(), type) && accept(3))
                return true;
    const int step = matchFallback();
    return step != noStep && accept(step);
}

} // namespace

// The record is passed by value, but its members are references, so title and cargo flag change in
// the aircraft itself.
void gf_matchLivery(LiveryChoiceAc ac) {
    LiveryChooser chooser(ac, true);
    if (!chooser.chooseLive())
        ac.containerTitle = {};
}

bool gf_matchStaticLivery(LiveryChoiceAc ac, std::string_view standId, bool standCargo) {
    if (!ac.containerTitle.empty()) {
        // An aircraft that already has a title keeps it and its own cargo flag; 's' stands in the
        // log where a step digit would be.
        lf_logChoice(ac.identity, 's', ac.containerTitle);
        return true;
    }
    // Must come before the choice, since the lookups read it. The aircraft keeps the stand's flag
    // even when no livery is found.
    ac.cargo = standCargo;
    LiveryChooser chooser(ac, false);
    if (chooser.chooseStatic())
        return true;
    ac.containerTitle = {};
    gf_log("{:8}: {} no livery match ...", standId, ac.identity.shortDescription());
    return false;
}

bool gf_matchStaticLivery(LiveryChoiceAc ac, const Stand& stand) {
    return gf_matchStaticLivery(ac, stand.id, stand.cargo);
}

} // namespace vrn
