// The checks that a name taken from outside passes before it becomes part of a path or an
// address into the stand archive: airport codes, publisher folders and archive paths.
#pragma once

#include <string_view>

namespace vrn {

// An airport code: 3 or 4 upper-case letters or digits.
bool gf_isAirportCode(std::string_view text);

// A publisher's folder in an archive path: letters, digits, "_", "-" and "." (never first, so
// never "." or ".."), blanks written "%20".
bool gf_isPublisherFolder(std::string_view text);

// A stand-file address as a link file holds it: archive/stock/CODE.xml, archive/simaddon/CODE.xml
// or archive/thirdparty/PUBLISHER/CODE.xml, each part a plain name, so that the link can never
// lead outside the archive. The extension may be written in any case.
bool gf_isArchivePath(std::string_view text);

} // namespace vrn
