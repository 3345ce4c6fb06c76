/*
 * Loads the park airport: its stand file is read in place or downloaded, a learned file is merged
 * over it or, without one, settings are derived from the quality factors, and then the stands are
 * numbered, tested for overlaps and shown. gf_readApf drives that order on one ParkAirportState,
 * which each step fills for the next, and publishes the stands when it ends. The settings in force
 * before the learned file are kept in that state, so that gf_restoreParkParameters can put them
 * back.
 */
#include "stands/park_airport.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "core/error.h"
#include "core/geo.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/settings_file.h"
#include "core/settings_startup.h"
#include "core/window_actions.h"
#include "core/window_state.h"
#include "core/xml.h"
#include "refdata/airports.h"
#include "rtclient/curl_client.h"
#include "rtclient/engine_link.h"
#include "stands/apf_paths.h"
#include "stands/learned.h"
#include "stands/park_settings.h"
#include "stands/user_stand.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReadApf = "gf_readApf";

// Has to run before gf_readLearned, which overwrites these settings; a later snapshot would
// restore the learned values instead of the user's.
SavedParkSettings lf_currentParkSettings() {
    SavedParkSettings saved;
    saved.maxLiveSel = MAX_LIVE_SEL.value;
    saved.maxFit = MAX_FIT.value;
    saved.range = RANGE.value;
    saved.parkingPercentage = parking_percentage.value;
    saved.autoRange = AUTO_RANGE.value;
    saved.initialLoadOnly = INITIAL_LOAD_ONLY.value;
    saved.rtParkTrafficOnly = RT_PARKTRAFFIC_ONLY.value;
    saved.parkSoft = PARK_SOFT.value;
    saved.week = WEEK.value;
    return saved;
}

void lf_setCheckBoxes(bool value) {
    for (CheckBoxParameter* setting : {&PARK_SOFT, &WEEK}) {
        setting->value = value;
        setting->updateCheckBox();
    }
}

// Without a learned file the stand file's quality factors choose how the stands are filled.
void lf_parkSettingsFromQualityFactors(const ParkAirportState& park) {
    // Real 1 with soft 40 turns both boxes on and sets the fit to 24 hours, and real 60 turns both
    // off. In between, such as real 20, or with real up to 2 and no soft, the boxes stay as they
    // are.
    const std::int32_t real = gf_realQualityFactor(park.qualityFactors);
    const std::int32_t soft = gf_softQualityFactor(park.qualityFactors);
    if (real <= 2 && soft > 0) {
        lf_setCheckBoxes(true);
        MAX_FIT_FL.value = 24.0f;
        gf_selectComboEntry(MAX_FIT_FL);
    } else if (real > 45) {
        lf_setCheckBoxes(false);
    }
    const auto airport = gf_findAirport(park.parkAirport.code);
    const std::int32_t archived = airport ? airport->stands : 0;
    // One archived stand gives 100 percent, two give 50, and everything else gives 30, including
    // an airport that is not found, which counts as 0.
    parking_percentage.value = archived == 1 ? 100 : archived == 2 ? 50 : 30;
    gf_logIndented("{:24}: {}%", parking_percentage.name, parking_percentage.value.load());
    gf_selectComboEntry(parking_percentage);
    parking_percentage.enable();
}

// Numbers run from 1 in list order. gf_findOverlaps stores them and skips pairs with equal
// numbers, so they must be given before it runs and again whenever the list changes.
void lf_numberStands(std::vector<Stand>& stands) {
    std::int32_t number = 0;
    for (Stand& stand : stands)
        stand.number = ++number;
}

void lf_showLoadedStands(const ParkAirportState& park, const std::string& src) {
    MainWindowState& window = gf_windowState();
    gf_log("Airport file read from '{}' for {}", park.handmade ? park.learnedPath : src,
           park.apfInfo.airportName);
    window.parkPublisherText = park.apfInfo.publisher;
    window.handmadeFile = park.handmade;
    gf_repaintParkRows();
    const std::string quality = gf_qualityFactorText(park.qualityFactors);
    gf_logIndented("{:24}: {}", "publisher", park.apfInfo.publisher);
    gf_logIndented("{:24}: {} ft", "altitude", park.apfInfo.altitude);
    gf_logIndented("{:24}: {}", "num_parkpos", park.stands.size());
    gf_logIndented("{:24}: {}", "quality factor", quality);
    gf_logIndented("{:24}: {}", "RT traffic week", park.rtTrafficWeek);
    window.qualityFactorText = quality;
    gf_repaintParkRows();
}

// The park airport's elevation for the data client's parked-traffic box and the readers' view.
void lf_publishElevation(const ParkAirportState& park) {
    g_trafficClient.setParkElevation(park.parkAirport.alt);
    gf_setParkAirport(ParkAirportView{park.parkAirport.code, park.parkAirport.position.latitude,
                                      park.parkAirport.position.longitude, park.parkAirport.alt});
    gf_repaintParkRows();
}

