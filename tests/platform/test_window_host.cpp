/*
 * Checks the window host that works without a screen: its controls, replaced window procedures,
 * recorded messages and repaints, and its message loop. Most tests never start the loop and call
 * the host directly, then read back its state or records. The last test runs the loop on a thread
 * of its own, where calls from other threads have to wait their turn, and ends it with postQuit.
 */
#include "platform/ui/headless_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace vrn::ui;

TEST(HeadlessWindow, ControlsKeepTheirStateByKind) {
    HeadlessWindowHost host;
    ControlHandle box = host.createControl(0x8010, ControlKind::CheckBox, {5, 120, 20, 135}, "");
    ControlHandle list = host.createControl(0x8032, ControlKind::DropDownList, {}, "");
    ControlHandle edit = host.createControl(0x8040, ControlKind::EditBox, {}, "start");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(host.createControl(0x8010, ControlKind::EditBox, {}, ""), nullptr); // id in use
    EXPECT_EQ(host.findControl(0x8010), box);
    EXPECT_EQ(host.findControl(0x9999), nullptr);

    box->setCheck(true);
    EXPECT_TRUE(box->isChecked());
    box->enable(false);
    EXPECT_FALSE(box->isEnabled());
    edit->setCheck(true); // not a check box: nothing
    EXPECT_FALSE(edit->isChecked());
    EXPECT_EQ(edit->text(), "start");
    edit->setText("EDDL");
    EXPECT_EQ(edit->text(), "EDDL");

    EXPECT_EQ(list->addEntry("MSFS 2020"), 0);
    EXPECT_EQ(list->addEntry("MSFS 2024"), 1);
    // An edit box has no entries, so the call reports -1 instead of an index.
    EXPECT_EQ(edit->addEntry("x"), -1);
    // Adding entries selects none of them.
    EXPECT_EQ(list->selection(), -1);
    EXPECT_TRUE(list->setSelection(1));
    EXPECT_EQ(list->text(), "MSFS 2024");
    // With two entries the valid indexes are 0 and 1; a refused index leaves the selection as it
    // was.
    EXPECT_FALSE(list->setSelection(2));
    EXPECT_EQ(list->selection(), 1);
    EXPECT_EQ(list->findEntryExact("MSFS 2020"), 0);
    EXPECT_EQ(list->findEntryExact("msfs 2020"), -1);
    // Unlike the exact search, this one ignores case, and it also selects the entry it finds.
    EXPECT_EQ(list->selectEntryWithPrefix("msfs 2020"), 0);
    // A prefix without a match leaves the earlier selection in place, as the next check shows.
    EXPECT_EQ(list->selectEntryWithPrefix("X-Plane"), -1);
    EXPECT_EQ(list->selection(), 0);
    list->clearEntries();
    EXPECT_EQ(list->entryCount(), 0);
    EXPECT_EQ(list->selection(), -1);
}

TEST(HeadlessWindow, ReplacedProceduresSeeTheMessagesAndChainToThePrevious) {
    HeadlessWindowHost host;
    ControlHandle edit = host.createControl(7, ControlKind::EditBox, {}, "");
    std::vector<std::uintptr_t> seenByOriginal;
    // Takes the place of the control's first procedure, so the test can see which messages are
    // passed down to it.
    edit->replaceProcedure([&](ControlHandle, std::uint32_t, std::uintptr_t wParam, std::intptr_t) {
        seenByOriginal.push_back(wParam);
        return std::intptr_t{1};
    });
    // Declared before the lambda and captured by reference, because its value exists only once
    // replaceProcedure returns. It must live as long as messages may reach the new procedure.
    WindowProcedure previous;
    previous = edit->replaceProcedure([&](ControlHandle control, std::uint32_t message, std::uintptr_t wParam,
                                          std::intptr_t lParam) -> std::intptr_t {
        if (message == WM_CHAR && wParam == 13)
            return 0; // Enter is consumed
        return previous(control, message, wParam, lParam);
    });
    EXPECT_EQ(host.sendToControl(7, WM_CHAR, 13), 0);
    EXPECT_EQ(host.sendToControl(7, WM_CHAR, 'a'), 1);
    // Only 'a' got through; the 1 returned above is this procedure's answer, passed back up the
    // chain.
    EXPECT_EQ(seenByOriginal, std::vector<std::uintptr_t>{'a'});
    // No control has id 8, so nothing handles the message and the answer is 0.
    EXPECT_EQ(host.sendToControl(8, WM_CHAR, 'a'), 0);
}

