// Random bytes as a decrypted served-airport list: read, or refused with an exception.
#include <cstddef>
#include <cstdint>
#include <exception>

#include <pugixml.hpp>

#include "refdata/airports.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pugi::xml_document document;
    if (!document.load_buffer(data, size))
        return 0;
    try {
        vrn::gf_readAirportsDocument(document, "fuzz");
        vrn::gf_closestAirport(vrn::LatLon{51.29, 6.77});
    } catch (const std::exception&) {
    }
    vrn::gf_clearAirports();
    return 0;
}
