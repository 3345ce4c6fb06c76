// One installed livery as the livery scan finds it in an aircraft.cfg file, and as the
// scanned-liveries file keeps it.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

namespace vrn {

struct LiveryData {
    std::string airl;             // ICAO airline code, "ZZZ" generic, "PVT" private; empty: no record
    std::string type;             // ICAO type designator (model code)
    std::string title;            // the title the simulator creates the aircraft by
    std::string atcid;            // registration; empty when none, several or generic
    std::int32_t folderIndex = 0; // 1..10 in a scan; 0 when read back from the scanned-liveries file
    bool cargo = false;

    // The empty record stands for "no record made" (a title already taken).
    bool empty() const { return airl.empty(); }

    // Equal liveries are dropped as duplicates after sorting; the folder index takes no part.
    friend bool operator==(const LiveryData& a, const LiveryData& b) {
        return a.title == b.title && a.airl == b.airl && a.type == b.type && a.atcid == b.atcid &&
               a.cargo == b.cargo;
    }
    // Sort order of the scan's result and of the file: airline, model, title as byte strings.
    friend bool operator<(const LiveryData& a, const LiveryData& b) {
        return std::tie(a.airl, a.type, a.title) < std::tie(b.airl, b.type, b.title);
    }
};

} // namespace vrn
