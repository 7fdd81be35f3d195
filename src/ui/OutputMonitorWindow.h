// SPDX-License-Identifier: Apache-2.0
// The output monitor window: the first 256 DMX slots as numbers on a green
// of their own brightness, under column and row headers.
#pragma once

#include "ui/BoundWindow.h"

namespace tolmara {

class Desk;
class OutputMonitor;

class OutputMonitorWindow : public BoundWindow {
    Q_OBJECT
public:
    OutputMonitorWindow(OutputMonitor& model, Desk& desk);

    OutputMonitor* model() const { return attached() ? &m_ : nullptr; }
    CellGrid* grid() const { return grid_; }

protected:
    void closeRequested() override;

private:
    OutputMonitor& m_;
    Desk& desk_;
    CellGrid* grid_ = nullptr;
};

}  // namespace tolmara
