#include "ui/readable_colours.h"

#include <QWidget>
#include <algorithm>
#include <cmath>
#include <utility>

namespace quorvel {
namespace {

// The disabled group stays as the theme greys it: no control of the window is ever disabled.
constexpr QPalette::ColorGroup kGroups[] = {QPalette::Active, QPalette::Inactive};

// Face and text roles the styles draw together in a list, its header and an edit box; each text role
// belongs to one face only. The list has no alternating rows.
constexpr std::pair<QPalette::ColorRole, QPalette::ColorRole> kTextPairs[] = {
    {QPalette::Base, QPalette::Text},
    {QPalette::Button, QPalette::ButtonText},
    {QPalette::Highlight, QPalette::HighlightedText},
};

// How far a face that no text of the palette reads on is moved away from the text that replaces it:
// black or white alone may reach only 4.58:1 on a mid grey, which antialiased strokes fall short of.
constexpr int kFaceShift = 130;

double Linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

QColor BetterOfBlackAndWhite(const QColor& face) {
    return ContrastRatio(Qt::black, face) >= ContrastRatio(Qt::white, face) ? QColor(Qt::black) : QColor(Qt::white);
}

struct Pair {
    QColor face;
    QColor text;
};

// The palette's text where it reads on its face, else its active text (an inactive group's text is
// often dimmed below 4.5:1), else black or white on a face moved away from it.
Pair ReadablePair(const QColor& face, const QColor& text, const QColor& activeText) {
    for (const QColor& candidate : {text, activeText}) {
        if (ContrastRatio(candidate, face) >= kReadableContrast) {
            return {face, candidate};
        }
    }
    const QColor extreme = BetterOfBlackAndWhite(face);
    return {extreme == Qt::black ? face.lighter(kFaceShift) : face.darker(kFaceShift), extreme};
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

QPalette BoxPalette(const QPalette& source) {
    QPalette palette = source;
    for (const auto group : kGroups) {
        for (const auto& [face, text] : kTextPairs) {
            const Pair pair = ReadablePair(source.color(group, face), source.color(group, text),
                                           source.color(QPalette::Active, text));
            palette.setColor(group, face, pair.face);
            palette.setColor(group, text, pair.text);
        }
        // Some styles draw captions inside a control (Adwaita's list header) in the window text mixed
        // half-way into the face, so only black or white keeps them readable there.
        palette.setColor(group, QPalette::WindowText, BetterOfBlackAndWhite(source.color(group, QPalette::Window)));
    }
    // The selection vanishes while the window is not active.
    palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Inactive, QPalette::Base));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText, palette.color(QPalette::Inactive, QPalette::Text));
    return palette;
}

void UseBoxColours(QWidget& box, const QPalette& source) {
    box.setPalette(BoxPalette(source));
}

QString SunkenEdgeStyleSheet(const QPalette& boxPalette) {
    // 149: the integer step that takes the default face #efefef to #a0a0a0, Windows' shadow of its face.
    const QString shadow = boxPalette.color(QPalette::Active, QPalette::Window).darker(149).name();
    const QString light = boxPalette.color(QPalette::Active, QPalette::Light).name();
    return QStringLiteral(
               "QLineEdit { border-style: solid; border-width: 1px; border-color: %1 %2 %2 %1;"
               " background: %3; color: %4; padding: 0px; }")
        .arg(shadow, light, boxPalette.color(QPalette::Active, QPalette::Base).name(),
             boxPalette.color(QPalette::Active, QPalette::Text).name());
}

}  // namespace quorvel
