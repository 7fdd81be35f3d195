// SPDX-License-Identifier: Apache-2.0
// The music of a backup desk. It stands in front of the desk's own player
// and keeps it with the main desk's music, as the main desk's state tells:
// - with a player of its own (an mpv it finds) it plays the same song,
//   pauses and plays with the main desk, and seeks to the main desk's
//   place when the two differ by more than kToleranceMs;
// - without one, it reports the main desk's song and place itself (the
//   place running on by the clock between states), so the events list
//   still fires on time;
// - when the main desk goes away, both play on: the player is left
//   playing, the place runs on by the clock. After a take over the desk's
//   transport buttons drive it again (without a player: play, pause and
//   stop act on that clock).
// A timecode player follows its own timecode: the main desk's music is not
// followed then.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "events/MusicPlayer.h"

namespace tolmara {

class FollowedMusic : public MusicPlayer {
public:
    using Clock = std::function<std::int64_t()>;   // steady ms

    // How far the desk's own player may be from the main desk's place
    // before it is sent there, and how long a seek or a new song is given
    // to settle before the place is compared again.
    static constexpr long long kToleranceMs = 120;
    static constexpr long long kSettleMs = 1500;
    // How often a player not found yet is looked for.
    static constexpr long long kLookMs = 2000;

    // own: the desk's player (may be null: no player at all).
    explicit FollowedMusic(std::unique_ptr<MusicPlayer> own, Clock clock = steadyMs);
    // For tests: a player owned elsewhere.
    explicit FollowedMusic(MusicPlayer* own, Clock clock = steadyMs);
    ~FollowedMusic() override;

    static std::int64_t steadyMs();

    // The main desk's music as its state's "music" block gives it.
    struct Main {
        bool found = false;      // the main desk has a player
        bool playing = false;
        int song = 1;            // 1-based
        long long positionMs = 0;
        // The place is fresh (the main desk's events list reads its player):
        // only then is it sought.
        bool positionLive = true;
    };
    // A state from the main desk arrived, now.
    void follow(const Main& main);
    // Followed at least once.
    bool following() const { return haveMain_; }
    // Seeks sent to the desk's own player so far (measurements, tests).
    int seeks() const { return seeks_; }
    // What the follower last had to say about the own player (a song it
    // lacks), or empty; said once per kind.
    std::function<void(const std::string&)> onProblem;

    std::string name() const override;
    bool connect() override;
    bool found() const override;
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
    std::string failure() const override;
    int newsFd() const override;
    std::optional<TimecodeReading> timecodeReading() const override;
    bool takeJump() override;

private:
    // The desk's own player answers (found, and not timecode).
    bool ownDrives() const;
    bool ownFound() const { return own_ && own_->found(); }
    void drive(const Main& main, std::int64_t now);
    long long clockPosition(std::int64_t now) const;
    void setClock(bool playing, long long positionMs, std::int64_t now);
    void problem(const std::string& text);

    std::unique_ptr<MusicPlayer> owned_;
    MusicPlayer* own_ = nullptr;
    Clock clock_;
    bool haveMain_ = false;
    // The followed place without a player: positionMs at atMs, running
    // while playing.
    bool clockPlaying_ = false;
    int clockSong_ = 1;
    long long clockPositionMs_ = 0;
    std::int64_t clockAtMs_ = 0;
    bool mainFound_ = false;
    std::int64_t settleUntil_ = 0;
    std::int64_t lookedAt_ = -1000000;
    int seeks_ = 0;
    std::string problem_;
};

}  // namespace tolmara
