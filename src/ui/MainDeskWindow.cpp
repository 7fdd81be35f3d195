// SPDX-License-Identifier: Apache-2.0
#include "ui/MainDeskWindow.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "desk/Desk.h"
#include "maindesk/MainDesk.h"

namespace tolmara {

namespace {

// Label, level box, fader and buttons of a strip share this width, so they line up; 32 strips with
// 1-pixel gaps take 32 * 30 + 31 = 991 pixels.
constexpr int kStripWidth = 30;
constexpr int kBoxHeight = 18;
// One bank of strips is 18 + 18 + 222 + 11 + 11 = 280 pixels of widgets; two banks, the 10-pixel
// row between them and ten 1-pixel gaps make 580, so a taller fader costs its height twice.
constexpr int kFaderHeight = 222;
constexpr int kSmallButtonHeight = 11;

// Starts from the application's font, so the family follows it and only size and weight are set
// here.
QFont smallFont(bool bold) {
    QFont f = QApplication::font();
    f.setPointSizeF(7.5);
    f.setBold(bold);
    return f;
}

// The text margins go to zero because a strip leaves a box just 30 pixels for its text.
void compactBox(QLineEdit* box, int width, bool bold) {
    box->setFont(smallFont(bold));
    box->setAlignment(Qt::AlignCenter);
    box->setTextMargins(0, 0, 0, 0);
    box->setFixedSize(width, kBoxHeight);
}

}  // namespace

// The builders fill the member pointers as they go, so their order matters: the pickup list
// further down reads faders_ and stepLevel_, which buildStrips() and buildProgramming() set.
MainDeskWindow::MainDeskWindow(MainDesk& model, Desk& desk) : BoundWindow(model.window), m_(model), desk_(desk) {
    buildMenus();
    auto* central = new QWidget;
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(6, 4, 6, 6);
    column->setSpacing(6);
    column->addWidget(buildTopRow());
    auto* body = new QHBoxLayout;
    body->setSpacing(10);
    body->addWidget(buildStrips(), 0, Qt::AlignTop);
    body->addWidget(buildProgramming(), 0, Qt::AlignTop);
    column->addLayout(body);
    setCentralWidget(central);
    addBackupBanner(desk.backupBanner());
    addLearnBar(desk.midiMenu().learnStatus);
    std::vector<std::pair<std::string, QWidget*>> pickup;
    // The names count from 1 while the index counts from 0, so faders_[0] is "channel 1". They
    // have to match the names in the state's midi.waiting, or the waiting fader is not tinted.
    for (int ch = 0; ch < kChannels; ++ch) pickup.emplace_back("channel " + std::to_string(ch + 1), faders_[static_cast<size_t>(ch)]);
    pickup.emplace_back("step_level", stepLevel_);
    showPickup(desk.midiPickup(), std::move(pickup));
    // Comes last because the window is fixed to the size of its contents, which include the banner
    // and the Learn bar added above.
    fixSize();

    // Any button taking the focus takes Enter from CLEAR MIXER.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // A null widget means the focus left the application, and another window's focus is not
        // this model's concern. Level boxes are left out because they report their own focus
        // through focusGained.
        if (!now || now->window() != this || qobject_cast<ModelKeysLineEdit*>(now)) return;
        const bool isButton = qobject_cast<QPushButton*>(now) != nullptr;
        input([this, isButton] { m_.focusOther(isButton); });
    });
}

// Items given the bar itself instead of a menu act straight from the menu bar. The order of the
// calls is the order on screen. Undo, Redo and the MIDI menu come from the desk, the other items
// from the main desk's model.
void MainDeskWindow::buildMenus() {
    QMenuBar* bar = menuBar();
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    menuItem(m_.loadShowItem, file);
    menuItem(m_.saveShowItem, file);
    file->addSeparator();
    menuItem(m_.exitItem, file);
    bar->addMenu(editMenu(desk_.undoItem, desk_.redoItem));
    QMenu* setup = bar->addMenu(QStringLiteral("&Setup"));
    refreshRate_ = menuItem(m_.refreshRateItem, setup);
    port_ = menuItem(m_.portItem, setup);
    channels256_ = menuItem(m_.channels256Item, setup);
    QMenu* patch = bar->addMenu(QStringLiteral("&DMX patch"));
    menuItem(m_.editPatchItem, patch);
    menuItem(m_.loadPatchItem, patch);
    menuItem(m_.savePatchItem, patch);
    menuItem(m_.showPlayDeskItem, bar);
    menuItem(m_.showOutputItem, bar);
    programMode_ = menuItem(m_.programModeItem, bar);
    menuItem(m_.clearMixerItem, bar);
    QMenu* what = bar->addMenu(QStringLiteral("&?"));
    menuItem(m_.aboutItem, what);
    bar->addMenu(midiMenu(desk_.midiMenu()));
}

