/*
 * Checks the main window as it is built: each control's object name, class, geometry, stacking
 * order and initial text; the window's title, size, flags and icon; and how it reacts to Tab,
 * Enter, Escape, clicks and resizing. WindowFixture builds the window with handlers that only
 * count clicks and created events, so a test can see whether input reached them.
 * ShownWindowProperty reruns a list of visual checks on a shown window under a large application
 * font and a dark palette, and restores both afterwards. Pixel helpers grab a control and report
 * edge colours, colour counts and the most common colour. Two tests need a process state of their
 * own: one reruns this executable under a two-screen offscreen platform, and one reads its own
 * memory map.
 */
#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QTreeWidget>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "log/log_view.h"
#include "ui/period_timer.h"

namespace quorvel {
namespace {

template <class Widget>
Widget* Find(const MainWindow& window, const char* name) {
    // Only direct children of the window are searched, so a same-named widget further down is
    // never returned. The result is null when either the name or the type does not match.
    return window.findChild<Widget*>(QString::fromUtf8(name), Qt::FindDirectChildrenOnly);
}

// The window as the program builds it; the GUI thread's handlers only count what reaches them.
template <class Base>
class WindowFixture : public Base {
protected:
    void SetUp() override {
        // The handlers are filled in before the window is built, because they are passed to its
        // constructor.
        handlers_.buttonClicked = [this] { ++clicks_; };
        handlers_.created = [this] { ++createdEvents_; };
        window_ = std::make_unique<MainWindow>(handlers_);
        // Cleared so that closing the window never deletes an object the unique_ptr still owns.
        window_->setAttribute(Qt::WA_DeleteOnClose, false);
    }

    void ShowAndActivate() {
        window_->show();
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }

    MainWindow::Handlers handlers_;
    int clicks_ = 0;
    int createdEvents_ = 0;
    std::unique_ptr<MainWindow> window_;
};

using MainWindowTest = WindowFixture<testing::Test>;

struct ControlRow {
    const char* name;
    const char* className;
    // The rectangle the control is stored with: x, y, width, height in window coordinates.
    QRect stored;
    const char* initialText;  // nullptr: the control has no text
    bool mayGrowTaller;       // one-line edit boxes grow to fit an ideograph
    int widenLimit = 0;       // a label may widen to its caption up to here, where its neighbour begins
};

TEST_F(MainWindowTest, EveryControlHasItsNameKindPlaceAndInitialText) {
    // Listed in stacking order, topmost first, the same order
    // ControlsAreStackedInStoredOrderFirstOnTop expects.
    const ControlRow rows[] = {
        {"透明标签3", "QLabel", {72, 10, 16, 11}, "ms", false, 217},
        {"透明标签2", "QLabel", {14, 9, 22, 15}, "超时", false, 42},
        {"编辑框3", "QLineEdit", {42, 8, 25, 16}, "300", true},
        {"编辑框2", "quorvel::LogView", {9, 226, 327, 74}, "", false},
        {"透明标签1", "QLabel", {240, 8, 30, 16}, "秒/次", false, 276},
        {"编辑框1", "QLineEdit", {217, 9, 19, 15}, "30", true},
        {"按钮1", "QPushButton", {276, 4, 45, 24}, "开始", false},
        {"超级列表框1", "QTreeWidget", {9, 32, 327, 192}, nullptr, false},
    };
    for (const ControlRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto* control = Find<QWidget>(*window_, row.name);
        ASSERT_NE(control, nullptr);
        EXPECT_STREQ(control->metaObject()->className(), row.className);
        const QRect actual = control->geometry();
        EXPECT_EQ(actual.topLeft(), row.stored.topLeft());
        // A label may be wider than stored, but its right edge stays left of its neighbour. For
        // 透明标签2 at x 14, the width is at least 22 and right() at most 41, since right() is x +
        // width - 1 and 编辑框3 starts at 42.
        if (row.widenLimit > 0) {
            EXPECT_GE(actual.width(), row.stored.width());
            EXPECT_LE(actual.right(), row.widenLimit - 1);
        } else {
            EXPECT_EQ(actual.width(), row.stored.width());
        }
        // A one-line box keeps its stored top-left corner and may only grow downward, at least to
        // the font's line height.
        if (row.mayGrowTaller) {
            EXPECT_GE(actual.height(), row.stored.height());
            EXPECT_GE(actual.height(), control->fontMetrics().height());
        } else {
            EXPECT_EQ(actual.height(), row.stored.height());
        }
        EXPECT_TRUE(control->isEnabled());
        QString text;
        if (auto* label = qobject_cast<QLabel*>(control)) {
            text = label->text();
        } else if (auto* line = qobject_cast<QLineEdit*>(control)) {
            text = line->text();
            // A fresh edit box shows its text from the start, with nothing selected.
            EXPECT_EQ(line->cursorPosition(), 0);
            EXPECT_FALSE(line->hasSelectedText());
        } else if (auto* box = qobject_cast<LogView*>(control)) {
            text = box->toPlainText();
        } else if (auto* button = qobject_cast<QPushButton*>(control)) {
            text = button->text();
        }
        if (row.initialText) {
            EXPECT_EQ(text, QString::fromUtf8(row.initialText));
        }
    }
}

TEST_F(MainWindowTest, ControlsAreStackedInStoredOrderFirstOnTop) {
    const QStringList expectedTopFirst{"透明标签3", "透明标签2", "编辑框3", "编辑框2",
                                       "透明标签1", "编辑框1",   "按钮1",   "超级列表框1"};
    QStringList topFirst;
    for (QObject* child : window_->children()) {  // Qt keeps siblings bottom first
        if (child->isWidgetType()) {
            // Prepending turns Qt's bottom-first order into top-first; children that are not
            // widgets are skipped.
            topFirst.prepend(child->objectName());
        }
    }
    EXPECT_EQ(topFirst, expectedTopFirst);
}

TEST_F(MainWindowTest, WindowHasCaptionClientSizeAndOnlyACloseBox) {
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("Quorvel - Larkmere"));
    // size() excludes the frame, so this client size holds whatever the window decoration is.
    EXPECT_EQ(window_->size(), QSize(343, 309));
    const Qt::WindowFlags flags = window_->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowStaysOnTopHint);
    // An icon with no 32 by 32 image may return a smaller pixmap, which fails this check.
    EXPECT_EQ(window_->windowIcon().pixmap(32, 32).size(), QSize(32, 32));
    EXPECT_EQ(window_->parentWidget(), nullptr);
}

