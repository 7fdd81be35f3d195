// SPDX-License-Identifier: Apache-2.0
// Costs on the event thread: the mix, the hand-off of a frame, a runner
// tick and a playback submaster fader move.
#include <benchmark/benchmark.h>

#include <memory>

#include "BenchSink.h"
#include "desk/Desk.h"
#include "program/LineDesk.h"
#include "platform/ScriptedDialogs.h"
#include "platform/VirtualScheduler.h"

using namespace tolmara;

namespace {

// A started desk with the monitor enabled and the output monitor shown;
// on the real line writer (as the program assembles it) when asked.
struct BenchDesk {
    ScriptedDialogs dialogs;
    VirtualScheduler scheduler;
    bench::NullSink sink;
    std::unique_ptr<LineDesk> line;
    std::unique_ptr<Desk> ownDesk;
    Desk* desk = nullptr;
    explicit BenchDesk(bool onTheLine = false) {
        if (onTheLine) {
            line = std::make_unique<LineDesk>(LineDesk::Parts{.dialogs = dialogs, .scheduler = scheduler});
            desk = &line->desk();
        } else {
            ownDesk = std::make_unique<Desk>(dialogs, scheduler, sink);
            desk = ownDesk.get();
        }
        desk->start();
        desk->mainDesk().realOutButton.click();
        for (int ch = 0; ch < kChannels; ++ch) desk->mainDesk().setChannelLevel(ch, ch * 4);
        desk->mainDesk().mix();
        desk->mainDesk().refreshIndicators();
    }
};

// A mix with the refresh of its indicators, as a fader handler runs them.
void BM_Mix_Unchanged(benchmark::State& st) {
    BenchDesk b;
    auto& m = b.desk->mainDesk();
    for (auto _ : st) {
        m.mix();
        m.refreshIndicators();
    }
}
BENCHMARK(BM_Mix_Unchanged);

void BM_Mix_AllChanged(benchmark::State& st) {
    BenchDesk b;
    auto& m = b.desk->mainDesk();
    // Two looks with every channel different: every band, lamp, cell caption
    // and cell colour changes on every mix.
    int flip = 0;
    for (auto _ : st) {
        st.PauseTiming();
        flip ^= 1;
        for (int ch = 0; ch < kChannels; ++ch) m.channelFaders[static_cast<size_t>(ch)].setValue(flip ? 10 + ch : 100 + ch);
        st.ResumeTiming();
        m.mix();
        m.refreshIndicators();
    }
}
BENCHMARK(BM_Mix_AllChanged);

void BM_TransmitFrame_EventThread(benchmark::State& st) {
    // The real line writer on its own thread, sending to the virtual interface.
    BenchDesk b(true);
    for (auto _ : st) b.desk->mainDesk().transmitFrame();
    st.counters["frames_on_line"] = static_cast<double>(b.line->writer().framesWritten());
}
BENCHMARK(BM_TransmitFrame_EventThread);

void BM_RunnerTick(benchmark::State& st) {
    BenchDesk b;
    auto& m = b.desk->mainDesk();
    auto& s = b.desk->state();
    for (int step = 1; step <= 8; ++step)
        for (int ch = 0; ch < kChannels; ++ch) s.chaseLevel(1, 1, step, ch) = (step * 31 + ch) % 256;
    s.stepCount(1, 1) = 8;
    m.chaserUpButton.click();
    m.chaserDownButton.click();
    m.playPauseButton.click();
    for (auto _ : st) m.stepTimer.onTick();
}
BENCHMARK(BM_RunnerTick);

void BM_SubmasterFader(benchmark::State& st) {
    BenchDesk b;
    auto& s = b.desk->state();
    for (int sub = 0; sub < kSubmasters; ++sub)
        for (int ch = 0; ch < kChannels; ++ch) s.submasterLevel(sub, ch) = (sub * 17 + ch * 3) % 256;
    auto& fader = b.desk->playdesk().submasterFaders[3];
    int p = 0;
    for (auto _ : st) {
        p = (p + 1) % 256;
        fader.dragTo(p);  // a drag: refreshSubmasterLevel + refreshSubmasterOutput
    }
}
BENCHMARK(BM_SubmasterFader);

}  // namespace
