// The yardstick of scripts/bench's start-up figure: Quorvel's window as plain Qt builds it, with the
// same nine controls at the same places, the same captions, font and list columns, and nothing else
// (no update check, no icon, no server list). Not a test; it runs until it is closed or killed.

#include <QApplication>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(12);
    QApplication::setFont(font);

    QWidget window(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                Qt::WindowCloseButtonHint);
    window.setWindowTitle(QStringLiteral("Quorvel reference window"));
    window.resize(343, 309);

    auto label = [&](const QString& caption, int left, int top, int width, int height) {
        auto* control = new QLabel(caption, &window);
        control->setGeometry(left, top, width, height);
    };
    auto line = [&](const QString& text, int left, int top, int width, int height) {
        auto* control = new QLineEdit(text, &window);
        control->setGeometry(left, top, width, height);
        return control;
    };
    label(QStringLiteral("ms"), 72, 10, 16, 11);
    label(QStringLiteral("超时"), 14, 9, 22, 15);
    line(QStringLiteral("300"), 42, 8, 25, 18)->setFrame(false);
    auto* log = new QPlainTextEdit(&window);
    log->setGeometry(9, 226, 327, 74);
    log->setReadOnly(true);
    label(QStringLiteral("秒/次"), 240, 8, 30, 16);
    line(QStringLiteral("30"), 217, 9, 19, 18)->setAlignment(Qt::AlignCenter);
    auto* timer = new QTimer(&window);
    timer->setInterval(0);
    auto* button = new QPushButton(QStringLiteral("开始"), &window);
    button->setGeometry(276, 4, 45, 24);
    auto* list = new QTreeWidget(&window);
    list->setGeometry(9, 32, 327, 192);
    list->setRootIsDecorated(false);
    list->setHeaderLabels({QStringLiteral("项目"), QStringLiteral("状态"), QStringLiteral("速度")});
    list->header()->setSectionsClickable(false);
    list->header()->setSectionsMovable(false);
    const int widths[] = {200, 50, 50};
    for (int column = 0; column < 3; ++column) {
        list->setColumnWidth(column, widths[column]);
    }

    window.show();
    return QApplication::exec();
}
