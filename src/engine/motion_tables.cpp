/*
 * Values chosen by aircraft category: speeds, bank and pitch limits come from tables that are
 * built on the first call of their function and only read afterwards, while the towed window is a
 * plain switch. The shared lookup throws for a category without an entry; the switch answers with
 * an empty optional instead.
 */
#include "engine/motion_tables.h"

#include <stdexcept>
#include <unordered_map>

#include "core/geo.h"

namespace vrn {
namespace {

using CategoryTable = std::unordered_map<AcCategory, double>;

double lf_lookup(const CategoryTable& table, AcCategory category) {
    const auto it = table.find(category);
    if (it == table.end()) {
        throw std::out_of_range("invalid unordered_map<K, T> key");
    }
    return it->second;
}

// Light, Buzjets, Large, Heavy, HighPerf, Rotorcraft.
CategoryTable lf_table(double light, double buzjets, double large, double heavy, double highPerf,
                       double rotorcraft, double scale = 1.0) {
    // The scale is applied once, when the table is built: a bank limit of 30 with kDegToRad is
    // stored as about 0.524 rad.
    return {{AcCategory::Light, light * scale},       {AcCategory::Buzjets, buzjets * scale},
            {AcCategory::Large, large * scale},       {AcCategory::Heavy, heavy * scale},
            {AcCategory::HighPerf, highPerf * scale}, {AcCategory::Rotorcraft, rotorcraft * scale}};
}

} // namespace

double gf_liftOffSpeed(AcCategory category) {
    // The rotorcraft entry of 0 is still a found key, so it returns 0 kt instead of throwing.
    static const CategoryTable table = lf_table(90, 110, 140, 150, 220, 0);
    return lf_lookup(table, category);
}

double gf_bankLimit(AcCategory category) {
    static const CategoryTable table = lf_table(40, 35, 30, 20, 90, 75, kDegToRad);
    return lf_lookup(table, category);
}

double gf_bankRate(AcCategory category) {
    static const CategoryTable table = lf_table(0.035, 0.0275, 0.02, 0.015, 0.1, 0.06, kDegToRad);
    return lf_lookup(table, category);
}

double gf_pitchRateLimit(AcCategory category) {
    static const CategoryTable table = lf_table(0.01, 0.0085, 0.0075, 0.005, 0.03, 0.03, kDegToRad);
    return lf_lookup(table, category);
}

std::optional<std::int32_t> gf_towedWindowTicks(AcCategory category) {
    switch (category) {
    case AcCategory::Heavy:
        // At 360000 ticks an hour the three windows are 60, 25 and 15 minutes.
        return 360000;
    case AcCategory::Large:
        return 150000;
    case AcCategory::Buzjets:
        return 90000;
    default:
        return std::nullopt;
    }
}

} // namespace vrn
