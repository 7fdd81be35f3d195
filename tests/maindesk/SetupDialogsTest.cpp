#include "DeskFixture.h"

using namespace tolmara;
using namespace tolmara::testing;

using RefreshRate = DeskFixture;

TEST_F(RefreshRate, OpensWithTheCurrentSettingsAndAppliesChangesAtOnce) {
    main().refresh.click();
    auto& d = desk->refreshRate();
    EXPECT_EQ(d.window.caption(), "Set DMX refreshrate");
    EXPECT_EQ(d.Text1.text(), " 70 mS");
    EXPECT_EQ(d.Text2.text(), " 50 loop1");
    EXPECT_EQ(d.Text3.text(), " 20 loop2");
    EXPECT_EQ(d.Text4.text(), " 20 loop3");
    EXPECT_EQ(d.HScroll1.value(), 70);

    d.HScroll1.setValue(10);
    EXPECT_EQ(d.Text1.text(), " 10 mS");
    const auto before = sink.frames.size();
    scheduler.advance(100);
    EXPECT_EQ(sink.frames.size() - before, 10u);

    d.HScroll2.dragTo(7);  // dragging applies live
    EXPECT_EQ(state().dmxLoop1, 7);
    EXPECT_EQ(d.Text2.text(), " 7 loop1");
    d.HScroll4.setValue(1);
    scheduler.advance(10);
    EXPECT_EQ(sink.frames.back().loop1, 7);
    EXPECT_EQ(sink.frames.back().loop3, 1);
}

TEST_F(RefreshRate, ValuesOutsideTheScrollRangesAreShownAndKept) {
    state().dmxLoop1 = 500;
    state().dmxLoop2 = -4;
    main().Timer1.setInterval(5);
    main().refresh.click();
    auto& d = desk->refreshRate();
    EXPECT_EQ(d.HScroll2.value(), 100);
    EXPECT_EQ(d.HScroll3.value(), 1);
    EXPECT_EQ(d.HScroll1.value(), 10);
    EXPECT_EQ(d.Text2.text(), " 500 loop1");
    EXPECT_EQ(d.Text3.text(), "-4 loop2");
    EXPECT_EQ(d.Text1.text(), " 5 mS");
    EXPECT_EQ(state().dmxLoop1, 500);
    EXPECT_EQ(state().dmxLoop2, -4);
    EXPECT_EQ(main().Timer1.interval(), 5);
    // Moving a bar takes over from there.
    d.HScroll2.setValue(99);
    EXPECT_EQ(state().dmxLoop1, 99);
}

using OutputMonitorWindow = DeskFixture;

TEST_F(OutputMonitorWindow, ShowsPatchedLevelsInItsGridOnlyWhileVisible) {
    state().patchTable[16] = 1;
    main().setChannelLevel(0, 128);
    tick();
    auto& m = desk->outputMonitor();
    EXPECT_EQ(m.DMXINVALUE[16].number(), 0);  // hidden: not written
    main().realoutput.click();
    tick();
    EXPECT_EQ(m.DMXINVALUE[16].number(), 128);  // row "17", column "1"
    EXPECT_EQ(m.DMXINVALUE[16].back(), (Rgb{0, 128, 0}));
    EXPECT_EQ(m.DMXINVALUE[100].number(), 0);
    EXPECT_EQ(OutputMonitor::rowHeader(1), "17");
    EXPECT_EQ(OutputMonitor::rowHeader(15), "241");
    m.Command21.click();
    EXPECT_TRUE(play().window.shown());
}
