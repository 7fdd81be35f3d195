// SPDX-License-Identifier: Apache-2.0
// A desk on the program's scheduler with a real mpv (no sound, its own
// network namespace) playing a drum track written here, and a player on
// one beat a step. It records when each step is seen, as the remote
// listener sees it (a precise timer a millisecond after the step is due),
// and what mpv itself says its position is, so each step can be set
// against the track's true beats (the kicks, on whole beats from 0).
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "DrumTrack.h"
#include "desk/Desk.h"
#include "events/MpvSession.h"
#include "events/MpvTruth.h"
#include "platform/ScriptedDialogs.h"
#include "program/QtScheduler.h"

namespace tolmara::testing {

class MpvBeatRig {
public:
    struct Step {
        double atMs;   // when it was seen, on the scheduler's clock
        int part;      // the stretch of play it fell in
    };
    struct Truth {
        double atMs;   // on the scheduler's clock
        double positionMs;
        int part;
    };

    MpvBeatRig(double bpm, double seconds) : bpm_(bpm) {
        track_ = session_.folder() + "/drums.wav";
        written_ = writeWav(track_, drumTrack(bpm, seconds));
        sinceStart_.start();
        schedulerAtStart_ = scheduler_.nowMs();
    }
    ~MpvBeatRig() {
        desk_.reset();
        session_.killPlayer();
    }

    // RUN, CONNECT!, the track played and analysed, and player 2 on one
    // beat a step once the track leads the clock. False when something
    // is missing (a message says what).
    bool start(std::string& why) {
        if (!written_) return why = "the track could not be written", false;
        if (!session_.startAndConnect()) return why = "mpv did not start", false;
        desk_ = std::make_unique<Desk>(dialogs_, scheduler_, sink_, nullptr, &session_.player);
        desk_->start();
        {
            HandlerGate::Scope handler;
            desk_->events().connectButton.click();
            session_.player.appendFile(track_);
        }
        if (!waitFor([&] { return session_.player.playStatus() == 1; }, 10000)) return why = "mpv does not play", false;
        // The analysis gives way to everything else: on a busy machine it
        // may take a while.
        waitFor([&] { return desk_->trackBeat().state != TrackBeatReading::State::None &&
                             desk_->trackBeat().state != TrackBeatReading::State::Analysing; }, 120000);
        if (!waitFor([&] { return desk_->beatClock().source() == BeatSource::Track; }, 5000))
            return why = "the track does not lead the clock", false;
        {
            HandlerGate::Scope handler;
            ShowState& s = desk_->state();
            for (int step = 1; step <= 4; ++step)
                for (int ch = 0; ch < kChannels; ++ch) s.chaseLevel(2, 1, step, ch) = 60 * step;
            s.stepCount(2, 1) = 4;
            PlaybackDesk& p = desk_->playdesk();
            p.players[1].chaserButtons[0].setBack(colours::mainDeskBack);
            p.players[1].chaserButtons[0].click();
            p.setBeatMode(1, 2);
        }
        return true;
    }

    // Lets the desk run for ms, noting every step and, every 200 ms, mpv's
    // own position.
    void record(int ms) {
        PlaybackDesk& p = desk_->playdesk();
        int last = desk_->state().players[1].step;
        double due = p.nextBeatStepMs();
        QTimer observer;
        observer.setSingleShot(true);
        observer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&observer, &QTimer::timeout, [&] {
            HandlerGate::observe();
            const double t = now();
            if (desk_->state().players[1].step != last) {
                last = desk_->state().players[1].step;
                steps.push_back({t, part_});
            }
            due = p.nextBeatStepMs();
            observer.start(due < 0 ? 50 : std::max(0, static_cast<int>(due - t) + 1));
        });
        observer.start(0);
        QTimer asker;
        asker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&asker, &QTimer::timeout, [&] { askTruth(); });
        asker.start(200);
        const double until = now() + ms;
        while (now() < until) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }

    // The player's transport, as the events area drives it (its PLAY
    // button also turns the playback desk off, so the player is used).
    template <typename F>
    void press(F f) {
        HandlerGate::Scope handler;
        f(desk_->musicPlayer());
        ++part_;
    }

    // Each step's distance from the nearest true beat, in ms: negative for
    // a step before its beat. Where the
    // music was when the step came is taken from mpv's own answers in the
    // same stretch of play within a few seconds of the step (mpv may fall
    // behind the clock for a moment on a busy machine; the music is where
    // mpv is): mpv moves its position on in steps, so an answer can only be
    // behind, never ahead, and a stale one makes the start look later. The
    // freshest answers give the earliest starts: the tenth of them nearest
    // the earliest is taken (one odd answer aside).
    std::vector<double> errors(double windowMs = 3000.0) const {
        std::vector<double> out;
        const double period = 60000.0 / bpm_;
        for (const Step& s : steps) {
            std::vector<double> starts;
            for (const Truth& t : truths)
                if (t.part == s.part && t.positionMs > 0 && std::fabs(t.atMs - s.atMs) <= windowMs)
                    starts.push_back(t.atMs - t.positionMs);
            if (starts.size() < 3) continue;
            std::sort(starts.begin(), starts.end());
            const double start = starts[starts.size() / 10];
            const double x = std::fmod(s.atMs - start, period);
            const double off = x < 0 ? x + period : x;
            out.push_back(off <= period / 2 ? off : off - period);
        }
        return out;
    }

    static double percentile(std::vector<double> v, double p) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        const auto i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
        return v[std::min(i, v.size() - 1)];
    }

    Desk& desk() { return *desk_; }
    MpvSession& session() { return session_; }
    std::vector<Step> steps;
    std::vector<Truth> truths;

private:
    // The scheduler's clock to the microsecond.
    double now() const {
        return static_cast<double>(schedulerAtStart_) + static_cast<double>(sinceStart_.nsecsElapsed()) / 1e6;
    }
    void askTruth() {
        if (!truth_) truth_ = std::make_unique<MpvTruth>(session_.player.socketPath());
        const nlohmann::json playing = truth_->get("pause");
        if (!playing.is_boolean() || playing.get<bool>()) return;
        const double sent = now();
        const double position = truth_->timePosMs();
        const double back = now();
        // An answer that took long says little about when it was true.
        if (position >= 0 && back - sent < 5.0) truths.push_back({(sent + back) / 2.0, position, part_});
    }
    template <typename P>
    static bool waitFor(P pred, int limitMs) {
        QElapsedTimer t;
        t.start();
        while (!pred()) {
            if (t.elapsed() > limitMs) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

    double bpm_;
    MpvSession session_;
    std::string track_;
    bool written_ = false;
    ScriptedDialogs dialogs_;
    QtScheduler scheduler_;
    class NoFrames : public FrameSink {
    public:
        void submit(const FrameJob&) override {}
    } sink_;
    std::unique_ptr<Desk> desk_;
    std::unique_ptr<MpvTruth> truth_;
    QElapsedTimer sinceStart_;
    long long schedulerAtStart_ = 0;
    int part_ = 0;
};

}  // namespace tolmara::testing