QWidget* MainDeskWindow::buildTopRow() {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    QPushButton* monitor = button(m_.monitorButton);
    monitor->setMinimumWidth(112);
    h->addWidget(monitor);
    QPushButton* on = button(m_.outputOnButton);
    QPushButton* off = button(m_.blackoutButton);
    on->setFixedWidth(44);
    off->setFixedWidth(44);
    h->addWidget(on);
    h->addWidget(off);
    QLineEdit* status = textBox(m_.outputStateText);
    status->setFixedWidth(48);
    QFont bold = status->font();
    bold.setBold(true);
    status->setFont(bold);
    // With no focus policy, a click on this readout leaves the keyboard where it was, for instance
    // in a level box.
    status->setFocusPolicy(Qt::NoFocus);
    h->addWidget(status);
    QPushButton* offline = button(m_.progOfflineButton);
    offline->setMinimumWidth(112);
    h->addWidget(offline);
    h->addSpacing(16);
    clearMixer_ = button(m_.clearMixerButton);
    // In a main window, unlike a dialog, Qt's default flag does not route Enter to the button;
    // keyPressEvent() below does that through the model.
    clearMixer_->setDefault(true);
    clearMixer_->setMinimumWidth(110);
    h->addWidget(clearMixer_);
    h->addStretch(1);
    h->addWidget(caption(QStringLiteral("DMX")));
    // The DMX lamp is lit only while a frame is being mixed and handed on,
    // far shorter than a repaint; it shows green for one pass after each
    // frame instead, so the operator sees frames leave.
    dmxLamp_ = new LampWidget;
    // This lamp is made directly instead of through lamp(), so no binding competes with the colour
    // that refresh() gives it.
    dmxLamp_->setColour(colours::black);
    dmxLamp_->setFixedSize(16, 16);
    h->addWidget(dmxLamp_);
    QLineEdit* target = textBox(m_.outputTargetText);
    target->setFixedWidth(200);
    target->setFocusPolicy(Qt::NoFocus);
    target->setToolTip(QStringLiteral("Where the DMX frames go now, with the frames per second that reach it. "
                                      "Choose the output in Setup, Port."));
    h->addWidget(target);
    h->addSpacing(12);
    h->addWidget(button(m_.playDeskButton));
    h->addWidget(button(m_.realOutButton));
    return row;
}

// Builds two banks of 32 strips in one grid. Channel index 40, for example, gets column 8 and top
// 6, so its five widgets fill rows 6 to 10, under the strip of index 8.
QWidget* MainDeskWindow::buildStrips() {
    auto* strips = new QWidget;
    auto* grid = new QGridLayout(strips);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(1);
    grid->setVerticalSpacing(1);
    for (int ch = 0; ch < 64; ++ch) {
        const auto i = static_cast<size_t>(ch);
        const int col = ch % 32;
        const int top = ch < 32 ? 0 : 6;

        // Labels sit in slot order; find the slot over this channel.
        QLineEdit* label = textBox(m_.channelLabels[static_cast<size_t>(MainDesk::labelSlotForChannel(ch))]);
        compactBox(label, kStripWidth, true);
        labels_[i] = label;

        // The handlers below copy this pointer, so modelKeysBox() has to fill it before they are
        // connected.
        Binding* binding = nullptr;
        ModelKeysLineEdit* box = modelKeysBox(m_.levelBoxes[i], &binding);
        compactBox(box, kStripWidth, false);
        levelBoxes_[i] = box;
        levelBindings_[i] = binding;
        // The model interprets the key, then the binding puts the box's text back in line with it.
        // The key may also have moved the model's focus to another box, which syncFocus() then
        // follows.
        connect(box, &ModelKeysLineEdit::keyTyped, this, [this, ch, binding](int key) {
            input(*binding, [this, ch, key] { m_.levelBoxKey(ch, key); });
            syncFocus();
        });
        connect(box, &ModelKeysLineEdit::focusGained, this, [this, ch, binding] {
            input(*binding, [this, ch] { m_.focusLevelBox(ch); });
            // Records the focus the model settled on, so the next syncFocus() does not take the
            // operator's own move for one made by the model.
            focusSeen_ = m_.focusedLevelBox();
        });
        connect(box, &ModelKeysLineEdit::clickedBox, this, [this, ch, binding] {
            input(*binding, [this, ch] {
                TextBox& t = m_.levelBoxes[static_cast<size_t>(ch)];
                // The click handler is optional; a box without one ignores the click.
                if (t.onClick) t.onClick();
            });
        });

        FaderWidget* f = fader(m_.channelFaders[i], Qt::Vertical, true);
        f->setFixedSize(kStripWidth, kFaderHeight);
        faders_[i] = f;

        QPushButton* full = button(m_.fullButtons[i]);
        QPushButton* zero = button(m_.zeroButtons[i]);
        full->setFixedSize(kStripWidth, kSmallButtonHeight);
        zero->setFixedSize(kStripWidth, kSmallButtonHeight);
        full->setToolTip(QStringLiteral("Channel %1 full").arg(ch + 1));
        zero->setToolTip(QStringLiteral("Channel %1 zero").arg(ch + 1));
        fullButtons_[i] = full;
        zeroButtons_[i] = zero;

        grid->addWidget(label, top + 0, col);
        grid->addWidget(box, top + 1, col);
        grid->addWidget(f, top + 2, col);
        grid->addWidget(full, top + 3, col);
        grid->addWidget(zero, top + 4, col);
    }
    // Row 5 holds no widgets: the first bank ends at row 4 and the second starts at row 6, so this
    // height is the gap between them.
    grid->setRowMinimumHeight(5, 10);
    return strips;
}

