/*
 * Turns an aircraft type into the numbers its motion runs on, and starts static and live records
 * from them. The ICAO type gives a wing span and a category, and the category picks the values
 * from constant tables. The random spread of the pitches is drawn when the type data is made, so
 * records copied from the same data rotate and climb alike. The climb and stand speed limits are
 * looked up separately, as only live aircraft use them.
 */
#include "engine/aircraft.h"

#include <unordered_map>

#include "core/random.h"
#include "refdata/dbase_lookup.h"

namespace vrn {

namespace {

template <typename T> using CategoryTable = std::unordered_map<AcCategory, T>;

// The lookups use at(), which throws std::out_of_range for a missing key, so a new category needs
// an entry in each of these tables and in the two further down.
struct CategoryTables {
    CategoryTable<double> rotationPitchDeg{{AcCategory::Light, -9},    {AcCategory::Buzjets, -8},
                                           {AcCategory::Large, -6},    {AcCategory::Heavy, -5},
                                           {AcCategory::HighPerf, -6}, {AcCategory::Rotorcraft, -20}};
    CategoryTable<double> climbPitchDeg{{AcCategory::Light, -15},    {AcCategory::Buzjets, -18},
                                        {AcCategory::Large, -16.5},  {AcCategory::Heavy, -12.5},
                                        {AcCategory::HighPerf, -20}, {AcCategory::Rotorcraft, -30}};
    CategoryTable<double> turnRate{
        {AcCategory::Light, 0.15 * kDegToRad},   {AcCategory::Buzjets, 0.1 * kDegToRad},
        {AcCategory::Large, 0.07 * kDegToRad},   {AcCategory::Heavy, 0.05 * kDegToRad},
        {AcCategory::HighPerf, 0.1 * kDegToRad}, {AcCategory::Rotorcraft, 0.2 * kDegToRad}};
    CategoryTable<std::int32_t> flareTicks{{AcCategory::Light, 250},    {AcCategory::Buzjets, 300},
                                           {AcCategory::Large, 400},    {AcCategory::Heavy, 450},
                                           {AcCategory::HighPerf, 150}, {AcCategory::Rotorcraft, 100}};
    CategoryTable<std::int32_t> touchdownTicks{{AcCategory::Light, 250},    {AcCategory::Buzjets, 300},
                                               {AcCategory::Large, 350},    {AcCategory::Heavy, 450},
                                               {AcCategory::HighPerf, 150}, {AcCategory::Rotorcraft, 100}};
    CategoryTable<std::int32_t> rotationTime{{AcCategory::Light, 100},    {AcCategory::Buzjets, 200},
                                             {AcCategory::Large, 200},    {AcCategory::Heavy, 250},
                                             {AcCategory::HighPerf, 100}, {AcCategory::Rotorcraft, 100}};
    CategoryTable<std::int32_t> pitchUpTicks{{AcCategory::Light, 200},    {AcCategory::Buzjets, 250},
                                             {AcCategory::Large, 300},    {AcCategory::Heavy, 400},
                                             {AcCategory::HighPerf, 200}, {AcCategory::Rotorcraft, 100}};
};

// Built on the first call and constant afterwards, so the references handed out stay valid.
const CategoryTables& lf_tables() {
    static const CategoryTables tables;
    return tables;
}

} // namespace

// Feet per tick: 0.5 is 3000 ft/min at the 100 ticks a second that the air motion reckons with.
double gf_maxClimbStep(AcCategory category) {
    static const CategoryTable<double> table{{AcCategory::Light, 0.5},    {AcCategory::Buzjets, 0.75},
                                             {AcCategory::Large, 0.6},    {AcCategory::Heavy, 0.5},
                                             {AcCategory::HighPerf, 1.0}, {AcCategory::Rotorcraft, 0.75}};
    return table.at(category);
}

double gf_standSpeed(AcCategory category) {
    static const CategoryTable<double> table{{AcCategory::Light, 5},      {AcCategory::Buzjets, 4.5},
                                             {AcCategory::Large, 4},      {AcCategory::Heavy, 3},
                                             {AcCategory::HighPerf, 4.5}, {AcCategory::Rotorcraft, 5}};
    return table.at(category);
}

// Each call draws new pitches, in degrees before the conversion to radians, so two aircraft of one
// type differ slightly. CG height and standing pitch are left at 0.
AcTypeData gf_aircraftTypeData(const FlightInfo& identity) {
    AcTypeData data;
    data.identity = identity;
    data.radiusNm = gf_halfWingspan(identity.icaoType);
    data.category = gf_aircraftCategory(identity.icaoType);
    const CategoryTables& tables = lf_tables();
    data.flareTicks = tables.flareTicks.at(data.category);
    data.touchdownTicks = tables.touchdownTicks.at(data.category);
    data.rotationTime = tables.rotationTime.at(data.category);
    data.pitchUpTicks = tables.pitchUpTicks.at(data.category);
    data.rotationPitch = gf_randomJitter(tables.rotationPitchDeg.at(data.category), 2.5) * kDegToRad;
    data.climbPitch = gf_randomJitter(tables.climbPitchDeg.at(data.category), 5.0) * kDegToRad;
    data.turnRate = tables.turnRate.at(data.category);
    return data;
}

// Assigns through the base type, so a live target keeps its motion state and reports. Values that
// are 0 in the source, such as an unreported CG height, overwrite the target's.
void copyAcIdentity(AcTypeData& target, const AcTypeData& source) {
    target = source;
}

StaticAc::StaticAc(const AcTypeData& typeData, std::int32_t number, StandPosition stand, bool isCargoStand)
    : AcTypeData(typeData), standLat(stand.lat), standLon(stand.lon), standHeading(stand.heading),
      standNumber(number), standCargo(isCargoStand) {}

// The first report is also the last one taken, which gives the intake a reference from the start.
// Position and altitude stay 0 here, and with one report queued there is no next one to move
// towards.
LiveAc::LiveAc(const PosReport& first, const AcTypeData& typeData, double reportTime) {
    copyAcIdentity(*this, typeData);
    reports.push_back(first);
    lastReportTime = reportTime;
    lastTakenReport = first;
}

} // namespace vrn
