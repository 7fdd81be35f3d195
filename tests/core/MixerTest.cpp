// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <memory>

#include "core/Mixer.h"
#include "core/Transmitter.h"
#include "platform/VirtualScheduler.h"

using namespace tolmara;

namespace {

// The mixer's inputs and indicators without any window around them.
class MixerTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so no level or setting carries over. The inputs
    // and the indicators point at the same faders: mix reads their values and the refresh draws on
    // them.
    void SetUp() override {
        s = std::make_unique<ShowState>();
        s->blackoutFactor = 1;
        s->monitorEnabled = true;
        // Patch entries count channels from 1, so slot i carries the channel at index i and slot
        // numbers equal channel indexes in most tests.
        for (int i = 0; i < 64; ++i) s->patchTable[static_cast<size_t>(i)] = static_cast<std::int16_t>(i + 1);
        for (auto& f : faders) f = Fader(0, 255, 255);
        in.channelFaders = &faders;
        in.stepLevelFader = &stepLevel;
        in.speedFader = &speed;
        in.stepTimer = &stepTimer;
        shown.channelFaders = &faders;
        shown.stepLevelText = &stepLevelText;
        shown.speedText = &speedText;
        stepTimer.attach(&scheduler);
    }
    // The playback desk's lamps always exist here; the monitor's cells only
    // while monitorShown.
    void pointAtWindows() {
        shown.outputLamps = &lamps;
        // A null pointer is how the refresh learns that the monitor is hidden.
        shown.monitorCells = monitorShown ? &cells : nullptr;
    }
    // A mix followed by the refresh of its indicators, as a fader handler runs them.
    void mixAndShow() {
        // The mix has to run first, since the refresh shows the levels it has just stored in the
        // state.
        mix(*s, in);
        pointAtWindows();
        refreshIndicators(*s, shown);
    }
    // Channel faders run upside down: value 255 is level 0, so level 100 is set as 155.
    void level(int ch, int l) { faders[static_cast<size_t>(ch)].setValue(255 - l); }
    int out(int slot) const { return s->dmxFrame[static_cast<size_t>(slot)]; }

    std::unique_ptr<ShowState> s;
    std::array<Fader, 64> faders;
    // Unlike the channel faders, the step level is read as it stands: a value of 128 scales by
    // 128.
    Fader stepLevel{0, 255, 255}, speed{0, 400, 140};
    TextBox speedText, stepLevelText;
    // Declared before stepTimer, so the timer attached to it is destroyed first.
    VirtualScheduler scheduler;
    Timer stepTimer;
    std::array<Lamp, 64> lamps;
    std::array<NumLabel, 256> cells;
    bool monitorShown = false;
    MixInputs in;
    MixIndicators shown;
};

}  // namespace

TEST_F(MixerTest, AllFadersDownAndNoSourcesGiveAnAllZeroFrame) {
    mixAndShow();
    for (int slot = 0; slot < 257; ++slot) EXPECT_EQ(out(slot), 0);
    EXPECT_EQ(s->channelLevels[64], 0);
}

TEST_F(MixerTest, BlackoutScalesOnlyTheFaders) {
    level(5, 255);
    s->players[0].output[5] = 200;
    mixAndShow();
    EXPECT_EQ(out(5), 255);
    // The factor applies to the fader's 255 only, so the player's 200 becomes the highest level
    // and stays on the slot.
    s->blackoutFactor = 0;
    mixAndShow();
    EXPECT_EQ(out(5), 200);
    s->players[0].output[5] = 0;
    mixAndShow();
    EXPECT_EQ(out(5), 0);
}

TEST_F(MixerTest, HighestTakesPrecedenceOverEverySource) {
    level(2, 40);
    s->players[1].output[2] = 200;
    s->submasterOutput[3] = 90;
    s->players[3].output[3] = 80;
    s->curBank = 1;
    s->curChaser = 1;
    s->curStep = 1;
    // Bank, chaser and step count from 1, while the last index is the channel from 0, so this
    // level appears on slot 4 as 255 * 128 / 255 = 128.
    s->chaseLevel(1, 1, 1, 4) = 255;
    stepLevel.setValue(128);
    mixAndShow();
    EXPECT_EQ(out(2), 200);
    EXPECT_EQ(out(3), 90);
    EXPECT_EQ(out(4), 128);
}

