// The log box's keys and mouse: selecting and copying as a read-only text editor does; nothing types.

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextBoundaryFinder>
#include <QTextLine>
#include <algorithm>

#include "log/log_view.h"

namespace quorvel {
namespace {

// One visual line is scrolled per tick while a drag is outside the viewport: 20 lines a second.
constexpr int kDragScrollMs = 50;

}  // namespace

qreal LogView::CaretX(Position position) {
    const QTextLayout& layout = Layout(position.line);
    const QTextLine line = layout.lineForTextPosition(static_cast<int>(position.column));
    // A column the layout has no line for gives x 0.
    return line.isValid() ? line.cursorToX(static_cast<int>(position.column)) : 0;
}

// As a text editor's arrows, and with Ctrl (SkipWords) to the next start of a word.
LogView::Position LogView::Step(Position from, bool forward, QTextLayout::CursorMode mode) {
    const QTextLayout& layout = Layout(from.line);
    const auto column = static_cast<int>(from.column);
    if (forward) {
        // Within the line the layout takes the step, by grapheme or to the next word start; at the
        // line's end the step crosses the break to the next line's start, and at the end of the
        // text it stays.
        if (from.column < lines_->LineUtf16Length(from.line)) {
            return {from.line, static_cast<std::size_t>(layout.nextCursorPosition(column, mode))};
        }
        return from.line + 1 < lines_->LineCount() ? Position{from.line + 1, 0} : from;
    }
    if (from.column > 0) {
        return {from.line, static_cast<std::size_t>(layout.previousCursorPosition(column, mode))};
    }
    // At a line's start the step goes back across the break to the previous line's end; at (0, 0)
    // it stays.
    return from.line > 0 ? Position{from.line - 1, lines_->LineUtf16Length(from.line - 1)} : from;
}

// Up and Down go by the wrapped line on the screen and keep the column they started from.
LogView::Position LogView::VerticalStep(Position from, int visualLines) {
    // A negative goalX_ means no column is kept yet, so the first vertical step records the
    // caret's x and later steps aim for it.
    if (goalX_ < 0) {
        goalX_ = CaretX(from);
    }
    const QTextLine start = Layout(from.line).lineForTextPosition(static_cast<int>(from.column));
    VisualLine visual{from.line, start.isValid() ? start.lineNumber() : 0};
    // The walk stops early at the first or the last visual line of the text, so a page step near
    // an edge lands on that edge.
    for (int step = 0; step < std::abs(visualLines); ++step) {
        if (!(visualLines < 0 ? Previous(visual) : Next(visual))) {
            break;
        }
    }
    const QTextLine target = Layout(visual.line).lineAt(visual.sub);
    // The column on the target wrapped line is the one nearest the kept x.
    return {visual.line, static_cast<std::size_t>(target.xToCursor(goalX_))};
}

// Home and End of the wrapped line; End stops before the space a line was wrapped at.
LogView::Position LogView::LineEdge(Position from, bool end) {
    const QTextLayout& layout = Layout(from.line);
    const QTextLine line = layout.lineForTextPosition(static_cast<int>(from.column));
    if (!line.isValid()) {
        return from;
    }
    if (!end) {
        return {from.line, static_cast<std::size_t>(line.textStart())};
    }
    // Except on the last wrapped line, the line ends after the space it was wrapped at: for "abc
    // def" wrapped after "abc ", the first line holds 4 units and column 4 is 'd' on the next
    // line, so stepping back to 3 keeps the caret on the first.
    int column = line.textStart() + line.textLength();
    if (line.lineNumber() < layout.lineCount() - 1 && column > 0 && layout.text().at(column - 1).isSpace()) {
        --column;
    }
    return {from.line, static_cast<std::size_t>(column)};
}

void LogView::MoveCaret(Position to, bool keepAnchor) {
    const Position oldCaret = caret_;
    const Position oldAnchor = anchor_;
    caret_ = to;
    if (!keepAnchor) {
        anchor_ = to;
    }
    // The caret is scrolled into view and its blink restarted before the change is announced with
    // the values from before the move.
    EnsureCaretVisible();
    RestartBlink();
    SelectionChanged(oldCaret, oldAnchor);
}

void LogView::SelectionChanged(Position oldCaret, Position oldAnchor) {
    viewport()->update();
    // The viewport repaints on every call, but nothing is announced without a listener or when
    // neither end moved.
    if (!notify_ || (oldCaret == caret_ && oldAnchor == anchor_)) {
        return;
    }
    const auto caret = static_cast<int>(OffsetOf(caret_));
    // A caret moving with no selection before or after sends only the cursor event; a moved anchor
    // or a selection also sends the selection, ordered, with the caret's offset.
    if (oldAnchor != anchor_ || HasSelection()) {
        const auto [from, to] = std::minmax(caret_, anchor_);
        QAccessibleTextSelectionEvent selection(this, static_cast<int>(OffsetOf(from)), static_cast<int>(OffsetOf(to)));
        selection.setCursorPosition(caret);
        notify_(selection);
    }
    QAccessibleTextCursorEvent moved(this, caret);
    notify_(moved);
}

bool LogView::HandleKey(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        Copy();
        return true;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
        return true;
    }
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    const bool control = event->modifiers().testFlag(Qt::ControlModifier);
    const qreal goalX = goalX_;
    const auto [from, to] = std::minmax(caret_, anchor_);
    Position target;
    switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right: {
            const bool forward = event->key() == Qt::Key_Right;
            if (HasSelection() && !shift && !control) {
                target = forward ? to : from;  // an arrow first gives up the selection at its edge
            } else {
                target = Step(caret_, forward, control ? QTextLayout::SkipWords : QTextLayout::SkipCharacters);
            }
            break;
        }
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown: {
            const bool page = event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown;
            // A page is the scroll bar's page step in visual lines, at least one.
            const int lines = page ? std::max(1, verticalScrollBar()->pageStep()) : 1;
            const bool up = event->key() == Qt::Key_Up || event->key() == Qt::Key_PageUp;
            target = VerticalStep(caret_, up ? -lines : lines);
            MoveCaret(target, shift);
            // A goal x from before the key is put back, else the one VerticalStep just recorded is
            // kept, so a run of Up and Down keys stays on the first column.
            goalX_ = goalX < 0 ? goalX_ : goalX;
            if (shift) {
                OfferPrimarySelection();
            }
            return true;
        }
        case Qt::Key_Home:
            // Ctrl+Home goes to the start of the text and Ctrl+End to End(); without Ctrl they go
            // to the edges of the wrapped line.
            target = control ? Position{} : LineEdge(caret_, false);
            break;
        case Qt::Key_End:
            target = control ? End() : LineEdge(caret_, true);
            break;
        default:
            // Any other key is left unhandled, and keyPressEvent ignores it so it goes on to the
            // parent.
            return false;
    }
    MoveCaret(target, shift);
    if (shift) {
        // A selection grown with Shift is offered at once to the middle button.
        OfferPrimarySelection();
    }
    return true;
}

