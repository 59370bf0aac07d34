/*
 * Checks MainWindowControls, the bridge through which a worker thread reads and changes the main
 * window's widgets by way of a GuiGateway. OnWorker runs a call on its own thread while the GUI
 * thread keeps handling events, so work handed to the GUI thread gets done and the call can
 * return. Text crosses the bridge as the bytes Utf8ToGbk produces and shows in the window as Qt
 * text. The tests cover the caption, the timer period, server rows with optional figures for
 * tooltips and accessibility, log appends and atomic steps, and what happens once the window or
 * one of its boxes is deleted.
 */
#include "ui/main_window_controls.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>
#include <functional>
#include <future>
#include <thread>

#include "common/gbk.h"
#include "log/log_view.h"
#include "monitor/server_figures.h"
#include "ui/main_window.h"
#include "ui/period_timer.h"
#include "ui/qt_text.h"

namespace quorvel {
namespace {

// Runs work on a worker thread while the GUI thread keeps its event loop turning, as in the program.
template <class Work>
auto OnWorker(Work work) {
    // std::launch::async forces a new thread, so the work never runs deferred on the GUI thread
    // itself, where the cross-thread path would go untested.
    auto result = std::async(std::launch::async, std::move(work));
    // Each pass polls with a zero wait and gives the event loop at most 5 ms, so the GUI thread
    // keeps serving the worker while it waits.
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // get returns the work's result, or rethrows on the GUI thread any exception the work threw.
    return result.get();
}

class MainWindowControlsTest : public testing::Test {
protected:
    // Members are built in declaration order: gateway_, then window_, then controls_, which needs
    // both. Holding the window in a QPointer lets a test delete it while the fixture still sees
    // the pointer turn null.
    MainWindowControlsTest() : window_(new MainWindow({})), controls_(gateway_, window_) {}
    // Deleting a null pointer does nothing, so this also holds for tests that have already deleted
    // the window.
    ~MainWindowControlsTest() override { delete window_.data(); }

