// SPDX-License-Identifier: Apache-2.0
// The main desk window: 64 channel strips in two rows of 32, the switches
// along the top, the chaser programming, runner and submaster controls on
// the right, and the menus.
#pragma once

#include <array>

#include "ui/BoundWindow.h"

class QPushButton;

namespace tolmara {

class Desk;
class MainDesk;

class MainDeskWindow : public BoundWindow {
    Q_OBJECT
public:
    MainDeskWindow(MainDesk& model, Desk& desk);

    int refresh() override;

    // Widgets by channel index, for the desk's own checks and tests.
    ModelKeysLineEdit* levelBox(int ch) const { return levelBoxes_[static_cast<size_t>(ch)]; }
    FaderWidget* channelFader(int ch) const { return faders_[static_cast<size_t>(ch)]; }
    QPushButton* fullButton(int ch) const { return fullButtons_[static_cast<size_t>(ch)]; }
    QPushButton* zeroButton(int ch) const { return zeroButtons_[static_cast<size_t>(ch)]; }
    QLineEdit* labelBox(int ch) const { return labels_[static_cast<size_t>(ch)]; }
    QPushButton* clearMixerButton() const { return clearMixer_; }
    QPushButton* addButton() const { return add_; }
    QAction* programModeAction() const { return programMode_; }
    QAction* channels256Action() const { return channels256_; }
    QAction* refreshRateAction() const { return refreshRate_; }
    QAction* portAction() const { return port_; }

protected:
    void closeRequested() override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    QWidget* buildStrips();
    QWidget* buildTopRow();
    QWidget* buildProgramming();
    void buildMenus();
    // Moves the keyboard focus to the level box the model has focused.
    void syncFocus();

    MainDesk& m_;
    Desk& desk_;
    std::array<ModelKeysLineEdit*, 64> levelBoxes_{};
    std::array<Binding*, 64> levelBindings_{};
    std::array<FaderWidget*, 64> faders_{};
    FaderWidget* stepLevel_ = nullptr;
    LampWidget* dmxLamp_ = nullptr;
    std::uint64_t dmxLampSeen_ = 0;
    std::array<QPushButton*, 64> fullButtons_{};
    std::array<QPushButton*, 64> zeroButtons_{};
    std::array<QLineEdit*, 64> labels_{};
    QPushButton* clearMixer_ = nullptr;
    QPushButton* add_ = nullptr;
    QAction* programMode_ = nullptr;
    QAction* channels256_ = nullptr;
    QAction* refreshRate_ = nullptr;
    QAction* port_ = nullptr;
    int focusSeen_ = -1;
};

}  // namespace tolmara
