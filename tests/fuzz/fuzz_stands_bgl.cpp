// Random bytes as a BGL scenery file through the airport record walk: every airport with a
// 4-character code is read as the scan reads it; a damaged file may only raise std::out_of_range.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "stands/bgl_records.h"

namespace {

struct ReadEveryAirport : vrn::BglAirportHandler {
    bool isServedAirport(std::string_view) const override { return true; }
    void report(std::string) override {}
    void airport(const vrn::BglWords& words, std::size_t recordWord, std::size_t recordWords,
                 const std::string& icao) override {
        vrn::Apf apf;
        apf.icao = icao;
        apf.altitude = vrn::gf_bglAirportAltitude(words, recordWord);
        int helipads = 1;
        vrn::gf_readBglAirportStands(words, recordWord, recordWords, "fuzz.bgl", apf, helipads, *this);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vrn::BglWords words(std::string(reinterpret_cast<const char*>(data), size));
    ReadEveryAirport handler;
    try {
        vrn::gf_walkBglAirports(words, handler);
    } catch (const std::out_of_range&) {
    }
    return 0;
}
