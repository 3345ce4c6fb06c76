// The half-hour texts of stand files and version texts, both read from files that users edit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/timeutil.h"
#include "core/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const vrn::HalfHourSet set = vrn::gf_hours2bitset(text);
    // Whatever text a set is written as reads back as the same set.
    if (auto written = vrn::gf_bitset2hours(set)) {
        if (vrn::gf_hours2bitset(*written) != set)
            __builtin_trap();
    }

    const vrn::VersionData version(text);
    // The text form of a version without negative numbers reads back as the same version.
    if (version.major >= 0 && version.minor >= 0 && version.patch >= 0 &&
        vrn::VersionData(version.toString()) != version)
        __builtin_trap();
    return 0;
}
