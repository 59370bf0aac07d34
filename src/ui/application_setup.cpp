/*
 * Sets the application font and Qt's translations. It also checks for Qt's Wayland plugin by
 * listing the platform plugin directory, without loading the plugin.
 */
#include "ui/application_setup.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "ui/chinese_faces.h"

namespace quorvel {
namespace {

constexpr int kFontPixelSize = 12;  // 9 pt at 96 dpi: the window's pixel layout is measured for it

}  // namespace

void ApplyDesktopConventions() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(kFontPixelSize);
    QApplication::setFont(PreferSimplifiedChinese(font));
    // Parented to qApp, so the application owns it. When no qtbase file matches the locale, it is
    // never installed.
    auto* translator = new QTranslator(qApp);
    if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(translator);
    }
}

bool QtWaylandInstalled() {
    const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
    return !platforms.entryList({QStringLiteral("libqwayland*.so")}, QDir::Files).isEmpty();
}

}  // namespace quorvel
