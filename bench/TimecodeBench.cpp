// SPDX-License-Identifier: Apache-2.0
// Timecode: how late events fire against the timecode's own time, and how
// many frames are lost over ten minutes of MTC and of LTC.
//
// BM_EventLatenessMtc runs in real time (30 s): a thread sends MTC quarter
// frames at 25 fps, each at its exact time on the steady clock, into the
// timecode player as an input does; 120 events, one every 250 ms, fire on
// the program's scheduler. Counters: median and p99 of (when the action
// ran − when the timecode reached the event's time), in ms.
// BM_FramesLostMtc / BM_FramesLostLtc read ten minutes of timecode as fast
// as they can (virtual time; LTC as 48 kHz audio, Arg = SNR in dB, 99 =
// clean) and count the frames that did not come back.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "events/EventsPanel.h"
#include "events/LtcReader.h"
#include "events/MtcReader.h"
#include "events/TimecodePlayer.h"
#include "platform/ScriptedDialogs.h"
#include "program/QtScheduler.h"

using namespace tolmara;

namespace {

double percentileOf(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

class HandInput : public TimecodeInput {
public:
    bool open(TimecodePlayer&, std::string&) override { return true; }
    void close() override {}
};

class StampedActions : public PlaydeskActions {
public:
    void pressChaser(int, int) override {}
    void recallPreset(int p) override { fired.push_back({p, TimecodePlayer::steadyMicros()}); }
    void pressPlayerOff(int) override {}
    void pressChasersOff() override {}
    void pressSubmastersOff() override {}
    void pressPlaydeskOff() override {}
    void pressAuto() override {}
    std::vector<std::pair<int, std::int64_t>> fired;
};

}  // namespace

static void BM_EventLatenessMtc(benchmark::State& state) {
    static int argc = 1;
    static char name[] = "tolmara_bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    for (auto _ : state) {
        TimecodePlayer player("MTC", std::make_unique<HandInput>());
        QtScheduler scheduler;
        StampedActions actions;
        ScriptedDialogs dialogs;
        EventsPanel panel(player, actions, dialogs, scheduler);
        constexpr int kEvents = 120;
        const Timecode from{1, 0, 10, 0, FrameRate::Fps25};
        const std::int64_t fromMs = from.msInHour();
        // Events from 1 s in, every 250 ms; preset i % 32 for event i.
        for (int i = 0; i < kEvents; ++i) panel.addEvent(kTrackSpan + fromMs + 1000 + 250LL * i, 64 + i % 32);
        const int quarters = (1000 + 250 * kEvents + 500) / 10;
        const std::int64_t t0 = TimecodePlayer::steadyMicros() + 200000;
        std::atomic<bool> done{false};
        std::thread sender([&] {
            MtcReader reader;
            for (int k = 0; k < quarters; ++k) {
                const std::int64_t due = t0 + 10000LL * k;
                std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::microseconds(due)));
                std::uint8_t qf[8];
                mtcQuarterFrames(from.plusFrames(2 * (k / 8)), qf);
                const std::uint8_t msg[2] = {0xF1, qf[k % 8]};
                if (auto p = reader.take(msg, 2, due)) player.post(*p);
            }
            done = true;
        });
        while (!done.load()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        sender.join();
        std::vector<double> late;
        // Match each firing to its event by order: event i is due at
        // t0 + (1000 + 250 i) ms.
        for (size_t i = 0; i < actions.fired.size() && i < kEvents; ++i) {
            const std::int64_t due = t0 + (1000 + 250 * static_cast<std::int64_t>(i)) * 1000;
            late.push_back(static_cast<double>(actions.fired[i].second - due) / 1000.0);
        }
        state.counters["events"] = static_cast<double>(kEvents);
        state.counters["fired"] = static_cast<double>(actions.fired.size());
        state.counters["late_median_ms"] = percentileOf(late, 0.5);
        state.counters["late_p99_ms"] = percentileOf(late, 0.99);
        state.counters["late_max_ms"] = late.empty() ? 0 : *std::max_element(late.begin(), late.end());
        state.counters["late_min_ms"] = late.empty() ? 0 : *std::min_element(late.begin(), late.end());
    }
}
BENCHMARK(BM_EventLatenessMtc)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

static void BM_FramesLostMtc(benchmark::State& state) {
    for (auto _ : state) {
        MtcReader reader;
        const Timecode from{1, 0, 0, 0, FrameRate::Fps25};
        constexpr int kFrames = 10 * 60 * 25;
        std::int64_t positions = 0;
        Timecode last{};
        std::int64_t lost = 0;
        bool have = false;
        for (int k = 0; k < kFrames * 4; ++k) {
            std::uint8_t qf[8];
            mtcQuarterFrames(from.plusFrames(2 * (k / 8)), qf);
            const std::uint8_t msg[2] = {0xF1, qf[k % 8]};
            if (auto p = reader.take(msg, 2, 10000LL * k)) {
                ++positions;
                // Each set names the frame two after the last.
                if (have && p->timecode != last.plusFrames(2)) lost += 2;
                last = p->timecode;
                have = true;
            }
        }
        state.counters["frames_sent"] = kFrames;
        state.counters["sets_read"] = static_cast<double>(positions);
        state.counters["frames_lost"] = static_cast<double>(lost + (kFrames - 2 * positions));
    }
}
BENCHMARK(BM_FramesLostMtc)->Iterations(1)->Unit(benchmark::kMillisecond);

static void BM_FramesLostLtc(benchmark::State& state) {
    const double snrDb = static_cast<double>(state.range(0));
    constexpr int kFrames = 10 * 60 * 25;
    const Timecode from{1, 0, 0, 0, FrameRate::Fps25};
    std::vector<float> audio = encodeLtc(from, kFrames, 48000.0);
    if (snrDb < 99) {
        double power = 0;
        for (float v : audio) power += static_cast<double>(v) * v;
        power /= static_cast<double>(audio.size());
        std::mt19937 gen(11);
        std::normal_distribution<double> noise(0.0, std::sqrt(power / std::pow(10.0, snrDb / 10.0)));
        for (float& v : audio) v = static_cast<float>(v + noise(gen));
    }
    for (auto _ : state) {
        LtcReader reader(48000.0);
        std::vector<LtcReader::Frame> got;
        got.reserve(kFrames);
        for (std::size_t at = 0; at < audio.size(); at += 960)
            reader.write(audio.data() + at, std::min<std::size_t>(960, audio.size() - at), got);
        std::int64_t wrong = 0;
        for (const auto& f : got) {
            const auto index = static_cast<std::int64_t>(std::llround(static_cast<double>(f.startSample) / 1920.0));
            if (f.timecode != from.plusFrames(index)) ++wrong;
        }
        state.counters["frames_sent"] = kFrames;
        state.counters["decoded"] = static_cast<double>(reader.decodedFrames());
        state.counters["accepted"] = static_cast<double>(got.size());
        state.counters["frames_lost"] = static_cast<double>(kFrames - static_cast<std::int64_t>(got.size()));
        state.counters["accepted_wrong"] = static_cast<double>(wrong);
    }
}
BENCHMARK(BM_FramesLostLtc)->Arg(99)->Arg(14)->Arg(10)->Arg(6)->Iterations(1)->Unit(benchmark::kSecond);
