// The park airport's stands: one state object that the traffic engine owns (a test builds a
// fresh one), filled by gf_readApf from the stand file and its learned file on the thread that
// loads the park airport. Other threads read only the published snapshot (user_stand.h).
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "core/airport.h"
#include "core/stand.h"
#include "stands/stand_file.h"

namespace vrn {

// The header of the park airport's stand file.
struct ApfInfo {
    std::string airportName;
    std::string publisher;
    std::int32_t altitude = 0; // feet
};

// The settings a stand file or its learned file may change, as they were before the read.
struct SavedParkSettings {
    std::int32_t maxLiveSel = 0;
    std::int32_t maxFit = 0; // half-hours
    std::int32_t range = 0;
    std::int32_t parkingPercentage = 0;
    bool autoRange = false;
    bool initialLoadOnly = false;
    bool rtParkTrafficOnly = false;
    bool parkSoft = false;
    bool week = false;
};

// One candidate park airport of my_park_airports.txt or of another publisher's stand file.
struct ParkAirport {
    std::string icao;
    std::string reservedStand; // the stand kept free for the user; may be empty
    LatLon position;
    double distanceNm = 0.0; // to the user aircraft; 0 until computed
};

struct ParkAirportState {
    // The served-airport entry of the current park airport (an empty code: none); the load sets
    // its altitude from the stand file.
    Airport parkAirport;
    ApfInfo apfInfo;
    std::vector<Stand> stands;
    // The learned file is handmade: its stands replaced the stand file's.
    bool handmade = false;
    // qfSoft in the high, qfReal in the low 32 bits; both -1: unknown.
    std::int64_t qualityFactors = 0;
    std::int32_t rtTrafficWeek = 0;
    SavedParkSettings savedParkSettings;
    // The learned file of the loaded stand file (a path text, "" when it has none), computed once
    // by the load and used again when the learned file is saved.
    std::string learnedPath;
    // Why the learned file stays exactly as it is when this airport is given up ("": it is
    // saved): it did not read whole, so saving would write less than it holds, or the load found
    // no stands.
    std::string learnedFileKept;
    // The park-airport list (its first entry is preferred and written to the file) and the
    // reserved stand of the park airport; the engine's thread alone changes them.
    std::list<ParkAirport> parkAirportList;
    std::string reservedStand;
};

// Reads the stand file src (a local path text or an archive path, as gf_resolveApfPath gives it)
// into the state, with its learned file merged, numbered, and with the overlaps found. "" on
// success, else a text to show; UserErrorException 65, 93 and 94 reach the caller. Ends by
// publishing the stands' snapshot.
std::string gf_readApf(ParkAirportState& park, const std::string& src);

// Puts back the settings of savedParkSettings (saved at once; parking_percentage is never saved).
void gf_restoreParkParameters(const ParkAirportState& park);

// Empties the stand list (its storage stays reserved) and publishes the empty snapshot.
void gf_clearStands(ParkAirportState& park);

// Appends to each stand the numbers of the stands that overlap it (radii and the distance
// scaled by 1.1, in nautical miles), in ascending order.
void gf_findOverlaps(std::vector<Stand>& stands);

} // namespace vrn
