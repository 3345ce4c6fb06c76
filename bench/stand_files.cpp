// Loading a park airport's stand file of 1,500 stands with 20 uses each and a learned file of the
// same size (reading, merging, quality factors, numbering and the overlap test of every pair), as a
// ratio to what any reader of both files must do, in the same run: pugixml's parse of each file and
// one pass over every element reading each of its attributes as text (goal: at most 2x, the
// counter x_parse_walk). The ratio to the parse alone is printed beside it as x_bare_parse.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string_view>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <pugixml.hpp>

#include "goals.h"

#include "core/log.h"
#include "fixtures/common/stand_files.h"
#include "stands/park_airport.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kStands = 1500;
constexpr int kOptions = 20;
const fs::path kStandFile = "airports/my_thirdparty/LRGE.xml";
const fs::path kLearnedFile = "airports/learned/thirdparty/LRGE.xml";

void lf_write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Removes the working folder when the benchmark ends, so repeated runs leave nothing behind.
struct WorkFolder {
    fs::path path;
    ~WorkFolder() {
        std::error_code error;
        fs::current_path(fs::temp_directory_path(), error);
        fs::remove_all(path, error);
    }
};

// A working folder with both files; the log goes to a sink that discards it.
void lf_prepare() {
    static const WorkFolder work{fs::temp_directory_path() /
                                 fmt::format("vorn-bench-stands-{}", std::random_device{}())};
    static const bool prepared = [] {
        const fs::path& folder = work.path;
        fs::create_directories(folder);
        fs::current_path(folder);
        {
            std::lock_guard lock(vrn::g_logMutex);
            vrn::g_logFile.open("/dev/null", std::ios::out | std::ios::binary);
        }
        const auto [standFile, learnedFile] = vfx::gf_largeStandFiles(kStands, kOptions);
        lf_write(kStandFile, standFile);
        lf_write(kLearnedFile, learnedFile);
        return true;
    }();
    benchmark::DoNotOptimize(prepared);
}

double lf_seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Every element of the document, depth first, with the bytes of each attribute's name and value.
std::size_t lf_walkAttributes(const pugi::xml_document& document) {
    std::size_t bytes = 0;
    pugi::xml_node node = document.first_child();
    while (node) {
        if (node.type() == pugi::node_element)
            for (pugi::xml_attribute attribute = node.first_attribute(); attribute;
                 attribute = attribute.next_attribute())
                bytes +=
                    std::string_view(attribute.name()).size() + std::string_view(attribute.value()).size();
        if (pugi::xml_node child = node.first_child()) {
            node = child;
            continue;
        }
        while (node && !node.next_sibling())
            node = node.parent();
        if (node)
            node = node.next_sibling();
    }
    return bytes;
}

void BM_ReadApf(benchmark::State& state) {
    lf_prepare();
    double parseSeconds = 0.0;
    double parseWalkSeconds = 0.0;
    double readSeconds = 0.0;
    for (auto _ : state) {
        const auto parseStart = Clock::now();
        for (const fs::path& path : {kStandFile, kLearnedFile}) {
            pugi::xml_document document;
            benchmark::DoNotOptimize(document.load_file(path.c_str()));
        }
        const auto walkStart = Clock::now();
        for (const fs::path& path : {kStandFile, kLearnedFile}) {
            pugi::xml_document document;
            benchmark::DoNotOptimize(document.load_file(path.c_str()));
            benchmark::DoNotOptimize(lf_walkAttributes(document));
        }
        const auto readStart = Clock::now();
        vrn::ParkAirportState park;
        park.parkAirport.code = "LRGE";
        const std::string error = vrn::gf_readApf(park, "airports\\my_thirdparty\\LRGE.xml");
        const auto end = Clock::now();
        if (!error.empty() || park.stands.size() != kStands ||
            park.stands.front().options.size() != 2 * kOptions)
            state.SkipWithError("the stand file did not read whole");
        parseSeconds += lf_seconds(walkStart - parseStart);
        parseWalkSeconds += lf_seconds(readStart - walkStart);
        readSeconds += lf_seconds(end - readStart);
        state.SetIterationTime(lf_seconds(end - readStart));
    }
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["x_parse_walk"] = readSeconds / parseWalkSeconds;
    state.counters["x_bare_parse"] = readSeconds / parseSeconds;
    state.counters["parse_ms"] = parseSeconds * 1000 / iterations;
    state.counters["parse_walk_ms"] = parseWalkSeconds * 1000 / iterations;
    state.counters["read_ms"] = readSeconds * 1000 / iterations;
}
BENCHMARK(BM_ReadApf)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench::gf_runWithGoals(argc, argv,
                                  {{"x_parse_walk", 2.0, "read / parse and attribute walk of both files"}});
}
