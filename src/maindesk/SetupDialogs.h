// SPDX-License-Identifier: Apache-2.0
// The transmitter's two small dialogs: the refresh rate with the three wait
// counts, and the output choice (a printer port, the virtual interface or an
// OLA universe: the choices of --output). Every change applies at once; there
// is no OK or Cancel.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/OutputChoice.h"
#include "core/ShowState.h"
#include "platform/Controls.h"
#include "platform/Dialogs.h"
#include "platform/Timer.h"

namespace tolmara {

class RefreshRateDialog {
public:
    RefreshRateDialog(ShowState& state, Timer& transmitterClock);

    // The Setup menu's "&Refreshrate": fill from the show, show the window.
    void open();
    void close() { window.hide(); }

    WindowState window;
    Fader rateBar{kMinTransmitterInterval, kMaxTransmitterInterval, 70};  // DMX Sending Rate (ms)
    Fader breakWaitBar{1, 100, 50};    // the break, before the first byte
    Fader strobeWaitBar{1, 50, 20};    // the strobe held for each byte
    Fader byteGapWaitBar{1, 50, 20};   // after each byte
    TextBox rateText, breakWaitText, strobeWaitText, byteGapWaitText;

private:
    void onRate();
    void onWait(Fader& f, TextBox& t, std::int32_t& target, const char* suffix);

    ShowState& s_;
    Timer& clock_;
    // While the dialog fills itself from the show, a value outside a scroll
    // range is shown as it is and must not be overwritten by the clamped
    // position.
    bool filling_ = false;
};

class PortDialog {
public:
    PortDialog(ShowState& state, Dialogs& dialogs);

    // The Setup menu's "&Port": show, then mark the output in use. None
    // means the show's printer port (its port address says which).
    void open(const std::optional<OutputChoice>& current = std::nullopt);
    void close() { window.hide(); }
    // While the dialog is open the marks follow the output in use, as the
    // status line does: a printer port that cannot be opened hands the
    // frames to the virtual interface, and then that is what is marked.
    void showInUse(const std::optional<OutputChoice>& current);
    // The universe box ("1", or "1@257" for the DMX address of the desk's
    // first channel) was left or took Enter: while OLA is chosen, a new
    // valid universe becomes the choice; a bad one is refused.
    void applyUniverse();
    // The output the dialog shows as chosen.
    const std::optional<OutputChoice>& shownChoice() const { return chosen_; }

    WindowState window;
    OptionButton lpt1Option{"LPT1  378h"};
    OptionButton lpt2Option{"LPT2  278h"};
    OptionButton virtualOption{"Virtual interface"};
    OptionButton olaOption{"OLA universe"};
    TextBox olaUniverseText;
    // Where frames are going now ("virtual interface", "/dev/parport0").
    TextBox status;
    // Called after the operator picked an output (also the same one again:
    // try it afresh).
    std::function<void(const OutputChoice&)> onOutputChosen;

private:
    void choose(const OutputChoice& c);
    void mark(const std::optional<OutputChoice>& c);
    void markInUse(const std::optional<OutputChoice>& current, bool opening);
    // The universe in the box, or none after telling the operator why not.
    std::optional<OutputChoice> typedUniverse();

    ShowState& s_;
    Dialogs& dialogs_;
    std::optional<OutputChoice> chosen_;
    // The last valid universe and start address.
    OutputChoice universe_{OutputChoice::Kind::Ola};
};

}  // namespace tolmara
