#include "ui/readable_colours.h"

#include <QWidget>
#include <algorithm>
#include <cmath>
#include <utility>

namespace quorvel {
namespace {

constexpr QPalette::ColorGroup kAllGroups[] = {QPalette::Active, QPalette::Inactive, QPalette::Disabled};

// A light palette in the shades of Qt's own light theme (faces #efefef, white bases), with every text
// black. Highlight and highlighted text are chosen apart (BoxSelection).
const std::pair<QPalette::ColorRole, QColor> kLightRoles[] = {
    {QPalette::Window, QColor(0xef, 0xef, 0xef)},
    {QPalette::WindowText, Qt::black},
    {QPalette::Base, Qt::white},
    {QPalette::AlternateBase, QColor(0xf7, 0xf7, 0xf7)},
    {QPalette::Text, Qt::black},
    {QPalette::Button, QColor(0xef, 0xef, 0xef)},
    {QPalette::ButtonText, Qt::black},
    {QPalette::BrightText, Qt::white},
    {QPalette::Light, Qt::white},
    {QPalette::Midlight, QColor(0xca, 0xca, 0xca)},
    {QPalette::Mid, QColor(0xb8, 0xb8, 0xb8)},
    {QPalette::Dark, QColor(0x9f, 0x9f, 0x9f)},
    {QPalette::Shadow, QColor(0x76, 0x76, 0x76)},
    {QPalette::ToolTipBase, QColor(0xff, 0xff, 0xdc)},
    {QPalette::ToolTipText, Qt::black},
    {QPalette::PlaceholderText, QColor(0x66, 0x66, 0x66)},
    {QPalette::Link, QColor(0x00, 0x00, 0xee)},
    {QPalette::LinkVisited, QColor(0x55, 0x1a, 0x8b)},
};

// No control of the window is ever disabled; should one be, its texts are greyed yet still reach 4.5:1
// on the white base and on the #efefef faces.
constexpr QColor kDisabledText(0x66, 0x66, 0x66);

// A light selection that black reads on (16.5:1), in the blue of Windows' own list selection.
constexpr QColor kLightSelection(0xcc, 0xe8, 0xff);

double Linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

QColor BetterOfBlackAndWhite(const QColor& face) {
    return ContrastRatio(Qt::black, face) >= ContrastRatio(Qt::white, face) ? QColor(Qt::black) : QColor(Qt::white);
}

}  // namespace

double RelativeLuminance(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return 0.2126 * Linear(rgb.redF()) + 0.7152 * Linear(rgb.greenF()) + 0.0722 * Linear(rgb.blueF());
}

double ContrastRatio(const QColor& a, const QColor& b) {
    const double first = RelativeLuminance(a);
    const double second = RelativeLuminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor LabelTextColour(const QColor& face, const QColor& windowText) {
    if (ContrastRatio(Qt::black, face) >= kReadableContrast) {
        return Qt::black;
    }
    if (ContrastRatio(windowText, face) >= kReadableContrast) {
        return windowText;
    }
    return BetterOfBlackAndWhite(face);
}

Selection BoxSelection(const QPalette& theme) {
    const QColor face = theme.color(QPalette::Active, QPalette::Highlight);
    const QColor text = theme.color(QPalette::Active, QPalette::HighlightedText);
    if (ContrastRatio(face, text) >= kReadableContrast) {
        return {face, text};
    }
    return {kLightSelection, Qt::black};
}

QPalette BoxPalette(const QPalette& theme) {
    QPalette palette;
    for (const auto group : kAllGroups) {
        for (const auto& [role, colour] : kLightRoles) {
            palette.setColor(group, role, colour);
        }
    }
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, kDisabledText);
    }
    const Selection selection = BoxSelection(theme);
    for (const auto group : {QPalette::Active, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Highlight, selection.face);
        palette.setColor(group, QPalette::HighlightedText, selection.text);
    }
    // The selection vanishes while the window is not active.
    palette.setColor(QPalette::Inactive, QPalette::Highlight, Qt::white);
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::black);
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    // Newer styles mark a selection or the focus with the accent; it follows the highlight here.
    for (const auto group : kAllGroups) {
        palette.setColor(group, QPalette::Accent, palette.color(group, QPalette::Highlight));
    }
#endif
    return palette;
}

void UseBoxColours(QWidget& box, const QPalette& theme) {
    const QPalette palette = BoxPalette(theme);
    box.setPalette(palette);
    for (QWidget* inner : box.findChildren<QWidget*>()) {
        // A context menu is a window of its own and follows the theme like the rest of the desktop.
        if (!inner->isWindow()) {
            inner->setPalette(palette);
        }
    }
}

QColor SunkenEdgeShadow(const QPalette& window) {
    // 149: the integer step that takes the default face #efefef to #a0a0a0.
    return window.color(QPalette::Active, QPalette::Window).darker(149);
}

QColor SunkenEdgeLight(const QPalette& window) {
    return window.color(QPalette::Active, QPalette::Light);
}

}  // namespace quorvel
