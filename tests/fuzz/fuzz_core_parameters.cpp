// parameters.xml as the user's disk may hold it: the readers on any document, the load that
// clamps and appends, and a save of one setting into whatever the load left.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <pugixml.hpp>

#include "core/files.h"
#include "core/settings.h"
#include "core/settings_file.h"

namespace {

namespace fs = std::filesystem;

// A data folder of this process, removed when the fuzzer exits. The log stays closed, so the
// settings' log lines cost nothing.
struct ScratchFolder {
    fs::path root = fs::temp_directory_path() / ("vorn-fuzz-parameters-" + std::to_string(::getpid()));
    ScratchFolder() {
        fs::create_directories(root);
        ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
        vrn::gf_initProgramPaths();
        vrn::gf_createDataFolder();
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

const ScratchFolder& lf_scratch() {
    static const ScratchFolder folder;
    return folder;
}

// Every input starts from the defaults, so that a finding reproduces from its input alone.
void lf_resetSettings() {
    for (auto* setting : vrn::checkBoxParameters) {
        setting->value = setting->defaultValue;
    }
    for (auto* setting : vrn::intParameters) {
        setting->value = setting->defaultValue;
    }
    for (auto* setting : vrn::intChoiceParameters) {
        setting->value = setting->defaultValue;
    }
    for (auto* setting : vrn::stringParameters) {
        setting->value = setting->defaultValue;
    }
    for (auto* setting : vrn::stringControlParameters) {
        setting->value = setting->defaultValue;
    }
}

bool lf_holdsParameters(const fs::path& path) {
    pugi::xml_document document;
    return document.load_file(path.c_str()) && vrn::gf_findParametersElement(document);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lf_scratch();
    pugi::xml_document document;
    if (document.load_buffer(data, size)) {
        for (const auto* setting : vrn::intParameters) {
            vrn::gf_findIntParameter(document, setting->name);
        }
        vrn::gf_findBoolParameter(document, "WEEK");
        vrn::gf_findStringParameter(document, "BLOCK_CALLSIGN");
    }

    lf_resetSettings();
    const fs::path path = vrn::gf_parametersPath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    vrn::gf_loadParameters();
    // Whatever the file held, the settings keep their limits and the file is whole again.
    const auto withinLimits = [](const vrn::IntParameter* setting) {
        const std::int32_t value = setting->value;
        return value >= setting->minimum && value <= setting->maximum;
    };
    for (const auto* setting : vrn::intParameters) {
        if (!withinLimits(setting)) {
            __builtin_trap();
        }
    }
    for (const auto* setting : vrn::intChoiceParameters) {
        if (!withinLimits(setting)) {
            __builtin_trap();
        }
    }
    if (!lf_holdsParameters(path)) {
        __builtin_trap();
    }
    vrn::RANGE.value = 10;
    vrn::gf_saveIntParameter(vrn::RANGE);
    pugi::xml_document saved;
    if (!saved.load_file(path.c_str()) || vrn::gf_findIntParameter(saved, "RANGE") != 10) {
        __builtin_trap();
    }
    return 0;
}
