#include "ui/main_window.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTreeWidget>

#include "common/program_texts.h"
#include "icon_pixels.h"
#include "log/log_view.h"
#include "ui/period_timer.h"
#include "ui/qt_text.h"
#include "ui/readable_colours.h"
#include "ui/window_font.h"

namespace quorvel {
namespace {

// The system's edge height; a one-line box must fit an ideograph plus an edge above and below.
constexpr int kEdgeHeight = 2;
constexpr int kListIconSize = 32;
// Left edges of the controls that follow a label in the top row.
constexpr int kTimeoutBoxLeft = 42;
constexpr int kIntervalBoxLeft = 217;
constexpr int kButtonLeft = 276;

QLabel* MakeTransparentLabel(QWidget* parent, const char* name, const QString& caption, const QRect& geometry,
                             int rightLimit) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromUtf8(name));
    label->setGeometry(geometry);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setAutoFillBackground(false);  // the window shows through
    label->setFocusPolicy(Qt::NoFocus);
    WidenToCaption(*label, rightLimit);
    return label;
}

// A box with a thin sunken edge, darker above and left, light below and right, in the shades of the
// window around it. The edge is painted over a frameless box, not set by a style sheet: a style sheet's
// colours stand in for the box's palette, and Qt versions differ in which of the two a later palette
// change reaches.
class SunkenEdgeBox final : public QLineEdit {
public:
    explicit SunkenEdgeBox(QWidget* parent) : QLineEdit(parent) {
        setFrame(false);
        setTextMargins(1, 1, 1, 1);  // the text keeps clear of the edge
    }

protected:
    bool event(QEvent* event) override {
        const bool handled = QLineEdit::event(event);
        if (event->type() == QEvent::Polish) {
            setTextMargins(1, 1, 1, 1);  // a style's polish may set margins of its own (Adwaita does)
        }
        return handled;
    }

    void paintEvent(QPaintEvent* event) override {
        QLineEdit::paintEvent(event);
        const QPalette& window = parentWidget()->palette();
        const QRect edge = rect();
        QPainter painter(this);
        painter.setPen(SunkenEdgeLight(window));
        painter.drawLine(edge.bottomLeft(), edge.bottomRight());
        painter.drawLine(edge.topRight(), edge.bottomRight());
        painter.setPen(SunkenEdgeShadow(window));
        painter.drawLine(edge.topLeft(), edge.topRight());
        painter.drawLine(edge.topLeft(), edge.bottomLeft());
    }
};

// A list header whose captions are drawn in the palette's full button text, whatever the style: some
// styles dim them (Adwaita draws the window text at half opacity, which on a light face reaches 4.0:1 at
// best, short of 4.5:1). The style still draws each section's face, edges and sort mark.
class CaptionHeader final : public QHeaderView {
public:
    using QHeaderView::QHeaderView;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
        if (!rect.isValid()) {
            return;
        }
        QStyleOptionHeader option;
        initStyleOption(&option);
        initStyleOptionForIndex(&option, logicalIndex);
        option.rect = rect;
        const QString caption = option.text;
        option.text.clear();
        painter->save();
        style()->drawControl(QStyle::CE_Header, &option, painter, this);
        painter->restore();
        const QRect label = style()->subElementRect(QStyle::SE_HeaderLabel, &option, this);
        const QString shown = option.fontMetrics.elidedText(caption, Qt::ElideRight, label.width());
        painter->save();
        painter->setPen(option.palette.color(QPalette::ButtonText));
        painter->drawText(label, static_cast<int>(option.textAlignment), shown);
        painter->restore();
    }
};

template <class Box = QLineEdit>
QLineEdit* MakeOneLineBox(QWidget* parent, const char* name, const QString& text, const QRect& geometry) {
    QLineEdit* box = new Box(parent);
    box->setObjectName(QString::fromUtf8(name));
    box->setGeometry(geometry);
    box->setText(text);
    box->setCursorPosition(0);
    const int needed = box->fontMetrics().size(Qt::TextSingleLine, QStringLiteral("中")).height() + 2 * kEdgeHeight;
    if (geometry.height() < needed) {
        box->resize(geometry.width(), needed);
    }
    return box;
}

// Built from pixels compiled in (resources/quorvel.png): any image reader, even one told the format,
// first lists and opens every image plugin Qt has (gif, ico, jpeg) at start-up.
QIcon ApplicationIcon() {
    const QImage image(reinterpret_cast<const uchar*>(icon::kPixels), icon::kSize, icon::kSize,
                       QImage::Format_ARGB32_Premultiplied);
    return QIcon(QPixmap::fromImage(image));
}

}  // namespace

