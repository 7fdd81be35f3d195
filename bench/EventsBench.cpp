// SPDX-License-Identifier: Apache-2.0
// The sync timer's tick, and how late events fire against a real mpv.
//
// BM_EventLatenessMpv runs only with TOLMARA_BENCH_MPV=1 (it plays 60 s of
// music in real time): 30 events over 60 s of playback, ticking at the
// default 15 ms (Arg 1: on the sync timer's own pace); counters give the median and p99 of nowTimeCode − event time
// at firing, and of mpv's own answer at firing − event time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "../tests/events/MpvSession.h"
#include "../tests/events/MpvTruth.h"
#include "events/EventsPanel.h"
#include "events/ScriptedPlayer.h"
#include "platform/ScriptedDialogs.h"
#include "platform/VirtualScheduler.h"

using namespace tolmara;

namespace {

class NoActions : public PlaydeskActions {
public:
    void pressChaser(int, int) override {}
    void recallPreset(int) override { ++presses; }
    void pressPlayerOff(int) override {}
    void pressChasersOff() override {}
    void pressSubmastersOff() override {}
    void pressPlaydeskOff() override {}
    void pressAuto() override {}
    int presses = 0;
};

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

}  // namespace

// One tick: three queries to the scripted player and the scan of 300 events,
// none of them due.
static void BM_SyncTick(benchmark::State& state) {
    VirtualScheduler scheduler;
    ScriptedPlayer player(scheduler);
    player.tracks.assign(3, 3600000);
    NoActions actions;
    ScriptedDialogs dialogs;
    EventsPanel panel(player, actions, dialogs, scheduler);
    for (int i = 0; i < 300; ++i) panel.addEvent(30000000 + 1000LL * i, 64 + i % 32);
    player.connect();
    player.cue(0, 1000);
    player.play();
    for (auto _ : state) {
        panel.syncTick();
        benchmark::DoNotOptimize(panel.sync.nowTimeCode);
    }
}
BENCHMARK(BM_SyncTick);

static void BM_EventLatenessMpv(benchmark::State& state) {
    const char* want = std::getenv("TOLMARA_BENCH_MPV");
    if (!want || std::string(want) != "1") {
        state.SkipWithError("set TOLMARA_BENCH_MPV=1 to play 60 s through a real mpv");
        return;
    }
    if (!testing::mpvInstalled()) {
        state.SkipWithError("mpv is not installed");
        return;
    }
    for (auto _ : state) {
        testing::MpvSession session;
        const std::string track = session.writeWav("long.wav", 65);
        if (!session.startAndConnect()) {
            state.SkipWithError("mpv did not start");
            return;
        }
        testing::MpvTruth truth(session.player.socketPath());
        VirtualScheduler scheduler;
        ScriptedDialogs dialogs;
        std::vector<double> engineLate, playerLate;
        struct Timed : NoActions {
            EventsPanel* panel = nullptr;
            testing::MpvTruth* truth = nullptr;
            std::vector<double>*engine = nullptr, *player = nullptr;
            void recallPreset(int p) override {
                const std::int64_t due = 10000000 + 2000LL * (p + 1);
                engine->push_back(static_cast<double>(panel->sync.nowTimeCode - due));
                player->push_back(truth->timePosMs() - static_cast<double>(due - 10000000));
            }
        } actions;
        EventsPanel panel(session.player, actions, dialogs, scheduler);
        actions.panel = &panel;
        actions.truth = &truth;
        actions.engine = &engineLate;
        actions.player = &playerLate;
        // Event k at (k + 1) × 2 s, preset k.
        for (int k = 0; k < 30; ++k) panel.addEvent(10000000 + 2000LL * (k + 1), 64 + k);
        panel.connectButton.click();
        session.player.appendFile(track);
        testing::waitFor([&] { return session.player.playStatus() == 1; });
        auto next = std::chrono::steady_clock::now();
        const auto start = next;
        const auto until = next + std::chrono::seconds(62);
        const bool paced = state.range(0) == 1;
        while (std::chrono::steady_clock::now() < until && engineLate.size() < 30) {
            if (paced) {
                // The sync timer's own pace on a clock that follows real time
                // to the millisecond (without the socket's wakes).
                next += std::chrono::milliseconds(1);
                std::this_thread::sleep_until(next);
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
                scheduler.advance(ms - scheduler.nowMs());
                continue;
            }
            panel.syncTick();
            next += std::chrono::milliseconds(15);
            std::this_thread::sleep_until(next);
        }
        state.counters["events"] = static_cast<double>(engineLate.size());
        state.counters["late_median_ms"] = percentile(engineLate, 0.5);
        state.counters["late_p99_ms"] = percentile(engineLate, 0.99);
        state.counters["mpv_answer_median_ms"] = percentile(playerLate, 0.5);
        state.counters["mpv_answer_p99_ms"] = percentile(playerLate, 0.99);
    }
}
// Arg 0: a tick every 15 ms by the loop; 1: the sync timer's own pace (as
// the desk runs it: twice a second until the music plays, then 15 ms).
BENCHMARK(BM_EventLatenessMpv)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