// The stand file's header, parameters and stands. Its document is gone before the learned file
// loads, so that the two never take memory at once.
std::string lf_readStandFile(ParkAirportState& park, const std::string& src, const fs::path& file) {
    pugi::xml_document document;
    if (!document.load_file(file.c_str()))
        return fmt::format("{}: could not load file: {}", src, file.string());
    if (!gf_readXmlMeta(document, false))
        return fmt::format("{}: refused to load", src);

    // A missing week parameter counts as 0 and a missing publisher or airport name as empty text;
    // only the altitude below is mandatory.
    park.rtTrafficWeek = gf_findIntParameter(document, "RT_traffic_week").value_or(0);
    park.apfInfo.publisher = gf_findStringParameter(document, "publisher").value_or("");
    // A missing altitude throws instead of returning a text, and gf_readApf lets this exception
    // type through to its caller.
    const auto altitude = gf_findIntParameter(document, "altitude");
    if (!altitude)
        throw UserErrorException(ErrorCode::standFileNoAltitude,
                                 std::string("Parameter ") + "altitude" + " not found");
    park.apfInfo.altitude = *altitude;
    park.parkAirport.alt = *altitude;
    park.apfInfo.airportName = gf_findStringParameter(document, "airport_name").value_or("");

    gf_readParkPositions(document, park.stands);
    // Both factors must be present to be packed; with only one of them the value stays at the
    // unknown factors set by lf_readApf.
    const auto qfReal = gf_findIntParameter(document, "Qf_real");
    const auto qfSoft = gf_findIntParameter(document, "Qf_soft");
    if (qfReal && qfSoft)
        park.qualityFactors = gf_packQualityFactors(*qfReal, *qfSoft);
    park.savedParkSettings = lf_currentParkSettings();
    return {};
}

// Returns an empty text on success and the reason otherwise. The checks at the top leave the state
// untouched, while later failures can leave it partly filled.
std::string lf_readApf(ParkAirportState& park, const std::string& src) {
    if (src.empty())
        return fmt::format("{}: xml is empty", kReadApf);
    if (park.parkAirport.code.empty())
        return fmt::format("{}: no park airport set", kReadApf);
    // Every airport starts unknown, so that a file without factors keeps no earlier airport's.
    park.qualityFactors = kUnknownQualityFactors;
    // Cleared before anything can fail, so that an early return leaves no path or keep reason of
    // the previous airport behind.
    park.learnedPath.clear();
    park.learnedFileKept.clear();
    fs::path file;
    if (src.starts_with(kAirportsText)) {
        file = gf_nativePath(src);
    } else {
        file = gf_nativePath(kParkAirportCopyText);
        if (std::string error = gf_downloadApf(src, file); !error.empty())
            return error;
    }
    park.handmade = false;
    if (std::string error = lf_readStandFile(park, src, file); !error.empty())
        return error;
    // The publisher can decide the learned folder, so this has to follow lf_readStandFile, which
    // sets it.
    park.learnedPath = gf_learnedApfPath(src, park.apfInfo.publisher);
    const fs::path learned = gf_nativePath(park.learnedPath);
    // An empty path means that the stand file has no learned counterpart; it takes the same branch
    // as a learned file that does not exist.
    if (!park.learnedPath.empty() && fs::exists(learned)) {
        gf_readLearned(learned, park);
        if (park.handmade)
            gf_log("A handmade airport file overruled the archived file!");
    } else {
        gf_logFlush("learned does not exist");
        lf_parkSettingsFromQualityFactors(park);
    }

    gf_windowState().standCount = park.stands.size();
    gf_repaintParkRows();
    // Numbering waits until the learned file is merged, because that can append manual stands or
    // replace the whole list. The overlap search then relies on the final numbers and radii.
    lf_numberStands(park.stands);
    gf_findOverlaps(park.stands);
    lf_showLoadedStands(park, src);
    parkAirportLoaded = true;
    gf_windowActions()->enableButton(WindowButton::FlushStatic, true);
    lf_publishElevation(park);
    // Checked last, so the airport already counts as loaded and its elevation is published even
    // though an error text is returned. The reason set here keeps the learned file from being
    // saved over.
    if (park.stands.empty()) {
        park.learnedFileKept = "the load found no stands";
        return "no stands found";
    }
    return "";
}

} // namespace

std::string gf_readApf(ParkAirportState& park, const std::string& src) {
    // Other threads see the stands of this read once it ends, however it ends.
    struct Publisher {
        ParkAirportState& park;
        // The destructor also runs when an exception leaves the function, and it reads the stands
        // and factors as they are at that moment, not as they were at the start.
        ~Publisher() { gf_publishStands(park.stands, park.qualityFactors); }
    } publisher{park};
    try {
        return lf_readApf(park, src);
    } catch (const UserErrorException&) {
        // Rethrown so that the caller still gets the error code; other standard exceptions are
        // flattened into the returned text.
        throw;
    } catch (const std::exception& e) {
        return fmt::format("{}: {}", kReadApf, e.what());
    }
}

