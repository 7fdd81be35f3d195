// SPDX-License-Identifier: Apache-2.0
#include "EventsTestSupport.h"

using namespace tolmara::testing;

namespace {
using Fires = std::vector<std::string>;
}

class SyncEngine : public EventsFixture {
protected:
    // Two events on track 1: preset 0 at 5 s, preset 1 at 10 s.
    void twoEvents() {
        panel.addEvent(10005000, 64);
        panel.addEvent(10010000, 65);
    }
};

TEST_F(SyncEngine, TwoEventsFireOnceEachOnTheFirstTickAtOrAfterTheirTime) {
    twoEvents();
    connectAndPlay();
    scheduler.advance(20000);
    EXPECT_EQ(actions.log, (Fires{"preset 0", "preset 1"}));
    // Ticks come every 15 ms from the start of play, so 5 s is first
    // reached at 5010 ms and 10 s exactly at 10005 ms.
    EXPECT_EQ(actions.at, (std::vector<long long>{10005010, 10010005}));
    EXPECT_EQ(panel.accuracyLabel.text(), "Accuracy 5 ms");
    EXPECT_EQ(panel.eventslist.listIndex(), 1);
    EXPECT_EQ(panel.eventlabel.text(), " This Event 2 is  Preset 02, Song 1 at 0 m 10 s");
    EXPECT_EQ(panel.nextlabel.text(), " Time is bigger than any Event from the List");
}

TEST_F(SyncEngine, NeverFiresBeforeItsTime) {
    twoEvents();
    connectAndPlay(0, 4910);
    scheduler.advance(89);   // the last tick read 10,004,985
    EXPECT_TRUE(actions.log.empty());
    EXPECT_EQ(panel.nextlabel.text(), " Next Event 1 is  Preset 01, Song 1 at 0 m 5 s");
    EXPECT_EQ(panel.finetime.text(), std::to_string(panel.sync.nowTimeCode));
    scheduler.advance(1);   // reads 10,005,000
    EXPECT_EQ(actions.log, (Fires{"preset 0"}));
    EXPECT_EQ(panel.accuracyLabel.text(), "Accuracy 0 ms");
}

TEST_F(SyncEngine, ASingleEventFiresOnce) {
    panel.addEvent(10005000, 70);
    connectAndPlay();
    scheduler.advance(30000);
    EXPECT_EQ(actions.log, (Fires{"preset 6"}));
}

struct JumpCase {
    const char* name;
    std::vector<long long> events;   // ms on track 1, preset k for event k
    long long playTo;                // play from 0 up to here
    long long jumpTo;                // then the player jumps here
    Fires atJump;                    // fired by the first tick after the jump
    Fires playingOn;                 // fired in the 30 s after that
};

class SyncJumps : public EventsFixture, public ::testing::WithParamInterface<JumpCase> {};

