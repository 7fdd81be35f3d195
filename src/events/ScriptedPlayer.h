// SPDX-License-Identifier: Apache-2.0
// A music player for tests: a playlist of track lengths played on the
// scheduler's clock, so positions follow virtual time exactly. Records every
// command it is given.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "events/MusicPlayer.h"
#include "platform/Timer.h"

namespace tolmara {

class ScriptedPlayer : public MusicPlayer {
public:
    explicit ScriptedPlayer(const Scheduler& clock) : clock_(clock) {}

    std::string name() const override { return "mpv"; }
    bool connect() override;
    bool found() const override { return found_; }
    bool start() override;

    void play() override;
    void pause() override;
    void stop() override;
    void previous() override;
    void next() override;
    void back5s() override;
    void forward5s() override;
    void appendFile(const std::string& path) override;

    int playStatus() override;
    long long songPositionMs() override;
    void jumpTo(long long ms) override;
    void selectEntry(int index) override;
    int playlistLength() override;
    int playlistPosition() override;
    std::vector<std::string> playlistFiles() const override { return found_ && running ? files : std::vector<std::string>{}; }
    std::uint64_t playlistRevision() const override {
        std::string all;
        for (const auto& f : files) all += f + '\n';
        return std::hash<std::string>{}(all);
    }

    // Test controls.
    bool running = true;           // a player is there to be found
    bool startSucceeds = true;     // RUN finds the program
    std::vector<long long> tracks{600000, 600000, 600000};  // lengths in ms
    std::vector<std::string> log;  // commands and settings, in order
    // The tracks' files, where a test gives them (appendFile adds one).
    std::vector<std::string> files;
    // Puts the player at a track and position at once (a jump the desk did
    // not ask for).
    void cue(int index, long long ms);
    // The player goes away; the desk's handle goes stale.
    void quit() {
        running = false;
        news();
    }
    bool isPlaying() const { return running && playing_; }

private:
    long long now() const { return clock_.nowMs(); }
    // Moves the anchor to now, following track ends.
    void settle();
    void setPos(long long ms);
    // Tells the desk, as a player that reports its changes unasked does.
    void news() {
        if (onNews) onNews();
    }

    const Scheduler& clock_;
    bool found_ = false;
    bool playing_ = false;
    int index_ = 0;
    long long anchorPos_ = 0;
    long long anchorTime_ = 0;
};

}  // namespace tolmara
