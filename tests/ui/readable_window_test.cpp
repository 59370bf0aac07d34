#include <gtest/gtest.h>

#include <QApplication>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <tuple>
#include <utility>

#include "log/log_view.h"
#include "ui/main_window.h"
#include "ui/readable_colours.h"

namespace quorvel {
namespace {

constexpr const char* kLabels[] = {"透明标签1", "透明标签2", "透明标签3"};
constexpr const char* kBoxes[] = {"编辑框1", "编辑框2", "编辑框3"};
// The controls that are black text on white under every theme: the three boxes and the list.
constexpr const char* kWhiteControls[] = {"编辑框1", "编辑框2", "编辑框3", "超级列表框1"};
constexpr QPalette::ColorGroup kGroups[] = {QPalette::Active, QPalette::Inactive};
constexpr QPalette::ColorGroup kAllGroups[] = {QPalette::Active, QPalette::Inactive, QPalette::Disabled};
// Faces and the texts a style draws on them.
constexpr std::pair<QPalette::ColorRole, QPalette::ColorRole> kTextPairs[] = {
    {QPalette::Base, QPalette::Text},
    {QPalette::AlternateBase, QPalette::Text},
    {QPalette::Window, QPalette::WindowText},
    {QPalette::Button, QPalette::ButtonText},
};

template <class Widget>
Widget* Find(const QWidget& window, const char* name) {
    return window.findChild<Widget*>(QString::fromUtf8(name), Qt::FindDirectChildrenOnly);
}

QImage Shot(QWidget* control) {
    QApplication::processEvents();
    return control->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QColor MostCommonColour(const QImage& image) {
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    return QColor(std::max_element(counts.cbegin(), counts.cend(), [](int a, int b) { return a < b; }).key());
}

// The largest difference in any one channel.
int ColourDistance(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// The contrast the drawn text reaches on the control's face: its most common colour against the pixel
// that differs most from it.
double DrawnContrast(const QImage& image) {
    const QColor face = MostCommonColour(image);
    double best = 1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            best = std::max(best, ContrastRatio(face, image.pixelColor(x, y)));
        }
    }
    return best;
}

// Colours as given by desktop themes, the roles the window's controls draw with.
struct ThemeColours {
    QColor window, windowText, base, text, button, buttonText, highlight, highlightedText, inactiveText;
};

QPalette PaletteOf(const ThemeColours& theme) {
    QPalette palette = QApplication::palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, theme.window);
        palette.setColor(group, QPalette::WindowText, theme.windowText);
        palette.setColor(group, QPalette::Base, theme.base);
        palette.setColor(group, QPalette::AlternateBase, theme.base);
        palette.setColor(group, QPalette::Text, theme.text);
        palette.setColor(group, QPalette::Button, theme.button);
        palette.setColor(group, QPalette::ButtonText, theme.buttonText);
        palette.setColor(group, QPalette::Highlight, theme.highlight);
        palette.setColor(group, QPalette::HighlightedText, theme.highlightedText);
    }
    // Themes dim the texts of an inactive window, some below 4.5:1.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Inactive, role, theme.inactiveText);
    }
    return palette;
}

struct Theme {
    const char* name;
    std::function<QPalette()> palette;
};

const Theme kThemes[] = {
    {"DefaultLight", [] { return QApplication::palette(); }},
    // adwaita-qt6's Adwaita-Dark: its inactive text #919190 reaches 3.9:1 on its window.
    {"AdwaitaDark",
     [] {
         return PaletteOf(
             {"#353535", "#eeeeec", "#2d2d2d", "#eeeeec", "#373737", "#eeeeec", "#15539e", "#ffffff", "#919190"});
     }},
    // qt6ct's "darker" colour scheme.
    {"Qt6ctDarker",
     [] {
         return PaletteOf(
             {"#222020", "#ffffff", "#3d3d3d", "#ffffff", "#424245", "#ffffff", "#12608a", "#f9f9f9", "#ffffff"});
     }},
    // A theme none of whose own pairs reads: every text is mended.
    {"MuddyGrey",
     [] {
         return PaletteOf(
             {"#6a6a6a", "#555555", "#707070", "#808080", "#6a6a6a", "#7a7a7a", "#757575", "#868686", "#606060"});
     }},
};

