// SPDX-License-Identifier: Apache-2.0
// Bindings join one model control to one widget. The repaint pass compares
// each control's revision with the one last applied; a binding whose control
// moved compares what the widget shows with the control and touches the
// widget only where they differ. User input never goes through a binding's repaint: the widget
// sets the model, and the next pass finds the value already shown.
#pragma once

#include <QPointer>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Controls.h"
#include "ui/Widgets.h"

class QAbstractButton;
class QAction;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QRadioButton;
class QScrollBar;

namespace tolmara {

inline QString toQString(const std::string& s) { return QString::fromStdString(s); }

class Binding {
public:
    explicit Binding(const Control& c) : control_(&c) {}
    virtual ~Binding() = default;
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

    const Control& control() const { return *control_; }
    // Brings the widget in line with the control, touching only what
    // differs. The repaint pass calls it when the control's revision moved;
    // input calls it after the model handled the widget's input, because Qt
    // may have changed the widget on its own (a radio button unchecking
    // itself, a caret moved by a click).
    virtual void apply() = 0;

protected:
    static void applyCommon(const Control& c, QWidget* w);

private:
    const Control* control_;
};

class ButtonBinding final : public Binding {
public:
    ButtonBinding(const Button& b, QAbstractButton* w) : Binding(b), b_(b), w_(w) {}

    void apply() override;

private:
    const Button& b_;
    QAbstractButton* w_;
    std::string caption_;
    bool painted_ = false;
    Rgb back_{};
};

class LampBinding final : public Binding {
public:
    LampBinding(const Lamp& l, LampWidget* w) : Binding(l), l_(l), w_(w) {}

    void apply() override;

private:
    const Lamp& l_;
    LampWidget* w_;
};

// How a text box's widget edits its text.
enum class TextEditing {
    Native,     // the line edit edits; the model follows each edit
    ModelKeys,  // keys go to the model, which edits; the box shows text and selection
};

class TextBinding final : public Binding {
public:
    TextBinding(const TextBox& t, QLineEdit* w, TextEditing editing) : Binding(t), t_(t), w_(w), editing_(editing) {}

    void apply() override;

private:
    const TextBox& t_;
    QLineEdit* w_;
    TextEditing editing_;
    bool painted_ = false;
    Rgb back_{}, fore_{};
};

class FaderBinding final : public Binding {
public:
    FaderBinding(const Fader& f, FaderWidget* w) : Binding(f), f_(f), w_(w) {}

    void apply() override;

private:
    const Fader& f_;
    FaderWidget* w_;
};

class ScrollBinding final : public Binding {
public:
    ScrollBinding(const Fader& f, QScrollBar* w) : Binding(f), f_(f), w_(w) {}

    void apply() override;

private:
    const Fader& f_;
    QScrollBar* w_;
};

class OptionBinding final : public Binding {
public:
    OptionBinding(const OptionButton& o, QRadioButton* w) : Binding(o), o_(o), w_(w) {}

    void apply() override;

private:
    const OptionButton& o_;
    QRadioButton* w_;
};

class MenuBinding final : public Binding {
public:
    MenuBinding(const MenuItem& m, QAction* a) : Binding(m), m_(m), a_(a) {}

    void apply() override;

private:
    const MenuItem& m_;
    QAction* a_;
};

class ProgressBinding final : public Binding {
public:
    ProgressBinding(const ProgressBar& p, QProgressBar* w) : Binding(p), p_(p), w_(w) {}

    void apply() override;

private:
    const ProgressBar& p_;
    QProgressBar* w_;
};

// A list box: its lines, its selection and its background. The lines are
// compared with the ones last shown, so a selection change alone rebuilds
// nothing.
class ListBinding final : public Binding {
public:
    ListBinding(const ListBox& l, QListWidget* w) : Binding(l), l_(l), w_(w) {}
    void apply() override;

private:
    const ListBox& l_;
    QListWidget* w_;
    std::vector<std::string> shown_;
    bool painted_ = false;
    Rgb back_{};
};

class CellBinding final : public Binding {
public:
    CellBinding(const NumLabel& n, CellGrid* grid, int index) : Binding(n), n_(n), grid_(grid), index_(index) {}

    void apply() override;

private:
    const NumLabel& n_;
    CellGrid* grid_;
    int index_;
};

// A top-level window following its model's WindowState: caption, colour,
// shown, minimised and requests to come to the front.
class WindowBinding final : public Binding {
public:
    WindowBinding(const WindowState& s, QWidget* w) : Binding(s), s_(s), w_(w) {}

    void apply() override;

private:
    const WindowState& s_;
    QWidget* w_;
    std::uint64_t raises_ = 0;
    bool painted_ = false;
    Rgb back_{};
};

}  // namespace tolmara
