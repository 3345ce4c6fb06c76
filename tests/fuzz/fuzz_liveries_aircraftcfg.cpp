// Random aircraft.cfg files into the livery readers: records or report lines, never a crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/textfile.h"
#include "liveries/aircraft_cfg.h"
#include "liveries/aircraft_cfg_keys.h"
#include "refdata/dbase.h"

namespace {

// Passes the input, split into lines, through the section splitters and the single-line readers,
// using a small aircraft database filled once per process. The scan session is new for each run,
// so its results do not build up from one input to the next. Some inputs also take the longer way
// through a temporary file, which adds the reading from disk to the path.
void lf_fillDatabase() {
    vrn::g_knownTypes = {"A320", "A20N", "B738", "B77W", "C172"};
    vrn::g_heavyTypes = {"B77W"};
    vrn::g_icaoAirlines = {"DLH", "BAW", "ZZZ", "PVT"};
    vrn::g_typeFixes["A20n"] = "A20N";
    vrn::g_regRecords["D-AIZA"] = vrn::RegRecord{"DLH", "A320", "", false};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The comma expression runs the fill and yields true; being a static initialiser, it does so
    // on the first call alone.
    static const bool filled = (lf_fillDatabase(), true);
    (void)filled;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vrn::ScanSession session({"Do not use"});
    const std::filesystem::path dir = "fuzz/IVAO_MTL/SimObjects/Airplanes/IVAO_A320";
    const std::filesystem::path path = dir / "aircraft.cfg";
    try {
        vrn::CfgLines lines;
        vrn::gf_splitLines(text, lines);
        // The sections are split just when their numbering passes the check, and an empty model
        // code falls back to A320 so that the splitter still gets a type.
        if (vrn::gf_checkFltsimNumbers(session, lines, path)) {
            const std::string model = vrn::gf_modelCode(session, path, lines);
            vrn::gf_splitFltsimSections(session, 1, lines, model.empty() ? "A320" : model, path, dir);
        }
        // Runs even when the numbering check above has failed, so badly numbered input still
        // reaches this splitter.
        vrn::gf_splitIvaoSections(session, 2, lines, "A320", path, dir);
        std::string out;
        for (const std::string& line : lines) {
            vrn::gf_readIcaoAirline(line, out);
            vrn::gf_isValidAtcId(line, out);
            vrn::gf_readBaseContainer(line);
        }
        // Now and then through a real file, for the character-set detection and decoding.
        if (size > 0 && data[0] % 8 == 0) {
            const auto file = std::filesystem::temp_directory_path() /
                              ("vorn-fuzz-aircraftcfg-" + std::to_string(::getpid()) + ".cfg");
            {
                // The stream closes at the end of this scope, before the scan opens the file.
                std::ofstream out(file, std::ios::binary | std::ios::trunc);
                out.write(text.data(), static_cast<std::streamsize>(text.size()));
            }
            vrn::gf_searchLiveriesinFile(session, 3, file);
            std::filesystem::remove(file);
        }
    } catch (const std::filesystem::filesystem_error&) {
        // A texture folder whose status cannot be read: the reader's documented failure.
    }
    return 0;
}
