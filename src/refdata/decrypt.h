// The encrypted reference-data files: libsodium's XChaCha20-Poly1305 secret stream, a 24-byte
// header followed by chunks of 4096 plaintext bytes plus 17 bytes of overhead, the last one
// tagged FINAL. The key is the deployment setting VORN_DATA_KEY (64 hex digits); it becomes
// bytes only inside one call and is wiped before the call returns.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace vrn {

// The names of the reference-data files in the folder "input" (inputFolder of core/files.h).
// The updater downloads the encrypted files by these names.
inline constexpr std::string_view dbaseEncName = "dbase.enc";
inline constexpr std::string_view dbaseXmlName = "dbase.xml";
inline constexpr std::string_view airportsEncName = "airports.enc";
inline constexpr std::string_view airportsXmlName = "airports.xml";
inline constexpr std::string_view aigRegcodesEncName = "AIG-regcodes.enc";
inline constexpr std::string_view aigRegcodesXmlName = "AIG-regcodes.xml";

// Plaintext bytes per chunk of the stream; the producer cuts the plaintext into chunks of this
// size, all but the last one full.
inline constexpr std::size_t dataFileChunkBytes = 4096;

// Decrypts the whole stream `in` with the key `keyHex` (64 hex digits) into `out`, or into
// nothing when `out` is null. Throws std::runtime_error with the reason: "Invalid data key ...",
// "Invalid header or key", "Decryption failed" (a chunk that fails authentication, a stream
// shorter than its header, a stream that ends without its FINAL chunk). Bytes after the FINAL
// chunk are not read.
void gf_decryptStream(std::istream& in, std::ostream* out, std::string_view keyHex);

// The same, appended to `plain`: the stream is read whole (in one read when the size of the file
// it reads, `inPath`, is known) and decrypted in place into the text, which keeps what it held
// before when the stream does not decrypt. Throws as gf_decryptStream does.
void gf_decryptStreamInto(std::istream& in, const std::filesystem::path& inPath, std::string& plain,
                          std::string_view keyHex);

// Decrypts encPath into outPath with the configured key. The plaintext goes to a temporary file
// beside outPath that replaces it only when the whole stream decrypted. On failure it logs
// "gf_streamDecrypt exception: <reason>" (and, when not even the first chunk decrypts, that the
// data could not be decrypted with VORN_DATA_KEY), removes outPath and returns false; it never
// throws.
bool gf_streamDecrypt(const std::filesystem::path& encPath, const std::filesystem::path& outPath);

// The same, the plain text also left in `plain` (empty after a failure), so that the caller
// parses the bytes it has just written instead of reading the file back.
bool gf_streamDecrypt(const std::filesystem::path& encPath, const std::filesystem::path& outPath,
                      std::string& plain);

// A trial decryption into nothing with the configured key: true when encPath is a complete,
// authentic data file. On failure it logs "gf_checkDataFile exception: <reason>", with the
// VORN_DATA_KEY line as gf_streamDecrypt. Never throws.
bool gf_checkDataFile(const std::filesystem::path& encPath);

// Removes the file when it exists; a failed removal logs the warning
// "Warning: could not remove <path>, errorcode: <system text>". Nothing for a missing file.
void gf_removeFile(const std::filesystem::path& path);

// Removes a plain file on every way out of the scope that reads it, exceptions included.
class PlainFileGuard {
public:
    explicit PlainFileGuard(std::filesystem::path path) : plainPath(std::move(path)) {}
    ~PlainFileGuard() { gf_removeFile(plainPath); }
    PlainFileGuard(const PlainFileGuard&) = delete;
    PlainFileGuard& operator=(const PlainFileGuard&) = delete;

private:
    std::filesystem::path plainPath;
};

} // namespace vrn
