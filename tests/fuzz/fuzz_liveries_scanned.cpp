// The scanned-liveries file reader on arbitrary bytes: a user error or a list of records, never a crash.
#include <cstddef>
#include <cstdint>
#include <list>

#include <pugixml.hpp>

#include "core/error.h"
#include "liveries/scanned_liveries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pugi::xml_document document;
    if (!document.load_buffer(data, size))
        return 0;
    std::list<vrn::LiveryData> liveries;
    try {
        vrn::gf_readScannedLiveriesDocument(document, liveries, "LiveriesScanned.xml");
    } catch (const vrn::UserErrorException&) {
    }
    return 0;
}
