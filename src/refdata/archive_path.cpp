#include "refdata/archive_path.h"

#include <algorithm>

#include "core/textfile.h"

namespace vrn {

bool gf_isAirportCode(std::string_view text) {
    return (text.size() == 3 || text.size() == 4) && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

bool gf_isPublisherFolder(std::string_view text) {
    if (text.empty() || text.front() == '.')
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (text.substr(i, 3) != "%20")
                return false;
            i += 2;
        } else if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '-' || c == '.')) {
            return false;
        }
    }
    return true;
}

// Checked by hand: the text comes from a downloaded archive or a file on disk, and a
// backtracking matcher would recurse once per character of it.
bool gf_isArchivePath(std::string_view text) {
    constexpr std::string_view root = "archive/";
    constexpr std::string_view extension = ".xml";
    if (text.size() < root.size() + extension.size() || !text.starts_with(root))
        return false;
    // The extension in any case, as link files have it.
    if (!gf_equalsUpper(".XML", text.substr(text.size() - extension.size())))
        return false;
    text.remove_prefix(root.size());
    text.remove_suffix(extension.size());
    const auto slash = text.rfind('/');
    if (slash == std::string_view::npos || !gf_isAirportCode(text.substr(slash + 1)))
        return false;
    const std::string_view folder = text.substr(0, slash);
    constexpr std::string_view thirdParty = "thirdparty/";
    if (folder == "stock" || folder == "simaddon")
        return true;
    return folder.starts_with(thirdParty) && gf_isPublisherFolder(folder.substr(thirdParty.size()));
}

} // namespace vrn
