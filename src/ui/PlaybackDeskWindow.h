// The playback desk window: four player columns of chaser buttons with their
// lamps, the presets, the submaster strip under its master, the row of desk
// buttons, the 64 output lamps and the key display.
#pragma once

#include <array>

#include "ui/BoundWindow.h"

class QPushButton;

namespace tolmara {

class Desk;
class PlaybackDesk;

class PlaybackDeskWindow : public BoundWindow {
    Q_OBJECT
public:
    PlaybackDeskWindow(PlaybackDesk& model, Desk& desk);

    PlaybackDesk* model() const { return attached() ? &p_ : nullptr; }
    QPushButton* chaserButton(int bank, int index) const {
        return chasers_[static_cast<size_t>(bank - 1)][static_cast<size_t>(index)];
    }
    FaderWidget* submasterFader(int sub) const { return subFaders_[static_cast<size_t>(sub)]; }
    LampWidget* outputLamp(int ch) const { return outputLamps_[static_cast<size_t>(ch)]; }

protected:
    void closeRequested() override;

private:
    QWidget* buildPlayers();
    QWidget* buildPresets();
    QWidget* buildSubmasters();
    QWidget* buildDeskRow();

    PlaybackDesk& p_;
    Desk& desk_;
    std::array<std::array<QPushButton*, 16>, 4> chasers_{};
    std::array<FaderWidget*, 12> subFaders_{};
    std::array<LampWidget*, 64> outputLamps_{};
};

}  // namespace tolmara
