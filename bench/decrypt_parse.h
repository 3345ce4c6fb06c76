// The baseline of the benchmarks that read encrypted data files: what any reader of such a file
// must do, decrypting the file in memory with the same secret stream (24-byte header, chunks of
// 4096 bytes, the FINAL tag on the last) and pugixml's bare parse of the result.
#pragma once

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include <pugixml.hpp>
#include <sodium.h>

namespace bench {

// Decrypts the file into plain and parses it there (the document lives on plain's bytes); throws
// std::runtime_error when it does not decrypt.
inline void gf_decryptAndParse(const std::filesystem::path& encrypted, std::string_view keyHex,
                               std::string& plain, pugi::xml_document& document) {
    std::ifstream in(encrypted, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::array<unsigned char, crypto_secretstream_xchacha20poly1305_KEYBYTES> key{};
    if (sodium_hex2bin(key.data(), key.size(), keyHex.data(), keyHex.size(), nullptr, nullptr, nullptr) !=
            0 ||
        bytes.size() < crypto_secretstream_xchacha20poly1305_HEADERBYTES)
        throw std::runtime_error("no data file");
    crypto_secretstream_xchacha20poly1305_state state;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (crypto_secretstream_xchacha20poly1305_init_pull(&state, data, key.data()) != 0)
        throw std::runtime_error("bad header");
    constexpr std::size_t chunk = 4096 + crypto_secretstream_xchacha20poly1305_ABYTES;
    plain.assign(bytes.size(), '\0');
    std::size_t offset = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
    std::size_t size = 0;
    unsigned char tag = 0;
    while (offset < bytes.size() && tag != crypto_secretstream_xchacha20poly1305_TAG_FINAL) {
        const std::size_t n = std::min(chunk, bytes.size() - offset);
        unsigned long long length = 0;
        if (crypto_secretstream_xchacha20poly1305_pull(&state,
                                                       reinterpret_cast<unsigned char*>(plain.data()) + size,
                                                       &length, &tag, data + offset, n, nullptr, 0) != 0)
            throw std::runtime_error("a chunk does not decrypt");
        offset += n;
        size += static_cast<std::size_t>(length);
    }
    if (tag != crypto_secretstream_xchacha20poly1305_TAG_FINAL)
        throw std::runtime_error("the stream has no end");
    if (!document.load_buffer_inplace(plain.data(), size))
        throw std::runtime_error("the plain text is no XML");
    sodium_memzero(key.data(), key.size());
}

} // namespace bench
