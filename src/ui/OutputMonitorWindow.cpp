// SPDX-License-Identifier: Apache-2.0
#include "ui/OutputMonitorWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "desk/Desk.h"
#include "maindesk/OutputMonitor.h"

namespace tolmara {

OutputMonitorWindow::OutputMonitorWindow(OutputMonitor& model, Desk& desk) : BoundWindow(model.window), m_(model), desk_(desk) {
    // Opens over the window that asked for it, but is no dialog: it stays
    // up when that window is minimised.
    setDialog(true, false);
    auto* central = new QWidget;
    auto* v = new QVBoxLayout(central);
    v->setContentsMargins(8, 6, 8, 8);
    v->setSpacing(6);
    QLabel* title = caption(QStringLiteral("DMX CHANNELS"));
    QFont big = title->font();
    // Scales whatever size the caption already has: 10 points become 13.
    big.setPointSizeF(big.pointSizeF() * 1.3);
    title->setFont(big);
    v->addWidget(title);

    grid_ = new CellGrid(OutputMonitor::kCellText, OutputMonitor::kHeaderBack, OutputMonitor::kHeaderText);
    // One index serves both sides: model cell s is bound to square s of the single grid widget, so
    // the model must hold at least kCells cells.
    for (int s = 0; s < CellGrid::kCells; ++s) bind<CellBinding>(m_.cells[static_cast<size_t>(s)], grid_, s);
    v->addWidget(grid_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(button(m_.mainDeskButton));
    buttons->addWidget(button(m_.playDeskButton));
    v->addLayout(buttons);
    // The window takes ownership of the central widget, and with it the title, grid and buttons in
    // its layout.
    setCentralWidget(central);
    fixSize();
}

void OutputMonitorWindow::closeRequested() {
    // Closing is left to the desk, which is why the window keeps a reference to it beside its
    // model.
    input([this] { desk_.closeOutputMonitor(); });
}

}  // namespace tolmara
