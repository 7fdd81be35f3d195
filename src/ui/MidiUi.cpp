// SPDX-License-Identifier: Apache-2.0
// The MIDI parts of the desk windows: the MIDI menu, Learn's status bar,
// the faders that wait for a MIDI fader to pick them up, and the Devices
// window.
#include <QGraphicsColorizeEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>

#include "desk/Desk.h"
#include "ui/BoundWindow.h"
#include "ui/MidiDevicesWindow.h"

namespace tolmara {

namespace {

// Learn's status line along the bottom of a desk window, shown while Learn
// is on; the window grows by its height meanwhile.
class LearnBarBinding final : public Binding {
public:
    LearnBarBinding(const TextBox& t, QToolBar* bar, QLineEdit* text, std::function<void()> resized)
        : Binding(t), t_(t), bar_(bar), text_(text), resized_(std::move(resized)) {}
    void apply() override {
        const QString s = toQString(t_.text());
        if (text_->text() != s) text_->setText(s);
        // isVisibleTo() asks whether the bar would show if its parent did. Plain isVisible() is
        // false while the window is hidden, so a visible status would look like a change on each
        // apply() and resize the window again.
        if (bar_->isVisibleTo(bar_->parentWidget()) != t_.visible()) {
            bar_->setVisible(t_.visible());
            // Comes after setVisible(), so that the new size counts the bar, and only when
            // visibility changes: a new text alone leaves the window as it is.
            resized_();
        }
    }

private:
    const TextBox& t_;
    QToolBar* bar_;
    QLineEdit* text_;
    std::function<void()> resized_;
};

// A fader waiting for pick-up is tinted amber.
class PickupBinding final : public Binding {
public:
    // Names are compared letter for letter with the list's, as in "submaster 3"; a widget whose
    // name is not in the list is left untinted.
    PickupBinding(const PickupList& l, std::vector<std::pair<std::string, QWidget*>> widgets)
        : Binding(l), l_(l), widgets_(std::move(widgets)) {}
    void apply() override {
        const auto& waiting = l_.faders();
        for (const auto& [name, w] : widgets_) {
            const bool wait = std::find(waiting.begin(), waiting.end(), name) != waiting.end();
            // The effect itself records the tint, with no flag to keep in step. A widget given
            // here must have no graphics effect of its own: it would be taken for the tint and
            // removed.
            const bool tinted = w->graphicsEffect() != nullptr;
            if (wait == tinted) continue;
            if (wait) {
                auto* tint = new QGraphicsColorizeEffect(w);
                tint->setColor(QColor(255, 140, 0));
                tint->setStrength(0.8);
                // The widget owns the effect from here on, and setting null below deletes it.
                w->setGraphicsEffect(tint);
            } else {
                w->setGraphicsEffect(nullptr);
            }
        }
    }

private:
    const PickupList& l_;
    std::vector<std::pair<std::string, QWidget*>> widgets_;
};

}  // namespace

bool BoundWindow::picked(const Control& c) {
    // Without a model or a handler nothing is picked. The pointer and the function behind it are
    // tested separately, as either may be empty.
    if (!attached_ || !pickControl || !*pickControl) return false;
    bool took = false;
    input([&took, &c] { took = (*pickControl)(c); });
    return took;
}

QMenu* BoundWindow::midiMenu(MidiMenu& menu) {
    auto* m = new QMenu(QStringLiteral("&MIDI"), this);
    QAction* learn = menuItem(menu.learnItem, m);
    learn->setCheckable(true);
    learn->setToolTip(QStringLiteral("Click a desk control, then move or press a control on the MIDI device"));
    menuItem(menu.devicesItem, m);
    return m;
}

void BoundWindow::addLearnBar(TextBox& status) {
    auto* bar = new QToolBar(this);
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setContextMenuPolicy(Qt::PreventContextMenu);
    bar->setObjectName(QStringLiteral("learnBar"));
    bar->setStyleSheet(QStringLiteral("QToolBar#learnBar { background: #203040; border: 0; padding: 2px; }"
                                      "QToolBar#learnBar QLineEdit { background: #203040; color: #ffd080; border: 0;"
                                      " font-weight: bold; }"));
    auto* text = new QLineEdit;
    text->setReadOnly(true);
    text->setFocusPolicy(Qt::NoFocus);
    text->setMinimumWidth(420);
    bar->addWidget(text);
    addToolBar(Qt::BottomToolBarArea, bar);
    bar->setVisible(false);
    bind<LearnBarBinding>(status, bar, text, [this] {
        // The central layout is brought up to date first, because the sizes asked for below depend
        // on it.
        if (centralWidget() && centralWidget()->layout()) centralWidget()->layout()->activate();
        adjustSize();
        // A fixed size does not follow its contents, so it is set afresh when the bar comes and
        // when it goes. Width and height each take their largest value: a hint of 900 x 600 and a
        // minimum of 920 x 580 give 920 x 600.
        setFixedSize(sizeHint().expandedTo(minimumSizeHint()).expandedTo(layout()->minimumSize()));
    });
}

void BoundWindow::showPickup(const PickupList& list, std::vector<std::pair<std::string, QWidget*>> widgets) {
    bind<PickupBinding>(list, std::move(widgets));
}

MidiDevicesWindow::MidiDevicesWindow(MidiDevicesModel& model) : BoundWindow(model.window), m_(model) {
    setDialog(true, false);
    closeOnEscape();
    auto* central = new QWidget;
    auto* v = new QVBoxLayout(central);
    v->setContentsMargins(12, 10, 12, 10);
    v->setSpacing(6);
    v->addWidget(caption(QStringLiteral("Ports, what they are, their profile and the last message each brought:")));
    list_ = listBox(m_.ports);
    list_->setMinimumSize(720, 180);
    // A copy of the list's own font, so its size is kept. The style hint lets Qt choose another
    // fixed-width font where the named one is not installed.
    QFont mono = list_->font();
    mono.setFamily(QStringLiteral("DejaVu Sans Mono"));
    mono.setStyleHint(QFont::Monospace);
    list_->setFont(mono);
    v->addWidget(list_);
    QLineEdit* summary = textBox(m_.summary);
    summary->setReadOnly(true);
    summary->setFocusPolicy(Qt::NoFocus);
    v->addWidget(summary);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(button(m_.closeButton));
    v->addLayout(row);
    setCentralWidget(central);
}

void MidiDevicesWindow::closeRequested() {
    // Hides the model's window, not this widget directly, so the model knows that it is closed.
    input([this] { m_.window.hide(); });
}

}  // namespace tolmara
