#include "maindesk/SetupDialogs.h"

#include "platform/NumberText.h"

namespace tolmara {

RefreshRateDialog::RefreshRateDialog(ShowState& state, Timer& transmitterClock) : s_(state), clock_(transmitterClock) {
    window.setCaption("Set DMX refreshrate");
    for (Fader* f : {&HScroll1, &HScroll2, &HScroll3, &HScroll4}) f->largeChange = 5;
    for (TextBox* t : {&Text1, &Text2, &Text3, &Text4}) t->locked = true;
    HScroll1.onChange = HScroll1.onScroll = [this] { onRate(); };
    HScroll2.onChange = HScroll2.onScroll = [this] { onLoop(HScroll2, Text2, s_.dmxLoop1, " loop1"); };
    HScroll3.onChange = HScroll3.onScroll = [this] { onLoop(HScroll3, Text3, s_.dmxLoop2, " loop2"); };
    HScroll4.onChange = HScroll4.onScroll = [this] { onLoop(HScroll4, Text4, s_.dmxLoop3, " loop3"); };
}

void RefreshRateDialog::onRate() {
    if (filling_) return;
    clock_.setInterval(HScroll1.value());
    Text1.setText(signedText(HScroll1.value()) + " mS");
}

void RefreshRateDialog::onLoop(Fader& f, TextBox& t, std::int32_t& target, const char* suffix) {
    if (filling_) return;
    target = f.value();
    t.setText(signedText(f.value()) + suffix);
}

void RefreshRateDialog::open() {
    filling_ = true;
    HScroll2.setValue(s_.dmxLoop1);
    HScroll3.setValue(s_.dmxLoop2);
    HScroll4.setValue(s_.dmxLoop3);
    Text2.setText(signedText(s_.dmxLoop1) + " loop1");
    Text3.setText(signedText(s_.dmxLoop2) + " loop2");
    Text4.setText(signedText(s_.dmxLoop3) + " loop3");
    window.show();
    Text1.setText(signedText(clock_.interval()) + " mS");
    HScroll1.setValue(clock_.interval());
    filling_ = false;
}

PortDialog::PortDialog(ShowState& state) : s_(state) {
    window.setCaption("Choose a printerport");
    status.locked = true;
    Option1.onClick = [this] {
        s_.portAddress = 888;
        Option1.setValue(true);
        Option2.setValue(false);
        if (onPortChosen) onPortChosen();
    };
    Option2.onClick = [this] {
        s_.portAddress = 632;
        Option2.setValue(true);
        Option1.setValue(false);
        if (onPortChosen) onPortChosen();
    };
}

void PortDialog::open() {
    window.show();
    if (s_.portAddress == 888) {
        Option1.setValue(true);
        Option2.setValue(false);
    } else if (s_.portAddress == 632) {
        Option1.setValue(false);
        Option2.setValue(true);
    }
}

}  // namespace tolmara
