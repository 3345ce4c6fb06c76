// One 48-element traffic item into a LiveAcReport, with the rules that keep out what is no
// aircraft of interest, what lies outside the range, and ground traffic away from the park
// airport. The true heading is taken only from ADS-B items: the service names their source
// "adsb_icao" behind one letter and "_" ("X_adsb_icao"), so that form counts as "adsb_icao"
// too; every other source ("X_mlat", "T_flarm", "T_adsb") keeps the track alone.
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/geo.h"
#include "core/log.h"
#include "rtclient/engine_link.h"
#include "rtclient/readers.h"

namespace vrn {

namespace {

// Anything but a number reads as 0.0, so callers cannot tell a null from a real zero; an index
// past the end throws out of at().
double lf_number(const nlohmann::json& item, std::size_t index) {
    const nlohmann::json& value = item.at(index);
    return value.is_number() ? value.get<double>() : 0.0;
}

// A text element as a view into the item (no copy); empty for anything but a text.
std::string_view lf_view(const nlohmann::json& item, std::size_t index) {
    const nlohmann::json& value = item.at(index);
    return value.is_string() ? std::string_view(value.get_ref<const std::string&>()) : std::string_view();
}

std::string lf_text(const nlohmann::json& item, std::size_t index) {
    return std::string(lf_view(item, index));
}

bool lf_isAdsbIcaoSource(std::string_view source) {
    constexpr std::string_view kAdsbIcao = "adsb_icao";
    if (source.size() == kAdsbIcao.size() + 2 && source[1] == '_' &&
        ((source[0] >= 'A' && source[0] <= 'Z') || (source[0] >= 'a' && source[0] <= 'z'))) {
        source.remove_prefix(2);
    }
    return source == kAdsbIcao;
}

// Both coordinates within 0.0001 of zero count as no position; latitude 0 with longitude 10 is
// accepted. NaN fails the range tests.
bool lf_validPosition(double lat, double lon) {
    return lat >= -90.0 && lat <= 90.0 && lon >= -180.0 && lon <= 180.0 &&
           (std::abs(lat) > 0.0001 || std::abs(lon) > 0.0001);
}

double lf_defaultTrueAirspeed(double alt) {
    if (alt <= 2000.0) {
        return 180.0;
    }
    if (alt <= 5000.0) {
        return 220.0;
    }
    if (alt <= 10000.0) {
        return 250.0;
    }
    if (alt <= 20000.0) {
        return 350.0;
    }
    return 430.0;
}

} // namespace

// Takes the snapshot that processLine, checkAltitude and checkCallsign read, so it has to run
// before them; a later change of QNH, settings or park airport shows only after the next call. One
// gf_parkAirport call keeps code, position and altitude from the same airport.
void TrafficClient::prepareParse() {
    LiveParseContext context;
    context.settings = gf_rtEnvironment().liveParseSettings();
    context.qnh = qnh;
    context.parkElevation = parkElevation();
    context.referencePosition = referencePosition();
    ParkAirportView park = gf_parkAirport();
    context.parkIcao = std::move(park.icao);
    context.parkLat = park.lat;
    context.parkLon = park.lon;
    context.parkAltFt = park.altFt;
    parseContext_ = std::move(context);
}

// Corrects the reported altitude for QNH, sets it to 0 for what counts as on the ground, and
// returns false only if airborneOnly rejects the report. It reads report.pos.gs, which processLine
// must have filled before.
bool TrafficClient::checkAltitude(LiveAcReport& report) {
    const LiveParseContext& ctx = parseContext_;
    double alt = lf_number(currentItem, 4);
    const double gs = report.pos.gs;
    if (alt > 0.0) {
        // Each hPa is worth 27 ft: at QNH 1003 a reported 3000 becomes 3000 - 276.75 = 2723.25. A
        // negative result is held at 0, which means ground.
        alt = std::max(0.0, (ctx.qnh - 1013.25) * 27.0 + alt);
        if (alt > 0.0 && alt < 14000.0) {
            // Without a park elevation d is above 1000, so none of the ground tests below can hit.
            const double ref = ctx.parkElevation.value_or(-1000.0);
            const double d = alt - ref;
            // The slower the aircraft, the higher above the park elevation it still counts as
            // ground. With elevation 400, altitude 500 gives d = 100: ground at gs 40, airborne at
            // gs 60. At or below the elevation, speed does not matter.
            if (d <= 0.0 || (std::abs(d) <= 42.0 && gs <= 120.0) || (std::abs(d) <= 84.0 && gs <= 80.0) ||
                (std::abs(d) <= 108.0 && gs <= 43.0)) {
                alt = 0.0;
            }
        }
        if (gs <= 35.0 && alt > 0.0) {
            alt = 0.0;
        }
    } else {
        alt = 0.0;
    }
    report.pos.alt = alt;
    if (!ctx.settings.airborneOnly) {
        return true;
    }
    // Ground traffic never passes AIRBORNE_ONLY, whatever the park airport's elevation.
    if (alt == 0.0) {
        return false;
    }
    // Traffic within 300 ft of the park airport's altitude, or of 0 without one, is refused: with
    // the airport at 400, altitude 650 fails and 750 passes.
    const double x = ctx.parkIcao.empty() ? 0.0 : ctx.parkAltFt;
    return std::abs(alt - x) > 300.0;
}

// False drops the item; true with an emptied callsign keeps it, and processLine then needs a
// registration to go by. acId must be set already, as the announcement passes it on.
bool TrafficClient::checkCallsign(LiveAcReport& report) {
    std::string callsign = lf_text(currentItem, 13);
    if (callsign == "null" || callsign.find('@') != std::string::npos) {
        report.flightInfo.callsign.clear();
        return true;
    }
    if (callsign == "ERARMTR0" || callsign == "ERARMTR1" || callsign == "AIRPORT1" ||
        callsign == "00000000") {
        return false;
    }
    const std::string& blocked = parseContext_.settings.blockCallsign;
    if (!blocked.empty() && blocked == callsign) {
        // A blocked callsign is dropped on each path here; announceBlocked only decides whether
        // the user is told. The first hit is announced, and repeats of that callsign stay silent.
        if (announceBlocked) {
            announceBlocked = false;
            lastBlockedCallsign_ = blocked;
            RtEnvironment& env = gf_rtEnvironment();
            env.pushCallsignBlocked(report.acId);
            env.setInfoMessage(fmt::format("Live aircraft '{}' blocked", lastBlockedCallsign_), true);
            return false;
        }
        if (blocked == lastBlockedCallsign_) {
            return false;
        }
        // The user changed the setting since the announcement: the next one is announced.
        announceBlocked = true;
        lastBlockedCallsign_.clear();
        return false;
    }
    report.flightInfo.callsign = std::move(callsign);
    return true;
}

void TrafficClient::processLine() {
    try {
        const nlohmann::json& item = currentItem;
        const LiveParseContext& ctx = parseContext_;
        LiveAcReport report;
        report.reportTime = lf_number(item, 10);
        // Set before the filters, so it follows the last item read even if that item is dropped
        // below; it is no maximum.
        latestReportTime = report.reportTime;

        std::string registration = lf_text(item, 9);
        if (registration.size() > 12) {
            return;
        }
        if (registration == "null") {
            registration.clear();
        }
        report.flightInfo.registration = std::move(registration);

        std::string type = lf_text(item, 8);
        if (type == "0" || type == "ZZZZ") {
            type.clear();
        }
        if (type.empty()) {
            return;
        }
        const std::string_view category = lf_view(item, 28);
        // Without a category the special type check is skipped as well.
        if (!category.empty() && category != "null") {
            if (category == "B1" || category == "B2" || category == "B4" || category == "C1" ||
                category == "C2") {
                return;
            }
            if (gf_rtEnvironment().isSpecialTypeCode(type)) {
                return;
            }
        }
        report.flightInfo.icaoType = std::move(type);

        const double lat = lf_number(item, 1);
        const double lon = lf_number(item, 2);
        if (!lf_validPosition(lat, lon)) {
            return;
        }
        report.pos.lat = lat;
        report.pos.lon = lon;
        const LatLon position{lat, lon};
        // Negated so that a NaN distance is dropped too.
        if (!(gf_distanceNm(ctx.referencePosition, position) <= ctx.settings.rangeNm)) {
            return;
        }

        if (lf_isAdsbIcaoSource(lf_view(item, 17))) {
            const double h = lf_number(item, 25);
            // North is stored as a full turn, 2 pi, not as 0. A negative value leaves the heading
            // unset but keeps the item, whereas one above 360 drops it.
            if (h == 0.0) {
                report.pos.trueHeading = 6.283185307179586;
                report.pos.hasHeading = true;
            } else if (h > 0.0 && h <= 360.0) {
                report.pos.trueHeading = h * 0.017453292519943295;
                report.pos.hasHeading = true;
            } else if (h > 360.0) {
                return;
            }
        }

        // Ids outside 10001..2147483647 would turn negative or collide with the simulator's own.
        const uint32_t id = gf_parseHexId(lf_view(item, 0));
        if (id <= 10000 || id > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
            return;
        }
        report.acId = static_cast<int32_t>(id);

        report.pos.gs = lf_number(item, 5);
        if (!checkAltitude(report)) {
            return;
        }
        report.pos.airborne = report.pos.alt > 0.0;
        if (!checkCallsign(report)) {
            return;
        }
        if (report.flightInfo.registration.empty() && report.flightInfo.callsign.empty()) {
            return;
        }
        // The flag is tested again under seenMutex_ because it may change while the lock is
        // awaited. Ids are recorded ahead of the ground filter below, so aircraft dropped there
        // still count as seen.
        if (bufferReceived) {
            std::lock_guard lock(seenMutex_);
            if (bufferReceived) {
                if (!report.flightInfo.callsign.empty()) {
                    seenCallsigns_.insert(report.flightInfo.callsign);
                }
                seenIds_.insert(report.acId);
            }
        }
        // Ground traffic needs a park airport within 5 NM; with an empty parkIcao all of it is
        // dropped.
        if (!report.pos.airborne &&
            !(!ctx.parkIcao.empty() && gf_distanceNm(position, LatLon{ctx.parkLat, ctx.parkLon}) <= 5.0)) {
            return;
        }
        report.pos.track = lf_number(item, 3);
        if (report.pos.track == 0.0 && report.pos.trueHeading) {
            report.pos.track = *report.pos.trueHeading * 57.29577951308232;
        }
        report.pos.vs = lf_number(item, 15);
        std::string origin = lf_text(item, 11);
        std::string destination = lf_text(item, 12);
        report.flightInfo.origin = origin == "null" ? std::string() : std::move(origin);
        report.flightInfo.destination = destination == "null" ? std::string() : std::move(destination);
        if (report.pos.airborne) {
            const double b = lf_number(item, 23);
            // 0 and -1 leave the bank at its default. The sign is turned: 10 degrees become
            // -0.1745 rad.
            if (b != 0.0 && b != -1.0) {
                report.pos.bank = -b * 0.017453292519943295;
            }
        }
        const nlohmann::json& tas = item.at(20);
        // A -1 or a non-number takes the default for the altitude computed above, such as 250 at
        // 8000; a reported 0 is kept.
        if (tas.is_number() && tas.get<double>() != -1.0) {
            report.pos.tas = tas.get<double>();
        } else {
            report.pos.tas = lf_defaultTrueAirspeed(report.pos.alt);
        }
        report.pos.stopped = false;
        report.pos.playTick = 0;
        liveReports.push_back(std::move(report));
    } catch (const std::runtime_error&) {
        // A malformed value of one item drops that item only.
    } catch (const std::exception& e) {
        // The JSON library's exceptions do not derive from std::runtime_error, so an item with too
        // few elements ends here, logged and dropped.
        gf_log("{}: {}", "processLine", e.what());
    }
}

} // namespace vrn
