// SPDX-License-Identifier: Apache-2.0
// The player clock: one 5 ms tick with all four players running, player 1
// crossfading on every tick and the others stepping.
#include <benchmark/benchmark.h>

#include <memory>

#include "BenchSink.h"
#include "desk/Desk.h"
#include "platform/ScriptedDialogs.h"
#include "platform/VirtualScheduler.h"

using namespace tolmara;

namespace {

struct PlayingDesk {
    ScriptedDialogs dialogs;
    VirtualScheduler scheduler;
    bench::NullSink sink;
    std::unique_ptr<Desk> desk;
    PlayingDesk() {
        desk = std::make_unique<Desk>(dialogs, scheduler, sink);
        desk->start();
        scheduler.advance(5);
        ShowState& s = desk->state();
        PlaybackDesk& p = desk->playdesk();
        for (int bank = 1; bank <= 4; ++bank) {
            for (int step = 1; step <= 8; ++step)
                for (int ch = 0; ch < kChannels; ++ch) s.chaseLevel(bank, 2, step, ch) = (step * 37 + ch * 5 + bank) % 256;
            s.stepCount(bank, 2) = 8;
            auto& column = p.players[static_cast<size_t>(bank - 1)];
            column.chaserButtons[1].setBack(colours::mainDeskBack);
            column.chaserButtons[1].click();
            // Players 2 to 4 as fast as the bar goes: a step every few ticks.
            column.speedBar.setValue(0);
        }
        // Every clock tick from here on steps them all: countdowns at 1.
        for (auto& c : p.playerCountdown) c = 1;
    }
};

void BM_PlayerClockTick(benchmark::State& st) {
    PlayingDesk d;
    PlaybackDesk& p = d.desk->playdesk();
    for (auto _ : st) {
        // A countdown of 1 makes every player step on this tick.
        for (int k = 1; k < 4; ++k) p.playerCountdown[static_cast<size_t>(k)] = 1;
        p.playerClockTick();
        benchmark::DoNotOptimize(d.desk->state().players[0].output.data());
    }
}
BENCHMARK(BM_PlayerClockTick);

// The same clock as it runs: players 2 to 4 step only when their countdowns
// run out, player 1 fades on every tick.
void BM_PlayerClockTick_AsItRuns(benchmark::State& st) {
    PlayingDesk d;
    PlaybackDesk& p = d.desk->playdesk();
    for (auto _ : st) p.playerClockTick();
}
BENCHMARK(BM_PlayerClockTick_AsItRuns);

// The lazy clock as the running desk has it: nothing wakes for the 5 ms
// ticks; the transmitter's tick (an observer) runs the 14 due since the
// last one in one go. time_per_tick is the cost of one tick of such a batch.
void BM_PlayerClockTick_Batch(benchmark::State& st) {
    PlayingDesk d;
    // Only the player clock runs; this loop observes every 70 ms.
    d.desk->mainDesk().transmitterClock.setEnabled(false);
    d.desk->events().syncTimer.setEnabled(false);
    d.scheduler.setCatchUpAfterAdvance(false);
    const long long before = d.scheduler.ticksDelivered();
    for (auto _ : st) {
        d.scheduler.advance(70);
        HandlerGate::observe();
        benchmark::DoNotOptimize(d.desk->state().players[0].output.data());
    }
    const double ticks = static_cast<double>(d.scheduler.ticksDelivered() - before);
    st.counters["ticks_per_batch"] = ticks / static_cast<double>(st.iterations());
    st.counters["time_per_tick"] = benchmark::Counter(ticks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlayerClockTick_Batch);

void BM_PresetRecall(benchmark::State& st) {
    PlayingDesk d;
    PlaybackDesk& p = d.desk->playdesk();
    p.copyToPresetButton.click();
    p.presetButtons[0].click();
    for (auto _ : st) p.presetButtons[0].click();
}
BENCHMARK(BM_PresetRecall);

}  // namespace
