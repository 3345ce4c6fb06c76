// Random bytes opened as a zip archive: listing the entries and reading each one, whole and in
// chunks, must fail cleanly or succeed, never crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

#include "core/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vrn::ZipArchive zip;
    if (!zip.openBuffer(std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    try {
        for (const auto& entry : zip.entries()) {
            if (entry.isDirectory())
                continue;
            try {
                (void)zip.readText(entry.index, 1 << 20);
            } catch (const std::exception&) {
            }
            std::ostringstream out;
            (void)zip.extractTo(entry.index, out, 4096);
        }
    } catch (const std::exception&) {
    }
    zip.close();
    return 0;
}
