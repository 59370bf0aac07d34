#include "ui/main_window_controls.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>

#include "log/log_view.h"
#include "ui/period_timer.h"
#include "ui/qt_text.h"

namespace quorvel {
namespace {

// A row of 超级列表框1 that tells its server's figures, in every column, as its tooltip and as its
// cells' accessible description (which is what a screen reader gets for a cell over AT-SPI). The text
// is built only when asked for: a poll adds a thousand rows, and nobody reads most of them.
class ServerRow final : public QTreeWidgetItem {
public:
    ServerRow(QTreeWidget* list, std::shared_ptr<const SharedFigures> figures)
        : QTreeWidgetItem(list), figures_(std::move(figures)) {}

    [[nodiscard]] QVariant data(int column, int role) const override {
        if (figures_ && (role == Qt::ToolTipRole || role == Qt::AccessibleDescriptionRole)) {
            return ToDisplayLines(FiguresText(figures_->Snapshot()));
        }
        return QTreeWidgetItem::data(column, role);
    }

private:
    std::shared_ptr<const SharedFigures> figures_;
};

}  // namespace

MainWindowControls::MainWindowControls(GuiGateway& gateway, MainWindow* window) : gateway_(gateway), window_(window) {
    if (window == nullptr) {
        return;
    }
    ending_ = window->ProgramEndingCheck();
    // textChanged covers typing, pasting, undo and every setText. The box goes with the window, or
    // before it.
    QLineEdit* box = window->TimeoutBox();
    timeoutChanged_ = QObject::connect(box, &QLineEdit::textChanged, [this, box] { MirrorTimeoutBox(*box); });
    boxGone_ = QObject::connect(box, &QObject::destroyed, [this] {
        const std::lock_guard lock(timeoutMutex_);
        timeoutText_.clear();
    });
    MirrorTimeoutBox(*box);
}

MainWindowControls::~MainWindowControls() {
    QObject::disconnect(timeoutChanged_);
    QObject::disconnect(boxGone_);
}

void MainWindowControls::MirrorTimeoutBox(const QLineEdit& box) {
    std::string text = FromQString(box.text());
    const std::lock_guard lock(timeoutMutex_);
    timeoutText_ = std::move(text);
}

bool MainWindowControls::WindowUsable() const {
    return !window_.isNull() && !ProgramEnding();
}

template <class Action>
void MainWindowControls::Act(Action action) {
    gateway_.Call([&] {
        if (WindowUsable()) {
            action(*window_);
        }
    });
}

template <class Action, class Result>
Result MainWindowControls::Read(Action action, Result fallback) {
    return gateway_.Call([&]() -> Result { return WindowUsable() ? action(*window_) : fallback; });
}

std::string MainWindowControls::ButtonCaption() {
    return Read([](MainWindow& w) { return FromQString(w.StartStopButton()->text()); });
}

void MainWindowControls::SetButtonCaption(const std::string& caption) {
    Act([&](MainWindow& w) { w.StartStopButton()->setText(ToQString(caption)); });
}

std::int32_t MainWindowControls::TimerPeriod() {
    return Read([](MainWindow& w) { return w.PollTimer()->Period(); });
}

void MainWindowControls::SetTimerPeriod(std::int32_t periodMs) {
    Act([&](MainWindow& w) { w.PollTimer()->SetPeriod(periodMs); });
}

std::string MainWindowControls::IntervalText() {
    return Read([](MainWindow& w) { return FromQString(w.IntervalBox()->text()); });
}

std::string MainWindowControls::TimeoutText() {
    if (ProgramEnding()) {
        return {};
    }
    const std::lock_guard lock(timeoutMutex_);
    return timeoutText_;
}

void MainWindowControls::RemoveAllRows() {
    Act([](MainWindow& w) { w.ServerList()->clear(); });
}

int MainWindowControls::AddServerRow(const std::array<std::string, 3>& cells,
                                     std::shared_ptr<const SharedFigures> figures) {
    return Read(
        [&](MainWindow& w) {
            QTreeWidget* list = w.ServerList();
            PaintListAtFrameRate(*list);
            auto* row = new ServerRow(list, std::move(figures));
            row->setIcon(0, w.windowIcon());
            for (int column = 0; column < 3; ++column) {
                row->setText(column, ToQString(cells[static_cast<std::size_t>(column)]));
            }
            return list->topLevelItemCount() - 1;
        },
        -1);
}

// A poll adds a row every few dozen microseconds; repainting the list for each one would cost ten
// times the probe itself. The list still fills visibly, about sixty times a second.
void MainWindowControls::PaintListAtFrameRate(QTreeWidget& list) {
    constexpr int kFrameMs = 16;
    if (listRepaintPending_) {
        return;
    }
    listRepaintPending_ = true;
    list.setUpdatesEnabled(false);
    QTimer::singleShot(kFrameMs, &list, [this, &list] {
        listRepaintPending_ = false;
        list.setUpdatesEnabled(true);
    });
}

void MainWindowControls::AppendLog(const std::string& text) {
    Act([&](MainWindow& w) { w.LogBox()->AppendUtf8(ToDisplayUtf8(text)); });
}

bool MainWindowControls::WindowActive() {
    return Read([](MainWindow& w) { return w.isActiveWindow() && !w.isMinimized(); });
}

void MainWindowControls::Atomically(const std::function<void()>& step) {
    gateway_.Call([&] { step(); });
}

}  // namespace quorvel
