// SPDX-License-Identifier: Apache-2.0
#include "events/ScriptedPlayer.h"

#include <algorithm>

namespace tolmara {

// Simulates a playlist without a running thread: the place is an anchor position plus the clock
// time since the anchor was set. Commands and place queries call settle() first, which brings the
// anchor up to now, and only then read or change the state. Commands are logged even when they are
// refused for want of a found, running player. News goes out last, so a listener that queries back
// sees the new state.
bool ScriptedPlayer::connect() {
    log.push_back("connect");
    found_ = running;
    if (found_) news();
    return found_;
}

bool ScriptedPlayer::start() {
    log.push_back("start");
    if (startSucceeds) running = true;
    return startSucceeds;
}

void ScriptedPlayer::settle() {
    const long long t = now();
    if (playing_) {
        anchorPos_ += t - anchorTime_;
        // Carries the surplus over track ends: with 600000 ms tracks, 610000 in entry 0 becomes
        // 10000 in entry 1. Reaching the exact length already counts as the next track.
        while (index_ < static_cast<int>(tracks.size()) && anchorPos_ >= tracks[static_cast<size_t>(index_)]) {
            anchorPos_ -= tracks[static_cast<size_t>(index_)];
            ++index_;
        }
        // Past the last track the player stops at the start of that track, so index_ stays a
        // usable entry.
        if (index_ >= static_cast<int>(tracks.size())) {
            playing_ = false;
            index_ = std::max(0, static_cast<int>(tracks.size()) - 1);
            anchorPos_ = 0;
        }
    }
    // Moves even when not playing, so time spent paused is never added to the position.
    anchorTime_ = t;
}

void ScriptedPlayer::setPos(long long ms) {
    settle();
    anchorPos_ = std::max(0LL, ms);
}

void ScriptedPlayer::play() {
    log.push_back("play");
    if (!found_ || !running || tracks.empty()) return;
    settle();
    playing_ = true;
    news();
}

void ScriptedPlayer::pause() {
    log.push_back("pause");
    if (!found_ || !running) return;
    settle();
    // A toggle: a second pause resumes from the same position.
    playing_ = !playing_;
    news();
}

void ScriptedPlayer::stop() {
    log.push_back("stop");
    if (!found_ || !running) return;
    settle();
    playing_ = false;
    anchorPos_ = 0;
    news();
}

void ScriptedPlayer::previous() {
    log.push_back("previous");
    if (!found_ || !running) return;
    settle();
    index_ = std::max(0, index_ - 1);
    anchorPos_ = 0;
    news();
}

void ScriptedPlayer::next() {
    log.push_back("next");
    if (!found_ || !running) return;
    settle();
    index_ = std::min(static_cast<int>(tracks.size()) - 1, index_ + 1);
    anchorPos_ = 0;
    news();
}

void ScriptedPlayer::back5s() {
    log.push_back("back5s");
    if (found_ && running) setPos(songPositionMs() - 5000);
    news();
}

void ScriptedPlayer::forward5s() {
    log.push_back("forward5s");
    if (found_ && running) setPos(songPositionMs() + 5000);
    news();
}

void ScriptedPlayer::appendFile(const std::string& path) {
    log.push_back("append " + path);
    if (found_ && running) {
        tracks.push_back(600000);
        // Tracks may have no file names; padding with empty ones keeps files[i] beside tracks[i].
        files.resize(tracks.size() - 1);
        files.push_back(path);
    }
    news();
}

int ScriptedPlayer::playStatus() {
    if (!found_ || !running) return 0;
    settle();
    return playing_ ? 1 : 3;
}

long long ScriptedPlayer::songPositionMs() {
    if (!found_ || !running) return 0;
    settle();
    return anchorPos_;
}

void ScriptedPlayer::jumpTo(long long ms) {
    log.push_back("jump " + std::to_string(ms));
    if (found_ && running) setPos(ms);
    news();
}

void ScriptedPlayer::selectEntry(int index) {
    log.push_back("select " + std::to_string(index));
    if (!found_ || !running || index < 0 || index >= static_cast<int>(tracks.size())) return;
    settle();
    index_ = index;
    anchorPos_ = 0;
    news();
}

int ScriptedPlayer::playlistLength() {
    if (!found_ || !running) return 0;
    return static_cast<int>(tracks.size());
}

int ScriptedPlayer::playlistPosition() {
    if (!found_ || !running) return 0;
    settle();
    return index_;
}

// Works without a connect, leaves no log entry and does not check index, so the caller must pass
// an existing entry.
void ScriptedPlayer::cue(int index, long long ms) {
    settle();
    index_ = index;
    anchorPos_ = ms;
    news();
}

}  // namespace tolmara
