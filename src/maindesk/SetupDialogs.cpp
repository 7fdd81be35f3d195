#include "maindesk/SetupDialogs.h"

#include "platform/NumberText.h"

namespace tolmara {

RefreshRateDialog::RefreshRateDialog(ShowState& state, Timer& transmitterClock) : s_(state), clock_(transmitterClock) {
    window.setCaption("Set DMX refreshrate");
    for (Fader* f : {&rateBar, &loop1Bar, &loop2Bar, &loop3Bar}) f->largeChange = 5;
    for (TextBox* t : {&rateText, &loop1Text, &loop2Text, &loop3Text}) t->locked = true;
    rateBar.onChange = rateBar.onScroll = [this] { onRate(); };
    loop1Bar.onChange = loop1Bar.onScroll = [this] { onLoop(loop1Bar, loop1Text, s_.dmxLoop1, " loop1"); };
    loop2Bar.onChange = loop2Bar.onScroll = [this] { onLoop(loop2Bar, loop2Text, s_.dmxLoop2, " loop2"); };
    loop3Bar.onChange = loop3Bar.onScroll = [this] { onLoop(loop3Bar, loop3Text, s_.dmxLoop3, " loop3"); };
}

void RefreshRateDialog::onRate() {
    if (filling_) return;
    clock_.setInterval(rateBar.value());
    rateText.setText(signedText(rateBar.value()) + " mS");
}

void RefreshRateDialog::onLoop(Fader& f, TextBox& t, std::int32_t& target, const char* suffix) {
    if (filling_) return;
    target = f.value();
    t.setText(signedText(f.value()) + suffix);
}

void RefreshRateDialog::open() {
    filling_ = true;
    loop1Bar.setValue(s_.dmxLoop1);
    loop2Bar.setValue(s_.dmxLoop2);
    loop3Bar.setValue(s_.dmxLoop3);
    loop1Text.setText(signedText(s_.dmxLoop1) + " loop1");
    loop2Text.setText(signedText(s_.dmxLoop2) + " loop2");
    loop3Text.setText(signedText(s_.dmxLoop3) + " loop3");
    window.show();
    rateText.setText(signedText(clock_.interval()) + " mS");
    rateBar.setValue(clock_.interval());
    filling_ = false;
}

PortDialog::PortDialog(ShowState& state) : s_(state) {
    window.setCaption("Choose a printerport");
    status.locked = true;
    lpt1Option.onClick = [this] {
        s_.portAddress = 888;
        lpt1Option.setValue(true);
        lpt2Option.setValue(false);
        if (onPortChosen) onPortChosen();
    };
    lpt2Option.onClick = [this] {
        s_.portAddress = 632;
        lpt2Option.setValue(true);
        lpt1Option.setValue(false);
        if (onPortChosen) onPortChosen();
    };
}

void PortDialog::open() {
    window.show();
    if (s_.portAddress == 888) {
        lpt1Option.setValue(true);
        lpt2Option.setValue(false);
    } else if (s_.portAddress == 632) {
        lpt1Option.setValue(false);
        lpt2Option.setValue(true);
    }
}

}  // namespace tolmara
