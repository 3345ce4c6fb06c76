// The rules of one [fltsim.N] section of the common reader.
#include <fmt/format.h>

#include "core/log.h"
#include "core/textfile.h"
#include "liveries/aircraft_cfg.h"
#include "liveries/aircraft_cfg_keys.h"
#include "refdata/dbase_lookup.h"

namespace vrn {

namespace {

bool lf_contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The working values of one section while its lines are read.
struct SectionValues {
    std::string title;
    std::string airline;
    std::string parkingTypes;
    std::string registration;
};

// Reads the lines into the values; false when the section is rejected.
bool lf_readSectionLines(ScanSession& session, SectionLines section, const std::filesystem::path& path,
                         const std::string& folderText, SectionValues& v) {
    // The header is the section's first line and also goes through the loop below, where no key
    // reader takes it. It is kept by reference for the messages, so the section's lines must stay
    // alive during the call.
    const std::string& header = section.front();
    std::string value;
    for (const std::string& line : section) {
        // Key lines are few: the key readers look only at lines that begin as their key does.
        const char initial = gf_keyInitial(line);
        // 1. Title.
        if (initial == 't' && gf_readTitle(line, value)) {
            // An empty field means "not seen yet" for all four values. A title that trims to
            // nothing therefore leaves room for a later title key.
            if (!v.title.empty()) {
                session.addIncompleteSection(
                    fmt::format("{} {} has more than one title key", folderText, header));
                return false;
            }
            v.title = gf_trim(value);
            // These two aircraft are turned down without a message of their own.
            if (lf_contains(v.title, "FenixA320") || lf_contains(v.title, "PMDG 737"))
                return false;
            continue;
        }
        // 2. Airline code.
        if (v.airline.empty()) {
            if (initial == 'i' && gf_readIcaoAirline(line, value)) {
                // The clean-up comes before the length test, because stray white space would hide
                // a four-character code.
                gf_splitWhitespace(value);
                // A fourth letter X or C is dropped before the lookup: "DLHX" is looked up as
                // "DLH", while "DLHA" stays as it is.
                if (value.size() == 4 && (value[3] == 'X' || value[3] == 'C'))
                    value.resize(3);
                if (!value.empty() && gf_isKnownAirline(value)) {
                    v.airline = value;
                } else if (value == "RFO") {
                    // This code rejects the whole section, unlike an unknown one, which is only
                    // reported.
                    return false;
                } else {
                    // The airline stays empty after an unknown code, so a later icao_airline line
                    // gets its own chance and does not count as a duplicate.
                    session.addInvalidAirlineCode(value, path, header);
                }
                continue;
            }
        } else if (lf_contains(line, "icao_airline")) {
            // Once an airline is set, the bare text is enough: a commented-out second icao_airline
            // line rejects the section too.
            session.addIncompleteSection(
                fmt::format("{} {} has more than one icao_airline key", folderText, header));
            return false;
        }
        // 3. Parking types.
        if (v.parkingTypes.empty()) {
            if (initial == 'a' && gf_readAtcParkingTypes(line, value)) {
                gf_splitWhitespace(value);
                // Upper case here lets lf_completeSection search for "CARGO" and "GATE" with an
                // exact comparison.
                gf_upperAscii(value);
                v.parkingTypes = value;
                continue;
            }
        } else if (gf_hasAtcParkingTypesKey(line)) {
            session.addIncompleteSection(
                fmt::format("{} {} has more than one atc_parking_types key", folderText, header));
            return false;
        }
        // 4. Registration.
        if (v.registration.empty()) {
            if (initial == 'a' && gf_readAtcId(line, value)) {
                // Cuts a comment behind the value: "D-AIZC ; old" becomes "D-AIZC ", and the check
                // below trims the blank that is left.
                const std::size_t semicolon = value.find(';');
                if (semicolon != std::string::npos)
                    value.resize(semicolon);
                std::string registration;
                // A list of several registrations is valid but comes back empty, so the field
                // stays empty and a later atc_id line is still read.
                if (gf_isValidAtcId(value, registration))
                    v.registration = std::move(registration);
                else
                    session.addIncompleteSection(fmt::format("invalid atc_id={} in: {}", value, v.title));
            }
        } else if (gf_hasAtcIdKey(line)) {
            session.addIncompleteSection(
                fmt::format("{}, {}, has more than one atc_id key", folderText, header));
            return false;
        }
    }
    return true;
}

// Turns the collected values into one livery, or none. The steps depend on their order: the
// airline must be final before the registration is dropped or used to find an operator, and the
// title is claimed last. The values are moved out, so the caller must not use them afterwards.
LiveryList lf_completeSection(ScanSession& session, int folderIndex, const std::string& model,
                              const std::string& header, const std::string& folderText, SectionValues& v) {
    if (v.title.empty()) {
        session.addIncompleteSection(fmt::format("{} {} misses title", folderText, header));
        return {};
    }
    // A stub title counts as generic whatever airline the section names, and the test for "ZZZ"
    // below then drops its registration as well.
    if (v.title.size() >= 5 && v.title.ends_with("-STUB"))
        v.airline = "ZZZ";
    if (session.isDontUseTitle(v.title))
        return {};
    if (v.airline == "ZZZ")
        v.registration.clear();
    if (v.airline.empty()) {
        // Without an airline code, a Heavy model needs an operator from its registration or is
        // rejected; other categories fall back to "PVT".
        const bool heavy = gf_aircraftCategory(model) == AcCategory::Heavy;
        if (!v.registration.empty()) {
            if (const auto record = gf_lookupReg(v.registration)) {
                v.airline = record->airl;
            } else if (heavy) {
                session.addIncompleteSection(
                    fmt::format("'{}' '{}' has no airline and regcode not in dbase", folderText, header));
                return {};
            } else {
                v.airline = "PVT";
            }
        } else if (heavy) {
            session.addIncompleteSection(
                fmt::format("'{}' '{}' has no airline and no regcode info", folderText, header));
            return {};
        } else {
            v.airline = "PVT";
            // The title is searched only when the section gave no registration. What is found goes
            // into the livery but is not used to look up an airline.
            if (auto found = gf_findRegInText(v.title))
                v.registration = std::move(*found);
        }
    }
    // Mixed parking counts as passenger: "CARGO" alone gives true, "CARGO,GATE" gives false.
    const bool cargo = lf_contains(v.parkingTypes, "CARGO") && !lf_contains(v.parkingTypes, "GATE");
    // Claimed only after the other checks, so a section rejected above does not block the same
    // title in a later one.
    const bool taken = session.takeTitle(v.title);
    if (!taken || v.airline.empty()) {
        session.addIncompleteSection(
            fmt::format("{} {} title '{}' already exists", folderText, header, v.title));
        return {};
    }
    LiveryList result;
    result.push_back(LiveryData{std::move(v.airline), model, std::move(v.title), std::move(v.registration),
                                folderIndex, cargo});
    return result;
}

} // namespace

// Gives a list of at most one livery. Reading and completing are separate steps: the first
// collects and rejects by key rules, the second fills in what the keys left open.
LiveryList gf_procesFltSimSection(ScanSession& session, int folderIndex, SectionLines section,
                                  const std::string& model, const std::filesystem::path& path,
                                  const std::filesystem::path& folder) {
    if (section.empty())
        return {};
    try {
        // The path's own text (UTF-8 on this platform), not a copy of it for every section.
        const std::string& folderText = folder.native();
        const std::string& header = section.front();
        SectionValues values;
        const bool complete = lf_readSectionLines(session, section, path, folderText, values);
        // Reported before the result of the reading is looked at, so a section rejected before its
        // airline line gets this message too. It is only a report: a complete section goes on, and
        // its airline may still come from the stub rule, the registration or "PVT".
        if (values.airline.empty())
            session.addIncompleteSection(
                fmt::format("{} {} icao_airline is missing, or it has invalid info ", path.string(), header));
        if (!complete)
            return {};
        return lf_completeSection(session, folderIndex, model, header, folderText, values);
    } catch (const std::exception& e) {
        // Adds the file to the log and passes the exception on, so the caller decides whether the
        // scan continues.
        gf_log("Exception in lf_procesFltSimSection: {}, file: {}", e.what(), path.string());
        throw;
    }
}

} // namespace vrn
