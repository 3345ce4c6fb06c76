/*
 * Finds the publisher of a scenery file by trying sources in a fixed order: built-in words in the
 * path, the publisher groups matched against the whole path, and last a manifest.json from the
 * folders around the file. In the manifest the manufacturer is matched before the creator, against
 * the same groups. Folder lookups pass through ManifestCache, which keeps failures as text, so
 * files of one package meet the same outcome without another read. The check of a generated stand
 * file stands apart and uses neither groups nor cache.
 */
#include "stands/publisher_search.h"

#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "core/log.h"
#include "core/settings_file.h"
#include "core/textfile.h"
#include "refdata/dbase.h"

namespace vrn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSimaddon = "simaddon";
constexpr std::size_t kManifestLineRoom = 48;

// Changes only A to Z, whatever the locale, so the bytes of longer UTF-8 characters pass through
// unchanged.
char lf_lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool lf_containsNoCase(std::string_view text, std::string_view part) {
    if (part.empty())
        return true;
    if (part.size() > text.size())
        return false;
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < part.size() && lf_lowerAscii(text[i + k]) == lf_lowerAscii(part[k]))
            ++k;
        if (k == part.size())
            return true;
    }
    return false;
}

// An absent key, null, {} and [] all read as an empty text, while a number such as 5 raises the
// type error, which ManifestCache::find keeps as the folder's error.
std::string lf_jsonStringOrEmpty(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null() || ((it->is_object() || it->is_array()) && it->empty()))
        return {};
    return it->get<std::string>(); // any other kind raises the library's type error
}

std::optional<Manifest> lf_readManifest(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(fmt::format("cannot open {}", gf_pathToValidUtf8(path)));
    const Charset charset = gf_detectCharset(in);
    // Detecting the charset may leave the stream at its end with the fail state set; clear comes
    // first because seekg does nothing on a failed stream.
    in.clear();
    in.seekg(0);
    LineList lines;
    lines.reserve(kManifestLineRoom);
    gf_decodeTextLines(charset, in, lines);
    std::string joined;
    for (const std::string& line : lines)
        joined += line;
    return gf_parseManifest(joined);
}

// Looks only at the folder's own entries, not below them, and compares names with their case, so
// Manifest.json is passed over. A path that is no folder gives the empty path.
fs::path lf_findManifestFile(const fs::path& folder) {
    if (!fs::is_directory(folder))
        return {};
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const fs::path& path = entry.path();
        if (path.stem() == "manifest" && path.extension() == ".json" && entry.is_regular_file())
            return path;
    }
    return {};
}

// Replays one folder's lookup into the report: true with the answer when the search ends here.
bool lf_replay(const ManifestCache::Lookup& lookup, const ScanReportFn& report,
               std::optional<Manifest>& answer) {
    // A folder without a manifest lets the search go on and an error ends it; a manifest that is
    // not a JSON object is reported, but leaves the answer empty and the search running.
    if (lookup.manifest.empty() && lookup.error.empty())
        return false;
    if (!lookup.manifest.empty())
        report(gf_pathToValidUtf8(lookup.manifest) + " found");
    if (!lookup.error.empty())
        throw std::runtime_error(lookup.error);
    answer = lookup.value;
    return answer.has_value();
}

// The package folder below Community (Community\package\folder), or the whole path.
std::optional<fs::path> lf_communityCandidate(const fs::path& path) {
    fs::path candidate;
    // Stays -1 until the first part named Community, then counts the parts behind it:
    // Sim/Community/pkg/scenery/a.bgl gives Sim/Community/pkg/scenery. For Community/pkg/a.bgl the
    // second part is the file itself, which yields no manifest, and the walk upward then reaches
    // pkg.
    int after = -1;
    for (const fs::path& part : path) {
        candidate /= part;
        if (after >= 0 && ++after == 2)
            return candidate;
        if (after < 0) {
            std::string lower = part.string();
            for (char& c : lower)
                c = lf_lowerAscii(c);
            if (lower == "community")
                after = 0;
        }
    }
    if (after < 0)
        return std::nullopt;
    return path;
}

} // namespace

// Reads outside the lock, so a slow folder does not hold up other threads. Two threads may
// therefore read one folder at once; the first to store wins and both return its entry. Failures
// are stored too and not retried.
ManifestCache::Lookup ManifestCache::find(const fs::path& folder) {
    {
        const std::lock_guard lock(mutex_);
        if (const auto it = folders_.find(folder); it != folders_.end())
            return it->second;
    }
    Lookup lookup;
    try {
        lookup.manifest = lf_findManifestFile(folder);
        if (!lookup.manifest.empty())
            lookup.value = lf_readManifest(lookup.manifest);
    } catch (const std::exception& e) {
        // If reading the manifest failed, its path is already set, so the replay reports it as
        // found before raising the error.
        lookup.error = e.what();
    }
    const std::lock_guard lock(mutex_);
    return folders_.try_emplace(folder, std::move(lookup)).first->second;
}

