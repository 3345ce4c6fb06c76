// Reading the reference data: an aircraft database of 100,000 registrations and a list of 15,000
// served airports, from their encrypted files (decryption, parse, tables, removal of the plain
// files), as a ratio to what any reader of these files must do, in the same run: decrypting the
// same files in memory with the same secret stream and pugixml's bare parse of the result.
// Goal: at most 1.5x, the counter x_decrypt_parse.
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "decrypt_parse.h"
#include "fixtures/common/data_stream.h"
#include <fmt/format.h>
#include <pugixml.hpp>
#include <sodium.h>

#include "core/config.h"
#include "refdata/airports.h"
#include "refdata/dbase.h"
#include "refdata/decrypt.h"

namespace {

// One key serves three users: lf_encrypt, the configuration the program's readers run with, and
// the baseline's decryption. They must agree, or the files written here cannot be decrypted.
constexpr const char* keyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr int registrationCount = 100000;
constexpr int airportCount = 15000;

struct Files {
    std::filesystem::path folder; // the encrypted files, read by the program's readers
};

// Writes n in base 26 with A as zero, padded with A to a fixed length and filled from the right.
// For n = 27 and length 3 the letters come out as B, B, A from the right, giving "ABB". Digits
// beyond the length are dropped, so codes are distinct only while n stays below 26 to the power of
// length.
std::string lf_code(std::size_t n, std::size_t length) {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string code(length, 'A');
    // The index is tested before it is decremented, so the body sees length - 1 down to 0 and the
    // unsigned counter never indexes out of range; a length of 0 gives an empty string.
    for (std::size_t i = length; i-- > 0; n /= 26)
        code[i] = letters[n % 26];
    return code;
}

std::string lf_dbaseXml() {
    static const char* types[] = {"A319", "A320", "A20N", "A321", "A21N", "B737", "B738",
                                  "B38M", "B77W", "B77L", "A388", "B744", "B748", "A359",
                                  "E190", "CRJ9", "DH8D", "AT76", "C172", "EC35"};
    std::string typeList;
    for (const auto* type : types)
        typeList += fmt::format("{}{}", typeList.empty() ? "" : ",", type);
    std::string airlines;
    // The largest value is 899 * 7 = 6293, below 26^3 = 17576, so all 900 codes differ. The
    // registrations below use the same formula, so each of their airlines is in this list.
    for (std::size_t i = 0; i < 900; ++i)
        airlines += fmt::format("{}{}", i == 0 ? "" : ",", lf_code(i * 7, 3));
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n";
    xml += fmt::format("  <aircrafts>\n    <aircraft types=\"{}\" />\n  </aircrafts>\n", typeList);
    xml += "  <high_performance>\n    <hpf types=\"F16\" />\n  </high_performance>\n";
    xml += "  <heavy>\n    <hvy types=\"B77W,B77L,A388,B744,B748,A359\" />\n  </heavy>\n";
    xml += "  <large>\n    <lar types=\"A319,A320,A20N,A321,A21N,B737,B738,B38M,E190,CRJ9\" />\n  </large>\n";
    xml += "  <buzjet>\n    <bzj types=\"C56X\" />\n  </buzjet>\n  <rotorcraft>\n    <rot types=\"EC35\" "
           "/>\n  </rotorcraft>\n";
    xml += "  <cargo_types>\n    <cargo_type types=\"B77L\" />\n  </cargo_types>\n";
    xml += "  <similar_types>\n    <similar types=\"A320,A319,A321\" />\n    <similar types=\"B738,B737\" "
           "/>\n  </similar_types>\n";
    xml += fmt::format("  <ICAO_airlines>\n    <ICAO codes=\"{}\" />\n  </ICAO_airlines>\n", airlines);
    xml += "  <cargo_operators>\n    <ICAO codes=\"FDX,UPS\" />\n  </cargo_operators>\n";
    xml += "  <publishers>\n";
    for (std::size_t i = 0; i < 600; ++i)
        xml += fmt::format("    <pub names=\"Publisher {0},publisher{0}\" />\n", i);
    xml += "  </publishers>\n  <wingspans>\n";
    for (const auto* type : types)
        xml += fmt::format("    <wingspan type=\"{}\" meters=\"35.8\" />\n", type);
    xml += "  </wingspans>\n  <fixes>\n    <fx wro=\"B77F\" cor=\"B77L\" />\n  </fixes>\n";
    xml += "  <simaddons20>\n    <simaddon20 arpts=\"EDDK,EDDM\" />\n  </simaddons20>\n";
    xml += "  <thirdparties20>\n";
    // Neighbouring entries share an airport: entry 0 has AAAA and AAAB, entry 1 has AAAB and AAAC.
    // The publisher numbers match the first names in the publishers section.
    for (std::size_t i = 0; i < 600; ++i)
        xml += fmt::format("    <thirdpartie20 pub=\"Publisher {}\" arpts=\"{},{}\" />\n", i, lf_code(i, 4),
                           lf_code(i + 1, 4));
    xml += "  </thirdparties20>\n  <dbase>\n";
    // The four-letter part alone keeps registrations distinct, since 100,000 is below 26^4 =
    // 456,976; the count check in lf_readReferenceData relies on that. Row 27 becomes reg BB-AABB,
    // airl AHH, type B38M. Every tenth row has a non-empty opr, while the others carry the
    // attribute empty; cargo is left out entirely except on every 25th row. The modulus 20 must
    // match the length of types.
    for (std::size_t i = 0; i < registrationCount; ++i)
        xml += fmt::format("    <db reg=\"{}-{}\" airl=\"{}\" type=\"{}\" opr=\"{}\"{} />\n",
                           lf_code(i % 40, 2), lf_code(i, 4), lf_code(i % 900 * 7, 3), types[i % 20],
                           i % 10 == 0 ? "Operator" : "", i % 25 == 0 ? " cargo=\"true\"" : "");
    xml += "  </dbase>\n</root>\n";
    return xml;
}

std::string lf_airportsXml() {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n  <airports>\n";
    // A fixed seed repeats the same coordinates from run to run of the same build, so the text to
    // parse does not change between measurements.
    std::mt19937 random(42);
    std::uniform_real_distribution<double> lat(-60.0, 70.0);
    std::uniform_real_distribution<double> lon(-180.0, 180.0);
    // The factor 31 scatters the codes instead of leaving them in order. It shares no divisor with
    // 26^4 = 456,976, so the codes stay distinct even after wrapping: i = 14742 gives 457,002,
    // which wraps to 26, or AABA. Duplicates would make the airport count check fail.
    for (std::size_t i = 0; i < airportCount; ++i)
        xml += fmt::format("    <airport code=\"{}\" iata=\"{}\" lat=\"{:.6f}\" lon=\"{:.6f}\" alt=\"{}\" "
                           "stands=\"{}\" />\n",
                           lf_code(i * 31 % 456976, 4), lf_code(i, 3), lat(random), lon(random), i % 3000,
                           i % 3);
    xml += "  </airports>\n</root>\n";
    return xml;
}

void lf_encrypt(const std::string& plain, const std::filesystem::path& out) {
    vfx::gf_encryptData(plain, keyHex, out);
}

// The first call builds everything and later calls return the same folder, so generation and
// encryption happen once per process. Benchmarks call this before their loops, which keeps that
// cost out of the timings.
const Files& lf_files() {
    static const Files files = [] {
        // sodium_init returns 1 when the library is already initialised, so only a negative result
        // is a failure.
        if (sodium_init() < 0)
            std::abort();
        Files made;
        made.folder = std::filesystem::temp_directory_path() /
                      fmt::format("vorn-bench-refdata-{}", std::random_device{}());
        std::filesystem::create_directories(made.folder);
        const auto dbase = lf_dbaseXml();
        const auto airports = lf_airportsXml();
        lf_encrypt(dbase, made.folder / vrn::dbaseEncName);
        lf_encrypt(airports, made.folder / vrn::airportsEncName);
        // The program's readers are given only a folder, so the key has to reach them through the
        // configuration before the first read.
        vrn::Config config;
        config.dataKeyHex = keyHex;
        vrn::gf_setConfig(config);
        return made;
    }();
    return files;
}

void lf_decryptParse(const Files& files) {
    for (const std::string_view name : {vrn::dbaseEncName, vrn::airportsEncName}) {
        // Fresh objects for each file, both destroyed inside the loop, so the baseline's time
        // includes freeing its text and document. The text is declared first and therefore
        // outlives the document, as a parse in place would require.
        std::string plain;
        pugi::xml_document document;
        bench::gf_decryptAndParse(files.folder / name, keyHex, plain, document);
        benchmark::DoNotOptimize(document.first_child());
    }
}

// The airports are read only if the database succeeded. The exact sizes catch a read that reports
// success but leaves entries out.
bool lf_readReferenceData(const Files& files) {
    return vrn::gf_readDbase(files.folder) && vrn::gf_readAirports(files.folder) &&
           vrn::g_regRecords.size() == registrationCount && vrn::g_airports.size() == airportCount;
}

// The program reads the tables once, into a fresh heap; give every round the same start by
// handing the freed memory back.
void lf_clearTables() {
    // The tables must be emptied before the trim, because malloc_trim can return only memory that
    // is already free.
    vrn::gf_clearDbase();
    vrn::gf_clearAirports();
    malloc_trim(0);
}

void BM_DecryptParse(benchmark::State& state) {
    const auto& files = lf_files();
    for (auto _ : state)
        lf_decryptParse(files);
}
BENCHMARK(BM_DecryptParse)->Unit(benchmark::kMillisecond);

void BM_ReadReferenceData(benchmark::State& state) {
    const auto& files = lf_files();
    for (auto _ : state) {
        // Clearing the previous round's tables is not part of reading, so it happens with the
        // timer stopped.
        state.PauseTiming();
        lf_clearTables();
        state.ResumeTiming();
        if (!lf_readReferenceData(files))
            state.SkipWithError("reading failed");
    }
}
BENCHMARK(BM_ReadReferenceData)->Unit(benchmark::kMillisecond);

// Both in turns within each iteration, so that a change of the machine's load between the two
// benchmarks above does not distort their ratio. Each starts from a heap handed back to the
// system, so that neither reuses memory the other has just freed; one round before the
// measured ones fills the caches of the files and the libraries.
void BM_ReadToDecryptParseRatio(benchmark::State& state) {
    const auto& files = lf_files();
    lf_clearTables();
    lf_decryptParse(files);
    if (!lf_readReferenceData(files))
        state.SkipWithError("reading failed");
    double parseSeconds = 0.0;
    double readSeconds = 0.0;
    for (auto _ : state) {
        // The library's timer stays paused through both measurements; the steady_clock readings
        // supply the times, and the results appear in the counters rather than in the time
        // columns.
        state.PauseTiming();
        lf_clearTables();
        const auto start = std::chrono::steady_clock::now();
        lf_decryptParse(files);
        const auto parsed = std::chrono::steady_clock::now();
        // This trim sits between the two measured spans, so its cost counts for neither side.
        malloc_trim(0);
        const auto readStart = std::chrono::steady_clock::now();
        const bool read = lf_readReferenceData(files);
        const auto done = std::chrono::steady_clock::now();
        state.ResumeTiming();
        if (!read)
            state.SkipWithError("reading failed");
        parseSeconds += std::chrono::duration<double>(parsed - start).count();
        readSeconds += std::chrono::duration<double>(done - readStart).count();
    }
    // The sums are divided, so longer rounds weigh more: parses of 0.1 and 0.3 s with reads of 0.2
    // and 0.3 s give 0.5 / 0.4 = 1.25, not the 1.5 that averaging the two ratios would give. If
    // the warm-up read failed, the loop does not run, the sum stays zero and the counter is left
    // out.
    if (parseSeconds > 0.0)
        state.counters["x_decrypt_parse"] = readSeconds / parseSeconds;
    state.counters["decrypt_parse_ms"] = parseSeconds * 1000 / static_cast<double>(state.iterations());
    state.counters["read_ms"] = readSeconds * 1000 / static_cast<double>(state.iterations());
}
// The count is fixed because the paused timer sees almost no time; left to choose for itself, the
// library would keep raising the iterations to reach its minimum time.
BENCHMARK(BM_ReadToDecryptParseRatio)->Unit(benchmark::kMillisecond)->Iterations(20);

// Keeps the interleaved ratio so that main can print it.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Takes the ratio only from error-free iteration runs, so aggregates such as a mean over
    // repetitions are passed over and the last repetition wins. The base call still prints the
    // usual table.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            const auto ratio = run.counters.find("x_decrypt_parse");
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && ratio != run.counters.end())
                measured = ratio->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Zero means that no ratio was reported, for example when a filter leaves that benchmark out;
    // main then prints no summary line.
    double measured = 0.0;
};

} // namespace

int main(int argc, char** argv) {
    // Has to come before the run, since it takes the benchmark flags, such as the filter, out of
    // the arguments.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.measured > 0.0)
        std::printf("reference data read / in-memory decryption and bare parse: %.2fx (goal: at most 1.5x)\n",
                    reporter.measured);
    std::error_code ignored;
    // Runs after the last benchmark, as they all read from this folder. The error_code overload
    // keeps a failed removal from throwing, and the exit code stays 0.
    std::filesystem::remove_all(lf_files().folder, ignored);
    benchmark::Shutdown();
    return 0;
}
