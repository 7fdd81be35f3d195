// SPDX-License-Identifier: Apache-2.0
// The undo history's costs on the event thread: the check after every
// handler (with and without a change to keep), undo and redo of a
// programmed step and of a whole show load, and the memory a step keeps.
#include <benchmark/benchmark.h>

#include <memory>

#include "BenchSink.h"
#include "desk/Desk.h"
#include "platform/ScriptedDialogs.h"
#include "platform/Timer.h"
#include "platform/VirtualScheduler.h"

using namespace tolmara;

namespace {

struct UndoDesk {
    ScriptedDialogs dialogs;
    VirtualScheduler scheduler;
    bench::NullSink sink;
    Desk desk{dialogs, scheduler, sink};
    UndoDesk() {
        desk.start();
        // A show of some size: 16 chasers of 16 steps, names, 200 events.
        for (int c = 1; c <= 16; ++c) {
            desk.state().stepCount(1, c) = 16;
            for (int s = 1; s <= 16; ++s) {
                for (int ch = 0; ch < kChannels; ++ch) desk.state().chaseLevel(1, c, s, ch) = (c * 7 + s * 13 + ch) % 256;
            }
        }
        for (int i = 0; i < 200; ++i) desk.events().addEvent(10000000 + 250LL * i, i % 100);
        desk.startUndoHistoryHere();
    }
    void faders(int level) {
        for (int ch = 0; ch < kChannels; ++ch) desk.mainDesk().setChannelLevel(ch, (level + ch) % 256);
    }
};

// A handler that changes nothing of the content (a fader move): the check
// every input handler pays.
void BM_UndoCheck_NoChange(benchmark::State& st) {
    UndoDesk b;
    for (auto _ : st) b.desk.takeUndoStep();
}
BENCHMARK(BM_UndoCheck_NoChange)->Unit(benchmark::kMicrosecond);

// PROG of one step, and the step it makes (the check, the diff and its
// keeping), per handler.
void BM_UndoStep_Prog(benchmark::State& st) {
    UndoDesk b;
    int level = 0;
    for (auto _ : st) {
        st.PauseTiming();
        b.faders(++level);
        b.desk.mainDesk().progButton.click();
        st.ResumeTiming();
        b.desk.takeUndoStep();
    }
    const UndoHistory& h = b.desk.undoHistory();
    st.counters["bytes_per_step"] =
        static_cast<double>(h.stepBytes()) / static_cast<double>(h.stepCount() ? h.stepCount() : 1);
    st.counters["steps_kept"] = static_cast<double>(h.stepCount());
}
BENCHMARK(BM_UndoStep_Prog)->Unit(benchmark::kMicrosecond);

// A submaster name typed (a text change among the names).
void BM_UndoStep_Name(benchmark::State& st) {
    UndoDesk b;
    int n = 0;
    for (auto _ : st) {
        st.PauseTiming();
        b.desk.playdesk().submasterNames[3].setText("Wash " + std::to_string(++n));
        st.ResumeTiming();
        b.desk.takeUndoStep();
    }
}
BENCHMARK(BM_UndoStep_Name)->Unit(benchmark::kMicrosecond);

// Undo then redo of one programmed step, each as the desk does it (the
// content taken over, marks and read-outs refreshed).
void BM_UndoRedo_Prog(benchmark::State& st) {
    UndoDesk b;
    b.faders(200);
    b.desk.mainDesk().progButton.click();
    b.desk.takeUndoStep();
    for (auto _ : st) {
        b.desk.undo();
        b.desk.redo();
    }
    st.counters["per_undo_or_redo_us"] =
        benchmark::Counter(static_cast<double>(st.iterations()) * 2, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UndoRedo_Prog)->Unit(benchmark::kMicrosecond);

// Undo then redo of a change as large as a show load: every level of four
// banks of sixteen chasers of 64 steps, every name and the events.
void BM_UndoRedo_WholeShow(benchmark::State& st) {
    UndoDesk b;
    ShowState& s = b.desk.state();
    for (int bank = 1; bank <= 4; ++bank) {
        for (int c = 1; c <= 16; ++c) {
            s.stepCount(bank, c) = 64;
            for (int step = 1; step <= 64; ++step) {
                for (int ch = 0; ch < kChannels; ++ch) s.chaseLevel(bank, c, step, ch) = (bank + c + step + ch) % 255 + 1;
            }
            b.desk.playdesk().players[static_cast<size_t>(bank - 1)].chaserButtons[static_cast<size_t>(c - 1)].setCaption("X");
        }
    }
    b.desk.events().clearEvents();
    b.desk.takeUndoStep();
    for (auto _ : st) {
        b.desk.undo();
        b.desk.redo();
    }
    const UndoHistory& h = b.desk.undoHistory();
    st.counters["step_bytes"] = static_cast<double>(h.stepBytes());
    st.counters["per_undo_or_redo_us"] =
        benchmark::Counter(static_cast<double>(st.iterations()) * 2, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UndoRedo_WholeShow)->Unit(benchmark::kMillisecond);

}  // namespace
