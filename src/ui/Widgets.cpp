// SPDX-License-Identifier: Apache-2.0
#include "ui/Widgets.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

namespace tolmara {

// ---- FaderWidget -----------------------------------------------------------

FaderWidget::FaderWidget(Qt::Orientation orientation, bool showBand, QWidget* parent)
    : QWidget(parent), orientation_(orientation), showBand_(showBand) {
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the background, so paintEvent must cover the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize FaderWidget::sizeHint() const {
    return orientation_ == Qt::Vertical ? QSize(28, 200) : QSize(200, 28);
}

// Emits no signal, so a value set by the binding does not come back as user input. The thumb is
// drawn from this state even during a drag: it moves when the new value is set here, not when the
// mouse moves.
void FaderWidget::setState(const State& s) {
    if (s == state_) return;
    state_ = s;
    update();
}

int FaderWidget::axisLength() const { return orientation_ == Qt::Vertical ? height() : width(); }

int FaderWidget::along(const QPoint& p) const { return orientation_ == Qt::Vertical ? p.y() : p.x(); }

// The inner max keeps the upper bound from falling below the lower one, which std::clamp does not
// allow; a reversed range gives min.
int FaderWidget::clamp(int v) const { return std::clamp(v, state_.min, std::max(state_.min, state_.max)); }

// Scales the value to the pixels between two margins of 7 and rounds to the nearest. On a 200
// pixel axis with range 0 to 255, 186 pixels are usable, so 128 gives (128 * 186 + 127) / 255 =
// 93, plus 7 = pixel 100. The product is formed in long long so that wide ranges do not overflow.
int FaderWidget::valueToPixel(int v) const {
    const int margin = kThumb / 2 + 2;
    const int span = state_.max - state_.min;
    const int usable = std::max(1, axisLength() - 2 * margin);
    // An empty range would divide by zero below; the thumb rests at the start instead.
    if (span <= 0) return margin;
    const long long num = static_cast<long long>(clamp(v) - state_.min) * usable;
    return margin + static_cast<int>((num + span / 2) / span);
}

// Inverse of valueToPixel. Integer division truncates towards zero, so negative distances are
// rounded on their absolute value. With 186 usable pixels and range 0 to 255, pixel 100 gives 128,
// while pixel 0 gives -10 and is clamped to 0. Neighbouring values can share a pixel: 127 is also
// drawn at 100, which reads back as 128.
int FaderWidget::pixelToValue(int px) const {
    const int margin = kThumb / 2 + 2;
    const int span = state_.max - state_.min;
    const int usable = std::max(1, axisLength() - 2 * margin);
    const long long num = static_cast<long long>(px - margin) * span;
    const long long v = state_.min + (num >= 0 ? (num + usable / 2) / usable : -((-num + usable / 2) / usable));
    return clamp(static_cast<int>(v));
}

QRect FaderWidget::thumbRect() const {
    const int c = valueToPixel(state_.value);
    if (orientation_ == Qt::Vertical) {
        const int w = std::max(8, width() - 10);
        return QRect((width() - w) / 2, c - kThumb / 2, w, kThumb);
    }
    const int h = std::max(8, height() - 10);
    return QRect(c - kThumb / 2, (height() - h) / 2, kThumb, h);
}

void FaderWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor back = toQColor(state_.back);
    p.fillRect(rect(), back);
    const bool vertical = orientation_ == Qt::Vertical;
    const int cross = vertical ? width() : height();
    const int mid = cross / 2;
    // The track runs between the thumb's two end centres, not to the widget's edges.
    const int first = valueToPixel(state_.min), last = valueToPixel(state_.max);

    // Tick marks on both sides of the track.
    if (state_.tickEvery > 0 && state_.max > state_.min) {
        p.setPen(QColor(90, 90, 90));
        // Ticks count from min, so max gets one only if the step divides the range: 0 to 255 in
        // tens ends at 250.
        for (int v = state_.min; v <= state_.max; v += state_.tickEvery) {
            const int px = valueToPixel(v);
            if (vertical) {
                p.drawLine(1, px, 3, px);
                p.drawLine(width() - 4, px, width() - 2, px);
            } else {
                p.drawLine(px, 1, px, 3);
                p.drawLine(px, height() - 4, px, height() - 2);
            }
        }
    }

    // The sunken track.
    const QRect track = vertical ? QRect(mid - 2, first, 4, last - first) : QRect(first, mid - 2, last - first, 4);
    p.fillRect(track, Qt::white);
    p.setPen(QColor(128, 128, 128));
    p.drawLine(track.topLeft(), vertical ? track.bottomLeft() : track.topRight());
    p.setPen(QColor(64, 64, 64));
    p.drawLine(track.topLeft() + QPoint(1, 1), vertical ? track.bottomLeft() + QPoint(1, 0) : track.topRight() + QPoint(0, 1));

    // The selection band: where the channel really is on the output.
    if (showBand_ && state_.selLength > 0) {
        const int a = valueToPixel(state_.selStart);
        // Both ends are clamped by valueToPixel, so a band reaching past the range stops at the
        // track's end. On a 200 pixel fader, start 155 and length 100 cover pixels 120 to 193.
        const int b = valueToPixel(state_.selStart + state_.selLength);
        const QRect band = vertical ? QRect(mid - 2, std::min(a, b), 4, std::abs(b - a) + 1)
                                    : QRect(std::min(a, b), mid - 2, std::abs(b - a) + 1, 4);
        p.fillRect(band, QColor(0, 102, 255));
    }

    // The thumb: a raised block with a grip line.
    const QRect t = thumbRect();
    p.fillRect(t, QColor(236, 236, 236));
    p.setPen(Qt::white);
    p.drawLine(t.topLeft(), t.topRight());
    p.drawLine(t.topLeft(), t.bottomLeft());
    p.setPen(QColor(64, 64, 64));
    p.drawLine(t.bottomLeft(), t.bottomRight());
    p.drawLine(t.topRight(), t.bottomRight());
    p.setPen(QColor(40, 40, 40));
    if (vertical) p.drawLine(t.left() + 2, t.center().y(), t.right() - 2, t.center().y());
    else p.drawLine(t.center().x(), t.top() + 2, t.center().x(), t.bottom() - 2);

    if (hasFocus()) {
        p.setPen(QPen(Qt::black, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        // drawRect's outline reaches one pixel beyond the rectangle's size, so the frame is shrunk
        // to stay inside the widget.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void FaderWidget::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const QPoint pos = e->position().toPoint();
    const QRect t = thumbRect();
    const int c = valueToPixel(state_.value);
    if (t.adjusted(-1, -1, 1, 1).contains(pos)) {
        dragging_ = true;
        // Remembers how far from the centre the thumb was grabbed, so that it does not jump to the
        // pointer. Grabbed at 103 with the centre at 100, a move to 113 is read as pixel 110.
        grabOffset_ = along(pos) - c;
        lastDragged_ = state_.value;
        return;
    }
    // A click beside the thumb pages towards the click, as a trackbar does.
    step(along(pos) < c ? -state_.largeChange : state_.largeChange);
}

// Several mouse positions can map to one value, so dragged is emitted only when the value differs
// from the last one reported. The pointer may leave the widget while the button is held;
// pixelToValue then stays at the limit.
void FaderWidget::mouseMoveEvent(QMouseEvent* e) {
    if (!dragging_) return;
    const int v = pixelToValue(along(e->position().toPoint()) - grabOffset_);
    if (v != lastDragged_) {
        lastDragged_ = v;
        emit dragged(v);
    }
}

void FaderWidget::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !dragging_) return;
    // Cleared before the signal, so a handler of released already finds the drag ended. A paging
    // click never set it and sends no released.
    dragging_ = false;
    emit released();
}

// Reports the wanted value without storing it; the fader moves once setState brings it back. At
// 253 of 255 a step of 5 reports 255, and a further step reports nothing.
void FaderWidget::step(int delta) {
    const int v = clamp(state_.value + delta);
    if (v != state_.value) emit stepped(v);
}

void FaderWidget::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Up:
    // Up lowers the position because positions grow downwards; on a channel fader, where 0 is
    // full, that raises the level.
    case Qt::Key_Left: step(-state_.smallChange); break;
    case Qt::Key_Down:
    case Qt::Key_Right: step(state_.smallChange); break;
    case Qt::Key_PageUp: step(-state_.largeChange); break;
    case Qt::Key_PageDown: step(state_.largeChange); break;
    case Qt::Key_Home:
        if (state_.value != state_.min) emit stepped(state_.min);
        break;
    case Qt::Key_End:
        if (state_.value != state_.max) emit stepped(state_.max);
        break;
    // Ignored keys go on to the parent widget.
    default: e->ignore(); return;
    }
}

