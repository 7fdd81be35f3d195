// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <array>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "DeskFixture.h"

namespace tolmara {
// Choices print as the command line writes them.
inline void PrintTo(const OutputChoice& c, std::ostream* os) { *os << c.text(); }
}  // namespace tolmara

using namespace tolmara;
using namespace tolmara::testing;

using RefreshRate = DeskFixture;

TEST_F(RefreshRate, OpensWithTheCurrentSettingsAndAppliesChangesAtOnce) {
    main().refreshRateItem.click();
    auto& d = desk->refreshRate();
    EXPECT_EQ(d.window.caption(), "Set DMX refreshrate");
    // The leading space stands where a minus sign would go: 70 prints as " 70", while -4 prints as
    // "-4" in the next test.
    EXPECT_EQ(d.rateText.text(), " 70 mS");
    EXPECT_EQ(d.breakWaitText.text(), " 50 loop1");
    EXPECT_EQ(d.strobeWaitText.text(), " 20 loop2");
    EXPECT_EQ(d.byteGapWaitText.text(), " 20 loop3");
    EXPECT_EQ(d.rateBar.value(), 70);

    d.rateBar.setValue(10);
    EXPECT_EQ(d.rateText.text(), " 10 mS");
    // Counted only after the rate has changed, so that frames sent at the old rate stay out: 100
    // ms at one frame every 10 ms makes 10 frames.
    const auto before = sink.frames.size();
    scheduler.advance(100);
    EXPECT_EQ(sink.frames.size() - before, 10u);

    d.breakWaitBar.dragTo(7);  // dragging applies live
    EXPECT_EQ(state().breakWait, 7);
    EXPECT_EQ(d.breakWaitText.text(), " 7 loop1");
    d.byteGapWaitBar.setValue(1);
    // One full interval at the new rate, so that a frame goes out after both waits were changed
    // and carries them.
    scheduler.advance(10);
    EXPECT_EQ(sink.frames.back().breakWait, 7);
    EXPECT_EQ(sink.frames.back().byteGapWait, 1);
}

TEST_F(RefreshRate, ValuesOutsideTheScrollRangesAreShownAndKept) {
    // All three values lie outside their bars: 500 is above the top of 100, -4 below the bottom of
    // 1, and an interval of 5 below the bottom of 10. Each bar stops at its nearest end while the
    // text shows the real value.
    state().breakWait = 500;
    state().strobeWait = -4;
    main().transmitterClock.setInterval(5);
    main().refreshRateItem.click();
    auto& d = desk->refreshRate();
    EXPECT_EQ(d.breakWaitBar.value(), 100);
    EXPECT_EQ(d.strobeWaitBar.value(), 1);
    EXPECT_EQ(d.rateBar.value(), 10);
    EXPECT_EQ(d.breakWaitText.text(), " 500 loop1");
    EXPECT_EQ(d.strobeWaitText.text(), "-4 loop2");
    EXPECT_EQ(d.rateText.text(), " 5 mS");
    // Placing a bar at its end while opening must not count as a move by the user, or a mere look
    // at the dialog would turn 500 into 100 and -4 into 1.
    EXPECT_EQ(state().breakWait, 500);
    EXPECT_EQ(state().strobeWait, -4);
    EXPECT_EQ(main().transmitterClock.interval(), 5);
    // Moving a bar takes over from there.
    d.breakWaitBar.setValue(99);
    EXPECT_EQ(state().breakWait, 99);
}

using OutputMonitorWindow = DeskFixture;

