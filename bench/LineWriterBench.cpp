// SPDX-License-Identifier: Apache-2.0
// The cost of putting one frame on the line, and of handing a frame to the
// line writer from the event thread.
#include <benchmark/benchmark.h>

#include "core/LineWriter.h"
#include "core/PortOutput.h"
#include "core/VirtualInterface.h"

namespace tolmara {
namespace {

FrameJob defaultJob() {
    FrameJob job;
    for (size_t s = 0; s < job.frame.size(); ++s) job.frame[s] = static_cast<std::uint8_t>(s);
    job.frame[256] = 0;
    return job;  // 257 slots, waits 50/20/20
}

// One 257-slot frame with the default waits spun for real: the time a frame
// holds the line, and so the highest frame rate those waits allow.
void BM_LineWriter_Frame257(benchmark::State& state) {
    VirtualInterface vi;  // spins its waits
    const FrameJob job = defaultJob();
    for (auto _ : state) {
        sendFrame(vi, job);
    }
    benchmark::DoNotOptimize(vi.framesDecoded());
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
    state.counters["slots_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 257,
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LineWriter_Frame257)->UseRealTime();

// The event thread's side of the hand-over while the writer is busy sending
// (a fixed output: those frames always go through the writer thread).
void BM_LineWriter_Submit(benchmark::State& state) {
    VirtualInterface line;
    LineWriter writer(nullptr, &line);
    FrameJob job = defaultJob();
    for (auto _ : state) {
        job.frame[0] = static_cast<std::uint8_t>(job.frame[0] + 1);
        writer.submit(job);
    }
    writer.flush();
    state.counters["frames_written"] = static_cast<double>(writer.framesWritten());
}
BENCHMARK(BM_LineWriter_Submit);

// The event thread's cost of a frame for the virtual interface once the
// writer is idle: the frame is decoded, waits spun, on the submitting thread.
void BM_LineWriter_SubmitInline(benchmark::State& state) {
    LineWriter writer(nullptr);
    writer.setRoute({OutputRoute::Kind::Virtual, 1});
    FrameJob job = defaultJob();
    writer.submit(job);
    writer.flush();
    for (auto _ : state) {
        job.frame[0] = static_cast<std::uint8_t>(job.frame[0] + 1);
        writer.submit(job);
    }
    state.counters["inline_share"] = static_cast<double>(writer.framesWrittenInline()) /
                                     static_cast<double>(writer.framesWritten());
}
BENCHMARK(BM_LineWriter_SubmitInline);

}  // namespace
}  // namespace tolmara
