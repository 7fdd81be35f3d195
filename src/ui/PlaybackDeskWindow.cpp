// SPDX-License-Identifier: Apache-2.0
#include "ui/PlaybackDeskWindow.h"

#include <iconv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPaintEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "desk/Desk.h"
#include "playback/PlaybackDesk.h"

namespace tolmara {

namespace {

constexpr int kChaserButtonW = 68, kChaserButtonH = 22;
constexpr int kStripW = 44, kBoxH = 19, kSubFaderH = 150;
constexpr int kEventsAreaW = 390;

QVBoxLayout* lampPair(LampWidget* upper, LampWidget* lower) {
    auto* v = new QVBoxLayout;
    v->setSpacing(2);
    v->setContentsMargins(0, 1, 0, 1);
    v->addWidget(upper);
    v->addWidget(lower);
    return v;
}

// One character from UTF-8 to code page 1252; -1 when the page lacks it.
int codePage1252(const QString& character) {
    static iconv_t converter = iconv_open("WINDOWS-1252", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) return -1;
    QByteArray utf8 = character.toUtf8();
    char out[4];
    char* in = utf8.data();
    size_t inLeft = static_cast<size_t>(utf8.size());
    char* outPtr = out;
    size_t outLeft = sizeof out;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    const size_t done = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
    if (done == static_cast<size_t>(-1) || inLeft != 0 || outPtr - out != 1) return -1;
    return static_cast<unsigned char>(out[0]);
}

// The players' timing as the running desk keeps it, for bench/measure_players.sh.
// With TOLMARA_MEASURE_PLAYERS=<file> in the environment, the window programs
// a four-step chaser on each bank, runs it on all four players at speed 100
// and, after TOLMARA_MEASURE_SECONDS (60), writes each player's mean step
// period and the spread of the 5 ms clock's tick intervals to the file.
class PlayerTimingProbe : public QObject {
public:
    PlayerTimingProbe(PlaybackDesk& p, ShowState& s, QObject* parent) : QObject(parent), p_(p), s_(s) {
        file_ = qEnvironmentVariable("TOLMARA_MEASURE_PLAYERS").toStdString();
        bool ok = false;
        const int seconds = qEnvironmentVariableIntValue("TOLMARA_MEASURE_SECONDS", &ok);
        seconds_ = ok && seconds > 0 ? seconds : 60;
        ticks_.reserve(static_cast<size_t>(seconds_) * 260 + 100);
        for (auto& v : steps_) v.reserve(static_cast<size_t>(seconds_) * 5 + 10);
        const int levels[4] = {255, 0, 128, 64};
        for (int bank = 1; bank <= 4; ++bank) {
            for (int step = 1; step <= 4; ++step)
                for (int ch = 0; ch < kChannels; ++ch) s_.chaseLevel(bank, 16, step, ch) = levels[step - 1];
            s_.stepCount(bank, 16) = 4;
            s_.chaseSpeed[static_cast<size_t>(ShowState::countIndex(bank, 16))] = 140;
            auto& column = p_.players[static_cast<size_t>(bank - 1)];
            column.chaserButtons[15].setBack(colours::mainDeskBack);
            column.speedBar.setValue(100);
            column.chaserButtons[15].click();
        }
        clockTick_ = p_.playerClock.onTick;
        p_.playerClock.onTick = [this] { tick(); };
        // The first second is left out: the windows' first paint holds the
        // clock back, and the ticks it owes are caught up then.
        QTimer::singleShot(1000, this, [this] {
            recording_ = true;
            // A step change is one seen while recording, not the step the
            // player had reached before.
            for (int k = 0; k < 4; ++k) last_[static_cast<size_t>(k)] = s_.players[static_cast<size_t>(k)].step;
            QTimer::singleShot(seconds_ * 1000, this, [this] { report(); });
        });
    }

private:
    static long long nowNs() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void tick() {
        const long long now = nowNs();
        if (recording_) ticks_.push_back(now);
        clockTick_();
        for (int k = 0; k < 4 && recording_; ++k) {
            const int step = s_.players[static_cast<size_t>(k)].step;
            if (step != last_[static_cast<size_t>(k)]) {
                last_[static_cast<size_t>(k)] = step;
                steps_[static_cast<size_t>(k)].push_back(now);
                stepTicks_[static_cast<size_t>(k)].push_back(static_cast<long long>(ticks_.size()));
            }
        }
    }
    void report() {
        recording_ = false;
        std::FILE* f = std::fopen(file_.c_str(), "w");
        if (!f) return;
        const double expected[4] = {260.0, 420.0, 420.0, 420.0};
        for (int k = 0; k < 4; ++k) {
            const auto& t = steps_[static_cast<size_t>(k)];
            const double mean = t.size() > 1 ? (t.back() - t.front()) / 1e6 / static_cast<double>(t.size() - 1) : 0;
            const auto& n = stepTicks_[static_cast<size_t>(k)];
            const double ticksPerStep = n.size() > 1 ? static_cast<double>(n.back() - n.front()) / static_cast<double>(n.size() - 1) : 0;
            std::fprintf(f, "player %d: %zu steps, mean step period %.3f ms (table %.0f ms, %+.3f %%), %.2f ticks a step\n",
                         k + 1, t.size(), mean, expected[k], (mean / expected[k] - 1) * 100, ticksPerStep);
        }
        std::vector<double> gaps;
        for (size_t i = 1; i < ticks_.size(); ++i) gaps.push_back((ticks_[i] - ticks_[i - 1]) / 1e6);
        std::sort(gaps.begin(), gaps.end());
        if (!gaps.empty()) {
            const double span = (ticks_.back() - ticks_.front()) / 1e6;
            // The clock's ticks run in batches when something looks (the
            // transmitter's tick, a repaint): the intervals show the batches.
            std::fprintf(f, "clock: %zu ticks in %.1f ms (expected %.0f), interval between runs p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                         ticks_.size(), span, span / 5 + 1, gaps[gaps.size() / 2], gaps[gaps.size() * 99 / 100],
                         gaps.back());
        }
        std::fclose(f);
    }