TEST_F(OutputMonitorWindow, ShowsPatchedLevelsInItsGridOnlyWhileVisible) {
    // Patch entries count channels from 1 and table slots count from 0: slot 16 is DMX address 17,
    // and its entry 1 means the channel that setChannelLevel calls 0.
    state().patchTable[16] = 1;
    main().setChannelLevel(0, 128);
    tick();
    auto& m = desk->outputMonitor();
    EXPECT_EQ(m.cells[16].number(), 0);  // hidden: not written
    main().showOutputItem.click();
    // The grid is filled by a tick, so opening the window needs one more before the cells can be
    // read.
    tick();
    EXPECT_EQ(m.cells[16].number(), 128);  // row "17", column "1"
    EXPECT_EQ(m.cells[16].back(), (Rgb{0, 128, 0}));
    EXPECT_EQ(m.cells[100].number(), 0);
    // A row holds 16 addresses, so its header is row * 16 + 1: row 1 starts at 17 and row 15 at
    // 241.
    EXPECT_EQ(OutputMonitor::rowHeader(1), "17");
    EXPECT_EQ(OutputMonitor::rowHeader(15), "241");
    m.playDeskButton.click();
    EXPECT_TRUE(play().window.shown());
}

// The port dialog over a desk without a line writer: what each choice does to
// the show and what the dialog tells the desk.
class PortChoice : public DeskFixture {
protected:
    // Opens the dialog as a user would, then puts a recorder in front of the desk's own handler.
    // The desk still gets each choice, so tests can check both what the dialog reported and what
    // the show made of it.
    void SetUp() override {
        DeskFixture::SetUp();
        main().portItem.click();
        // Taken as a copy before the member is overwritten; a reference would make the recorder
        // call itself without end.
        auto forward = dialog().onOutputChosen;
        dialog().onOutputChosen = [this, forward](const OutputChoice& c) {
            chosen.push_back(c);
            if (forward) forward(c);
        };
    }
    PortDialog& dialog() { return desk->portDialog(); }
    // Which option buttons are marked: LPT1, LPT2, virtual interface, OLA.
    using Marks = std::array<bool, 4>;
    // Reads all four options at once, so that a comparison also fails when a second option stays
    // marked.
    Marks marks() {
        return {dialog().lpt1Option.value(), dialog().lpt2Option.value(), dialog().virtualOption.value(),
                dialog().olaOption.value()};
    }
    // The choices reported since SetUp, oldest first. Opening happens before the recorder is in
    // place and adds nothing here.
    std::vector<OutputChoice> chosen;
};

using Kind = OutputChoice::Kind;

