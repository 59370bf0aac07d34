// Whatever the locale, the program's Chinese texts are drawn in a Simplified Chinese face: the
// Japanese, Korean and Traditional faces of Noto CJK draw many of these characters in other forms.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRawFont>
#include <QTextEdit>
#include <QTextLayout>
#include <QTreeWidget>
#include <memory>

namespace quorvel {
namespace {

// The family of every glyph run of the caption laid out in the font, in order. The captions hold
// Chinese characters only, so every run is one that draws them.
QStringList FamiliesOfGlyphRuns(const QString& caption, const QFont& font) {
    QTextLayout layout(caption, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        families << run.rawFont().familyName();
    }
    return families;
}

TEST(SimplifiedChineseGlyphs, OnlyTheNotoCjkFontsAreSeen) {
    const QStringList families = QFontDatabase::families();
    ASSERT_TRUE(families.contains(QStringLiteral("Noto Sans CJK SC"))) << "fonts-noto-cjk is not installed";
    ASSERT_TRUE(families.contains(QStringLiteral("Noto Sans CJK JP")));
    // Qt adds fontconfig's generic names, which stand for one of the fonts seen.
    const QStringList generic{QStringLiteral("Sans Serif"), QStringLiteral("Serif"), QStringLiteral("Monospace")};
    for (const QString& family : families) {
        EXPECT_TRUE(family.startsWith(QStringLiteral("Noto ")) || generic.contains(family)) << family.toStdString();
    }
}

TEST(SimplifiedChineseGlyphs, EveryCaptionIsDrawnInTheSimplifiedChineseFace) {
    const struct {
        const char* control;
        std::unique_ptr<QWidget> widget;
        QString caption;
    } rows[] = {
        {"label", std::make_unique<QLabel>(), QStringLiteral("超时")},
        {"button", std::make_unique<QPushButton>(), QStringLiteral("开始停止")},
        {"list", std::make_unique<QTreeWidget>(), QStringLiteral("项目状态速度测试服务器在线离线")},
        {"log", std::make_unique<QTextEdit>(), QStringLiteral("年月日时分秒静默离线")},
        {"edit box", std::make_unique<QLineEdit>(), QStringLiteral("秒次")},
        {"update box", std::make_unique<QLabel>(), QStringLiteral("发现新版是否现在更新")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.control);
        const QStringList families = FamiliesOfGlyphRuns(row.caption, row.widget->font());
        ASSERT_FALSE(families.isEmpty());
        for (const QString& family : families) {
            EXPECT_EQ(family.toStdString(), "Noto Sans CJK SC");
        }
    }
}

}  // namespace
}  // namespace quorvel
