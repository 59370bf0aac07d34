#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

namespace quorvel {

// WCAG's least contrast for normal text.
constexpr double kReadableContrast = 4.5;

// WCAG 2 relative luminance and contrast ratio (1 to 21).
[[nodiscard]] double RelativeLuminance(const QColor& colour);
[[nodiscard]] double ContrastRatio(const QColor& a, const QColor& b);

// The labels' caption colour on a window face: black wherever black reads on it, else the palette's
// own window text, and where even that does not read (a dimmed inactive text), whichever of black and
// white reads better, which always reaches 4.5:1.
[[nodiscard]] QColor LabelTextColour(const QColor& face, const QColor& windowText);

// The selection of a box in an active window: the theme's highlight where its text reads on it, else
// a light blue with black text. The theme's own pair is kept where it reads because it is the colour
// the user knows a selection by.
struct Selection {
    QColor face;
    QColor text;
};
[[nodiscard]] Selection BoxSelection(const QPalette& theme);

// The edit boxes and the list are black text on white under every theme. They get a whole light
// palette of their own, every role in every group, not just their face and text: a style draws a
// list's header, scroll bars, frames and carets from other roles (Adwaita-Dark drew the header's light
// window text on the white face), and a role left unset would take the theme's dark colour again. The
// selection vanishes while the window is not active.
[[nodiscard]] QPalette BoxPalette(const QPalette& theme);

// Gives the box and every widget inside it (a list's header and viewport, the scroll bars) the box
// palette, so no style's or theme's per-kind palette reaches them either. Call again when the theme
// changes: only the selection follows it.
void UseBoxColours(QWidget& box, const QPalette& theme);

// A thin sunken edge drawn on the window around a box: the shadow two thirds of the window's face
// (#a0a0a0 on the default #efefef, Windows' shadow of its face), the light the window's light colour.
[[nodiscard]] QColor SunkenEdgeShadow(const QPalette& window);
[[nodiscard]] QColor SunkenEdgeLight(const QPalette& window);

}  // namespace quorvel
