// SPDX-License-Identifier: Apache-2.0
// MIDI › Devices: the MIDI ports, their direction and connection, their
// profile and the last message each brought.
#pragma once

#include "desk/MidiMenu.h"
#include "ui/BoundWindow.h"

class QListWidget;

namespace tolmara {


class MidiDevicesWindow : public BoundWindow {
public:
    explicit MidiDevicesWindow(MidiDevicesModel& model);
    QListWidget* list() const { return list_; }

protected:
    void closeRequested() override;

private:
    MidiDevicesModel& m_;
    QListWidget* list_ = nullptr;
};

}  // namespace tolmara
