/*
 * Checks that LogView's accessible text interface answers like a plain string holding the same
 * text, even across several store chunks. One shared view gets 3000 lines, built once by Log()
 * alongside a QString copy. Each parameterised row asks the interface a question and asks that
 * string the same question. A separate test installs a notifier and checks that each Append gives
 * one TextInserted event at the old end of the text.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "log/log_view.h"

namespace quorvel {
namespace {

// Lines long enough that a few thousand of them fill several chunks of the store.
QString Line(int i) {
    return QStringLiteral("第%1行 一二三四五六七八九十  离线").arg(i);
}

// This is enough that the stored text passes two chunks, which each row asserts before it
// compares.
constexpr int kLines = 3000;

// These are at file level so that RecordUpdate can fill them from a lambda that captures nothing.
std::vector<QAccessible::Event> seenTypes;  // what the bridge would have been told
std::vector<int> seenPositions;

void RecordUpdate(QAccessibleEvent* event) {
    seenTypes.push_back(event->type());
    if (event->type() == QAccessible::TextInserted) {
        // A position is read only for TextInserted, the one type whose positions the event test
        // checks.
        seenPositions.push_back(static_cast<QAccessibleTextInsertEvent*>(event)->changePosition());
    }
}

// The log as a screen reader reads it over the bridge: the text interface of the accessible box. One
// log for every case, made at the first; Qt deletes it with the application.
struct SharedLog {
    // The view is never deleted here, so one view with its text serves every test in the run.
    LogView* view = new LogView;
    QString text;

    SharedLog() {
        view->setAccessibleName(QStringLiteral("离线日志"));
        for (int i = 0; i < kLines; ++i) {
            const QString line = Line(i) + QLatin1Char('\n');
            view->Append(line);
            // text grows in step with the view, so it is the plain string that every row compares
            // against.
            text += line;
        }
    }
};

// The function-local static builds the log on first use and then returns that same log to every
// caller.
SharedLog& Log() {
    static SharedLog log;
    return log;
}

// Qt is asked for the view's interface on each call rather than the test keeping a pointer to it.
QAccessibleTextInterface* Text() {
    return QAccessible::queryAccessibleInterface(Log().view)->textInterface();
}

int OffsetOfLine(int line) {
    return static_cast<int>(Log().text.indexOf(Line(line) + QLatin1Char('\n')));
}

class LogViewAccessibility : public testing::Test {
protected:
    void SetUp() override {
        view_ = Log().view;
        text_ = Log().text;
    }

    LogView* view_ = nullptr;
    QString text_;
};

TEST_F(LogViewAccessibility, IsNamedMultiLineReadOnlyText) {
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(view_);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->role(), QAccessible::EditableText);
    EXPECT_EQ(box->text(QAccessible::Name), QStringLiteral("离线日志"));
    EXPECT_TRUE(box->state().multiLine);
    EXPECT_TRUE(box->state().readOnly);
    ASSERT_NE(box->textInterface(), nullptr);
}

struct TextRow {
    const char* name;
    std::function<QString()> actual;
    std::function<QString()> expected;
};

void PrintTo(const TextRow& row, std::ostream* out) {
    *out << row.name;
}

class LogViewTextInterface : public LogViewAccessibility, public testing::WithParamInterface<TextRow> {};

TEST_P(LogViewTextInterface, AnswersAsThePlainTextWould) {
    // This guards the premise: with fewer than two chunks of UTF-8, the rows that cross chunks
    // would prove nothing.
    ASSERT_GT(view_->Lines().TextUtf8Size({{}, view_->End()}), 2 * LogLines::kChunkBytes);
    // Both sides are QStrings, so a mismatch prints the text itself; numeric answers go through
    // QString::number.
    EXPECT_EQ(GetParam().actual(), GetParam().expected());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LogViewTextInterface,
    testing::Values(
        TextRow{"CharacterCount", [] { return QString::number(Text()->characterCount()); },
                [] { return QString::number(Log().text.size()); }},
        TextRow{"TextAcrossLines", [] { return Text()->text(OffsetOfLine(5) + 2, OffsetOfLine(7) + 3); },
                [] { return Log().text.mid(OffsetOfLine(5) + 2, OffsetOfLine(7) + 3 - OffsetOfLine(5) - 2); }},
        TextRow{"TextAcrossChunks", [] { return Text()->text(OffsetOfLine(100), OffsetOfLine(2900)); },
                [] { return Log().text.mid(OffsetOfLine(100), OffsetOfLine(2900) - OffsetOfLine(100)); }},
        TextRow{"LineAtAnOffsetInALaterChunk",
                [] {
                    int start = 0;
                    int end = 0;
                    const QString line =
                        Text()->textAtOffset(OffsetOfLine(2500) + 4, QAccessible::LineBoundary, &start, &end);
                    return QStringLiteral("%1 %2 %3").arg(start).arg(end).arg(line);
                },
                [] {
                    const int start = OffsetOfLine(2500);
                    const QString line = Line(2500) + QLatin1Char('\n');
                    return QStringLiteral("%1 %2 %3").arg(start).arg(start + line.size()).arg(line);
                }},
        TextRow{"LineBeforeAndAfter",
                [] {
                    int start = 0;
                    int end = 0;
                    const int offset = OffsetOfLine(1000) + 1;
                    return Text()->textBeforeOffset(offset, QAccessible::LineBoundary, &start, &end) +
                           Text()->textAfterOffset(offset, QAccessible::LineBoundary, &start, &end);
                },
                [] { return Line(999) + QLatin1Char('\n') + Line(1001) + QLatin1Char('\n'); }},
        TextRow{"CharacterAtAnOffset",
                [] {
                    int start = 0;
                    int end = 0;
                    return Text()->textAtOffset(OffsetOfLine(1234) + 1, QAccessible::CharBoundary, &start, &end);
                },
                [] { return QStringLiteral("1"); }},
        TextRow{"CaretAfterAnAppendIsAtTheEnd", [] { return QString::number(Text()->cursorPosition()); },
                [] { return QString::number(Log().text.size()); }},
        TextRow{"SelectionSetThroughTheInterface",
                [] {
                    Text()->setSelection(0, OffsetOfLine(10) + 2, OffsetOfLine(2990));
                    int start = 0;
                    int end = 0;
                    Text()->selection(0, &start, &end);
                    const QString answer = QStringLiteral("%1 %2 %3 %4")
                                               .arg(Text()->selectionCount())
                                               .arg(start)
                                               .arg(end)
                                               .arg(Log().view->SelectedText() == Log().text.mid(start, end - start));
                    // The selection is collapsed at the end again, so the shared view is not left
                    // with a selection for other tests.
                    Log().view->SetSelection(Log().view->End(), Log().view->End());
                    return answer;
                },
                [] { return QStringLiteral("1 %1 %2 1").arg(OffsetOfLine(10) + 2).arg(OffsetOfLine(2990)); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A reader that follows the log hears of each new line once, at the offset where it went in.
TEST(LogViewAccessibilityEvents, EachAppendIsOneInsertEvent) {
    LogView view;
    view.Append(QStringLiteral("第一行\n"));
    // The notifier is installed after the first Append, and the shared lists are cleared, so only
    // the two appends below are counted.
    view.SetAccessibilityNotifier([](QAccessibleEvent& event) { RecordUpdate(&event); });
    seenTypes.clear();
    seenPositions.clear();
    const int before = QAccessible::queryAccessibleInterface(&view)->textInterface()->characterCount();
    view.Append(QStringLiteral("新的一行\n"));
    view.Append(QStringLiteral("再一行\n"));
    EXPECT_EQ(std::count(seenTypes.begin(), seenTypes.end(), QAccessible::TextInserted), 2);
    // Each position is the character count before its append: 新的一行 is four characters plus LF, so
    // the second insert lands at before + 5.
    EXPECT_EQ(seenPositions, (std::vector<int>{before, before + 5}));
}

}  // namespace
}  // namespace quorvel