TEST_F(PortChoice, OlaLeavesThePortAddressAsItIsAndLptSetsIt) {
    EXPECT_EQ(dialog().olaOption.caption(), "OLA universe");
    EXPECT_EQ(dialog().olaUniverseText.text(), "1");
    EXPECT_EQ(marks(), (Marks{true, false, false, false}));

    dialog().lpt2Option.click();
    // 632 is the 278h in the LPT2 caption, and 888 further down is the 378h of LPT1.
    EXPECT_EQ(state().portAddress, 632);
    dialog().olaUniverseText.setText("7");
    // Clicking the option reads the universe box at that moment, so the 7 has to be typed first.
    dialog().olaOption.click();
    EXPECT_EQ(marks(), (Marks{false, false, false, true}));
    EXPECT_EQ(state().portAddress, 632);
    tick();
    EXPECT_EQ(sink.frames.back().portAddress, 632);  // what a show saved now would hold

    dialog().lpt1Option.click();
    EXPECT_EQ(state().portAddress, 888);
    EXPECT_EQ(marks(), (Marks{true, false, false, false}));
    EXPECT_EQ(chosen, (std::vector<OutputChoice>{{Kind::Lpt2}, {Kind::Ola, 7}, {Kind::Lpt1}}));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(PortChoice, OpeningMarksTheCurrentOutput) {
    dialog().open(OutputChoice{Kind::Ola, 12});
    EXPECT_EQ(marks(), (Marks{false, false, false, true}));
    EXPECT_EQ(dialog().olaUniverseText.text(), "12");
    dialog().open(OutputChoice{Kind::Virtual});
    EXPECT_EQ(marks(), (Marks{false, false, true, false}));
    state().portAddress = 632;
    // Without a choice the dialog goes by the show's port address: 632 marks LPT2, and an address
    // that belongs to neither port marks nothing.
    dialog().open();
    EXPECT_EQ(marks(), (Marks{false, true, false, false}));
    state().portAddress = 1000;  // neither port
    dialog().open();
    EXPECT_EQ(marks(), (Marks{false, false, false, false}));
    EXPECT_TRUE(chosen.empty()) << "opening chooses nothing";
}

// The dialog offers what --output offers, under the option's own caption.
TEST_F(PortChoice, OffersEveryOutputTheCommandLineTakes) {
    const struct {
        OptionButton* option;
        const char* caption;
        OutputChoice choice;
    } options[] = {
        {&dialog().lpt1Option, "LPT1  378h", {Kind::Lpt1}},
        {&dialog().lpt2Option, "LPT2  278h", {Kind::Lpt2}},
        {&dialog().virtualOption, "Virtual interface", {Kind::Virtual}},
        {&dialog().olaOption, "OLA universe", {Kind::Ola, 1}},
    };
    std::string error;
    // LPT1 comes first although it is already marked: a click on a marked option must still report
    // the choice, or there would be nothing in chosen to compare.
    for (const char* text : {"lpt1", "lpt2", "virtual", "ola:1"}) {
        const auto c = parseOutputChoice(text, error);
        ASSERT_TRUE(c) << text;
        const auto* offered = std::find_if(std::begin(options), std::end(options),
                                           [&](const auto& o) { return o.choice == *c; });
        // Has to stop the test here, because offered is dereferenced below and the end of the
        // array is no entry.
        ASSERT_NE(offered, std::end(options)) << text << " has no option";
        EXPECT_EQ(offered->option->caption(), offered->caption);
        offered->option->click();
        EXPECT_EQ(chosen.back(), *c);
        EXPECT_EQ(dialog().shownChoice(), *c);
        int marked = 0;
        for (const auto& o : options) marked += o.option->value() ? 1 : 0;
        EXPECT_EQ(marked, 1) << text;
        EXPECT_TRUE(offered->option->value()) << text;
    }
}

TEST_F(PortChoice, TheVirtualInterfaceLeavesTheShowsPortAlone) {
    dialog().lpt2Option.click();
    dialog().virtualOption.click();
    EXPECT_EQ(state().portAddress, 632);
    EXPECT_EQ(chosen, (std::vector<OutputChoice>{{Kind::Lpt2}, {Kind::Virtual}}));
}

// While open, the marks follow the output in use (a port that fails hands
// its frames to the virtual interface); a universe being typed is kept.
TEST_F(PortChoice, WhileOpenTheMarksFollowTheOutputInUse) {
    dialog().showInUse(OutputChoice{Kind::Virtual});
    EXPECT_EQ(marks(), (Marks{false, false, true, false}));
    dialog().showInUse(std::nullopt);  // the show's port again
    EXPECT_EQ(marks(), (Marks{true, false, false, false}));
    // The output in use changes here, so the box takes its universe. The repeat below brings the
    // same choice again and must leave the typed 9 alone.
    dialog().showInUse(OutputChoice{Kind::Ola, 4});
    EXPECT_EQ(marks(), (Marks{false, false, false, true}));
    EXPECT_EQ(dialog().olaUniverseText.text(), "4");
    dialog().olaUniverseText.setText("9");  // typed, not yet applied
    dialog().showInUse(OutputChoice{Kind::Ola, 4});
    EXPECT_EQ(dialog().olaUniverseText.text(), "9");
    EXPECT_TRUE(chosen.empty()) << "following chooses nothing";
}

// Adds one unusable universe text to the port fixture; the test below runs once for each text in
// the list that follows it.
class BadUniverse : public PortChoice, public ::testing::WithParamInterface<const char*> {};

TEST_P(BadUniverse, IsRefusedWithOneMessageAndThePreviousChoiceStays) {
    dialog().lpt2Option.click();
    // Forgets the LPT2 click, so that an empty list afterwards proves the refused text was not
    // reported.
    chosen.clear();
    dialog().olaUniverseText.setText(GetParam());
    dialog().olaOption.click();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_NE(dialogs.shown[0].text.find(std::string("\"") + GetParam() + "\""), std::string::npos)
        << dialogs.shown[0].text;
    EXPECT_NE(dialogs.shown[0].text.find("65535"), std::string::npos);
    EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Warning);
    EXPECT_TRUE(chosen.empty());
    EXPECT_EQ(marks(), (Marks{false, true, false, false}));
    EXPECT_EQ(state().portAddress, 632);
    EXPECT_EQ(dialog().olaUniverseText.text(), "1");  // the last good universe, ready to be typed over
    // One character is the whole text "1", so the next key typed replaces it.
    EXPECT_EQ(dialog().olaUniverseText.selLength(), 1);

    // The same refusal while OLA is chosen: the universe in use stays.
    dialog().olaUniverseText.setText("3");
    dialog().olaOption.click();
    dialog().olaUniverseText.setText(GetParam());
    dialog().applyUniverse();
    // The list was not cleared, so 2 means exactly one more message for the second refusal.
    EXPECT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialog().olaUniverseText.text(), "3");
    EXPECT_EQ(chosen, (std::vector<OutputChoice>{{Kind::Ola, 3}}));
    EXPECT_EQ(marks(), (Marks{false, false, false, true}));
}

