#include "DeskFixture.h"

using namespace tolmara;
using namespace tolmara::testing;

using RefreshRate = DeskFixture;

TEST_F(RefreshRate, OpensWithTheCurrentSettingsAndAppliesChangesAtOnce) {
    main().refreshRateItem.click();
    auto& d = desk->refreshRate();
    EXPECT_EQ(d.window.caption(), "Set DMX refreshrate");
    EXPECT_EQ(d.rateText.text(), " 70 mS");
    EXPECT_EQ(d.loop1Text.text(), " 50 loop1");
    EXPECT_EQ(d.loop2Text.text(), " 20 loop2");
    EXPECT_EQ(d.loop3Text.text(), " 20 loop3");
    EXPECT_EQ(d.rateBar.value(), 70);

    d.rateBar.setValue(10);
    EXPECT_EQ(d.rateText.text(), " 10 mS");
    const auto before = sink.frames.size();
    scheduler.advance(100);
    EXPECT_EQ(sink.frames.size() - before, 10u);

    d.loop1Bar.dragTo(7);  // dragging applies live
    EXPECT_EQ(state().dmxLoop1, 7);
    EXPECT_EQ(d.loop1Text.text(), " 7 loop1");
    d.loop3Bar.setValue(1);
    scheduler.advance(10);
    EXPECT_EQ(sink.frames.back().loop1, 7);
    EXPECT_EQ(sink.frames.back().loop3, 1);
}

TEST_F(RefreshRate, ValuesOutsideTheScrollRangesAreShownAndKept) {
    state().dmxLoop1 = 500;
    state().dmxLoop2 = -4;
    main().transmitterClock.setInterval(5);
    main().refreshRateItem.click();
    auto& d = desk->refreshRate();
    EXPECT_EQ(d.loop1Bar.value(), 100);
    EXPECT_EQ(d.loop2Bar.value(), 1);
    EXPECT_EQ(d.rateBar.value(), 10);
    EXPECT_EQ(d.loop1Text.text(), " 500 loop1");
    EXPECT_EQ(d.loop2Text.text(), "-4 loop2");
    EXPECT_EQ(d.rateText.text(), " 5 mS");
    EXPECT_EQ(state().dmxLoop1, 500);
    EXPECT_EQ(state().dmxLoop2, -4);
    EXPECT_EQ(main().transmitterClock.interval(), 5);
    // Moving a bar takes over from there.
    d.loop1Bar.setValue(99);
    EXPECT_EQ(state().dmxLoop1, 99);
}

using OutputMonitorWindow = DeskFixture;

TEST_F(OutputMonitorWindow, ShowsPatchedLevelsInItsGridOnlyWhileVisible) {
    state().patchTable[16] = 1;
    main().setChannelLevel(0, 128);
    tick();
    auto& m = desk->outputMonitor();
    EXPECT_EQ(m.cells[16].number(), 0);  // hidden: not written
    main().showOutputItem.click();
    tick();
    EXPECT_EQ(m.cells[16].number(), 128);  // row "17", column "1"
    EXPECT_EQ(m.cells[16].back(), (Rgb{0, 128, 0}));
    EXPECT_EQ(m.cells[100].number(), 0);
    EXPECT_EQ(OutputMonitor::rowHeader(1), "17");
    EXPECT_EQ(OutputMonitor::rowHeader(15), "241");
    m.playDeskButton.click();
    EXPECT_TRUE(play().window.shown());
}
