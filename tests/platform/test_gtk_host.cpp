// The desktop window under an X server of the test's own.
#include "platform/ui/gtk/gtk_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "xvfb_support.h"

namespace vrn::ui {
namespace {

using namespace std::chrono_literals;

// Records every command; a click on the check box flips it, as the program's handler does.
class FlippingProcedure : public MainWindowProcedure {
public:
    // Keeps only a reference, so the host has to outlive this object.
    explicit FlippingProcedure(WindowHost& host) : host_(host) {}
    void onCreate() override {}
    void onPaint(Painter&) override {}
    void onClose() override { ++closes; }
    // Records the command before acting on it. The setCheck call must not raise a command of its
    // own, or one click would be recorded more than once.
    void onCommand(ControlId id, std::uint16_t notification) override {
        commands.emplace_back(id, notification);
        ControlHandle control = host_.findControl(id);
        if (control->kind() == ControlKind::CheckBox)
            control->setCheck(!control->isChecked());
    }
    // The flag is set only after the pause, so a caller that finds it set has waited for the whole
    // handler.
    void onMessage(std::uint32_t message, std::uintptr_t, std::intptr_t) override {
        if (message == WM_APP) {
            std::this_thread::sleep_for(200ms); // the window thread is busy
            busyDone = true;
        }
    }

    std::vector<std::pair<ControlId, std::uint16_t>> commands;
    // Atomic, like busyDone, because the window thread sets them while a test body reads them on
    // another thread.
    std::atomic<int> closes{0};
    std::atomic<bool> busyDone{false};

private:
    WindowHost& host_;
};

class GtkHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(vrn::testing::XvfbServer::instance().display().empty()) << "Xvfb did not start";
        ASSERT_TRUE(host.initialise());
        // Rectangles are left, top, right, bottom: the window is 880 pixels wide (400 to 1280),
        // less than the right edge of the edit box below, 1311.
        ASSERT_TRUE(host.createMainWindow("VORN", {400, 20, 1280, 536}, procedure));
        box = host.createControl(1, ControlKind::CheckBox, {5, 151, 17, 163}, "");
        list = host.createControl(2, ControlKind::DropDownList, {217, 221, 267, 421}, "");
        button = host.createControl(3, ControlKind::PushButton, {111, 313, 156, 333}, "Now");
        host.createControl(4, ControlKind::EditBox, {111, 119, 1311, 135}, "");
        ASSERT_NE(box, nullptr);
        ASSERT_NE(list, nullptr);
        host.showMainWindow();
    }

    // Runs the loop on this thread while body runs on another; body ends it.
    void withLoop(const std::function<void()>& body) {
        // The loop stays on the thread that created the window, and body gets the new one. A
        // failed ASSERT inside body returns only from body, so postQuit still runs and the loop
        // ends. The 7 shows that the exit code given to postQuit comes back from the loop.
        std::thread other([&] {
            body();
            host.postQuit(7);
        });
        EXPECT_EQ(host.runMessageLoop(), 7);
        other.join();
    }

    // Declared before procedure, which refers to it: members are built in this order and destroyed
    // in reverse.
    GtkWindowHost host;
    FlippingProcedure procedure{host};
    ControlHandle box = nullptr;
    ControlHandle list = nullptr;
    ControlHandle button = nullptr;
};

TEST_F(GtkHostTest, ChangesMadeByCodeRaiseNoCommandAndOneClickFlipsOnce) {
    box->setCheck(true);
    box->setCheck(false);
    list->addEntry("10");
    list->addEntry("20");
    list->setSelection(1);
    list->selectEntryWithPrefix("1");
    list->clearEntries();
    list->addEntry("30");
    list->setSelection(0);
    EXPECT_TRUE(procedure.commands.empty());
    EXPECT_EQ(list->text(), "30");

    // The box is unchecked at this point. If both the toolkit and the procedure flipped it, the
    // two changes would cancel out and it would still be unchecked after the click.
    ASSERT_TRUE(host.click(1));
    EXPECT_TRUE(box->isChecked());
    ASSERT_TRUE(host.click(1));
    EXPECT_FALSE(box->isChecked());
    ASSERT_TRUE(host.click(3));
    const std::vector<std::pair<ControlId, std::uint16_t>> expected{
        {1, BN_CLICKED}, {1, BN_CLICKED}, {3, BN_CLICKED}};
    EXPECT_EQ(procedure.commands, expected);
}