void LogView::keyPressEvent(QKeyEvent* event) {
    if (!HandleKey(event)) {
        event->ignore();  // read-only: typing, Delete, Return, paste, cut and undo change nothing
    }
}

bool LogView::event(QEvent* event) {
    // Accepting the override for Copy and SelectAll makes those keys arrive as key presses here
    // instead of firing a shortcut of the window.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

LogView::Position LogView::HitTest(QPoint point) {
    Settle();
    // y is where the top line's layout begins in the viewport: the wrapped lines above top_.sub
    // lie above the margin.
    qreal y = kMargin - Layout(top_.line).lineAt(top_.sub).y();
    for (std::size_t line = top_.line;; ++line) {
        const QTextLayout& layout = Layout(line);
        const QTextLine last = layout.lineAt(layout.lineCount() - 1);
        const qreal bottom = y + last.y() + last.height();
        const bool lastLine = line + 1 == lines_->LineCount();
        // The first line whose bottom is below the point takes it; the last line of the text, or a
        // line reaching past the viewport's bottom, takes any point below everything.
        if (point.y() < bottom || lastLine || bottom > viewport()->height()) {
            // Within that line the last wrapped line starting at or above the point wins, never
            // one above top_.sub on the top line.
            QTextLine visual = layout.lineAt(line == top_.line ? top_.sub : 0);
            for (int i = 0; i < layout.lineCount(); ++i) {
                const QTextLine candidate = layout.lineAt(i);
                if (candidate.lineNumber() >= visual.lineNumber() && point.y() >= y + candidate.y()) {
                    visual = candidate;
                }
            }
            // The margin is taken off x, as text is painted that far from the edge.
            return {line, static_cast<std::size_t>(visual.xToCursor(point.x() - kMargin))};
        }
        y = bottom;
    }
}

LogRange LogView::PieceAround(Position at, QTextBoundaryFinder::BoundaryType kind) const {
    const QString text = LineText(at.line);
    QTextBoundaryFinder finder(kind, text);
    finder.setPosition(static_cast<qsizetype>(at.column));
    const qsizetype start =
        std::max<qsizetype>(0, finder.isAtBoundary() ? finder.position() : finder.toPreviousBoundary());
    finder.setPosition(start);
    qsizetype end = finder.toNextBoundary();
    // With no boundary after the start the piece runs to the line's end.
    if (end < 0) {
        end = text.size();
    }
    return {{at.line, static_cast<std::size_t>(start)}, {at.line, static_cast<std::size_t>(end)}};
}

void LogView::SelectWordAt(Position position) {
    const LogRange word = PieceAround(position, QTextBoundaryFinder::Word);
    // The anchor is placed directly, and MoveCaret keeps it, so the selection runs from the word's
    // start to its end.
    anchor_ = word.from;
    MoveCaret(word.to, true);
}

void LogView::SelectLineAt(Position position) {
    anchor_ = {position.line, 0};
    // The line is selected with its break, up to the next line's start; the last line, having no
    // break, is selected to its end.
    MoveCaret(position.line + 1 < lines_->LineCount() ? Position{position.line + 1, 0}
                                                      : Position{position.line, lines_->LineUtf16Length(position.line)},
              true);
}

void LogView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QPoint point = event->position().toPoint();
    const Position hit = HitTest(point);
    // A press soon after a double click and near it is a third click, which selects the whole line
    // and starts no drag.
    if (tripleClick_.isActive() && (point - tripleClickPoint_).manhattanLength() < QApplication::startDragDistance()) {
        tripleClick_.stop();
        SelectLineAt(hit);
        return;
    }
    // With Shift the selection grows from the old anchor; otherwise the press collapses it at the
    // hit.
    MoveCaret(hit, event->modifiers().testFlag(Qt::ShiftModifier));
    dragging_ = true;
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    tripleClickPoint_ = event->position().toPoint();
    // The timer marks the time in which a press counts as a triple click.
    tripleClick_.start(QGuiApplication::styleHints()->mouseDoubleClickInterval(), this);
    SelectWordAt(HitTest(tripleClickPoint_));
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || !event->buttons().testFlag(Qt::LeftButton)) {
        return;
    }
    dragPoint_ = event->position().toPoint();
    const QRect inside = viewport()->rect();
    // A drag above or below the viewport starts the auto-scroll timer once; coming back inside
    // stops it.
    if (dragPoint_.y() < inside.top() || dragPoint_.y() > inside.bottom()) {
        if (!dragScroll_.isActive()) {
            dragScroll_.start(kDragScrollMs, this);
        }
    } else {
        dragScroll_.stop();
    }
    // y is clamped so the hit falls on the first or last visual line on the screen while the mouse
    // is outside it.
    const QPoint clamped(dragPoint_.x(), std::clamp(dragPoint_.y(), inside.top(), inside.bottom()));
    MoveCaret(HitTest(clamped), true);
}