// The theme set before the window is built (as a style or platform theme does at start) or after it
// (as qt6ct or KDE do when the user changes colours).
enum class Applied { BeforeBuild, AfterBuild };

class ReadableWindow : public testing::TestWithParam<std::tuple<Theme, Applied>> {
protected:
    void SetUp() override {
        const auto& [theme, applied] = GetParam();
        if (applied == Applied::BeforeBuild) {
            QApplication::setPalette(theme.palette());
        }
        window_ = std::make_unique<MainWindow>(MainWindow::Handlers{});
        window_->setAttribute(Qt::WA_DeleteOnClose, false);
        window_->show();
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        if (applied == Applied::AfterBuild) {
            QApplication::setPalette(theme.palette());
        }
        QApplication::processEvents();
    }

    void TearDown() override {
        window_.reset();
        QApplication::setPalette(savedPalette_);
    }

    // Shows another window, so that the main window draws its inactive colours.
    void Deactivate() {
        other_.show();
        other_.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other_));
    }

    std::unique_ptr<MainWindow> window_;
    QWidget other_;

private:
    const QPalette savedPalette_ = QApplication::palette();
};

void ExpectReadable(const QPalette& palette, QPalette::ColorRole face, QPalette::ColorRole text) {
    for (const auto group : kGroups) {
        EXPECT_GE(ContrastRatio(palette.color(group, face), palette.color(group, text)), kReadableContrast)
            << "group " << group << ", roles " << face << "/" << text;
    }
}

TEST_P(ReadableWindow, LabelsStayBlackWhereBlackReadsElseTakeTheThemesText) {
    const QPalette window = window_->palette();
    for (const char* name : kLabels) {
        SCOPED_TRACE(name);
        const QLabel* label = Find<QLabel>(*window_, name);
        for (const auto group : kGroups) {
            const QColor face = window.color(group, QPalette::Window);
            const QColor caption = label->palette().color(group, QPalette::WindowText);
            EXPECT_GE(ContrastRatio(caption, face), kReadableContrast) << "group " << group;
            if (ContrastRatio(Qt::black, face) >= kReadableContrast) {
                EXPECT_EQ(caption, QColor(Qt::black)) << "group " << group;
            } else if (ContrastRatio(window.color(group, QPalette::WindowText), face) >= kReadableContrast) {
                EXPECT_EQ(caption, window.color(group, QPalette::WindowText)) << "group " << group;
            }
        }
    }
}

TEST_P(ReadableWindow, LabelsAreDrawnReadablyInBothWindowStates) {
    for (const bool active : {true, false}) {
        if (!active) {
            Deactivate();
        }
        for (const char* name : kLabels) {
            EXPECT_GE(DrawnContrast(Shot(Find<QLabel>(*window_, name))), kReadableContrast)
                << name << (active ? " active" : " inactive");
        }
    }
}

