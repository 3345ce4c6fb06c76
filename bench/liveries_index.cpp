// The livery index built from a scanned-liveries file of 10,600 liveries and an AI registration-code
// file of 100,000 registrations (reading the file, decryption, merge, views, similar types), as a
// ratio to what any reader of these files must do, in the same run: pugixml's bare parse of the
// scanned-liveries file, and the registration-code file decrypted in memory with the same secret
// stream and parsed bare (goal: at most 2x, the counter x_decrypt_parse); and one livery choice of
// a live flight, the log going nowhere, by airline and type or by a registration of the
// registration codes, as a ratio to one lookup in a hash map of the same titles (goal: at most
// 20x, the counter x_hash_lookup).
#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>

#include <benchmark/benchmark.h>

#include "decrypt_parse.h"
#include "fixtures/common/data_stream.h"
#include "goals.h"
#include <fmt/format.h>
#include <pugixml.hpp>
#include <sodium.h>

#include "core/config.h"
#include "core/flight_info.h"
#include "core/log.h"
#include "liveries/livery_choice.h"
#include "liveries/livery_index.h"
#include "liveries/regcodes.h"
#include "liveries/scanned_liveries.h"
#include "refdata/dbase.h"
#include "refdata/decrypt.h"
#include "refdata/similar_types.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* keyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr int liveryCount = 10600;
constexpr int regcodeCount = 100000;
constexpr int regsPerEntry = 4;
constexpr std::array<const char*, 20> types{"A319", "A320", "A20N", "A321", "A21N", "B737", "B738",
                                            "B38M", "B77W", "B77L", "A388", "B744", "B748", "A359",
                                            "E190", "CRJ9", "C172", "EC35", "C56X", "F16"};

std::string lf_code(std::size_t n, std::size_t length) {
    std::string code(length, 'A');
    for (std::size_t i = length; i-- > 0; n /= 26)
        code[i] = static_cast<char>('A' + n % 26);
    return code;
}

std::string lf_airline(int i) {
    return i % 53 == 0 ? "ZZZ" : lf_code(static_cast<std::size_t>(i % 400) * 7, 3);
}
std::string lf_title(int i) {
    return fmt::format("Livery {} of {} {}", i, lf_airline(i), types[i % types.size()]);
}

void lf_encrypt(const std::string& plain, const std::filesystem::path& out) {
    vfx::gf_encryptData(plain, keyHex, out);
}

std::filesystem::path g_folder;

// A working folder with the two files, the database's categories and the data key.
void lf_prepare() {
    static const bool prepared = [] {
        if (sodium_init() < 0)
            std::abort();
        const auto folder = std::filesystem::temp_directory_path() /
                            fmt::format("vorn-bench-liveries-{}", std::random_device{}());
        g_folder = folder;
        std::filesystem::create_directories(folder / "input" / "my_regcodes");
        std::filesystem::create_directories(folder / "output" / "info");
        std::filesystem::create_directories(folder / "output" / "errors");
        std::filesystem::current_path(folder);
        // The log goes to a sink that discards it: every line is still formatted and written.
        {
            std::lock_guard lock(vrn::g_logMutex);
            vrn::g_logFile.open("/dev/null", std::ios::out | std::ios::binary);
        }
        vrn::Config config;
        config.dataKeyHex = keyHex;
        vrn::gf_setConfig(config);
        vrn::g_largeTypes = {"A319", "A320", "A20N", "A321", "A21N", "B737", "B738", "B38M", "E190", "CRJ9"};
        vrn::g_heavyTypes = {"B77W", "B77L", "A388", "B744", "B748", "A359"};
        vrn::g_highPerfTypes = {"F16"};
        vrn::g_buzjetTypes = {"C56X"};
        vrn::g_rotorcraftTypes = {"EC35"};
        vrn::g_similarGroups = {{"A319", "A320", "A20N", "A321", "A21N"}, {"B737", "B738", "B38M"}};

        std::list<vrn::LiveryData> liveries;
        for (int i = 0; i < liveryCount; ++i)
            liveries.push_back(
                vrn::LiveryData{lf_airline(i), types[static_cast<std::size_t>(i) % types.size()], lf_title(i),
                                i % 3 == 0 ? fmt::format("R-{}", lf_code(i, 5)) : "", 0, i % 10 == 9});
        liveries.sort();
        vrn::gf_writeScannedLiveries(liveries);

        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n  <meta>\n"
                          "    <info name=\"author\" value=\"VORN\" />\n"
                          "    <info name=\"copyright\" value=\"(C) VORN\" />\n"
                          "    <info name=\"sim\" value=\"1\" />\n  </meta>\n  <AIG-regcodes>\n";
        for (int entry = 0; entry < regcodeCount / regsPerEntry; ++entry) {
            std::string regs;
            for (int r = 0; r < regsPerEntry; ++r)
                regs += fmt::format("{}A-{}", r == 0 ? "" : ",",
                                    lf_code(static_cast<std::size_t>(entry * 4 + r), 5));
            xml += fmt::format("    <livery title=\"{}\" reg=\"{}\"{} />\n", lf_title(entry % liveryCount),
                               regs, entry % 200 == 0 ? " special=\"true\"" : "");
        }
        xml += "  </AIG-regcodes>\n</root>\n";
        lf_encrypt(xml, vrn::gf_aigRegcodesEncPath());
        return true;
    }();
    benchmark::DoNotOptimize(prepared);
}

