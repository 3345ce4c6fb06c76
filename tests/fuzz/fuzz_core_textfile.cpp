// Text-file reading of outside files: detection, every decoder, and the file reader's promise
// that it never throws.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "core/textfile.h"

namespace {

// One file per process, removed when the fuzzer exits.
struct ScratchFile {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("vorn-fuzz-textfile-" + std::to_string(::getpid()) + ".txt");
    ~ScratchFile() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

const std::filesystem::path& lf_scratchFile() {
    static const ScratchFile file;
    return file.path;
}

void lf_decode(vrn::Charset charset, const std::string& bytes) {
    std::istringstream in(bytes);
    vrn::LineList lines;
    try {
        vrn::gf_decodeTextLines(charset, in, lines);
    } catch (const std::exception&) {
        // Undecodable text is reported by an exception; anything else would escape and abort.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    std::istringstream detectIn(bytes);
    const vrn::Charset detected = vrn::gf_detectCharset(detectIn);
    lf_decode(detected, bytes);
    lf_decode(vrn::Charset::ANSI, bytes);
    lf_decode(vrn::Charset::Unicode_big_endian, bytes);

    vrn::LineList lines;
    vrn::gf_splitLines(bytes, lines);

    // The file round trip is slow next to the decoders, so only some inputs take it.
    if (size > 0 && data[0] % 8 == 0) {
        {
            std::ofstream out(lf_scratchFile(), std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        if (vrn::gf_detectCharset(lf_scratchFile()) != detected) {
            __builtin_trap();
        }
        vrn::gf_readTextFileLines(detected, lf_scratchFile(), lines);
    }
    return 0;
}
