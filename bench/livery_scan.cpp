// The whole livery scan (walk, read, parse, report files, LiveriesScanned.xml) of a real-shaped
// AI-livery package (about 1,300 folders, 9,400 entries, 342 aircraft.cfg files, 10,600 sections,
// 5.4 MB of cfg text), as a ratio to what any scan must do, measured in the same run: walk the same
// tree with directory reads (no stat where the entry type is known) and read every aircraft.cfg
// whole, on one thread. Goal: at most 2x, the counter x_walk_read; and the same with every core kept
// busy by spinning threads of the benchmark itself (one per hardware thread, started before both
// the baseline and the scan and stopped after them), as beside a running simulator: goal at most
// 2x, the counter x_walk_read_busy. The tree comes from the fixture generator that vorn-fixtures
// uses.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/log.h"
#include "core/scan_tasks.h"
#include "fixtures/common/livery_tree.h"
#include "goals.h"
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
        s.tree = vfx::gf_writeLiveryTree(s.work / "sim", vfx::gf_realShapedLiveryTreeOptions());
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

// Reads a file whole; its size.
std::size_t lf_readWhole(int folderFd, const char* name, std::string& content) {
    const int fd = ::openat(folderFd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    content.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    const ssize_t got = ::pread(fd, content.data(), content.size(), 0);
    ::close(fd);
    benchmark::DoNotOptimize(content.data());
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

// The walk-and-read baseline: every folder listed with readdir, the entry type taken from the
// listing (a stat only where it gives none), every aircraft.cfg read whole.
std::size_t lf_walkRead(const std::string& folder, std::string& content, std::size_t& files) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return 0;
    std::size_t bytes = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN || type == DT_LNK) {
            struct stat info {};
            if (::fstatat(::dirfd(dir), entry->d_name, &info, 0) != 0)
                continue;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            bytes += lf_walkRead(folder + "/" + entry->d_name, content, files);
        } else if (type == DT_REG && ::strcasecmp(entry->d_name, "aircraft.cfg") == 0) {
            bytes += lf_readWhole(::dirfd(dir), entry->d_name, content);
            ++files;
        }
    }
    ::closedir(dir);
    return bytes;
}

// Threads that spin, one per hardware thread, from construction to destruction.
class BusyCores {
public:
    BusyCores() {
        const unsigned count = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < count; ++i)
            threads_.emplace_back([this] {
                std::uint64_t spins = 0;
                while (!stop_.load(std::memory_order_relaxed))
                    benchmark::DoNotOptimize(++spins);
            });
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;
    ~BusyCores() {
        stop_ = true;
        for (std::thread& thread : threads_)
            thread.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// The baseline and the scan in turns, each iteration; the ratio of their sums goes to `counter`.
void lf_measure(benchmark::State& state, const char* counter) {
    const Setup& setup = lf_setup();
    double readSeconds = 0;
    double scanSeconds = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto readStart = Clock::now();
        std::string content;
        std::size_t files = 0;
        bytes = lf_walkRead(setup.tree.community.string(), content, files) +
                lf_walkRead(setup.tree.userFolder.string(), content, files);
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
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters[counter] = scanSeconds / readSeconds;
    state.counters["walk_read_ms"] = readSeconds * 1000 / iterations;
    state.counters["scan_ms"] = scanSeconds * 1000 / iterations;
    state.counters["task_limit"] = vrn::scanTaskLimit.load();
    state.counters["files"] = static_cast<double>(setup.tree.cfgFiles.size());
    state.counters["sections"] = static_cast<double>(setup.tree.sections);
    state.counters["entries"] = static_cast<double>(setup.tree.entries);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_LiveryScan(benchmark::State& state) {
    lf_measure(state, "x_walk_read");
}
BENCHMARK(BM_LiveryScan)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_LiveryScanBusy(benchmark::State& state) {
    lf_setup();
    const BusyCores busy;
    lf_measure(state, "x_walk_read_busy");
}
BENCHMARK(BM_LiveryScanBusy)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv) {
    const int rc = bench::gf_runWithGoals(argc, argv,
                                          {{"x_walk_read", 2.0, "scan / walk and read of the same tree"},
                                           {"x_walk_read_busy", 2.0, "the same with every core kept busy"}});
    vrn::gf_closeLog();
    std::error_code ignored;
    fs::current_path(fs::temp_directory_path(), ignored);
    fs::remove_all(lf_setup().work, ignored);
    return rc;
}
