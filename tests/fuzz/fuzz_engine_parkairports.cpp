// Reads arbitrary bytes as my_park_airports.txt, then saves every entry read. The saved file
// must hold sorted, unique, line-feed-ended lines without empty ones, each code's first entry,
// and saving the same entries again must give the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <pugixml.hpp>

#include "core/log.h"
#include "engine/engine.h"
#include "engine/static_parking.h"
#include "refdata/airports.h"
#include "simlink/fake_sim_link.h"
#include "stands/park_airport.h"

namespace {

using namespace vrn;

// Writes the input to disk as the user's file, lets the engine read it, and saves the resulting
// entries one at a time into a file that starts out absent. The saved bytes are then split into
// lines and compared with the entries, and a second round of saving must leave them unchanged. The
// temporary folder and the small airport table are set up once and shared by later runs, while the
// engine and its parking list are new each time.
std::string lf_read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The static initialiser runs once per process, so the airports are loaded before the first read
// and stay loaded. The process ID in the name keeps fuzzers running in parallel out of each
// other's files.
const std::filesystem::path& lf_folder() {
    static const std::filesystem::path folder = [] {
        auto path =
            std::filesystem::temp_directory_path() / ("vorn-fuzz-parkairports-" + std::to_string(getpid()));
        std::filesystem::create_directories(path / "airports");
        pugi::xml_document doc;
        doc.load_string(R"(<root><airports>
  <airport code="EDDK" iata="CGN" lat="50.86" lon="7.14" alt="302" stands="1"/>
  <airport code="EDDL" iata="DUS" lat="51.28" lon="6.76" alt="147" stands="2"/>
  <airport code="EDLE" iata="ESS" lat="51.40" lon="6.93" alt="424" stands="0"/>
</airports></root>)");
        gf_readAirportsDocument(doc, "fuzz airports");
        return path;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& folder = lf_folder();
    FakeSimLink link;
    TrafficEngine engine(link);
    StaticParking parking;
    parking.airportsDir = folder / "airports";
    const auto file = gf_parkAirportsFile(parking);
    {
        // The inner scope closes the stream, so the bytes have reached the file before the reader
        // opens it.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    lf_readMyParkAirports(engine, parking);
    // A copy of the list, taken before the input file is removed; saving then starts without a
    // file, and what is found later comes from the saves alone.
    const auto entries = engine.parkStands.parkAirportList;
    std::filesystem::remove(file);
    for (const ParkAirport& entry : entries) {
        gf_saveParkAirportLine(file, entry.icao, entry.reservedStand);
    }
    const std::string first = lf_read(file);
    if (!first.empty() && first.back() != '\n') {
        std::abort();
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < first.size()) {
        // The check above ensures a final line feed, so find() succeeds for each line and end + 1
        // cannot wrap around from npos.
        const std::size_t end = first.find('\n', start);
        lines.push_back(first.substr(start, end - start));
        start = end + 1;
    }
    // The order of the tests matters: adjacent_find sees just neighbouring duplicates, which is
    // enough once the lines are known to be sorted.
    if (!std::is_sorted(lines.begin(), lines.end()) ||
        std::adjacent_find(lines.begin(), lines.end()) != lines.end() ||
        std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.empty(); })) {
        std::abort();
    }
    for (const ParkAirport& entry : entries) {
        // A stand name holding a comma or line break would not survive the line format, so the
        // bare code is expected instead: EDDL with A01 gives "EDDL,A01", but with "A,1" just
        // "EDDL".
        const std::string stand = entry.reservedStand.find_first_of(",\r\n") == std::string::npos
                                      ? entry.reservedStand
                                      : std::string();
        const std::string expected = stand.empty() ? entry.icao : entry.icao + "," + stand;
        if (std::find(lines.begin(), lines.end(), expected) == lines.end()) {
            std::abort();
        }
    }
    // Saves in the same order over the existing file; a line appended twice or moved would show up
    // as a difference in bytes.
    for (const ParkAirport& entry : entries) {
        gf_saveParkAirportLine(file, entry.icao, entry.reservedStand);
    }
    if (lf_read(file) != first) {
        std::abort();
    }
    return 0;
}
