#include "core/version.h"

#include <charconv>
#include <regex>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/log.h"

namespace vrn {

namespace {

std::int32_t lf_parseGroup(const std::ssub_match& group) {
    std::int32_t value = 0;
    const char* first = &*group.first;
    const char* last = first + group.length();
    auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last)
        throw std::runtime_error("parse error in version string");
    return value;
}

// Members may be missing (0); a member that is not an integer raises the JSON type error.
void lf_readObject(VersionData& version, const nlohmann::json& object) {
    version.major = object.value("major", 0);
    version.minor = object.value("minor", 0);
    version.patch = object.value("patch", 0);
}

std::string_view lf_trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

VersionData::VersionData(std::string_view text) {
    if (text.empty())
        return;
    try {
        static const std::regex pattern(R"((\d+)\.(\d+)\.(\d+))", std::regex::ECMAScript);
        const std::string whole(text);
        std::smatch match;
        if (std::regex_match(whole, match, pattern)) {
            major = lf_parseGroup(match[1]);
            minor = lf_parseGroup(match[2]);
            patch = lf_parseGroup(match[3]);
            return;
        }
        const std::string_view trimmed = lf_trim(text);
        if (!trimmed.empty() && trimmed.front() == '{') {
            const nlohmann::json object = nlohmann::json::parse(trimmed);
            if (object.is_object()) {
                lf_readObject(*this, object);
                return;
            }
        }
        throw std::runtime_error("invalid version format");
    } catch (const std::exception& e) {
        gf_log("{} exception: {}", "VersionData", e.what());
    }
}

VersionData VersionData::fromJson(const nlohmann::json& object) {
    VersionData version;
    try {
        if (!object.is_object())
            throw std::runtime_error("invalid version format");
        lf_readObject(version, object);
    } catch (const std::exception& e) {
        gf_log("{} exception: {}", "VersionData", e.what());
    }
    return version;
}

std::string VersionData::toString() const {
    return fmt::format("{}.{}.{}", major, minor, patch);
}

} // namespace vrn