// Several texts sit just past a limit: 65536 is one above the highest universe, and 0 and 258 lie
// on either side of the start addresses 1 to 257. The twenty-digit number must be refused too, not
// wrapped into range.
INSTANTIATE_TEST_SUITE_P(Texts, BadUniverse,
                         ::testing::Values("", "abc", "-1", "65536", "3x", "1.5", "99999999999999999999", "1@258",
                                           "1@0", "1@"));

TEST_F(PortChoice, ATypedUniverseAppliesOnEnterOnlyWhileOlaIsChosen) {
    // Not chosen: the number waits for the OLA option.
    dialog().olaUniverseText.setText(" 0 ");
    // With another output chosen this only tidies the box, " 0 " becoming "0"; the choice follows
    // with the click on the option.
    dialog().applyUniverse();
    EXPECT_EQ(dialog().olaUniverseText.text(), "0");
    EXPECT_TRUE(chosen.empty());
    EXPECT_EQ(marks(), (Marks{true, false, false, false}));
    dialog().olaOption.click();
    // Chosen: a new number is a new choice, the same number is none.
    dialog().olaUniverseText.setText("65535");
    dialog().applyUniverse();
    dialog().applyUniverse();
    dialog().olaUniverseText.setText("065535");
    // Choices are compared as numbers, not as text: 065535 is the universe already in use, so
    // nothing is reported.
    dialog().applyUniverse();
    EXPECT_EQ(chosen, (std::vector<OutputChoice>{{Kind::Ola, 0}, {Kind::Ola, 65535}}));
    // A start address after @ is part of the choice, and shown as typed.
    dialog().olaUniverseText.setText("65535@257");
    dialog().applyUniverse();
    dialog().olaUniverseText.setText("65535@1");
    dialog().applyUniverse();
    // Going from start 257 to 1 is a new choice although the universe stays the same, but a start
    // of 1 is left out of the box.
    EXPECT_EQ(dialog().olaUniverseText.text(), "65535");
    EXPECT_EQ(chosen, (std::vector<OutputChoice>{{Kind::Ola, 0}, {Kind::Ola, 65535}, {Kind::Ola, 65535, 257},
                                                 {Kind::Ola, 65535, 1}}));
    EXPECT_TRUE(dialogs.shown.empty());
}
