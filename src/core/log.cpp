/*
 * Rotates the old logs, opens a fresh one and passes the line writers through one locked function.
 * lf_writeLine takes g_logMutex for a single line; gf_writeLogLineLocked serves a caller that
 * already holds it. While the stream is closed, lines are dropped without an error, and that
 * includes warnings about failed copies during the first gf_openLog.
 */
#include "core/log.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "core/program_state.h"
#include "core/timeutil.h"
#include "core/version.h"

namespace vrn {

std::mutex g_logMutex;
std::ofstream g_logFile;

namespace {

constexpr std::string_view kLogName = "Log.txt";
constexpr std::string_view kIndent = "          ";

// The folder is set before the log opens (program start or a test's set-up) and read by
// gf_openLog on the same thread; the lock keeps a stray concurrent call well defined.
std::mutex folderMutex;
std::filesystem::path logFolder;

void lf_writeLine(std::string_view prefix, std::string_view text, bool flush) {
    // Held across prefix, text and line feed, so lines from different threads cannot mix.
    std::lock_guard lock(g_logMutex);
    if (!g_logFile.is_open()) {
        return;
    }
    g_logFile << prefix << text << '\n';
    // Unflushed lines stay in the stream's buffer and can be lost in a crash, so urgent lines are
    // pushed out at once.
    if (flush) {
        g_logFile.flush();
    }
}

// Only ever lowers success to false, so one flag can collect the outcome of several copies. A
// missing source counts as success, because early runs have no older generations.
void lf_copyGeneration(const std::filesystem::path& source, const std::filesystem::path& target,
                       bool& success) {
    std::error_code ec;
    const auto status = std::filesystem::status(source, ec);
    // A missing file can set ec as well, so the file type separates "not there" from a real
    // failure such as a denied folder.
    if (ec && status.type() != std::filesystem::file_type::not_found) {
        gf_logWarning("exists({}): {}", source.string(), ec.message());
        success = false;
        return;
    }
    if (!std::filesystem::exists(status)) {
        return;
    }
    // Without overwrite_existing, a target left by an earlier run would make the copy fail.
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        gf_logWarning("copy {} -> {} failed: {}", source.string(), target.string(), ec.message());
        success = false;
    }
}

} // namespace

void gf_setLogFolder(const std::filesystem::path& folder) {
    std::lock_guard lock(folderMutex);
    logFolder = folder;
}

std::filesystem::path gf_logPath() {
    std::lock_guard lock(folderMutex);
    return logFolder.empty() ? std::filesystem::path(kLogName) : logFolder / kLogName;
}

void gf_openLog() {
    const auto path = gf_logPath();
    // Must come before the truncating open, which would wipe the previous log. It also has to run
    // before g_logMutex is taken, since a failed copy logs a warning that locks the same mutex.
    gf_saveUpto3GenerationsOf(path);
    {
        std::lock_guard lock(g_logMutex);
        // Opening a stream that is already open fails, so a second gf_openLog closes it first.
        if (g_logFile.is_open()) {
            g_logFile.close();
        }
        g_logFile.clear();
        // Cleared so that a value found after a failed open belongs to that open. It is saved
        // before std::filesystem::absolute can change it; if it is still zero, the message falls
        // back to "cannot be opened".
        errno = 0;
        g_logFile.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
        if (!g_logFile.is_open()) {
            // The whole path and the system's reason: the user must find the folder and mend it.
            const int cause = errno;
            std::error_code ignored;
            const auto whole = std::filesystem::absolute(path, ignored);
            throw std::runtime_error(
                "Failed to write file " + (whole.empty() ? path : whole).string() + ": " +
                (cause != 0 ? std::generic_category().message(cause) : std::string("cannot be opened")));
        }
    }
    // Stands outside the locked block because gf_log takes g_logMutex itself and would deadlock
    // inside it.
    gf_log("{} (utc) {} version {} for {}", gf_timeText(gf_systemTime()), "VORN", g_programVersion.toString(),
           "MSFS 2020/2024");
}

void gf_closeLog() {
    std::lock_guard lock(g_logMutex);
    if (g_logFile.is_open()) {
        g_logFile.close();
    }
}

void gf_writeLogLineLocked(std::string_view text) {
    if (g_logFile.is_open()) {
        g_logFile << text << '\n';
    }
}

void gf_log(std::string_view text) {
    lf_writeLine({}, text, false);
}

void gf_logWarning(std::string_view text) {
    lf_writeLine("==> ", text, true);
}

void gf_logFlush(std::string_view text) {
    lf_writeLine({}, text, true);
}

void gf_logIndented(std::string_view text) {
    lf_writeLine(kIndent, text, false);
}

void gf_logUnlessStopping(std::string_view text) {
    // The flags are read before the lock is taken, so a line may still appear just after a stop
    // request.
    if (gf_stopping()) {
        return;
    }
    lf_writeLine({}, text, false);
}

std::string gf_makeBannerLine(int fillWidth, int extraWidth, bool leadingLineFeed, bool trailingLineFeed,
                              std::string_view text) {
    int n = fillWidth + extraWidth;
    // Adds one to an odd width: 41 becomes 42, which splits into two equal halves.
    n += n & 1;
    std::string line = leadingLineFeed ? "\n" : "";
    if (text.empty()) {
        // A negative width gives an empty line instead of a huge count after the cast.
        line.append(static_cast<std::size_t>(std::max(n, 0)), '*');
    } else if (static_cast<long long>(text.size()) + 2 < n) {
        // With n = 20 and "SCAN", 9 asterisks and a blank stand on each side, 24 characters in
        // all: n plus the text length.
        const std::string stars(static_cast<std::size_t>(n / 2 - 1), '*');
        line += stars;
        line += ' ';
        line += text;
        line += ' ';
        line += stars;
    } else {
        line += text;
    }
    if (trailingLineFeed) {
        line += '\n';
    }
    return line;
}

bool gf_saveUpto3GenerationsOf(const std::filesystem::path& path) {
    const std::string text = path.string();
    const auto dot = text.rfind('.');
    // A dot in a folder name is no extension: the file name itself must hold it.
    const auto slash = text.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        gf_logWarning("gf_saveUpto3GenerationsOf: no dot in filename: {}", text);
        return false;
    }
    // Builds the name with that many zeros before the dot: for Log.txt, 2 gives Log00.txt.
    const auto generation = [&](int zeros) {
        return std::filesystem::path(text.substr(0, dot) + std::string(static_cast<std::size_t>(zeros), '0') +
                                     text.substr(dot));
    };
    bool success = true;
    // Oldest first: each file is copied on before the next step overwrites it. In the reverse
    // order the newest content would end up in all three. A failed copy does not stop the later
    // ones.
    lf_copyGeneration(generation(2), generation(3), success);
    lf_copyGeneration(generation(1), generation(2), success);
    lf_copyGeneration(path, generation(1), success);
    return success;
}

} // namespace vrn
