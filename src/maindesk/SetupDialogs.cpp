// SPDX-License-Identifier: Apache-2.0
#include "maindesk/SetupDialogs.h"

#include "platform/NumberText.h"

namespace tolmara {

// Sets the transmitter's timing and its output. In the refresh dialog the bars write straight to
// the clock interval or to a wait count in ShowState, and filling_ mutes those handlers while
// open() loads the bars. In the port dialog a picked output goes through choose(), which records
// it, marks it and calls onOutputChosen, while an output reported by the caller goes through
// markInUse(), which only updates the marks. chosen_ is the marked output, and universe_ is the
// OLA universe that a refused text falls back to.
RefreshRateDialog::RefreshRateDialog(ShowState& state, Timer& transmitterClock) : s_(state), clock_(transmitterClock) {
    window.setCaption("Set DMX refreshrate");
    for (Fader* f : {&rateBar, &breakWaitBar, &strobeWaitBar, &byteGapWaitBar}) f->largeChange = 5;
    for (TextBox* t : {&rateText, &breakWaitText, &strobeWaitText, &byteGapWaitText}) t->locked = true;
    // A drag fires onScroll and a settled value fires onChange; sharing one handler makes the
    // setting follow both.
    rateBar.onChange = rateBar.onScroll = [this] { onRate(); };
    breakWaitBar.onChange = breakWaitBar.onScroll = [this] { onWait(breakWaitBar, breakWaitText, s_.breakWait, " loop1"); };
    strobeWaitBar.onChange = strobeWaitBar.onScroll = [this] { onWait(strobeWaitBar, strobeWaitText, s_.strobeWait, " loop2"); };
    byteGapWaitBar.onChange = byteGapWaitBar.onScroll = [this] { onWait(byteGapWaitBar, byteGapWaitText, s_.byteGapWait, " loop3"); };
}

void RefreshRateDialog::onRate() {
    if (filling_) return;
    clock_.setInterval(rateBar.value());
    rateText.setText(signedText(rateBar.value()) + " mS");
}

// One handler serves the three waits; target refers to the field in s_, so the show holds the new
// count before the text changes.
void RefreshRateDialog::onWait(Fader& f, TextBox& t, std::int32_t& target, const char* suffix) {
    if (filling_) return;
    target = f.value();
    t.setText(signedText(f.value()) + suffix);
}

void RefreshRateDialog::open() {
    // A stored breakWait of 150 puts the bar at its limit of 100 and fires onChange; with the flag
    // set the handler returns, so the show keeps 150 and the text gives 150.
    filling_ = true;
    breakWaitBar.setValue(s_.breakWait);
    strobeWaitBar.setValue(s_.strobeWait);
    byteGapWaitBar.setValue(s_.byteGapWait);
    breakWaitText.setText(signedText(s_.breakWait) + " loop1");
    strobeWaitText.setText(signedText(s_.strobeWait) + " loop2");
    byteGapWaitText.setText(signedText(s_.byteGapWait) + " loop3");
    window.show();
    rateText.setText(signedText(clock_.interval()) + " mS");
    rateBar.setValue(clock_.interval());
    // Cleared only after rateBar is set, because that call can fire onRate(), which would write
    // the clamped interval to the clock.
    filling_ = false;
}

PortDialog::PortDialog(ShowState& state, Dialogs& dialogs) : s_(state), dialogs_(dialogs) {
    window.setCaption("Choose a printerport");
    status.locked = true;
    olaUniverseText.setText("1");
    lpt1Option.onClick = [this] { choose({OutputChoice::Kind::Lpt1}); };
    lpt2Option.onClick = [this] { choose({OutputChoice::Kind::Lpt2}); };
    virtualOption.onClick = [this] { choose({OutputChoice::Kind::Virtual}); };
    olaOption.onClick = [this] {
        if (auto c = typedUniverse()) choose(*c);
    };
}

void PortDialog::choose(const OutputChoice& c) {
    // Only a printer port is part of the show; OLA leaves its address alone.
    if (auto address = c.portAddress()) s_.portAddress = *address;
    if (c.kind == OutputChoice::Kind::Ola) {
        universe_ = c;
        olaUniverseText.setText(universe_.olaText());
    }
    // Recorded and marked before the callback runs, so if the callback reports another output
    // through showInUse(), that later mark stands.
    chosen_ = c;
    mark(chosen_);
    if (onOutputChosen) onOutputChosen(c);
}

void PortDialog::mark(const std::optional<OutputChoice>& c) {
    // With no choice this is false for each kind, which clears all four options.
    auto is = [&c](OutputChoice::Kind k) { return c && c->kind == k; };
    lpt1Option.setValue(is(OutputChoice::Kind::Lpt1));
    lpt2Option.setValue(is(OutputChoice::Kind::Lpt2));
    virtualOption.setValue(is(OutputChoice::Kind::Virtual));
    olaOption.setValue(is(OutputChoice::Kind::Ola));
}

std::optional<OutputChoice> PortDialog::typedUniverse() {
    std::string error;
    // The prefix gives the box text the form the parser takes for OLA: 1@257 is parsed as
    // ola:1@257.
    auto c = parseOutputChoice("ola:" + olaUniverseText.text(), error);
    if (c) return c;
    // Copied before the box is reset, because the message quotes the refused text.
    const std::string typed = olaUniverseText.text();
    // The box goes back to the universe in use before the message shows, so
    // the box losing focus to the message finds nothing more to refuse.
    olaUniverseText.setText(universe_.olaText());
    olaUniverseText.selectAll();
    // A click on the OLA option does not take: the previous choice stays
    // marked, before the message opens.
    mark(chosen_);
    dialogs_.messageBox({"\"" + typed + "\" is not an OLA universe: type a number from 0 to " +
                             std::to_string(OutputChoice::kMaxUniverse) +
                             ", and after it @ and the DMX address of the desk's first channel, 1 to " +
                             std::to_string(OutputChoice::kMaxAddress) + ", as in 1@257. The output stays as it was.",
                         "DMX output", MsgButtons::Ok, MsgIcon::Warning, 0});
    return std::nullopt;
}

void PortDialog::applyUniverse() {
    if (olaUniverseText.text() == universe_.olaText()) return;
    auto c = typedUniverse();
    if (!c) return;
    universe_ = *c;
    olaUniverseText.setText(universe_.olaText());  // " 07" reads as 7 and shows so
    // While another output is marked, a typed universe is only remembered in universe_. The
    // comparison also keeps a mere respelling, such as 07 for 7, from choosing the same output
    // again.
    if (chosen_ && chosen_->kind == OutputChoice::Kind::Ola && *chosen_ != universe_) choose(*c);
}

void PortDialog::open(const std::optional<OutputChoice>& current) {
    window.show();
    // Passing true skips the unchanged test, so opening on an OLA output replaces text left half
    // typed earlier.
    markInUse(current, true);
}

void PortDialog::showInUse(const std::optional<OutputChoice>& current) { markInUse(current, false); }

void PortDialog::markInUse(const std::optional<OutputChoice>& current, bool opening) {
    std::optional<OutputChoice> shown = current;
    if (!shown) {
        // The show's printer port; an address that is neither port marks nothing.
        if (s_.portAddress == 888) shown = OutputChoice{OutputChoice::Kind::Lpt1};
        if (s_.portAddress == 632) shown = OutputChoice{OutputChoice::Kind::Lpt2};
    }
    // Unchanged while open: a universe being typed stays as it is.
    if (!opening && shown == chosen_) return;
    // Other kinds leave universe_ and the box alone, so the last universe is still there when the
    // operator returns to OLA.
    if (shown && shown->kind == OutputChoice::Kind::Ola) {
        universe_ = *shown;
        olaUniverseText.setText(universe_.olaText());
    }
    chosen_ = shown;
    mark(chosen_);
}

}  // namespace tolmara
