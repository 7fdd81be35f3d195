// SPDX-License-Identifier: Apache-2.0
// The music player the events area drives: transport commands and the
// queries the synchronisation engine needs on every tick. The real backend
// talks to mpv over its IPC socket (MpvPlayer); tests use ScriptedPlayer.
//
// Every call returns at once (a hung player costs at most a few ms) and
// never throws. Queries to a player that was never found, or that has gone,
// answer 0: status 0 is "not playing", position 0 is "no position".
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tolmara {

// What a timecode source last read, for the desk and the remote state.
struct TimecodeReading {
    std::string input;        // "MTC" or "LTC"
    std::string text;         // "01:00:10:00"; empty before any timecode
    std::string rateText;     // "25", "29.97 drop"; empty before any
    double fps = 0;           // 24, 25, 29.97 or 30; 0 before any
    bool dropFrame = false;
    std::optional<double> levelDb;   // audio inputs: the input's level in dBFS
};

class MusicPlayer {
public:
    virtual ~MusicPlayer() = default;

    // The player's name as the operator knows it ("mpv").
    virtual std::string name() const = 0;

    // CONNECT!: looks for a running player; true when one answers. A player
    // once found stays found (its queries answer 0 after it quits) until the
    // next connect.
    virtual bool connect() = 0;
    virtual bool found() const = 0;
    // RUN: starts the player so that connect() can find it; false when it
    // could not be started. Does not connect.
    virtual bool start() = 0;

    // Transport.
    virtual void play() = 0;
    virtual void pause() = 0;
    // Stops and rewinds the current track; the playlist stays.
    virtual void stop() = 0;
    virtual void previous() = 0;
    virtual void next() = 0;
    virtual void back5s() = 0;
    virtual void forward5s() = 0;
    // Appends a file chosen by the operator to the playlist.
    virtual void appendFile(const std::string& path) = 0;

    // Queries. playStatus: 1 means playing. songPositionMs: ms since the
    // start of the current track, never below 0. Playlist entries count
    // from 0.
    virtual int playStatus() = 0;
    virtual long long songPositionMs() = 0;
    virtual void jumpTo(long long ms) = 0;
    virtual void selectEntry(int index) = 0;
    virtual int playlistLength() = 0;
    virtual int playlistPosition() = 0;

    // Why the last file the player tried could not be played, in the
    // player's words; empty when it played (or none was tried).
    virtual std::string failure() const { return {}; }
    // News: while the music stands still the desk asks the player rarely,
    // and looks at once when the player has something to say. A player that
    // reports changes unasked gives a descriptor that turns readable then
    // (-1: none); one that learns of them in its own calls runs onNews.
    virtual int newsFd() const { return -1; }
    std::function<void()> onNews;

    // A time source with no transport to drive (timecode): the desk
    // disables its player buttons and its events do not cue it.
    virtual std::optional<TimecodeReading> timecodeReading() const { return std::nullopt; }
    bool isTimecode() const { return timecodeReading().has_value(); }
    // The music was sent elsewhere in a way its places alone do not show
    // (timecode turned round): true once per such jump.
    virtual bool takeJump() { return false; }
};

// A player nothing on the desk can drive (timecode, or no player at all):
// the transport commands do nothing; what it reports is its own affair.
class UndrivenPlayer : public MusicPlayer {
public:
    bool start() override { return false; }
    void play() override {}
    void pause() override {}
    void stop() override {}
    void previous() override {}
    void next() override {}
    void back5s() override {}
    void forward5s() override {}
    void appendFile(const std::string&) override {}
    void jumpTo(long long) override {}
    void selectEntry(int) override {}
};

}  // namespace tolmara
