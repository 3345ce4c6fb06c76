#include "app/startup_neighbours.h"

#include <thread>

namespace vrn {

namespace {
RunNeighbours installedNeighbours;
} // namespace

void gf_setRunNeighbours(RunNeighbours neighbours) {
    installedNeighbours = std::move(neighbours);
}

const RunNeighbours& gf_runNeighbours() {
    return installedNeighbours;
}

void gf_runSleep(std::chrono::milliseconds duration) {
    if (installedNeighbours.sleepFor)
        installedNeighbours.sleepFor(duration);
    else
        std::this_thread::sleep_for(duration);
}

std::chrono::steady_clock::time_point gf_runNow() {
    return installedNeighbours.steadyNow ? installedNeighbours.steadyNow() : std::chrono::steady_clock::now();
}

} // namespace vrn