MainWindow::MainWindow(Handlers handlers, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      handlers_(std::move(handlers)) {
    setObjectName(QStringLiteral("MainWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Quorvel - Larkmere"));
    setWindowIcon(ApplicationIcon());
    resize(kClientWidth, kClientHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(CentredFramePosition(screen->geometry()));
    }
    CreateControls();
    ConfigureEditBoxes();
    ConfigureServerList();
    ConfigureKeyboard();
    HoldWindowFont(*this, QApplication::font());
    ApplyColours();
    connect(button1_, &QPushButton::clicked, this, [this] { DispatchIfRunning(handlers_.buttonClicked); });
    connect(timer1_, &PeriodTimer::Tick, this, [this] { DispatchIfRunning(handlers_.timerTick); });
}

QPoint MainWindow::CentredFramePosition(const QRect& screen) {
    return screen.topLeft() + QPoint((screen.width() - kOuterWidth) / 2, (screen.height() - kOuterHeight) / 2);
}

void MainWindow::RunCreatedEvent() {
    DispatchIfRunning(handlers_.created);
}

void MainWindow::DispatchIfRunning(const std::function<void()>& handler) const {
    if (handler && !ProgramEnding()) {
        handler();
    }
}

void MainWindow::CreateControls() {
    const ProgramTexts& texts = Texts();
    // Created in their stored order, which is also their stacking order with the first on top.
    // Each label may widen to its caption up to the control that follows it in the row.
    label3_ = MakeTransparentLabel(this, "透明标签3", QStringLiteral("ms"), {72, 10, 16, 11}, kIntervalBoxLeft);
    label2_ = MakeTransparentLabel(this, "透明标签2", ToQString(texts.timeoutLabel), {14, 9, 22, 15}, kTimeoutBoxLeft);
    edit3_ = MakeOneLineBox(this, "编辑框3", QStringLiteral("300"), {kTimeoutBoxLeft, 8, 25, 16});
    edit2_ = new LogView(this);
    edit2_->setObjectName(QStringLiteral("编辑框2"));
    edit2_->setGeometry(9, 226, 327, 74);
    label1_ = MakeTransparentLabel(this, "透明标签1", ToQString(texts.intervalUnit), {240, 8, 30, 16}, kButtonLeft);
    edit1_ = MakeOneLineBox<SunkenEdgeBox>(this, "编辑框1", QStringLiteral("30"), {kIntervalBoxLeft, 9, 19, 15});
    timer1_ = new PeriodTimer(this);
    timer1_->setObjectName(QStringLiteral("时钟1"));
    button1_ = new QPushButton(ToQString(texts.start), this);
    button1_->setObjectName(QStringLiteral("按钮1"));
    button1_->setGeometry(kButtonLeft, 4, 45, 24);
    list1_ = new QTreeWidget(this);
    list1_->setHeader(new CaptionHeader(Qt::Horizontal, list1_));
    list1_->setObjectName(QStringLiteral("超级列表框1"));
    list1_->setGeometry(9, 32, 327, 192);

    const QList<QWidget*> stacked{label3_, label2_, edit3_, edit2_, label1_, edit1_, button1_, list1_};
    for (qsizetype i = 1; i < stacked.size(); ++i) {
        stacked[i]->stackUnder(stacked[i - 1]);
    }
}

void MainWindow::ConfigureEditBoxes() {
    edit3_->setFrame(false);
    edit3_->setAccessibleName(QStringLiteral("超时（毫秒）"));

    edit1_->setAlignment(Qt::AlignCenter);
    edit1_->setAccessibleName(QStringLiteral("轮询间隔（秒/次）"));

    // Read-only, wrapped at its width, with a vertical scroll bar: the log view is all of that itself.
    edit2_->setFrameShape(QFrame::NoFrame);
    edit2_->setAccessibleName(QStringLiteral("离线日志"));
}

void MainWindow::ConfigureServerList() {
    const ProgramTexts& texts = Texts();
    list1_->setColumnCount(3);
    list1_->setHeaderLabels({ToQString(texts.columnItem), ToQString(texts.columnStatus), ToQString(texts.columnSpeed)});
    QHeaderView* header = list1_->header();
    // The header's minimum section size grows with the font; with a large one it widened the 50 px columns.
    header->setMinimumSectionSize(0);
    list1_->setColumnWidth(0, 200);
    list1_->setColumnWidth(1, 50);
    list1_->setColumnWidth(2, 50);
    header->setStretchLastSection(false);
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list1_->setRootIsDecorated(false);
    list1_->setItemsExpandable(false);
    list1_->setUniformRowHeights(true);
    list1_->setSortingEnabled(false);
    list1_->setSelectionMode(QAbstractItemView::SingleSelection);
    list1_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list1_->setAllColumnsShowFocus(true);
    list1_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list1_->setIconSize({kListIconSize, kListIconSize});
    list1_->setFrameShape(QFrame::NoFrame);
    list1_->viewport()->setAttribute(Qt::WA_Hover, false);
    list1_->setAccessibleName(QStringLiteral("服务器状态"));
}

// Run at build and again whenever the theme changes the palette or the style.
void MainWindow::ApplyColours() {
    const QPalette window = palette();
    for (QLabel* label : {label1_, label2_, label3_}) {
        QPalette labelPalette = window;
        for (const auto group : {QPalette::Active, QPalette::Inactive}) {
            labelPalette.setColor(
                group, QPalette::WindowText,
                LabelTextColour(window.color(group, QPalette::Window), window.color(group, QPalette::WindowText)));
        }
        label->setPalette(labelPalette);
    }
    for (QWidget* box : std::initializer_list<QWidget*>{edit1_, edit2_, edit3_, list1_}) {
        UseBoxColours(*box, window);
    }
    edit1_->update();  // its edge is in the window's shades
}

void MainWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    const bool built = list1_ != nullptr;
    if (built && (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)) {
        ApplyColours();
    }
}

void MainWindow::ConfigureKeyboard() {
    // Enter never presses the button, even when it has the focus.
    button1_->setAutoDefault(false);
    button1_->setDefault(false);
    list1_->setTabKeyNavigation(false);
    setTabOrder(list1_, button1_);
    setTabOrder(button1_, edit1_);
    setTabOrder(edit1_, edit2_);
    setTabOrder(edit2_, edit3_);
    list1_->setFocus();
}

}  // namespace quorvel
