// A thin wrapper of libzip: the downloaded archives are read through it, and the zip of airports
// for offline learning is written through it. Entry names are the archive's own text: a caller
// that turns one into a path checks it first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

struct zip;

namespace vrn {

struct ZipEntry {
    std::uint64_t index = 0;
    std::string name;       // as stored; folders end in "/"
    std::uint64_t size = 0; // uncompressed size the archive claims
    bool isDirectory() const { return !name.empty() && name.back() == '/'; }
};

class ZipArchive {
public:
    // The largest entry readText reads whole; a larger (or lying) entry is refused, so a hostile
    // archive cannot exhaust memory.
    static constexpr std::uint64_t maxTextSize = 64u * 1024u * 1024u;

    ZipArchive() = default;
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Opens an archive read-only (no password). False with errorText() set when it is missing,
    // empty or not a zip archive; an archive already open is discarded first.
    bool openRead(const std::filesystem::path& path);
    // Opens an archive held in memory, read-only.
    bool openBuffer(std::string bytes);
    // Creates a new archive, replacing any file at path when close() commits it.
    bool create(const std::filesystem::path& path);

    bool isOpen() const { return archive_ != nullptr; }
    const std::string& errorText() const { return error_; }

    // Every entry in the archive's order. Throws std::runtime_error when the archive is not
    // open or an entry cannot be examined.
    std::vector<ZipEntry> entries();

    // The entry's content whole (bytes unchanged). Throws std::runtime_error when it cannot be
    // read, is larger than limit, or its data is damaged.
    std::string readText(std::uint64_t index, std::uint64_t limit = maxTextSize);

    // Streams the entry's content into out in chunks of chunkSize bytes. 0 on success, else the
    // libzip error code (ZIP_ER_WRITE when out fails). Never throws for archive errors.
    int extractTo(std::uint64_t index, std::ostream& out, std::size_t chunkSize);

    // Adds a file entry holding bytes (kept until close). Throws std::runtime_error on failure,
    // for example a duplicate name.
    void addData(const std::string& name, std::string bytes);

    // Closes the archive; for a created archive this writes it (libzip writes a temporary file
    // and renames it over the target). False with errorText() when writing failed; the archive
    // is discarded either way.
    bool close();

private:
    void discard();

    zip* archive_ = nullptr;
    std::string buffer_;           // the archive itself for openBuffer
    std::list<std::string> added_; // data of added entries; libzip reads it at close
    std::string error_;
};

} // namespace vrn
