// SPDX-License-Identifier: Apache-2.0
// A backup desk's music: with a player of its own it keeps that player with
// the main desk's song, place and pause; without one it reports the main
// desk's place itself, running on by the clock. And with a real mpv: how
// closely the player is kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "events/MpvSession.h"
#include "events/ScriptedPlayer.h"
#include "platform/VirtualScheduler.h"
#include "program/FollowedMusic.h"
#include "program/MainFollower.h"

namespace tolmara::testing {
namespace {

using Main = FollowedMusic::Main;

Main playing(int song, long long ms) { return Main{.found = true, .playing = true, .song = song, .positionMs = ms}; }
Main still(int song, long long ms) { return Main{.found = true, .playing = false, .song = song, .positionMs = ms}; }

TEST(FollowedMusic, WithoutAPlayerThePlaceRunsOnByTheClock) {
    VirtualScheduler clock;
    FollowedMusic music(nullptr, [&] { return clock.nowMs(); });
    EXPECT_FALSE(music.found()) << "nothing heard from the main desk yet";

    music.follow(playing(2, 1000));
    clock.advance(250);
    EXPECT_TRUE(music.found());
    EXPECT_EQ(music.playStatus(), 1);
    EXPECT_EQ(music.playlistPosition(), 1);
    EXPECT_EQ(music.songPositionMs(), 1250);

    // Each state puts the place back where the main desk says it is.
    music.follow(playing(2, 1400));
    clock.advance(100);
    EXPECT_EQ(music.songPositionMs(), 1500);
    music.follow(still(2, 3000));
    clock.advance(1000);
    EXPECT_EQ(music.playStatus(), 0);
    EXPECT_EQ(music.songPositionMs(), 3000);

    // The main desk lost: no more states, and the music plays on.
    music.follow(playing(3, 500));
    clock.advance(10000);
    EXPECT_EQ(music.playStatus(), 1);
    EXPECT_EQ(music.songPositionMs(), 10500);
    // Taken over: the transport drives that clock.
    music.pause();
    clock.advance(1000);
    EXPECT_EQ(music.songPositionMs(), 10500);
    music.play();
    clock.advance(500);
    EXPECT_EQ(music.songPositionMs(), 11000);
    music.stop();
    EXPECT_EQ(music.playStatus(), 0);
    EXPECT_EQ(music.songPositionMs(), 0);

    // A main desk with no player of its own: nothing plays here either.
    music.follow(Main{});
    EXPECT_FALSE(music.found());
    EXPECT_EQ(music.playStatus(), 0);
}

TEST(FollowedMusic, APlayerOfItsOwnIsKeptWithTheMainDesk) {
    VirtualScheduler clock;
    ScriptedPlayer own(clock);
    ASSERT_TRUE(own.connect());
    FollowedMusic music(&own, [&] { return clock.nowMs(); });

    // Another song, playing: the song is chosen and sought, and played.
    music.follow(playing(2, 4000));
    EXPECT_EQ(own.playlistPosition(), 1);
    EXPECT_EQ(own.playStatus(), 1);
    EXPECT_EQ(own.songPositionMs(), 4000);
    EXPECT_EQ(music.seeks(), 1);

    struct Case {
        const char* what;
        long long ownDrift;   // ms the own player is off the main desk's place
        bool recentSeek;      // a seek was sent a moment ago
        bool seeks;
    };
    const Case cases[] = {
        {"within the tolerance", FollowedMusic::kToleranceMs - 20, false, false},
        {"beyond it, ahead", FollowedMusic::kToleranceMs + 80, false, true},
        {"beyond it, behind", -(FollowedMusic::kToleranceMs + 80), false, true},
        {"beyond it, but a seek is still settling", 900, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clock.advance(FollowedMusic::kSettleMs);   // earlier seeks have settled
        if (c.recentSeek) {
            const int before = music.seeks();
            music.follow(playing(2, own.songPositionMs() + 5000));
            ASSERT_EQ(music.seeks(), before + 1);
            clock.advance(FollowedMusic::kSettleMs / 3);
        }
        const int seeks = music.seeks();
        const long long mainAt = own.songPositionMs() - c.ownDrift;
        music.follow(playing(2, mainAt));
        EXPECT_EQ(music.seeks() - seeks, c.seeks ? 1 : 0);
        if (c.seeks) {
            EXPECT_EQ(own.songPositionMs(), mainAt);
        }
    }

    // Paused on the main desk: paused here, and at its place.
    clock.advance(FollowedMusic::kSettleMs);
    music.follow(still(2, 9000));
    EXPECT_NE(own.playStatus(), 1);
    EXPECT_EQ(own.songPositionMs(), 9000);
    // Played again, once: pause turns mpv's pause over, so it is never sent
    // to a player that is already still.
    music.follow(still(2, 9000));
    EXPECT_EQ(std::count(own.log.begin(), own.log.end(), "pause"), 1);
    music.follow(playing(2, 9000));
    EXPECT_EQ(own.playStatus(), 1);
}

TEST(FollowedMusic, ASongThePlayerLacksIsSaidOnceAndLeftAlone) {
    VirtualScheduler clock;
    ScriptedPlayer own(clock);
    own.tracks = {60000};
    ASSERT_TRUE(own.connect());
    FollowedMusic music(&own, [&] { return clock.nowMs(); });
    std::vector<std::string> said;
    music.onProblem = [&](const std::string& text) { said.push_back(text); };
    music.follow(playing(3, 1000));
    music.follow(playing(3, 2000));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("song 3"), std::string::npos) << said[0];
    EXPECT_EQ(own.playlistPosition(), 0);
    EXPECT_NE(own.playStatus(), 1);
}

TEST(FollowedMusic, TheMainDesksMusicBlockIsRead) {
    using nlohmann::json;
    const Main m = mainMusicOf(json{{"music", {{"state", "playing"}, {"song", 2}, {"position_ms", 1234}}}, {"sync_ms", 15}});
    EXPECT_TRUE(m.found && m.playing && m.positionLive);
    EXPECT_EQ(m.song, 2);
    EXPECT_EQ(m.positionMs, 1234);
    // Sync off: the place the state gives is stale and is not sought.
    EXPECT_FALSE(mainMusicOf(json{{"music", {{"state", "stopped"}, {"song", 1}, {"position_ms", 5}}}, {"sync_ms", 0}}).positionLive);
    EXPECT_FALSE(mainMusicOf(json{{"music", {{"state", "not found"}}}}).found);
    EXPECT_FALSE(mainMusicOf(json{{"music", "garbage"}}).found);
}

// A real mpv as the backup's player, kept with a main desk whose place is
// the steady clock from a start: the seeks it needs, and how far it is
// from the main desk's place over a few seconds (printed).
TEST(FollowedMusic, ARealMpvIsKeptCloseToTheMainDesk) {
    if (!mpvInstalled()) GTEST_SKIP() << "mpv is not installed";
    MpvSession session;
    const std::string one = session.writeWav("one.wav", 30);
    const std::string two = session.writeWav("two.wav", 30);
    ASSERT_TRUE(session.startAndConnect());
    session.player.appendFile(one);
    session.player.appendFile(two);
    ASSERT_TRUE(waitFor([&] { return session.player.playlistLength() == 2; }));
    FollowedMusic music(&session.player);

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const long long from = 2000;
    auto mainAt = [&] { return from + std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(); };
    std::vector<long long> offsets;
    // States come at least once a second; here every 250 ms.
    for (int i = 0; i < 24; ++i) {
        music.follow(playing(2, mainAt()));
        for (int k = 0; k < 5; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (i >= 8) offsets.push_back(session.player.songPositionMs() - mainAt());
        }
    }
    EXPECT_EQ(session.player.playlistPosition(), 1);
    EXPECT_EQ(session.player.playStatus(), 1);
    ASSERT_FALSE(offsets.empty());
    std::vector<long long> magnitudes;
    for (long long o : offsets) magnitudes.push_back(std::llabs(o));
    std::sort(magnitudes.begin(), magnitudes.end());
    const long long median = magnitudes[magnitudes.size() / 2];
    const long long worst = magnitudes.back();
    std::printf("backup mpv against the main desk's place, after 2 s: median %lld ms, max %lld ms, %d seeks\n", median,
                worst, music.seeks());
    EXPECT_LE(worst, FollowedMusic::kToleranceMs + 100) << "the player is kept within the tolerance (and one report)";

    // The main desk pauses: the player stops at its place.
    const long long pausedAt = mainAt();
    music.follow(still(2, pausedAt));
    ASSERT_TRUE(waitFor([&] { return session.player.playStatus() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(std::llabs(session.player.songPositionMs() - pausedAt), FollowedMusic::kToleranceMs + 100);
}

}  // namespace
}  // namespace tolmara::testing
