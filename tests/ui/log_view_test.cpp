/*
 * Drives a LogView through keys, mouse, wheel and its context menu, and compares what it selects,
 * copies and shows with a plain-text copy of what was appended. The fixture builds a fresh view
 * for each test, and AppendLines feeds it line by line while adding the same text to text_, so
 * offsets from OffsetOf index straight into text_. Tests that press keys call ShowFocused first,
 * so the view is shown, active and focused as it is in the program. Parameterised suites cover
 * wrapping at the box's width, mouse gestures and context-menu entries, and each row names its own
 * test case.
 */
#include "log/log_view.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// More than three chunks of lines as a month of offline servers writes them.
constexpr int kManyLines = 5000;

// The seconds field is i modulo 60 and i itself is appended, so every line is distinct: for i = 61
// the seconds read 1 and the line ends in 61. The ideographs take three UTF-8 bytes each, which is
// how a few thousand lines exceed several chunks.
QString OfflineLine(int i) {
    return QStringLiteral("2026年12月12日23时5分%1秒 一二三四五六七八九十  离线").arg(i % 60) + QString::number(i);
}

class LogViewTest : public testing::Test {
protected:
    // The view gets the same width and height as 编辑框2 in the main window, so wrapping and
    // scrolling meet the limits they meet in the program.
    void SetUp() override {
        view_ = std::make_unique<LogView>();
        view_->resize(327, 74);
    }

    // Appended one line at a time, as the poll does; also kept as plain text to compare with.
    void AppendLines(int count) {
        for (int i = 0; i < count; ++i) {
            // Each line carries its own line feed, so text_ ends with a break exactly as the
            // view's content does.
            const QString line = OfflineLine(i) + QLatin1Char('\n');
            view_->Append(line);
            text_ += line;
        }
    }

    // These are asserts, not expectations, because a window that never becomes active makes every
    // later key check fail for an unrelated reason. An ASSERT returns only from this helper, so
    // after a failure here the calling test still runs on.
    void ShowFocused() {
        view_->show();
        view_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view_.get()));
        view_->setFocus();
        ASSERT_TRUE(view_->hasFocus());
    }

    std::unique_ptr<LogView> view_;
    // Holds only what AppendLines gave the view; tests that call Append directly must not compare
    // against it.
    QString text_;
};

TEST_F(LogViewTest, ASelectionAcrossManyLinesAndChunksIsCopiedWholeWithLineFeeds) {
    AppendLines(kManyLines);
    // Measuring from the default position to End covers the whole content, which proves the data
    // crosses more than three chunk boundaries before anything is selected.
    ASSERT_GT(view_->Lines().TextUtf8Size({{}, view_->End()}), 3 * LogLines::kChunkBytes);
    ShowFocused();
    const LogView::Position from{10, 3};
    const LogView::Position to{kManyLines - 10, 7};
    view_->SetSelection(from, to);
    const qsizetype start = view_->OffsetOf(from);
    // The expected text is cut from text_ with the view's own offsets, so this checks that
    // SelectedText joins chunks without dropping or doubling text between from and to.
    const QString expected = text_.mid(start, view_->OffsetOf(to) - start);
    EXPECT_EQ(view_->SelectedText(), expected);

    // Clearing first gives the Ctrl+C check its meaning, since a clipboard that already held the
    // expected text would pass without any copy.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(view_.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
    // Lines are joined with a bare line feed, so no carriage return may reach the clipboard.
    EXPECT_FALSE(QGuiApplication::clipboard()->text().contains(QLatin1Char('\r')));
}

TEST_F(LogViewTest, CtrlShiftEndFromTheFirstChunkSelectsToTheEnd) {
    AppendLines(kManyLines);
    ShowFocused();
    view_->SetSelection({2, 0}, {2, 0});
    QTest::keyClick(view_.get(), Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view_->SelectedText(), text_.mid(view_->OffsetOf({2, 0})));
    EXPECT_EQ(view_->Caret(), view_->End());
    EXPECT_TRUE(view_->viewport()->rect().contains(view_->CaretRect()));
}

