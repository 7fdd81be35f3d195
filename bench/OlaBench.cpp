// SPDX-License-Identifier: Apache-2.0
// DMX out through OLA, against a private olad (a network namespace of the
// benchmark's own, loopback only, every plugin disabled):
// - BM_OlaSend_Frame256: one 256-channel frame handed to olad, on the
//   thread that sends (the line writer's role);
// - BM_TransmitFrame_EventThread_Ola: the event thread's cost per
//   transmitter tick with OLA chosen (compare BM_TransmitFrame_EventThread);
// - BM_OlaEndToEnd: 1000 frames at the fastest transmitter interval (10 ms)
//   through the line writer to a libola client: frames received out of
//   frames sent, and the p99 of the interval between frames received.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/LineWriter.h"
#include "OlaTestRig.h"
#include "desk/Desk.h"
#include "program/LineDesk.h"
#include "platform/ScriptedDialogs.h"
#include "platform/VirtualScheduler.h"

using namespace tolmara;

namespace {

// One private daemon for every OLA benchmark of this run.
PrivateOlad* privateDaemon(benchmark::State& st) {
    static std::unique_ptr<PrivateOlad> daemon;
    static std::string whyNot;
    if (!daemon && whyNot.empty()) {
        whyNot = olaSupportBuiltIn() ? enterPrivateNetwork() : "built without libola";
        if (whyNot.empty()) daemon = PrivateOlad::start(whyNot);
    }
    if (!daemon) st.SkipWithError(("no private olad: " + whyNot).c_str());
    return daemon.get();
}

void BM_OlaSend_Frame256(benchmark::State& st) {
    if (!privateDaemon(st)) return;
    std::string error;
    auto link = systemOlaLinks()();
    if (!link->connect(error)) {
        st.SkipWithError(error.c_str());
        return;
    }
    std::vector<std::uint8_t> frame(256);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i);
    std::int64_t dropped = 0;
    for (auto _ : st) {
        frame[0] = static_cast<std::uint8_t>(frame[0] + 1);
        if (!link->send(1, frame.data(), frame.size(), kDefaultOlaPriority)) {
            // olad fell behind and the socket filled: connect again.
            ++dropped;
            st.PauseTiming();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            link->connect(error);
            st.ResumeTiming();
        }
    }
    st.counters["links_dropped"] = static_cast<double>(dropped);
}
BENCHMARK(BM_OlaSend_Frame256);

void BM_TransmitFrame_EventThread_Ola(benchmark::State& st) {
    if (!privateDaemon(st)) return;
    ScriptedDialogs dialogs;
    VirtualScheduler scheduler;
    LineDesk line({.dialogs = dialogs, .scheduler = scheduler});
    LineWriter& writer = line.writer();
    writer.setRoute({OutputRoute::Kind::Ola, 1});
    Desk& desk = line.desk();
    desk.start();
    for (int ch = 0; ch < kChannels; ++ch) desk.mainDesk().setChannelLevel(ch, ch * 4);
    for (auto _ : st) desk.mainDesk().transmitFrame();
    writer.flush();
    st.counters["frames_to_ola"] = static_cast<double>(writer.olaFramesSent());
    st.counters["frames_on_line"] = static_cast<double>(writer.framesWritten());
}
BENCHMARK(BM_TransmitFrame_EventThread_Ola);

double percentile(std::vector<double> v, int p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * static_cast<size_t>(p) / 100)];
}

void BM_OlaEndToEnd(benchmark::State& st) {
    PrivateOlad* daemon = privateDaemon(st);
    if (!daemon) return;
    constexpr int kFrames = 1000;
    constexpr auto kInterval = std::chrono::milliseconds(10);
    for (auto _ : st) {
        std::string whyNot;
        auto listener = OlaUniverseListener::start(2, whyNot);
        if (!listener) {
            st.SkipWithError(whyNot.c_str());
            return;
        }
        LineWriter writer;
        writer.setRoute({OutputRoute::Kind::Ola, 2});
        FrameJob job;
        job.lastSlot = 256;
        // Connect before the clock starts, as a running desk would be.
        writer.submit(job);
        writer.flush();
        listener->waitFor(1, std::chrono::seconds(2));
        listener->clear();
        const std::uint64_t sentBefore = writer.olaFramesSent();
        auto next = std::chrono::steady_clock::now();
        std::vector<double> sendGaps;
        auto lastSend = next;
        for (int n = 0; n < kFrames; ++n) {
            next += kInterval;
            std::this_thread::sleep_until(next);
            const auto now = std::chrono::steady_clock::now();
            if (n > 0) sendGaps.push_back(std::chrono::duration<double, std::milli>(now - lastSend).count());
            lastSend = now;
            // Slots 0..255 are the universe's channels 1..256; slot 256 stays 0.
            for (size_t s = 0; s < 256; ++s) job.frame[s] = static_cast<std::uint8_t>(n + s);
            writer.submit(job);
        }
        writer.flush();
        listener->waitFor(kFrames, std::chrono::seconds(2));
        const auto frames = listener->frames();
        std::vector<double> gaps;
        for (size_t i = 1; i < frames.size(); ++i) {
            gaps.push_back(std::chrono::duration<double, std::milli>(frames[i].at - frames[i - 1].at).count());
        }
        const double p99 = percentile(gaps, 99);
        // The sender's own pacing, to tell the clock's jitter from olad's.
        st.counters["send_p99_interval_ms"] = percentile(sendGaps, 99);
        st.counters["p50_interval_ms"] = percentile(gaps, 50);
        st.counters["frames_sent"] = kFrames;
        st.counters["frames_to_olad"] = static_cast<double>(writer.olaFramesSent() - sentBefore);
        st.counters["frames_received"] = static_cast<double>(frames.size());
        st.counters["p99_interval_ms"] = p99;
        st.counters["max_interval_ms"] = percentile(gaps, 100);
    }
}
BENCHMARK(BM_OlaEndToEnd)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
