#include "refdata/decrypt.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <istream>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <sodium.h>

#include "core/config.h"
#include "core/log.h"

namespace vrn {
namespace {

constexpr std::size_t headerBytes = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr std::size_t cipherChunkBytes = dataFileChunkBytes + crypto_secretstream_xchacha20poly1305_ABYTES;
static_assert(headerBytes == 24 && cipherChunkBytes == 4113);

// The key bytes live only here, for one call, and are wiped however the call ends.
class SecretKey {
public:
    explicit SecretKey(std::string_view hex) {
        std::size_t length = 0;
        const char* end = nullptr;
        if (hex.empty())
            throw std::runtime_error("No data key: VORN_DATA_KEY is not set");
        if (hex.size() != 2 * bytes.size() ||
            sodium_hex2bin(bytes.data(), bytes.size(), hex.data(), hex.size(), nullptr, &length, &end) != 0 ||
            length != bytes.size() || end != hex.data() + hex.size()) {
            sodium_memzero(bytes.data(), bytes.size());
            throw std::runtime_error("Invalid data key: VORN_DATA_KEY must be 64 hex digits");
        }
    }
    ~SecretKey() { sodium_memzero(bytes.data(), bytes.size()); }
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;

    std::array<unsigned char, crypto_secretstream_xchacha20poly1305_KEYBYTES> bytes{};
};

// Wipes a buffer that held secret material, however the scope ends.
class WipeOnExit {
public:
    WipeOnExit(void* buffer, std::size_t size) : buffer(buffer), size(size) {}
    ~WipeOnExit() { sodium_memzero(buffer, size); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    void* buffer;
    std::size_t size;
};

// The first chunk did not authenticate: the stream was made with another key (or is no data
// file at all). The text stays the reader's own; the callers add what the user can act on.
class KeyMismatchError : public std::runtime_error {
public:
    KeyMismatchError() : std::runtime_error("Decryption failed") {}
};

void lf_initSodium() {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
}

// Reads up to size bytes, as many as the stream still holds.
std::size_t lf_readBlock(std::istream& in, unsigned char* buffer, std::size_t size) {
    in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size));
    return static_cast<std::size_t>(in.gcount());
}

// A name beside target that no other writer uses.
std::filesystem::path lf_temporaryPathBeside(const std::filesystem::path& target) {
    std::random_device device;
    auto name = target.filename();
    name += fmt::format(".{:08x}{:08x}.tmp", device(), device());
    return target.parent_path() / name;
}

void lf_streamDecryptFile(std::string_view keyHex, const std::filesystem::path& inPath,
                          const std::filesystem::path& outPath, std::string* plain) {
    std::ifstream in(inPath, std::ios::binary);
    if (!in)
        throw std::runtime_error("Could not open input file: " + inPath.string());
    const auto tempPath = lf_temporaryPathBeside(outPath);
    {
        std::ofstream out(tempPath, std::ios::binary | std::ios::trunc);
        if (!out)
            throw std::runtime_error("Could not open output file: " + outPath.string());
        try {
            if (plain != nullptr) {
                // Decrypted whole first and written in one piece: a few large writes instead of
                // one per chunk.
                gf_decryptStreamInto(in, inPath, *plain, keyHex);
                out.write(plain->data(), static_cast<std::streamsize>(plain->size()));
            } else {
                gf_decryptStream(in, &out, keyHex);
            }
            out.close();
            if (!out)
                throw std::runtime_error("Could not write output file: " + outPath.string());
        } catch (...) {
            out.close();
            std::error_code ignored;
            std::filesystem::remove(tempPath, ignored);
            throw;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tempPath, outPath, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(tempPath, ignored);
        throw std::runtime_error(
            fmt::format("Could not write output file: {} ({})", outPath.string(), ec.message()));
    }
}

} // namespace

void gf_decryptStream(std::istream& in, std::ostream* out, std::string_view keyHex) {
    lf_initSodium();
    const SecretKey key(keyHex);

    std::array<unsigned char, headerBytes> header{};
    if (lf_readBlock(in, header.data(), header.size()) != header.size())
        throw std::runtime_error("Decryption failed");
    crypto_secretstream_xchacha20poly1305_state state;
    if (crypto_secretstream_xchacha20poly1305_init_pull(&state, header.data(), key.bytes.data()) != 0)
        throw std::runtime_error("Invalid header or key");

    // One chunk at a time through two fixed buffers: nothing of the file is held beyond one chunk.
    std::array<unsigned char, cipherChunkBytes> cipher{};
    std::array<unsigned char, dataFileChunkBytes> plain{};
    const WipeOnExit wipeState(&state, sizeof state);
    const WipeOnExit wipePlain(plain.data(), plain.size());
    for (bool finalSeen = false, first = true; !finalSeen; first = false) {
        const std::size_t n = lf_readBlock(in, cipher.data(), cipher.size());
        // A stream that ends before its FINAL chunk is a truncated file.
        if (n == 0)
            throw std::runtime_error("Decryption failed");
        unsigned long long plainLength = 0;
        unsigned char tag = 0;
        if (crypto_secretstream_xchacha20poly1305_pull(&state, plain.data(), &plainLength, &tag,
                                                       cipher.data(), n, nullptr, 0) != 0) {
            if (first)
                throw KeyMismatchError();
            throw std::runtime_error("Decryption failed");
        }
        if (out != nullptr)
            out->write(reinterpret_cast<const char*>(plain.data()),
                       static_cast<std::streamsize>(plainLength));
        finalSeen = tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL;
    }
}

void gf_decryptStreamInto(std::istream& in, const std::filesystem::path& inPath, std::string& plain,
                          std::string_view keyHex) {
    lf_initSodium();
    const SecretKey key(keyHex);
    // The whole file in as few reads as its size allows, each chunk decrypted straight into the
    // text: no copy of a chunk through a buffer of its own.
    std::error_code unknown;
    const auto size = std::filesystem::file_size(inPath, unknown);
    std::string cipher(unknown ? cipherChunkBytes : static_cast<std::size_t>(size) + 1, '\0');
    std::size_t length = 0;
    while (true) {
        length += lf_readBlock(in, reinterpret_cast<unsigned char*>(cipher.data()) + length,
                               cipher.size() - length);
        if (length < cipher.size())
            break;
        cipher.resize(2 * cipher.size());
    }
    if (length < headerBytes)
        throw std::runtime_error("Decryption failed");
    const auto* bytes = reinterpret_cast<const unsigned char*>(cipher.data());
    crypto_secretstream_xchacha20poly1305_state state;
    if (crypto_secretstream_xchacha20poly1305_init_pull(&state, bytes, key.bytes.data()) != 0)
        throw std::runtime_error("Invalid header or key");
    const WipeOnExit wipeState(&state, sizeof state);

    const std::size_t start = plain.size();
    try {
        // The plain text is never longer than the cipher text.
        plain.resize(start + length - headerBytes);
        std::size_t end = start;
        std::size_t offset = headerBytes;
        for (bool finalSeen = false, first = true; !finalSeen; first = false) {
            // A stream that ends before its FINAL chunk is a truncated file.
            if (offset == length)
                throw std::runtime_error("Decryption failed");
            const std::size_t n = std::min(cipherChunkBytes, length - offset);
            unsigned long long plainLength = 0;
            unsigned char tag = 0;
            if (crypto_secretstream_xchacha20poly1305_pull(
                    &state, reinterpret_cast<unsigned char*>(plain.data()) + end, &plainLength, &tag,
                    bytes + offset, n, nullptr, 0) != 0) {
                if (first)
                    throw KeyMismatchError();
                throw std::runtime_error("Decryption failed");
            }
            offset += n;
            end += static_cast<std::size_t>(plainLength);
            finalSeen = tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL;
        }
        plain.resize(end);
    } catch (...) {
        sodium_memzero(plain.data() + start, plain.size() - start);
        plain.resize(start);
        throw;
    }
}

namespace {

// "{function} exception: {reason}", and for a stream that the key cannot open at all, what the
// user can do about it.
void lf_logFailure(std::string_view function, const std::filesystem::path& encPath, const std::exception& e) {
    gf_log("{} exception: {}", function, e.what());
    if (dynamic_cast<const KeyMismatchError*>(&e) != nullptr)
        gf_log("The reference data in {} could not be decrypted with VORN_DATA_KEY: the key is not the "
               "one this file was made with, or the file is damaged",
               encPath.string());
}

bool lf_streamDecrypt(const std::filesystem::path& encPath, const std::filesystem::path& outPath,
                      std::string* plain) {
    try {
        lf_streamDecryptFile(gf_config().dataKeyHex, encPath, outPath, plain);
        return true;
    } catch (const std::exception& e) {
        lf_logFailure("gf_streamDecrypt", encPath, e);
        gf_removeFile(outPath);
        if (plain != nullptr)
            plain->clear();
        return false;
    }
}

} // namespace

bool gf_streamDecrypt(const std::filesystem::path& encPath, const std::filesystem::path& outPath) {
    return lf_streamDecrypt(encPath, outPath, nullptr);
}

bool gf_streamDecrypt(const std::filesystem::path& encPath, const std::filesystem::path& outPath,
                      std::string& plain) {
    plain.clear();
    return lf_streamDecrypt(encPath, outPath, &plain);
}

bool gf_checkDataFile(const std::filesystem::path& encPath) {
    try {
        std::ifstream in(encPath, std::ios::binary);
        if (!in)
            throw std::runtime_error("Could not open input file: " + encPath.string());
        gf_decryptStream(in, nullptr, gf_config().dataKeyHex);
        return true;
    } catch (const std::exception& e) {
        lf_logFailure("gf_checkDataFile", encPath, e);
        return false;
    }
}

void gf_removeFile(const std::filesystem::path& path) {
    // Never throws: it runs in the destructors that clean up after a failed read.
    std::error_code ec;
    const bool exists = std::filesystem::exists(path, ec);
    if (!ec && !exists)
        return;
    if (!ec)
        std::filesystem::remove(path, ec);
    if (ec)
        gf_logWarning("Warning: could not remove {}, errorcode: {}", path.string(), ec.message());
}

} // namespace vrn
