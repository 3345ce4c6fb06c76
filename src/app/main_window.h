// The main window's procedure: what the window does with each of its messages. It creates the
// controls, paints, turns a close into the end of the program, hands commands to the installed
// handler and starts a run on every WM_APP_START.
#pragma once

#include "app/program_entry.h"

namespace vrn {

class MainWindow : public ui::MainWindowProcedure {
public:
    MainWindow(ui::WindowHost& host, const ProgramEntry& entry);

    void onCreate() override;
    void onPaint(ui::Painter& painter) override;
    void onClose() override;
    void onCommand(ui::ControlId id, std::uint16_t notification) override;
    void onMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;

private:
    void startRun();
    void quit();

    ui::WindowHost& host_;
    RunBody runBody_;
    CommandHandler commandHandler_;
    EditBoxProcedure editBoxProcedure_;
    std::function<void(std::function<void()>)> startThread_;
};

} // namespace vrn