void FaderWidget::wheelEvent(QWheelEvent* e) {
    const int notches = e->angleDelta().y() / 120;
    if (notches == 0) return;
    // Wheel up moves the thumb up on a vertical fader, right on a horizontal one.
    const int sign = orientation_ == Qt::Vertical ? -1 : 1;
    // One notch is worth three small changes: wheel up on a vertical fader with a small change of
    // 1 steps by -3.
    step(sign * notches * 3 * state_.smallChange);
}

void FaderWidget::focusInEvent(QFocusEvent* e) {
    QWidget::focusInEvent(e);
    // The dotted focus frame has to be drawn now, and erased again in focusOutEvent.
    update();
}

void FaderWidget::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    update();
}

// ---- LampWidget ------------------------------------------------------------

LampWidget::LampWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedSize(10, 10);
}

void LampWidget::setColour(Rgb c) {
    if (c == colour_) return;
    colour_ = c;
    update();
}

void LampWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), toQColor(colour_));
    p.setPen(QColor(64, 64, 64));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// ---- CellGrid --------------------------------------------------------------

CellGrid::CellGrid(Rgb cellText, Rgb headerBack, Rgb headerText, QWidget* parent)
    : QWidget(parent), cellText_(toQColor(cellText)), headerBack_(toQColor(headerBack)), headerText_(toQColor(headerText)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    font_ = font();
    font_.setBold(true);
    // The size depends only on the cell constants, so the grid never needs a layout to stretch it.
    setFixedSize(sizeHint());
}

