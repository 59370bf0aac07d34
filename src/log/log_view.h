#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QClipboard>
#include <QPoint>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextOption>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "log/log_lines.h"

class QAccessibleEvent;

namespace quorvel {

// The offline log box (编辑框2): a read-only, word-wrapped view of its own over LogLines. A general text
// editor keeps an object and a text layout for every line; this one lays out only the lines on the
// screen and a margin around them, so a line costs its text and the box stays quick at millions.
//
// Positions are (line, column), the column in UTF-16 units of that line. The text always ends with its
// open line (empty after a break), where the caret stands after every append.
class LogView : public QAbstractScrollArea {
    Q_OBJECT

public:
    using Position = LogPosition;

    explicit LogView(QWidget* parent = nullptr);
    ~LogView() override;

    // The append of the log: at the very end, the caret after it and the newest line in view; a
    // selection the user had made is given up. Line breaks are '\n'.
    void AppendUtf8(std::string_view utf8);
    void Append(const QString& text);

    [[nodiscard]] const LogLines& Lines() const { return *lines_; }
    [[nodiscard]] QString toPlainText() const;  // the whole text: for small logs and tests
    [[nodiscard]] bool isReadOnly() const { return true; }

    [[nodiscard]] Position Caret() const { return caret_; }
    [[nodiscard]] Position Anchor() const { return anchor_; }
    [[nodiscard]] bool HasSelection() const { return caret_ != anchor_; }
    [[nodiscard]] QString SelectedText() const;
    [[nodiscard]] Position End() const { return lines_->End(); }
    // The selection from its start to its end, whichever way it was made.
    [[nodiscard]] LogRange Selection() const;
    void SetSelection(Position anchor, Position caret);
    void SelectAll();
    void Copy() const;

    // Offsets into the whole text in UTF-16 units, line breaks counting one (the accessibility bridge's).
    [[nodiscard]] std::size_t OffsetOf(Position position) const;
    [[nodiscard]] Position PositionAt(std::size_t offset) const;

    // A position's rectangle in the viewport (null when it is not on the screen), and how many visual
    // lines a line wraps into.
    [[nodiscard]] QRect RectOf(Position position);
    [[nodiscard]] QRect CaretRect() { return RectOf(caret_); }
    void ShowPosition(Position position);
    [[nodiscard]] int VisualLineCount(std::size_t line) { return Layout(line).lineCount(); }
    // The piece of a kind (a character, word or sentence) that holds a position, within its line.
    [[nodiscard]] LogRange PieceAround(Position at, QTextBoundaryFinder::BoundaryType kind) const;
    // Text layouts built since the view was made, and how many it holds now.
    [[nodiscard]] long LayoutsBuilt() const { return layoutsBuilt_; }
    [[nodiscard]] std::size_t LayoutsHeld() const { return layouts_.size(); }
    [[nodiscard]] int TextWidth() const;
    static constexpr int kMargin = 4;

    // Where the box's accessibility events go: to the bridge while one is active. Tests listen here, as
    // the offscreen platform has no bridge.
    using AccessibilityNotifier = std::function<void(QAccessibleEvent&)>;
    void SetAccessibilityNotifier(AccessibilityNotifier notifier) { notify_ = std::move(notifier); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    friend class LogViewAccessible;

    struct VisualLine {
        std::size_t line = 0;
        int sub = 0;  // the wrapped line within it
    };

    QTextLayout& Layout(std::size_t line);
    void DropLayoutsOutOfView();
    void DropAllLayouts();
    [[nodiscard]] QString LineText(std::size_t line) const;

    // Scrolling: the top visual line; the scroll bar counts logical lines, its last value standing for
    // the top that shows the end.
    [[nodiscard]] VisualLine LastTop();
    // The highest top that still shows the visual line bottom on the screen.
    [[nodiscard]] VisualLine TopShowing(VisualLine bottom);
    [[nodiscard]] bool Previous(VisualLine& visual);
    [[nodiscard]] bool Next(VisualLine& visual);
    [[nodiscard]] int VisualHeight(VisualLine visual);
    [[nodiscard]] int ViewHeight() const;
    void SetTop(VisualLine top);
    void Settle();
    void SyncScrollBar();
    void EnsureCaretVisible();
    [[nodiscard]] VisualLine VisualLineOf(Position position);

    // Moves (log_view_input.cpp).
    void MoveCaret(Position to, bool keepAnchor);
    // A step by a character or (SkipWords) to the next start of a word; a line's end and start are steps.
    [[nodiscard]] Position Step(Position from, bool forward, QTextLayout::CursorMode mode);
    [[nodiscard]] Position VerticalStep(Position from, int visualLines);
    [[nodiscard]] Position LineEdge(Position from, bool end);
    [[nodiscard]] Position HitTest(QPoint point);
    [[nodiscard]] qreal CaretX(Position position);
    bool HandleKey(QKeyEvent* event);
    void SelectWordAt(Position position);
    void SelectLineAt(Position position);
    void AutoScroll();
    void OfferPrimarySelection() const;
    // Puts the selection on the clipboard (Clipboard) or offers it to the middle button (Selection).
    void PutSelectionOn(QClipboard::Mode mode) const;
    void SelectionChanged(Position oldCaret, Position oldAnchor);
    void RestartBlink();
    void PaintAtFrameRate();
    // The timers of the caret and the mouse; false for any other timer.
    bool InputTimer(int timerId);

    std::shared_ptr<LogLines> lines_;
    AccessibilityNotifier notify_;
    std::unordered_map<std::size_t, std::unique_ptr<QTextLayout>> layouts_;
    long layoutsBuilt_ = 0;
    QTextOption textOption_;
    VisualLine top_;
    bool followEnd_ = false;  // appended since the top was last found: it is to show the end
    bool settingScrollBar_ = false;
    Position caret_;
    Position anchor_;
    qreal goalX_ = -1;   // Up/Down keep the column they started from
    QBasicTimer frame_;  // while it runs, appends are not painted one by one
    QBasicTimer blink_;
    bool caretShown_ = false;
    QBasicTimer dragScroll_;
    bool dragging_ = false;
    QPoint dragPoint_;
    QBasicTimer tripleClick_;
    QPoint tripleClickPoint_;
};

}  // namespace quorvel
