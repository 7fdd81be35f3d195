// The transmitter's two small dialogs: the refresh rate with the three wait
// counts and the printer-port choice. Every change
// applies at once; there is no OK or Cancel.
#pragma once

#include <array>
#include <string>

#include "core/ShowState.h"
#include "platform/Controls.h"
#include "platform/Timer.h"

namespace tolmara {

class RefreshRateDialog {
public:
    RefreshRateDialog(ShowState& state, Timer& transmitterClock);

    // The Setup menu's "&Refreshrate": fill from the show, show the window.
    void open();
    void close() { window.hide(); }

    WindowState window;
    Fader rateBar{10, 750, 70};   // DMX Sending Rate (ms)
    Fader loop1Bar{1, 100, 50};    // wait before the first byte
    Fader loop2Bar{1, 50, 20};     // strobe hold
    Fader loop3Bar{1, 50, 20};     // wait after each byte
    TextBox rateText, loop1Text, loop2Text, loop3Text;

private:
    void onRate();
    void onLoop(Fader& f, TextBox& t, std::int32_t& target, const char* suffix);

    ShowState& s_;
    Timer& clock_;
    // While the dialog fills itself from the show, a value outside a scroll
    // range is shown as it is and must not be overwritten by the clamped
    // position.
    bool filling_ = false;
};

class PortDialog {
public:
    explicit PortDialog(ShowState& state);

    // The Setup menu's "&Port": show, then mark the current port.
    void open();
    void close() { window.hide(); }

    WindowState window;
    OptionButton lpt1Option{"LPT1  378h"};
    OptionButton lpt2Option{"LPT2  278h"};
    // Where frames are going now ("virtual interface", "/dev/parport0").
    TextBox status;
    // Called after the operator picked a port (retry opening it).
    std::function<void()> onPortChosen;

private:
    ShowState& s_;
};

}  // namespace tolmara