TEST_F(GtkHostTest, TheMouseWheelOverAListNeverChangesIt) {
    for (const char* entry : {"10", "20", "30"})
        list->addEntry(entry);
    // The middle entry is chosen so that a wheel step either way would have an entry to move to.
    list->setSelection(1);
    for (bool down : {true, true, false, false, false}) {
        SCOPED_TRACE(down ? "down" : "up");
        ASSERT_TRUE(host.scroll(2, down));
        EXPECT_EQ(list->selection(), 1);
    }
    EXPECT_TRUE(procedure.commands.empty()) << "no choice of the user";
}

TEST_F(GtkHostTest, ControlsKeepTheirSizesSoThatNoneCoversTheNextRow) {
    withLoop([&] {
        // Areas are known only once the running loop has laid out the window, so this polls for up
        // to 5 seconds (500 times 10 ms) and stops as soon as the edit box has one.
        for (int i = 0; i < 500 && host.allocatedArea(4) == Rect{}; ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(host.allocatedArea(1), (Rect{5, 151, 17, 163}));
        EXPECT_EQ(host.allocatedArea(3), (Rect{111, 313, 156, 333}));
        // A list is drawn closed, about 21 pixels high; an edit box wider than the window is cut
        // at the window's edge.
        const Rect listArea = host.allocatedArea(2);
        EXPECT_EQ(listArea.left, 217);
        EXPECT_EQ(listArea.right, 267);
        EXPECT_LE(listArea.bottom - listArea.top, 22);
        EXPECT_EQ(host.allocatedArea(4), (Rect{111, 119, 880, 135}));
    });
}

TEST_F(GtkHostTest, CallsFromOtherThreadsWaitForTheWindowThreadAndNoneAfterTheLoop) {
    withLoop([&] {
        host.postMessage(WM_APP);
        // Gives the window thread time to take the message and begin its 200 ms pause, so that the
        // next call arrives in the middle of it.
        std::this_thread::sleep_for(20ms);
        // The window thread is busy with the message: the call waits until it is done.
        box->setCheck(true);
        EXPECT_TRUE(procedure.busyDone);
        EXPECT_TRUE(box->isChecked());
        for (int i = 0; i < 200; ++i)
            list->addEntry(std::to_string(i));
        EXPECT_EQ(list->entryCount(), 200);
        EXPECT_TRUE(procedure.commands.empty());
        host.requestClose(); // the window manager's close: the window stays
        // The close is handled on the window thread, so this waits for the count, for 5 seconds at
        // most. The handler only counts, which is why the window still has its rectangle after the
        // loop.
        for (int i = 0; i < 500 && procedure.closes == 0; ++i)
            std::this_thread::sleep_for(10ms);
    });
    EXPECT_EQ(procedure.closes, 1);
    EXPECT_NE(host.windowRect(), Rect{});

    // The loop is over: a late caller returns at once and changes nothing.
    auto late = std::async(std::launch::async, [&] {
        box->setCheck(false);
        return box->isChecked();
    });
    ASSERT_EQ(late.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(late.get());
}

// Runs in a process of its own, so that GTK starts there for the first time.
TEST(GtkHostUnreachable, ADisplayThatIsNamedButCannotBeOpenedDoesNotStart) {
    // The same test is parent and child, told apart by this variable. The child leaves through
    // _Exit, without destructors or a test report, and its exit code 0 means that initialise
    // refused to start.
    if (std::getenv("VORN_GTK_UNREACHABLE_CHILD") != nullptr) {
        GtkWindowHost host;
        std::_Exit(host.initialise() ? 1 : 0);
    }
    std::vector<std::string> environment = {"VORN_GTK_UNREACHABLE_CHILD=1", "DISPLAY=:4093"};
    // The inherited display variables are left out, so the child sees only the display named above
    // and cannot turn to a Wayland session instead.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with("DISPLAY=") && !text.starts_with("WAYLAND_DISPLAY="))
            environment.emplace_back(text);
    }
    // These pointers refer to the strings in environment, which must not change from here until
    // the child is started. The list ends with a null pointer, as posix_spawn requires.
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=GtkHostUnreachable.*";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    int status = -1;
    // With WNOHANG, waitpid returns 0 while the child still runs, so this waits up to 30 seconds
    // (3000 times 10 ms).
    for (int i = 0; i < 3000 && ::waitpid(child, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(10ms);
    // A status still at -1 means that the child was never collected, so it is killed and then
    // waited for, to leave no zombie. The status stays -1, which WIFEXITED does not take for a
    // normal exit, and the next check fails.
    if (status == -1) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the child did not end";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace vrn::ui
