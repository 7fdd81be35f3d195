// SPDX-License-Identifier: Apache-2.0
// The beat-locked players measured:
//  - drift: ten minutes at 128 Bpm on virtual time, steps counted against
//    the 1280 beats (goal: 0 steps off);
//  - analysis: the processor time aubio's beat tracker takes for a minute
//    of a 44.1 kHz drum track;
//  - step error on the real clock: a player on 1 beat a step, the desk on
//    the program's scheduler, and an observer that wakes for each step as
//    the remote listener does; each step's time against its true beat
//    (median, p99, max; goal 5 / 15 ms);
//  - the same with a real mpv (no sound, its own network namespace)
//    playing a drum track, the track's analysed beats leading the clock:
//    each step against the track's true beats as mpv's own position places
//    them (median, p99, max; goal 5 / 15 ms over five minutes);
//  - analysis of a file: processor time per minute of a 44.1 kHz WAV.
// Usage: beat_bench [seconds of the real-clock run, default 60]
//                   [seconds of the mpv run, default 300; 0 leaves it out]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <random>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "MpvBeatRig.h"
#include "TempFolder.h"
#include "core/TrackTempo.h"
#include "desk/Desk.h"
#include "platform/ScriptedDialogs.h"
#include "platform/VirtualScheduler.h"
#include "program/QtScheduler.h"

using namespace tolmara;

namespace {

class NoFrames : public FrameSink {
public:
    void submit(const FrameJob&) override {}
};

void programChaser(Desk& desk) {
    ShowState& s = desk.state();
    for (int step = 1; step <= 4; ++step)
        for (int ch = 0; ch < kChannels; ++ch) s.chaseLevel(2, 1, step, ch) = 60 * step;
    s.stepCount(2, 1) = 4;
    PlaybackDesk& p = desk.playdesk();
    p.players[1].chaserButtons[0].setBack(colours::mainDeskBack);
    p.players[1].chaserButtons[0].click();
}

void drift() {
    ScriptedDialogs dialogs;
    VirtualScheduler scheduler;
    NoFrames sink;
    Desk desk(dialogs, scheduler, sink);
    desk.start();
    scheduler.advance(5);
    programChaser(desk);
    const double origin = static_cast<double>(scheduler.nowMs()) + 1.0;
    desk.beatClock().follow(BeatSource::Track, 128.0, origin, 1.0);
    desk.beatClockChanged();
    desk.playdesk().setBeatMode(1, 2);
    long long steps = 0;
    int last = desk.state().players[1].step;
    double worst = 0.0;
    for (int t = 0; t < 600000; t += 5) {
        scheduler.advance(5);
        if (desk.state().players[1].step == last) continue;
        last = desk.state().players[1].step;
        const double due = origin + 468.75 * static_cast<double>(steps);
        worst = std::max(worst, static_cast<double>(scheduler.nowMs()) - due);
        ++steps;
    }
    std::printf("drift, 10 min at 128 Bpm (virtual time): %lld steps for 1280 beats (%+lld), latest step %.2f ms after its beat\n",
                steps, steps - 1280, worst);
}

void analysisTime() {
    constexpr int kRate = 44100;
    std::vector<float> s(static_cast<size_t>(60 * kRate));
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const double beat = 60.0 / 128.0;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double in = std::fmod(t, beat);
        double v = 0.02 * noise(rng);
        if (in < 0.15) v += 0.8 * std::exp(-in * 30.0) * std::sin(2.0 * M_PI * 60.0 * in);
        if (std::fmod(t, beat / 2.0) < 0.03) v += 0.2 * noise(rng);
        s[i] = static_cast<float>(v);
    }
    const std::clock_t start = std::clock();
    const TrackTempo found = analyseTempo(s.data(), s.size(), kRate);
    const double cpuMs = 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    std::printf("analysis: %.0f ms of processor time per minute of 44.1 kHz audio (found %.2f Bpm, confidence %.2f)\n",
                cpuMs, found.bpm, found.confidence);
}

void fileAnalysisTime() {
    tolmara::testing::TempFolder dir;
    const std::string path = dir.path("drums.wav");
    tolmara::testing::writeWav(path, tolmara::testing::drumTrack(128.0, 60.0));
    const std::clock_t start = std::clock();
    const FileTempo found = analyseFile(path, {});
    const double cpuMs = 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    // The track's kicks fall on whole beats from 0: where the grid found puts them.
    const double period = found.tempo.bpm > 0 ? 60000.0 / found.tempo.bpm : 1.0;
    double grid = std::fmod(found.tempo.firstBeatMs, period);
    if (grid > period / 2) grid -= period;
    std::printf("file analysis: %.0f ms of processor time per minute of a 44.1 kHz WAV (found %.3f Bpm, confidence %.2f, "
                "the grid %+.2f ms from the kicks)\n",
                cpuMs * 60.0 / found.seconds, found.tempo.bpm, found.tempo.confidence, grid);
}

