/*
 * Turns version texts and JSON objects into three comparable numbers, and back into text. The text
 * constructor first tries the strict dotted form, matched by hand and then converted group by
 * group, and falls back to a JSON object text. That fallback and fromJson share one member reader.
 * Failures are raised as exceptions inside and end in a log line, so callers always get a usable
 * value.
 */
#include "core/version.h"

#include <array>
#include <charconv>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/log.h"

namespace vrn {

namespace {

std::int32_t lf_parseGroup(std::string_view group) {
    std::int32_t value = 0;
    const char* first = group.data();
    const char* last = first + group.size();
    auto [end, error] = std::from_chars(first, last, value);
    // from_chars reports a number beyond 32 bits as an error, so "2147483648" raises here although
    // it consists of digits only.
    if (error != std::errc() || end != last)
        throw std::runtime_error("parse error in version string");
    return value;
}

// The three groups of digits when the whole text is "digits.digits.digits", else nothing.
// Matched by hand: the standard regular expressions recurse once per character and overflow
// the stack on a long text, which a damaged settings file may hold.
std::optional<std::array<std::string_view, 3>> lf_matchThreeNumbers(std::string_view text) {
    std::array<std::string_view, 3> groups;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return std::nullopt;
            ++pos;
        }
        const std::size_t begin = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
            ++pos;
        // Each group needs at least one digit, so "1..3" is refused when the second group starts
        // at its dot.
        if (pos == begin)
            return std::nullopt;
        groups[i] = text.substr(begin, pos - begin);
    }
    if (pos != text.size())
        return std::nullopt;
    return groups;
}

// Members may be missing (0); a member that is not an integer raises the JSON type error.
void lf_readObject(VersionData& version, const nlohmann::json& object) {
    // Assigned one after the other: when minor holds a text, major already has its new value and
    // patch is untouched.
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
    // An empty text gives 0.0.0 without a log line.
    if (text.empty())
        return;
    try {
        if (const auto groups = lf_matchThreeNumbers(text)) {
            major = lf_parseGroup((*groups)[0]);
            minor = lf_parseGroup((*groups)[1]);
            patch = lf_parseGroup((*groups)[2]);
            return;
        }
        // Blanks are tolerated only around the JSON form; " 1.2.3" fails the match above and ends
        // in the exception below.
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
    // Also reached after a failure, with whatever members were read before it.
    return version;
}

std::string VersionData::toString() const {
    return fmt::format("{}.{}.{}", major, minor, patch);
}

} // namespace vrn