void LogView::AutoScroll() {
    Settle();
    VisualLine top = top_;
    // Above the viewport the top moves up one visual line, below it down one; at either end of the
    // text nothing scrolls.
    if (dragPoint_.y() < 0 ? Previous(top) : Next(top)) {
        SetTop(top);
    }
    const QRect inside = viewport()->rect();
    const QPoint clamped(dragPoint_.x(), std::clamp(dragPoint_.y(), inside.top(), inside.bottom()));
    const Position hit = HitTest(clamped);
    const Position oldCaret = caret_;
    caret_ = hit;  // no EnsureCaretVisible: the scroll above already follows the mouse
    // The anchor is passed unchanged, so only a moved caret is announced.
    SelectionChanged(oldCaret, anchor_);
}

void LogView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    dragging_ = false;
    dragScroll_.stop();
    // The selection made by the drag is offered to the middle button on release.
    OfferPrimarySelection();
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    // The same entries, and so the same translations, as Qt's own text boxes.
    QAction* copy = menu.addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy"), this, &LogView::Copy);
    copy->setShortcut(QKeySequence::Copy);
    // Copy is enabled only with a selection, and Select All only when there is any text.
    copy->setEnabled(HasSelection());
    menu.addSeparator();
    QAction* all =
        menu.addAction(QCoreApplication::translate("QWidgetTextControl", "Select All"), this, &LogView::SelectAll);
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(lines_->Utf16Size() > 0);
    // exec blocks until the menu closes, so the local menu and its actions live long enough.
    menu.exec(event->globalPos());
}

void LogView::RestartBlink() {
    // Without the focus the caret neither blinks nor shows.
    if (!hasFocus()) {
        return;
    }
    caretShown_ = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (flash > 0) {
        // The flash time is a whole cycle, so the caret is shown for half and hidden for half;
        // zero or less gives a caret that does not blink.
        blink_.start(flash / 2, this);
    } else {
        blink_.stop();
    }
    viewport()->update();
}

void LogView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    RestartBlink();
    viewport()->update();
}

// The caret blinks only while the box has the focus: no wake-ups otherwise.
void LogView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    blink_.stop();
    caretShown_ = false;
    viewport()->update();
}

bool LogView::InputTimer(int timerId) {
    if (timerId == blink_.timerId()) {
        // Each tick turns the caret on or off.
        caretShown_ = !caretShown_;
        viewport()->update();
    } else if (timerId == dragScroll_.timerId()) {
        AutoScroll();
    } else if (timerId == tripleClick_.timerId()) {
        // The triple-click window ends, so the next press is an ordinary one.
        tripleClick_.stop();
    } else {
        // False leaves the timer to the caller.
        return false;
    }
    return true;
}

}  // namespace quorvel
