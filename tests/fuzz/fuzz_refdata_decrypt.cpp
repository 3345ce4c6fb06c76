// Random bytes as an encrypted reference-data file: decryption fails cleanly or succeeds.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "refdata/decrypt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string key = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream out;
    try {
        vrn::gf_decryptStream(in, &out, key);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
