/*
 * Exposes the log view to Qt's accessibility bridge as read-only, multi-line text, answering the
 * text interface in offsets into the whole text. Each query turns offsets into (line, column)
 * positions through the view's PositionAt and turns positions back through OffsetOf, so a reader
 * gets pieces of lines without the whole text being built. Segment finds the line, word, sentence
 * or character around an offset, and the before and after queries step just off its edges.
 * InstallLogViewAccessibility registers the factory once, and the factory builds this interface
 * only for a LogView asked for under its own class name.
 */
#include "log/log_view_accessible.h"

#include <QAccessibleWidget>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <utility>

#include "log/log_view.h"

namespace quorvel {

// Offsets are the view's: UTF-16 units of the whole text, each line break one. Nothing here builds the
// whole text unless a reader asks for all of it.
class LogViewAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    // The role is that of an editable text, and state() adds readOnly, so a reader knows the box
    // cannot be typed into.
    explicit LogViewAccessible(LogView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    // The text interface is this same object; every other interface comes from the widget base.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    [[nodiscard]] QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.multiLine = true;
        state.readOnly = true;
        state.selectableText = true;
        state.focusable = true;
        return state;
    }

    // The value of a text box would be its whole text: millions of lines for each query of a reader that
    // walks the window. The text interface gives it in pieces.
    [[nodiscard]] QString text(QAccessible::Text type) const override {
        // Name, description and the other kinds still come from the widget.
        return type == QAccessible::Value ? QString() : QAccessibleWidget::text(type);
    }

    // The offsets come out ordered whichever way the selection was made; any index but 0, or no
    // selection, gives the pair 0, 0.
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        if (selectionIndex == 0 && View()->HasSelection()) {
            const LogView::Position caret = View()->Caret();
            const LogView::Position anchor = View()->Anchor();
            *startOffset = Offset(std::min(caret, anchor));
            *endOffset = Offset(std::max(caret, anchor));
        }
    }
    [[nodiscard]] int selectionCount() const override { return View()->HasSelection() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    // Setting the cursor to the caret's own offset puts the anchor on the caret, which collapses
    // the selection where it ends.
    void removeSelection(int selectionIndex) override {
        if (selectionIndex == 0) {
            setCursorPosition(cursorPosition());
        }
    }
    // The index is ignored, as there is only one selection; the anchor goes to startOffset and the
    // caret to endOffset.
    void setSelection(int, int startOffset, int endOffset) override {
        View()->SetSelection(At(startOffset), At(endOffset));
    }
    [[nodiscard]] int cursorPosition() const override { return Offset(View()->Caret()); }
    void setCursorPosition(int position) override { View()->SetSelection(At(position), At(position)); }

    [[nodiscard]] QString text(int startOffset, int endOffset) const override {
        // An end before the start is raised to the start, so text(10, 4) asks for the empty range
        // at 10 instead of a reversed one.
        return QString::fromStdString(View()->Lines().Text({At(startOffset), At(std::max(startOffset, endOffset))}));
    }
    [[nodiscard]] int characterCount() const override {
        // The interface counts in int, so a text longer than INT_MAX units reports INT_MAX.
        return static_cast<int>(std::min<std::size_t>(View()->Lines().Utf16Size(), INT_MAX));
    }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                         int* endOffset) const override {
        const auto [start, end] = Segment(offset, type);
        *startOffset = start;
        *endOffset = end;
        return text(start, end);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                             int* endOffset) const override {
        // One unit before the start of the piece holding the offset lies in the previous piece; a
        // piece starting at 0 has none, which is answered as -1, -1 and empty text.
        const int at = Segment(offset, type).first;
        if (at <= 0) {
            *startOffset = *endOffset = -1;
            return {};
        }
        return textAtOffset(at - 1, type, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                            int* endOffset) const override {
        // The end of the piece holding the offset is the first unit of the next one; at or past
        // the character count nothing follows.
        const int after = Segment(offset, type).second;
        if (after >= characterCount()) {
            *startOffset = *endOffset = -1;
            return {};
        }
        return textAtOffset(after, type, startOffset, endOffset);
    }

    [[nodiscard]] QRect characterRect(int offset) const override {
        const QRect inView = View()->RectOf(At(offset));
        // A position off the screen gives a null rectangle; otherwise the viewport rectangle is
        // moved into screen coordinates.
        return inView.isNull() ? QRect() : QRect(View()->viewport()->mapToGlobal(inView.topLeft()), inView.size());
    }
    [[nodiscard]] int offsetAtPoint(const QPoint& point) const override {
        const QPoint inView = View()->viewport()->mapFromGlobal(point);
        // Only points inside the viewport are hit-tested; any other point answers -1.
        return View()->viewport()->rect().contains(inView) ? Offset(View()->HitTest(inView)) : -1;
    }
    // Only the start matters: the view scrolls to show that position.
    void scrollToSubstring(int startIndex, int) override { View()->ShowPosition(At(startIndex)); }
    // There are no attributes, so a single run covers the whole text with an empty attribute
    // string.
    [[nodiscard]] QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = characterCount();
        (void)offset;
        return {};
    }

