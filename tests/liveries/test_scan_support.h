// Shared by the livery-scan tests: the livery tests' working folder with a database that knows
// the airlines and types of the fixture packages.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "liveries/scan_session.h"
#include "liveries_test_support.h"
#include "refdata/dbase.h"

namespace vrn::test {

// Builds on fillTestDbase: the type and airline lists are replaced whole, while the type fixes and
// registrations are added to what that call left in place.
inline void fillScanDbase() {
    fillTestDbase();
    g_knownTypes = {"A319", "A320", "A20N", "A321", "A21N", "B737", "B738", "B38M", "B739",
                    "B77W", "B77L", "B772", "B744", "B748", "A388", "A359", "A333", "E170",
                    "E190", "E195", "CRJ7", "CRJ9", "DH8D", "AT76", "C172", "C152"};
    g_heavyTypes = {"B772", "B77L", "B77W", "B744", "B748", "A388", "A359", "A333"};
    g_icaoAirlines = {"DLH", "BAW", "UAE", "EWG", "RYR", "KLM", "AFR", "EZY", "THY", "TKJ", "PGT",
                      "WZZ", "SWR", "AUA", "FDX", "UPS", "GEC", "BOX", "ZZZ", "PVT", "CLH"};
    // Both keys are absent from g_knownTypes and both values are in it, so a fix turns an unknown
    // type into a known one.
    g_typeFixes["A20n"] = "A20N";
    g_typeFixes["B77F"] = "B77L";
    g_regRecords["D-AIZA"] = RegRecord{"DLH", "A320", "", false};
    g_regRecords["D-ACKA"] = RegRecord{"DLH", "CRJ9", "CLH", false};
    g_regRecords["D-AALA"] = RegRecord{"GEC", "B77L", "", true};
    g_regRecords["D-NOAL"] = RegRecord{"", "A320", "", false};
}

class ScanTest : public LiveriesTest {
protected:
    void SetUp() override {
        LiveriesTest::SetUp();
        // Comes after the base SetUp, so a test body starts with these values.
        fillScanDbase();
    }

    // Writes text to folder/relative, creating folders.
    std::filesystem::path write(const std::filesystem::path& relative, const std::string& text) {
        // An absolute argument would replace folder instead of extending it, as operator/ does, so
        // callers pass relative paths.
        const std::filesystem::path path = folder / relative;
        writeFile(path, text);
        return path;
    }
};

// Keeps the order of the list and any duplicates, so tests can compare order as well as content.
inline std::vector<std::string> titlesOf(const std::list<LiveryData>& liveries) {
    std::vector<std::string> titles;
    for (const LiveryData& l : liveries)
        titles.push_back(l.title);
    return titles;
}

} // namespace vrn::test
