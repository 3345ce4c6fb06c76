// Random bytes as a decrypted aircraft database: read, or refused with an exception.
#include <cstddef>
#include <cstdint>
#include <exception>

#include <pugixml.hpp>

#include "refdata/dbase.h"
#include "refdata/dbase_lookup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pugi::xml_document document;
    if (!document.load_buffer(data, size))
        return 0;
    try {
        vrn::gf_readDbaseDocument(document);
        vrn::gf_halfWingspan("A320");
        vrn::gf_findRegInText("D-AIZA PHBXA");
    } catch (const std::exception&) {
    }
    vrn::gf_clearDbase();
    return 0;
}
