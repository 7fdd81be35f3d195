// SPDX-License-Identifier: Apache-2.0
// The playing track as the beat clock's source, on virtual time: a scripted
// player plays drum tracks written by the test, the desk analyses them on
// its worker and places their beats through the player's position.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "DeskFixture.h"
#include "DrumTrack.h"
#include "TempFolder.h"
#include "events/ScriptedPlayer.h"

using namespace tolmara;
using namespace tolmara::testing;

namespace {

class TrackBeatTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(writeWav(dir.path("drums 120.wav"), drumTrack(120.0, 20.0)));
        ASSERT_TRUE(writeWav(dir.path("drums 174.wav"), drumTrack(174.0, 20.0)));
        ASSERT_TRUE(writeWav(dir.path("noise.wav"), noiseTrack(12.0)));
        dir.write("notes.txt", "no sound here\n");
        player.tracks = {20000, 20000, 12000, 5000};
        player.files = {dir.path("drums 120.wav"), dir.path("drums 174.wav"), dir.path("noise.wav"), dir.path("notes.txt")};
        desk = std::make_unique<Desk>(dialogs, scheduler, sink, nullptr, &player);
        desk->start();
        desk->events().connectButton.click();
        settle();
    }
    void TearDown() override { desk.reset(); }

    // A few sync ticks, the analysis finished, and a few ticks more.
    void settle() {
        scheduler.advance(40);
        desk->trackTempos().waitIdle();
        scheduler.advance(40);
    }
    BeatClock& clock() { return desk->beatClock(); }
    PlaybackDesk& play() { return desk->playdesk(); }
    // How far the clock's next beat lies from a beat of the music (the
    // kicks fall on whole beats from the track's start).
    double offBeatMs(double bpm) {
        const double now = static_cast<double>(scheduler.nowMs());
        const double songStart = now - static_cast<double>(player.songPositionMs());
        const double period = 60000.0 / bpm;
        const double x = std::fmod(clock().nextBeatAfter(now) - songStart, period);
        return std::min(std::fabs(x), std::fabs(period - std::fabs(x)));
    }

    TempFolder dir;
    ScriptedDialogs dialogs;
    VirtualScheduler scheduler;
    FrameLog sink;
    ScriptedPlayer player{scheduler};
    std::unique_ptr<Desk> desk;
};

}  // namespace

// The chain end to end: a beat-locked player steps on the music's kicks,
// and stays on them across a pause, a seek and the next song.
TEST_F(TrackBeatTest, ABeatLockedPlayerStepsOnTheKicksThroughPauseSeekAndTheNextSong) {
    // PLAY turns the playback desk off first: the chaser starts after it.
    desk->events().playButton.click();
    settle();
    for (int step = 1; step <= 4; ++step)
        for (int ch = 0; ch < kChannels; ++ch) desk->state().chaseLevel(1, 1, step, ch) = 50 * step;
    desk->state().stepCount(1, 1) = 4;
    play().players[0].chaserButtons[0].setBack(colours::mainDeskBack);
    play().players[0].chaserButtons[0].click();
    play().setBeatMode(0, 2);

    // Every step, on the desk's clock, against the song's beats.
    double worst = 0.0, worstAfterJump = 0.0;
    bool jumped = false;
    int steps = 0;
    double bpmNow = 120.0;
    int lastStep = desk->state().players[0].step;
    auto run = [&](int ms) {
        for (int t = 0; t < ms; t += 5) {
            scheduler.advance(5);
            if (desk->state().players[0].step == lastStep) continue;
            lastStep = desk->state().players[0].step;
            if (!player.isPlaying()) continue;
            const double period = 60000.0 / bpmNow;
            const double x = std::fmod(static_cast<double>(player.songPositionMs()), period);
            // The first beat after a jump the desk did not make may come
            // up to a sync tick (15 ms) and a player tick (5 ms) late: the
            // desk learns of it from the player.
            (jumped ? worstAfterJump : worst) = std::max(jumped ? worstAfterJump : worst, std::min(x, period - x));
            jumped = false;
            ++steps;
        }
    };

    EXPECT_EQ(clock().source(), BeatSource::Track);
    EXPECT_NEAR(clock().bpm(), 120.0, 0.6);
    EXPECT_TRUE(desk->trackBeat().driving);
    EXPECT_EQ(play().beatSourceText.text(), "TRACK");
    run(6000);
    EXPECT_GE(steps, 11);

    // Paused: the source stops, the tempo stays.
    desk->events().pauseButton.click();
    run(1237);
    EXPECT_EQ(clock().source(), BeatSource::Off);
    EXPECT_NEAR(clock().bpm(), 120.0, 0.6);
    player.play();
    run(3000);
    EXPECT_EQ(clock().source(), BeatSource::Track);
    EXPECT_LT(offBeatMs(120.0), 8.0);

    // A seek lands mid-beat: the grid follows the music, not the old grid.
    player.cue(0, 9777);
    jumped = true;
    run(3000);
    EXPECT_LT(offBeatMs(120.0), 8.0);

    // The next song, at its own tempo.
    player.cue(1, 0);
    bpmNow = 174.0;
    jumped = true;
    run(4000);
    EXPECT_NEAR(clock().bpm(), 174.0, 0.9);
    EXPECT_LT(offBeatMs(174.0), 8.0);
    EXPECT_GE(steps, 34);
    // The 5 ms player clock and the analysis together.
    EXPECT_LT(worst, 10.0) << steps << " steps";
    EXPECT_LE(worstAfterJump, 20.0);
}

