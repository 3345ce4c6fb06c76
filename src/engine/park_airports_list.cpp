// The park-airport list: my_park_airports.txt read and written, the airports of other
// publishers' stand files, the distances that order the list, and the reserved stand that the
// simulator link asks to save. The file is written by the engine's thread only.
#include <algorithm>
#include <fstream>
#include <system_error>
#include <unordered_set>

#include "core/log.h"
#include "core/settings.h"
#include "core/stand.h"
#include "core/textfile.h"
#include "core/window_state.h"
#include "engine/engine.h"
#include "engine/static_parking.h"
#include "refdata/airports.h"
#include "rtclient/engine_link.h"

namespace vrn {

namespace {

constexpr std::string_view kListName = "my_park_airports.txt";
// 3,000 airports take about 30 KB: a larger file is not the user's list, and is neither read nor
// cut short by writing it.
constexpr std::uintmax_t kListMaxBytes = 1024 * 1024;

// The text of a list file over its limit; "" when it is not or does not exist.
std::string lf_listTooLarge(const std::filesystem::path& file) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    // A missing file makes file_size fail and so counts as not too large. A file of exactly
    // 1048576 bytes is still accepted.
    if (error || size <= kListMaxBytes) {
        return {};
    }
    return fmt::format("Warning: {} holds {} bytes, more than {}: it is neither read nor written in this run",
                       file.string(), size, kListMaxBytes);
}

// Empty parts are kept and there is at least one part: "EDDF,A12" gives two, "EDDF," gives "EDDF"
// and "", and an empty line gives one empty part.
std::vector<std::string> lf_splitAtCommas(const std::string& line) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        parts.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) {
            return parts;
        }
        start = comma + 1;
    }
}

// Without a comma, find returns npos and substr yields the whole line, so a bare code matches as
// well.
std::string lf_firstPart(const std::string& line) {
    return line.substr(0, line.find(','));
}

} // namespace

std::filesystem::path gf_parkAirportsFile(const StaticParking& p) {
    return p.airportsDir / kListName;
}

// Rebuilds the list from the file, adds the third-party airports and publishes the outcome. False
// means the file was too large, a code was unknown or an exception came up; the usable entries are
// in the list even then. Lines with bad syntax and doubles are only logged, and a missing file
// counts as an empty list.
bool lf_readMyParkAirports(TrafficEngine& engine, StaticParking& p) {
    auto& list = engine.parkStands.parkAirportList;
    bool result = true;
    try {
        list.clear();
        const std::filesystem::path path = gf_parkAirportsFile(p);
        std::ifstream in;
        if (const std::string tooLarge = lf_listTooLarge(path); !tooLarge.empty()) {
            gf_setInfoMessage(tooLarge, true);
            // From now on gf_saveMyParkAirport and gf_applyReservedStandRequest leave the file
            // alone.
            p.listFileRefused = true;
            result = false;
        } else {
            in.open(path, std::ios::binary);
            if (!in) {
                gf_log("{} not found", path.string());
            }
        }
        if (in.is_open()) {
            LineList lines;
            TextFile::readAll(in, lines);
            std::unordered_set<std::string> seen;
            for (const std::string& line : lines) {
                if (line.empty()) {
                    continue;
                }
                const std::vector<std::string> parts = lf_splitAtCommas(line);
                // A line is a code with at most one stand, so "EDDF,A1,B2" is skipped as a whole.
                if (parts.size() >= 3) {
                    gf_logWarning("{}:{} wrong syntax, skipped", kListName, line);
                    continue;
                }
                const std::string& code = parts[0];
                // The first line of a code wins, with its stand. As the code is noted before the
                // airport is looked up, an unknown code listed twice is reported as unknown just
                // once.
                if (!seen.insert(code).second) {
                    gf_logWarning("{}:{} double, skipped", kListName, code);
                    continue;
                }
                // The set of codes first: a long file names mostly no served airport.
                const std::optional<Airport> airport =
                    gf_isKnownAirport(code) ? gf_findAirport(code) : std::nullopt;
                if (!airport) {
                    gf_setInfoMessage(fmt::format("airport {} is unknown", code), true);
                    result = false;
                    continue;
                }
                list.push_back({code, parts.size() == 2 ? parts[1] : std::string(), airport->position, 0.0});
            }
        }
        if (!list.empty()) {
            gf_log("{} park airport{} read from '{}'", list.size(), gf_plural(list.size()), kListName);
            if (list.size() > 3000) {
                gf_setInfoMessage(
                    fmt::format("Warning: There are a lot of airports ({}), that will cost VORN "
                                "much cpu time and may cause stutters",
                                list.size()),
                    true);
            }
        }
    } catch (const std::exception& e) {
        // Entries read before the exception stay in the list and are published, but the
        // third-party airports are not added.
        gf_logWarning("{}: {}", "lf_readMyParkAirports", e.what());
        lf_publishParkAirport(engine);
        return false;
    }
    // Added after the user's own lines, so that an airport in both places keeps the entry with its
    // stand.
    lf_addThirdPartyParkAirports(engine, p);
    lf_publishParkAirport(engine);
    return result;
}

