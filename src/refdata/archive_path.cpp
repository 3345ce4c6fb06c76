#include "refdata/archive_path.h"

#include <algorithm>
#include <stdexcept>

#include <curl/curl.h>

#include "core/textfile.h"

namespace vrn {

bool gf_isAirportCode(std::string_view text) {
    return (text.size() == 3 || text.size() == 4) && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

namespace {

constexpr std::string_view kEscapedBlank = "%20";

// A link file writes a blank of a publisher's name as "%20".
std::string lf_blanksDecoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, kEscapedBlank.size()) == kEscapedBlank) {
            decoded += ' ';
            i += kEscapedBlank.size() - 1;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

bool lf_isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string lf_curlEscaped(const std::string& text) {
    if (text.empty())
        return {}; // a length of 0 would make libcurl measure the text itself
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    if (escaped == nullptr)
        throw std::runtime_error("curl_easy_escape failed");
    std::string result(escaped);
    curl_free(escaped);
    return result;
}

} // namespace

bool gf_isPublisherFolder(std::string_view text) {
    const std::string name = lf_blanksDecoded(text);
    if (name.empty() || name == "." || name == "..")
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x20 || byte == 0x7F || byte == '/' || byte == '\\')
            return false;
        // An escape other than a blank's may stand for "/" or ".." on a server that decodes it.
        if (byte == '%' && i + 2 < name.size() && lf_isHexDigit(name[i + 1]) && lf_isHexDigit(name[i + 2]))
            return false;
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

std::string gf_archiveUrlPath(std::string_view archivePath) {
    std::string path;
    path.reserve(archivePath.size() + 16);
    std::size_t begin = 0;
    while (true) {
        const std::size_t slash = archivePath.find('/', begin);
        path += lf_curlEscaped(lf_blanksDecoded(archivePath.substr(begin, slash - begin)));
        if (slash == std::string_view::npos)
            return path;
        path += '/';
        begin = slash + 1;
    }
}

} // namespace vrn
