// SPDX-License-Identifier: Apache-2.0
#include "ui/Bindings.h"

#include <QAbstractButton>
#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>

#include "ui/DeskStyle.h"

namespace tolmara {

namespace {

// Character position in the widget of a byte position in the model's UTF-8 text.
int charPos(const std::string& utf8, int bytePos) {
    // Zero and negative positions both land at the start.
    if (bytePos <= 0) return 0;
    // Clamped, so a position past the end becomes the end of the text. In "né1", byte 3 lies after
    // the two-byte é and gives position 2.
    const auto n = std::min(static_cast<size_t>(bytePos), utf8.size());
    return static_cast<int>(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(n)).size());
}

void setRole(QWidget* w, QPalette::ColorRole role, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(role, c);
    w->setPalette(p);
}

}  // namespace

void Binding::applyCommon(const Control& c, QWidget* w) {
    // isHidden() reports the widget's own hide flag, while isVisible() would also be false
    // whenever its window is hidden. The two sides being equal means widget and control disagree.
    if (w->isHidden() == c.visible()) w->setVisible(c.visible());
    // Tests the widget's own disabled flag for the same reason: isEnabled() is also false under a
    // disabled parent.
    if (w->testAttribute(Qt::WA_ForceDisabled) == c.enabled()) w->setEnabled(c.enabled());
}

void ButtonBinding::apply() {
    if (b_.caption() != caption_) {
        caption_ = b_.caption();
        w_->setText(toQString(caption_));
    }
    // painted_ forces the first paint even when the control's colour equals the initial back_.
    if (!painted_ || !(b_.back() == back_)) {
        painted_ = true;
        back_ = b_.back();
        QPalette p = w_->palette();
        const QColor face = toQColor(back_);
        p.setColor(QPalette::Button, face);
        p.setColor(QPalette::ButtonText, DeskStyle::readableTextOn(face));
        w_->setPalette(p);
    }
    applyCommon(b_, w_);
}

void LampBinding::apply() {
    w_->setColour(l_.back());
    applyCommon(l_, w_);
}

void TextBinding::apply() {
    const QString text = toQString(t_.text());
    // Rewritten only on a difference, because setText moves the caret to the end and drops the
    // undo history of a box being typed in.
    if (w_->text() != text) {
        const QSignalBlocker block(w_);
        w_->setText(text);
    }
    // Runs after the text is in place, since the positions refer to the new text. A Native box
    // keeps its own caret.
    if (editing_ == TextEditing::ModelKeys) {
        const int start = charPos(t_.text(), t_.selStart());
        // Both ends are converted and then subtracted, because the model counts bytes: in "né1",
        // start 1 and length 2 give positions 1 and 2, so one character.
        const int length = charPos(t_.text(), t_.selStart() + t_.selLength()) - start;
        const QSignalBlocker block(w_);
        if (length > 0) {
            if (w_->selectionStart() != start || w_->selectionLength() != length) w_->setSelection(start, length);
        } else if (w_->hasSelectedText() || w_->cursorPosition() != start) {
            w_->deselect();
            w_->setCursorPosition(start);
        }
    }
    if (w_->isReadOnly() != t_.locked) w_->setReadOnly(t_.locked);
    if (!painted_ || !(t_.back() == back_) || !(t_.fore() == fore_)) {
        painted_ = true;
        back_ = t_.back();
        fore_ = t_.fore();
        QPalette p = w_->palette();
        p.setColor(QPalette::Base, toQColor(back_));
        p.setColor(QPalette::Text, toQColor(fore_));
        w_->setPalette(p);
    }
    applyCommon(t_, w_);
}

void FaderBinding::apply() {
    FaderWidget::State s;
    s.min = f_.min();
    s.max = f_.max();
    s.value = f_.value();
    s.selStart = f_.selStart();
    s.selLength = f_.selLength();
    s.largeChange = f_.largeChange;
    s.smallChange = f_.smallChange;
    s.tickEvery = f_.tickEvery;
    s.back = f_.back();
    w_->setState(s);
    applyCommon(f_, w_);
}

