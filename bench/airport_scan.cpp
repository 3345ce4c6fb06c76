// The add-on airport scan (walk, tasks, publisher search, stand files, report, packing) of a
// large Community folder of airports of 1,500 parking entries and megabytes of other records
// each, as a ratio to reading the same BGL files' bytes in the same run (goal: at most 3x). The
// tree and the working folder lie on a memory file system, so that the ratio measures the scan
// and not the disk's syncs.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "core/files.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/scan_tasks.h"
#include "fixtures/common/airport_tree.h"
#include "refdata/airports.h"
#include "refdata/dbase.h"
#include "stands/airport_scan.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Built once by lf_setup and shared by all later code: work is the root that main deletes at the
// end, and tree lists the BGL files for the baseline read and the community folder for the scan.
struct Setup {
    fs::path work;
    vfx::AirportTree tree;
};

// The error_code overload makes a missing /dev/shm count as false instead of throwing, and the
// system's temporary folder is used then.
fs::path lf_memoryFolder() {
    std::error_code ec;
    return fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
}

// The benchmark library may call BM_AirportScan several times while it looks for an iteration
// count; the function-local static builds the tree on the first call only.
const Setup& lf_setup() {
    static const Setup setup = [] {
        Setup s;
        std::random_device device;
        // The random suffix keeps runs that overlap out of each other's folders.
        s.work = lf_memoryFolder() / ("vorn-bench-airports-" + std::to_string(device()));
        fs::create_directories(s.work / "output" / "info");
        vfx::AirportTreeOptions options;
        options.cases = false;
        options.broken = false;
        options.largeAirports = 24;
        s.tree = vfx::gf_writeAirportTree(s.work / "sim", options);
        // From here on relative paths resolve against the working folder, so the change comes
        // before the folders below are made.
        fs::current_path(s.work);
        fs::create_directories(vrn::airportsFolder / "my_thirdparty");
        fs::create_directories(vrn::airportsFolder / "my_simaddon");
        fs::create_directories(vrn::tbloFolder);
        vrn::gf_setLogFolder(s.work);
        vrn::gf_openLog();
        vrn::g_airportCodes = {"EDDF", "EDDM", "EHAM", "EGLL", "LFPG", "LTFM", "OMDB", "KJFK",
                               "EDDL", "EDDK", "EDLN", "EDLW", "EDLV", "ETNN", "ETNG", "EDLE",
                               "EGCC", "LHBP", "LTFJ", "LTAC", "LTAI", "LEPA", "EDDB", "LOWW"};
        // Gives 600 entries, from "Publisher 0" with "pub0-" to "Publisher 599" with "pub599-".
        for (int i = 0; i < 600; ++i)
            vrn::g_publisherGroups.push_back(
                {"Publisher " + std::to_string(i), "pub" + std::to_string(i) + "-"});
        vrn::gf_initScanTasks();
        return s;
    }();
    return setup;
}

double lf_seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// One string serves all files, so it allocates only when a file is larger than those before it.
// The sum uses gcount, the bytes really read.
std::size_t lf_readAll(const vfx::AirportTree& tree) {
    std::size_t bytes = 0;
    std::string content;
    for (const fs::path& path : tree.bglFiles) {
        std::ifstream in(path, std::ios::binary);
        in.seekg(0, std::ios::end);
        content.resize(static_cast<std::size_t>(in.tellg()));
        in.seekg(0);
        in.read(content.data(), static_cast<std::streamsize>(content.size()));
        bytes += static_cast<std::size_t>(in.gcount());
        benchmark::DoNotOptimize(content.data());
    }
    return bytes;
}

void BM_AirportScan(benchmark::State& state) {
    const Setup& setup = lf_setup();
    double readSeconds = 0;
    double scanSeconds = 0;
    std::size_t bytes = 0;
    std::size_t written = 0;
    for (auto _ : state) {
        // Emptied before the clocks start, so the count below sees only files this iteration wrote
        // and the deletion is in neither time.
        vrn::gf_removeFilesFromDirectory(vrn::airportsFolder / "my_thirdparty");
        const auto readStart = Clock::now();
        bytes = lf_readAll(setup.tree);
        const auto scanStart = Clock::now();
        vrn::gf_runAirportScan({setup.tree.community});
        const auto end = Clock::now();
        written = vrn::gf_countFiles(vrn::airportsFolder / "my_thirdparty");
        if (written == 0) {
            state.SkipWithError("the scan wrote no stand file");
            break;
        }
        readSeconds += lf_seconds(scanStart - readStart);
        scanSeconds += lf_seconds(end - scanStart);
        // Only the scan is reported as iteration time; the baseline read enters the ratio alone.
        state.SetIterationTime(lf_seconds(end - scanStart));
    }
    // A ratio of sums, not a mean of ratios: reads of 0.1 s and 0.3 s with scans of 0.2 s and 0.6
    // s give 0.8 / 0.4 = 2.
    state.counters["x_raw_read"] = scanSeconds / readSeconds;
    state.counters["files_written"] = static_cast<double>(written);
    state.counters["bgl_files"] = static_cast<double>(setup.tree.bglFiles.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_AirportScan)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    vrn::gf_closeLog();
    std::error_code ignored;
    // Leaves the working folder before deleting it; errors here are dropped, so a failed cleanup
    // does not change the exit code.
    fs::current_path(fs::temp_directory_path(), ignored);
    fs::remove_all(lf_setup().work, ignored);
    return 0;
}
