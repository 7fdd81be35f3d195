// SPDX-License-Identifier: Apache-2.0
// A desk on the program's scheduler with a real mpv (no sound, its own
// network namespace) playing a drum track written here, and a player on
// one beat a step. It records when each step is seen, as the remote
// listener sees it (a precise timer a millisecond after the step is due),
// and what mpv itself says its position is, so each step can be set
// against the track's true beats (the kicks, on whole beats from 0).
//
// mpv's position is taken from a connection of the rig's own that watches
// it: mpv sends each new position the moment it moves it on, and a thread
// notes when it came. (A position asked for may be one of mpv's update
// periods, 50 to 100 ms, old by the time it is answered.)
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "DrumTrack.h"
#include "QtWait.h"
#include "desk/Desk.h"
#include "events/MpvSession.h"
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
        steadyAtStart_ = std::chrono::steady_clock::now();
        schedulerAtStart_ = scheduler_.nowMs();
    }
    ~MpvBeatRig() {
        stopWatching();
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

    // Lets the desk run for ms, noting every step; mpv's own position is
    // noted as it moves.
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
        startWatching();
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
    // a step before its beat. Where the music was when the step came is
    // taken from mpv's positions in the same stretch of play within a few
    // seconds of the step: the median of the music's start they give.
    std::vector<double> errors(double windowMs = 3000.0) const {
        std::vector<double> out;
        const double period = 60000.0 / bpm_;
        const std::vector<Truth> all = truths();
        for (const Step& s : steps) {
            std::vector<double> starts;
            for (const Truth& t : all)
                if (t.part == s.part && t.positionMs > 0 && std::fabs(t.atMs - s.atMs) <= windowMs)
                    starts.push_back(t.atMs - t.positionMs);
            if (starts.size() < 3) continue;
            std::sort(starts.begin(), starts.end());
            const double start = starts[starts.size() / 2];
            const double x = std::fmod(s.atMs - start, period);
            const double off = x < 0 ? x + period : x;
            out.push_back(off <= period / 2 ? off : off - period);
        }
        return out;
    }

    // mpv's positions while it played, as they came.
    std::vector<Truth> truths() const {
        std::lock_guard<std::mutex> lock(truthMutex_);
        return truths_;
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

private:
    // The scheduler's clock to the microsecond.
    double now() const {
        return static_cast<double>(schedulerAtStart_) + static_cast<double>(sinceStart_.nsecsElapsed()) / 1e6;
    }
    // A thread reads mpv's position and pause as mpv sends them.
    void startWatching() {
        if (watcher_.joinable()) return;
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, session_.player.socketPath().c_str(), sizeof addr.sun_path - 1);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            if (fd >= 0) close(fd);
            return;
        }
        const std::string ask = R"({"command":["observe_property",1,"pause"]})" "\n"
                                R"({"command":["observe_property",2,"time-pos"]})" "\n";
        if (::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) < 0) {
            close(fd);
            return;
        }
        stop_ = false;
        watcher_ = std::thread([this, fd] {
            std::string buf;
            bool paused = true;
            while (!stop_) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0) continue;
                char b[4096];
                const ssize_t n = recv(fd, b, sizeof b, 0);
                const auto at = std::chrono::steady_clock::now();
                if (n <= 0) break;
                buf.append(b, static_cast<size_t>(n));
                for (size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
                    const auto j = nlohmann::json::parse(buf.substr(0, nl), nullptr, false);
                    buf.erase(0, nl + 1);
                    if (!j.is_object() || j.value("event", std::string()) != "property-change") continue;
                    const auto data = j.value("data", nlohmann::json());
                    if (j.value("id", 0) == 1 && data.is_boolean()) paused = data.get<bool>();
                    if (j.value("id", 0) == 2 && data.is_number() && !paused) {
                        const double atMs = static_cast<double>(schedulerAtStart_) +
                                            std::chrono::duration<double, std::milli>(at - steadyAtStart_).count();
                        std::lock_guard<std::mutex> lock(truthMutex_);
                        truths_.push_back({atMs, data.get<double>() * 1000.0, part_.load()});
                    }
                }
            }
            close(fd);
        });
    }
    void stopWatching() {
        stop_ = true;
        if (watcher_.joinable()) watcher_.join();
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
    QElapsedTimer sinceStart_;
    std::chrono::steady_clock::time_point steadyAtStart_;
    long long schedulerAtStart_ = 0;
    std::atomic<int> part_{0};
    std::thread watcher_;
    std::atomic<bool> stop_{false};
    mutable std::mutex truthMutex_;
    std::vector<Truth> truths_;
};

}  // namespace tolmara::testing
