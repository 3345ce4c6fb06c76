// Random UTF-8 texts as a flight's origin and destination: the flight-plan text must parse as
// XML and give back each text without its control characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>
#include <pugixml.hpp>

#include "engine/flight_plan.h"

namespace {

// The longest valid UTF-8 prefix of text (overlong forms and surrogates count as invalid).
std::string lf_validUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the sequence length: 0 means one byte, 110 two, 1110
        // three, 11110 four. A stray continuation byte or one from 0xf8 up gets 0, which ends the
        // prefix.
        std::size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        // The second test also stops at a sequence cut off by the end of the text, so the loop
        // below never indexes past it.
        if (length == 0 || i + length > text.size()) {
            break;
        }
        // The shift leaves just the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for lengths
        // 2 to 4. For C3 A9 that is 3, then (3 << 6) | 0x29 = 0xe9.
        std::uint32_t code = length == 1 ? b : b & (0x7f >> length);
        bool ok = true;
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            ok = ok && (c >> 6) == 2;
            code = (code << 6) | (c & 0x3f);
        }
        // Indexed by length: a code below its entry would have fitted a shorter form. C0 80
        // decodes to 0, below 0x80, and is refused.
        const std::uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!ok || code < lowest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
            break;
        }
        i += length;
    }
    return text.substr(0, i);
}

// Works bytewise without harming longer characters, since the bytes of a multi-byte sequence are
// all 0x80 or above.
std::string lf_withoutControls(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b != 0x7f) {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string origin = lf_validUtf8(input.ConsumeRandomLengthString(64));
    const std::string destination = lf_validUtf8(input.ConsumeRemainingBytesAsString());
    const std::string text = vrn::gf_flightPlanText(vrn::AcCategory::Large, origin, destination);
    pugi::xml_document doc;
    // parse_ws_pcdata keeps text made of blanks alone, which parse_default drops; without it an
    // origin of spaces would come back empty.
    if (!doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata)) {
        std::abort();
    }
    const pugi::xml_node plan = doc.child("SimBase.Document").child("FlightPlan.FlightPlan");
    // pugixml returns an empty string for a missing node, so a lost element is noticed whenever
    // the expected text is not empty.
    if (lf_withoutControls(origin) != plan.child("DepartureID").text().as_string() ||
        lf_withoutControls(destination) != plan.child("DestinationID").text().as_string()) {
        std::abort();
    }
    return 0;
}
