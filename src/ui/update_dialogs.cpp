#include "ui/update_dialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QMessageBox>
#include <QScreen>
#include <QThread>
#include <QUrl>
#include <algorithm>

#include "ui/qt_text.h"
#include "update/box_text.h"

namespace quorvel {

namespace {

// Widgets exist only with a QApplication and only on its thread; elsewhere creating a box would abort.
[[nodiscard]] bool CanShowBox() {
    const auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return app != nullptr && QThread::currentThread() == app->thread();
}

[[nodiscard]] BoxAnswer AnswerFrom(int result) {
    switch (result) {
        case QMessageBox::Ok:
            return BoxAnswer::Ok;
        case QMessageBox::Yes:
            return BoxAnswer::Yes;
        case QMessageBox::No:
            return BoxAnswer::No;
        default:
            return BoxAnswer::None;
    }
}

// A line of this many bytes (28 Chinese characters, or 56 of the widest letters with no blank to break
// at) stays narrower than a screen 800 pixels wide and wraps at most once in a message box, so every
// line kept costs at most two lines of the box's height.
constexpr std::size_t kMaxLineBytes = 56;
constexpr int kMaxLines = 40;
// The box's title bar, margins, the line of "…" and the buttons.
constexpr int kReservedHeight = 200;

// As many lines of text as leave the box, buttons included, on the screen it opens on.
[[nodiscard]] std::size_t LinesThatFit(const QMessageBox& box) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return 1;
    }
    const int lineHeight = std::max(1, QFontMetrics(box.font()).lineSpacing());
    const int lines = (screen->availableGeometry().height() - kReservedHeight) / (2 * lineHeight);
    return static_cast<std::size_t>(std::clamp(lines, 1, kMaxLines));
}

// No parent: the main window is not shown yet while the check runs, and the box must not depend on it.
void PrepareBox(QMessageBox& box, const std::string& text, const std::string& title) {
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowTitle(ToQString(title));
    // The release notes come from the network; they must not be read as rich text.
    box.setTextFormat(Qt::PlainText);
    box.setText(ToDisplayLines(ShortenedForBox(text, LinesThatFit(box), kMaxLineBytes)));
}

}  // namespace

BoxAnswer QtMessageBoxes::ShowError(const std::string& text, const std::string& title) {
    if (!CanShowBox()) {
        return BoxAnswer::None;
    }
    QMessageBox box;
    PrepareBox(box, text, title);
    box.setIcon(QMessageBox::Warning);
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    return AnswerFrom(box.exec());
}

BoxAnswer QtMessageBoxes::AskYesNo(const std::string& text, const std::string& title) {
    if (!CanShowBox()) {
        return BoxAnswer::None;
    }
    QMessageBox box;
    PrepareBox(box, text, title);
    box.setIcon(QMessageBox::NoIcon);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    return AnswerFrom(box.exec());
}

void DesktopAddressOpener::Open(const std::string& address) {
    // Whether the desktop managed to open it is of no interest to the caller.
    QDesktopServices::openUrl(QUrl(ToQString(address)));
}

}  // namespace quorvel
