// SPDX-License-Identifier: Apache-2.0
// The control model: plain values that carry what the desk's windows show.
// A window model owns its controls; the Qt layer renders them and forwards
// input. Setting a value from code raises the control's change event before
// the setter returns, and only when the value really changed. Every change
// that the screen would show bumps the control's revision, which is how the
// window layer knows what to repaint.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tolmara {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend constexpr bool operator==(Rgb, Rgb) = default;
};

namespace colours {
inline constexpr Rgb buttonFace{240, 240, 240};
inline constexpr Rgb idleLamp{132, 156, 181};
inline constexpr Rgb mainDeskBack{255, 224, 192};
inline constexpr Rgb engaged{192, 192, 255};
inline constexpr Rgb lit{0, 255, 0};
inline constexpr Rgb red{255, 0, 0};
inline constexpr Rgb cyan{0, 255, 255};
inline constexpr Rgb black{0, 0, 0};
inline constexpr Rgb white{255, 255, 255};
inline constexpr Rgb lightRed{255, 192, 192};
inline constexpr Rgb submasterMark{255, 128, 128};
inline constexpr Rgb presetMark{255, 255, 192};
}  // namespace colours

namespace PlaybackColours {
// Idle colour of submaster s's level box, fader and buttons: each a shade
// lighter than the one before; s = 12 gives the master's group.
constexpr Rgb idleSubmaster(int s) {
    return Rgb{static_cast<std::uint8_t>(132 + 3 * s), static_cast<std::uint8_t>(156 + 3 * s),
               static_cast<std::uint8_t>(181 + 3 * s)};
}
}  // namespace PlaybackColours

// Base of every control: a revision that moves whenever something visible
// changes, plus visibility and enabled state.
class Control {
public:
    std::uint64_t revision() const { return revision_; }
    // Moves whenever any control's revision moves: a window layer that saw
    // it unchanged since its last repaint has nothing to repaint.
    static std::uint64_t changes() { return changes_; }
    bool visible() const { return visible_; }
    void setVisible(bool v);
    bool enabled() const { return enabled_; }
    void setEnabled(bool e);

protected:
    void touch() {
        ++revision_;
        ++changes_;
    }

private:
    static inline std::uint64_t changes_ = 0;
    std::uint64_t revision_ = 0;
    bool visible_ = true;
    bool enabled_ = true;
};

// A fader or scroll bar: a value within a range, change and scroll events,
// and an optional highlighted band (selection) along the track.
class Fader : public Control {
public:
    Fader() = default;
    Fader(int min, int max, int value) : min_(min), max_(max), value_(value), changeValue_(value) {}

    int min() const { return min_; }
    int max() const { return max_; }
    int value() const { return value_; }
    void setRange(int min, int max);

    // Limits v to the range; raises onChange only if the value moved.
    void setValue(int v);
    // The user drags the thumb: the value follows and onScroll is raised.
    void dragTo(int v);
    // The user lets go: onChange is raised if the value differs from the
    // value the last change event reported.
    void release();

    int selStart() const { return selStart_; }
    int selLength() const { return selLength_; }
    void setSelStart(int s) {
        if (s != selStart_) { selStart_ = s; touch(); }
    }
    void setSelLength(int l) {
        if (l != selLength_) { selLength_ = l; touch(); }
    }
    Rgb back() const { return back_; }
    void setBack(Rgb c) {
        if (!(c == back_)) { back_ = c; touch(); }
    }
    int largeChange = 5;
    int smallChange = 1;
    // Tick marks on both sides every this many units; 0 = none.
    int tickEvery = 0;

    std::function<void()> onChange;
    std::function<void()> onScroll;

private:
    int clampToRange(int v) const { return v < min_ ? min_ : (v > max_ ? max_ : v); }
    int min_ = 0, max_ = 255, value_ = 0, changeValue_ = 0;
    int selStart_ = 255, selLength_ = 0;
    Rgb back_ = colours::buttonFace;
};

// A text box or a label. Keys reach onKeyPress before the box inserts them;
// the handler may change the key (0 swallows it).
class TextBox : public Control {
public:
    const std::string& text() const { return text_; }
    void setText(std::string t);
    Rgb back() const { return back_; }
    void setBack(Rgb c) {
        if (!(c == back_)) { back_ = c; touch(); }
    }
    Rgb fore() const { return fore_; }
    void setFore(Rgb c) {
        if (!(c == fore_)) { fore_ = c; touch(); }
    }
    int selStart() const { return selStart_; }
    int selLength() const { return selLength_; }
    void select(int start, int length);
    void selectAll() { select(0, static_cast<int>(text_.size())); }
    bool locked = false;

    // Typing as the screen does it: onKeyPress sees the key first, then a
    // printable key replaces the selection, backspace deletes.
    void typeKey(int key);

    std::function<void()> onChange;
    std::function<void()> onClick;
    std::function<void()> onGotFocus;
    std::function<void(int& key)> onKeyPress;

private:
    std::string text_;
    Rgb back_ = colours::white;
    Rgb fore_ = colours::black;
    int selStart_ = 0, selLength_ = 0;
};

