// SPDX-License-Identifier: Apache-2.0
#include "ui/EditorWindows.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "maindesk/NameEditor.h"

namespace tolmara {

// Lays out the sixty-four name boxes as one header row above eight rows of boxes; each box is
// bound through textBox(), so the model holds the names and this window keeps no copy of them.
NameEditorWindow::NameEditorWindow(NameEditor& model) : BoundWindow(model.window), m_(model) {
    setDialog(true);
    auto* central = new QWidget;
    auto* v = new QVBoxLayout(central);
    v->setContentsMargins(10, 8, 10, 10);
    auto* g = new QGridLayout;
    g->setHorizontalSpacing(6);
    g->setVerticalSpacing(3);
    // Two columns per bank, banks left to right: chasers 1-8 left, 9-16 right.
    for (int bank = 1; bank <= 4; ++bank) {
        g->addWidget(caption(QStringLiteral("Bank %1").arg(bank)), 0, (bank - 1) * 2, 1, 2);
        for (int i = 0; i < 16; ++i) {
            QLineEdit* box = textBox(m_.bankBoxes(bank)[static_cast<size_t>(i)]);
            box->setFixedWidth(110);
            // Bank 2, i = 9 gives row 1 + 1 = 2 and column 2 + 1 = 3, the second row of that
            // bank's right-hand column.
            g->addWidget(box, 1 + i % 8, (bank - 1) * 2 + i / 8);
        }
    }
    v->addLayout(g);
    v->addLayout(okCancelRow(m_.okButton, m_.cancelButton));
    setCentralWidget(central);
    fixSize();
    closeOnEscape();  // Cancel
}

// The close box counts as a click on Cancel. Nothing is hidden here; that is left to the model.
void NameEditorWindow::closeRequested() {
    input([this] { m_.cancelButton.click(); });
}

PatchEditorWindow::PatchEditorWindow(PatchEditor& model) : BoundWindow(model.window), m_(model) {
    setDialog(true);
    auto* central = new QWidget;
    auto* v = new QVBoxLayout(central);
    v->setContentsMargins(8, 6, 8, 6);
    v->setSpacing(4);
    auto* g = new QGridLayout;
    g->setHorizontalSpacing(4);
    g->setVerticalSpacing(0);
    // Rows as low as the text allows, so 32 of them and the buttons fit a
    // 768-pixel screen.
    const int rowH = QFontMetrics(font()).height() + 6;
    // Eight columns of 32 addresses, top to bottom.
    for (int slot = 0; slot < 256; ++slot) {
        // Slot 70 gives column 2, row 6; with a label and a box per column, its label lands in
        // grid column 4 and its box in 5.
        const int column = slot / 32, row = slot % 32;
        auto* label = new QLabel(toQString(PatchEditor::addressLabel(slot)));
        // A label paints no background by default, so without this the palette colour set below
        // would not show.
        label->setAutoFillBackground(true);
        label->setFixedHeight(rowH);
        QPalette labelColours = label->palette();
        labelColours.setColor(QPalette::Window, QColor(132, 156, 181));
        label->setPalette(labelColours);
        g->addWidget(label, row, column * 2);
        // The same slot picks the label, the grid cell and the model's box, so the three must keep
        // one numbering.
        QLineEdit* box = textBox(m_.entryBoxes[static_cast<size_t>(slot)]);
        box->setFixedSize(36, rowH);
        box->setTextMargins(0, 0, 0, 0);
        box->setAlignment(Qt::AlignRight);
        g->addWidget(box, row, column * 2 + 1);
    }
    v->addLayout(g);
    v->addLayout(okCancelRow(m_.okButton, m_.cancelButton));
    setCentralWidget(central);
    fixSize();
}

void PatchEditorWindow::closeRequested() {
    input([this] { m_.cancelButton.click(); });
}

}  // namespace tolmara