    PlaybackDesk& p_;
    ShowState& s_;
    std::string file_;
    int seconds_ = 60;
    bool recording_ = false;
    std::function<void()> clockTick_;
    std::vector<long long> ticks_;
    std::array<std::vector<long long>, 4> steps_;
    std::array<std::vector<long long>, 4> stepTicks_;
    std::array<int, 4> last_{1, 1, 1, 1};
};

// The events area under load, for bench/measure_wakeups.sh. With
// TOLMARA_MEASURE_MUSIC=<sound file> in the environment, the window puts 300
// events on track 1 (one every 200 ms from 1 s, each re-selecting chaser 16
// on player 2, 3 or 4), connects to the music player already running on the
// desk's socket and has it play the file.
void startMusicProbe(Desk& desk) {
    const std::string file = qEnvironmentVariable("TOLMARA_MEASURE_MUSIC").toStdString();
    EventsPanel& panel = desk.events();
    for (int i = 0; i < 300; ++i) panel.addEvent(10000000 + 1000 + 200LL * i, 16 * (1 + i % 3) + 15);
    HandlerGate::Scope handler;
    panel.connectButton.click();
    desk.musicPlayer().appendFile(file);
}

}  // namespace

// The 64 output lamps in two rows of 32, gaps after every eight, painted by
// one widget: the mixer may change every lamp on every frame, and one widget
// repaints only the squares that changed.
class OutputLampStrip : public QWidget {
public:
    static constexpr int kLamp = 10, kStep = 12, kGap = 8, kRowStep = 13;

