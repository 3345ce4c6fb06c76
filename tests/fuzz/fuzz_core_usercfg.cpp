// UserCfg.opt as the simulator (or a damaged disk) leaves it: the detection reads the file,
// picks the InstalledPackagesPath line and tests the folder it names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "core/files.h"
#include "core/program_state.h"
#include "core/sim_paths.h"

namespace {

namespace fs = std::filesystem;

// Local and roaming folders of this process, removed when the fuzzer exits. No Steam folder
// exists, so every run reads the file; the log stays closed.
struct ScratchFolders {
    fs::path root = fs::temp_directory_path() / ("vorn-fuzz-usercfg-" + std::to_string(::getpid()));
    fs::path userCfg = root / "local" / "MSFSPackages" / "UserCfg.opt";
    ScratchFolders() {
        fs::create_directories(userCfg.parent_path());
        fs::create_directories(root / "roaming");
        ::setenv("XDG_DATA_HOME", (root / "local").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "roaming").c_str(), 1);
        vrn::gf_initProgramPaths();
        vrn::gf_createDataFolder();
    }
    ~ScratchFolders() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

const ScratchFolders& lf_scratch() {
    static const ScratchFolders folders;
    return folders;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ScratchFolders& folders = lf_scratch();
    {
        std::ofstream out(folders.userCfg, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // Both simulators: the first input byte chooses, so each name set is exercised.
    vrn::gf_setSimulatorChoice(size == 0 || data[0] % 2 == 0);
    vrn::gf_detectMsfsPackagesPath();
    return 0;
}