// Takes the file name without its extension as the airport code and appends the airports not
// listed yet, without a stand. Names that match no airport are passed over silently.
void lf_addThirdPartyParkAirports(TrafficEngine& engine, StaticParking& p) {
    auto& list = engine.parkStands.parkAirportList;
    std::error_code error;
    const std::filesystem::path folder = p.airportsDir / "my_thirdparty";
    if (!std::filesystem::is_directory(folder, error)) {
        return;
    }
    std::unordered_set<std::string> listed;
    for (const ParkAirport& entry : list) {
        listed.insert(entry.icao);
    }
    // A walk that fails ends quietly: the airports found so far stay.
    std::filesystem::directory_iterator it(folder, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file(error)) {
            continue;
        }
        const std::string code = it->path().stem().string();
        if (listed.contains(code)) {
            continue;
        }
        if (const std::optional<Airport> airport = gf_findAirport(code)) {
            list.push_back({code, "", airport->position, 0.0});
            // Two files with the same stem and different extensions must give one entry.
            listed.insert(code);
        }
    }
}

// Replaces or adds the line of one airport and writes the whole file again; the other airports'
// lines are carried over. The size check comes before reading, so a file over the limit is left as
// it is.
void gf_saveParkAirportLine(const std::filesystem::path& file, const std::string& icao,
                            const std::string& stand) {
    // A separator in the stand would split the line on the next read: the stand is not written.
    const bool standWritable = stand.find_first_of(",\r\n") == std::string::npos;
    if (!standWritable) {
        gf_logWarning("{}: stand '{}' of {} holds a separator, not written", kListName, stand, icao);
    }
    if (icao.empty() || icao.find_first_of(",\r\n") != std::string::npos) {
        gf_logWarning("{}: airport code '{}' not written", kListName, icao);
        return;
    }
    if (const std::string tooLarge = lf_listTooLarge(file); !tooLarge.empty()) {
        gf_logWarning("{}", tooLarge);
        return;
    }
    std::string line = icao;
    // An empty stand is writable and gives a bare code, which removes an earlier reservation:
    // "EDDF,A12" becomes "EDDF".
    if (standWritable && !stand.empty()) {
        line += fmt::format(",{}", stand);
    }
    LineList lines;
    std::ifstream in(file, std::ios::binary);
    if (in) {
        TextFile::readAll(in, lines);
        in.close();
        std::erase_if(lines, [](const std::string& l) { return l.empty(); });
        auto found = std::find_if(lines.begin(), lines.end(),
                                  [&](const std::string& l) { return lf_firstPart(l) == icao; });
        if (found != lines.end()) {
            // If the stand cannot be written, the existing line keeps its old stand instead of
            // losing it.
            if (standWritable) {
                *found = line;
                gf_log("{}:{} updated stand", kListName, line);
            }
        } else {
            lines.insert(lines.begin(), line);
            gf_log("{}:{} new entry", kListName, line);
        }
    } else {
        lines = {line};
        gf_log("{} created with {}", kListName, line);
    }
    // The file is kept in alphabetical order, so the place where a new line was inserted does not
    // matter. Only identical lines are merged.
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    std::error_code error;
    // The error is not examined: if the folder cannot be made, writing fails below and is logged
    // there.
    std::filesystem::create_directories(file.parent_path(), error);
    if (!gf_writeLines(lines, file)) {
        gf_logWarning("{} could not be written", file.string());
    }
}

// Writes the head entry only, so a caller must bring the airport it wants saved to the front
// first.
void gf_saveMyParkAirport(TrafficEngine& engine, StaticParking& p) {
    const auto& list = engine.parkStands.parkAirportList;
    if (list.empty() || p.listFileRefused) {
        return;
    }
    gf_saveParkAirportLine(gf_parkAirportsFile(p), list.front().icao, list.front().reservedStand);
}