void mpvStepError(int seconds) {
    using tolmara::testing::MpvBeatRig;
    if (!tolmara::testing::mpvInstalled()) {
        std::printf("step error with mpv: mpv is not installed\n");
        return;
    }
    MpvBeatRig rig(128.0, seconds + 30.0);
    std::string why;
    if (!rig.start(why)) {
        std::printf("step error with mpv: %s\n", why.c_str());
        return;
    }
    rig.record(seconds * 1000);
    const std::vector<double> early = rig.errors();
    std::vector<double> e;
    for (double x : early) e.push_back(std::fabs(x));
    // How far mpv's own clock wandered from the desk's over the run: the
    // music's start as each of its positions gives it, its spread.
    std::vector<double> starts;
    const auto truths = rig.truths();
    for (const auto& t : truths) starts.push_back(t.atMs - t.positionMs);
    std::sort(starts.begin(), starts.end());
    if (!starts.empty())
        std::printf("mpv's position against the desk's clock: the music's start spreads %.1f ms (p10 to p90 %.1f ms)\n",
                    starts.back() - starts.front(), starts[starts.size() * 9 / 10] - starts[starts.size() / 10]);
    std::printf("step error with mpv, %d s of a 128 Bpm drum track: %zu steps, median %.2f ms, p95 %.2f ms, p99 %.2f ms, max %.2f ms (%zu positions from mpv)\n",
                seconds, e.size(), MpvBeatRig::percentile(e, 0.5), MpvBeatRig::percentile(e, 0.95),
                MpvBeatRig::percentile(e, 0.99), MpvBeatRig::percentile(e, 1.0), truths.size());
    // Late steps are the desk's (or the observer's) wake-ups; steps both
    // early and late are where the desk places the music.
    std::printf("  signed (negative: before the beat): p1 %.2f ms, median %.2f ms, p99 %.2f ms\n",
                MpvBeatRig::percentile(early, 0.01), MpvBeatRig::percentile(early, 0.5), MpvBeatRig::percentile(early, 0.99));
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    const int mpvSeconds = argc > 2 ? std::max(0, std::atoi(argv[2])) : 300;
    drift();
    analysisTime();
    fileAnalysisTime();
    if (mpvSeconds > 0) mpvStepError(mpvSeconds);

    ScriptedDialogs dialogs;
    QtScheduler scheduler;
    NoFrames sink;
    Desk desk(dialogs, scheduler, sink);
    desk.start();
    {
        HandlerGate::Scope handler;
        programChaser(desk);
        desk.beatClock().follow(BeatSource::Track, 128.0, static_cast<double>(scheduler.nowMs()) + 200.0, 1.0);
        desk.beatClockChanged();
        desk.playdesk().setBeatMode(1, 2);
    }
    PlaybackDesk& p = desk.playdesk();
    std::vector<double> errors;
    int last = desk.state().players[1].step;
    double due = p.nextBeatStepMs();
    QTimer observer;
    observer.setSingleShot(true);
    observer.setTimerType(Qt::PreciseTimer);
    QElapsedTimer sinceStart;
    sinceStart.start();
    const qint64 schedulerAtStart = scheduler.nowMs();
    QObject::connect(&observer, &QTimer::timeout, [&] {
        HandlerGate::observe();
        // The scheduler's clock to the nanosecond: its start plus our own.
        const double now = static_cast<double>(schedulerAtStart) + static_cast<double>(sinceStart.nsecsElapsed()) / 1e6;
        if (desk.state().players[1].step != last) {
            last = desk.state().players[1].step;
            errors.push_back(now - due);
            due = p.nextBeatStepMs();
        }
        observer.start(std::max(0, static_cast<int>(due - now) + 1));
    });
    observer.start(std::max(0, static_cast<int>(due - static_cast<double>(scheduler.nowMs())) + 1));
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    const double beats = seconds * 128.0 / 60.0;
    std::printf("step error, %d s at 128 Bpm on the real clock, %zu steps (%.0f beats): median %.2f ms, p99 %.2f ms, max %.2f ms\n",
                seconds, errors.size(), beats, percentile(errors, 0.5), percentile(errors, 0.99), percentile(errors, 1.0));
    return 0;
}