// The rows fit an outer frame of 351 by 336: for 1280 by 1024, (1280 - 351) / 2 = 464 and (1024 -
// 336) / 2 = 344. The result is then added to the screen's origin.
TEST(CentredFramePosition, TruncatesLikeIntegerDivisionFromTheScreensTopLeftCorner) {
    const struct {
        QRect screen;
        QPoint frame;
    } rows[] = {
        {{0, 0, 1280, 1024}, {464, 344}},
        {{0, 0, 1920, 1080}, {784, 372}},
        {{0, 0, 1000, 801}, {324, 232}},  // odd remainders are dropped
        {{0, 0, 351, 336}, {0, 0}},
        {{0, 0, 300, 200}, {-25, -68}},  // smaller than the window: partly off screen, truncated toward zero
        // A primary screen that is not the leftmost or topmost of the desktop.
        {{1920, 0, 1280, 1024}, {2384, 344}},
        {{-1280, 200, 1280, 1024}, {-816, 544}},
        {{-1281, 201, 1000, 801}, {-957, 433}},  // the division ignores the origin, so its odd part stays
        {{-1280, 200, 300, 200}, {-1305, 132}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(MainWindow::CentredFramePosition(row.screen), row.frame)
            << row.screen.x() << "," << row.screen.y() << " " << row.screen.width() << "x" << row.screen.height();
    }
}

// A desktop of two screens whose primary screen lies right of the other one. Qt's offscreen platform
// takes its screens from a file named when the application starts, so the check runs in a child
// process of this test program; the first screen listed becomes the primary one.
constexpr char kTwoScreensVariable[] = "QUORVEL_TWO_SCREEN_DESKTOP";
// Matches the first screen listed in the JSON below, which the offscreen platform takes as
// primary.
const QRect kPrimaryRightOfTheOther(1920, 0, 1280, 1024);

TEST(CentredFramePosition, WindowOpensOnAPrimaryScreenAwayFromTheOrigin) {
    // The variable is set only in the child process, so this branch makes the real checks there.
    // The parent takes the path below and only launches the child.
    if (qEnvironmentVariableIsSet(kTwoScreensVariable)) {
        ASSERT_EQ(QGuiApplication::screens().size(), 2);
        ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), kPrimaryRightOfTheOther);
        MainWindow window({});
        // Centred on the primary screen: 1920 + 464 across and 344 down, as in the row for {1920,
        // 0, 1280, 1024} above.
        EXPECT_EQ(window.pos(), QPoint(1920 + 464, 344)) << "at " << window.x() << "," << window.y();
        window.show();
        EXPECT_EQ(window.screen()->name().toStdString(), "a-primary");
        return;
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"screens": [
        {"name": "a-primary", "x": 1920, "y": 0, "width": 1280, "height": 1024},
        {"name": "b-left", "x": 0, "y": 0, "width": 1920, "height": 1080}]})");
    file.close();

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kTwoScreensVariable), QStringLiteral("1"));
    // QT_QPA_PLATFORM is read when the application starts, which is why the screen file can only
    // take effect in a new process.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    // The filter limits the child to this one test, so its summary must report exactly one passed
    // test.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=%1.%2")
                     .arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()))});
    // -1 waits without a time limit.
    ASSERT_TRUE(child.waitForFinished(-1));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    // The child's merged output is attached, so its own failures show in the parent's log.
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test."))) << output.toStdString();
}

TEST_F(MainWindowTest, ServerListIsAReportWithThreeFixedColumnsAndNoRows) {
    auto* list = Find<QTreeWidget>(*window_, "超级列表框1");
    ASSERT_NE(list, nullptr);
    // The column count is asserted because the loop below indexes three header texts.
    ASSERT_EQ(list->columnCount(), 3);
    const QStringList titles{"项目", "状态", "速度"};
    for (int column = 0; column < 3; ++column) {
        EXPECT_EQ(list->headerItem()->text(column), titles[column]);  // their widths: ShownWindowProperty
    }
    EXPECT_EQ(list->topLevelItemCount(), 0);
    EXPECT_FALSE(list->header()->sectionsClickable());
    EXPECT_FALSE(list->header()->sectionsMovable());
    EXPECT_FALSE(list->isSortingEnabled());
    // Single selection by rows: clicking one cell selects its row and drops any other.
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list->iconSize(), QSize(32, 32));
}

TEST_F(MainWindowTest, ClickingARowSelectsThatWholeRowOnly) {
    ShowAndActivate();
    auto* list = Find<QTreeWidget>(*window_, "超级列表框1");
    for (const char* name : {"a", "b", "c"}) {
        auto* item = new QTreeWidgetItem(list, {name, "x", "y"});
        // Each row gets the window's 32-pixel icon, so the row height checked next has to make
        // room for it.
        item->setIcon(0, window_->windowIcon());
    }
    EXPECT_GE(list->visualItemRect(list->topLevelItem(0)).height(), 32);
    for (int row : {1, 2}) {
        const QRect cell = list->visualItemRect(list->topLevelItem(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
        const auto selected = list->selectedItems();
        ASSERT_EQ(selected.size(), 1);
        EXPECT_EQ(selected.front(), list->topLevelItem(row));
        // Three selected indexes mean all three columns of that one row.
        EXPECT_EQ(list->selectionModel()->selectedIndexes().size(), 3);  // every cell of the row
    }
}

TEST_F(MainWindowTest, TabWalksTheFiveStopsAndWrapsAround) {
    ShowAndActivate();
    // Starting on the list, six Tabs go to the button, 编辑框1, 编辑框2, 编辑框3, the list and the button
    // again, so the labels take no stop.
    const QStringList cycle{"超级列表框1", "按钮1", "编辑框1", "编辑框2", "编辑框3", "超级列表框1", "按钮1"};
    Find<QWidget>(*window_, "超级列表框1")->setFocus();
    for (qsizetype i = 1; i < cycle.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), cycle[i]) << "after Tab number " << i;
    }
}

