// A park airport's stand file and a learned file merged over it: the input holds both, split at
// its first NUL byte. Whatever they hold, the load ends with a text or a user error, and the
// stands it leaves are numbered with overlaps that are symmetric.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <unistd.h>

#include "core/error.h"
#include "fuzz_stands_folder.h"
#include "stands/park_airport.h"

namespace {

namespace fs = std::filesystem;

void lf_write(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vrn::fuzz::StandsWorkingFolder working;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    lf_write("airports/my_thirdparty/FUZZ.xml", input.substr(0, split));
    const fs::path learned = "airports/learned/thirdparty/FUZZ.xml";
    if (split == std::string_view::npos)
        fs::remove(learned);
    else
        lf_write(learned, input.substr(split + 1));
    vrn::ParkAirportState park;
    park.parkAirport.code = "FUZZ";
    try {
        const std::string result = vrn::gf_readApf(park, "airports\\my_thirdparty\\FUZZ.xml");
        if (!result.empty())
            return 0;
    } catch (const vrn::UserErrorException&) {
        return 0;
    }
    for (std::size_t i = 0; i < park.stands.size(); ++i) {
        const vrn::Stand& stand = park.stands[i];
        if (stand.number != static_cast<std::int32_t>(i + 1))
            __builtin_trap();
        for (std::uint32_t other : stand.overlapping) {
            if (other == 0 || other > park.stands.size())
                __builtin_trap();
            const auto& back = park.stands[other - 1].overlapping;
            if (std::find(back.begin(), back.end(), static_cast<std::uint32_t>(stand.number)) == back.end())
                __builtin_trap();
        }
    }
    return 0;
}
