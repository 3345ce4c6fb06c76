/*
 * Brings in two packages from the download server: the installer of a newer program version and
 * the set of airport link files. For the installer, lf_downloadInstaller fetches the zip, unpacks
 * its single file in the working folder and moves it into newVersionFolder; gf_presentNewVersion
 * counts on that result, adds release notes and a README, opens the installer and asks the program
 * to stop. lf_updateSimaddon works independently, refilling the link folder and storing the
 * version it came from. The archive and installer names are relative paths, so the working folder
 * must stay the same from the download to the last step.
 */
#include "refdata/new_version.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/files.h"
#include "core/log.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/settings_file.h"
#include "core/sim_paths.h"
#include "core/textfile.h"
#include "core/window_state.h"
#include "core/zip_archive.h"
#include "platform/system/elevation.h"
#include "platform/system/known_folders.h"
#include "platform/system/shell.h"
#include "refdata/archive_path.h"
#include "refdata/download.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProgramName = "VORN";
const fs::path kInstallerName = "install_new_version.exe";
const fs::path kSimaddonArchive = "my_simaddon2024.zip";
constexpr std::size_t kUnzipChunkBytes = 524288;

fs::path lf_simaddonFolder() {
    return airportsFolder / "my_simaddon";
}

// A missing archive is no error for fs::remove, so this may also be called after a download that
// failed or never started.
void lf_removeDownloadedZip(const fs::path& archive) {
    std::error_code ec;
    fs::remove(archive, ec);
    if (ec)
        gf_logWarning("Warning: could not remove downloaded zip: {}", ec.message());
}

// Unpacks the one file entry of the installer archive into install_new_version.exe of the
// working folder, through a temporary file. True only when this call produced the installer.
bool lf_unpackInstaller(const fs::path& archivePath) {
    ZipArchive zip;
    if (!zip.openRead(archivePath)) {
        gf_logWarning("Could not open {}", archivePath.string());
        return false;
    }
    // Holds the index of the last file entry seen, and is dereferenced only after the count below
    // has proved that there was exactly one.
    std::optional<std::uint64_t> installer;
    std::size_t fileCount = 0;
    try {
        for (const auto& entry : zip.entries()) {
            if (entry.isDirectory())
                continue;
            ++fileCount;
            installer = entry.index;
        }
    } catch (const std::exception& e) {
        gf_logWarning("Could not open {}: {}", archivePath.string(), e.what());
        return false;
    }
    // Directory entries do not count, so an archive with "setup/" and "setup/a.exe" passes with a
    // count of 1. The entry's own name plays no part, because the output is always called
    // kInstallerName.
    if (fileCount != 1) {
        gf_logWarning("{} holds {} files instead of one installer", archivePath.string(), fileCount);
        return false;
    }
    // A unique name beside the installer, so that a file left by an interrupted earlier unpack
    // is never mistaken for this one.
    std::string tempName = "." + kInstallerName.string() + ".XXXXXX";
    // mkstemp writes the generated name over the X characters, so tempName is the real file name
    // only after this call.
    const int fd = ::mkstemp(tempName.data());
    if (fd < 0) {
        gf_logWarning("Could not create output file {}", kInstallerName.string());
        return false;
    }
    ::fchmod(fd, 0644);
    ::close(fd);
    const fs::path temp = tempName;
    int code = 0;
    {
        // The inner block ends the stream's life before the rename, so its buffer is flushed and
        // the file closed by the time the installer gets its final name.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            gf_logWarning("Could not create output file {}", kInstallerName.string());
            std::error_code ec;
            fs::remove(temp, ec);
            return false;
        }
        code = zip.extractTo(*installer, out, kUnzipChunkBytes);
    }
    std::error_code ec;
    if (code != 0) {
        gf_logWarning("Unzipping error code: {}", code);
        fs::remove(temp, ec);
        return false;
    }
    // Source and target lie in the same folder, so this is a plain rename that replaces an
    // existing file in one step.
    fs::rename(temp, kInstallerName, ec);
    if (ec) {
        gf_logWarning("Could not create output file {}", kInstallerName.string());
        fs::remove(temp, ec);
        return false;
    }
    gf_log("{} unzipped to {}", archivePath.string(), kInstallerName.string());
    return true;
}

