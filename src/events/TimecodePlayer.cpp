// SPDX-License-Identifier: Apache-2.0
#include "events/TimecodePlayer.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tolmara {

// Turns positions posted by an input into the answers of a music player. post() queues them under
// the mutex; playStatus() drains the queue through take() and fixes the clock reading for the
// tick. The place, and the reading for the desk, are then worked out for that same instant, so
// playStatus() must come first in a tick.
std::int64_t TimecodePlayer::steadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TimecodePlayer::TimecodePlayer(std::string kind, std::unique_ptr<TimecodeInput> input, Clock clock)
    : kind_(std::move(kind)), input_(std::move(input)), clock_(std::move(clock)) {
    newsFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    posted_.reserve(64);
    taking_.reserve(64);
    // Comes last because an opened input may post at once, and needs the descriptor and queue
    // ready.
    connect();
}

TimecodePlayer::~TimecodePlayer() {
    // Closed before the descriptor, which the input's posts write to.
    if (input_) input_->close();
    if (newsFd_ >= 0) ::close(newsFd_);
}

bool TimecodePlayer::connect() {
    if (open_) return true;
    if (!input_) {
        inputError_ = "no input";
        return false;
    }
    inputError_.clear();
    open_ = input_->open(*this, inputError_);
    return open_;
}

void TimecodePlayer::post(const TimecodePosition& position) {
    bool wasEmpty = false;
    {
        std::lock_guard lock(mutex_);
        wasEmpty = posted_.empty();
        posted_.push_back(position);
    }
    if (wasEmpty && newsFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(newsFd_, &one, sizeof one);
    }
}

void TimecodePlayer::pump() {
    {
        std::lock_guard lock(mutex_);
        // The lock covers only the swap. taking_ was left empty, so the two buffers trade places
        // and keep their storage.
        taking_.swap(posted_);
    }
    if (newsFd_ >= 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto n = ::read(newsFd_, &count, sizeof count);
    }
    for (const auto& p : taking_) take(p);
    taking_.clear();
}

void TimecodePlayer::take(const TimecodePosition& p) {
    using Kind = TimecodePosition::Kind;
    // The first position counts as a move, having nothing to compare with.
    const bool moved = !have_ || p.timecode.hours != last_.timecode.hours || p.usInHour != last_.usInHour;
    switch (p.kind) {
    case Kind::Forward:
        if (backward_) jumped_ = true;
        backward_ = false;
        // A repeated frame leaves the old time standing while running, so playingAt() turns false
        // one second after the last real move.
        if (moved || !running_) lastMoveUs_ = p.atUs;
        // A frame repeated (a still picture's timecode) does not move on.
        running_ = moved || running_;
        break;
    case Kind::Backward:
        // Raised on entering reverse and again on leaving it, but not for each backward position.
        if (!backward_ && have_) jumped_ = true;
        backward_ = true;
        running_ = false;
        break;
    case Kind::Locate:
        running_ = false;
        backward_ = false;
        break;
    }
    last_ = p;
    have_ = true;
}

bool TimecodePlayer::playingAt(std::int64_t now) const {
    return have_ && running_ && now - lastMoveUs_ < kStillLimitUs;
}

std::int64_t TimecodePlayer::usInHourAt(std::int64_t now) const {
    if (!have_) return 0;
    if (!playingAt(now)) return last_.usInHour;
    const std::int64_t runOn = framesToUs(last_.timecode.rate, kRunOnFrames);
    // At 25 fps the run-on ends at 160000 µs: 50 ms after a position the place is 50 ms further,
    // after 300 ms only 160 ms. A clock behind the arrival time adds nothing.
    return last_.usInHour + std::clamp<std::int64_t>(now - last_.atUs, 0, runOn);
}

int TimecodePlayer::playStatus() {
    pump();
    tickNow_ = clock_();
    return playingAt(tickNow_) ? 1 : 0;
}

// Hour 1 is entry 0; the sync engine adds the 1 back, so its track number equals the hour.
int TimecodePlayer::playlistPosition() { return have_ ? last_.timecode.hours - 1 : -1; }

long long TimecodePlayer::songPositionMs() { return usInHourAt(tickNow_) / 1000; }

bool TimecodePlayer::takeJump() {
    const bool j = jumped_;
    jumped_ = false;
    return j;
}

std::optional<TimecodeReading> TimecodePlayer::timecodeReading() const {
    TimecodeReading r;
    r.input = kind_;
    if (input_) r.levelDb = input_->levelDb();
    // Still a reading, though without text, because isTimecode() depends on one being returned.
    if (!have_) return r;
    // Running: the label of the frame the place is in; standing: the last
    // timecode read.
    const Timecode t = playingAt(tickNow_)
                           ? Timecode::fromMsInHour(last_.timecode.hours, usInHourAt(tickNow_) / 1000, last_.timecode.rate)
                           : last_.timecode;
    r.text = t.text();
    r.rateText = frameRateText(t.rate);
    r.fps = std::round(realFps(t.rate) * 100.0) / 100.0;
    r.dropFrame = t.rate == FrameRate::Fps2997Drop;
    return r;
}

}  // namespace tolmara