    explicit OutputLampStrip(Rgb back) : back_(back) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        colours_.fill(colours::idleLamp);
        setFixedSize(lampRect(31).right() + 1, lampRect(63).bottom() + 1);
    }
    static QRect lampRect(int ch) {
        const int col = ch % 32;
        return QRect(col * kStep + (col / 8) * kGap, (ch / 32) * kRowStep, kLamp, kLamp);
    }
    Rgb colour(int ch) const { return colours_[static_cast<size_t>(ch)]; }
    void setColour(int ch, Rgb c) {
        if (colours_[static_cast<size_t>(ch)] == c) return;
        colours_[static_cast<size_t>(ch)] = c;
        update(lampRect(ch));
    }
    void setBack(Rgb c) {
        if (back_ == c) return;
        back_ = c;
        update();
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        QPainter painter(this);
        painter.fillRect(e->rect(), toQColor(back_));
        painter.setPen(QColor(40, 40, 40));
        for (int ch = 0; ch < kChannels; ++ch) {
            const QRect r = lampRect(ch);
            if (!e->rect().intersects(r)) continue;
            painter.fillRect(r, toQColor(colours_[static_cast<size_t>(ch)]));
            painter.drawRect(r.adjusted(0, 0, -1, -1));
        }
    }

private:
    std::array<Rgb, kChannels> colours_{};
    Rgb back_;
};

namespace {

class StripLampBinding final : public Binding {
public:
    StripLampBinding(const Lamp& l, OutputLampStrip* strip, int ch) : Binding(l), l_(l), strip_(strip), ch_(ch) {}
    void apply() override { strip_->setColour(ch_, l_.back()); }

private:
    const Lamp& l_;
    OutputLampStrip* strip_;
    int ch_;
};

}  // namespace

PlaybackDeskWindow::PlaybackDeskWindow(PlaybackDesk& model, Desk& desk) : BoundWindow(model.window), p_(model), desk_(desk) {
    menuBar()->addMenu(editMenu(desk.undoItem, desk.redoItem));
    menuItem(p_.editNamesItem, menuBar());
    auto* central = new QWidget;
    auto* grid = new QGridLayout(central);
    grid->setContentsMargins(6, 4, 6, 6);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(6);
    grid->addWidget(buildPlayers(), 0, 0, Qt::AlignTop | Qt::AlignLeft);
    grid->addWidget(buildPresets(), 0, 1, Qt::AlignTop | Qt::AlignLeft);
    grid->addWidget(buildSubmasters(), 1, 0, Qt::AlignTop | Qt::AlignLeft);
    grid->addWidget(buildDeskRow(), 1, 1, 2, 1, Qt::AlignTop | Qt::AlignLeft);

    // The mixed level of every channel.
    outputLamps_ = new OutputLampStrip(p_.window.back());
    outputLamps_->setToolTip(QStringLiteral("Output of channels 1 to 32 (upper row) and 33 to 64"));
    for (int ch = 0; ch < kChannels; ++ch) bind<StripLampBinding>(p_.outputLamps[static_cast<size_t>(ch)], outputLamps_, ch);
    auto* lamps = new QHBoxLayout;
    lamps->setContentsMargins(10, 0, 0, 0);
    lamps->addWidget(outputLamps_);
    grid->addLayout(lamps, 2, 0, Qt::AlignTop | Qt::AlignLeft);

    // The events area shares the window: a region of its own, filled by the
    // events panel.
    eventsArea_ = new QWidget;
    eventsArea_->setObjectName(QStringLiteral("eventsArea"));
    eventsArea_->setFixedWidth(kEventsAreaW);
    auto* events = new QVBoxLayout(eventsArea_);
    events->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(eventsArea_, 0, 2, 3, 1);
    buildEventsArea();
    // Keyboard control on or off.
    QMenu* keys = menuBar()->addMenu(QStringLiteral("&Keys"));
    QAction* keyboard = menuItem(p_.keyboardItem, keys);
    keyboard->setCheckable(true);
    keyboard->setChecked(p_.keyboardControl());
    menuBar()->addMenu(midiMenu(desk.midiMenu()));
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(3, 1);
    setCentralWidget(central);
    addBackupBanner(desk.backupBanner());
    addLearnBar(desk.midiMenu().learnStatus);
    std::vector<std::pair<std::string, QWidget*>> pickup;
    for (int s = 0; s < kSubmasters; ++s) pickup.emplace_back("submaster " + std::to_string(s + 1), subFaders_[static_cast<size_t>(s)]);
    pickup.emplace_back("master", masterFader_);
    for (int k = 0; k < kBanks; ++k) pickup.emplace_back("speed " + std::to_string(k + 1), speedBars_[static_cast<size_t>(k)]);
    pickup.emplace_back("auto_tempo", autoTempo_);
    showPickup(desk.midiPickup(), std::move(pickup));

    // One fixed size that holds everything: never below what the layout needs.
    central->layout()->activate();
    adjustSize();
    const QSize size = sizeHint().expandedTo(minimumSizeHint()).expandedTo(layout()->minimumSize());
    setFixedSize(size);

    qApp->installEventFilter(this);
    if (qEnvironmentVariableIsSet("TOLMARA_MEASURE_PLAYERS")) new PlayerTimingProbe(p_, desk_.state(), this);
    if (qEnvironmentVariableIsSet("TOLMARA_MEASURE_MUSIC")) startMusicProbe(desk_);
}

