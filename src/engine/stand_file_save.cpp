// Saving what was learned at the park airport: the learned options, shrunk radii, changed cargo
// flags and manual stands (or a handmade file whole) into the learned file found at load.
#include <fmt/format.h>

#include "core/log.h"
#include "core/program_state.h"
#include "core/textfile.h"
#include "core/timeutil.h"
#include "core/window_state.h"
#include "engine/engine.h"
#include "engine/static_parking.h"
#include "stands/apf_paths.h"
#include "stands/park_airport.h"

namespace vrn {

namespace {

// The copy's options numbered 1, 2, ... in their order: the calculation's marks (0, an option in
// use) belong to this visit, and the writer leaves out what they mark.
void lf_renumberOptions(Stand& stand) {
    std::int32_t seq = 0;
    for (StandOption& option : stand.options) {
        option.seq = ++seq;
    }
}

} // namespace

void lf_saveParkFile(TrafficEngine& engine, StaticParking& p) {
    ParkAirportState& park = engine.parkStands;
    const std::string clock = gf_timeText(gf_systemTime()).substr(11, 8);
    if (!park.learnedFileKept.empty()) {
        gf_log("{} '{}' not saved, it stays as it is: {}", clock, park.learnedPath, park.learnedFileKept);
        engine.learnedUpdates = 0;
        gf_windowState().standUpdates = 0;
        return;
    }
    const bool handmade = park.handmade;
    Apf apf;
    apf.icao = park.parkAirport.code;
    apf.airportName = park.apfInfo.airportName;
    apf.publisher = park.apfInfo.publisher;
    apf.altitude = park.apfInfo.altitude;
    for (Stand& stand : park.stands) {
        if (!handmade) {
            std::erase_if(stand.options, [](const StandOption& o) { return o.source == 1; });
            if (!stand.manual && stand.options.empty() && !stand.radiusChange && !stand.cargoChange) {
                continue;
            }
        }
        apf.stands.push_back(stand);
        lf_renumberOptions(apf.stands.back());
    }
    if (handmade) {
        apf.qfReal = static_cast<std::int32_t>(park.qualityFactors & 0xffffffff);
        apf.qfSoft = static_cast<std::int32_t>(park.qualityFactors >> 32);
    }
    // The path found when the stand file was loaded; it is never built again from outside names.
    const std::string pathText = park.learnedPath;
    const std::filesystem::path path = gf_nativePath(pathText);
    bool ok = false;
    if (!pathText.empty()) {
        try {
            if (path.has_parent_path()) {
                p.createFolders(path.parent_path());
            }
            ok = apf.writeApf(path, ApfMode::learned, simNumber.load(), handmade);
        } catch (const std::exception& e) {
            gf_logWarning("{}: {}", "lf_saveParkFile", e.what());
            ok = false;
        }
    }
    if (ok) {
        gf_log("{}{} '{}' saved with {} update{}", clock, handmade ? " handmade" : "", pathText,
               engine.learnedUpdates, gf_plural(engine.learnedUpdates));
    } else {
        gf_log("{} saving '{}' did not succeed", clock, pathText);
    }
    engine.learnedUpdates = 0;
    gf_windowState().standUpdates = 0;
}

} // namespace vrn