    GuiGateway gateway_;
    QPointer<MainWindow> window_;
    MainWindowControls controls_;
};

TEST_F(MainWindowControlsTest, WorkerReadsAndWritesEveryControlThroughTheGuiThread) {
    const std::string gbkName = Utf8ToGbk("网关一");
    const int row = OnWorker([&] {
        // The defaults the worker reads are the initial caption and the boxes' initial texts, 30
        // and 300.
        EXPECT_EQ(controls_.ButtonCaption(), Utf8ToGbk("开始"));
        EXPECT_EQ(controls_.IntervalText(), "30");
        EXPECT_EQ(controls_.TimeoutText(), "300");
        controls_.SetButtonCaption(Utf8ToGbk("停止"));
        controls_.SetTimerPeriod(3000);
        // The period just written is read back through the same bridge before the worker returns.
        EXPECT_EQ(controls_.TimerPeriod(), 3000);
        return controls_.AddServerRow({gbkName, Utf8ToGbk("在线"), "0 ms"}, nullptr);
    });
    // The first row gets index 0. After the worker finishes, the widgets are read directly on the
    // GUI thread to confirm each change landed.
    EXPECT_EQ(row, 0);
    EXPECT_EQ(window_->StartStopButton()->text(), QStringLiteral("停止"));
    EXPECT_EQ(window_->PollTimer()->Period(), 3000);
    QTreeWidgetItem* item = window_->ServerList()->topLevelItem(0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(0), QStringLiteral("网关一"));
    EXPECT_EQ(item->text(1), QStringLiteral("在线"));
    EXPECT_EQ(item->text(2), QStringLiteral("0 ms"));
    // A row added without figures still gets an icon in its first column.
    EXPECT_FALSE(item->icon(0).isNull());
    // Clearing the rows also goes through the worker, and the list is then empty.
    OnWorker([&] { controls_.RemoveAllRows(); });
    EXPECT_EQ(window_->ServerList()->topLevelItemCount(), 0);
}

TEST_F(MainWindowControlsTest, RowsGetConsecutiveIndexes) {
    const std::vector<int> indexes = OnWorker([&] {
        std::vector<int> seen;
        for (int i = 0; i < 5; ++i) {
            // Five rows added in one worker call come back numbered 0 to 4, with no gaps.
            seen.push_back(controls_.AddServerRow({"s", "", ""}, nullptr));
        }
        return seen;
    });
    EXPECT_EQ(indexes, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(MainWindowControlsTest, AppendGoesToTheEndDropsTheSelectionAndShowsTheNewestLine) {
    window_->show();
    LogView* log = window_->LogBox();
    // These thirty lines are appended on the GUI thread. Then a selection and a scroll to the top
    // are set, which the worker's append must undo: the selection, the caret position and the
    // scroll.
    for (int i = 0; i < 30; ++i) {
        controls_.AppendLog("line " + std::to_string(i) + "\r\n");
    }
    log->SetSelection({0, 0}, {0, 5});  // the first word
    ASSERT_TRUE(log->HasSelection());
    log->verticalScrollBar()->setValue(0);

    OnWorker([&] { controls_.AppendLog(Utf8ToGbk("2016年3月26日 web1  离线\r\n")); });

    EXPECT_FALSE(log->HasSelection());
    EXPECT_EQ(log->Caret(), log->End());
    EXPECT_GT(log->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(log->viewport()->rect().contains(log->CaretRect()));
    // One CR LF is one line break, not two.
    EXPECT_TRUE(log->toPlainText().endsWith(QStringLiteral("line 29\n2016年3月26日 web1  离线\n")));
    // Thirty lines plus one, each ending in CR LF, give 31 breaks and so 32 lines, counting the
    // empty one after the last break.
    EXPECT_EQ(log->Lines().LineCount(), 32);
}

TEST_F(MainWindowControlsTest, AtomicStepRunsNestedCallsDirectlyOnTheGuiThread) {
    const bool sawGuiThread = OnWorker([&] {
        bool onGui = false;
        // The step runs on the GUI thread, and the calls nested inside it run there directly. The
        // button ends up showing the interval box's text, 30.
        controls_.Atomically([&] {
            onGui = QThread::currentThread() == qApp->thread();
            controls_.SetButtonCaption(controls_.IntervalText());
        });
        return onGui;
    });
    EXPECT_TRUE(sawGuiThread);
    EXPECT_EQ(window_->StartStopButton()->text(), QStringLiteral("30"));
}

TEST_F(MainWindowControlsTest, OnceTheWindowIsGoneCallsDoNothingAndReadsAreEmpty) {
    // From here on every read returns an empty value (0 for the period, -1 for a row index) and
    // every write has no effect; the test passes by getting through all of them.
    delete window_.data();
    OnWorker([&] {
        EXPECT_EQ(controls_.ButtonCaption(), "");
        EXPECT_EQ(controls_.TimeoutText(), "");
        EXPECT_EQ(controls_.TimerPeriod(), 0);
        EXPECT_EQ(controls_.AddServerRow({"x", "y", "z"}, nullptr), -1);
        controls_.SetTimerPeriod(10);
        controls_.AppendLog("x\r\n");
        controls_.RemoveAllRows();
        return 0;
    });
}

// Every way 编辑框3 can change on the GUI thread: a worker's next read must give what the box holds
// then, as a read on the GUI thread would.
struct TimeoutEdit {
    const char* name;
    std::function<void(QLineEdit&)> edit;
    // The box's text after the edit, checked on the GUI thread before the worker reads it.
    QString expected;
};

class TimeoutBoxChange : public MainWindowControlsTest, public testing::WithParamInterface<TimeoutEdit> {};

TEST_P(TimeoutBoxChange, TheWorkersNextReadSeesIt) {
    window_->show();
    QLineEdit* box = window_->TimeoutBox();
    box->setFocus();
    // This first read fixes the starting value 300 before the edit, so a value remembered from it
    // would show up as a mismatch on the second read.
    ASSERT_EQ(OnWorker([&] { return controls_.TimeoutText(); }), "300");
    GetParam().edit(*box);
    ASSERT_EQ(box->text(), GetParam().expected);
    // The expectation is converted with FromQString, so both sides are compared in the form the
    // controls give the worker.
    EXPECT_EQ(OnWorker([&] { return controls_.TimeoutText(); }), FromQString(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(EveryEdit, TimeoutBoxChange,
                         testing::Values(TimeoutEdit{"SetText",
                                                     [](QLineEdit& box) { box.setText(QStringLiteral("５０ms")); },
                                                     QStringLiteral("５０ms")},
                                         TimeoutEdit{"Typing",
                                                     [](QLineEdit& box) {
                                                         // end(false) moves the cursor to the end without
                                                         // selecting, so typing 0 appends: 300 becomes 3000.
                                                         box.end(false);
                                                         QTest::keyClicks(&box, QStringLiteral("0"));
                                                     },
                                                     QStringLiteral("3000")},
                                         TimeoutEdit{"Backspace",
                                                     [](QLineEdit& box) {
                                                         box.end(false);
                                                         // Backspace at the end removes the last digit: 300
                                                         // becomes 30.
                                                         QTest::keyClick(&box, Qt::Key_Backspace);
                                                     },
                                                     QStringLiteral("30")},
                                         TimeoutEdit{"Clear", [](QLineEdit& box) { box.clear(); }, QString()},
                                         TimeoutEdit{"Undo",
                                                     [](QLineEdit& box) {
                                                         box.end(false);
                                                         QTest::keyClicks(&box, QStringLiteral("7"));
                                                         // Undo takes back the typed 7, so the box returns to
                                                         // 300.
                                                         box.undo();
                                                     },
                                                     QStringLiteral("300")},
                                         TimeoutEdit{"InsertOverSelection",
                                                     [](QLineEdit& box) {
                                                         box.selectAll();
                                                         // Inserting over a full selection replaces the whole
                                                         // text.
                                                         box.insert(QStringLiteral("超时"));
                                                     },
                                                     QStringLiteral("超时")}),
                         [](const testing::TestParamInfo<TimeoutEdit>& info) { return std::string(info.param.name); });

TEST_F(MainWindowControlsTest, TheTimeoutReadIsEmptyOnceTheBoxIsGone) {
    // Only the box is deleted and the window lives on, yet the worker's read must still come back
    // empty.
    delete window_->TimeoutBox();
    EXPECT_EQ(OnWorker([&] { return controls_.TimeoutText(); }), "");
}

// A row tells its server's figures as the tooltip of every cell and as every cell's accessible
// description, which is what a screen reader gets for a cell over AT-SPI. The text is read from the
// figures when asked for, so a later probe of the same server shows at once.
TEST_F(MainWindowControlsTest, ARowShowsItsFiguresAsTooltipAndAccessibleDescription) {
    struct FixedClock final : LocalClock {
        // A fixed clock makes the "offline since" line of the tooltip come out the same on every
        // run.
        LocalDateTime Now() override { return {2016, 3, 26, 14, 5, 7}; }
    } clock;
    auto figures = std::make_shared<SharedFigures>();
    // A reply of 7 and a loss recorded as -1 give 2 sent, 1 reply, 1 lost and 50% loss, with every
    // round-trip figure at 7.
    figures->Record(7, clock);
    figures->Record(-1, clock);
    OnWorker([&] {
        (void)controls_.AddServerRow({"plain", Utf8ToGbk("在线"), "1 ms"}, nullptr);
        return controls_.AddServerRow({Utf8ToGbk("网关"), Utf8ToGbk("离线"), "-1 ms"}, figures);
    });
    const QString expected = QStringLiteral(
        "开始以来发送 2，应答 1，丢失 1，丢包率 50%\n"
        "往返时间：最小 7 ms，平均 7 ms，最大 7 ms，最近 7 ms\n"
        "自2016年3月26日14时5分7秒起离线");
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    QTreeWidget* list = window_->ServerList();
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->tableInterface(), nullptr);
    // Each of the three cells in row 1 must carry the same figures, both as its accessible
    // description and as its tooltip.
    for (int column = 0; column < 3; ++column) {
        SCOPED_TRACE(column);
        QAccessibleInterface* cell = table->tableInterface()->cellAt(1, column);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->text(QAccessible::Description), expected);
        EXPECT_EQ(cell->text(QAccessible::Name),
                  list->topLevelItem(1)->text(column));  // the cell still reads as before

        const QRect rect = list->visualRect(list->model()->index(1, column));
        // A ToolTip help event at the cell's centre is what a hover sends, and QToolTip::text
        // reports what was shown.
        QHelpEvent hover(QEvent::ToolTip, rect.center(), list->viewport()->mapToGlobal(rect.center()));
        QApplication::sendEvent(list->viewport(), &hover);
        EXPECT_EQ(QToolTip::text(), expected);
        // Hiding the tooltip means the next column's check cannot pass on this column's leftover
        // tooltip.
        QToolTip::hideText();

        QAccessibleInterface* plain = table->tableInterface()->cellAt(0, column);
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(plain->text(QAccessible::Description), QString());  // a row without figures tells none
    }
    // A third probe, recorded after the rows exist, shows at once as 3 sent, 2 replies and 1 lost,
    // so the text is read from the figures at each request.
    figures->Record(3, clock);
    EXPECT_TRUE(list->model()
                    ->index(1, 0)
                    .data(Qt::ToolTipRole)
                    .toString()
                    .startsWith(QStringLiteral("开始以来发送 3，应答 2，丢失 1，")));
}

TEST_F(MainWindowControlsTest, TheWindowIsActiveOnlyWhileNoOtherWindowIs) {
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    EXPECT_TRUE(OnWorker([&] { return controls_.WindowActive(); }));

    // A second top-level window taking activation must make the worker's read come back false.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_FALSE(OnWorker([&] { return controls_.WindowActive(); }));
}

TEST_F(MainWindowControlsTest, InvalidBytesReachTheWindowAsReplacementCharacters) {
    // Some of the bytes in this name do not form valid text. The row must still show the valid
    // part and at least one U+FFFD replacement character.
    OnWorker([&] { return controls_.AddServerRow({std::string("\xFF\x80", 2) + "ok\xB0", "", ""}, nullptr); });
    const QString shown = window_->ServerList()->topLevelItem(0)->text(0);
    EXPECT_TRUE(shown.contains(QStringLiteral("ok")));
    EXPECT_TRUE(shown.contains(QChar(0xFFFD)));
}

}  // namespace
}  // namespace quorvel