void ScrollBinding::apply() {
    // Without the block, setRange or setValue would emit valueChanged, and BoundWindow would feed
    // it to the model as operator input.
    const QSignalBlocker block(w_);
    // Range before value, as setValue clamps: going from 0..100 to 0..255, a value of 200 set
    // first would stop at 100.
    if (w_->minimum() != f_.min() || w_->maximum() != f_.max()) w_->setRange(f_.min(), f_.max());
    if (w_->pageStep() != f_.largeChange) w_->setPageStep(f_.largeChange);
    if (w_->singleStep() != f_.smallChange) w_->setSingleStep(f_.smallChange);
    if (w_->value() != f_.value()) w_->setValue(f_.value());
    applyCommon(f_, w_);
}

void OptionBinding::apply() {
    const QString caption = toQString(o_.caption());
    if (w_->text() != caption) w_->setText(caption);
    // Unchecking works here because BoundWindow::option turns auto-exclusive off; Qt refuses to
    // uncheck the checked button of an exclusive group.
    if (w_->isChecked() != o_.value()) {
        const QSignalBlocker block(w_);
        w_->setChecked(o_.value());
    }
    applyCommon(o_, w_);
}

void MenuBinding::apply() {
    const QString caption = toQString(m_.caption());
    if (a_->text() != caption) a_->setText(caption);
    // Becomes checkable when the model first checks it and stays so, which lets a later uncheck
    // reach the widget.
    if (m_.checked() && !a_->isCheckable()) a_->setCheckable(true);
    if (a_->isCheckable() && a_->isChecked() != m_.checked()) {
        const QSignalBlocker block(a_);
        a_->setChecked(m_.checked());
    }
    // A QAction is not a QWidget, so applyCommon cannot serve here.
    if (a_->isVisible() != m_.visible()) a_->setVisible(m_.visible());
    if (a_->isEnabled() != m_.enabled()) a_->setEnabled(m_.enabled());
}

void ListBinding::apply() {
    const auto& items = l_.items();
    bool same = items.size() == shown_.size();
    for (size_t i = 0; same && i < items.size(); ++i) same = items[i].text == shown_[i];
    // Covers the rebuild and the row change: either can emit currentRowChanged, which
    // BoundWindow::listBox treats as a click and passes to onClick.
    const QSignalBlocker block(w_);
    if (!same) {
        shown_.clear();
        w_->clear();
        for (const auto& item : items) {
            shown_.push_back(item.text);
            w_->addItem(toQString(item.text));
        }
    }
    // Also restores the selection after a rebuild, since clear() leaves the current row at -1.
    if (w_->currentRow() != l_.listIndex()) {
        if (l_.listIndex() < 0) {
            w_->setCurrentRow(-1);
            w_->clearSelection();
        } else {
            w_->setCurrentRow(l_.listIndex());
            w_->scrollToItem(w_->currentItem());
        }
    }
    if (!painted_ || !(l_.back() == back_)) {
        painted_ = true;
        back_ = l_.back();
        setRole(w_, QPalette::Base, toQColor(back_));
    }
    applyCommon(l_, w_);
}

void ProgressBinding::apply() {
    // Range first: QProgressBar ignores a value outside its current range.
    if (w_->minimum() != p_.min || w_->maximum() != p_.max) w_->setRange(p_.min, p_.max);
    if (w_->value() != p_.value()) w_->setValue(p_.value());
    applyCommon(p_, w_);
}

// The cell is addressed by index in a shared grid, so the label's visible and enabled states are
// not applied.
void CellBinding::apply() { grid_->setCell(index_, n_.number(), n_.back()); }

void WindowBinding::apply() {
    const QString caption = toQString(s_.caption());
    if (w_->windowTitle() != caption) w_->setWindowTitle(caption);
    if (!painted_ || !(s_.back() == back_)) {
        painted_ = true;
        back_ = s_.back();
        setRole(w_, QPalette::Window, toQColor(back_));
    }
    // Requests are counted, so several since the last pass make one raise. The count is stored
    // before the early returns below, so a request made while hidden or minimised is used up and
    // does not fire later.
    const bool raise = s_.raiseRequests != raises_;
    raises_ = s_.raiseRequests;
    if (!s_.shown()) {
        if (w_->isVisible()) w_->hide();
        return;
    }
    if (s_.minimised()) {
        if (!w_->isVisible() || !w_->isMinimized()) w_->showMinimized();
        return;
    }
    // show() passes through BoundWindow::setVisible, which sets focus and position before the
    // window appears.
    if (!w_->isVisible()) w_->show();
    else if (w_->isMinimized()) w_->showNormal();
    if (raise) {
        w_->raise();
        w_->activateWindow();
    }
}

}  // namespace tolmara
