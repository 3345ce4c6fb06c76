// The checks that a name taken from outside passes before it becomes part of a path or an
// address into the stand archive: airport codes, publisher folders and archive paths.
#pragma once

#include <string>
#include <string_view>

namespace vrn {

// An airport code: 3 or 4 upper-case letters or digits.
bool gf_isAirportCode(std::string_view text);

// A publisher's folder in an archive path, blanks written "%20": any name of a publisher
// ("Ridge & Vale", "O'Hare (X)", non-ASCII letters) that is one plain folder name, so never
// empty, "." or "..", and without "/", "\", control characters or an escape other than "%20"
// ("%2F"), which could lead out of the folder or break the request.
bool gf_isPublisherFolder(std::string_view text);

// A stand-file address as a link file holds it: archive/stock/CODE.xml, archive/simaddon/CODE.xml
// or archive/thirdparty/PUBLISHER/CODE.xml, each part a plain name, so that the link can never
// lead outside the archive. The extension may be written in any case.
bool gf_isArchivePath(std::string_view text);

// An archive path as the path of a download address: each part with its "%20" decoded and then
// escaped whole by libcurl, so that a blank is escaped once and every other character of a
// publisher's name reaches the server as it is. Throws std::runtime_error when libcurl fails.
std::string gf_archiveUrlPath(std::string_view archivePath);

} // namespace vrn
