/*
 * Wraps a libzip archive for reading from a file or from memory and for building a new one. Each
 * way of opening first discards the previous archive, and a failed opening leaves its reason in
 * error_. Memory handed to libzip is not copied, so buffer_ and added_ keep the bytes alive as
 * long as the archive may read them. A new archive reaches the disk only in close(); destroying or
 * reopening the object before that drops the additions. Listing, readText and addData throw on
 * failure, whereas extractTo returns a libzip error code.
 */
#include "core/zip_archive.h"

#include <memory>
#include <stdexcept>

#include <fmt/format.h>
#include <zip.h>

namespace vrn {
namespace {

std::string lf_errorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // Copied into a string because the message may belong to the error object, which is released
    // next.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

} // namespace

ZipArchive::~ZipArchive() {
    discard();
}

void ZipArchive::discard() {
    // The archive goes before the byte stores, since its sources still point into them.
    if (archive_ != nullptr)
        zip_discard(archive_);
    archive_ = nullptr;
    buffer_.clear();
    added_.clear();
}

bool ZipArchive::openRead(const std::filesystem::path& path) {
    discard();
    // libzip takes an empty file for an empty archive; a zip always holds its end record, so an
    // empty download is refused here rather than read as "no entries".
    std::error_code ec;
    // For a missing file file_size sets ec, so the test fails and zip_open reports the actual
    // reason.
    if (std::filesystem::file_size(path, ec) == 0 && !ec) {
        error_ = lf_errorText(ZIP_ER_NOZIP);
        return false;
    }
    int code = 0;
    archive_ = zip_open(path.string().c_str(), ZIP_RDONLY, &code);
    if (archive_ == nullptr) {
        error_ = lf_errorText(code);
        return false;
    }
    error_.clear();
    return true;
}

bool ZipArchive::openBuffer(std::string bytes) {
    discard();
    if (bytes.empty()) {
        error_ = lf_errorText(ZIP_ER_NOZIP);
        return false;
    }
    buffer_ = std::move(bytes);
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the bytes; buffer_ must stay unchanged while the archive is
    // open.
    zip_source_t* source = zip_source_buffer_create(buffer_.data(), buffer_.size(), 0, &error);
    if (source != nullptr) {
        archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
        // On success the archive owns the source; after a failed opening it is still ours to free.
        if (archive_ == nullptr)
            zip_source_free(source);
    }
    if (archive_ == nullptr) {
        error_ = zip_error_strerror(&error);
        zip_error_fini(&error);
        buffer_.clear();
        return false;
    }
    zip_error_fini(&error);
    error_.clear();
    return true;
}

bool ZipArchive::create(const std::filesystem::path& path) {
    discard();
    int code = 0;
    // ZIP_TRUNCATE ignores the contents of an existing file, so the new archive starts without
    // entries.
    archive_ = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive_ == nullptr) {
        error_ = lf_errorText(code);
        return false;
    }
    error_.clear();
    return true;
}

std::vector<ZipEntry> ZipArchive::entries() {
    if (archive_ == nullptr)
        throw std::runtime_error("zip archive not open");
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    std::vector<ZipEntry> result;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive_, static_cast<zip_uint64_t>(i), 0, &stat) != 0 ||
            (stat.valid & ZIP_STAT_NAME) == 0)
            throw std::runtime_error(fmt::format("zip entry {}: {}", i, zip_strerror(archive_)));
        ZipEntry entry;
        entry.index = static_cast<std::uint64_t>(i);
        entry.name = stat.name;
        // A size that the archive does not state is given as 0, which therefore does not prove an
        // empty entry.
        entry.size = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
        result.push_back(std::move(entry));
    }
    return result;
}

std::string ZipArchive::readText(std::uint64_t index, std::uint64_t limit) {
    if (archive_ == nullptr)
        throw std::runtime_error("zip archive not open");
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, index, 0, &stat) != 0)
        throw std::runtime_error(fmt::format("zip entry {}: {}", index, zip_strerror(archive_)));
    // Refuses by the stated size before anything is unpacked; the loop below counts the real bytes
    // too, as the stated size may be absent or wrong.
    if ((stat.valid & ZIP_STAT_SIZE) != 0 && stat.size > limit)
        throw std::runtime_error(fmt::format("zip entry {} too large: {} bytes", index, stat.size));
    ZipFilePtr file(zip_fopen_index(archive_, index, 0));
    if (!file)
        throw std::runtime_error(fmt::format("zip entry {}: {}", index, zip_strerror(archive_)));
    std::string text;
    char block[65536];
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), block, sizeof block);
        if (n < 0)
            throw std::runtime_error(
                fmt::format("zip entry {}: {}", index, zip_error_strerror(zip_file_get_error(file.get()))));
        if (n == 0)
            break;
        // With a limit of 100000, a first block of 65536 passes and a second of 40000 would make
        // 105536, so it raises before appending.
        if (text.size() + static_cast<std::uint64_t>(n) > limit)
            throw std::runtime_error(fmt::format("zip entry {} too large", index));
        text.append(block, static_cast<std::size_t>(n));
    }
    return text;
}

int ZipArchive::extractTo(std::uint64_t index, std::ostream& out, std::size_t chunkSize) {
    if (archive_ == nullptr)
        return ZIP_ER_INVAL;
    ZipFilePtr file(zip_fopen_index(archive_, index, 0));
    if (!file)
        return zip_error_code_zip(zip_get_error(archive_));
    // At least one byte, because a read of length zero returns 0 and would look like the end of
    // the entry.
    std::string chunk(chunkSize == 0 ? 1 : chunkSize, '\0');
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), chunk.data(), chunk.size());
        // Chunks written before a read error stay in out; the caller has to drop the partial
        // result.
        if (n < 0)
            return zip_error_code_zip(zip_file_get_error(file.get()));
        if (n == 0)
            break;
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        if (!out)
            return ZIP_ER_WRITE;
    }
    out.flush();
    // Buffered bytes may fail only at the flush, so the stream is tested once more before success
    // is returned.
    return out ? 0 : ZIP_ER_WRITE;
}

void ZipArchive::addData(const std::string& name, std::string bytes) {
    if (archive_ == nullptr)
        throw std::runtime_error("zip archive not open");
    // libzip reads these bytes only when the archive is closed, so the stored string must neither
    // move nor change until then.
    const std::string& data = added_.emplace_back(std::move(bytes));
    zip_source_t* source = zip_source_buffer(archive_, data.data(), data.size(), 0);
    // Without an overwrite flag a name already in the archive makes the add fail. A successful add
    // passes the source to the archive; otherwise it is freed below.
    if (source == nullptr || zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
        // Taken before the clean-up, while the archive still holds this error.
        const std::string reason = zip_strerror(archive_);
        if (source != nullptr)
            zip_source_free(source);
        added_.pop_back();
        throw std::runtime_error(fmt::format("zip add {}: {}", name, reason));
    }
}

bool ZipArchive::close() {
    if (archive_ == nullptr)
        return true;
    if (zip_close(archive_) != 0) {
        // A failed zip_close leaves the archive open, so its message can still be read and
        // discard() must then release it.
        error_ = zip_strerror(archive_);
        discard();
        return false;
    }
    // libzip has already freed the archive; clearing the pointer keeps discard() from freeing it
    // again while it empties the byte stores.
    archive_ = nullptr;
    discard();
    return true;
}

} // namespace vrn
