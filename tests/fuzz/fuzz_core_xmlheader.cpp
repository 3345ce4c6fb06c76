// The common header check of the program's XML files on any document the parser accepts.
#include <cstddef>
#include <cstdint>

#include <pugixml.hpp>

#include "core/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pugi::xml_document document;
    if (!document.load_buffer(data, size)) {
        return 0;
    }
    const auto required = vrn::gf_readXmlMeta(document, false);
    const auto optional = vrn::gf_readXmlMeta(document, true);
    // Making the simulator entry optional can only accept more files.
    if (required && !optional) {
        __builtin_trap();
    }
    if (optional) {
        (void)vrn::gf_attributeString(document.first_child(), "name");
    }
    return 0;
}