TEST_F(LogViewTest, CopyWithoutASelectionLeavesTheClipboardAlone) {
    AppendLines(3);
    ShowFocused();
    // A sentinel that must survive: with nothing selected, Ctrl+C must leave the clipboard alone.
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    QTest::keyClick(view_.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
}

TEST_F(LogViewTest, TheContentEndsWithABreakAndTheCaretOnTheEmptyLineAfterIt) {
    AppendLines(2);
    EXPECT_EQ(view_->toPlainText(), text_);
    // Two lines that each end in a line feed give three lines, the third empty after the last
    // break, and the caret rests at column 0 of that empty line.
    EXPECT_EQ(view_->Lines().LineCount(), 3u);
    EXPECT_EQ(view_->Caret(), (LogView::Position{2, 0}));
}

// A width or font change, and a jump from end to start, lay out what the screen shows and a margin,
// never the whole log.
TEST_F(LogViewTest, LayoutsAreBuiltOnlyForTheLinesInView) {
    // All 100000 lines are built as one UTF-8 string and handed over in a single AppendUtf8.
    std::string many;
    for (int i = 0; i < 100000; ++i) {
        many += OfflineLine(i).toStdString() + "\n";
    }
    view_->AppendUtf8(many);
    ShowFocused();
    QApplication::processEvents();
    constexpr long kBound = 200;  // a screenful of a few lines plus the margin on both sides
    // The changes run in turn, each on the state the one before it left. So the jump to the start
    // follows the resizes and the font change, and page down starts from the top.
    const std::vector<std::pair<const char*, std::function<void()>>> changes{
        {"narrower", [&] { view_->resize(200, 74); }},
        {"taller", [&] { view_->resize(200, 400); }},
        {"font",
         [&] {
             QFont font = view_->font();
             // pixelSize is -1 when the font's size was set in points, so the fallback sets 20
             // pixels; otherwise the font grows by 3 pixels.
             font.setPixelSize(font.pixelSize() > 0 ? font.pixelSize() + 3 : 20);
             view_->setFont(font);
         }},
        {"to the start", [&] { QTest::keyClick(view_.get(), Qt::Key_Home, Qt::ControlModifier); }},
        {"page down", [&] { QTest::keyClick(view_.get(), Qt::Key_PageDown); }},
        {"scroll bar to the middle", [&] { view_->verticalScrollBar()->setValue(50000); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        // Only layouts built during this one change and its forced repaint are counted, so earlier
        // work does not count against the bound.
        const long before = view_->LayoutsBuilt();
        change();
        QApplication::processEvents();
        view_->repaint();
        EXPECT_LE(view_->LayoutsBuilt() - before, kBound);
        // A cache that kept every layout it ever built would break this bound, even if each change
        // built only a few.
        EXPECT_LE(view_->LayoutsHeld(), static_cast<std::size_t>(kBound));
    }
}

// One row of the width test: the ideographs beyond the 20 that fit, the visual lines expected, and
// the column where End stops.
struct WidthRow {
    const char* name;
    int extraCharacters;  // beyond what fills the box's width exactly
    int visualLines;
    std::size_t endColumn;  // where End goes from the line's start
};

// Lets gtest print a row by its name in failure messages, instead of as raw bytes.
void PrintTo(const WidthRow& row, std::ostream* out) {
    *out << row.name;
}

class LogViewWidth : public LogViewTest, public testing::WithParamInterface<WidthRow> {};

// A line of ideographs as wide as the box stays one line; one ideograph more wraps it, and End then
// stops at the end of the first wrapped line, where Shift+End selects what that line shows.
TEST_P(LogViewWidth, ALineAsWideAsTheBoxAndOneCharacterWider) {
    ShowFocused();
    constexpr int kFits = 20;
    const QFontMetricsF metrics(view_->font());
    const QString full = QString(kFits, QChar(0x4E2D));
    // The width 20 ideographs need, rounded up to whole pixels.
    const int wanted = static_cast<int>(std::ceil(metrics.horizontalAdvance(full)));
    // The widget is resized by the difference between the wanted and the current text width; the
    // ASSERT that follows confirms that the text width moved one for one with it.
    view_->resize(view_->width() + wanted - view_->TextWidth(), 74);
    ASSERT_EQ(view_->TextWidth(), wanted);
    // This stops early for a font whose 21 ideographs reach wanted plus two line heights or more,
    // a font these rows were not written for.
    ASSERT_LT(metrics.horizontalAdvance(QString(kFits + 1, QChar(0x4E2D))), wanted + 2 * metrics.height())
        << "the font's ideographs are too wide for the row's meaning";

    const WidthRow& row = GetParam();
    const std::size_t length = kFits + row.extraCharacters;
    view_->Append(QString(static_cast<qsizetype>(length), QChar(0x4E2D)) + QStringLiteral("\nnext"));
    EXPECT_EQ(view_->VisualLineCount(0), row.visualLines);

    view_->SetSelection({0, 0}, {0, 0});
    QTest::keyClick(view_.get(), Qt::Key_End);
    // In both rows End stops at column 20: at the line's end when the line fits, and at the end of
    // the first visual line when it wraps.
    EXPECT_EQ(view_->Caret(), (LogView::Position{0, row.endColumn}));
    view_->SetSelection({0, 0}, {0, 0});
    QTest::keyClick(view_.get(), Qt::Key_End, Qt::ShiftModifier);
    // Shift+End from column 0 must select those same 20 ideographs, and no break.
    EXPECT_EQ(view_->SelectedText(), QString(static_cast<qsizetype>(row.endColumn), QChar(0x4E2D)));
}

// The name generator makes each row its own case, for example
// Rows/LogViewWidth.ALineAsWideAsTheBoxAndOneCharacterWider/OneCharacterWider.
INSTANTIATE_TEST_SUITE_P(Rows, LogViewWidth,
                         testing::Values(WidthRow{"ExactlyTheWidth", 0, 1, 20},
                                         WidthRow{"OneCharacterWider", 1, 2, 20}),
                         [](const auto& info) { return std::string(info.param.name); });

// Down goes to the next line on the screen, which may be the same log line wrapped.
TEST_F(LogViewTest, UpAndDownGoByTheWrappedLine) {
    ShowFocused();
    view_->Append(QString(200, QChar(0x4E2D)) + QStringLiteral("\nnext\n"));
    ASSERT_GT(view_->VisualLineCount(0), 2);
    view_->SetSelection({0, 0}, {0, 0});
    QTest::keyClick(view_.get(), Qt::Key_Down);
    EXPECT_EQ(view_->Caret().line, 0u);
    EXPECT_GT(view_->Caret().column, 0u);
    QTest::keyClick(view_.get(), Qt::Key_Up);
    // Up from the second visual line must land back on exactly column 0, not merely somewhere in
    // the first visual line.
    EXPECT_EQ(view_->Caret(), (LogView::Position{0, 0}));
}

TEST_F(LogViewTest, TheWheelScrollsWithoutMovingTheCaret) {
    AppendLines(50);
    ShowFocused();
    // Ctrl+Home puts both the caret and the scroll bar at the top, which is the starting point the
    // wheel is measured from.
    QTest::keyClick(view_.get(), Qt::Key_Home, Qt::ControlModifier);
    ASSERT_EQ(view_->verticalScrollBar()->value(), 0);
    const QPoint inside = view_->viewport()->rect().center();
    // An angle delta of -120 is one wheel notch toward the user, which scrolls down. The event
    // goes straight to the viewport, where a scroll area handles wheel events.
    QWheelEvent wheel(inside, view_->viewport()->mapToGlobal(inside), {}, {0, -120}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view_->viewport(), &wheel);
    EXPECT_GT(view_->verticalScrollBar()->value(), 0);
    // The caret stays at the start, so scrolling only moves the view.
    EXPECT_EQ(view_->Caret(), (LogView::Position{0, 0}));
}

struct MouseRow {
    const char* name;
    // act receives the view and a mapper from a text position to a point in the viewport.
    std::function<void(LogView&, std::function<QPoint(LogView::Position)>)> act;
    const char* selected;
};

void PrintTo(const MouseRow& row, std::ostream* out) {
    *out << row.name;
}

class LogViewMouse : public LogViewTest, public testing::WithParamInterface<MouseRow> {};

TEST_P(LogViewMouse, SelectsAsATextBoxDoes) {
    ShowFocused();
    view_->Append(QStringLiteral("第一行 alpha beta\n第二行 gamma\n"));
    // Maps a position to the left edge of its caret rectangle at mid-height, a point that falls at
    // the start of that character and inside its line.
    const auto at = [this](LogView::Position position) {
        const QRect caret = view_->RectOf(position);
        return QPoint(caret.left(), caret.center().y());
    };
    GetParam().act(*view_, at);
    EXPECT_EQ(view_->SelectedText(), QString::fromUtf8(GetParam().selected));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LogViewMouse,
    testing::Values(MouseRow{"DoubleClickSelectsAWord",
                             [](LogView& view, auto at) {
                                 // In "第一行 alpha beta", columns 0 to 2 are the ideographs, 3 is
                                 // the space and 4 to 8 are alpha, so column 6 lies inside alpha.
                                 QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, at({0, 6}));
                             },
                             "alpha"},
                    MouseRow{"TripleClickSelectsTheLine",
                             [](LogView& view, auto at) {
                                 // A double click followed by a click at the same point counts as
                                 // a triple click, which selects the whole log line with its
                                 // break.
                                 QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, at({0, 6}));
                                 QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at({0, 6}));
                             },
                             "第一行 alpha beta\n"},
                    MouseRow{"ShiftClickExtends",
                             [](LogView& view, auto at) {
                                 QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at({0, 4}));
                                 QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier, at({1, 3}));
                             },
                             "alpha beta\n第二行"},
                    MouseRow{"DragSelects",
                             [](LogView& view, auto at) {
                                 QTest::mousePress(view.viewport(), Qt::LeftButton, {}, at({0, 4}));
                                 QTest::mouseMove(view.viewport(), at({0, 9}));
                                 QTest::mouseMove(view.viewport(), at({1, 3}));
                                 QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, at({1, 3}));
                             },
                             "alpha beta\n第二行"}),
    [](const auto& info) { return std::string(info.param.name); });