// Stacks three groups at a fixed width. Everything is bound to the model as it is created; only
// the widgets needed later, such as stepLevel_, are also kept in members.
QWidget* MainDeskWindow::buildProgramming() {
    auto* panel = new QWidget;
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);

    auto small = [this](Button& b, int width = 24) {
        QPushButton* w = button(b);
        w->setFixedWidth(width);
        return w;
    };
    // Readouts refuse the focus, so clicking one does not take the keyboard from a level box.
    auto readout = [this](TextBox& t, int width) {
        QLineEdit* w = textBox(t);
        w->setFixedWidth(width);
        w->setAlignment(Qt::AlignCenter);
        w->setFocusPolicy(Qt::NoFocus);
        return w;
    };

    // Chaser programming: selectors, step editing, loading mode.
    auto* chasers = new QGroupBox(QStringLiteral("CHASER PROGRAMMING"));
    auto* g = new QGridLayout(chasers);
    g->setHorizontalSpacing(4);
    g->setVerticalSpacing(4);
    g->addWidget(caption(QStringLiteral("BANK")), 0, 0);
    g->addWidget(readout(m_.bankBox, 40), 0, 1);
    g->addWidget(small(m_.bankUpButton), 0, 3);
    g->addWidget(small(m_.bankDownButton), 0, 4);
    g->addWidget(caption(QStringLiteral("CHASER")), 1, 0);
    g->addWidget(readout(m_.chaserBox, 40), 1, 1);
    g->addWidget(small(m_.chaserUpButton), 1, 3);
    g->addWidget(small(m_.chaserDownButton), 1, 4);
    g->addWidget(caption(QStringLiteral("STEP")), 2, 0);
    g->addWidget(readout(m_.stepBox, 40), 2, 1);
    g->addWidget(readout(m_.stepCountText, 48), 2, 2);
    g->addWidget(small(m_.stepUpButton), 2, 3);
    g->addWidget(small(m_.stepDownButton), 2, 4);
    // Column 5 is empty and takes the spare width, which keeps the selectors together on the left;
    // the button rows below span all six columns.
    g->setColumnStretch(5, 1);

    auto* edit = new QHBoxLayout;
    edit->setSpacing(4);
    add_ = button(m_.addStepButton);
    edit->addWidget(add_);
    edit->addWidget(button(m_.insertButton));
    edit->addWidget(button(m_.progButton));
    edit->addWidget(button(m_.deleteStepButton));
    g->addLayout(edit, 3, 0, 1, 6);

    auto* load = new QHBoxLayout;
    load->setSpacing(4);
    load->addWidget(button(m_.stepButton));
    load->addWidget(button(m_.callStepButton));
    load->addSpacing(8);
    load->addWidget(option(m_.swapOption));
    load->addWidget(option(m_.mixOption));
    load->addStretch(1);
    g->addLayout(load, 4, 0, 1, 6);
    v->addWidget(chasers);

    // Runner: play/pause, stop, step level and speed.
    auto* runner = new QGroupBox(QStringLiteral("CHASER RUNNER"));
    auto* r = new QGridLayout(runner);
    r->setHorizontalSpacing(4);
    r->setVerticalSpacing(3);
    auto* transport = new QHBoxLayout;
    QPushButton* play = button(m_.playPauseButton);
    play->setMinimumWidth(70);
    transport->addWidget(play);
    transport->addWidget(button(m_.stopButton));
    transport->addStretch(1);
    r->addLayout(transport, 0, 0, 1, 4);
    r->addWidget(caption(QStringLiteral("STEP LEVEL")), 1, 0, 1, 4);
    r->addWidget(small(m_.stepLevelZeroButton), 2, 0);
    FaderWidget* level = fader(m_.stepLevelFader, Qt::Horizontal, false);
    stepLevel_ = level;
    level->setFixedHeight(26);
    r->addWidget(level, 2, 1);
    r->addWidget(small(m_.stepLevelFullButton), 2, 2);
    r->addWidget(readout(m_.stepLevelText, 40), 2, 3);
    r->addWidget(caption(QStringLiteral("SPEED")), 3, 0, 1, 4);
    FaderWidget* speed = fader(m_.speedFader, Qt::Horizontal, false);
    speed->setFixedHeight(26);
    r->addWidget(speed, 4, 0, 1, 2);
    r->addWidget(small(m_.progSpeedButton, 44), 4, 2);
    r->addWidget(readout(m_.speedText, 40), 4, 3);
    // Only column 1 stretches, so the faders take up the spare width while the buttons and
    // readouts keep theirs.
    r->setColumnStretch(1, 1);
    v->addWidget(runner);

    // Submasters: store and recall looks.
    auto* subs = new QGroupBox(QStringLiteral("SUBMASTERS"));
    auto* s = new QHBoxLayout(subs);
    s->setSpacing(4);
    s->addWidget(button(m_.submasterButton));
    s->addWidget(small(m_.submasterDownButton));
    s->addWidget(readout(m_.submasterBox, 36));
    s->addWidget(small(m_.submasterUpButton));
    s->addWidget(button(m_.callSubmasterButton));
    s->addStretch(1);
    v->addWidget(subs);
    v->addStretch(1);
    panel->setFixedWidth(300);
    return panel;
}