PlaybackDeskWindow::~PlaybackDeskWindow() { qApp->removeEventFilter(this); }

Rgb OutputLampRef::colour() const { return strip->colour(channel); }
OutputLampRef::operator QWidget*() const { return strip; }

QWidget* PlaybackDeskWindow::buildPlayers() {
    auto* players = new QWidget;
    auto* h = new QHBoxLayout(players);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    for (int bank = 1; bank <= 4; ++bank) {
        const auto k = static_cast<size_t>(bank - 1);
        PlayerColumn& player = p_.players[k];
        auto* column = new QVBoxLayout;
        column->setSpacing(3);

        // Above the column: OFF, the speed bar and the tempo read-out, with
        // player 1's crossfade over its tempo box.
        auto* head = new QHBoxLayout;
        head->setSpacing(4);
        QPushButton* off = button(player.offButton);
        off->setFixedWidth(56);
        off->setFocusPolicy(Qt::NoFocus);
        // Under OFF, the player's beat mode.
        QPushButton* beat = button(player.beatButton);
        beat->setFixedWidth(56);
        beat->setFocusPolicy(Qt::NoFocus);
        beat->setToolTip(QStringLiteral("Beat mode: step on the beat clock every 1, 2, 4 or \u00bd beats, or on the player's own tempo"));
        auto* offAndBeat = new QVBoxLayout;
        offAndBeat->setSpacing(3);
        offAndBeat->addWidget(off);
        offAndBeat->addWidget(beat);
        offAndBeat->addStretch(1);
        head->addLayout(offAndBeat);
        QScrollBar* speed = scrollBar(player.speedBar, Qt::Vertical);
        speed->setFixedSize(17, 72);
        speed->setFocusPolicy(Qt::NoFocus);
        speedBars_[k] = speed;
        head->addWidget(speed);
        auto* readouts = new QVBoxLayout;
        readouts->setSpacing(2);
        if (bank == 1) {
            fadeBar_ = progress(p_.fadeProgress);
            fadeBar_->setFixedSize(76, 10);
            readouts->addWidget(fadeBar_);
        } else {
            readouts->addSpacing(12);
        }
        QLineEdit* tempo = textBox(player.tempoText);
        tempo->setFixedWidth(76);
        tempo->setReadOnly(true);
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
            b->setFocusPolicy(Qt::NoFocus);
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
    v->setContentsMargins(6, 6, 6, 6);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(3);
    grid->setVerticalSpacing(3);
    for (int p = 0; p < kPresets; ++p) {
        QPushButton* b = button(p_.presetButtons[static_cast<size_t>(p)]);
        b->setFixedSize(34, kChaserButtonH);
        b->setFocusPolicy(Qt::NoFocus);
        presets_[static_cast<size_t>(p)] = b;
        const int row = p % 8, col = p / 8;
        grid->addWidget(b, row, col * 2);
        grid->addWidget(lamp(p_.presetLamps[static_cast<size_t>(p)]), row, col * 2 + 1);
    }
    v->addLayout(grid);
    auto* copy = new QHBoxLayout;
    QPushButton* copyButton = button(p_.copyToPresetButton);
    copyButton->setFocusPolicy(Qt::NoFocus);
    copy->addWidget(copyButton);
    copy->addWidget(lamp(p_.copyLamp));
    copy->addStretch(1);
    v->addLayout(copy);
    QPushButton* autoButton = button(p_.autoButton);
    autoButton->setFocusPolicy(Qt::NoFocus);
    v->addWidget(autoButton);
    QScrollBar* tempo = scrollBar(p_.autoTempoBar, Qt::Horizontal);
    autoTempo_ = tempo;
    tempo->setFocusPolicy(Qt::NoFocus);
    v->addWidget(tempo);
    auto* times = new QHBoxLayout;
    for (TextBox* t : {&p_.autoTempoText, &p_.autoSecondsText}) {
        QLineEdit* w = textBox(*t);
        w->setFixedWidth(84);
        w->setReadOnly(true);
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
    grid->setContentsMargins(6, 6, 6, 6);
    grid->setHorizontalSpacing(3);
    grid->setVerticalSpacing(2);
    // Boxes wide and tall enough for their texts in the font they show:
    // a level of "255", and names as long as "Master" (the window's width
    // leaves no more room for twelve names and the master).
    const QFontMetrics metrics(font());
    const int textPad = 10;  // frame and inner margins of a box
    const int stripW = std::max({kStripW, metrics.horizontalAdvance(QStringLiteral("Master")) + textPad,
                                 metrics.horizontalAdvance(QStringLiteral("255")) + textPad});
    const int boxH = std::max(kBoxH, metrics.height() + 6);
    auto place = [&](int col, QLineEdit* name, QLineEdit* level, FaderWidget* f, QPushButton* full, QPushButton* zero) {
        name->setFixedSize(stripW, boxH);
        name->setAlignment(Qt::AlignCenter);
        name->setTextMargins(0, 0, 0, 0);
        level->setFixedSize(stripW, boxH);
        level->setTextMargins(0, 0, 0, 0);
        level->setAlignment(Qt::AlignCenter);
        level->setReadOnly(true);
        level->setFocusPolicy(Qt::NoFocus);
        f->setFixedSize(stripW, kSubFaderH);
        full->setFixedSize(stripW, boxH + 1);
        zero->setFixedSize(stripW, boxH + 1);
        full->setFocusPolicy(Qt::NoFocus);
        zero->setFocusPolicy(Qt::NoFocus);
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
        subNames_[i] = textBox(p_.submasterNames[i]);
        place(s, subNames_[i], textBox(p_.submasterLevels[i]), f, button(p_.submasterFullButtons[i]), button(p_.submasterZeroButtons[i]));
    }
    QLineEdit* masterName = textBox(p_.submasterNames[12]);
    masterName->setReadOnly(true);
    masterName->setFocusPolicy(Qt::NoFocus);
    grid->setColumnMinimumWidth(kSubmasters, 6);
    masterFader_ = fader(p_.masterFader, Qt::Vertical, false);
    place(kSubmasters + 1, masterName, textBox(p_.masterText), masterFader_, button(p_.masterFullButton),
          button(p_.masterZeroButton));
    return strip;
}

QWidget* PlaybackDeskWindow::buildDeskRow() {
    auto* area = new QWidget;
    auto* v = new QVBoxLayout(area);
    v->setContentsMargins(0, 8, 0, 0);
    v->setSpacing(4);
    for (Button* b : {&p_.submastersOffButton, &p_.chasersOffButton, &p_.playdeskOffButton, &p_.mainDeskButton, &p_.realOutButton}) {
        QPushButton* w = button(*b);
        w->setFixedWidth(120);
        w->setFocusPolicy(Qt::NoFocus);
        v->addWidget(w);
    }
    // The beat clock: TAP (also the space bar), its tempo, source and
    // confidence, and AUTO on the beat.
    auto* beat = new QGroupBox(QStringLiteral("BEAT"));
    auto* bv = new QGridLayout(beat);
    bv->setContentsMargins(4, 4, 4, 4);
    bv->setSpacing(3);
    QPushButton* tap = button(p_.tapButton);
    tap->setFocusPolicy(Qt::NoFocus);
    tap->setToolTip(QStringLiteral("Tap the beat (space bar)"));
    bv->addWidget(tap, 0, 0, 1, 2);
    int place = 0;
    for (TextBox* t : {&p_.beatTempoText, &p_.beatSourceText, &p_.beatConfidenceText}) {
        QLineEdit* w = textBox(*t);
        w->setReadOnly(true);
        w->setFocusPolicy(Qt::NoFocus);
        if (place == 0) bv->addWidget(w, 1, 0, 1, 2);
        else bv->addWidget(w, 2, place - 1);
        ++place;
    }
    // AUTO on the beat and the tempo range each get the box's whole width,
    // so "BARS OFF" and "100-200" are read whole.
    QPushButton* bars = button(p_.autoBeatButton);
    bars->setFocusPolicy(Qt::NoFocus);
    bars->setToolTip(QStringLiteral("AUTO on the beat: a preset every so many bars"));
    bv->addWidget(bars, 3, 0, 1, 2);
    QPushButton* range = button(p_.tempoRangeButton);
    range->setFocusPolicy(Qt::NoFocus);
    range->setToolTip(QStringLiteral("The tempo range (Bpm) the playing track's tempo is read in"));
    bv->addWidget(range, 4, 0, 1, 2);
    beat->setFixedWidth(120);
    v->addWidget(beat);
    v->addSpacing(4);
    v->addWidget(caption(QStringLiteral("Key Pressed")));
    QLineEdit* keyPressed = textBox(p_.keyPressedText);
    keyPressed->setFixedWidth(std::max(60, keyPressed->fontMetrics().horizontalAdvance(QString::fromLatin1(PlaybackDesk::kKeysOffText)) + 16));
    keyPressed->setReadOnly(true);
    keyPressed->setFocusPolicy(Qt::NoFocus);
    v->addWidget(keyPressed);
    v->addStretch(1);
    return area;
}

void PlaybackDeskWindow::closeRequested() {
    input([this] { desk_.requestClosePlaydesk(); });
}

int PlaybackDeskWindow::characterCode(const QKeyEvent& e) {
    const Qt::KeyboardModifiers mods = e.modifiers();
    if (mods & Qt::AltModifier) return -1;  // menu accelerators type nothing
    if ((mods & Qt::ControlModifier) && e.key() >= Qt::Key_A && e.key() <= Qt::Key_Z) return e.key() - Qt::Key_A + 1;
    const QString text = e.text();
    if (text.isEmpty()) return -1;
    // One character: a pair of surrogates is one character outside the page.
    const int length = text.at(0).isHighSurrogate() ? 2 : 1;
    const QString character = text.left(length);
    if (character.size() == 1 && character.at(0).unicode() < 128) return character.at(0).unicode();
    return codePage1252(character);
}

KeyPress PlaybackDeskWindow::keyPress(const QKeyEvent& e, bool xKeycodes) {
    KeyPress press;
    press.code = characterCode(e);
    const Qt::KeyboardModifiers mods = e.modifiers();
    press.shift = mods & Qt::ShiftModifier;
    press.ctrl = mods & Qt::ControlModifier;
    // Alt, AltGr and Meta choose other characters on purpose: at a place of
    // the map they play nothing.
    press.otherLevel = mods & (Qt::AltModifier | Qt::GroupSwitchModifier | Qt::MetaModifier);
    if (xKeycodes) press.keycode = static_cast<int>(e.nativeScanCode());
    return press;
}

bool PlaybackDeskWindow::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() != QEvent::KeyPress) {
        // Anything else means the last press has finished its travel.
        previewed_ = nullptr;
        return false;
    }
    if (!attached() || !watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(watched);
    if (w->window() != this) return false;
    // A press the focused control ignores travels on to its parents: it is
    // previewed once, at the first control it reaches.
    if (e == previewed_ && previewedTarget_ && w != previewedTarget_ && w->isAncestorOf(previewedTarget_)) return false;
    previewed_ = e;
    previewedTarget_ = w;
    static const bool xKeycodes = QGuiApplication::platformName() == QLatin1String("xcb") ||
                                  QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    const int code = playedKeyCode(keyPress(*static_cast<QKeyEvent*>(e), xKeycodes));
    if (code >= 0) input([this, code] { p_.keyPreview(code); });
    return false;
}

}  // namespace tolmara