// A live theme change reaches the window; the boxes keep palettes of their own, which it must not
// reach, and no style sheet whose colours a Qt version might keep or drop apart from the palette.
// What is checked is the palette each control holds and the pixels drawn, not how Qt delivered it.
TEST_P(ReadableWindow, BoxesAreBlackOnWhiteAndEveryPairReads) {
    Find<LogView>(*window_, "编辑框2")->Append(QStringLiteral("127.0.0.1 离线"));
    for (const char* name : kWhiteControls) {
        SCOPED_TRACE(name);
        auto* box = Find<QWidget>(*window_, name);
        EXPECT_TRUE(box->styleSheet().isEmpty());
        // The box and what lies inside it: the list's header and viewport, the scroll bars.
        QList<QWidget*> parts{box};
        for (QWidget* inner : box->findChildren<QWidget*>()) {
            if (!inner->isWindow()) {
                parts << inner;
            }
        }
        for (QWidget* part : parts) {
            SCOPED_TRACE(part->metaObject()->className());
            const QPalette palette = part->palette();
            for (const auto group : kAllGroups) {
                EXPECT_EQ(palette.color(group, QPalette::Base), QColor(Qt::white)) << "group " << group;
                if (group != QPalette::Disabled) {
                    EXPECT_EQ(palette.color(group, QPalette::Text), QColor(Qt::black)) << "group " << group;
                }
                for (const auto& [face, text] : kTextPairs) {
                    EXPECT_GE(ContrastRatio(palette.color(group, face), palette.color(group, text)), kReadableContrast)
                        << "group " << group << ", roles " << face << "/" << text;
                }
                // A light palette throughout: no dark face of the theme left beside the white.
                for (const auto face : {QPalette::Window, QPalette::Button, QPalette::AlternateBase}) {
                    EXPECT_GE(ContrastRatio(palette.color(group, face), Qt::black), kReadableContrast * 3)
                        << "group " << group << ", role " << face;
                }
            }
            ExpectReadable(palette, QPalette::Highlight, QPalette::HighlightedText);
        }
        const QImage shot = Shot(box);
        EXPECT_EQ(MostCommonColour(shot).rgb(), QColor(Qt::white).rgb());
        EXPECT_GE(DrawnContrast(shot), kReadableContrast);
    }
}

// The log's scroll bar is drawn in light shades with arrows and a handle that show on them.
TEST_P(ReadableWindow, LogScrollBarIsLightWithVisibleArrows) {
    auto* log = Find<LogView>(*window_, "编辑框2");
    for (int i = 0; i < 50; ++i) {
        log->Append(QStringLiteral("127.0.0.1 离线\n"));
    }
    const QImage shot = Shot(log->verticalScrollBar());
    EXPECT_GE(RelativeLuminance(MostCommonColour(shot)), RelativeLuminance(QColor(0xc0, 0xc0, 0xc0)));
    EXPECT_GE(DrawnContrast(shot), kReadableContrast);
}

TEST_P(ReadableWindow, IntervalBoxEdgeShowsOnTheWindow) {
    const QImage shot = Shot(Find<QLineEdit>(*window_, "编辑框1"));
    const QColor face = window_->palette().color(QPalette::Active, QPalette::Window);
    const QColor shadow = shot.pixelColor(shot.width() / 2, 0);
    EXPECT_NE(shadow, face);
    EXPECT_LT(RelativeLuminance(shadow), RelativeLuminance(face)) << "the edge is sunken: darker above";
}

// The theme's own selection colours where they read, which the user knows a selection by; else a light
// selection with dark text.
TEST_P(ReadableWindow, ListHeaderRowsAndSelectionRead) {
    auto* list = Find<QTreeWidget>(*window_, "超级列表框1");
    const QImage header = Shot(list->header());
    EXPECT_GE(RelativeLuminance(MostCommonColour(header)), RelativeLuminance(QColor(0xc0, 0xc0, 0xc0)))
        << "the header is light, like the list";
    EXPECT_GE(DrawnContrast(header), kReadableContrast);

    auto* row = new QTreeWidgetItem(list, {QStringLiteral("本机"), QStringLiteral("在线"), QStringLiteral("0")});
    list->setCurrentItem(row);
    const auto rowShot = [list, row] {
        return Shot(list->viewport()).copy(list->visualItemRect(row).adjusted(0, 0, -list->columnWidth(2), 0));
    };
    list->setFocus();
    const QImage selected = rowShot();
    EXPECT_GE(DrawnContrast(selected), kReadableContrast) << "selected, with the focus";
    const QPalette theme = window_->palette();
    const QColor themeHighlight = theme.color(QPalette::Active, QPalette::Highlight);
    const QColor selection = MostCommonColour(selected);
    if (ContrastRatio(themeHighlight, theme.color(QPalette::Active, QPalette::HighlightedText)) >= kReadableContrast) {
        // Styles shade a selection a little (Fusion lightens it by a few steps).
        EXPECT_LE(ColourDistance(selection, themeHighlight), 8)
            << "the theme's selection, drawn " << selection.name().toStdString();
    } else {
        EXPECT_NE(selection.rgb(), QColor(Qt::white).rgb()) << "the selection shows";
        EXPECT_GE(ContrastRatio(selection, Qt::black), kReadableContrast) << "a light selection";
    }
    Find<QPushButton>(*window_, "按钮1")->setFocus();
    EXPECT_GE(DrawnContrast(rowShot()), kReadableContrast) << "selected, without the focus";
    Deactivate();
    EXPECT_GE(DrawnContrast(rowShot()), kReadableContrast) << "selected, in an inactive window";
}