// 613 by 324 pixels. The extra pixel at the right and bottom lies outside the cells and keeps the
// header colour.
QSize CellGrid::sizeHint() const { return QSize(kHeaderW + 16 * kCellW + 1, kHeaderH + 16 * kCellH + 1); }

// Index 17 is column 1, row 1, counted from 0, so its square starts at x 72, y 38.
QRect CellGrid::cellRect(int index) const {
    return QRect(kHeaderW + (index % 16) * kCellW, kHeaderH + (index / 16) * kCellH, kCellW, kCellH);
}

// The index must be 0 to 255, as the array access is unchecked. Setting the same content again
// costs no repaint.
void CellGrid::setCell(int index, int number, Rgb back) {
    Cell& c = cells_[static_cast<size_t>(index)];
    if (c.number == number && c.back == back) return;
    c.number = number;
    c.back = back;
    update(cellRect(index));
}

void CellGrid::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    p.setFont(font_);
    // This is the bounding box of the pending updates: if cells 0 and 255 changed together, every
    // cell passes the intersects test.
    const QRect dirty = e->rect();
    auto text = [&](const QRect& r, const QString& s) { p.drawText(r.adjusted(2, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter, s); };

    // Headers: columns 1..16 above, each row's first address on the left.
    p.fillRect(dirty, headerBack_);
    for (int col = 0; col < 16; ++col) {
        const QRect r(kHeaderW + col * kCellW, 0, kCellW, kHeaderH);
        if (!r.intersects(dirty)) continue;
        p.fillRect(r, headerBack_);
        p.setPen(headerText_);
        text(r, QString::number(col + 1));
    }
    for (int row = 0; row < 16; ++row) {
        const QRect r(0, kHeaderH + row * kCellH, kHeaderW, kCellH);
        if (!r.intersects(dirty)) continue;
        p.fillRect(r, headerBack_);
        p.setPen(headerText_);
        text(r, QString::number(row * 16 + 1));
    }

    for (int i = 0; i < kCells; ++i) {
        const QRect r = cellRect(i);
        if (!r.intersects(dirty)) continue;
        const Cell& c = cells_[static_cast<size_t>(i)];
        p.fillRect(r, toQColor(c.back));
        p.setPen(QColor(40, 40, 40));
        // The frame stays inside the cell's own square, which is why setCell can update that
        // square alone.
        p.drawRect(r.adjusted(0, 0, -1, -1));
        p.setPen(cellText_);
        text(r, QString::number(c.number));
    }
}