TEST_F(MainWindowTest, EscapeAndEnterDoNothing) {
    ShowAndActivate();
    auto* button = Find<QPushButton>(*window_, "按钮1");
    for (const char* name : {"按钮1", "编辑框1", "编辑框3", "超级列表框1"}) {
        SCOPED_TRACE(name);
        auto* control = Find<QWidget>(*window_, name);
        control->setFocus();
        // Return, Enter and Escape go to each control in turn. None may move the focus, hide the
        // window or click the button.
        for (auto key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            QTest::keyClick(control, key);
        }
        EXPECT_EQ(QApplication::focusWidget(), control);
        EXPECT_TRUE(window_->isVisible());
    }
    EXPECT_EQ(clicks_, 0);
    QTest::mouseClick(button, Qt::LeftButton);
    // The count can change, so the zero above shows that no key pressed the button.
    EXPECT_EQ(clicks_, 1);  // the click itself does reach its handler
}

struct LogKeys {
    const char* name;
    std::vector<QKeyCombination> keys;  // pressed in turn, the caret starting at the beginning
    const char* selected;
};

void PrintTo(const LogKeys& row, std::ostream* out) {
    *out << row.name;
}

class LogKeyboardSelection : public WindowFixture<testing::TestWithParam<LogKeys>> {};

// The log is read-only, yet the keyboard selects and copies in it as the mouse does; typing changes nothing.
TEST_P(LogKeyboardSelection, KeysSelectAndCopyButTypingChangesNothing) {
    ShowAndActivate();
    const QString text = QStringLiteral("第一行 line\n第二行 more");
    auto* log = Find<LogView>(*window_, "编辑框2");
    log->Append(text);
    // Without this reset, the append would leave the caret at the end, and the key rows assume it
    // starts at the beginning.
    log->SetSelection({}, {});  // an append leaves the caret at the end
    log->setFocus();
    ASSERT_TRUE(log->hasFocus());
    for (const QKeyCombination key : GetParam().keys) {
        QTest::keyClick(log, key.key(), key.keyboardModifiers());
    }
    const QString selected = QString::fromUtf8(GetParam().selected);
    EXPECT_EQ(log->SelectedText(), selected);

    QGuiApplication::clipboard()->clear();
    QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), selected);

    // Paste is tried right after a copy, so the clipboard holds text it could insert. The log must
    // still hold exactly what was appended.
    QTest::keyClicks(log, QStringLiteral("typed"));
    for (const QKeyCombination key :
         {QKeyCombination(Qt::Key_Backspace), QKeyCombination(Qt::Key_Delete), QKeyCombination(Qt::Key_Return),
          Qt::CTRL | Qt::Key_V, Qt::CTRL | Qt::Key_X, Qt::CTRL | Qt::Key_Z}) {
        QTest::keyClick(log, key.key(), key.keyboardModifiers());
    }
    EXPECT_EQ(log->toPlainText(), text);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LogKeyboardSelection,
    testing::Values(
        LogKeys{"ShiftRightTwice", {Qt::SHIFT | Qt::Key_Right, Qt::SHIFT | Qt::Key_Right}, "第一"},
        LogKeys{
            "ShiftLeftShrinks", {Qt::SHIFT | Qt::Key_Right, Qt::SHIFT | Qt::Key_Right, Qt::SHIFT | Qt::Key_Left}, "第"},
        LogKeys{"ShiftEnd", {Qt::SHIFT | Qt::Key_End}, "第一行 line"},
        LogKeys{"EndThenShiftHome", {QKeyCombination(Qt::Key_End), Qt::SHIFT | Qt::Key_Home}, "第一行 line"},
        LogKeys{"ShiftDown", {Qt::SHIFT | Qt::Key_Down}, "第一行 line\n"},
        LogKeys{"CtrlShiftEnd", {Qt::CTRL | Qt::SHIFT | Qt::Key_End}, "第一行 line\n第二行 more"},
        LogKeys{"CtrlA", {Qt::CTRL | Qt::Key_A}, "第一行 line\n第二行 more"}),
    [](const auto& info) { return std::string(info.param.name); });

