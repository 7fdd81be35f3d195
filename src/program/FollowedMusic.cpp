// SPDX-License-Identifier: Apache-2.0
#include "program/FollowedMusic.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace tolmara {

// Keeps a backup desk's music in step with the main desk. Each state enters through follow(),
// which first re-anchors a clock (song, place, playing, time taken) and then lets drive() steer
// the desk's own player. The transport calls and queries go to that player while it is found and
// otherwise work on the clock, so the desk sees one player either way.
std::int64_t FollowedMusic::steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The raw pointer is read before the move, and the other constructor has finished before owned_
// takes the player.
FollowedMusic::FollowedMusic(std::unique_ptr<MusicPlayer> own, Clock clock) : FollowedMusic(own.get(), std::move(clock)) {
    owned_ = std::move(own);
}

FollowedMusic::FollowedMusic(MusicPlayer* own, Clock clock) : own_(own), clock_(std::move(clock)) {
    if (own_) {
        // onNews is looked up at call time, so a handler set after construction is still reached.
        own_->onNews = [this] {
            if (onNews) onNews();
        };
    }
}

FollowedMusic::~FollowedMusic() {
    // A player owned elsewhere can outlive this object, and its hook captures this.
    if (own_) own_->onNews = nullptr;
}

bool FollowedMusic::ownDrives() const { return own_ && own_->found() && !own_->isTimecode(); }

long long FollowedMusic::clockPosition(std::int64_t now) const {
    // A place of 60000 set at 1000 and playing reads 62500 at 3500; paused, it stays 60000.
    const long long at = clockPositionMs_ + (clockPlaying_ ? now - clockAtMs_ : 0);
    return std::max(0LL, at);
}

void FollowedMusic::setClock(bool playing, long long positionMs, std::int64_t now) {
    clockPlaying_ = playing;
    clockPositionMs_ = std::max(0LL, positionMs);
    clockAtMs_ = now;
}

void FollowedMusic::problem(const std::string& text) {
    // The same text is reported once in a row; drive() clears it when the song fits, so a later
    // shortage is told again.
    if (text == problem_) return;
    problem_ = text;
    if (!text.empty() && onProblem) onProblem(text);
}

void FollowedMusic::follow(const Main& main) {
    const std::int64_t now = clock_();
    haveMain_ = true;
    mainFound_ = main.found;
    if (!main.found) {
        // The main desk has no music: nothing runs here either.
        setClock(false, clockPosition(now), now);
        return;
    }
    clockSong_ = std::max(1, main.song);
    // Without a fresh place the clock keeps its own run-on place, worked out before setClock()
    // overwrites the anchor.
    setClock(main.playing, main.positionLive ? main.positionMs : clockPosition(now), now);
    if (own_ && own_->isTimecode()) return;
    if (ownDrives()) {
        drive(main, now);
    } else if (own_ && now - lookedAt_ >= kLookMs) {
        // An mpv started for this desk after it began following.
        lookedAt_ = now;
        if (own_->connect()) drive(main, now);
    }
}

void FollowedMusic::drive(const Main& main, std::int64_t now) {
    const int song = std::max(1, main.song);
    const int songs = own_->playlistLength();
    // Returning here leaves the player as it was, neither moved nor paused.
    if (song > songs) {
        problem("the music player here has " + std::to_string(songs) + (songs == 1 ? " song" : " songs") +
                " in its playlist, and the main desk plays song " + std::to_string(song) +
                ": give it the main desk's playlist");
        return;
    }
    problem({});
    // Songs count from 1 and playlist entries from 0: song 3 is entry 2.
    if (own_->playlistPosition() != song - 1) {
        own_->selectEntry(song - 1);
        own_->jumpTo(main.positionMs);
        ++seeks_;
        settleUntil_ = now + kSettleMs;
    }
    const bool playing = own_->playStatus() == 1;
    if (main.playing && !playing) own_->play();
    // mpv's pause turns pause over: only a playing player is paused.
    if (!main.playing && playing) own_->pause();
    // Play and pause are already matched above; only the place waits, since a player still
    // settling would be sent seeking again and again.
    if (!main.positionLive || now < settleUntil_) return;
    // At 61200 against 61000 the 200 ms gap seeks; a gap of exactly 120 does not.
    if (std::llabs(own_->songPositionMs() - main.positionMs) > kToleranceMs) {
        own_->jumpTo(main.positionMs);
        ++seeks_;
        settleUntil_ = now + kSettleMs;
    }
}

