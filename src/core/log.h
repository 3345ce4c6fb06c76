// The program's plain-text log, Log.txt: one process-wide stream written from any thread.
// Messages are formatted by the caller ("{}" placeholders through fmt) before the lock is taken.
#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace vrn {

// Guards every write to g_logFile. Not recursive: a block of lines takes it once and writes
// each line with gf_writeLogLineLocked, never through the gf_log* writers.
extern std::mutex g_logMutex;
// Open from gf_openLog until process exit; the writers write nothing while it is closed.
extern std::ofstream g_logFile;

// Folder that holds Log.txt and its generations: the working folder unless a test sets
// another one before gf_openLog.
void gf_setLogFolder(const std::filesystem::path& folder);
std::filesystem::path gf_logPath();

// Keeps Log0/Log00/Log000, opens Log.txt (binary, truncating) and writes the opening line.
// Throws std::runtime_error "Failed to write file <absolute path>: <system's reason>" when the
// file cannot be opened.
void gf_openLog();
// Closes the log (tests, and orderly program exit); later writes are dropped until reopened.
void gf_closeLog();

// Writes text + line feed to g_logFile when it is open. The caller holds g_logMutex.
void gf_writeLogLineLocked(std::string_view text);

void gf_log(std::string_view text);
// "==> " + text, flushed at once: warnings and errors.
void gf_logWarning(std::string_view text);
// text, flushed at once.
void gf_logFlush(std::string_view text);
// Ten blanks + text: detail lines under a preceding line.
void gf_logIndented(std::string_view text);
// As gf_log, but silent while stopRequested or windowClosing is set.
void gf_logUnlessStopping(std::string_view text);

template <typename... Args> void gf_log(fmt::format_string<Args...> format, Args&&... args) {
    gf_log(std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}
template <typename... Args> void gf_logWarning(fmt::format_string<Args...> format, Args&&... args) {
    gf_logWarning(std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}
template <typename... Args> void gf_logFlush(fmt::format_string<Args...> format, Args&&... args) {
    gf_logFlush(std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}
template <typename... Args> void gf_logIndented(fmt::format_string<Args...> format, Args&&... args) {
    gf_logIndented(std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}
template <typename... Args> void gf_logUnlessStopping(fmt::format_string<Args...> format, Args&&... args) {
    gf_logUnlessStopping(std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}

// A line of asterisks framing a block of log lines; returned, not written.
// fillWidth + extraWidth is rounded up to an even n; a text is centred between n/2 - 1
// asterisks on each side, an empty text gives n asterisks, a text that does not fit stands alone.
std::string gf_makeBannerLine(int fillWidth, int extraWidth, bool leadingLineFeed, bool trailingLineFeed,
                              std::string_view text);

// Copies path's generations one place down (name00.ext -> name000.ext, name0.ext -> name00.ext,
// name.ext -> name0.ext; "0" inserted before the last dot). True when every needed copy worked.
bool gf_saveUpto3GenerationsOf(const std::filesystem::path& path);

} // namespace vrn