// Moves the installer into new_version through a temporary name, checking that nothing was lost.
bool lf_moveInstaller() {
    const fs::path target = newVersionFolder / kInstallerName;
    const fs::path temp = fs::path(target.string() + ".part");
    std::error_code ec;
    // Leftovers of an earlier attempt go first, including a ".part" file from a move that broke
    // off midway. The results are not looked at here, since each following call sets ec afresh.
    fs::remove(target, ec);
    fs::remove(temp, ec);
    // Measured before the rename, because afterwards nothing is left under this name to compare
    // with.
    const std::uintmax_t sourceSize = fs::file_size(kInstallerName, ec);
    if (ec) {
        gf_log("file_size({}) failed: {}", kInstallerName.string(), ec.message());
        return false;
    }
    fs::rename(kInstallerName, temp, ec);
    if (ec) {
        gf_log("could not rename {} => {}: {}", kInstallerName.string(), temp.string(), ec.message());
        return false;
    }
    const std::uintmax_t tempSize = fs::file_size(temp, ec);
    if (ec) {
        gf_log("file_size({}) failed: {}", temp.string(), ec.message());
        return false;
    }
    if (sourceSize != tempSize) {
        gf_log("rename {} => {} suspicious: size {} != {}", kInstallerName.string(), temp.string(),
               sourceSize, tempSize);
        return false;
    }
    // The final name appears only after the sizes matched, so a file that failed the check stays
    // under its ".part" name.
    fs::rename(temp, target, ec);
    if (ec) {
        gf_log("could not finalize rename {} => {}: {}", temp.string(), target.string(), ec.message());
        return false;
    }
    return true;
}

// A folder that is unknown or empty matches nothing; without the test for empty, every path would
// start with it.
bool lf_startsWith(const fs::path& path, const std::optional<fs::path>& prefix) {
    return prefix && !prefix->empty() && path.string().starts_with(prefix->string());
}

// Whether one byte can be written into a new file of the folder; the file is removed again.
bool lf_writeTest(const fs::path& folder) {
    const fs::path probe = folder / ".write_test.tmp";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const char zero = 0;
    // The result is kept until the probe has been closed and unlinked, so a failed write leaves no
    // file behind either.
    const bool written = ::write(fd, &zero, 1) == 1;
    ::close(fd);
    ::unlink(probe.c_str());
    return written;
}

// Text without a line break counts as one line, and a line of nothing but white space becomes
// empty. From "abc/def \r\nxyz" comes "abc/def"; leading blanks stay.
std::string lf_firstLineTrimmed(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    const auto end = line.find_last_not_of(" \t\r\n\v\f");
    line.erase(end == std::string::npos ? 0 : end + 1);
    return line;
}

} // namespace

// Returns true only when the installer unpacked by this very call has reached newVersionFolder.
// That folder is emptied or created even when the download failed.
bool lf_downloadInstaller(const VersionData& serverVersion) {
    const fs::path archivePath = fmt::format("setup_{}_d_v{}.zip", kProgramName, serverVersion.toString());
    bool unpacked = false;
    {
        Downloader downloader;
        const bool downloaded =
            downloader.download(gf_downloadUrl("release/" + archivePath.string()), archivePath, true);
        if (downloaded) {
            gf_log("Downloaded {}", archivePath.string());
            // An installer left from an earlier run must never pass for the new version.
            std::error_code ec;
            // When no old installer exists, ec stays clear and unpacking goes on. When one exists
            // and cannot be removed, unpacked stays false and the new archive is not used.
            fs::remove(kInstallerName, ec);
            if (ec)
                gf_logWarning("Warning: could not remove old installer: {}", ec.message());
            else
                unpacked = lf_unpackInstaller(archivePath);
        } else {
            gf_setInfoMessage(
                fmt::format("Downloading program installer file version {} failed", serverVersion.toString()),
                true);
        }
    }
    // The fresh installer still lies in the working folder at this point; clearing
    // newVersionFolder after the move would delete it.
    if (fs::exists(newVersionFolder))
        gf_removeFilesFromDirectory(newVersionFolder);
    else
        fs::create_directory(newVersionFolder);
    lf_removeDownloadedZip(archivePath);

    // The flag decides, not the presence of the file: an old installer that could not be removed
    // still exists here but must not be moved.
    if (!unpacked) {
        if (!fs::exists(kInstallerName))
            gf_logWarning("{} does not exists?", kInstallerName.string());
        return false;
    }
    return lf_moveInstaller();
}

// Needs the installer already in newVersionFolder. Missing release notes or a failed opening are
// only reported; the stop is requested in either case.
void gf_presentNewVersion() {
    const fs::path folder = fs::current_path() / newVersionFolder;
    {
        Downloader downloader;
        if (!downloader.download(gf_downloadUrl("docs/ReleaseNotes.pdf"), folder / "ReleaseNotes.pdf", true))
            gf_logWarning("could not download {} to {}", "ReleaseNotes.pdf", folder.string());
    }
    const std::string message = gf_newVersionMessage(fs::current_path());
    gf_logFlush(message);
    gf_writeTextFile(message, newVersionFolder / "README.txt", true);
    if (!gf_openWithShell(folder / kInstallerName)) {
        gf_shell()->messageBox("Could not open File Explorer at new version", kProgramName,
                               MessageBoxIcon::Warning);
        gf_setInfoMessage(
            "Opening file explorer at the new version failed? Try manually via the Brannoc website.", true);
    }
    gf_requestStop(ExitReason::NEW_VERSION, 0);
}