// The menu a right click opens: its entries as Qt's own text boxes have them, each enabled only when it
// can act, and each doing what its key does.
struct ContextMenuRow {
    const char* name;
    bool selectFirstLine;
    const char* entryToTrigger;  // nullptr: the menu is closed without a choice
    bool copyEnabled;
    bool copiesFirstLine;  // the clipboard holds the first line once the menu is gone, else it is untouched
};

class LogViewContextMenu : public LogViewTest, public testing::WithParamInterface<ContextMenuRow> {
protected:
    struct Entry {
        QString text;
        bool enabled;
    };

    // Opens the menu with a right click and, while it is up, reads its entries and triggers the one
    // named (matched without its mnemonic).
    std::vector<Entry> OpenMenuAndChoose(const char* entryToTrigger) {
        std::vector<Entry> entries;
        // The menu runs its own event loop inside sendEvent, so the inspection has to be queued
        // beforehand. The zero-delay timer fires from within that loop while the menu is the
        // active popup.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // With no popup up, entries stays empty and the caller's size check fails.
            if (menu == nullptr) {
                return;
            }
            for (QAction* action : menu->actions()) {
                if (action->isSeparator()) {
                    continue;
                }
                // Mnemonic ampersands are stripped so that "&Copy" compares equal to "Copy".
                const QString text = QString(action->text()).remove(QLatin1Char('&'));
                entries.push_back({text, action->isEnabled()});
                if (entryToTrigger != nullptr && text == QString::fromUtf8(entryToTrigger)) {
                    action->trigger();
                }
            }
            // Closing the menu ends its loop, which lets sendEvent below return.
            menu->close();
        });
        const QPoint at(20, 10);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view_->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view_->viewport(), &event);
        // entries is already filled here because the timer's lambda ran while sendEvent blocked.
        // That is also the only reason its capture by reference is still valid.
        return entries;
    }
};

