// Random versions.json texts through the parser and the reading of every component.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include <nlohmann/json.hpp>

#include "refdata/updater.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
    if (list.is_discarded())
        return 0;
    for (const char* key : {"msfs", "simaddon", "airports", "aig", "liveries", "addons", "dbase"}) {
        try {
            if (const auto version = vrn::gf_componentVersion(list, key))
                (void)version->toString();
        } catch (const std::exception&) {
            // Type and range errors are the updater's documented way out.
        }
    }
    return 0;
}
