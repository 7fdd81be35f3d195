// SPDX-License-Identifier: Apache-2.0
// The small windows: the refresh-rate dialog, the port dialog (printer
// port, virtual interface or OLA universe) and the About box. Every change
// in the first two applies at once; closing only hides.
#pragma once

#include "ui/BoundWindow.h"

class QLineEdit;
class QRadioButton;
class QScrollBar;

namespace tolmara {

class AboutBox;
class PortDialog;
class RefreshRateDialog;

class RefreshRateWindow : public BoundWindow {
    Q_OBJECT
public:
    explicit RefreshRateWindow(RefreshRateDialog& model);
    QScrollBar* rateBar() const { return rate_; }

protected:
    void closeRequested() override;

private:
    RefreshRateDialog& m_;
    QScrollBar* rate_ = nullptr;
};

class PortWindow : public BoundWindow {
    Q_OBJECT
public:
    explicit PortWindow(PortDialog& model);
    QRadioButton* lpt1() const { return lpt1_; }
    QRadioButton* lpt2() const { return lpt2_; }
    QRadioButton* virtualInterface() const { return virtual_; }
    QRadioButton* ola() const { return ola_; }
    QLineEdit* universeBox() const { return universe_; }

protected:
    void closeRequested() override;

private:
    PortDialog& m_;
    QRadioButton* lpt1_ = nullptr;
    QRadioButton* lpt2_ = nullptr;
    QRadioButton* virtual_ = nullptr;
    QRadioButton* ola_ = nullptr;
    QLineEdit* universe_ = nullptr;
};

class AboutWindow : public BoundWindow {
    Q_OBJECT
public:
    explicit AboutWindow(AboutBox& model);

protected:
    void closeRequested() override;

private:
    AboutBox& m_;
};

}  // namespace tolmara