// What a shown control looks like, pixel by pixel.
QImage Shot(QWidget* control) {
    // Events are processed first so that pending layout and repaints land before the grab. RGB32
    // stores every pixel fully opaque, so comparisons depend only on colour.
    QApplication::processEvents();
    return control->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

int PixelsOf(const QImage& image, const QColor& colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += image.pixelColor(x, y) == colour ? 1 : 0;
        }
    }
    return count;
}

// The colours along one edge, inset by `inset` pixels from both corners.
QSet<QRgb> EdgeColours(const QImage& image, Qt::Edge edge, int inset = 1) {
    QSet<QRgb> colours;
    const bool horizontal = edge == Qt::TopEdge || edge == Qt::BottomEdge;
    const int length = horizontal ? image.width() : image.height();
    // The row or column that holds the edge: 0 for the top and left, the last row for the bottom,
    // the last column for the right.
    const int fixed = edge == Qt::TopEdge || edge == Qt::LeftEdge ? 0
                      : horizontal                                ? image.height() - 1
                                                                  : image.width() - 1;
    // The inset skips the corner pixels where two edges meet: with inset 1 on a 25-pixel-wide
    // image, x runs from 1 to 23.
    for (int along = inset; along < length - inset; ++along) {
        colours.insert(horizontal ? image.pixel(along, fixed) : image.pixel(fixed, along));
    }
    return colours;
}

QRgb MostCommonColour(const QImage& image) {
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    // max_element compares counts, and key() of the winner is the colour. On a tie, which colour
    // wins depends on the hash's iteration order.
    return std::max_element(counts.cbegin(), counts.cend(), [](int a, int b) { return a < b; }).key();
}

int DarkestGrey(const QImage& image) {
    // Starts at 255, the lightest grey, and keeps the smallest qGray seen; BlackOnWhite wants a
    // value below 0x40, a near-black pixel.
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
        }
    }
    return darkest;
}

const QColor kWhite(Qt::white);
const QSet<QRgb> kOnlyWhite{kWhite.rgb()};
// A dark desktop theme, so that a box which merely inherits its colours shows it.
const QColor kThemeBase(0x20, 0x20, 0x20);
const QColor kThemeText(0xe0, 0xe0, 0xe0);
// The highlight is a colour none of the boxes otherwise paints, so counting its pixels counts
// selection.
const QColor kThemeHighlight(0x80, 0x00, 0x80);

// How the focus leaves a box that holds a selection.
enum class FocusLeaves { ByTab, ToAnotherWindow };

struct ShownProperty {
    const char* name;
    std::function<void(MainWindow&)> check;
};

void PrintTo(const ShownProperty& row, std::ostream* out) {
    *out << row.name;
}

// The shown window on a desktop with large text and a dark theme: every property must survive both.
class ShownWindowProperty : public WindowFixture<testing::TestWithParam<ShownProperty>> {
protected:
    static constexpr int kLargeFontPixels = 30;

