// Stand records of an airport's stand file, and the park-airport view that other threads read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vrn {

// One observed or learned use of a stand.
struct StandOption {
    std::string airline;
    std::string type;
    std::string reg; // may be empty
    std::string name1;
    std::string name2;
    std::uint64_t halfHours = 0; // bit n = half-hour slot n of the day, 0..47
    std::int32_t seq = 0;        // 1-based within its stand; 0 while set aside
    std::int32_t day = 0;        // 1 Monday .. 7 Sunday
    std::int32_t source = 0;     // 1 read from a stand file, 0 learned
    bool real = true;            // false for a soft observation
    bool cpl = false;
};

// One parking position.
struct Stand {
    std::vector<StandOption> options;
    std::string id;
    std::vector<std::uint32_t> overlapping; // numbers of the stands that overlap this one
    double lat = 0.0;
    double lon = 0.0;
    double heading = 0.0;    // radians
    double radius = 0.0;     // nautical miles
    std::int32_t number = 0; // 1-based in the loaded list; 0 until numbered
    bool manual = false;
    bool radiusChange = false;
    bool cargoChange = false;
    // Run-time marks of the traffic engine, never stored.
    bool staticUse = false;
    bool occupied = false;
    bool reserved = false;
    bool blocked = false;
    bool cargo = false;
    bool ramp = false;
    bool heli = false;

    Stand() { overlapping.reserve(8); }
    Stand(std::string standId, std::vector<StandOption> standOptions, double latitude, double longitude,
          double headingRad, double radiusMeters, bool isCargo, bool isRamp, bool isHeli)
        : options(std::move(standOptions)), id(std::move(standId)), lat(latitude), lon(longitude),
          heading(headingRad), radius(radiusMeters * 0.0005399568034557236), cargo(isCargo), ramp(isRamp),
          heli(isHeli) {
        overlapping.reserve(8);
    }
};

// What a stand file is written as: a learned file (changes and observations over the stand file,
// with the park settings of the moment) or a generated file (every stand in full).
enum class ApfMode : std::int32_t { learned = 0, generated = 1 };

// The contents of one stand file.
struct Apf {
    std::string icao;
    std::string airportName;
    std::string bglPath;
    std::string publisher;
    std::string manufacturer;
    std::string creator;
    std::int32_t qfReal = 0;
    std::int32_t qfSoft = 0;
    std::int32_t altitude = 0; // feet
    std::vector<Stand> stands;

    // Writes the file atomically with the header of simNumber (1 MSFS 2020, 2 MSFS 2024). handmade
    // is the park airport's handmade mark: a handmade learned file keeps every stand in full, so
    // that it reads back whole. True when saved; a folder that cannot be made raises the
    // file-system error. Defined with the stand-file readers (vorn_stands).
    bool writeApf(const std::filesystem::path& path, ApfMode mode, std::int32_t simNumber,
                  bool handmade = false) const;
};

// What the simulator link needs of the park airport, published as a whole by the engine's
// thread whenever the park airport or the first entry of its list changes. Readers on other
// threads take a shared copy and never see half of a change.
struct ParkAirportSnapshot {
    std::string parkAirportIcao;    // current park airport; empty when there is none
    std::string firstListIcao;      // first entry of the park-airport list; empty when the list is
    std::string firstReservedStand; // that entry's reserved stand
};

namespace detail {
struct ParkAirportSnapshotSlot {
    std::mutex mutex;
    std::shared_ptr<const ParkAirportSnapshot> snapshot = std::make_shared<const ParkAirportSnapshot>();
};
inline ParkAirportSnapshotSlot& parkAirportSnapshotSlot() {
    static ParkAirportSnapshotSlot slot;
    return slot;
}
} // namespace detail

inline std::shared_ptr<const ParkAirportSnapshot> gf_parkAirportSnapshot() {
    auto& slot = detail::parkAirportSnapshotSlot();
    std::lock_guard lock(slot.mutex);
    return slot.snapshot;
}

inline void gf_publishParkAirportSnapshot(ParkAirportSnapshot snapshot) {
    auto next = std::make_shared<const ParkAirportSnapshot>(std::move(snapshot));
    auto& slot = detail::parkAirportSnapshotSlot();
    std::lock_guard lock(slot.mutex);
    slot.snapshot = std::move(next);
}

} // namespace vrn
