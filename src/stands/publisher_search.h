// Who published the scenery a BGL file belongs to: found from words of its path, the publisher
// groups of the reference data, or the scenery package's manifest.json; and whether a generated
// stand file carries enough publisher information to be learned offline.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vrn {

struct PublisherInfo {
    std::string publisher; // empty when none was found
    std::string manufacturer;
    std::string creator;
};

struct Manifest {
    std::string manufacturer;
    std::string creator;
    std::string title;
};

// An author name of our own that never identifies a publisher.
inline constexpr std::string_view excludedAuthor = "VORN Autogen";

// Appends one line to the scan report.
using ScanReportFn = std::function<void(std::string)>;

// The manifest found directly in each folder, looked up once per folder for a whole scan: many
// airport records and BGL files of one package share one manifest. Any thread.
class ManifestCache {
public:
    struct Lookup {
        std::filesystem::path manifest; // empty when the folder holds none
        std::optional<Manifest> value;  // a manifest that is a JSON object
        std::string error;              // the text of the exception that reading raised
    };
    Lookup find(const std::filesystem::path& folder);

private:
    std::mutex mutex_;
    std::map<std::filesystem::path, Lookup> folders_;
};

// The publisher of a scenery file; every step is reported. Never throws.
PublisherInfo gf_searchPublisher(const std::filesystem::path& path, const ScanReportFn& report,
                                 ManifestCache& cache);

// The package's manifest: the Community package's folder first, then every folder upward.
// Reports what it finds and any exception, and then answers nothing.
std::optional<Manifest> gf_searchManifest(const std::filesystem::path& path, const ScanReportFn& report,
                                          ManifestCache& cache);

// A manifest's text (UTF-8) as JSON: a Manifest for an object, nothing otherwise. Throws the
// JSON library's errors for bad syntax and for values that are not texts.
std::optional<Manifest> gf_parseManifest(std::string_view text);

// The name of the first publisher group with a name that the text contains (exactly or
// ignoring the case of A to Z).
std::optional<std::string> gf_findPublisherAlias(std::string_view text);

// A generated stand file names a publisher, or a manufacturer or creator of at least 4 bytes
// that is not excludedAuthor. False (with a warning) when it does not load.
bool gf_hasPublisherInfo(const std::filesystem::path& standFile);

} // namespace vrn
