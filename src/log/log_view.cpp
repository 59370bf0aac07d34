/*
 * Shows the shared LogLines text in a scroll area, drawing one logical line at a time through
 * cached QTextLayouts wrapped to the viewport width. The top of the view is a VisualLine, a
 * logical line plus one of its wrapped rows. AppendUtf8 only sets followEnd_ and repaints at frame
 * rate. Settle runs before painting, resizing, placing the caret and at each frame's end; it turns
 * that flag into a real top by laying out the last screenful. A copy puts a LogClipboardData that
 * shares the lines on the clipboard, and accessibility events go out through notify_ only while a
 * client is active.
 */
#include "log/log_view.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QPainter>
#include <QScrollBar>
#include <QTextLine>
#include <QTimerEvent>
#include <algorithm>
#include <cmath>

#include "log/log_clipboard_data.h"
#include "log/log_view_accessible.h"

namespace quorvel {
namespace {

// Lines laid out beyond those on the screen, so that a few steps of the caret or the wheel build none.
constexpr std::size_t kLayoutMargin = 64;

}  // namespace

// The notify_ lambda passes an event on only while an accessibility client is active. Wrapping at
// word boundaries or anywhere keeps a single long token from running past the width.
LogView::LogView(QWidget* parent)
    : QAbstractScrollArea(parent), lines_(std::make_shared<LogLines>()), notify_([](QAccessibleEvent& event) {
          if (QAccessible::isActive()) {
              QAccessible::updateAccessibility(&event);
          }
      }) {
    InstallLogViewAccessibility();
    textOption_.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    // The bar counts logical lines, so a single step moves the view one logical line.
    verticalScrollBar()->setSingleStep(1);
    // The first SyncScrollBar lays out the one empty line, so the bar has a valid range from the
    // start.
    SyncScrollBar();
}

LogView::~LogView() = default;

// Never below 1, so layouts get a positive width even when the viewport is narrower than its
// margins.
int LogView::TextWidth() const {
    return std::max(1, viewport()->width() - 2 * kMargin);
}

QString LogView::LineText(std::size_t line) const {
    const std::string_view bytes = lines_->Line(line);
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Builds and caches a line's layout on first request. Each visual row gets the full text width and
// sits directly below the previous row, so a row's y is its offset within its logical line.
QTextLayout& LogView::Layout(std::size_t line) {
    auto& slot = layouts_[line];
    if (slot) {
        return *slot;
    }
    slot = std::make_unique<QTextLayout>(LineText(line), font(), viewport());
    slot->setTextOption(textOption_);
    slot->setCacheEnabled(true);
    const qreal width = TextWidth();
    qreal y = 0;
    slot->beginLayout();
    for (QTextLine visual = slot->createLine(); visual.isValid(); visual = slot->createLine()) {
        visual.setLineWidth(width);
        visual.setPosition({0, y});
        y += visual.height();
    }
    slot->endLayout();
    ++layoutsBuilt_;
    return *slot;
}

void LogView::DropAllLayouts() {
    layouts_.clear();
}

// Keeps the layouts of the lines on the screen, the caret's and a margin around them.
void LogView::DropLayoutsOutOfView() {
    if (followEnd_) {
        return;  // appends build none, and where the screen will be is not known yet
    }
    // Example: a 600-pixel view with 15-pixel lines puts 41 lines on screen. Culling then starts
    // once more than 169 layouts are cached, and it keeps the lines from the top minus 64 to the
    // top plus 105.
    const std::size_t onScreen = static_cast<std::size_t>(ViewHeight() / std::max(1, fontMetrics().height())) + 1;
    if (layouts_.size() <= 2 * kLayoutMargin + onScreen) {
        return;
    }
    const std::size_t first = top_.line > kLayoutMargin ? top_.line - kLayoutMargin : 0;
    const std::size_t last = top_.line + onScreen + kLayoutMargin;
    std::erase_if(layouts_, [&](const auto& entry) {
        return (entry.first < first || entry.first > last) && entry.first != caret_.line;
    });
}

int LogView::ViewHeight() const {
    return std::max(1, viewport()->height() - 2 * kMargin);
}

// Rounds a row's height up to whole pixels, so sums over rows compare with ViewHeight in integers.
int LogView::VisualHeight(VisualLine visual) {
    return static_cast<int>(std::ceil(Layout(visual.line).lineAt(visual.sub).height()));
}

// Moving up into the previous logical line lands on its last wrapped row, which lays that line
// out. Returns false at the very first row and leaves visual unchanged.
bool LogView::Previous(VisualLine& visual) {
    if (visual.sub > 0) {
        --visual.sub;
    } else if (visual.line > 0) {
        --visual.line;
        visual.sub = Layout(visual.line).lineCount() - 1;
    } else {
        return false;
    }
    return true;
}

// Returns false on the last row of the last line and leaves visual unchanged.
bool LogView::Next(VisualLine& visual) {
    if (visual.sub + 1 < Layout(visual.line).lineCount()) {
        ++visual.sub;
    } else if (visual.line + 1 < lines_->LineCount()) {
        ++visual.line;
        visual.sub = 0;
    } else {
        return false;
    }
    return true;
}

// The top that shows the end of the text at the bottom: found from the end, so it costs a screenful.
LogView::VisualLine LogView::LastTop() {
    // LogLines always keeps an open line, so the last index exists even for an empty log.
    const std::size_t last = lines_->LineCount() - 1;
    return TopShowing({last, Layout(last).lineCount() - 1});
}

// Adds rows upward from bottom while their total height fits ViewHeight. The bottom row counts
// even when it is taller than the view, so the result is never below bottom.
LogView::VisualLine LogView::TopShowing(VisualLine bottom) {
    VisualLine top = bottom;
    int height = VisualHeight(top);
    for (VisualLine above = top; Previous(above);) {
        height += VisualHeight(above);
        if (height > ViewHeight()) {
            break;
        }
        top = above;
    }
    return top;
}

// Acts only after appends: it resolves followEnd_ into a concrete top once, then clears the flag
// so the next call does nothing.
void LogView::Settle() {
    if (!followEnd_) {
        return;
    }
    followEnd_ = false;
    top_ = LastTop();
    SyncScrollBar();
}

// Clamps the requested top to LastTop, so the view never scrolls past the point where the end sits
// at the bottom. It also clamps the row to the line's current row count, which a relayout may have
// shrunk.
void LogView::SetTop(VisualLine top) {
    const VisualLine last = LastTop();
    if (top.line > last.line || (top.line == last.line && top.sub > last.sub)) {
        top = last;
    }
    top.sub = std::clamp(top.sub, 0, Layout(top.line).lineCount() - 1);
    top_ = top;
    SyncScrollBar();
    viewport()->update();
}

// Logical lines on the bar: its last value stands for the top that shows the end, which may lie inside
// a wrapped line.
void LogView::SyncScrollBar() {
    const VisualLine last = LastTop();
    QScrollBar* bar = verticalScrollBar();
    settingScrollBar_ = true;
    // settingScrollBar_ makes scrollContentsBy ignore the bar changes made here. Range and value
    // saturate at INT_MAX because the bar holds ints.
    bar->setRange(0, static_cast<int>(std::min<std::size_t>(last.line, INT_MAX)));
    // A page is the number of font-height lines that fit in the view, an estimate that ignores
    // wrapping.
    bar->setPageStep(std::max(1, ViewHeight() / std::max(1, fontMetrics().height())));
    bar->setValue(static_cast<int>(std::min<std::size_t>(top_.line, INT_MAX)));
    settingScrollBar_ = false;
}

void LogView::scrollContentsBy(int, int) {
    if (settingScrollBar_) {
        return;
    }
    followEnd_ = false;  // the user's scroll wins over appends not yet shown
    const auto value = static_cast<std::size_t>(verticalScrollBar()->value());
    const VisualLine last = LastTop();
    top_ = value >= last.line ? last : VisualLine{value, 0};
    viewport()->update();
}

// The column is a UTF-16 index into the line, which is what QTextLayout counts. An invalid row
// falls back to row 0.
LogView::VisualLine LogView::VisualLineOf(Position position) {
    const QTextLayout& layout = Layout(position.line);
    const QTextLine visual = layout.lineForTextPosition(static_cast<int>(position.column));
    return {position.line, visual.isValid() ? visual.lineNumber() : 0};
}

void LogView::EnsureCaretVisible() {
    ShowPosition(caret_);
}

// A position above the top becomes the new top row. A position found while walking down within
// ViewHeight, or once the walk reaches the end of the text, leaves the view alone. Otherwise the
// view scrolls so the position's row sits at the bottom.
void LogView::ShowPosition(Position position) {
    Settle();
    const VisualLine caret = VisualLineOf(position);
    if (caret.line < top_.line || (caret.line == top_.line && caret.sub < top_.sub)) {
        SetTop(caret);
        return;
    }
    int height = 0;
    for (VisualLine visual = top_;;) {
        height += VisualHeight(visual);
        if (height > ViewHeight()) {
            break;
        }
        if ((visual.line == caret.line && visual.sub == caret.sub) || !Next(visual)) {
            return;  // on the screen already
        }
    }
    SetTop(TopShowing(caret));
}

void LogView::Append(const QString& text) {
    AppendUtf8(text.toUtf8().toStdString());
}

void LogView::AppendUtf8(std::string_view utf8) {
    if (utf8.empty()) {
        return;
    }
    // The open line and the UTF-16 size are read before Append, so the insert event reports where
    // the new text starts.
    const std::size_t openLine = lines_->LineCount() - 1;
    const std::size_t offset = lines_->Utf16Size();
    lines_->Append(utf8);
    // Only the open line's cached layout gained text; layouts of earlier lines stay valid.
    layouts_.erase(openLine);
    const bool hadSelection = HasSelection();
    // Any selection collapses: caret and anchor both move to the end, and goalX_ goes back to -1.
    caret_ = anchor_ = End();
    goalX_ = -1;
    // Where the top must be to show the end is found once a frame, not at every append: it lays out the
    // new lines. Meanwhile the bar stands at its end, counting every line.
    followEnd_ = true;
    QScrollBar* bar = verticalScrollBar();
    // The bar counts every logical line and jumps to its maximum. The guard keeps scrollContentsBy
    // from treating this as a user scroll that would clear followEnd_.
    settingScrollBar_ = true;
    bar->setRange(0, static_cast<int>(std::min<std::size_t>(lines_->LineCount() - 1, INT_MAX)));
    bar->setValue(bar->maximum());
    settingScrollBar_ = false;
    PaintAtFrameRate();
    if (!notify_) {
        return;
    }
    QAccessibleTextInsertEvent inserted(this, static_cast<int>(offset),
                                        QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
    notify_(inserted);
    // A selection that existed is reported as gone, with -1, -1 and the caret at the new end.
    if (hadSelection) {
        QAccessibleTextSelectionEvent cleared(this, -1, -1);
        cleared.setCursorPosition(static_cast<int>(OffsetOf(caret_)));
        notify_(cleared);
    }
}

// A poll of unreachable servers appends a line every few dozen microseconds; painting the box and its
// scroll bar for each cost ten times the append. The first append after a pause is painted at once, the
// rest of a burst once a frame, about sixty times a second.
void LogView::PaintAtFrameRate() {
    constexpr int kFrameMs = 16;
    // The first call paints now and starts the 16 ms timer. Later calls while the timer runs turn
    // updates off, so their repaints are held until timerEvent turns updates back on, which
    // repaints once.
    if (!frame_.isActive()) {
        viewport()->update();
        frame_.start(kFrameMs, this);
    } else if (updatesEnabled()) {
        setUpdatesEnabled(false);
    }
}

QString LogView::toPlainText() const {
    return QString::fromStdString(lines_->Text({{}, End()}));
}

LogRange LogView::Selection() const {
    // The anchor may lie before or after the caret; minmax orders them by line, then column,
    // through the defaulted <=>.
    const auto [from, to] = std::minmax(caret_, anchor_);
    return {from, to};
}

QString LogView::SelectedText() const {
    return QString::fromStdString(lines_->Text(Selection()));
}

std::size_t LogView::OffsetOf(Position position) const {
    return lines_->LineStartUtf16(position.line) + position.column;
}

// The offset is clamped to the text size, then the line's start is subtracted. The column is
// capped at the line's length, so an offset on a break lands at the end of the line before it.
LogView::Position LogView::PositionAt(std::size_t offset) const {
    offset = std::min(offset, lines_->Utf16Size());
    const std::size_t line = lines_->LineAtUtf16(offset);
    return {line, std::min(offset - lines_->LineStartUtf16(line), lines_->LineUtf16Length(line))};
}

// Both ends are clamped to existing lines and columns, so callers may pass out-of-range numbers.
void LogView::SetSelection(Position anchor, Position caret) {
    const auto clamp = [this](Position p) {
        p.line = std::min(p.line, lines_->LineCount() - 1);
        p.column = std::min(p.column, lines_->LineUtf16Length(p.line));
        return p;
    };
    anchor_ = clamp(anchor);
    MoveCaret(clamp(caret), true);
}

void LogView::SelectAll() {
    anchor_ = {};
    MoveCaret(End(), true);
    OfferPrimarySelection();
}

void LogView::Copy() const {
    PutSelectionOn(QClipboard::Clipboard);
}

// What X11 users paste with the middle button; rendered only if someone does.
void LogView::OfferPrimarySelection() const {
    PutSelectionOn(QClipboard::Selection);
}

// Does nothing without a selection, or for the X11 primary selection on a platform that has none.
// The clipboard takes ownership of the mime data, which holds the shared lines and the range
// rather than any text.
void LogView::PutSelectionOn(QClipboard::Mode mode) const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!HasSelection() || (mode == QClipboard::Selection && !clipboard->supportsSelection())) {
        return;
    }
    clipboard->setMimeData(new LogClipboardData(lines_, Selection()), mode);
}

// Returns an empty rect when the position's row is above the top or past the viewport's bottom.
// Otherwise y is kMargin plus the heights of the rows from the top, and the width runs to the next
// cursor x, or 1 pixel at a row's end.
QRect LogView::RectOf(Position position) {
    Settle();
    const VisualLine caret = VisualLineOf(position);
    if (caret.line < top_.line || (caret.line == top_.line && caret.sub < top_.sub)) {
        return {};
    }
    int y = kMargin;
    for (VisualLine visual = top_; visual.line != caret.line || visual.sub != caret.sub;) {
        y += VisualHeight(visual);
        if (y > viewport()->height() || !Next(visual)) {
            return {};
        }
    }
    const QTextLine line = Layout(caret.line).lineAt(caret.sub);
    const auto column = static_cast<int>(position.column);
    const qreal x = line.cursorToX(column);
    const qreal next = column < line.textStart() + line.textLength() ? line.cursorToX(column + 1) : x + 1;
    return {kMargin + static_cast<int>(x), y, std::max(1, static_cast<int>(next - x)),
            static_cast<int>(std::ceil(line.height()))};
}

void LogView::paintEvent(QPaintEvent*) {
    Settle();
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    const auto [from, to] = std::minmax(caret_, anchor_);
    const bool focused = hasFocus();
    QTextCharFormat selected;
    selected.setBackground(palette().brush(QPalette::Highlight));
    selected.setForeground(palette().brush(QPalette::HighlightedText));
    const QRectF clip = viewport()->rect();

    // The top row may lie inside a wrapped line, so the top line's layout starts that row's y
    // pixels higher, putting the row at kMargin. Each logical line then advances y by its last
    // row's bottom.
    qreal y = kMargin - Layout(top_.line).lineAt(top_.sub).y();
    for (std::size_t line = top_.line; line < lines_->LineCount() && y < viewport()->height(); ++line) {
        QTextLayout& layout = Layout(line);
        QList<QTextLayout::FormatRange> selections;
        // The selection is highlighted only while the view has focus. Each covered line is
        // highlighted from its start column to its end column, and lines before the last run to
        // their full length.
        if (focused && from != to && from.line <= line && line <= to.line) {
            const std::size_t start = line == from.line ? from.column : 0;
            const std::size_t end = line == to.line ? to.column : lines_->LineUtf16Length(line);
            selections.append({static_cast<int>(start), static_cast<int>(end - start), selected});
        }
        const QPointF origin(kMargin, y);
        layout.draw(&painter, origin, selections, clip);
        if (focused && caretShown_ && line == caret_.line) {
            layout.drawCursor(&painter, origin, static_cast<int>(caret_.column), 1);
        }
        const QTextLine last = layout.lineAt(layout.lineCount() - 1);
        y += last.y() + last.height();
    }
    // Runs after drawing, so the cache keeps only the layouts around the current top and the
    // caret's line.
    DropLayoutsOutOfView();
}

// At a frame's end, pending appends are settled and updates turn back on. Other timers go to
// InputTimer, and the ones it does not claim go to the base class.
void LogView::timerEvent(QTimerEvent* event) {
    if (event->timerId() == frame_.timerId()) {
        frame_.stop();
        Settle();
        if (!updatesEnabled()) {
            setUpdatesEnabled(true);  // and so one paint of everything appended meanwhile
        }
    } else if (!InputTimer(event->timerId())) {
        QAbstractScrollArea::timerEvent(event);
    }
}

void LogView::resizeEvent(QResizeEvent* event) {
    // Width is read before and after the base handler, so layouts are dropped only when the text
    // width changes; a height change alone keeps them. SetTop(top_) then re-clamps the top for the
    // new size.
    const int width = TextWidth();
    QAbstractScrollArea::resizeEvent(event);
    if (width != TextWidth()) {
        DropAllLayouts();  // a new width costs the lines on the screen, not the whole log
        goalX_ = -1;
    }
    Settle();
    SetTop(top_);
}

// A font change alters every row's height and wrapping, so all layouts are dropped and the top is
// re-clamped.
void LogView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        DropAllLayouts();
        Settle();
        SetTop(top_);
    }
}

}  // namespace quorvel
