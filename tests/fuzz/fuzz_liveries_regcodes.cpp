// The user's registration-code files on arbitrary bytes: entries with valid registrations or
// warnings, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/textfile.h"
#include "liveries/regcodes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vrn::LineList lines;
    vrn::gf_splitLines(std::string_view(reinterpret_cast<const char*>(data), size), lines);
    vrn::RegcodeEntries entries;
    vrn::gf_parseRegcodeLines(lines, "fuzz.txt", entries);
    for (const vrn::RegcodeEntry& entry : entries) {
        for (const std::string& reg : entry.regs)
            if (reg.size() < vrn::minRegcodeLength || reg.size() > vrn::maxRegcodeLength)
                std::abort();
    }
    return 0;
}
