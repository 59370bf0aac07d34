#pragma once

#include <QMetaObject>
#include <QPointer>
#include <mutex>

class QLineEdit;
class QTreeWidget;

#include "monitor/window_controls.h"
#include "ui/gui_gateway.h"
#include "ui/main_window.h"

namespace quorvel {

// WindowControls for the real window: every call is carried out on the GUI thread through the
// gateway. Once the window is destroyed, or the program is ending, calls do nothing.
class MainWindowControls final : public WindowControls {
public:
    // Create it on the GUI thread.
    MainWindowControls(GuiGateway& gateway, MainWindow* window);
    ~MainWindowControls() override;
    MainWindowControls(const MainWindowControls&) = delete;
    MainWindowControls& operator=(const MainWindowControls&) = delete;

    [[nodiscard]] std::string ButtonCaption() override;
    void SetButtonCaption(const std::string& caption) override;
    [[nodiscard]] std::int32_t TimerPeriod() override;
    void SetTimerPeriod(std::int32_t periodMs) override;
    [[nodiscard]] std::string IntervalText() override;
    [[nodiscard]] std::string TimeoutText() override;
    void RemoveAllRows() override;
    [[nodiscard]] int AddServerRow(const std::array<std::string, 3>& cells,
                                   std::shared_ptr<const SharedFigures> figures) override;
    void AppendLog(const std::string& text) override;
    [[nodiscard]] bool WindowActive() override;
    void Atomically(const std::function<void()>& step) override;

private:
    // Run action(window) on the GUI thread while the window lives; otherwise Act does nothing and
    // Read gives fallback.
    template <class Action>
    void Act(Action action);
    template <class Action, class Result = std::invoke_result_t<Action&, MainWindow&>>
    Result Read(Action action, Result fallback = Result{});
    [[nodiscard]] bool WindowUsable() const;
    [[nodiscard]] bool ProgramEnding() const { return ending_ && ending_(); }
    void PaintListAtFrameRate(QTreeWidget& list);
    void MirrorTimeoutBox(const QLineEdit& box);

    GuiGateway& gateway_;
    MainWindow::EndingCheck ending_ = nullptr;  // the window's, kept for the poll workers' calls
    QPointer<MainWindow> window_;               // read only on the GUI thread
    bool listRepaintPending_ = false;           // GUI thread only

    // 编辑框3 as a GUI-thread read would give it, kept up to date on the GUI thread whenever the box
    // changes: every probe reads it, and a hand-off to the GUI thread costs as much as the probe itself.
    // Empty once the window is gone.
    std::mutex timeoutMutex_;
    std::string timeoutText_;  // guarded by timeoutMutex_
    QMetaObject::Connection timeoutChanged_;
    QMetaObject::Connection boxGone_;
};

}  // namespace quorvel