// Administrator rights are asked for only when three things hold: the folder is under a Program
// Files folder, the write test fails and the process is not elevated. The order matters, as the
// probe file is created only in a protected folder; a writable one there still gets the normal
// message.
std::string gf_newVersionMessage(const fs::path& programFolder) {
    const bool isProtected = lf_startsWith(programFolder, gf_knownFolder(KnownFolder::ProgramFiles)) ||
                             lf_startsWith(programFolder, gf_knownFolder(KnownFolder::ProgramFilesX86));
    if (isProtected && !lf_writeTest(programFolder) && !gf_isElevated())
        return "A new version is available. Run the installer as Administrator";
    return "A new version is available.\nThe installer can be executed normally (no Administrator rights "
           "required).";
}

// False means either a failure or that nothing needed updating; true means the package was
// unpacked and its version stored.
bool lf_updateSimaddon(const VersionData& serverVersion) {
    const std::string storedText = ZUVAZODOZA24_VERSION.value.load();
    const VersionData stored{std::string_view(storedText)};
    bool result = false;
    // An empty link folder forces a download even when the stored version is current, so deleted
    // links come back.
    if (serverVersion > stored || lf_simaddonFolderEmpty()) {
        Downloader downloader;
        if (downloader.download(gf_downloadUrl("zuvazodoza24/" + kSimaddonArchive.string()), kSimaddonArchive,
                                true)) {
            ZipArchive zip;
            std::vector<ZipEntry> entries;
            bool listed = zip.openRead(kSimaddonArchive);
            if (listed) {
                // The listing is taken before the folder is touched, so an archive that cannot be
                // listed leaves the existing links in place.
                try {
                    entries = zip.entries();
                } catch (const std::exception&) {
                    listed = false;
                }
            }
            if (!listed) {
                gf_logWarning("Could not open {}", kSimaddonArchive.string());
            } else {
                // The old links go only once the new package has been read whole.
                const fs::path folder = lf_simaddonFolder();
                if (fs::exists(folder)) {
                    gf_removeFilesFromDirectory(folder);
                } else {
                    std::error_code ec;
                    fs::create_directories(folder, ec);
                    if (ec) {
                        gf_logWarning("Could not create directory {}: {}", folder.string(), ec.message());
                        return false;
                    }
                }
                std::size_t count = 0;
                for (const auto& entry : entries) {
                    if (entry.isDirectory())
                        continue;
                    // Only the part after the last slash and before the last dot is used:
                    // "a/b/EDDF.txt" gives the stem "EDDF". The folders of the archive are
                    // dropped, so the links end up side by side in one folder.
                    const auto slash = entry.name.find_last_of('/');
                    const std::string last =
                        slash == std::string::npos ? entry.name : entry.name.substr(slash + 1);
                    const auto dot = last.find_last_of('.');
                    const std::string stem = dot == std::string::npos ? last : last.substr(0, dot);
                    if (!gf_isAirportCode(stem)) {
                        gf_logWarning("Skipped {} in {}: not an airport link", entry.name,
                                      kSimaddonArchive.string());
                        continue;
                    }
                    std::string text;
                    try {
                        // An entry that cannot be read is skipped by itself, and the remaining
                        // entries are still unpacked.
                        text = zip.readText(entry.index);
                    } catch (const std::exception& e) {
                        gf_logWarning("Skipped {} in {}: {}", entry.name, kSimaddonArchive.string(),
                                      e.what());
                        continue;
                    }
                    // Only the first line has to be an archive path; the text is then written with
                    // its further lines.
                    if (!gf_isArchivePath(lf_firstLineTrimmed(text))) {
                        gf_logWarning("Skipped {} in {}: not an archive path", entry.name,
                                      kSimaddonArchive.string());
                        continue;
                    }
                    const fs::path file = folder / (stem + ".txt");
                    if (gf_writeTextFile(text, file, false))
                        ++count;
                    else
                        gf_logWarning("Failed to write file: {}", file.string());
                }
                zip.close();
                gf_setInfoMessage(fmt::format("{} unzipped {} files", kSimaddonArchive.string(), count),
                                  true);
                // Stored after the files, so that an update to a newer version that breaks off
                // earlier keeps the old number and is tried again on the next call.
                ZUVAZODOZA24_VERSION.setAndSave(serverVersion.toString());
                result = true;
            }
        }
    }
    lf_removeDownloadedZip(kSimaddonArchive);
    return result;
}

// A missing folder, or something there that is not a directory, counts as empty.
bool lf_simaddonFolderEmpty() {
    const fs::path folder = lf_simaddonFolder();
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    // A missing path may set ec as well and must not throw. Other errors, such as denied access,
    // do throw, since taking them for an empty folder would start a download.
    if (ec && status.type() != fs::file_type::not_found)
        throw fs::filesystem_error("status", folder, ec);
    if (!fs::is_directory(status))
        return true;
    return fs::is_empty(folder);
}

} // namespace vrn