// Two stands overlap when their radii together exceed 1.1 times their distance: with 0.02 nm each,
// that is any distance below 0.04 / 1.1, about 0.0364 nm. Numbers are appended to the overlapping
// lists, which are not cleared here, so a second call on the same stands would enter each pair
// twice.
void gf_findOverlaps(std::vector<Stand>& stands) {
    if (stands.size() < 2)
        return;
    // A sweep in latitude order: the distance is never below 60 nm per degree of latitude
    // difference, so a pair farther apart in latitude than the largest two radii allow is
    // never tested.
    std::vector<std::size_t> order(stands.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return stands[a].lat < stands[b].lat; });
    double maxRadius = 0.0;
    for (const Stand& s : stands)
        maxRadius = std::max(maxRadius, s.radius);
    // With a largest radius of 0.02 nm the reach is about 0.0364 nm, or 0.0006 degrees of
    // latitude. The small additions widen it, so that rounding cannot drop a pair that the exact
    // test would accept.
    const double reachNm = (2.0 * maxRadius / 1.1) * (1.0 + 1e-9) + 1e-12;
    // The straight line through the earth is never longer than the great circle, and costs no
    // sine: a pair whose chord rules out an overlap skips the exact test. The margins lie far
    // above the rounding of either.
    struct Point {
        double x, y, z;
    };
    // Indexed like stands, not like the sorted order, so every lookup in the sweep goes through
    // order.
    std::vector<Point> points(stands.size());
    for (std::size_t i = 0; i < stands.size(); ++i) {
        const double phi = stands[i].lat * kDegToRad;
        const double lambda = stands[i].lon * kDegToRad;
        points[i] = {std::cos(phi) * std::cos(lambda), std::cos(phi) * std::sin(lambda), std::sin(phi)};
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
        Stand& q = stands[order[i]];
        const Point& p = points[order[i]];
        for (std::size_t j = i + 1; j < order.size(); ++j) {
            Stand& s = stands[order[j]];
            // Latitudes ascend along order, so the difference only grows with j and no later stand
            // can come back within reach; that is why this ends the inner loop instead of skipping
            // one stand.
            if ((s.lat - q.lat) * 60.0 > reachNm)
                break;
            const Point& o = points[order[j]];
            const double chordNm =
                std::sqrt((p.x - o.x) * (p.x - o.x) + (p.y - o.y) * (p.y - o.y) + (p.z - o.z) * (p.z - o.z)) *
                kEarthRadiusNm;
            if (chordNm > ((q.radius + s.radius) / 1.1) * (1.0 + 1e-9) + 1e-9)
                continue;
            const double d = gf_distanceNm({q.lat, q.lon}, {s.lat, s.lon});
            // Stands at the same place have distance 0 and overlap as soon as either radius is
            // above 0.
            if (q.radius + s.radius > d * 1.1 && q.number != s.number) {
                // Each pair is visited once, as j starts after i, so both sides are entered here.
                q.overlapping.push_back(static_cast<std::uint32_t>(s.number));
                s.overlapping.push_back(static_cast<std::uint32_t>(q.number));
            }
        }
    }
    for (Stand& stand : stands) {
        // The sweep appended the numbers in latitude order; sorting leaves each list ascending by
        // stand number.
        std::sort(stand.overlapping.begin(), stand.overlapping.end());
        stand.overlapping.shrink_to_fit();
    }
}

// Needs a snapshot from an earlier read that got through lf_readStandFile. The numeric values are
// clamped before they are saved.
void gf_restoreParkParameters(const ParkAirportState& park) {
    const SavedParkSettings& saved = park.savedParkSettings;
    MAX_LIVE_SEL.setAndSave(MAX_LIVE_SEL.clamp(saved.maxLiveSel));
    MAX_FIT.setAndSave(MAX_FIT.clamp(saved.maxFit));
    gf_selectMaxFitCombo();
    RANGE.setAndSave(RANGE.clamp(saved.range));
    gf_setRange(saved.range);
    // Never saved: every start begins with its default.
    parking_percentage.value = parking_percentage.clamp(saved.parkingPercentage);
    gf_selectComboEntry(parking_percentage);
    AUTO_RANGE.setAndSave(saved.autoRange);
    AUTO_RANGE.updateCheckBox();
    // The fixed range and the height setting of the automatic range are enabled in opposition:
    // with the automatic range on, the first is disabled and the second enabled.
    RANGE.enable(!saved.autoRange);
    AR_ABOVE_HEIGHT.enable(saved.autoRange);
    const std::pair<CheckBoxParameter*, bool> flags[] = {{&INITIAL_LOAD_ONLY, saved.initialLoadOnly},
                                                         {&RT_PARKTRAFFIC_ONLY, saved.rtParkTrafficOnly},
                                                         {&PARK_SOFT, saved.parkSoft},
                                                         {&WEEK, saved.week}};
    for (const auto& [setting, value] : flags) {
        setting->setAndSave(value);
        setting->updateCheckBox();
    }
}

void gf_clearStands(ParkAirportState& park) {
    park.stands.clear();
    // Publishing the emptied list makes other threads drop the old stands too; the quality factors
    // are passed on unchanged.
    gf_publishStands(park.stands, park.qualityFactors);
}

} // namespace vrn