// ---- ModelKeysLineEdit -----------------------------------------------------

ModelKeysLineEdit::ModelKeysLineEdit(QWidget* parent) : QLineEdit(parent) {
    // Composed text would reach the line edit without passing the model's key handler.
    setAttribute(Qt::WA_InputMethodEnabled, false);
    // Dropped text and the context menu's paste would also get round the key handler.
    setAcceptDrops(false);
    setContextMenuPolicy(Qt::NoContextMenu);
}

// Never calls the base class, so no key edits the text or moves the caret here; the signals leave
// both to the listener.
void ModelKeysLineEdit::keyPressEvent(QKeyEvent* e) {
    const int len = static_cast<int>(text().size());
    const int start = hasSelectedText() ? selectionStart() : cursorPosition();
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: emit keyTyped(13); return;
    case Qt::Key_Backspace: emit keyTyped(8); return;
    case Qt::Key_Escape: emit keyTyped(27); return;
    // Left goes one place before the start of a selection, while Right goes to its end without a
    // further step. With characters 1 to 3 selected, Left asks for caret 0 and Right for 3. Both
    // stay within 0 and the text length.
    case Qt::Key_Left: emit selectRequested(std::max(0, start - 1), 0); return;
    case Qt::Key_Right: {
        const int end = hasSelectedText() ? selectionEnd() : cursorPosition();
        emit selectRequested(std::min(len, hasSelectedText() ? end : end + 1), 0);
        return;
    }
    case Qt::Key_Home: emit selectRequested(0, 0); return;
    case Qt::Key_End: emit selectRequested(len, 0); return;
    case Qt::Key_Delete: emit deleteRequested(); return;
    // Tab is not reported as a character; it stays available for moving the focus.
    case Qt::Key_Tab:
    case Qt::Key_Backtab: e->ignore(); return;
    default: break;
    }
    const QString t = e->text();
    if (t.size() == 1 && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        const char16_t c = t.at(0).unicode();
        // Printable ASCII only: an accented letter such as 233 falls through and is ignored, and
        // so is 127.
        if (c >= 32 && c < 127) {
            emit keyTyped(static_cast<int>(c));
            return;
        }
    }
    e->ignore();
}

void ModelKeysLineEdit::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    // Focus comes first, so when the click brings the focus, focusGained is emitted before
    // clickedBox.
    if (!hasFocus()) setFocus(Qt::MouseFocusReason);
    emit clickedBox();
}

// Left empty so that the base class cannot select text by dragging.
void ModelKeysLineEdit::mouseMoveEvent(QMouseEvent*) {}
void ModelKeysLineEdit::mouseReleaseEvent(QMouseEvent*) {}
// Qt sends a double click in place of the second press; handled as a press, it still emits
// clickedBox.
void ModelKeysLineEdit::mouseDoubleClickEvent(QMouseEvent* e) { mousePressEvent(e); }
void ModelKeysLineEdit::contextMenuEvent(QContextMenuEvent*) {}
void ModelKeysLineEdit::dropEvent(QDropEvent*) {}
void ModelKeysLineEdit::inputMethodEvent(QInputMethodEvent* e) { e->ignore(); }

void ModelKeysLineEdit::focusInEvent(QFocusEvent* e) {
    // The base class may select the text when focus arrives by Tab, so it runs before the listener
    // sets its own selection.
    QLineEdit::focusInEvent(e);
    emit focusGained();
}

FlatProgressBar::FlatProgressBar() {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setTextVisible(false);
}

void FlatProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect r = rect();
    painter.fillRect(r, palette().color(QPalette::Base));
    const int span = maximum() - minimum();
    if (span > 0) {
        // A bar 102 pixels wide at 50 of 0 to 100 fills 100 * 50 / 100 = 50 pixels inside the
        // frame. After a reset Qt's value lies below the minimum, and the clamp turns that
        // negative width into 0.
        const int filled = static_cast<int>(static_cast<long long>(r.width() - 2) * (value() - minimum()) / span);
        painter.fillRect(QRect(r.left() + 1, r.top() + 1, std::clamp(filled, 0, r.width() - 2), r.height() - 2),
                         palette().color(QPalette::Highlight));
    }
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(r.adjusted(0, 0, -1, -1));
}

}  // namespace tolmara
