// Shared by the core tests: a temporary folder of the test's own with the log pointed into it.
#pragma once

#include <mutex>
#include <string>

#include "../platform/platform_test_support.h"
#include "core/log.h"

namespace vrn::testing {

// Everything the log file in `logFolder` holds, with the lines still buffered written first.
inline std::string logText(const fs::path& logFolder) {
    {
        std::lock_guard lock(g_logMutex);
        g_logFile.flush();
    }
    return readFile(logFolder / "Log.txt");
}

// What follows the first line of `text`: the log without its opening line.
inline std::string afterFirstLine(const std::string& text) {
    const auto end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(end + 1);
}

// A test whose log is open in its temporary folder (or a subfolder of it) for the whole test, and
// closed and pointed nowhere again before the folder is removed.
class LoggedFolderTest : public TempFolderTest {
protected:
    explicit LoggedFolderTest(const std::string& prefix, const fs::path& logSubfolder = {})
        : TempFolderTest(prefix), logFolder_(logSubfolder.empty() ? folder : folder / logSubfolder) {
        fs::create_directories(logFolder_);
        gf_setLogFolder(logFolder_);
        gf_openLog();
    }
    ~LoggedFolderTest() override {
        gf_closeLog();
        gf_setLogFolder({});
    }

    // The lines logged after the log's opening line.
    std::string logged() const { return afterFirstLine(logText(logFolder_)); }

private:
    fs::path logFolder_;
};

} // namespace vrn::testing
