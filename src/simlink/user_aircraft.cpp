/*
 * Turns the simulator's title and model answers into a half wing span that the engine's thread can
 * read. The model text is reduced to a type code whose span is looked up, and the title helps
 * where the model text does not suffice, so a model answer handled before the title has no title
 * to go by. Title and span are shared under userStateMutex, held just while they are compared or
 * copied; window and log updates happen outside it.
 */
#include "simlink/user_aircraft.h"

#include "core/enums.h"
#include "core/error.h"
#include "core/log.h"
#include "core/window_state.h"
#include "refdata/dbase.h"
#include "refdata/dbase_lookup.h"
#include "simlink/sim_data.h"
#include "simlink/utf8_cut.h"

#include <fmt/format.h>

#include <utility>

namespace vrn {
namespace {

// Counted in bytes, not characters: a three-byte character starting at offset 46 would cross the
// limit, so the title is then cut to 46 bytes.
constexpr std::size_t kMaxTitleBytes = 48;

// Guarded by userStateMutex (read by the engine's thread).
std::string userTitle;
std::optional<double> userHalfSpan;

void lf_setHalfSpan(double span) {
    std::lock_guard lock(userStateMutex);
    userHalfSpan = span;
}

// Reads 0.0 while no span has been stored, so callers that must tell "none yet" from a value need
// gf_userHalfSpan.
double lf_halfSpan() {
    std::lock_guard lock(userStateMutex);
    return userHalfSpan.value_or(0.0);
}

// Model codes that add-ons fill in their own way.
constexpr std::pair<std::string_view, std::string_view> kModelConversions[] = {
    {"A350-900", "A359"}, {"N738B", "B38M"}, {"777", "772"}, {"A330-200 (RR)", "A332"}};
// Titles that decide a model code of "737" (contained).
constexpr std::pair<std::string_view, std::string_view> k737Titles[] = {
    {"DG 737-800", "B738"}, {"DG 737-700", "B737"}, {"DG 737-600", "B736"}, {"DG 737-900", "B739"}};
// Titles that decide an unknown span (their first 13 characters).
constexpr std::pair<std::string_view, std::string_view> kTitlePrefixes[] = {
    {"Aerosoft A319", "A319"}, {"Aerosoft A320", "A320"}, {"Aerosoft A321", "A321"}};

// Must be entered without userStateMutex, because gf_userTitle and the span helpers lock it
// themselves and a std::mutex cannot be locked twice by one thread.
void lf_onUserModel(std::string m) {
    auto& window = gf_windowState();
    if (m.empty()) {
        window.aircraftText = "Unknown (encrypted?) aircraft";
        gf_repaintStatusBand();
        gf_setInfoMessage(
            "171: No model info from your user aircraft received in SimConnect, CRJ7 is taken instead", true);
        const double crj = gf_halfWingspan("CRJ7");
        lf_setHalfSpan(crj != 0 ? crj : g_maxHalfSpan);
        return;
    }
    gf_logIndented(fmt::format("model raw: {}", m));

    bool converted = false;
    for (const auto& [code, type] : kModelConversions) {
        if (m == code) {
            m = type;
            converted = true;
            break;
        }
    }
    // The rules below apply only to a code the table did not settle, and the first that fits wins.
    if (!converted) {
        const auto text = m.find(".0.text");
        if (m.size() >= 7 && text != std::string::npos) {
            // Tries the longest code first, taken from just before the marker: "X_B738.0.text" has
            // it at offset 6, giving "B738"; "X_772.0.text" gives "_772", then "772". The first
            // candidate with a known span is kept, otherwise m stays whole.
            for (std::size_t n : {4u, 3u, 2u}) {
                if (text >= n) {
                    const std::string candidate = m.substr(text - n, n);
                    if (gf_halfWingspan(candidate) != 0) {
                        m = candidate;
                        break;
                    }
                }
            }
        } else if (m.size() >= 5 && m.starts_with("$$:")) {
            m.erase(0, 3);
        } else if (m == "737") {
            const std::string title = gf_userTitle();
            for (const auto& [part, type] : k737Titles) {
                if (title.find(part) != std::string::npos) {
                    m = type;
                    break;
                }
            }
        }
    }

    if (m.find("camerapod") != std::string::npos || m.find("Crew Vessel") != std::string::npos) {
        window.userSpanKnown = true;
        gf_repaintStatusBand();
        lf_setHalfSpan(gf_halfWingspan("E190"));
        gf_logIndented("SimConnect: User aircraft model: " + m);
        return;
    }

    // Texts of five or more characters are not looked up as type codes; the maximum stands in for
    // them and leads to the title check below.
    double span = m.size() < 5 ? gf_halfWingspan(m) : g_maxHalfSpan;
    lf_setHalfSpan(span);
    std::string line = "SimConnect: User aircraft model: " + m;
    bool found = span != g_maxHalfSpan;
    if (!found) {
        const std::string title = gf_userTitle();
        if (title.size() >= 13) {
            // The table's texts are all 13 bytes long, so a new entry of another length would
            // never equal this prefix.
            const std::string_view prefix = std::string_view(title).substr(0, 13);
            for (const auto& [text, type] : kTitlePrefixes) {
                if (prefix == text) {
                    m = type;
                    line = "SimConnect: User aircraft model deduced from title: " + m;
                    span = gf_halfWingspan(m);
                    if (span != 0) {
                        lf_setHalfSpan(span);
                        found = true;
                    } else {
                        lf_setHalfSpan(g_maxHalfSpan);
                    }
                    break;
                }
            }
        }
    }
    if (found) {
        window.userSpanKnown = true;
        gf_repaintStatusBand();
        // Spans are kept in nautical miles, so 0.01 is logged as 18.5 meter.
        line += fmt::format(", half wing span: {:.1F} meter", lf_halfSpan() * 1852);
    } else {
        window.userSpanKnown = false;
        gf_repaintStatusBand();
        gf_setInfoMessage("User aircraft wing span unknown, max is taken instead, please report in my Forum!",
                          true);
    }
    // Uses the reduced or deduced code in m, not the raw model text.
    line += fmt::format(", category: {}", gf_acCategoryName(gf_aircraftCategory(m)));
    gf_logIndented(line);
}

} // namespace

void gf_onUserTitle(std::string_view received) {
    if (received.empty()) {
        gf_log(std::string("! Title of your aircraft is empty?"));
        return;
    }
    const std::string title = gf_cutUtf8(received, kMaxTitleBytes);
    {
        std::lock_guard lock(userStateMutex);
        // Compares the cut text, so a repeated title ends here without a repaint or a log line.
        if (title == userTitle) {
            return;
        }
        userTitle = title;
    }
    gf_windowState().aircraftText = title;
    gf_repaintStatusBand();
    gf_logIndented("SimConnect: User aircraft title: " + title);
}

void gf_onUserModel(std::string_view model) {
    try {
        lf_onUserModel(gf_cutUtf8(model, 32));
    } catch (const UserErrorException&) {
        throw;
    } catch (...) {
        throw UserErrorException(ErrorCode::noUserAircraft,
                                 "It looks like you have not selected an aircraft as user vehicle");
    }
}

std::string gf_userTitle() {
    std::lock_guard lock(userStateMutex);
    return userTitle;
}

std::optional<double> gf_userHalfSpan() {
    std::lock_guard lock(userStateMutex);
    return userHalfSpan;
}

// Clearing the title makes the next one count as new even if its text is the same. The half span
// keeps its last value until another model answer replaces it.
void gf_resetUserAircraft() {
    {
        std::lock_guard lock(userStateMutex);
        userTitle.clear();
    }
    gf_windowState().userSpanKnown = true;
}

} // namespace vrn
