// The glyph tests run in a font world of their own: a fontconfig file that sees only the Noto CJK
// fonts (fonts-noto-cjk, which the package may depend on alone) and the C.UTF-8 locale, in which
// nothing tells fontconfig that the texts are Chinese. Both must be in place before Qt starts.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>

#include "ui/application_setup.h"

int main(int argc, char** argv) {
    QTemporaryDir fontWorld;
    if (!fontWorld.isValid()) {
        std::fprintf(stderr, "no temporary directory for the font configuration\n");
        return 1;
    }
    const std::string config = fontWorld.filePath(QStringLiteral("fonts.conf")).toStdString();
    std::ofstream(config) << "<?xml version=\"1.0\"?>\n"
                             "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                             "<fontconfig>\n"
                             "  <dir>" QUORVEL_NOTO_CJK_DIR
                             "</dir>\n"
                             "  <cachedir>"
                          << fontWorld.filePath(QStringLiteral("cache")).toStdString()
                          << "</cachedir>\n"
                             "</fontconfig>\n";
    setenv("FONTCONFIG_FILE", config.c_str(), 1);
    setenv("LANG", "C.UTF-8", 1);
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANGUAGE", "FC_LANG"}) {
        unsetenv(name);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    quorvel::ApplyDesktopConventions();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
