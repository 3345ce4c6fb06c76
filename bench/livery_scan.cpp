// The whole livery scan (walk, read, parse, report files, LiveriesScanned.xml) of the largest real
// installation's size (about 350 aircraft.cfg files, 10,600 sections, 5.4 MB plus a file with a
// line of a megabyte), as a ratio to reading the same bytes from the same files in the same run
// (goal: at most 10x). The tree comes from the fixture generator that vorn-fixtures uses.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "core/log.h"
#include "core/scan_tasks.h"
#include "fixtures/common/livery_tree.h"
#include "liveries/scan_folders.h"
#include "refdata/dbase.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Setup {
    fs::path work;
    vfx::LiveryTree tree;
};

const Setup& lf_setup() {
    static const Setup setup = [] {
        Setup s;
        std::random_device device;
        s.work = fs::temp_directory_path() / ("vorn-bench-scan-" + std::to_string(device()));
        fs::create_directories(s.work / "output/info");
        fs::create_directories(s.work / "output/errors");
        fs::create_directories(s.work / "input/my_regcodes");
        s.tree = vfx::gf_writeLiveryTree(s.work / "sim", vfx::gf_largestLiveryTreeOptions());
        fs::current_path(s.work);
        vrn::gf_setLogFolder(s.work);
        vrn::gf_openLog();
        vrn::g_knownTypes = {"A319", "A320", "A20N", "A321", "A21N", "B737", "B738", "B38M", "B739",
                             "B77W", "B77L", "B772", "B744", "B748", "A388", "A359", "A333", "E170",
                             "E190", "E195", "CRJ7", "CRJ9", "DH8D", "AT76", "C172"};
        vrn::g_heavyTypes = {"B772", "B77L", "B77W", "B744", "B748", "A388", "A359", "A333"};
        vrn::g_icaoAirlines = {"DLH", "BAW", "UAE", "EWG", "RYR", "KLM", "AFR", "EZY", "THY", "TKJ",
                               "PGT", "WZZ", "SWR", "AUA", "FDX", "UPS", "GEC", "BOX", "ZZZ", "PVT"};
        vrn::g_regRecords["D-AIZA"] = vrn::RegRecord{"DLH", "A320", "", false};
        vrn::gf_initScanTasks();
        return s;
    }();
    return setup;
}

double lf_seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

std::size_t lf_readAll(const vfx::LiveryTree& tree) {
    std::size_t bytes = 0;
    std::string content;
    for (const fs::path& path : tree.cfgFiles) {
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

void BM_LiveryScan(benchmark::State& state) {
    const Setup& setup = lf_setup();
    double readSeconds = 0;
    double scanSeconds = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto readStart = Clock::now();
        bytes = lf_readAll(setup.tree);
        const auto scanStart = Clock::now();
        const auto outcome = vrn::gf_scanLiveryFolders({setup.tree.community, setup.tree.userFolder});
        const auto end = Clock::now();
        if (outcome != vrn::ScanOutcome::written) {
            state.SkipWithError("the scan found no liveries");
            break;
        }
        readSeconds += lf_seconds(scanStart - readStart);
        scanSeconds += lf_seconds(end - scanStart);
        state.SetIterationTime(lf_seconds(end - scanStart));
    }
    state.counters["x_raw_read"] = scanSeconds / readSeconds;
    state.counters["files"] = static_cast<double>(setup.tree.cfgFiles.size());
    state.counters["sections"] = static_cast<double>(setup.tree.sections);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_LiveryScan)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    vrn::gf_closeLog();
    std::error_code ignored;
    fs::current_path(fs::temp_directory_path(), ignored);
    fs::remove_all(lf_setup().work, ignored);
    return 0;
}
