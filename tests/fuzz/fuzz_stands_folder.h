// The working folder of the stand fuzz targets. The program's paths are relative to the working
// folder: each input runs in a folder of this process (with airports/my_thirdparty and
// airports/learned/thirdparty), and the folder libFuzzer was started in (its corpus paths are
// relative to it) comes back before the input ends.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace vrn::fuzz {

class StandsWorkingFolder {
public:
    StandsWorkingFolder() : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder());
    }
    ~StandsWorkingFolder() { std::filesystem::current_path(previous_); }
    StandsWorkingFolder(const StandsWorkingFolder&) = delete;
    StandsWorkingFolder& operator=(const StandsWorkingFolder&) = delete;

private:
    // Made at the first input, removed when the process exits.
    struct Made {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("vorn-fuzz-stands-" + std::to_string(::getpid()));
        Made() {
            std::filesystem::create_directories(path / "airports" / "my_thirdparty");
            std::filesystem::create_directories(path / "airports" / "learned" / "thirdparty");
        }
        ~Made() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const std::filesystem::path& folder() {
        static const Made made;
        return made.path;
    }
    std::filesystem::path previous_;
};

} // namespace vrn::fuzz
