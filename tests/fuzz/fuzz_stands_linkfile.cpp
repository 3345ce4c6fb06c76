// Link files and learned paths: the input is a link file's content, and after its first line
// feed the publisher of the stand file. A link leads only to an archive path of the safe form, and
// a learned path, whatever the stand-file path and the publisher, never leaves airports/learned.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <unistd.h>

#include "fuzz_stands_folder.h"
#include "refdata/archive_path.h"
#include "stands/apf_paths.h"
#include "stands/learned.h"

namespace {

namespace fs = std::filesystem;

void lf_checkLearned(const std::string& path) {
    if (path.empty())
        return;
    const fs::path native = vrn::gf_nativePath(path);
    auto part = native.begin();
    if (native.empty() || *part != "airports" || ++part == native.end() || *part != "learned")
        __builtin_trap();
    for (const auto& component : native)
        if (component == ".." || component == ".")
            __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vrn::fuzz::StandsWorkingFolder working;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::ofstream("airports/my_thirdparty/EDDL.txt", std::ios::binary | std::ios::trunc)
        .write(input.data(), static_cast<std::streamsize>(input.size()));
    const std::string resolved = vrn::gf_resolveApfPath("EDDL");
    if (!resolved.empty() && !vrn::gf_isArchivePath(resolved))
        __builtin_trap();
    const auto newline = input.find('\n');
    const std::string_view publisher =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    const std::string_view line = input.substr(0, newline);
    lf_checkLearned(vrn::gf_learnedApfPath(resolved, publisher));
    lf_checkLearned(vrn::gf_learnedApfPath(line, publisher));
    lf_checkLearned(vrn::gf_learnedApfPath("airports\\my_thirdparty\\EDDL.xml", publisher));
    return 0;
}
