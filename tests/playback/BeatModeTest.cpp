// SPDX-License-Identifier: Apache-2.0
// Players and AUTO locked to the beat clock, on virtual time.
#include <cmath>
#include <vector>

#include "PlaybackFixture.h"

using namespace tolmara;
using namespace tolmara::testing;

namespace {

class BeatMode : public PlaybackFixture {
protected:
    BeatClock& clock() { return desk->beatClock(); }
    // The clock follows a source at this tempo with a beat at `beatAt`.
    void follow(double bpm, double beatAt) {
        clock().follow(BeatSource::Track, bpm, beatAt, 1.0);
        desk->beatClockChanged();
    }
    long long now() { return scheduler.nowMs(); }
    // Runs for ms, 5 ms at a time, and gives the times at which player n's
    // step changed.
    std::vector<std::array<long long, 4>> run(long long ms) {
        std::vector<std::array<long long, 4>> changes;
        std::array<int, 4> seen{};
        for (int n = 0; n < 4; ++n) seen[static_cast<size_t>(n)] = player(n + 1).step;
        for (long long t = 0; t < ms; t += 5) {
            ticks(1);
            std::array<long long, 4> row{-1, -1, -1, -1};
            bool any = false;
            for (int n = 0; n < 4; ++n) {
                if (player(n + 1).step != seen[static_cast<size_t>(n)]) {
                    seen[static_cast<size_t>(n)] = player(n + 1).step;
                    row[static_cast<size_t>(n)] = now();
                    any = true;
                }
            }
            if (any) changes.push_back(row);
        }
        return changes;
    }
    static std::vector<long long> of(const std::vector<std::array<long long, 4>>& changes, int n) {
        std::vector<long long> times;
        for (const auto& row : changes) {
            if (row[static_cast<size_t>(n - 1)] >= 0) times.push_back(row[static_cast<size_t>(n - 1)]);
        }
        return times;
    }
};

}  // namespace

// Ten minutes at 128 Bpm: every player steps on exactly its grid points
// (the first one falls 1 ms after beat mode began), each within one 5 ms
// tick after the true time, and never drifts.
TEST_F(BeatMode, TenMinutesAt128StepExactlyOnTheBeats) {
    struct Lane {
        int player;
        int halfBeats;
        long long steps;
    };
    const Lane lanes[] = {{1, 8, 320}, {2, 1, 2560}, {3, 2, 1280}, {4, 4, 640}};
    for (const Lane& l : lanes) program(l.player, 1, {10, 20, 30, 40, 50, 60, 70});
    for (const Lane& l : lanes) select(l.player, 1);
    const double origin = static_cast<double>(now()) + 1.0;  // between two ticks
    follow(128.0, origin);
    for (const Lane& l : lanes) play().setBeatMode(l.player - 1, l.halfBeats);
    const auto changes = run(600000);
    for (const Lane& l : lanes) {
        SCOPED_TRACE(l.player);
        const std::vector<long long> times = of(changes, l.player);
        EXPECT_EQ(static_cast<long long>(times.size()), l.steps);
        const double sub = 468.75 * l.halfBeats / 2.0;
        for (size_t i = 0; i < times.size(); ++i) {
            const double due = origin + sub * static_cast<double>(i);
            ASSERT_GE(static_cast<double>(times[i]), due) << "step " << i;
            ASSERT_LT(static_cast<double>(times[i]), due + 5.0) << "step " << i;
        }
    }
    EXPECT_EQ(column(3).tempoText.text(), " 128 Bpm");
    EXPECT_EQ(column(2).tempoText.text(), " 256 Bpm");
    EXPECT_EQ(column(4).tempoText.text(), " 64 Bpm");
    EXPECT_EQ(column(1).tempoText.text(), " 32 Bpm");
}

// Player 1's crossfade starts on the step's beat and ends on the next beat;
// with half beats a step it ends on the next step.
TEST_F(BeatMode, Player1CrossfadeEndsOnTheNextBeat) {
    struct Case {
        int halfBeats;
        long long fadeMs;
        long long stepMs;
    };
    for (const Case c : {Case{2, 500, 500}, Case{4, 500, 1000}, Case{1, 250, 250}}) {
        SCOPED_TRACE(c.halfBeats);
        program(1, 1, {0, 200});
        select(1, 1);
        follow(120.0, static_cast<double>(now()));
        play().setBeatMode(0, c.halfBeats);
        const long long firstBeat = now() + c.stepMs;
        scheduler.advance(firstBeat - now());
        EXPECT_EQ(player(1).step, 2);
        EXPECT_EQ(output(1), 0) << "the fade starts from the old step";
        scheduler.advance(c.fadeMs / 2);
        EXPECT_EQ(output(1), 100);
        EXPECT_EQ(play().fadeProgress.value(), 25);
        scheduler.advance(c.fadeMs / 2);
        EXPECT_EQ(output(1), 200) << "the new step is whole on the next beat";
        if (c.stepMs > c.fadeMs) {
            scheduler.advance(c.stepMs - c.fadeMs - 5);
            EXPECT_EQ(output(1), 200) << "and holds until the next step";
            EXPECT_EQ(player(1).step, 2);
        }
        play().setBeatMode(0, 0);
        play().chasersOffButton.click();
    }
}

