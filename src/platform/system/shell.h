// Opening files and folders with the desktop's handler, and message boxes. Both go through one
// replaceable interface so that tests never start programs or wait for a user.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vrn {

enum class MessageBoxIcon { Information, Warning, Error };

class Shell {
public:
    virtual ~Shell();
    // Opens target (a file or folder) with its handler; true when the handler was started and
    // did not report a failure.
    virtual bool open(const std::filesystem::path& target) = 0;
    // Shows text with caption and icon, without an owner window, and returns when dismissed.
    virtual void messageBox(std::string_view text, std::string_view caption, MessageBoxIcon icon) = 0;
};

// The real shell: runs `program` (xdg-open) with the target as its only argument, as an argument
// vector (no shell), with the environment minus every VORN_ variable. It waits at most
// `waitLimit` for the handler's exit status; one still running then counts as started.
// Its message box writes to standard error until the window layer installs a dialog.
class SystemShell : public Shell {
public:
    explicit SystemShell(std::string program = "xdg-open",
                         std::chrono::milliseconds waitLimit = std::chrono::seconds(2));
    bool open(const std::filesystem::path& target) override;
    void messageBox(std::string_view text, std::string_view caption, MessageBoxIcon icon) override;

private:
    std::string program_;
    std::chrono::milliseconds waitLimit_;
};

// A stand-in for tests: records every call and answers open with `openResult`.
class RecordingShell : public Shell {
public:
    struct MessageBoxCall {
        std::string text;
        std::string caption;
        MessageBoxIcon icon;
    };
    bool open(const std::filesystem::path& target) override;
    void messageBox(std::string_view text, std::string_view caption, MessageBoxIcon icon) override;

    void setOpenResult(bool result);
    std::vector<std::filesystem::path> openedPaths() const;
    std::vector<MessageBoxCall> messageBoxes() const;

private:
    mutable std::mutex mutex_;
    bool openResult_ = true;
    std::vector<std::filesystem::path> opened_;
    std::vector<MessageBoxCall> boxes_;
};

// The process's shell (a SystemShell until replaced). Safe from any thread.
std::shared_ptr<Shell> gf_shell();
// Installs shell (nullptr: the SystemShell again) and returns the one it replaces.
std::shared_ptr<Shell> gf_setShell(std::shared_ptr<Shell> shell);

// The environment of a started program: `environment` (NAME=value entries) without the
// entries whose name begins with "VORN_".
std::vector<std::string> gf_environmentWithoutVorn(const char* const* environment);

} // namespace vrn