double lf_seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

void BM_LiveryIndexBuild(benchmark::State& state) {
    lf_prepare();
    double parseSeconds = 0.0;
    double scannedParseSeconds = 0.0;
    double buildSeconds = 0.0;
    // The build's stages: reading the scanned-liveries file, the tables, the similar types.
    double readSeconds = 0.0;
    double tablesSeconds = 0.0;
    for (auto _ : state) {
        // The baseline: the bare parse of the scanned-liveries file, and the registration codes
        // decrypted in memory and parsed bare.
        const auto parseStart = Clock::now();
        {
            pugi::xml_document document;
            benchmark::DoNotOptimize(document.load_file(vrn::gf_scannedLiveriesPath().c_str()));
        }
        const auto codesStart = Clock::now();
        {
            std::string plain;
            pugi::xml_document document;
            bench::gf_decryptAndParse(vrn::gf_aigRegcodesEncPath(), keyHex, plain, document);
            benchmark::DoNotOptimize(document.first_child());
        }
        const auto buildStart = Clock::now();
        std::list<vrn::LiveryData> liveries;
        vrn::gf_readScannedLiveries(liveries);
        const auto tablesStart = Clock::now();
        auto tables = vrn::gf_buildLiveryTables(liveries);
        const auto similarStart = Clock::now();
        vrn::gf_buildSimilarTypes(*tables);
        vrn::gf_clearSimilarTypes();
        benchmark::DoNotOptimize(tables->regcodeTitles.size());
        const auto end = Clock::now();
        if (tables->regcodeTitles.size() < regcodeCount)
            state.SkipWithError("registration codes missing");
        // The program never frees a built index; the teardown is left out of the time.
        tables.reset();
        parseSeconds += lf_seconds(buildStart - parseStart);
        scannedParseSeconds += lf_seconds(codesStart - parseStart);
        buildSeconds += lf_seconds(end - buildStart);
        readSeconds += lf_seconds(tablesStart - buildStart);
        tablesSeconds += lf_seconds(similarStart - tablesStart);
        state.SetIterationTime(lf_seconds(end - buildStart));
    }
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["x_decrypt_parse"] = buildSeconds / parseSeconds;
    // For comparison only: the scanned-liveries file's parse alone as the baseline.
    state.counters["x_scanned_parse_only"] = buildSeconds / scannedParseSeconds;
    state.counters["decrypt_parse_ms"] = parseSeconds * 1000 / iterations;
    state.counters["build_ms"] = buildSeconds * 1000 / iterations;
    state.counters["read_ms"] = readSeconds * 1000 / iterations;
    state.counters["tables_ms"] = tablesSeconds * 1000 / iterations;
    state.counters["similar_ms"] = (buildSeconds - readSeconds - tablesSeconds) * 1000 / iterations;
}
BENCHMARK(BM_LiveryIndexBuild)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LiveryChoice(benchmark::State& state) {
    lf_prepare();
    static const bool published = [] {
        vrn::gf_processScannedLiveries();
        return true;
    }();
    benchmark::DoNotOptimize(published);

    // Flights whose airline has a livery of their type, half of them with an unknown
    // registration; or flights whose registration is one of the registration codes.
    const bool byRegistration = state.range(0) == 1;
    std::vector<vrn::FlightInfo> flights;
    std::unordered_map<std::string, std::string_view> titleMap;
    std::vector<std::string> keys;
    const vrn::LiveryTables& tables = vrn::gf_liveryTables();
    for (int i = 0; i < 1000; ++i) {
        vrn::FlightInfo flight;
        flight.airline = lf_airline(i * 7 + 1);
        flight.icaoType = types[static_cast<std::size_t>(i * 7 + 1) % types.size()];
        flight.callsign = flight.airline + std::to_string(i);
        flight.registration = i % 2 == 0 ? fmt::format("X-{}", lf_code(static_cast<std::size_t>(i), 4)) : "";
        if (byRegistration)
            flight.registration =
                fmt::format("A-{}", lf_code(static_cast<std::size_t>(i) * 97 % regcodeCount, 5));
        flights.push_back(std::move(flight));
    }
    for (std::string_view title : tables.installedTitles)
        titleMap.emplace(title, title);
    for (int i = 0; i < 1000; ++i)
        keys.push_back(lf_title(i * 7 + 1));

    // The baseline: one hash-map lookup of a title, in the same run.
    constexpr int baselineRounds = 2000;
    const auto baselineStart = Clock::now();
    for (int round = 0; round < baselineRounds; ++round)
        for (const std::string& key : keys)
            benchmark::DoNotOptimize(titleMap.find(key));
    const double lookupSeconds = lf_seconds(Clock::now() - baselineStart) / (baselineRounds * 1000.0);

    // A choice by registration takes the title the registration codes name for it.
    if (byRegistration) {
        std::size_t hits = 0;
        for (std::size_t i = 0; i < flights.size(); ++i) {
            bool cargo = false;
            bool fsltl = false;
            std::string_view title;
            vrn::gf_matchLivery(
                vrn::LiveryChoiceAc{flights[i], vrn::AcCategory::Large, cargo, title, &fsltl});
            hits += title == lf_title(static_cast<int>(i * 97 % regcodeCount / regsPerEntry % liveryCount))
                        ? 1
                        : 0;
        }
        if (hits == 0)
            state.SkipWithError("no choice hit a registration code");
        state.counters["regcode_hits"] = static_cast<double>(hits);
    }

    std::size_t next = 0;
    std::size_t matched = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        const vrn::FlightInfo& flight = flights[next];
        next = (next + 1) % flights.size();
        bool cargo = false;
        bool fsltl = false;
        std::string_view title;
        vrn::gf_matchLivery(vrn::LiveryChoiceAc{flight, vrn::AcCategory::Large, cargo, title, &fsltl});
        matched += title.empty() ? 0 : 1;
        benchmark::DoNotOptimize(title);
    }
    const double choiceSeconds = lf_seconds(Clock::now() - start) / static_cast<double>(state.iterations());
    if (matched == 0)
        state.SkipWithError("no livery chosen");
    state.counters["x_hash_lookup"] = choiceSeconds / lookupSeconds;
}
BENCHMARK(BM_LiveryChoice)->ArgName("regcode")->Arg(0)->Arg(1);

} // namespace

int main(int argc, char** argv) {
    const auto start = std::filesystem::current_path();
    const int rc = bench::gf_runWithGoals(
        argc, argv,
        {{"x_decrypt_parse", 2.0, "index build / bare parse and in-memory decryption of its files"},
         {"x_hash_lookup", 20.0, "one livery choice / one hash-map lookup"}});
    if (!g_folder.empty()) {
        std::filesystem::current_path(start);
        std::error_code ignored;
        std::filesystem::remove_all(g_folder, ignored);
    }
    return rc;
}