TEST_F(BeatMode, AStoppedClockLeavesThePlayerOnTheLastTempo) {
    program(2, 1, {10, 20, 30});
    select(2, 1);
    clock().follow(BeatSource::Midi, 120.0, static_cast<double>(now()), 1.0);
    desk->beatClockChanged();
    play().setBeatMode(1, 2);
    run(2000);
    clock().sourceStopped(BeatSource::Midi);
    desk->beatClockChanged();
    const auto times = of(run(10000), 2);
    ASSERT_EQ(times.size(), 20u);
    for (size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 500);
    EXPECT_EQ(column(2).tempoText.text(), " 120 Bpm");
}

// Taps set the tempo and the phase: the player steps on the tapped beats,
// and a tap that moves the beat neither doubles nor drops a step.
TEST_F(BeatMode, TapsLeadThePlayer) {
    program(3, 1, {10, 20, 30});
    select(3, 1);
    play().setBeatMode(2, 2);
    // No tempo yet: the player keeps its own (140 Bpm, 84 ticks a step).
    EXPECT_EQ(column(3).tempoText.text(), " 140 Bpm");
    for (int i = 0; i < 4; ++i) {
        play().tapButton.click();
        if (i < 3) scheduler.advance(500);
    }
    const long long lastTap = now();
    EXPECT_EQ(column(3).tempoText.text(), " 120 Bpm");
    auto times = of(run(2000), 3);
    ASSERT_EQ(times.size(), 4u);
    for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], lastTap + 500 * static_cast<long long>(i + 1));
    // 120 ms late: within the beat, so averaged in; the beat moves to it.
    scheduler.advance(120);
    play().tapButton.click();
    const long long movedTap = now();
    times = of(run(3000), 3);
    ASSERT_GE(times.size(), 2u);
    const double period = clock().beatMs();
    EXPECT_NEAR(static_cast<double>(times[0]), movedTap + period, 5.0) << "no step on the old beat's echo";
    for (size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(static_cast<double>(times[i] - times[i - 1]), period, 5.0);
}

// Beat mode off, or on without the player running: nothing of the player's
// own timing changes, whatever the clock does.
TEST_F(BeatMode, BeatModeOffKeepsThePlayersOwnTempo) {
    program(2, 1, {10, 20, 30});
    follow(128.0, 0.0);
    select(2, 1);
    const auto times = of(run(3000), 2);
    ASSERT_GE(times.size(), 3u);
    EXPECT_EQ(times[2] - times[1], 420);
    EXPECT_EQ(column(2).tempoText.text(), " 140 Bpm");
    // Into beat mode and out again: the own tempo comes back.
    play().setBeatMode(1, 2);
    EXPECT_EQ(column(2).tempoText.text(), " 128 Bpm");
    column(2).speedBar.setValue(0);
    EXPECT_EQ(column(2).tempoText.text(), " 128 Bpm") << "the speed bar waits for beat mode to end";
    play().setBeatMode(1, 0);
    EXPECT_EQ(column(2).tempoText.text(), " 280 Bpm");
    const auto after = of(run(2000), 2);
    ASSERT_GE(after.size(), 3u);
    EXPECT_EQ(after[2] - after[1], 210);
}

TEST_F(BeatMode, AutoRecallsAPresetEveryNBars) {
    program(1, 1, {10, 20});
    program(2, 2, {30, 40});
    select(1, 1);
    play().copyToPresetButton.click();
    play().presetButtons[0].click();
    play().chasersOffButton.click();
    select(2, 2);
    play().copyToPresetButton.click();
    play().presetButtons[1].click();
    // AUTO's own pace would be a preset every 995 ms.
    play().autoTempoBar.setValue(301);
    follow(120.0, static_cast<double>(now()) + 3.0);
    play().setAutoBeat(1);
    const long long start = now();
    play().autoButton.click();
    ASSERT_TRUE(play().autoOn());
    EXPECT_EQ(state().curPreset, 0);
    std::vector<std::pair<long long, int>> recalls;
    int seen = state().curPreset;
    for (long long t = 0; t < 8000; t += 5) {
        ticks(1);
        if (state().curPreset != seen) {
            seen = state().curPreset;
            recalls.emplace_back(now() - start, seen);
        }
    }
    // A bar of four beats is 2000 ms; the first boundary after the start.
    ASSERT_EQ(recalls.size(), 4u);
    for (size_t i = 0; i < recalls.size(); ++i) {
        EXPECT_EQ(recalls[i].first, 5 + 2000 * static_cast<long long>(i)) << i;
        EXPECT_EQ(recalls[i].second, i % 2 == 0 ? 1 : 0);
    }
    // Off the beat again: AUTO's own pace.
    play().setAutoBeat(0);
    EXPECT_EQ(play().autoTimer.interval(), 995);
}
