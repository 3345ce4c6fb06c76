// The start-up sequence of a run: settings and data files, the updater and the scans, the
// folders, the user's choices restored in the window, then the main worker and the main loop.
// Closing down follows on every way out.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace vrn {

// The aircraft database was read by an earlier run of this process.
extern std::atomic<bool> dbaseLoaded;

// Runs closing down once when the start-up leaves, whichever way; lets no exception out.
class ClosingDownGuard {
public:
    explicit ClosingDownGuard(std::string functionName) : functionName_(std::move(functionName)) {}
    ClosingDownGuard(const ClosingDownGuard&) = delete;
    ClosingDownGuard& operator=(const ClosingDownGuard&) = delete;
    ~ClosingDownGuard();

private:
    std::string functionName_;
};

// The body of every run's start-up thread.
void lf_startUpVORN();
void lf_readDataFiles();
void lf_createDataFolders();
// In production mode: ends the program after this start-up. The previous windowClosing.
bool lf_quitIfProduction();
void lf_enableControlsAfterLoad();
// SIM_TIME switched or restored: the time shift follows the simulator's clock or returns to 0.
void lf_applySimTime();

} // namespace vrn