TEST_P(SyncJumps, FireTheLatestPassedWhenSomethingLiesAhead) {
    const auto& c = GetParam();
    for (size_t k = 0; k < c.events.size(); ++k) panel.addEvent(10000000 + c.events[k], 64 + static_cast<int>(k));
    connectAndPlay(0, 0);
    while (scheduler.nowMs() + 15 <= c.playTo) tick();
    actions.log.clear();
    player.cue(0, c.jumpTo - 15);   // the next tick reads jumpTo
    tick();
    EXPECT_EQ(actions.log, c.atJump);
    actions.log.clear();
    scheduler.advance(30000);
    EXPECT_EQ(actions.log, c.playingOn);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncJumps,
    ::testing::Values(
        JumpCase{"OverBothFiresOnlyTheFirst", {5000, 10000}, 1000, 12000, {"preset 0"}, {}},
        JumpCase{"IntoTheMiddleFiresTheFirstThenTheSecondOnTime", {5000, 10000}, 1000, 7000, {"preset 0"},
                 {"preset 1"}},
        JumpCase{"OverSeveralWithOneAheadFiresTheLatestPassed", {2000, 4000, 6000, 20000}, 1000, 7000,
                 {"preset 2"}, {"preset 3"}},
        JumpCase{"OverTheLastWhenItWasArmedFiresIt", {2000, 4000, 6000}, 5000, 9000, {"preset 2"}, {}},
        JumpCase{"OverTheRestFromTheMiddleFiresNone", {2000, 4000, 6000}, 3000, 9000, {}, {}},
        JumpCase{"BackwardsReplays", {2000, 4000}, 5000, 1000, {}, {"preset 0", "preset 1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncEngine, PauseAndResumeFiresTheLastPassedEventAgain) {
    twoEvents();
    connectAndPlay();
    scheduler.advance(7000);
    ASSERT_EQ(actions.log, (Fires{"preset 0"}));
    player.pause();
    scheduler.advance(1000);
    EXPECT_EQ(panel.nextlabel.text(), " mpv detected but Stopped!");
    EXPECT_EQ(panel.sync.firedIndex, 2);
    EXPECT_EQ(panel.sync.armedIndex, -1);
    player.pause();   // resume
    tick();
    EXPECT_EQ(actions.log, (Fires{"preset 0", "preset 0"}));
    scheduler.advance(5000);
    EXPECT_EQ(actions.log, (Fires{"preset 0", "preset 0", "preset 1"}));
}

TEST_F(SyncEngine, WithNoEventsEveryTickSaysTheListIsEmpty) {
    connectAndPlay();
    tick();
    EXPECT_EQ(panel.eventlabel.text(), " The Events List is empty");
    panel.eventlabel.setText("something else");
    tick();
    EXPECT_EQ(panel.eventlabel.text(), " The Events List is empty");
    EXPECT_TRUE(actions.log.empty());
}

TEST_F(SyncEngine, SyncOffStopsTheTicksAndFreezesTheDisplays) {
    connectAndPlay();
    scheduler.advance(3000);
    EXPECT_EQ(panel.timetext.text(), "00 : 03");
    panel.syncTimeBar.setValue(0);
    EXPECT_EQ(panel.syncLabel.text(), "Sync OFF");
    const auto ticks = scheduler.ticksDelivered();
    scheduler.advance(5000);
    EXPECT_EQ(scheduler.ticksDelivered(), ticks);
    EXPECT_EQ(panel.timetext.text(), "00 : 03");

    panel.syncTimeBar.dragTo(40);   // dragging applies at once
    EXPECT_EQ(panel.syncLabel.text(), "40 ms");
    EXPECT_EQ(panel.syncTimer.interval(), 40);
    scheduler.advance(400);
    EXPECT_EQ(scheduler.ticksDelivered(), ticks + 10);
    EXPECT_EQ(panel.timetext.text(), "00 : 08");
}

TEST_F(SyncEngine, DisplaysFollowThePlayer) {
    EXPECT_EQ(panel.timetext.text(), "0 0 : 0 0");
    EXPECT_EQ(panel.songtext.text(), "0 0 ");
    EXPECT_EQ(panel.syncLabel.text(), "15 ms");
    EXPECT_EQ(panel.accuracyLabel.text(), "Accuracy");
    EXPECT_EQ(panel.finetime.text(), "10000000");

    tick();   // never connected: zero answers
    EXPECT_EQ(panel.timetext.text(), "00 : 00");
    EXPECT_EQ(panel.songtext.text(), "01");
    EXPECT_EQ(panel.nextlabel.text(), " mpv not detected or Lost!");

    standAt(1, 125000);
    EXPECT_EQ(panel.timetext.text(), "02 : 05");
    EXPECT_EQ(panel.songtext.text(), "02");
    EXPECT_EQ(panel.sync.nowTimeCode, 20125000);
    EXPECT_EQ(panel.sync.playState, 3);
    EXPECT_EQ(panel.nextlabel.text(), " mpv detected but Stopped!");
    EXPECT_EQ(panel.finetime.text(), "10000000");   // only written while playing

    standAt(11, 0);   // no position yet
    EXPECT_EQ(panel.sync.songPositionMs, -1);
    EXPECT_EQ(panel.sync.nowTimeCode, 120000000);
    EXPECT_EQ(panel.timetext.text(), "00 : 00");
    EXPECT_EQ(panel.songtext.text(), "12");
}

TEST_F(SyncEngine, APlayerThatQuitsReadsAsStopped) {
    twoEvents();
    connectAndPlay();
    scheduler.advance(3000);
    player.quit();
    scheduler.advance(10000);
    EXPECT_EQ(panel.nextlabel.text(), " mpv detected but Stopped!");
    EXPECT_TRUE(actions.log.empty());
}

TEST_F(SyncEngine, TracksBeyond214KeepExactTimeCodes) {
    player.tracks.assign(3100, 600000);
    panel.addEvent(std::int64_t{3000} * 10000000 + 5000, 64);
    connectAndPlay(2999, 4000);
    scheduler.advance(2000);
    ASSERT_EQ(actions.log, (Fires{"preset 0"}));
    EXPECT_EQ(actions.at[0], 30000005005LL);
    EXPECT_EQ(panel.songtext.text(), "3000");
    EXPECT_EQ(panel.eventlabel.text(), " This Event 1 is  Preset 01, Song 3000 at 0 m 5 s");
}

// Events placed on one moment are one cue: in steady playback every one of
// them fires, in list order, wherever the group sits in the list.
struct SharedTimeCase {
    const char* name;
    std::vector<long long> events;   // ms on track 1, preset k for event k
    Fires fires;
};

class SyncSharedTimes : public EventsFixture, public ::testing::WithParamInterface<SharedTimeCase> {};

TEST_P(SyncSharedTimes, AllFireInListOrder) {
    const auto& c = GetParam();
    for (size_t k = 0; k < c.events.size(); ++k) panel.addEvent(10000000 + c.events[k], 64 + static_cast<int>(k));
    connectAndPlay();
    scheduler.advance(30000);
    EXPECT_EQ(actions.log, c.fires);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncSharedTimes,
    ::testing::Values(
        SharedTimeCase{"AtTheStart", {5000, 5000, 5000, 10000}, {"preset 0", "preset 1", "preset 2", "preset 3"}},
        SharedTimeCase{"InTheMiddle", {2000, 5000, 5000, 10000}, {"preset 0", "preset 1", "preset 2", "preset 3"}},
        SharedTimeCase{"AtTheEnd", {2000, 5000, 5000}, {"preset 0", "preset 1", "preset 2"}},
        SharedTimeCase{"Only", {5000, 5000}, {"preset 0", "preset 1"}},
        SharedTimeCase{"Distinct", {1000, 2000, 3000, 4000}, {"preset 0", "preset 1", "preset 2", "preset 3"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncEngine, AJumpOverSeveralMomentsFiresTheWholeLatestMoment) {
    panel.addEvent(10002000, 64);
    panel.addEvent(10004000, 65);
    panel.addEvent(10004000, 66);
    panel.addEvent(10020000, 67);
    connectAndPlay(0, 0);
    scheduler.advance(1000);
    player.cue(0, 6985);
    tick();
    EXPECT_EQ(actions.log, (Fires{"preset 1", "preset 2"}));
}

// While the music stands still the player is asked twice a second; CONNECT!
// and news from the player (a jump, a started track) bring a tick at once,
// and while the music plays the ticks come at the set interval, so events
// fire exactly as before.
TEST_F(SyncEngine, AsksTwiceASecondWhileTheMusicStandsStill) {
    panel.addEvent(10066000, 64);
    scheduler.advance(15);   // the first tick: no player
    auto ticks = scheduler.ticksDelivered();
    scheduler.advance(10000);
    EXPECT_EQ(scheduler.ticksDelivered() - ticks, 20);
    EXPECT_EQ(panel.nextlabel.text(), " mpv not detected or Lost!");

    panel.connectButton.click();
    ticks = scheduler.ticksDelivered();
    scheduler.advance(0);
    EXPECT_EQ(scheduler.ticksDelivered(), ticks + 1);
    EXPECT_EQ(panel.nextlabel.text(), " mpv detected but Stopped!");

    // A player that says nothing of a jump is read within half a second.
    const auto news = player.onNews;
    player.onNews = nullptr;
    player.cue(1, 65000);
    scheduler.advance(500);
    EXPECT_EQ(panel.songtext.text(), "02");
    EXPECT_EQ(panel.timetext.text(), "01 : 05");
    player.onNews = news;

    // The track starts: a tick at once, then every 15 ms.
    player.cue(0, 65000);
    scheduler.advance(100);
    ticks = scheduler.ticksDelivered();
    player.play();
    scheduler.advance(0);
    EXPECT_EQ(scheduler.ticksDelivered(), ticks + 1);
    scheduler.advance(1500);
    EXPECT_EQ(scheduler.ticksDelivered(), ticks + 101);
    // The event at 66 s: first reached by the tick 67 ticks after the start.
    EXPECT_EQ(actions.log, (Fires{"preset 0"}));
    EXPECT_EQ(actions.at, (std::vector<long long>{10066005}));

    // Paused: the tick that sees it slows the pace again.
    player.pause();
    scheduler.advance(15);
    ticks = scheduler.ticksDelivered();
    scheduler.advance(2000);
    EXPECT_EQ(scheduler.ticksDelivered(), ticks + 4);
}

TEST_F(SyncEngine, APlayerThatSaysNothingIsStillFoundPlayingWithinHalfASecond) {
    panel.addEvent(10001000, 64);
    standAt(0, 0);
    player.onNews = nullptr;
    const long long started = scheduler.nowMs();
    player.play();
    scheduler.advance(500);
    ASSERT_EQ(panel.sync.playState, 1);
    // From then on every 15 ms: the event fires on the first tick at or
    // after its time.
    scheduler.advance(2000);
    ASSERT_EQ(actions.at.size(), 1u);
    EXPECT_GE(actions.at[0], 10001000);
    EXPECT_LT(actions.at[0], 10001015);
    EXPECT_LE(scheduler.nowMs() - started, 2500);
}