// Hands out copies of the engine's park state: a snapshot with the current code and the head of
// the list, the airport's position, and the reserved stand. To be called after a change to one of
// these, as nothing here notices changes by itself.
void lf_publishParkAirport(TrafficEngine& engine) {
    const ParkAirportState& park = engine.parkStands;
    ParkAirportSnapshot snapshot;
    snapshot.parkAirportIcao = engine.parkAirport.icao;
    if (!park.parkAirportList.empty()) {
        snapshot.firstListIcao = park.parkAirportList.front().icao;
        snapshot.firstReservedStand = park.parkAirportList.front().reservedStand;
    }
    gf_publishParkAirportSnapshot(std::move(snapshot));
    ParkAirportView view;
    // Without a park airport the empty view is still set and replaces the former one.
    if (engine.parkAirport.set()) {
        view.icao = engine.parkAirport.icao;
        view.lat = engine.parkAirport.lat;
        view.lon = engine.parkAirport.lon;
        view.altFt = park.parkAirport.alt;
    }
    gf_setParkAirport(std::move(view));
    gf_setReservedStand(park.reservedStand);
}

void lf_updateParkAirportDistances(TrafficEngine& engine, StaticParking& p, LatLon position) {
    auto& list = engine.parkStands.parkAirportList;
    if (list.empty()) {
        return;
    }
    // For a user who has not moved the order cannot change, so only the head's distance is worked
    // out, which spares the walk over a long list.
    if (std::abs(position.latitude - p.lastUserPosition.latitude) < 1e-8 &&
        std::abs(position.longitude - p.lastUserPosition.longitude) < 1e-8) {
        list.front().distanceNm = gf_distanceNm(position, list.front().position);
        return;
    }
    p.lastUserPosition = position;
    // With a destination set, the list is not sorted, so the head stays where it was put.
    if (!DESTINATION.value.load().empty()) {
        return;
    }
    const std::string before = list.front().icao;
    for (ParkAirport& entry : list) {
        entry.distanceNm = gf_distanceNm(position, entry.position);
    }
    // The sort is stable: airports at equal distances keep their order. The snapshot holds nothing
    // of the list beyond its head, so publishing is needed only when the head changes.
    list.sort([](const ParkAirport& a, const ParkAirport& b) { return a.distanceNm < b.distanceNm; });
    if (list.front().icao != before) {
        lf_publishParkAirport(engine);
    }
}

// Puts the airport at the head of the list. A listed one moves with its reserved stand and is not
// saved, because the file does not record the list's order; a new one starts without a stand and
// is written.
void gf_addParkAirport(TrafficEngine& engine, StaticParking& p, const std::string& icao, LatLon position) {
    auto& list = engine.parkStands.parkAirportList;
    auto found = std::find_if(list.begin(), list.end(), [&](const ParkAirport& a) { return a.icao == icao; });
    if (found != list.end()) {
        list.splice(list.begin(), list, found);
    } else {
        list.push_front({icao, "", position, 0.0});
        gf_saveMyParkAirport(engine, p);
    }
    lf_publishParkAirport(engine);
}

// Stores a stand requested through the link. A listed airport keeps its place in the list, an
// unlisted one goes to the head, with a default position if its code is unknown. The loaded
// airport's own reservation is not changed here; lf_checkMyParkAirports and lf_readParkedFile take
// it over from the list.
void gf_applyReservedStandRequest(TrafficEngine& engine, StaticParking& p) {
    const std::optional<ReservedStandRequest> request = engine.link.takeReservedStandRequest();
    if (!request || request->icao.empty()) {
        return;
    }
    auto& list = engine.parkStands.parkAirportList;
    auto found =
        std::find_if(list.begin(), list.end(), [&](const ParkAirport& a) { return a.icao == request->icao; });
    if (found == list.end()) {
        const std::optional<Airport> airport = gf_findAirport(request->icao);
        found = list.insert(list.begin(), {request->icao, "", airport ? airport->position : LatLon{}, 0.0});
    }
    found->reservedStand = request->stand;
    if (!p.listFileRefused) {
        // Writes the entry directly, since gf_saveMyParkAirport saves the head and this entry may
        // be further down.
        gf_saveParkAirportLine(gf_parkAirportsFile(p), found->icao, found->reservedStand);
    }
    lf_publishParkAirport(engine);
}

} // namespace vrn