// A label whose caption is a number (the output monitor's cells). Holding the
// number rather than its text keeps the mixer's comparison cheap.
class NumLabel : public Control {
public:
    int number() const { return number_; }
    void setNumber(int n) {
        if (n != number_) { number_ = n; touch(); }
    }
    Rgb back() const { return back_; }
    void setBack(Rgb c) {
        if (!(c == back_)) { back_ = c; touch(); }
    }

private:
    int number_ = 0;
    Rgb back_ = colours::black;
};

class Button : public Control {
public:
    Button() = default;
    explicit Button(std::string c) : caption_(std::move(c)) {}
    const std::string& caption() const { return caption_; }
    void setCaption(std::string c) {
        if (c != caption_) { caption_ = std::move(c); touch(); }
    }
    Rgb back() const { return back_; }
    void setBack(Rgb c) {
        if (!(c == back_)) { back_ = c; touch(); }
    }
    // A click runs the handler in full before returning, as a chained press
    // from another handler does.
    void click() {
        if (onClick) onClick();
    }
    std::function<void()> onClick;

private:
    std::string caption_;
    Rgb back_ = colours::buttonFace;
};

// A picture box used as a coloured lamp.
class Lamp : public Control {
public:
    Rgb back() const { return back_; }
    void setBack(Rgb c) {
        if (!(c == back_)) { back_ = c; touch(); }
    }

private:
    Rgb back_ = colours::idleLamp;
};

// An option (radio) button; selecting one of a group is the window's job.
class OptionButton : public Control {
public:
    explicit OptionButton(std::string c = {}) : caption_(std::move(c)) {}
    const std::string& caption() const { return caption_; }
    bool value() const { return value_; }
    void setValue(bool v) {
        if (v != value_) { value_ = v; touch(); }
    }
    void click() {
        if (onClick) onClick();
    }
    std::function<void()> onClick;

private:
    std::string caption_;
    bool value_ = false;
};

class MenuItem : public Control {
public:
    MenuItem() = default;
    explicit MenuItem(std::string c, bool checked = false) : caption_(std::move(c)), checked_(checked) {}
    const std::string& caption() const { return caption_; }
    void setCaption(std::string c) {
        if (c != caption_) { caption_ = std::move(c); touch(); }
    }
    bool checked() const { return checked_; }
    void setChecked(bool c) {
        if (c != checked_) { checked_ = c; touch(); }
    }
    void click() {
        if (onClick) onClick();
    }
    std::function<void()> onClick;

private:
    std::string caption_;
    bool checked_ = false;
};

// A list box whose lines carry a 32-bit item value each.
class ListBox : public Control {
public:
    struct Item {
        std::string text;
        std::int32_t data = 0;
    };
    const std::vector<Item>& items() const { return items_; }
    int count() const { return static_cast<int>(items_.size()); }
    void addItem(std::string text, std::int32_t data = 0, int at = -1);
    void removeItem(int index);
    void clear();
    void setItemData(int index, std::int32_t data);
    int listIndex() const { return listIndex_; }
    void setListIndex(int i);
    Rgb back() const { return back_; }
    void setBack(Rgb c) {
        if (!(c == back_)) { back_ = c; touch(); }
    }
    std::function<void()> onClick;

private:
    std::vector<Item> items_;
    int listIndex_ = -1;
    Rgb back_ = colours::white;
};

class ProgressBar : public Control {
public:
    int min = 0, max = 100;
    int value() const { return value_; }
    void setValue(int v) {
        if (v != value_) { value_ = v; touch(); }
    }

private:
    int value_ = 0;
};

// A window's own state: shown, minimised, caption. The window layer shows
// and hides the real window from these.
class WindowState : public Control {
public:
    const std::string& caption() const { return caption_; }
    void setCaption(std::string c) {
        if (c != caption_) { caption_ = std::move(c); touch(); }
    }
    bool shown() const { return shown_; }
    // Shows the window and asks for it to come to the front.
    void show() {
        shown_ = true;
        minimised_ = false;
        raiseRequests = ++raiseClock();
        touch();
    }
    void hide() {
        if (shown_) { shown_ = false; touch(); }
    }
    bool minimised() const { return minimised_; }
    void minimise() {
        if (!minimised_) { minimised_ = true; touch(); }
    }
    void restore() {
        if (minimised_) { minimised_ = false; touch(); }
    }
    Rgb back() const { return back_; }
    void setBack(Rgb c) {
        if (!(c == back_)) { back_ = c; touch(); }
    }
    // Stamp of the last request to bring the window to the front; stamps of
    // all windows share one clock, so later requests compare greater.
    std::uint64_t raiseRequests = 0;
    static std::uint64_t& raiseClock() {
        static std::uint64_t clock = 0;
        return clock;
    }

private:
    std::string caption_;
    bool shown_ = false;
    bool minimised_ = false;
    Rgb back_ = colours::buttonFace;
};

}  // namespace tolmara
