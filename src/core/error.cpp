/*
 * Composes the full message before the base class is constructed, so code 41 yields "41: " and the
 * text, code 99 the text alone.
 */
#include "core/error.h"

#include <fmt/format.h>

namespace vrn {
namespace {

std::string lf_userErrorMessage(int code, const std::string& text) {
    if (code == ErrorCode::plainText) {
        return text;
    }
    return fmt::format("{}: {}", code, text);
}

} // namespace

UserErrorException::UserErrorException(int code, const std::string& text)
    : std::runtime_error(lf_userErrorMessage(code, text)) {}

} // namespace vrn
