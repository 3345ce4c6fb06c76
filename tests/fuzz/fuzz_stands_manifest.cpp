// Random bytes as a scenery package's manifest.json: a manifest, nothing, or the JSON library's
// own errors, never anything else.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "stands/publisher_search.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        if (const auto manifest =
                vrn::gf_parseManifest(std::string_view(reinterpret_cast<const char*>(data), size)))
            vrn::gf_findPublisherAlias(manifest->manufacturer);
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