    // The font and palette are changed before the base SetUp builds the window, so the window is
    // created under them, not merely repainted.
    void SetUp() override {
        QFont large = savedFont_;
        large.setPixelSize(kLargeFontPixels);
        QApplication::setFont(large);
        QPalette dark = savedPalette_;
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            dark.setColor(group, QPalette::Base, kThemeBase);
            dark.setColor(group, QPalette::Text, kThemeText);
            dark.setColor(group, QPalette::Highlight, kThemeHighlight);
        }
        QApplication::setPalette(dark);
        WindowFixture::SetUp();
        ShowAndActivate();
    }

    void TearDown() override {
        // The window is destroyed here, before the application settings change back, and not left
        // to the fixture's destructor.
        window_.reset();
        QApplication::setPalette(savedPalette_);
        QApplication::setFont(savedFont_);
    }

private:
    // Both are captured when the fixture is constructed, before SetUp changes anything, so
    // TearDown can restore them for the tests that follow.
    const QFont savedFont_ = QApplication::font();
    const QPalette savedPalette_ = QApplication::palette();
};

TEST_P(ShownWindowProperty, Holds) {
    GetParam().check(*window_);
}

ShownProperty ColumnsKeepTheirWidths() {
    return {"ColumnsKeepTheirWidths", [](MainWindow& window) {
                auto* list = Find<QTreeWidget>(window, "超级列表框1");
                EXPECT_EQ(list->columnWidth(0), 200);
                EXPECT_EQ(list->columnWidth(1), 50);
                // Even with the large font, the widths stay at 200, 50 and 50.
                EXPECT_EQ(list->columnWidth(2), 50);  // the last column does not stretch to the list's width
            }};
}

// A one-line box that the font does not fit is as tall as an ideograph plus an edge above and below.
ShownProperty OneLineBoxGrows(const char* name, const char* box, QRect stored) {
    return {name, [box, stored](MainWindow& window) {
                auto* control = Find<QLineEdit>(window, box);
                // An example: an ideograph 35 pixels high would need a box 39 pixels tall, at the
                // stored top-left and stored width.
                const int ideograph = control->fontMetrics().size(Qt::TextSingleLine, QStringLiteral("中")).height();
                // This fails instead of passing trivially when the font would fit the stored
                // height anyway.
                ASSERT_GT(ideograph, stored.height()) << "the font is too small to show the growth";
                EXPECT_EQ(control->geometry(), QRect(stored.topLeft(), QSize(stored.width(), ideograph + 2 * 2)));
            }};
}

// No edge: the white of the box reaches its top and bottom rows (the log's scroll bar lies at its right).
ShownProperty HasNoEdge(const char* name, const char* box) {
    return {name, [box](MainWindow& window) {
                auto* control = Find<QWidget>(window, box);
                QImage image = Shot(control);
                if (auto* log = qobject_cast<LogView*>(control)) {
                    // For the log, only the viewport's width is kept, which cuts off the scroll
                    // bar on the right.
                    image = image.copy(0, 0, log->viewport()->width(), image.height());
                }
                EXPECT_EQ(EdgeColours(image, Qt::TopEdge), kOnlyWhite);
                EXPECT_EQ(EdgeColours(image, Qt::BottomEdge), kOnlyWhite);
            }};
}

ShownProperty IntervalBoxHasAThinSunkenEdge() {
    return {"IntervalBoxHasAThinSunkenEdge", [](MainWindow& window) {
                const QImage image = Shot(Find<QLineEdit>(window, "编辑框1"));
                // The only colour allowed on the top and left edges; the bottom and right edges
                // must stay white.
                const QSet<QRgb> shadow{QColor(0xa0, 0xa0, 0xa0).rgb()};
                EXPECT_EQ(EdgeColours(image, Qt::TopEdge), shadow);
                EXPECT_EQ(EdgeColours(image, Qt::LeftEdge), shadow);
                EXPECT_EQ(EdgeColours(image, Qt::BottomEdge), kOnlyWhite);
                EXPECT_EQ(EdgeColours(image, Qt::RightEdge), kOnlyWhite);
                // The pixel in row 1 at mid-width must already be white, so the shadow is a single
                // row thick.
                EXPECT_EQ(image.pixelColor(image.width() / 2, 1), kWhite) << "one pixel thin";
            }};
}

