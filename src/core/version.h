// Versions of three numbers: the program's own, those of the settings file and the XML header
// ("a.b.c" texts) and those of the download server's version list (JSON objects).
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vrn {

struct VersionData {
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t patch = 0;

    constexpr VersionData() = default;
    constexpr VersionData(std::int32_t ma, std::int32_t mi, std::int32_t pa)
        : major(ma), minor(mi), patch(pa) {}
    // "11.10.8" exactly, or a JSON object text with major, minor and patch (blanks around it
    // allowed, a missing member reads 0). Never throws: a bad text logs
    // "VersionData exception: ..." and keeps the numbers read so far.
    explicit VersionData(std::string_view text);
    // A JSON object with major, minor and patch (missing members read 0); anything else logs
    // "VersionData exception: invalid version format" and gives 0.0.0.
    static VersionData fromJson(const nlohmann::json& object);

    // "{}.{}.{}".
    std::string toString() const;

    // Field by field, major first.
    friend constexpr auto operator<=>(const VersionData&, const VersionData&) = default;
};

inline constexpr std::string_view kProgramVersionText = "11.10.8";
// The program's own version (kProgramVersionText).
inline constexpr VersionData g_programVersion{11, 10, 8};

} // namespace vrn
