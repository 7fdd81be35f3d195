// SPDX-License-Identifier: Apache-2.0
// The playback desk window: four player columns of chaser buttons with their
// lamps, the presets with COPY TO PRESET and AUTO, the submaster strip under
// its master, the row of desk buttons, the 64 output lamps, the key display
// and a slot for the events area. Every typed character goes to the model's
// key map first and then on to the focused control.
#pragma once

#include <QPointer>
#include <array>

#include "playback/KeyMap.h"
#include "ui/BoundWindow.h"

class QKeyEvent;
class QProgressBar;
class QPushButton;
class QScrollBar;
class QVBoxLayout;

namespace tolmara {

class Desk;
class OutputLampStrip;
class PlaybackDesk;

// One of the output lamps: they are painted by one strip widget, so a lamp
// is that widget and an index (tests count the strip's paints and read a
// lamp's colour as lamp->colour()).
struct OutputLampRef {
    OutputLampStrip* strip;
    int channel;
    Rgb colour() const;
    const OutputLampRef* operator->() const { return this; }
    operator QWidget*() const;
};

class PlaybackDeskWindow : public BoundWindow {
    Q_OBJECT
public:
    PlaybackDeskWindow(PlaybackDesk& model, Desk& desk);
    ~PlaybackDeskWindow() override;

    PlaybackDesk* model() const { return attached() ? &p_ : nullptr; }
    QPushButton* chaserButton(int bank, int index) const {
        return chasers_[static_cast<size_t>(bank - 1)][static_cast<size_t>(index)];
    }
    QPushButton* presetButton(int preset) const { return presets_[static_cast<size_t>(preset)]; }
    QScrollBar* speedBar(int player) const { return speedBars_[static_cast<size_t>(player)]; }
    FaderWidget* submasterFader(int sub) const { return subFaders_[static_cast<size_t>(sub)]; }
    QLineEdit* submasterNameBox(int sub) const { return subNames_[static_cast<size_t>(sub)]; }
    // Output lamp ch (0..63) and the colour it shows.
    OutputLampRef outputLamp(int ch) const { return OutputLampRef{outputLamps_, ch}; }
    Rgb outputLampColour(int ch) const { return outputLamp(ch).colour(); }
    QProgressBar* fadeBar() const { return fadeBar_; }
    // The empty region kept for the events area; its layout takes the
    // events panel's widgets.
    QWidget* eventsArea() const { return eventsArea_; }

    // The character code a key press types: code page 1252 for the text it
    // carries, 1..26 for Ctrl with a letter; -1 when it types nothing the
    // desk's code page holds.
    static int characterCode(const QKeyEvent& e);
    // The press with the key's place: xKeycodes when the event's native scan
    // code is an X keycode (evdev code + 8), as on X11 and Wayland.
    static KeyPress keyPress(const QKeyEvent& e, bool xKeycodes);

protected:
    void closeRequested() override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QWidget* buildPlayers();
    QWidget* buildPresets();
    QWidget* buildSubmasters();
    QWidget* buildDeskRow();
    // Fills the events area with the events panel's controls and adds its menu.
    void buildEventsArea();

    PlaybackDesk& p_;
    Desk& desk_;
    std::array<std::array<QPushButton*, 16>, 4> chasers_{};
    std::array<QPushButton*, 32> presets_{};
    std::array<QScrollBar*, 4> speedBars_{};
    std::array<FaderWidget*, 12> subFaders_{};
    FaderWidget* masterFader_ = nullptr;
    QScrollBar* autoTempo_ = nullptr;
    std::array<QLineEdit*, 12> subNames_{};
    OutputLampStrip* outputLamps_ = nullptr;
    QProgressBar* fadeBar_ = nullptr;
    QWidget* eventsArea_ = nullptr;
    // The key press last previewed: a press the focused control ignores
    // travels on to its parents and must not be counted twice.
    const QEvent* previewed_ = nullptr;
    QPointer<QWidget> previewedTarget_;
};

}  // namespace tolmara