INSTANTIATE_TEST_SUITE_P(Themes, ReadableWindow,
                         testing::Combine(testing::ValuesIn(kThemes),
                                          testing::Values(Applied::BeforeBuild, Applied::AfterBuild)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Applied::BeforeBuild ? "BeforeBuild" : "AfterBuild");
                         });

// A style draws with roles of its own choosing: Adwaita-Dark drew the header's light text on the white
// forced on the list when only the list's face and text were light. Only where adwaita-qt6 is installed.
class ReadableUnderAdwaitaDark : public testing::TestWithParam<Applied> {};

TEST_P(ReadableUnderAdwaitaDark, EveryTextIsDrawnReadably) {
    if (!QStyleFactory::keys().contains(QStringLiteral("Adwaita-Dark"), Qt::CaseInsensitive)) {
        GTEST_SKIP() << "the Adwaita-Dark style (adwaita-qt6) is not installed";
    }
    if (GetParam() == Applied::BeforeBuild) {
        QApplication::setStyle(QStringLiteral("Adwaita-Dark"));
    }
    MainWindow window(MainWindow::Handlers{});
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    if (GetParam() == Applied::AfterBuild) {
        // A style changed while the program runs, with the dark palette it brings.
        QApplication::setStyle(QStringLiteral("Adwaita-Dark"));
        QApplication::processEvents();
    }
    Find<LogView>(window, "编辑框2")->Append(QStringLiteral("127.0.0.1 离线"));
    auto* list = Find<QTreeWidget>(window, "超级列表框1");
    new QTreeWidgetItem(list, {QStringLiteral("本机"), QStringLiteral("在线"), QStringLiteral("0")});
    QList<QWidget*> texts{list->header(), list->viewport()};
    for (const char* name : kLabels) {
        texts << Find<QWidget>(window, name);
    }
    for (const char* name : kBoxes) {
        texts << Find<QWidget>(window, name);
    }
    for (QWidget* control : texts) {
        EXPECT_GE(DrawnContrast(Shot(control)), kReadableContrast)
            << control->objectName().toStdString() << " " << control->metaObject()->className();
    }
    // The boxes and the list stay white in the dark window, the header light with them.
    QList<QWidget*> white{list->viewport()};
    for (const char* name : kBoxes) {
        white << Find<QWidget>(window, name);
    }
    for (QWidget* control : white) {
        EXPECT_EQ(MostCommonColour(Shot(control)).rgb(), QColor(Qt::white).rgb())
            << control->objectName().toStdString() << " " << control->metaObject()->className();
    }
    EXPECT_GE(RelativeLuminance(MostCommonColour(Shot(list->header()))), RelativeLuminance(QColor(0xc0, 0xc0, 0xc0)));
    QApplication::setStyle(QStringLiteral("Fusion"));
}

INSTANTIATE_TEST_SUITE_P(Styles, ReadableUnderAdwaitaDark, testing::Values(Applied::BeforeBuild, Applied::AfterBuild),
                         [](const auto& info) {
                             return info.param == Applied::BeforeBuild ? "BeforeBuild" : "AfterBuild";
                         });

}  // namespace
}  // namespace quorvel
