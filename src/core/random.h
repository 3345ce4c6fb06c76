// Random numbers: one Mersenne Twister per thread, so no call needs a lock and no two threads
// share a sequence.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>

namespace vrn {

// This thread's generator, seeded on first use from the random device, the high-resolution
// clock and the thread id.
std::mt19937& threadRandom();
// Restarts this thread's generator from a fixed seed (tests that need a known sequence).
void gf_seedThreadRandom(std::uint32_t seed);

// Uniform in [0, n); 0 without a draw when n <= 1.
std::uint64_t gf_randomBelow(std::uint64_t n);

// value plus or minus value * percent / 100, the sign from one draw (odd: minus); value when
// percent <= 0 (the draw happens anyway).
double gf_randomJitter(double value, double percent);

// Uniform shuffle in place; fewer than two elements stay as they are.
template <typename Container> void gf_shuffle(Container& list) {
    if (list.size() < 2)
        return;
    std::shuffle(list.begin(), list.end(), threadRandom());
}

} // namespace vrn