// ---- the player the desk sees ---------------------------------------------------

std::string FollowedMusic::name() const { return own_ ? own_->name() : "mpv"; }

bool FollowedMusic::connect() { return own_ ? own_->connect() : false; }

bool FollowedMusic::found() const { return (own_ && own_->found()) || (haveMain_ && mainFound_); }

bool FollowedMusic::start() { return own_ ? own_->start() : false; }

void FollowedMusic::play() {
    if (ownFound()) return own_->play();
    const std::int64_t now = clock_();
    setClock(true, clockPosition(now), now);
}

void FollowedMusic::pause() {
    if (ownFound()) return own_->pause();
    const std::int64_t now = clock_();
    // Turns over like mpv's pause, so a second call runs the clock on from the same place.
    setClock(!clockPlaying_, clockPosition(now), now);
}

void FollowedMusic::stop() {
    if (ownFound()) return own_->stop();
    setClock(false, 0, clock_());
}

void FollowedMusic::previous() {
    if (ownFound()) return own_->previous();
    clockSong_ = std::max(1, clockSong_ - 1);
    setClock(clockPlaying_, 0, clock_());
}

void FollowedMusic::next() {
    if (ownFound()) return own_->next();
    ++clockSong_;
    setClock(clockPlaying_, 0, clock_());
}

void FollowedMusic::back5s() {
    if (ownFound()) return own_->back5s();
    const std::int64_t now = clock_();
    // setClock() stops at zero: 3000 less 5000 becomes 0.
    setClock(clockPlaying_, clockPosition(now) - 5000, now);
}

void FollowedMusic::forward5s() {
    if (ownFound()) return own_->forward5s();
    const std::int64_t now = clock_();
    setClock(clockPlaying_, clockPosition(now) + 5000, now);
}

void FollowedMusic::appendFile(const std::string& path) {
    if (own_) own_->appendFile(path);
}

int FollowedMusic::playStatus() {
    if (ownFound()) return own_->playStatus();
    return haveMain_ && mainFound_ && clockPlaying_ ? 1 : 0;
}

long long FollowedMusic::songPositionMs() {
    if (ownFound()) return own_->songPositionMs();
    return haveMain_ ? clockPosition(clock_()) : 0;
}

void FollowedMusic::jumpTo(long long ms) {
    if (ownFound()) return own_->jumpTo(ms);
    setClock(clockPlaying_, ms, clock_());
}

void FollowedMusic::selectEntry(int index) {
    if (ownFound()) return own_->selectEntry(index);
    clockSong_ = std::max(1, index + 1);
    setClock(clockPlaying_, 0, clock_());
}

int FollowedMusic::playlistLength() {
    if (ownFound()) return own_->playlistLength();
    // Only the current song is known, so it counts as the last: song 3 gives length 3 and position
    // 2.
    return haveMain_ ? clockSong_ : 0;
}

int FollowedMusic::playlistPosition() {
    if (ownFound()) return own_->playlistPosition();
    return haveMain_ ? clockSong_ - 1 : 0;
}

std::string FollowedMusic::failure() const { return own_ ? own_->failure() : std::string(); }

int FollowedMusic::newsFd() const { return ownFound() ? own_->newsFd() : -1; }

std::optional<TimecodeReading> FollowedMusic::timecodeReading() const {
    return own_ ? own_->timecodeReading() : std::nullopt;
}

bool FollowedMusic::takeJump() { return own_ ? own_->takeJump() : false; }

}  // namespace tolmara