ShownProperty OnlyTheIntervalIsCentred() {
    return {"OnlyTheIntervalIsCentred", [](MainWindow& window) {
                // Only the horizontal bits are compared, so the vertical alignment does not
                // matter.
                EXPECT_EQ(Find<QLineEdit>(window, "编辑框1")->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
                EXPECT_EQ(Find<QLineEdit>(window, "编辑框3")->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
            }};
}

ShownProperty LogWrapsAtItsWidth() {
    return {"LogWrapsAtItsWidth", [](MainWindow& window) {
                auto* log = Find<LogView>(window, "编辑框2");
                // Eight copies of the phrase make one log line wider than the box, so it must wrap
                // rather than show a horizontal scroll bar.
                log->Append(QStringLiteral("127.0.0.1 离线 ").repeated(8));
                QApplication::processEvents();
                EXPECT_GT(log->VisualLineCount(0), 1);
                EXPECT_FALSE(log->horizontalScrollBar()->isVisible());
            }};
}

ShownProperty LogHasAVerticalScrollBarEvenWhenEmpty() {
    return {"LogHasAVerticalScrollBarEvenWhenEmpty", [](MainWindow& window) {
                auto* log = Find<LogView>(window, "编辑框2");
                // Asserted empty so that the scroll bar's visibility cannot be put down to
                // content.
                ASSERT_TRUE(log->toPlainText().isEmpty());
                EXPECT_TRUE(log->verticalScrollBar()->isVisible());
                EXPECT_FALSE(log->horizontalScrollBar()->isVisible());
            }};
}

// Black text on white whatever the theme, the read-only log included.
ShownProperty BlackOnWhite(const char* name, const char* box) {
    return {name, [box](MainWindow& window) {
                auto* control = Find<QWidget>(window, box);
                if (auto* log = qobject_cast<LogView*>(control)) {
                    // The log gets a character so there is text to be dark; the edit boxes already
                    // hold their initial text.
                    ASSERT_TRUE(log->isReadOnly());
                    log->Append(QStringLiteral("中"));
                }
                const QImage image = Shot(control);
                // White must outnumber the theme's dark base, and some pixel must be near black
                // even though the theme's text is light.
                EXPECT_EQ(MostCommonColour(image), kWhite.rgb());
                EXPECT_LT(DarkestGrey(image), 0x40);
            }};
}

// Whatever is selected in a box vanishes once the box loses the focus.
ShownProperty SelectionHiddenWithoutFocus(const char* name, const char* box, FocusLeaves how) {
    return {name, [box, how](MainWindow& window) {
                auto* control = Find<QWidget>(window, box);
                if (auto* log = qobject_cast<LogView*>(control)) {
                    log->Append(QStringLiteral("127.0.0.1 离线"));
                }
                control->setFocus();
                // Ctrl+A selects everything in the focused box. The selection must first show in
                // the highlight colour, or the final zero count would prove nothing.
                QTest::keyClick(control, Qt::Key_A, Qt::ControlModifier);
                ASSERT_GT(PixelsOf(Shot(control), kThemeHighlight), 0) << "the selection shows while focused";
                // Declared outside the branch so that it stays alive, and active, until the final
                // grab.
                QWidget other;
                if (how == FocusLeaves::ByTab) {
                    QTest::keyClick(control, Qt::Key_Tab);
                    ASSERT_FALSE(control->hasFocus());
                } else {
                    other.show();
                    other.activateWindow();
                    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
                }
                // Once the focus has gone, not a single highlight pixel may remain.
                EXPECT_EQ(PixelsOf(Shot(control), kThemeHighlight), 0);
            }};
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ShownWindowProperty,
    testing::Values(ColumnsKeepTheirWidths(), OneLineBoxGrows("TimeoutBoxGrows", "编辑框3", {42, 8, 25, 16}),
                    OneLineBoxGrows("IntervalBoxGrows", "编辑框1", {217, 9, 19, 15}),
                    HasNoEdge("TimeoutBoxHasNoEdge", "编辑框3"), HasNoEdge("LogHasNoEdge", "编辑框2"),
                    IntervalBoxHasAThinSunkenEdge(), OnlyTheIntervalIsCentred(), LogWrapsAtItsWidth(),
                    LogHasAVerticalScrollBarEvenWhenEmpty(), BlackOnWhite("TimeoutBoxBlackOnWhite", "编辑框3"),
                    BlackOnWhite("IntervalBoxBlackOnWhite", "编辑框1"), BlackOnWhite("LogBlackOnWhite", "编辑框2"),
                    SelectionHiddenWithoutFocus("LogSelectionHiddenAfterTab", "编辑框2", FocusLeaves::ByTab),
                    SelectionHiddenWithoutFocus("LogSelectionHiddenInAnInactiveWindow", "编辑框2",
                                                FocusLeaves::ToAnotherWindow),
                    SelectionHiddenWithoutFocus("TimeoutSelectionHiddenInAnInactiveWindow", "编辑框3",
                                                FocusLeaves::ToAnotherWindow),
                    SelectionHiddenWithoutFocus("IntervalSelectionHiddenInAnInactiveWindow", "编辑框1",
                                                FocusLeaves::ToAnotherWindow)),
    [](const auto& info) { return std::string(info.param.name); });

// Each test runs in a process of its own under ctest, so what this one finds mapped is the window's.
[[nodiscard]] bool ImagePluginLoaded() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    // A mapped path containing /imageformats/ means an image format plugin is loaded in this
    // process. A file that cannot be opened counts as nothing loaded.
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
}

TEST(ApplicationIcon, IsReadWithoutLoadingAnImagePlugin) {
    if (ImagePluginLoaded()) {
        // With a plugin already mapped, the test could not tell whether reading the icon loaded
        // one, so it is skipped.
        GTEST_SKIP() << "an earlier test in this process loaded an image plugin";
    }
    MainWindow window({});
    const QList<QSize> sizes = window.windowIcon().availableSizes();
    // Exactly one available size, 32 by 32.
    ASSERT_EQ(sizes, QList<QSize>{QSize(32, 32)});
    // allGray is true for a blank or uniformly grey pixmap, so a false result means the icon has
    // colour.
    EXPECT_FALSE(window.windowIcon().pixmap(32, 32).toImage().allGray());  // the drawing, not a blank
    EXPECT_FALSE(ImagePluginLoaded());
}

TEST_F(MainWindowTest, CreatedEventRunsItsHandlerOnce) {
    EXPECT_EQ(createdEvents_, 0);
    // Building the window does not fire the created handler; only RunCreatedEvent does, and it
    // fires once.
    window_->RunCreatedEvent();
    EXPECT_EQ(createdEvents_, 1);
}

TEST_F(MainWindowTest, ResizingMovesNoControl) {
    ShowAndActivate();
    QList<QRect> before;
    for (auto* child : window_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        before << child->geometry();
    }
    // One size larger and one smaller than the window's 343 by 309. Every child keeps the geometry
    // it had before the first resize, so no control follows the window's size.
    for (QSize size : {QSize(800, 600), QSize(120, 90)}) {
        window_->resize(size);
        QApplication::processEvents();
        QList<QRect> after;
        for (auto* child : window_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            after << child->geometry();
        }
        EXPECT_EQ(after, before);
    }
}

}  // namespace
}  // namespace quorvel