TEST_P(LogViewContextMenu, OffersCopyAndSelectAll) {
    const ContextMenuRow& row = GetParam();
    AppendLines(3);
    ShowFocused();
    if (row.selectFirstLine) {
        view_->SetSelection({0, 0}, {1, 0});
    }
    // Primed so that only a triggered Copy with a selection can change the clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));

    const std::vector<Entry> entries = OpenMenuAndChoose(row.entryToTrigger);

    // Exactly two entries once separators are skipped: Copy, then Select All.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, QStringLiteral("Copy"));
    // In the Select All row, Copy reads as disabled because its state was recorded before Select
    // All fired later in the same loop.
    EXPECT_EQ(entries[0].enabled, row.copyEnabled);
    EXPECT_EQ(entries[1].text, QStringLiteral("Select All"));
    EXPECT_TRUE(entries[1].enabled);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              row.copiesFirstLine ? OfflineLine(0) + QLatin1Char('\n') : QStringLiteral("kept"));
    // Only the Select All row checks the selection, which must then cover everything appended.
    if (row.entryToTrigger != nullptr && QString::fromUtf8(row.entryToTrigger) == QStringLiteral("Select All")) {
        EXPECT_EQ(view_->SelectedText(), text_);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, LogViewContextMenu,
                         testing::Values(ContextMenuRow{"NothingSelected", false, nullptr, false, false},
                                         ContextMenuRow{"CopyTheSelection", true, "Copy", true, true},
                                         ContextMenuRow{"SelectAllThenNothingCopied", false, "Select All", false,
                                                        false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
