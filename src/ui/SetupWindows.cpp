// SPDX-License-Identifier: Apache-2.0
#include "ui/SetupWindows.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "maindesk/OutputMonitor.h"
#include "maindesk/SetupDialogs.h"

namespace tolmara {

// Lays out three small dialogs over models they hold by reference, so each model must outlive its
// window. The constructors turn model controls into Qt widgets through helpers such as scrollBar,
// textBox, option and button, place them, and call fixSize once the content is complete. User
// actions handled here run inside input(): a close request or a finished universe entry calls the
// model from there. Two windows leave closing to their model's close(), while the About window
// hides the model's window itself.
RefreshRateWindow::RefreshRateWindow(RefreshRateDialog& model) : BoundWindow(model.window), m_(model) {
    setDialog(true);
    auto* central = new QWidget;
    auto* g = new QGridLayout(central);
    g->setContentsMargins(10, 8, 10, 10);
    g->setHorizontalSpacing(8);
    g->setVerticalSpacing(4);
    // Adds one bar with its readout and returns the bar, because the rate bar is kept for the
    // rateBar() accessor.
    auto row = [&](int r, Fader& f, TextBox& t) {
        QScrollBar* bar = scrollBar(f, Qt::Horizontal);
        bar->setFixedWidth(240);
        QLineEdit* text = textBox(t);
        text->setFixedWidth(90);
        // Without focus the readout takes no typing; the bar is the control to operate.
        text->setFocusPolicy(Qt::NoFocus);
        g->addWidget(bar, r, 0);
        g->addWidget(text, r, 1);
        return bar;
    };
    g->addWidget(caption(QStringLiteral("DMX Sending Rate")), 0, 0, 1, 2);
    rate_ = row(1, m_.rateBar, m_.rateText);
    // Row 2 holds no widget; its 10 pixels separate the sending rate from the timing loops.
    g->setRowMinimumHeight(2, 10);
    g->addWidget(caption(QStringLiteral("DMX Procedure Timing Loops")), 3, 0, 1, 2);
    row(4, m_.breakWaitBar, m_.breakWaitText);
    row(5, m_.strobeWaitBar, m_.strobeWaitText);
    row(6, m_.byteGapWaitBar, m_.byteGapWaitText);
    setCentralWidget(central);
    fixSize();
}

void RefreshRateWindow::closeRequested() {
    input([this] { m_.close(); });
}

PortWindow::PortWindow(PortDialog& model) : BoundWindow(model.window), m_(model) {
    setDialog(true);
    auto* central = new QWidget;
    auto* v = new QVBoxLayout(central);
    v->setContentsMargins(12, 10, 12, 10);
    v->setSpacing(6);
    lpt1_ = option(m_.lpt1Option);
    lpt2_ = option(m_.lpt2Option);
    virtual_ = option(m_.virtualOption);
    virtual_->setToolTip(QStringLiteral("No hardware: the desk decodes the frames itself"));
    ola_ = option(m_.olaOption);
    v->addWidget(lpt1_);
    v->addWidget(lpt2_);
    v->addWidget(virtual_);
    auto* olaRow = new QHBoxLayout;
    olaRow->setSpacing(6);
    olaRow->addWidget(ola_);
    universe_ = textBox(m_.olaUniverseText);
    universe_->setFixedWidth(84);
    // The longest entry the tool tip allows, 65535@257, has 9 characters, so 12 does not cut it
    // off.
    universe_->setMaxLength(12);
    universe_->setToolTip(
        QStringLiteral("OLA universe number, 0 to 65535; add @ADDRESS (1 to 257) to start the desk's channels at that "
                       "DMX address, as in 1@257"));
    // A typed universe applies on Enter or when the box is left.
    connect(universe_, &QLineEdit::editingFinished, this, [this] { input([this] { m_.applyUniverse(); }); });
    olaRow->addWidget(universe_);
    olaRow->addStretch(1);
    v->addLayout(olaRow);
    QLineEdit* status = textBox(m_.status);
    status->setMinimumWidth(260);
    status->setFocusPolicy(Qt::NoFocus);
    v->addWidget(status);
    setCentralWidget(central);
    fixSize();
    closeOnEscape();
}

void PortWindow::closeRequested() {
    input([this] { m_.close(); });
}

AboutWindow::AboutWindow(AboutBox& model) : BoundWindow(model.window), m_(model) {
    setDialog(true);
    auto* central = new QWidget;
    auto* v = new QVBoxLayout(central);
    v->setContentsMargins(14, 12, 14, 12);
    v->setSpacing(8);
    QLabel* title = caption(toQString(m_.title));
    QFont big = title->font();
    // font() returns a constant reference, so a copy is enlarged and then set on the label.
    big.setPointSizeF(big.pointSizeF() * 1.8);
    title->setFont(big);
    v->addWidget(title);
    v->addWidget(new QLabel(toQString(m_.version)));
    auto* description = new QLabel(toQString(m_.description));
    description->setWordWrap(true);
    // A wrapped label's height depends on its width; fixing the width makes a long description add
    // lines instead of widening the window.
    description->setFixedWidth(340);
    v->addWidget(description);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(button(m_.sysInfoButton));
    QPushButton* ok = button(m_.okButton);
    ok->setMinimumWidth(80);
    buttons->addWidget(ok);
    v->addLayout(buttons);
    setCentralWidget(central);
    fixSize();
}

void AboutWindow::closeRequested() {
    input([this] { m_.window.hide(); });
}

}  // namespace tolmara
