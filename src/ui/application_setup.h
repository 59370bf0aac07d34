#pragma once

namespace quorvel {

// The application-wide look: the desktop's GUI font family at the size the fixed layout is measured
// for, and Qt's own translations for the desktop's language (standard dialog buttons). Call once,
// after the QApplication exists.
void ApplyDesktopConventions();

// Whether Qt's Wayland platform plugin is installed where this Qt looks for platforms (Debian ships it
// apart, in qt6-wayland). Needs no QApplication.
[[nodiscard]] bool QtWaylandInstalled();

}  // namespace quorvel