TEST_F(MixerTest, ChaserOutputIsStepLevelTimesStoredOver255) {
    // The quotient is rounded to the nearest whole number: 128 / 255 is just over a half and gives
    // 1, while 127 / 255 is just under and gives 0.
    struct Case {
        int stepLevel, stored, out;
    } cases[] = {{128, 255, 128}, {1, 128, 1}, {1, 127, 0}, {255, 255, 255}, {0, 255, 0}, {255, 100, 100}};
    for (const auto& k : cases) EXPECT_EQ(scaledChaseLevel(k.stepLevel, k.stored), k.out) << k.stepLevel << " " << k.stored;
}

TEST_F(MixerTest, StepTimerPeriodFollowsSpeedAndRunning) {
    // The period is 60000 / (speed + 1), rounded with halves going to the even number: 60000 / 64
    // = 937.5 gives 938, but 60000 / 192 = 312.5 gives 312. The + 1 keeps speed 0 from dividing by
    // zero, and a stopped chaser gets period 0.
    struct Case {
        int speed, running, period;
    } cases[] = {{140, 1, 426}, {63, 1, 938}, {191, 1, 312}, {0, 1, 60000}, {59, 1, 1000},
                 {299, 1, 200}, {400, 1, 150}, {140, 0, 0}};
    for (const auto& k : cases) EXPECT_EQ(stepInterval(k.speed, k.running), k.period) << k.speed;
    s->chaseRunning = 1;
    speed.setValue(63);
    mixAndShow();
    EXPECT_EQ(stepTimer.interval(), 938);
    EXPECT_EQ(speedText.text(), "63");
    // The step level's text has a leading space and the speed's has none.
    EXPECT_EQ(stepLevelText.text(), " 255");
}

TEST_F(MixerTest, PatchRoutesChannelsAndUnpatchedSlotsCarryZero) {
    // Each channel's level equals its number counted from 1, so a slot's value tells which channel
    // feeds it.
    for (int ch = 0; ch < 64; ++ch) level(ch, ch + 1);
    s->patchTable[70] = 3;
    // Entries outside 1 to 64 give level 0 and must not be used as an index: 0, 65 and -3 try both
    // sides of the range.
    s->patchTable[100] = 0;
    s->patchTable[101] = 65;
    s->patchTable[102] = -3;
    s->patchTable[256] = 5;  // never consulted
    mixAndShow();
    EXPECT_EQ(out(0), 1);
    EXPECT_EQ(out(63), 64);
    EXPECT_EQ(out(64), 0);
    EXPECT_EQ(out(70), 3);
    EXPECT_EQ(out(100), 0);
    EXPECT_EQ(out(101), 0);
    EXPECT_EQ(out(102), 0);
    EXPECT_EQ(out(256), 0);
}

TEST_F(MixerTest, LevelsFromFilesAreLimitedNotWrapped) {
    s->players[2].output[0] = 300;   // low byte would be 44
    s->submasterOutput[1] = -20;
    s->curBank = s->curChaser = s->curStep = 1;
    // The step level is at 255, so the plain product would be 255,000,000,000, far beyond 32 bits;
    // the result is limited to 255 instead.
    s->chaseLevel(1, 1, 1, 2) = 1000000000;  // the product must not overflow
    mixAndShow();
    EXPECT_EQ(out(0), 255);
    EXPECT_EQ(out(1), 0);
    EXPECT_EQ(out(2), 255);
    FrameJob job;
    makeFrameJob(*s, job);
    EXPECT_EQ(job.frame[0], 255);
}

