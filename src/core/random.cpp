/*
 * Gives each thread its own generator, seeded on that thread's first use; bounded draws and jitter
 * both advance it, so a fixed seed governs only the calling thread's later results.
 */
#include "core/random.h"

#include <chrono>
#include <functional>
#include <thread>

namespace vrn {

namespace {

std::mt19937 lf_seededGenerator() {
    std::random_device device;
    const auto now =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::high_resolution_clock::now().time_since_epoch())
                                       .count());
    const auto threadHash = std::hash<std::thread::id>{}(std::this_thread::get_id());
    // The clock goes in as two halves because a seed_seq keeps only 32 bits of each value.
    std::seed_seq seed{static_cast<std::uint32_t>(device()), static_cast<std::uint32_t>(now),
                       static_cast<std::uint32_t>(now >> 32), static_cast<std::uint32_t>(threadHash)};
    return std::mt19937(seed);
}

} // namespace

std::mt19937& threadRandom() {
    thread_local std::mt19937 generator = lf_seededGenerator();
    return generator;
}

void gf_seedThreadRandom(std::uint32_t seed) {
    threadRandom().seed(seed);
}

std::uint64_t gf_randomBelow(std::uint64_t n) {
    // Also keeps n = 0 from wrapping n - 1 to the largest 64-bit value.
    if (n <= 1)
        return 0;
    // The standard distribution is unbiased (it rejects the remainder of the range) and draws
    // two 32-bit words only when n needs more than 32 bits.
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(threadRandom());
}

double gf_randomJitter(double value, double percent) {
    // Drawn before the percent test, so the sequence advances equally whatever percent is.
    const std::uint32_t draw = threadRandom()();
    if (percent <= 0.0)
        return value;
    const double sign = (draw & 1U) != 0 ? -1.0 : 1.0;
    // Value 200 with percent 5 gives 190 or 210, nothing between.
    return value + sign * value * percent / 100.0;
}

} // namespace vrn
