// SPDX-License-Identifier: Apache-2.0
#include "platform/Controls.h"

#include <algorithm>

namespace tolmara {

// Holds the state behind the desk's controls and reports changes through touch() and callbacks.
// Faders and text boxes run their callbacks last, so a handler reads the new value. A fader tells
// dragging from settling: dragTo() fires onScroll at each new position, and release() fires
// onChange once if the value differs from changeValue_.
void Control::setVisible(bool v) {
    if (v != visible_) { visible_ = v; touch(); }
}

void Control::setEnabled(bool e) {
    if (e != enabled_) { enabled_ = e; touch(); }
}

void Fader::setRange(int min, int max) {
    min_ = min;
    max_ = max;
    touch();
    // Applies the new limits to the old value: 80 under a range of 0 to 50 becomes 50 and fires
    // onChange, while a value still in range fires nothing.
    setValue(value_);
}

void Fader::setValue(int v) {
    v = clampToRange(v);
    if (v == value_) {
        // A drag may have left changeValue_ behind; catching up here means a following release()
        // fires nothing.
        changeValue_ = v;
        return;
    }
    value_ = v;
    changeValue_ = v;
    touch();
    if (onChange) onChange();
}

void Fader::dragTo(int v) {
    v = clampToRange(v);
    if (v == value_) return;
    // changeValue_ keeps its old value for release() to compare: a drag from 10 to 30 and back to
    // 10 ends without onChange.
    value_ = v;
    touch();
    if (onScroll) onScroll();
}

void Fader::release() {
    if (value_ == changeValue_) return;
    changeValue_ = value_;
    if (onChange) onChange();
}

void TextBox::setText(std::string t) {
    if (t == text_) return;
    text_ = std::move(t);
    const int n = static_cast<int>(text_.size());
    // The start is clipped first, so the length cannot turn negative: start 6 and length 3 in a
    // text cut to 4 bytes become 4 and 0.
    if (selStart_ > n) selStart_ = n;
    if (selStart_ + selLength_ > n) selLength_ = n - selStart_;
    touch();
    if (onChange) onChange();
}

void TextBox::select(int start, int length) {
    const int n = static_cast<int>(text_.size());
    start = std::clamp(start, 0, n);
    length = std::clamp(length, 0, n - start);
    if (start != selStart_ || length != selLength_) {
        selStart_ = start;
        selLength_ = length;
        touch();
    }
}

void TextBox::typeKey(int key) {
    // The handler also hears Enter and keys typed into a locked box, though neither edits the
    // text.
    if (onKeyPress) onKeyPress(key);
    if (key == 0 || key == 13 || locked) return;
    std::string t = text_;
    int start = selStart_, len = selLength_;
    if (key == 8) {
        if (len > 0) {
            t.erase(static_cast<size_t>(start), static_cast<size_t>(len));
        } else if (start > 0) {
            t.erase(static_cast<size_t>(start - 1), 1);
            --start;
        }
    } else if (key >= 32 && key < 256) {
        t.replace(static_cast<size_t>(start), static_cast<size_t>(len), 1, static_cast<char>(key));
        ++start;
    } else {
        return;
    }
    setText(std::move(t));
    // Must follow setText(), because select() clamps to the current length: a key typed at the end
    // of a 2-byte text needs position 3.
    select(start, 0);
}

void ListBox::addItem(std::string text, std::int32_t data, int at) {
    Item it{std::move(text), data};
    if (at < 0 || at >= count()) items_.push_back(std::move(it));
    else items_.insert(items_.begin() + at, std::move(it));
    touch();
}

void ListBox::removeItem(int index) {
    if (index < 0 || index >= count()) return;
    items_.erase(items_.begin() + index);
    // Removing the last of three items while it is selected moves the index from 2 to 1; removing
    // the only item gives -1, no selection.
    if (listIndex_ >= count()) listIndex_ = count() - 1;
    touch();
}

void ListBox::clear() {
    if (items_.empty() && listIndex_ == -1) return;
    items_.clear();
    listIndex_ = -1;
    touch();
}

void ListBox::setItemData(int index, std::int32_t data) {
    if (index < 0 || index >= count()) return;
    items_[static_cast<size_t>(index)].data = data;
}

void ListBox::setListIndex(int i) {
    if (i < -1 || i >= count()) i = -1;
    if (i != listIndex_) { listIndex_ = i; touch(); }
}

}  // namespace tolmara