TEST_F(MixerTest, MonitorBandShowsTheOutputAndUnchangedLevelsWriteNothing) {
    level(9, 100);
    mixAndShow();
    // The band starts at the fader's own position, 255 - 100 = 155, and is as long as the level,
    // so it reaches down to 255.
    EXPECT_EQ(faders[9].selStart(), 155);
    EXPECT_EQ(faders[9].selLength(), 100);
    EXPECT_EQ(lamps[9].back(), (Rgb{0, 100, 0}));

    // Equal revisions after a second identical mix show that the refresh did not write to these
    // controls again.
    const auto fader = faders[9].revision(), lamp = lamps[9].revision();
    const auto speedRevision = speedText.revision(), stepLevelRevision = stepLevelText.revision();
    mixAndShow();
    EXPECT_EQ(faders[9].revision(), fader);
    EXPECT_EQ(lamps[9].revision(), lamp);
    EXPECT_EQ(speedText.revision(), speedRevision);
    EXPECT_EQ(stepLevelText.revision(), stepLevelRevision);

    s->monitorEnabled = false;
    // With the monitor on, this level would move the band's start to 245.
    level(9, 10);
    mixAndShow();
    EXPECT_EQ(faders[9].selStart(), 155);  // left alone while the monitor is off
}

TEST_F(MixerTest, OutputMonitorCellsAreWrittenOnlyWhileShown) {
    // Slot 16 takes channel 1 instead of 17, so the test can tell cells numbered by slot from
    // cells numbered by channel.
    s->patchTable[16] = 1;
    level(0, 128);
    mixAndShow();
    EXPECT_EQ(cells[16].number(), 0);
    monitorShown = true;
    mixAndShow();
    EXPECT_EQ(cells[16].number(), 128);
    EXPECT_EQ(cells[16].back(), (Rgb{0, 128, 0}));
    EXPECT_EQ(cells[200].back(), (Rgb{0, 0, 0}));
    monitorShown = false;
    level(0, 0);
    mixAndShow();
    EXPECT_EQ(cells[16].number(), 128);  // a hidden monitor keeps what it showed
}

// The mix fills the frame and keeps the runner's step timer in step with
// the speed, but leaves every indicator to the refresh that follows it.
TEST_F(MixerTest, TheMixTouchesNoIndicatorAndTheRefreshShowsItsResult) {
    level(9, 100);
    s->chaseRunning = 1;
    speed.setValue(63);
    monitorShown = true;
    pointAtWindows();
    // The count covers all controls, so it is read after the setup above, whose own writes would
    // otherwise appear in the difference.
    const std::uint64_t changesBefore = Control::changes();
    mix(*s, in);
    EXPECT_EQ(out(9), 100);
    EXPECT_EQ(stepTimer.interval(), 938);
    EXPECT_EQ(Control::changes(), changesBefore) << "the mix wrote an indicator";

    refreshIndicators(*s, shown);
    EXPECT_EQ(faders[9].selLength(), 100);
    EXPECT_EQ(lamps[9].back(), (Rgb{0, 100, 0}));
    EXPECT_EQ(cells[9].number(), 100);
    EXPECT_EQ(speedText.text(), "63");
    EXPECT_EQ(stepLevelText.text(), " 255");
}

TEST_F(MixerTest, ReapplyingThePeriodEveryMixNeverRestartsTheStepTimer) {
    int steps = 0;
    stepTimer.onTick = [&] { ++steps; };
    s->chaseRunning = 1;
    Timer transmitterClock;
    // The period is set again every 70 ms, well within the 426 ms of a step. If that restarted the
    // timer, no step would ever come due.
    transmitterClock.setInterval(70);
    transmitterClock.onTick = [&] { mixAndShow(); };
    transmitterClock.attach(&scheduler);
    mixAndShow();
    scheduler.advance(60000);
    // Speed 140 gives 426 ms, so one minute holds 140 whole steps, the last at 59,640 ms.
    EXPECT_EQ(steps, 60000 / 426);
}

TEST(ShowState, ChaseMemoryIndexIsColumnMajor) {
    // The first index moves fastest, with sizes 5, 18, 65 and 64: 2 + 3 * 5 + 4 * 90 + 10 * 5850 =
    // 58877, and the product of the sizes is 374400.
    EXPECT_EQ(ShowState::chaseIndex(2, 3, 4, 10), 58877);
    EXPECT_EQ(ShowState::kChaseMemorySize, 374400);
    // The same order in two dimensions: 4 + 64 * 5 = 324 here, and 11 + 63 * 12 = 767 for the
    // submasters.
    EXPECT_EQ(ShowState::countIndex(4, 64), 324);
    EXPECT_EQ(ShowState::submasterIndex(11, 63), 767);
}