private:
    [[nodiscard]] LogView* View() const { return static_cast<LogView*>(widget()); }
    [[nodiscard]] int Offset(LogView::Position position) const { return static_cast<int>(View()->OffsetOf(position)); }
    [[nodiscard]] LogView::Position At(int offset) const {
        // Negative offsets are taken as 0 before the view maps them.
        return View()->PositionAt(static_cast<std::size_t>(std::max(0, offset)));
    }

    // The piece of text of a kind that holds an offset. Lines are the log's lines with their break;
    // words and sentences are looked for within the line.
    [[nodiscard]] std::pair<int, int> Segment(int offset, QAccessible::TextBoundaryType type) const {
        const int count = characterCount();
        // Offsets past the end are pulled back to the end, so a too-large offset is treated as the
        // end of the text.
        offset = std::clamp(offset, 0, count);
        if (type == QAccessible::NoBoundary) {
            return {0, count};
        }
        const LogView::Position at = At(offset);
        const LogLines& lines = View()->Lines();
        const int lineStart = offset - static_cast<int>(at.column);
        const int lineLength = static_cast<int>(lines.LineUtf16Length(at.line));
        // The last line is the open line and has no break after it, so it counts only its own
        // units.
        const int withBreak = lineLength + (at.line + 1 < lines.LineCount() ? 1 : 0);
        if (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary) {
            return {lineStart, lineStart + withBreak};
        }
        // At the very end there is no character, so the piece is empty there.
        if (offset >= count) {
            return {count, count};
        }
        // A column at the line's length is the line break itself, a piece one unit wide.
        if (at.column >= static_cast<std::size_t>(lineLength)) {
            return {offset, offset + 1};  // the line break
        }
        // Character and any other kinds fall back to grapheme clusters, so a surrogate pair or
        // combined mark stays whole.
        QTextBoundaryFinder::BoundaryType kind = QTextBoundaryFinder::Grapheme;
        if (type == QAccessible::WordBoundary) {
            kind = QTextBoundaryFinder::Word;
        } else if (type == QAccessible::SentenceBoundary) {
            kind = QTextBoundaryFinder::Sentence;
        }
        const LogRange piece = View()->PieceAround(at, kind);
        // The view answers in columns of the line; adding the line's start turns them back into
        // whole-text offsets.
        return {lineStart + static_cast<int>(piece.from.column), lineStart + static_cast<int>(piece.to.column)};
    }
};

namespace {

QAccessibleInterface* LogViewAccessibleFactory(const QString& className, QObject* object) {
    auto* view = qobject_cast<LogView*>(object);
    // Only a LogView asked for under its own class name gets this interface; a null answer leaves
    // the object to other factories and the defaults.
    if (view == nullptr || className != QLatin1String(view->metaObject()->className())) {
        return nullptr;
    }
    return new LogViewAccessible(view);
}

}  // namespace

void InstallLogViewAccessibility() {
    // A function-local static is initialised once, even with several threads, so repeated calls
    // install the factory a single time.
    static const bool installed = [] {
        QAccessible::installFactory(LogViewAccessibleFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace quorvel