TEST_F(TrackBeatTest, ATapTakesOverUntilTheNextSong) {
    desk->events().playButton.click();
    settle();
    ASSERT_EQ(clock().source(), BeatSource::Track);
    desk->tapBeat();
    scheduler.advance(600);
    desk->tapBeat();
    scheduler.advance(2000);
    EXPECT_EQ(clock().source(), BeatSource::Tap);
    EXPECT_NEAR(clock().bpm(), 100.0, 0.01);
    EXPECT_FALSE(desk->trackBeat().driving);
    player.cue(1, 0);
    settle();
    EXPECT_EQ(clock().source(), BeatSource::Track);
    EXPECT_NEAR(clock().bpm(), 174.0, 0.9);
}

TEST_F(TrackBeatTest, AMidiClockLeadsWhileItRuns) {
    desk->events().playButton.click();
    settle();
    ASSERT_EQ(clock().source(), BeatSource::Track);
    desk->midiRealtime(0xFA, static_cast<double>(scheduler.nowMs()));
    for (int i = 0; i < 24 * 4; ++i) {   // four beats at 100 Bpm
        scheduler.advance(25);
        desk->midiRealtime(0xF8, static_cast<double>(scheduler.nowMs()));
    }
    EXPECT_EQ(clock().source(), BeatSource::Midi);
    EXPECT_NEAR(clock().bpm(), 100.0, 0.1);
    desk->midiRealtime(0xFC, static_cast<double>(scheduler.nowMs()));
    scheduler.advance(40);
    EXPECT_EQ(clock().source(), BeatSource::Track);
    EXPECT_LT(offBeatMs(120.0), 8.0);
}

// A song without a clear beat, or no sound at all: the box says so and the
// grid runs on at the last tempo.
TEST_F(TrackBeatTest, ATrackWithoutAClearBeatSaysSoAndLeavesTheGridAlone) {
    desk->events().playButton.click();
    settle();
    ASSERT_EQ(clock().source(), BeatSource::Track);
    const double bpm = clock().bpm();
    struct Case {
        int song;
        TrackBeatReading::State state;
        const char* says;
    };
    for (const Case& c : {Case{2, TrackBeatReading::State::Unclear, "no clear beat"},
                          Case{3, TrackBeatReading::State::Unreadable, "unreadable"}}) {
        SCOPED_TRACE(c.says);
        player.cue(c.song, 0);
        settle();
        EXPECT_EQ(desk->trackBeat().state, c.state);
        EXPECT_FALSE(desk->trackBeat().driving);
        EXPECT_EQ(clock().source(), BeatSource::Off);
        EXPECT_DOUBLE_EQ(clock().bpm(), bpm);
        EXPECT_EQ(play().beatTempoText.text(), c.says);
        EXPECT_EQ(play().beatSourceText.text(), "TRACK");
    }
    EXPECT_LT(desk->trackBeat().confidence, TrackTempo::kClearBeat);
}

// The range decides which fold of the tempo the lights take: 174 is read
// as 87 in 60-120. The button cycles the presets.
TEST_F(TrackBeatTest, TheOperatorsRangeFoldsTheTempo) {
    player.cue(1, 0);
    desk->events().playButton.click();
    settle();
    EXPECT_NEAR(clock().bpm(), 174.0, 0.9);
    EXPECT_EQ(play().tempoRangeButton.caption(), "90-180");
    play().tempoRangeButton.click();
    EXPECT_EQ(play().tempoRangeButton.caption(), "60-120");
    settle();
    EXPECT_NEAR(clock().bpm(), 87.0, 0.5);
    EXPECT_EQ(clock().source(), BeatSource::Track);
    EXPECT_FALSE(Desk::validTempoRange({100, 150})) << "narrower than an octave";
    EXPECT_FALSE(Desk::validTempoRange({10, 400}));
    EXPECT_TRUE(Desk::validTempoRange({85, 170}));
}
