// The goals of a benchmark program, printed after its table: each counter that has a goal as its
// measured value beside the goal, and the machine's load while it ran, since the ratios are taken
// on machines that other work keeps busy.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

struct Goal {
    std::string counter;
    double atMost = 0.0;
    std::string meaning;
};

// Keeps the largest value of every counter over the runs it reports: a goal holds for each of them.
class GoalReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            for (const auto& [name, counter] : run.counters) {
                const auto [it, added] = measured.try_emplace(name, counter.value);
                if (!added && counter.value > it->second)
                    it->second = counter.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> measured;
};

inline void gf_printLoad(const char* when) {
    double load[3] = {0.0, 0.0, 0.0};
    if (::getloadavg(load, 3) == 3)
        std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

// Runs the registered benchmarks and prints every goal; the exit code says nothing of the goals,
// which are for the reader.
inline int gf_runWithGoals(int argc, char** argv, const std::vector<Goal>& goals) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    gf_printLoad("before");
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    gf_printLoad("after");
    for (const Goal& goal : goals) {
        const auto it = reporter.measured.find(goal.counter);
        if (it == reporter.measured.end())
            continue;
        std::printf("%s = %.2f (goal: at most %g, %s): %s\n", goal.counter.c_str(), it->second, goal.atMost,
                    goal.meaning.c_str(), it->second <= goal.atMost ? "met" : "missed");
    }
    std::fflush(stdout);
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
