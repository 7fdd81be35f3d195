// SPDX-License-Identifier: Apache-2.0
// Timecode as the music player: the events list follows a time sent by a
// sound desk, video server or playback rig instead of a track mpv plays.
// The hour is the song (hour 1 is track 1 of the events' time codes) and
// minutes, seconds and frames the place in it.
//
// - Playing while the timecode runs forward; stopped once it has not moved
//   on for a second, and at once on a full frame (a locate) or while it runs
//   backward. Between positions the place runs on by the clock, a few frames
//   at most, so the events fire to the ms.
// - A reversal is a jump: nothing stays armed and, once it runs forward
//   again, the events list's jump rules decide what fires.
// - There is nothing to drive: the transport commands do nothing.
//
// Inputs (an MTC reader on the MIDI input, the LTC decoder's worker) hand
// positions over with post(), from any thread; the event thread takes them
// at its next query, and the news descriptor wakes it when it stands still.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "events/MtcReader.h"
#include "events/MusicPlayer.h"

namespace tolmara {

class TimecodePlayer;

// Where positions come from. open() starts the input, handing positions to
// the player's post(); false (with a reason) when it cannot.
class TimecodeInput {
public:
    virtual ~TimecodeInput() = default;
    virtual bool open(TimecodePlayer& to, std::string& error) = 0;
    virtual void close() = 0;
    // The input's level in dBFS (audio inputs), or none.
    virtual std::optional<double> levelDb() const { return std::nullopt; }
};

class TimecodePlayer : public UndrivenPlayer {
public:
    using Clock = std::function<std::int64_t()>;   // µs, the clock positions' arrival times are on

    // kind: "MTC" or "LTC". clock: steady time in µs (tests give virtual time).
    TimecodePlayer(std::string kind, std::unique_ptr<TimecodeInput> input, Clock clock = steadyMicros);
    ~TimecodePlayer() override;
    TimecodePlayer(const TimecodePlayer&) = delete;
    TimecodePlayer& operator=(const TimecodePlayer&) = delete;

    static std::int64_t steadyMicros();

    // Any thread: a position read by the input.
    void post(const TimecodePosition& position);

    std::string name() const override { return kind_; }
    bool connect() override;
    bool found() const override { return open_; }
    bool start() override { return true; }

    int playStatus() override;
    long long songPositionMs() override;
    int playlistLength() override { return 24; }
    int playlistPosition() override;
    std::string failure() const override { return {}; }
    int newsFd() const override { return newsFd_; }
    bool takeJump() override;
    std::optional<TimecodeReading> timecodeReading() const override;

    // Why the input could not be opened, or empty.
    const std::string& inputError() const { return inputError_; }

    // How long the timecode may stay still before the music counts as
    // stopped, and how far the place runs on past the last position.
    static constexpr std::int64_t kStillLimitUs = 1000000;
    static constexpr double kRunOnFrames = 4.0;

private:
    // Takes what the inputs posted (event thread).
    void pump();
    void take(const TimecodePosition& p);
    bool playingAt(std::int64_t now) const;
    std::int64_t usInHourAt(std::int64_t now) const;

    std::string kind_;
    std::unique_ptr<TimecodeInput> input_;
    Clock clock_;
    bool open_ = false;
    std::string inputError_;
    int newsFd_ = -1;

    std::mutex mutex_;
    std::vector<TimecodePosition> posted_;
    std::vector<TimecodePosition> taking_;

    bool have_ = false;
    TimecodePosition last_{};
    bool running_ = false;        // the last position ran forward
    bool backward_ = false;
    bool jumped_ = false;         // a reversal not yet told to the sync engine
    std::int64_t lastMoveUs_ = 0; // when the timecode last moved on
    std::int64_t tickNow_ = 0;    // the clock at the tick's first query
};

}  // namespace tolmara
