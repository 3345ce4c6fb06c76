/*
 * Finds the stand of one airport nearest to a position by a linear pass over the parkpos elements
 * of its file. A file under the airports folder is read in place, any other is downloaded to a
 * fixed copy first.
 */
#include "stands/closest_stand.h"

#include <filesystem>

#include <pugixml.hpp>

#include "core/log.h"
#include "stands/apf_paths.h"
#include "stands/stand_file.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;

constexpr double kNoStand = 100.0;

void lf_removeCopy(const fs::path& copy) {
    if (fs::exists(copy))
        fs::remove(copy);
}

} // namespace

double gf_readDestApfForClosestStand(std::string_view icao, const LatLon& position, std::string& standId) {
    try {
        const std::string path = gf_resolveApfPath(icao);
        if (path.empty())
            return kNoStand;
        const fs::path copy = gf_nativePath(kDestinationCopyText);
        fs::path file = copy;
        // The copy is written only in the else branch, where a non-empty return is an error text
        // and ends the search.
        if (path.starts_with(kAirportsText))
            file = gf_nativePath(path);
        else if (!gf_downloadApf(path, copy).empty())
            return kNoStand;
        pugi::xml_document document;
        if (!document.load_file(file.c_str()))
            return kNoStand;
        const auto positions = gf_parkPositionsNode(document);
        double best = kNoStand;
        if (positions) {
            for (const auto& parkpos : positions.children("parkpos")) {
                const LatLon stand{gf_finiteAttribute(parkpos.attribute("latitude")),
                                   gf_finiteAttribute(parkpos.attribute("longitude"))};
                const double d = gf_distanceNm(position, stand);
                // The strict comparison keeps the first of two equally near stands, and standId
                // keeps the caller's text until a stand comes below 100 nm.
                if (d < best) {
                    best = d;
                    standId = parkpos.attribute("id").as_string();
                }
            }
        }
        lf_removeCopy(copy);
        return best;
    } catch (const std::exception& e) {
        gf_logWarning("{}: {}", "gf_readDestApfForClosestStand", e.what());
        return kNoStand;
    }
}

} // namespace vrn