std::optional<Manifest> gf_parseManifest(std::string_view text) {
    const nlohmann::json json = nlohmann::json::parse(text);
    if (!json.is_object())
        return std::nullopt;
    return Manifest{lf_jsonStringOrEmpty(json, "manufacturer"), lf_jsonStringOrEmpty(json, "creator"),
                    lf_jsonStringOrEmpty(json, "title")};
}

std::optional<std::string> gf_findPublisherAlias(std::string_view text) {
    for (const std::vector<std::string>& group : g_publisherGroups) {
        for (const std::string& name : group) {
            if (lf_containsNoCase(text, name))
                return group.front();
        }
    }
    return std::nullopt;
}

std::optional<Manifest> gf_searchManifest(const fs::path& path, const ScanReportFn& report,
                                          ManifestCache& cache) {
    try {
        std::optional<Manifest> answer;
        if (const std::optional<fs::path> candidate = lf_communityCandidate(path)) {
            if (lf_replay(cache.find(*candidate), report, answer))
                return answer;
        }
        // The parent of a root is the root itself, hence the test at the loop's end; a relative
        // path ends with the empty one.
        for (fs::path folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
            if (lf_replay(cache.find(folder), report, answer))
                return answer;
            if (folder == folder.parent_path())
                break;
        }
    } catch (const std::exception& e) {
        // One unreadable manifest ends the whole search: a good one further up is not tried.
        report(fmt::format("exception in gf_searchManifest: {}", e.what()));
    }
    return std::nullopt;
}

PublisherInfo gf_searchPublisher(const fs::path& path, const ScanReportFn& report, ManifestCache& cache) {
    PublisherInfo info;
    const std::string text = gf_pathToValidUtf8(path);
    report(fmt::format("\nTry to find publisher in: {}", text));
    if (lf_containsNoCase(text, "microsoft-airport") || lf_containsNoCase(text, "asobo-airport")) {
        info.publisher = kSimaddon;
        report(fmt::format("from filename => publisher {}", kSimaddon));
        return info;
    }
    if (std::optional<std::string> publisher = gf_findPublisherAlias(text)) {
        info.publisher = std::move(*publisher);
        report(fmt::format("publisher '{}' found", info.publisher));
        return info;
    }
    const std::optional<Manifest> manifest = gf_searchManifest(path, report, cache);
    if (!manifest) {
        report(fmt::format("{}No publisher found", "===> "));
        return info;
    }
    // Both names are kept even when no group matches, so the caller gets them along with an empty
    // publisher.
    info.manufacturer = manifest->manufacturer;
    info.creator = manifest->creator;
    if (!info.manufacturer.empty()) {
        if (std::optional<std::string> publisher = gf_findPublisherAlias(info.manufacturer)) {
            info.publisher = std::move(*publisher);
            report(fmt::format("from manifest.json: manufacturer '{}' => publisher '{}'", info.manufacturer,
                               info.publisher));
            return info;
        }
    }
    if (!info.creator.empty()) {
        if (std::optional<std::string> publisher = gf_findPublisherAlias(info.creator)) {
            info.publisher = std::move(*publisher);
            report(fmt::format("from manifest.json: creator '{}' => publisher '{}'", info.creator,
                               info.publisher));
            return info;
        }
    }
    report(fmt::format("no valid info found in manifest about publisher, manufacturer:'{}', creator:'{}' {}",
                       info.manufacturer, info.creator, text));
    return info;
}

bool gf_hasPublisherInfo(const fs::path& standFile) {
    pugi::xml_document document;
    if (!document.load_file(standFile.c_str())) {
        gf_logWarning("'{}' not found", gf_pathToUtf8(standFile));
        return false;
    }
    if (const auto publisher = gf_findStringParameter(document, "publisher");
        publisher && !publisher->empty())
        return true;
    // The exclusion compares the whole text with its case; for the length, ABC fails and ABCD
    // passes.
    const auto names = [&](const char* name) {
        const auto value = gf_findStringParameter(document, name);
        return value && value->size() >= 4 && *value != excludedAuthor;
    };
    return names("manufacturer") || names("creator");
}

} // namespace vrn
