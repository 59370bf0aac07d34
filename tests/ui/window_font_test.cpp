#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QTreeWidget>
#include <functional>
#include <memory>

#include "ui/main_window.h"

namespace quorvel {
namespace {

constexpr int kImposedPixels = 16;

template <class Widget>
Widget* Find(const QWidget& window, const char* name) {
    return window.findChild<Widget*>(QString::fromUtf8(name), Qt::FindDirectChildrenOnly);
}

QImage Shot(QWidget* control) {
    QApplication::processEvents();
    return control->grab().toImage();
}

// The caption's ink where the label draws it, found in pixels: drawn as a label draws it (its text in
// its contents rectangle, by its alignment) on a canvas with room all round, so ink the label would
// clip still shows. Font metrics alone would not do: a line's height and baseline come from every face
// its glyphs are drawn in, and the Chinese faces stand taller than the primary family.
QRect CaptionInk(const QLabel& label) {
    constexpr int kRoom = 16;
    QImage canvas(label.size() + QSize(2 * kRoom, 2 * kRoom), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setFont(label.font());
        painter.setPen(Qt::black);
        painter.drawText(label.contentsRect().translated(kRoom, kRoom), int(label.alignment()) | Qt::TextSingleLine,
                         label.text());
    }
    QRect ink;
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            if (qAlpha(canvas.pixel(x, y)) != 0) {
                ink |= QRect(x - kRoom, y - kRoom, 1, 1);
            }
        }
    }
    return ink;
}

// Pixels of a box that are not its face, inside its one-pixel rim (where an edge may lie).
int InkPixels(QLineEdit& box) {
    const QImage image = Shot(&box);
    const QRgb face = image.pixel(image.width() - 2, image.height() / 2);
    int ink = 0;
    for (int y = 1; y < image.height() - 1; ++y) {
        for (int x = 1; x < image.width() - 1; ++x) {
            ink += image.pixel(x, y) != face ? 1 : 0;
        }
    }
    return ink;
}

// A box shows its whole text when it draws (nearly: glyphs placed at another sub-pixel offset
// shade a little differently) as much ink as a box of its kind many times as wide does.
bool ShowsWholeText(QLineEdit& box) {
    QLineEdit wide(box.text());
    wide.setFont(box.font());
    wide.setPalette(box.palette());
    wide.setFrame(box.hasFrame());
    wide.setTextMargins(box.textMargins());
    wide.setAlignment(box.alignment());
    wide.resize(box.width() * 8, box.height());
    wide.setCursorPosition(0);
    return InkPixels(box) >= InkPixels(wide) * 95 / 100 && box.height() >= box.fontMetrics().height();
}

// How a desktop imposes its font once the window exists.
struct ImposedFont {
    const char* name;
    std::function<void(const QFont&)> impose;
};

void PrintTo(const ImposedFont& row, std::ostream* out) {
    *out << row.name;
}

const ImposedFont kImposed[] = {
    // qt6ct and KDE's platform theme replace the application font after start-up.
    {"ApplicationFont", [](const QFont& font) { QApplication::setFont(font); }},
    // A theme's fonts for kinds of widget.
    {"FontsPerKind",
     [](const QFont& font) {
         for (const char* kind : {"QLabel", "QLineEdit", "QAbstractScrollArea", "QHeaderView", "QTreeView",
                                  "QAbstractItemView", "QPushButton"}) {
             QApplication::setFont(font, kind);
         }
     }},
    // Qt GUI's own font, which a platform theme may set without Qt Widgets.
    {"GuiApplicationFont", [](const QFont& font) { QGuiApplication::setFont(font); }},
};

class ImposedFontTest : public testing::TestWithParam<ImposedFont> {
protected:
    void SetUp() override {
        window_ = std::make_unique<MainWindow>(MainWindow::Handlers{});
        window_->setAttribute(Qt::WA_DeleteOnClose, false);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        QFont imposed = builtFont_;
        imposed.setPixelSize(kImposedPixels);
        imposed.setBold(true);
        GetParam().impose(imposed);
        QApplication::processEvents();
    }

    void TearDown() override {
        window_.reset();
        QApplication::setFont(builtFont_);
    }

    const QFont builtFont_ = QApplication::font();
    std::unique_ptr<MainWindow> window_;
};

TEST_P(ImposedFontTest, EveryControlKeepsTheWindowsFont) {
    for (QWidget* control : window_->findChildren<QWidget*>()) {
        SCOPED_TRACE(control->objectName().toStdString() + " " + control->metaObject()->className());
        EXPECT_EQ(control->font().pixelSize(), builtFont_.pixelSize());
        EXPECT_EQ(control->font().bold(), builtFont_.bold());
    }
}

TEST_P(ImposedFontTest, EveryCaptionLiesWholeInsideItsLabel) {
    for (const char* name : {"透明标签1", "透明标签2", "透明标签3"}) {
        const QLabel* label = Find<QLabel>(*window_, name);
        EXPECT_TRUE(label->contentsRect().contains(CaptionInk(*label)))
            << name << ": ink " << CaptionInk(*label).x() << "," << CaptionInk(*label).y() << " "
            << CaptionInk(*label).width() << "x" << CaptionInk(*label).height() << " in " << label->width() << "x"
            << label->height();
    }
}

TEST_P(ImposedFontTest, EveryBoxShowsItsInitialTextWhole) {
    for (const char* name : {"编辑框1", "编辑框3"}) {
        EXPECT_TRUE(ShowsWholeText(*Find<QLineEdit>(*window_, name))) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, ImposedFontTest, testing::ValuesIn(kImposed),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WidenedLabels, NeverReachTheirNeighbour) {
    const MainWindow window(MainWindow::Handlers{});
    const struct {
        const char* label;
        const char* neighbour;
    } rows[] = {{"透明标签2", "编辑框3"}, {"透明标签3", "编辑框1"}, {"透明标签1", "按钮1"}};
    for (const auto& row : rows) {
        EXPECT_LT(Find<QWidget>(window, row.label)->geometry().right(), Find<QWidget>(window, row.neighbour)->x())
            << row.label;
    }
}

}  // namespace
}  // namespace quorvel
