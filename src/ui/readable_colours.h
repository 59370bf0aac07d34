#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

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

// Every control that draws text on a face of its own (the list with its header, the edit boxes)
// follows the palette: a dark theme's boxes stay dark instead of glaring white in a dark window, and
// the style draws headers, scroll bars and frames from the same palette, so no forced colour meets a
// themed one. A text colour of the palette that does not reach 4.5:1 on its face is mended, and the
// selection shows only while the window is active. On the default light palette this is black on white.
[[nodiscard]] QPalette BoxPalette(const QPalette& source);
void UseBoxColours(QWidget& box, const QPalette& source);

// A thin sunken edge in the colours of a box palette: the shadow two thirds of the window face, the
// highlight the palette's light colour (on the default palette #a0a0a0 and white).
[[nodiscard]] QString SunkenEdgeStyleSheet(const QPalette& boxPalette);

}  // namespace quorvel
