#include "ui/window_font.h"

#include <QFontMetrics>
#include <QLabel>
#include <QWidget>
#include <algorithm>

namespace quorvel {

void HoldWindowFont(QWidget& window, QFont font) {
    font.setResolveMask(QFont::AllPropertiesResolved);
    window.setFont(font);
    // A widget with a style sheet takes a font set for its kind over its parent's.
    for (QWidget* control : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        control->setFont(font);
    }
}

void WidenToCaption(QLabel& label, int rightLimit) {
    const QFontMetrics metrics = label.fontMetrics();
    const QString caption = label.text();
    const int captionWidth =
        std::max(metrics.horizontalAdvance(caption), metrics.tightBoundingRect(caption).right() + 1);
    const int width = std::min(std::max(label.width(), captionWidth), rightLimit - label.x());
    label.resize(std::max(width, label.width()), label.height());
}

}  // namespace quorvel