TEST(HeadlessWindow, RecordsPostsAndRepaintsFromAnyThread) {
    HeadlessWindowHost host;
    ControlHandle box = host.createControl(1, ControlKind::CheckBox, {}, "");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                host.postMessage(WM_APP_REPAINT_MESSAGE, static_cast<std::uintptr_t>(t));
                host.invalidateRect({0, 28, 880, 112}, true);
                box->setCheck(i % 2 == 0);
                (void)host.findControl(1)->isChecked();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Four threads with 50 rounds each make 200; a record lost between threads would lower the
    // count.
    EXPECT_EQ(host.postedMessages().size(), 200U);
    EXPECT_EQ(host.invalidations().size(), 200U);
    EXPECT_EQ(host.postedMessages()[0].message, 0x8060U);
    host.clearRecords();
    EXPECT_TRUE(host.postedMessages().empty());
    EXPECT_TRUE(host.invalidations().empty());
}

TEST(HeadlessWindow, ALongRunKeepsOnlyTheLatestRecords) {
    HeadlessWindowHost host;
    // Three times the limit makes sure that old records have to be dropped.
    const std::size_t count = 3 * HeadlessWindowHost::kRecordLimit;
    for (std::size_t i = 0; i < count; ++i) {
        host.postMessage(WM_APP_REPAINT_MESSAGE, i);
        host.invalidateRect({0, 0, static_cast<int>(i), 1}, false);
    }
    const auto posted = host.postedMessages();
    ASSERT_LE(posted.size(), HeadlessWindowHost::kRecordLimit);
    // The number kept may lie anywhere between half the limit and the full limit, so the checks
    // below work from the actual size.
    ASSERT_GE(posted.size(), HeadlessWindowHost::kRecordLimit / 2);
    EXPECT_EQ(posted.back().wParam, count - 1);
    // The kept records must be an unbroken tail: if 120 of 300 were left, they would run from 180
    // to 299.
    EXPECT_EQ(posted.front().wParam, count - posted.size()) << "the latest, in order";
    EXPECT_LE(host.invalidations().size(), HeadlessWindowHost::kRecordLimit);
    EXPECT_EQ(host.invalidations().back().rect.right, static_cast<int>(count - 1));
}

namespace {

// Counts paints; a posted WM_APP keeps the window thread busy for a while.
class CountingProcedure : public MainWindowProcedure {
public:
    void onCreate() override {}
    void onPaint(Painter& painter) override {
        ++paints;
        painter.fillRect({0, 0, 880, 516}, {1, 2, 3});
    }
    void onClose() override {}
    void onCommand(ControlId, std::uint16_t) override {}
    void onMessage(std::uint32_t message, std::uintptr_t, std::intptr_t) override {
        if (message == WM_APP) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // Set only after the sleep, so a true value proves that the message was handled to its
            // end.
            busyDone = true;
        }
    }
    // Atomic because the window thread writes these while the test's thread reads them.
    std::atomic<int> paints{0};
    std::atomic<bool> busyDone{false};
};

} // namespace

TEST(HeadlessWindow, OnceItsLoopRunsCallsWaitForTheWindowThreadAndInvalidationsCoalesce) {
    HeadlessWindowHost host;
    CountingProcedure procedure;
    ASSERT_TRUE(host.createMainWindow("VORN", {0, 0, 880, 516}, procedure));
    ControlHandle box = host.createControl(1, ControlKind::CheckBox, {}, "");
    host.showMainWindow();
    // Together with the request from showing the window these are pending before the loop starts,
    // so they can merge into a single paint.
    for (int i = 0; i < 50; ++i)
        host.invalidateRect({0, 28, 880, 112}, true);
    // The loop returns the code that postQuit is given below.
    std::thread window([&] { EXPECT_EQ(host.runMessageLoop(), 5); });
    host.postMessage(WM_APP);
    // Gives the window thread time to start its loop and enter the 200 ms sleep, so that the next
    // call meets a busy thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    box->setCheck(true); // waits until the window thread is free
    EXPECT_TRUE(procedure.busyDone);
    EXPECT_EQ(procedure.paints, 1); // 51 requests before the loop ran: one paint
    EXPECT_EQ(host.pixel(10, 10), (Rgb{1, 2, 3}));
    host.postQuit(5);
    window.join();
    // After the loop a call returns at once and changes nothing.
    auto late = std::async(std::launch::async, [&] {
        box->setCheck(false);
        return box->isChecked();
    });
    // The call runs on another thread so its end can be timed; one that waited for the finished
    // loop would miss the five seconds.
    ASSERT_EQ(late.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(late.get());
}
