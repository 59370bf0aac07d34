/*
 * Tests the Qt message boxes and the desktop address opener behind the update check. Each box test
 * passes the blocking call to ShowAndAnswer, whose timer runs inside the box's own modal loop.
 * That timer copies the box's title, text, format, icon, buttons and modality into a SeenBox, then
 * answers the box by a click, a key or a close. The tests compare what was recorded, and the
 * BoxAnswer returned, with expected values; parameterised suites cover each way of closing and
 * release notes big enough to push a box off the screen. Two further tests call the boxes from a
 * worker thread, and route an http address through a QTextBrowser handler to check that the GBK
 * address arrives as Unicode.
 */
#include "ui/update_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace quorvel {
namespace {

// GBK bytes as the update check hands them over.
const std::string kOfferText = "\xb7\xa2\xcf\xd6\xd0\xc2\xb0\xe6:2.0\r\n<b>\xb8\xfc\xd0\xc2</b> &amp;";  // 发现新版:…
const std::string kOfferTitle = "\xd4\xda\xcf\xdf\xb8\xfc\xd0\xc2:";  // 在线更新:
const std::string kErrorText = "\xb7\xa2\xc9\xfa\xb4\xed\xce\xf3 ";   // 发生错误
const std::string kErrorTitle = "\xcf\xfb\xcf\xa2";                   // 消息

// What the box looked like while it was open.
struct SeenBox {
    // found stays false when the poller gives up, so ASSERT_TRUE(seen.found) fails the test before
    // any default below is compared.
    bool found = false;
    // hasParent and modality start opposite to what the tests expect, so a value left unrecorded
    // cannot pass by accident.
    bool hasParent = true;
    Qt::WindowModality modality = Qt::NonModal;
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QMessageBox::StandardButton escapeButton = QMessageBox::NoButton;
};

using Answer = std::function<void(QMessageBox&)>;

// Runs `show`, which blocks in the box's own event loop; a timer inside that loop finds the box as the
// active modal widget, records it and answers it. A box that never shows up is closed after a while so
// the test fails instead of hanging.
BoxAnswer ShowAndAnswer(const std::function<BoxAnswer()>& show, const Answer& answer, SeenBox& seen) {
    // The timer lives on this call's stack and is connected before show() blocks; it still fires
    // because the box's modal loop keeps processing events.
    QTimer poller;
    int attempts = 0;
    QObject::connect(&poller, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            // 500 ticks of 10 ms is about five seconds or more; done(-1) then ends any message
            // box's loop, so show() returns and the test fails on found instead of hanging.
            if (++attempts > 500) {
                poller.stop();
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    if (auto* stray = qobject_cast<QMessageBox*>(widget)) {
                        stray->done(-1);
                    }
                }
            }
            // Returning leaves the timer running, so the next tick looks again.
            return;
        }
        // Stopping first means the box is recorded and answered once, even if a later tick would
        // still find it modal while it closes.
        poller.stop();
        seen.found = true;
        seen.hasParent = box->parentWidget() != nullptr;
        seen.modality = box->windowModality();
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.format = box->textFormat();
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
        // standardButton maps the default and escape button objects back to StandardButton values
        // so they compare with the expected enums.
        seen.defaultButton = box->standardButton(box->defaultButton());
        seen.escapeButton = box->standardButton(box->escapeButton());
        answer(*box);
    });
    // Started before show(), which does not return until the box has closed.
    poller.start(10);
    return show();
}

// The three answers: click a standard button, send a key to the box, or close it as its title
// bar's close button would.
Answer Click(QMessageBox::StandardButton which) {
    return [which](QMessageBox& box) { box.button(which)->click(); };
}
Answer Press(Qt::Key key) {
    return [key](QMessageBox& box) { QTest::keyClick(&box, key); };
}
Answer CloseBox() {
    return [](QMessageBox& box) { box.close(); };
}

