#pragma once

#include <QFont>

class QLabel;
class QWidget;

namespace quorvel {

// The window's pixel layout is measured for the font it is built with. A platform theme (qt6ct, KDE's)
// replaces the application font after the window exists, and may give item views or headers fonts of
// their own; so the window holds its build-time font as its own, with every property set, and its
// controls keep that whole font whatever the application's is later. Call once the controls exist.
void HoldWindowFont(QWidget& window, QFont font);

// Widens a label whose caption its stored width would cut (its glyphs' extent, not just their advance)
// up to the caption, but never past rightLimit, where its neighbour begins.
void WidenToCaption(QLabel& label, int rightLimit);

}  // namespace quorvel
