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
    void SetUp() override {
        s = std::make_unique<ShowState>();
        s->blackoutFactor = 1;
        s->monitorEnabled = true;
        for (int i = 0; i < 64; ++i) s->patchTable[static_cast<size_t>(i)] = static_cast<std::int16_t>(i + 1);
        for (auto& f : faders) f = Fader(0, 255, 255);
        c.channelFaders = &faders;
        c.stepLevelFader = &stepLevel;
        c.speedFader = &speed;
        c.stepLevelText = &text8;
        c.speedText = &text7;
        c.stepTimer = &timer2;
        c.outputLamps = [this] { return &lamps; };
        c.monitorCellsIfVisible = [this] { return monitorShown ? &cells : nullptr; };
        timer2.attach(&scheduler);
    }
    void level(int ch, int l) { faders[static_cast<size_t>(ch)].setValue(255 - l); }
    int out(int slot) const { return s->dmxFrame[static_cast<size_t>(slot)]; }

    std::unique_ptr<ShowState> s;
    std::array<Fader, 64> faders;
    Fader stepLevel{0, 255, 255}, speed{0, 400, 140};
    TextBox text7, text8;
    VirtualScheduler scheduler;
    Timer timer2;
    std::array<Lamp, 64> lamps;
    std::array<NumLabel, 256> cells;
    bool monitorShown = false;
    MixerControls c;
};

}  // namespace

TEST_F(MixerTest, AllFadersDownAndNoSourcesGiveAnAllZeroFrame) {
    setoutput(*s, c);
    for (int slot = 0; slot < 257; ++slot) EXPECT_EQ(out(slot), 0);
    EXPECT_EQ(s->channelLevels[64], 0);
}

TEST_F(MixerTest, BlackoutScalesOnlyTheFaders) {
    level(5, 255);
    s->players[0].output[5] = 200;
    setoutput(*s, c);
    EXPECT_EQ(out(5), 255);
    s->blackoutFactor = 0;
    setoutput(*s, c);
    EXPECT_EQ(out(5), 200);
    s->players[0].output[5] = 0;
    setoutput(*s, c);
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
    s->chaseLevel(1, 1, 1, 4) = 255;
    stepLevel.setValue(128);
    setoutput(*s, c);
    EXPECT_EQ(out(2), 200);
    EXPECT_EQ(out(3), 90);
    EXPECT_EQ(out(4), 128);
}

TEST_F(MixerTest, ChaserOutputIsStepLevelTimesStoredOver255) {
    struct Case {
        int stepLevel, stored, out;
    } cases[] = {{128, 255, 128}, {1, 128, 1}, {1, 127, 0}, {255, 255, 255}, {0, 255, 0}, {255, 100, 100}};
    for (const auto& k : cases) EXPECT_EQ(scaledChaseLevel(k.stepLevel, k.stored), k.out) << k.stepLevel << " " << k.stored;
}

TEST_F(MixerTest, StepTimerPeriodFollowsSpeedAndRunning) {
    struct Case {
        int speed, running, period;
    } cases[] = {{140, 1, 426}, {63, 1, 938}, {191, 1, 312}, {0, 1, 60000}, {59, 1, 1000},
                 {299, 1, 200}, {400, 1, 150}, {140, 0, 0}};
    for (const auto& k : cases) EXPECT_EQ(stepInterval(k.speed, k.running), k.period) << k.speed;
    s->chaseRunning = 1;
    speed.setValue(63);
    setoutput(*s, c);
    EXPECT_EQ(timer2.interval(), 938);
    EXPECT_EQ(text7.text(), "63");
    EXPECT_EQ(text8.text(), " 255");
}

TEST_F(MixerTest, PatchRoutesChannelsAndUnpatchedSlotsCarryZero) {
    for (int ch = 0; ch < 64; ++ch) level(ch, ch + 1);
    s->patchTable[70] = 3;
    s->patchTable[100] = 0;
    s->patchTable[101] = 65;
    s->patchTable[102] = -3;
    s->patchTable[256] = 5;  // never consulted
    setoutput(*s, c);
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
    s->chaseLevel(1, 1, 1, 2) = 1000000000;  // the product must not overflow
    setoutput(*s, c);
    EXPECT_EQ(out(0), 255);
    EXPECT_EQ(out(1), 0);
    EXPECT_EQ(out(2), 255);
    FrameJob job;
    makeFrameJob(*s, job);
    EXPECT_EQ(job.frame[0], 255);
}

TEST_F(MixerTest, MonitorBandShowsTheOutputAndUnchangedLevelsWriteNothing) {
    level(9, 100);
    setoutput(*s, c);
    EXPECT_EQ(faders[9].selStart(), 155);
    EXPECT_EQ(faders[9].selLength(), 100);
    EXPECT_EQ(lamps[9].back(), (Rgb{0, 100, 0}));

    const auto fader = faders[9].revision(), lamp = lamps[9].revision();
    const auto t7 = text7.revision(), t8 = text8.revision();
    setoutput(*s, c);
    EXPECT_EQ(faders[9].revision(), fader);
    EXPECT_EQ(lamps[9].revision(), lamp);
    EXPECT_EQ(text7.revision(), t7);
    EXPECT_EQ(text8.revision(), t8);

    s->monitorEnabled = false;
    level(9, 10);
    setoutput(*s, c);
    EXPECT_EQ(faders[9].selStart(), 155);  // left alone while the monitor is off
}

TEST_F(MixerTest, OutputMonitorCellsAreWrittenOnlyWhileShown) {
    s->patchTable[16] = 1;
    level(0, 128);
    setoutput(*s, c);
    EXPECT_EQ(cells[16].number(), 0);
    monitorShown = true;
    setoutput(*s, c);
    EXPECT_EQ(cells[16].number(), 128);
    EXPECT_EQ(cells[16].back(), (Rgb{0, 128, 0}));
    EXPECT_EQ(cells[200].back(), (Rgb{0, 0, 0}));
    monitorShown = false;
    level(0, 0);
    setoutput(*s, c);
    EXPECT_EQ(cells[16].number(), 128);  // a hidden monitor keeps what it showed
}

TEST_F(MixerTest, ReapplyingThePeriodEveryMixNeverRestartsTheStepTimer) {
    int steps = 0;
    timer2.onTick = [&] { ++steps; };
    s->chaseRunning = 1;
    Timer timer1;
    timer1.setInterval(70);
    timer1.onTick = [&] { setoutput(*s, c); };
    timer1.attach(&scheduler);
    setoutput(*s, c);
    scheduler.advance(60000);
    EXPECT_EQ(steps, 60000 / 426);
}

TEST(ShowState, ChaseMemoryIndexIsColumnMajor) {
    EXPECT_EQ(ShowState::chaseIndex(2, 3, 4, 10), 58877);
    EXPECT_EQ(ShowState::kChaseMemorySize, 374400);
    EXPECT_EQ(ShowState::countIndex(4, 64), 324);
    EXPECT_EQ(ShowState::submasterIndex(11, 63), 767);
}