// Bindings are applied first, then the lamp and the focus, which have no binding. The lamp is not
// part of the returned count. Once detached, the model must not be read, hence the check.
int MainDeskWindow::refresh() {
    const int applied = BoundWindow::refresh();
    if (attached()) {
        const std::uint64_t rev = m_.dmxLamp.revision();
        // A moved revision means frames left since the last pass. With 7 seen and 9 now, this pass
        // shows the lit colour and stores 9; a next pass that still reads 9 turns it black.
        // Several frames between two passes show as one flash.
        const Rgb c = rev != dmxLampSeen_ ? colours::lit : colours::black;
        dmxLampSeen_ = rev;
        if (!(dmxLamp_->colour() == c)) dmxLamp_->setColour(c);
        syncFocus();
    }
    return applied;
}

// Moves the keyboard focus only when the model's focused box has changed since last seen. Setting
// it on every pass would pull the operator back from whatever control they had moved to.
void MainDeskWindow::syncFocus() {
    if (!attached()) return;
    const int f = m_.focusedLevelBox();
    if (f == focusSeen_) return;
    // Stored before setFocus(), which can run the box's focusGained handler inside the call. A
    // negative value means no box is focused: it is remembered, but the widget focus stays where
    // it is.
    focusSeen_ = f;
    if (f >= 0 && !levelBoxes_[static_cast<size_t>(f)]->hasFocus()) {
        levelBoxes_[static_cast<size_t>(f)]->setFocus(Qt::OtherFocusReason);
    }
}

void MainDeskWindow::keyPressEvent(QKeyEvent* e) {
    // Other keys take the base class's route, which includes its handling of Esc.
    if (e->key() != Qt::Key_Return && e->key() != Qt::Key_Enter) {
        BoundWindow::keyPressEvent(e);
        return;
    }
    // A focused button takes Enter itself; anything else hands it to the
    // window, where CLEAR MIXER is the default button.
    if (auto* b = qobject_cast<QPushButton*>(focusWidget())) {
        // Acts as a mouse click on the button would, so Enter takes the same path to the model.
        b->click();
        return;
    }
    // Return and the keypad's Enter both reach the model as 13. It may move its focused box in
    // answer, so the focus is synced at once instead of at the next pass.
    input([this] { m_.windowKey(13); });
    syncFocus();
}

void MainDeskWindow::closeRequested() {
    bool closed = false;
    // The handler runs inside input(), so the result is ready on the next line. If input() drops
    // it, closed stays false and nothing is refreshed.
    input([this, &closed] { closed = desk_.requestCloseMain(); });
    // Shows the outcome right away instead of waiting for the next repaint pass.
    if (closed) refresh();
}

}  // namespace tolmara
