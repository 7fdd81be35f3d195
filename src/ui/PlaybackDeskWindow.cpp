#include "ui/PlaybackDeskWindow.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "desk/Desk.h"
#include "playback/PlaybackDesk.h"

namespace tolmara {

namespace {

constexpr int kChaserButtonW = 76, kChaserButtonH = 22;
constexpr int kStripW = 44, kBoxH = 19, kSubFaderH = 150;

QVBoxLayout* lampPair(LampWidget* upper, LampWidget* lower) {
    auto* v = new QVBoxLayout;
    v->setSpacing(2);
    v->setContentsMargins(0, 1, 0, 1);
    v->addWidget(upper);
    v->addWidget(lower);
    return v;
}

}  // namespace

PlaybackDeskWindow::PlaybackDeskWindow(PlaybackDesk& model, Desk& desk) : BoundWindow(model.window), p_(model), desk_(desk) {
    menuItem(p_.editNamesItem, menuBar());
    auto* central = new QWidget;
    auto* grid = new QGridLayout(central);
    grid->setContentsMargins(6, 4, 6, 6);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    grid->addWidget(buildPlayers(), 0, 0, Qt::AlignTop | Qt::AlignLeft);
    grid->addWidget(buildPresets(), 0, 1, Qt::AlignTop | Qt::AlignLeft);
    grid->addWidget(buildSubmasters(), 1, 0, Qt::AlignTop | Qt::AlignLeft);
    grid->addWidget(buildDeskRow(), 1, 1, Qt::AlignTop | Qt::AlignLeft);
    setCentralWidget(central);
    fixSize();
}

QWidget* PlaybackDeskWindow::buildPlayers() {
    auto* players = new QWidget;
    auto* h = new QHBoxLayout(players);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    for (int bank = 1; bank <= 4; ++bank) {
        const auto k = static_cast<size_t>(bank - 1);
        PlayerColumn& player = p_.players[k];
        auto* column = new QVBoxLayout;
        column->setSpacing(3);

        // Above the column: OFF, the speed bar and the tempo read-out.
        auto* head = new QHBoxLayout;
        head->setSpacing(4);
        QPushButton* off = button(player.offButton);
        off->setFixedWidth(48);
        head->addWidget(off, 0, Qt::AlignTop);
        QScrollBar* speed = scrollBar(player.speedBar, Qt::Vertical);
        speed->setFixedSize(17, 72);
        head->addWidget(speed);
        auto* readouts = new QVBoxLayout;
        readouts->setSpacing(2);
        if (bank == 1) {
            QProgressBar* fade = progress(p_.fadeProgress);
            fade->setFixedSize(76, 10);
            readouts->addWidget(fade);
        }
        QLineEdit* tempo = textBox(player.tempoText);
        tempo->setFixedWidth(76);
        tempo->setFocusPolicy(Qt::NoFocus);
        readouts->addWidget(tempo);
        readouts->addStretch(1);
        head->addLayout(readouts);
        head->addStretch(1);
        column->addLayout(head);

        // Sixteen chasers in two sub-columns of eight, each with its lamps.
        auto* buttons = new QGridLayout;
        buttons->setHorizontalSpacing(3);
        buttons->setVerticalSpacing(3);
        for (int i = 0; i < 16; ++i) {
            QPushButton* b = button(player.chaserButtons[static_cast<size_t>(i)]);
            b->setFixedSize(kChaserButtonW, kChaserButtonH);
            chasers_[k][static_cast<size_t>(i)] = b;
            const int row = i % 8, sub = i / 8;
            buttons->addWidget(b, row, sub * 2);
            buttons->addLayout(lampPair(lamp(player.playLamps[static_cast<size_t>(i)]), lamp(player.runLamps[static_cast<size_t>(i)])), row, sub * 2 + 1);
        }
        column->addLayout(buttons);
        column->addStretch(1);
        h->addLayout(column);
    }
    return players;
}

QWidget* PlaybackDeskWindow::buildPresets() {
    auto* presets = new QGroupBox(QStringLiteral("PRESETS"));
    auto* v = new QVBoxLayout(presets);
    v->setSpacing(4);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(3);
    grid->setVerticalSpacing(3);
    for (int p = 0; p < kPresets; ++p) {
        QPushButton* b = button(p_.presetButtons[static_cast<size_t>(p)]);
        b->setFixedSize(34, kChaserButtonH);
        const int row = p % 8, col = p / 8;
        grid->addWidget(b, row, col * 2);
        grid->addWidget(lamp(p_.presetLamps[static_cast<size_t>(p)]), row, col * 2 + 1);
    }
    v->addLayout(grid);
    auto* copy = new QHBoxLayout;
    copy->addWidget(button(p_.copyToPresetButton));
    copy->addWidget(lamp(p_.copyLamp));
    copy->addStretch(1);
    v->addLayout(copy);
    QPushButton* autoButton = button(p_.autoButton);
    v->addWidget(autoButton);
    QScrollBar* tempo = scrollBar(p_.autoTempoBar, Qt::Horizontal);
    v->addWidget(tempo);
    auto* times = new QHBoxLayout;
    for (TextBox* t : {&p_.autoTempoText, &p_.autoSecondsText}) {
        QLineEdit* w = textBox(*t);
        w->setFixedWidth(70);
        w->setFocusPolicy(Qt::NoFocus);
        times->addWidget(w);
    }
    times->addStretch(1);
    v->addLayout(times);
    return presets;
}

QWidget* PlaybackDeskWindow::buildSubmasters() {
    auto* strip = new QGroupBox(QStringLiteral("SUBMASTERS"));
    auto* grid = new QGridLayout(strip);
    grid->setHorizontalSpacing(3);
    grid->setVerticalSpacing(2);
    auto place = [&](int col, QLineEdit* name, QLineEdit* level, FaderWidget* f, QPushButton* full, QPushButton* zero) {
        name->setFixedSize(kStripW, kBoxH);
        name->setAlignment(Qt::AlignCenter);
        level->setFixedSize(kStripW, kBoxH);
        level->setAlignment(Qt::AlignCenter);
        level->setFocusPolicy(Qt::NoFocus);
        f->setFixedSize(kStripW, kSubFaderH);
        full->setFixedSize(kStripW, kBoxH + 1);
        zero->setFixedSize(kStripW, kBoxH + 1);
        grid->addWidget(name, 0, col);
        grid->addWidget(level, 1, col);
        grid->addWidget(f, 2, col);
        grid->addWidget(full, 3, col);
        grid->addWidget(zero, 4, col);
    };
    for (int s = 0; s < kSubmasters; ++s) {
        const auto i = static_cast<size_t>(s);
        FaderWidget* f = fader(p_.submasterFaders[i], Qt::Vertical, false);
        subFaders_[i] = f;
        place(s, textBox(p_.submasterNames[i]), textBox(p_.submasterLevels[i]), f, button(p_.submasterFullButtons[i]), button(p_.submasterZeroButtons[i]));
    }
    QLineEdit* masterName = textBox(p_.submasterNames[12]);
    masterName->setFocusPolicy(Qt::NoFocus);
    grid->setColumnMinimumWidth(kSubmasters, 6);
    place(kSubmasters + 1, masterName, textBox(p_.masterText), fader(p_.masterFader, Qt::Vertical, false),
          button(p_.masterFullButton), button(p_.masterZeroButton));
    return strip;
}

QWidget* PlaybackDeskWindow::buildDeskRow() {
    auto* area = new QWidget;
    auto* v = new QVBoxLayout(area);
    v->setContentsMargins(0, 8, 0, 0);
    v->setSpacing(10);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    for (Button* b : {&p_.submastersOffButton, &p_.chasersOffButton, &p_.playdeskOffButton, &p_.mainDeskButton, &p_.realOutButton}) row->addWidget(button(*b));
    row->addStretch(1);
    v->addLayout(row);

    // The mixed level of every channel, two rows of 32 in groups of eight.
    auto* lamps = new QGridLayout;
    lamps->setHorizontalSpacing(2);
    lamps->setVerticalSpacing(3);
    for (int ch = 0; ch < kChannels; ++ch) {
        LampWidget* l = lamp(p_.outputLamps[static_cast<size_t>(ch)]);
        l->setToolTip(QStringLiteral("Channel %1").arg(ch + 1));
        outputLamps_[static_cast<size_t>(ch)] = l;
        const int col = ch % 32;
        lamps->addWidget(l, ch / 32, col + col / 8);
    }
    for (int gap = 1; gap < 4; ++gap) lamps->setColumnMinimumWidth(gap * 9 - 1, 6);
    auto* lampBox = new QHBoxLayout;
    lampBox->addLayout(lamps);
    lampBox->addStretch(1);
    v->addLayout(lampBox);

    auto* key = new QHBoxLayout;
    key->addWidget(caption(QStringLiteral("Key Pressed")));
    QLineEdit* keyPressed = textBox(p_.keyPressedText);
    keyPressed->setFixedWidth(60);
    keyPressed->setFocusPolicy(Qt::NoFocus);
    key->addWidget(keyPressed);
    key->addStretch(1);
    v->addLayout(key);
    v->addStretch(1);
    return area;
}

void PlaybackDeskWindow::closeRequested() {
    input([this] { desk_.requestClosePlaydesk(); });
}

}  // namespace tolmara