TEST(UpdateDialogs, OfferBoxIsAPlainTextYesNoQuestionModalForTheWholeProgram) {
    QtMessageBoxes boxes;
    SeenBox seen;
    // Clicking No only ends the box; this test checks its recorded look, not the answer.
    ShowAndAnswer([&] { return boxes.AskYesNo(kOfferText, kOfferTitle); }, Click(QMessageBox::No), seen);

    ASSERT_TRUE(seen.found);
    EXPECT_FALSE(seen.hasParent);
    EXPECT_EQ(seen.modality, Qt::ApplicationModal);
    EXPECT_EQ(seen.title, QString::fromUtf8("在线更新:"));
    EXPECT_EQ(seen.text, QString::fromUtf8("发现新版:2.0\n<b>更新</b> &amp;"));  // one line break per CR LF
    // Release notes from the network are never interpreted as markup.
    EXPECT_EQ(seen.format, Qt::PlainText);
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
    EXPECT_EQ(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
    EXPECT_EQ(seen.defaultButton, QMessageBox::Yes);
    EXPECT_EQ(seen.escapeButton, QMessageBox::No);
}

TEST(UpdateDialogs, ErrorBoxIsAWarningWithOkOnly) {
    QtMessageBoxes boxes;
    SeenBox seen;
    ShowAndAnswer([&] { return boxes.ShowError(kErrorText, kErrorTitle); }, Click(QMessageBox::Ok), seen);

    ASSERT_TRUE(seen.found);
    EXPECT_FALSE(seen.hasParent);
    EXPECT_EQ(seen.modality, Qt::ApplicationModal);
    EXPECT_EQ(seen.title, QString::fromUtf8("消息"));
    EXPECT_EQ(seen.text, QString::fromUtf8("发生错误 "));
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_EQ(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

struct AnswerRow {
    const char* name;
    bool offer;  // the offer box, else the error box
    Answer answer;
    // What the blocking call must return for that way of closing.
    BoxAnswer expected;
};

class UpdateDialogAnswers : public testing::TestWithParam<AnswerRow> {};

TEST_P(UpdateDialogAnswers, EveryWayOfClosingGivesItsAnswer) {
    const AnswerRow& row = GetParam();
    QtMessageBoxes boxes;
    SeenBox seen;
    const BoxAnswer answer = ShowAndAnswer(
        [&] { return row.offer ? boxes.AskYesNo(kOfferText, kOfferTitle) : boxes.ShowError(kErrorText, kErrorTitle); },
        row.answer, seen);
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(answer, row.expected);
}

// The offer maps Return to Yes and Escape or closing to No; the error box returns Ok however it is
// closed.
INSTANTIATE_TEST_SUITE_P(Rows, UpdateDialogAnswers,
                         testing::Values(AnswerRow{"OfferYes", true, Click(QMessageBox::Yes), BoxAnswer::Yes},
                                         AnswerRow{"OfferNo", true, Click(QMessageBox::No), BoxAnswer::No},
                                         AnswerRow{"OfferEnterIsYes", true, Press(Qt::Key_Return), BoxAnswer::Yes},
                                         AnswerRow{"OfferEscapeIsNo", true, Press(Qt::Key_Escape), BoxAnswer::No},
                                         AnswerRow{"OfferCloseBoxIsNo", true, CloseBox(), BoxAnswer::No},
                                         AnswerRow{"ErrorOk", false, Click(QMessageBox::Ok), BoxAnswer::Ok},
                                         AnswerRow{"ErrorEscapeIsOk", false, Press(Qt::Key_Escape), BoxAnswer::Ok},
                                         AnswerRow{"ErrorCloseBoxIsOk", false, CloseBox(), BoxAnswer::Ok}),
                         [](const auto& info) { return std::string(info.param.name); });

// Release notes of any size: the box, its buttons included, stays on the screen.
struct HugeNotesRow {
    const char* name;
    std::string notes;
};

// 100000 lines, each a GBK word, a space, a number and CR LF.
std::string ManyShortLines() {
    std::string notes;
    for (int i = 0; i < 100000; ++i) {
        notes += "\xb8\xfc\xd0\xc2 " + std::to_string(i) + "\r\n";  // 更新 …
    }
    return notes;
}

// 10000 pairs of lines: 100 letters with no space to wrap at, then a line of short words.
std::string ManyLongLines() {
    std::string notes;
    for (int i = 0; i < 10000; ++i) {
        notes += std::string(100, 'W') + "\r\n" + "WWW WW WW WWW W WWW WW WW WWW W WWW WW WW WWW W WWW WW WW WWW W\r\n";
    }
    return notes;
}

// Repeats piece until the text reaches 1 MiB (1048576 bytes), overshooting by less than one piece:
// "WWW WW " stops after 149797 pieces, at 1048579 bytes.
std::string OneLine(std::string_view piece) {
    std::string notes;
    while (notes.size() < (std::size_t{1} << 20)) {
        notes += piece;
    }
    return notes;
}

class UpdateDialogHugeNotes : public testing::TestWithParam<HugeNotesRow> {};

TEST_P(UpdateDialogHugeNotes, BoxAndButtonsFitTheScreen) {
    QtMessageBoxes boxes;
    QRect screen;
    QRect frame;
    QRect yes;
    QRect no;
    // While the box is open, records the available screen area, the frame and each button's global
    // rectangle (top-left from mapToGlobal(0, 0) plus size), then clicks No to close it.
    const auto measure = [&](QMessageBox& box) {
        screen = box.screen()->availableGeometry();
        frame = box.frameGeometry();
        for (auto [which, rect] : {std::pair{QMessageBox::Yes, &yes}, std::pair{QMessageBox::No, &no}}) {
            const QAbstractButton* button = box.button(which);
            *rect = QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
        }
        box.button(QMessageBox::No)->click();
    };
    SeenBox seen;
    // The notes follow the offer text, so the start of the shown text can still be compared.
    ShowAndAnswer([&] { return boxes.AskYesNo(kOfferText + GetParam().notes, kOfferTitle); }, measure, seen);

    ASSERT_TRUE(seen.found);
    EXPECT_TRUE(seen.text.startsWith(QString::fromUtf8("发现新版:2.0\n<b>更新</b> &amp;")))
        << seen.text.left(80).toStdString();
    // 40 * 60 = 2400 characters: the shown text must be cut far below the megabyte of notes.
    EXPECT_LT(seen.text.size(), 40 * 60);
    EXPECT_TRUE(screen.contains(frame)) << "box " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                        << frame.height() << " on " << screen.width() << "x" << screen.height();
    EXPECT_TRUE(screen.contains(yes));
    EXPECT_TRUE(screen.contains(no));
}

INSTANTIATE_TEST_SUITE_P(Notes, UpdateDialogHugeNotes,
                         testing::Values(HugeNotesRow{"ManyShortLines", ManyShortLines()},
                                         HugeNotesRow{"ManyLongLines", ManyLongLines()},
                                         HugeNotesRow{"OneMebibyteLineOfChinese", OneLine("\xb8\xfc\xd0\xc2")},
                                         HugeNotesRow{"OneMebibyteLineOfWideLetters", OneLine("W")},
                                         HugeNotesRow{"OneMebibyteLineOfWords", OneLine("WWW WW ")}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateDialogs, OffTheGuiThreadNoBoxIsShown) {
    QtMessageBoxes boxes;
    // Preset to Yes and Ok, so None can come only from the two calls.
    BoxAnswer offer = BoxAnswer::Yes;
    BoxAnswer error = BoxAnswer::Ok;
    std::thread worker([&] {
        offer = boxes.AskYesNo(kOfferText, kOfferTitle);
        error = boxes.ShowError(kErrorText, kErrorTitle);
    });
    // join() comes before the checks, so the worker's writes through the captured references are
    // seen.
    worker.join();
    EXPECT_EQ(offer, BoxAnswer::None);
    EXPECT_EQ(error, BoxAnswer::None);
}

TEST(DesktopAddressOpener, HandsTheAddressToTheDesktopAsUnicode) {
    // Stands in for the browser: QDesktopServices gives http addresses to this handler instead of
    // xdg-open. Loopback only, in case the handler were ever bypassed.
    QTextBrowser browser;
    // QDesktopServices calls the named slot, setSource, with the QUrl instead of launching a
    // browser.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "setSource");
    DesktopAddressOpener opener;
    // The path holds GBK bytes; the expected source below is built from the Unicode text they must
    // become.
    opener.Open("http://127.0.0.1:1/\xb8\xfc\xd0\xc2.zip?v=2#top");  // 更新.zip
    // Removed at once, so later tests get the default http handling.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));

    EXPECT_EQ(browser.source(), QUrl(QString::fromUtf8("http://127.0.0.1:1/更新.zip?v=2#top")));
}

}  // namespace
}  // namespace quorvel
