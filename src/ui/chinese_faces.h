#pragma once

#include <QFont>

namespace quorvel {

// The font with a Simplified Chinese face to draw its Chinese characters, when one is installed:
// every text of the program is Simplified Chinese, but outside a Chinese locale fontconfig hands Qt
// whichever CJK face it likes best, often the Japanese one, which draws many of these characters in
// other forms. A family that holds no Chinese keeps its place for the rest of the text; one that
// draws Chinese itself in some other face gives way. Unchanged when no such face is installed.
[[nodiscard]] QFont PreferSimplifiedChinese(QFont font);

}  // namespace quorvel
