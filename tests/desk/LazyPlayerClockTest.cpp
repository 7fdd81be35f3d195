// SPDX-License-Identifier: Apache-2.0
// The player clock ticks on its grid without waking the program for every
// tick: its due ticks run when something looks. These tests play one scripted
// performance with a tick at every due time and with the lazy clock, and
// compare every frame that left, then check each kind of observer.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "DeskFixture.h"
#include "desk/Desk.h"
#include "events/ScriptedPlayer.h"
#include "platform/ScriptedDialogs.h"
#include "platform/VirtualScheduler.h"

using namespace tolmara;
using namespace tolmara::testing;

namespace {

// A desk on virtual time with a scripted music player; lazy or eager clock.
struct RecordedDesk {
    explicit RecordedDesk(bool lazy) {
        scheduler.setLazyTimers(lazy);
        // Only the desk's own observers may catch the clock up.
        scheduler.setCatchUpAfterAdvance(!lazy);
        player.tracks.assign(2, 120000);
        desk = std::make_unique<Desk>(dialogs, scheduler, sink, nullptr, &player);
        desk->start();
    }
    ~RecordedDesk() { desk.reset(); }

    // Runs f at virtual time ms as the window layer runs operator input.
    void at(long long ms, const std::function<void()>& f) {
        scheduler.advance(ms - scheduler.nowMs());
        HandlerGate::Scope handler;
        f();
    }
    PlaybackDesk& play() { return desk->playdesk(); }
    ShowState& state() { return desk->state(); }

    ScriptedDialogs dialogs;
    VirtualScheduler scheduler;
    FrameLog sink;
    ScriptedPlayer player{scheduler};
    std::unique_ptr<Desk> desk;
};

// Chasers 1..3 of each bank: 4, 3 and 5 steps with levels that differ per
// bank, step and channel, so every step of every player shows on the line.
void programChasers(RecordedDesk& d) {
    ShowState& s = d.state();
    for (int bank = 1; bank <= 4; ++bank) {
        for (int chaser = 1; chaser <= 3; ++chaser) {
            const int steps = chaser == 1 ? 4 : (chaser == 2 ? 3 : 5);
            for (int step = 1; step <= steps; ++step) {
                for (int ch = 0; ch < kChannels; ++ch) {
                    s.chaseLevel(bank, chaser, step, ch) = (bank * 37 + chaser * 11 + step * 53 + ch * 7) % 256;
                }
            }
            s.stepCount(bank, chaser) = static_cast<std::int16_t>(steps);
            s.chaseSpeed[static_cast<size_t>(ShowState::countIndex(bank, chaser))] =
                static_cast<std::int16_t>(100 + 30 * chaser + 7 * bank);
            d.play().players[static_cast<size_t>(bank - 1)].chaserButtons[static_cast<size_t>(chaser - 1)].setBack(
                colours::mainDeskBack);
        }
    }
}

// The performance: four players, player 1 crossfading, speed changes, a
// stored and recalled preset, OFF, AUTO over two presets, a different
// refresh rate, and timed events from the music player.
void perform(RecordedDesk& d) {
    PlaybackDesk& p = d.play();
    d.at(0, [&] { programChasers(d); });
    d.at(3, [&] {
        for (int k = 0; k < 4; ++k) p.players[static_cast<size_t>(k)].chaserButtons[0].click();
    });
    d.at(1234, [&] { p.players[0].speedBar.setValue(0); });      // the crossfade twice as fast
    d.at(1301, [&] { p.players[2].speedBar.setValue(171); });
    d.at(2002, [&] {
        p.copyToPresetButton.click();
        p.presetButtons[0].click();                                // store the running look
    });
    d.at(2507, [&] { p.players[1].chaserButtons[2].click(); });
    d.at(2999, [&] { p.players[0].offButton.click(); });          // OFF in the middle of a fade
    d.at(3333, [&] { p.players[0].chaserButtons[1].click(); });
    d.at(3800, [&] {
        p.copyToPresetButton.click();
        p.presetButtons[1].click();
    });
    d.at(4100, [&] { p.presetButtons[0].click(); });                // recall
    d.at(4567, [&] { d.desk->mainDesk().transmitterClock.setInterval(23); });
    d.at(5000, [&] {
        p.autoTempoBar.setValue(240);
        p.autoButton.click();                                      // AUTO ON: presets 1, 2, 1, ...
    });
    d.at(7100, [&] { p.autoButton.click(); });                     // AUTO OFF
    // Events on track 1 from the music: chaser 3 on player 4, preset 2,
    // player 3 off, chaser 2 on player 1.
    EventsPanel& events = d.desk->events();
    d.at(7200, [&] {
        events.addEvent(10000000 + 700, 3 * 16 + 2);
        events.addEvent(10000000 + 1450, 64 + 1);
        events.addEvent(10000000 + 2222, 96 + 2);
        events.addEvent(10000000 + 2900, 1);
        events.connectButton.click();
    });
    d.at(7311, [&] { d.player.play(); });
    d.at(10500, [&] { p.players[3].speedBar.setValue(3); });
    d.at(11000, [&] { p.chasersOffButton.click(); });
    d.at(11500, [&] { p.players[0].chaserButtons[2].click(); });
    d.at(13000, [] {});
}

}  // namespace

TEST(LazyPlayerClock, EveryFrameIsTheSameAsWithATickEveryFiveMs) {
    RecordedDesk eager(false), lazy(true);
    perform(eager);
    perform(lazy);

    ASSERT_EQ(eager.sink.frames.size(), lazy.sink.frames.size());
    size_t firstDiff = eager.sink.frames.size();
    for (size_t i = 0; i < eager.sink.frames.size() && firstDiff == eager.sink.frames.size(); ++i) {
        if (eager.sink.frames[i].frame != lazy.sink.frames[i].frame) firstDiff = i;
    }
    EXPECT_EQ(firstDiff, eager.sink.frames.size()) << "frames differ from frame " << firstDiff;
    EXPECT_EQ(eager.dialogs.shown.size(), lazy.dialogs.shown.size());

    // The performance really moved the line, and the lazy clock spared the
    // wakes of its 2600 ticks.
    std::set<std::array<std::uint8_t, kSlots>> distinct;
    for (const auto& f : eager.sink.frames) distinct.insert(f.frame);
    EXPECT_GT(distinct.size(), 150u);
    EXPECT_EQ(eager.player.log, lazy.player.log);
    EXPECT_LT(lazy.scheduler.wakes() * 3, eager.scheduler.wakes());
}

// Each kind of observer finds the players as a tick every 5 ms would have
// left them: the ticks due by then have run.
struct ObserverCase {
    const char* name;
    std::function<void(RecordedDesk&)> observe;
};

class LazyClockObservers : public ::testing::TestWithParam<ObserverCase> {};

TEST_P(LazyClockObservers, CatchTheClockUpFirst) {
    RecordedDesk eager(false), lazy(true);
    for (RecordedDesk* d : {&eager, &lazy}) {
        // The transmitter and sync clocks slow, so that nothing else looks.
        d->desk->mainDesk().transmitterClock.setInterval(750);
        d->desk->events().syncTimeBar.setValue(0);
        d->at(1, [&] {
            programChasers(*d);
            for (int k = 0; k < 4; ++k) d->play().players[static_cast<size_t>(k)].chaserButtons[1].click();
        });
        d->scheduler.advance(433);
    }
    // Nothing has looked yet: the lazy clock still owes its ticks.
    EXPECT_NE(lazy.play().fadePosition, eager.play().fadePosition);
    GetParam().observe(lazy);
    EXPECT_EQ(lazy.play().fadePosition, eager.play().fadePosition);
    EXPECT_EQ(lazy.play().playerCountdown, eager.play().playerCountdown);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(lazy.state().players[static_cast<size_t>(k)].output, eager.state().players[static_cast<size_t>(k)].output) << k;
        EXPECT_EQ(lazy.state().players[static_cast<size_t>(k)].step, eager.state().players[static_cast<size_t>(k)].step) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LazyClockObservers,
    ::testing::Values(
        ObserverCase{"OperatorInput", [](RecordedDesk& d) { d.at(d.scheduler.nowMs(), [&] { d.play().copyToPresetButton.click(); }); }},
        ObserverCase{"RepaintPass", [](RecordedDesk&) { HandlerGate::observe(); }},
        ObserverCase{"ShowSave", [](RecordedDesk& d) {
                         d.dialogs.saveAnswers.push_back(std::nullopt);   // cancelled in its dialog
                         d.at(d.scheduler.nowMs(), [&] { d.desk->saveShow(); });
                     }},
        ObserverCase{"RemoteCommand", [](RecordedDesk& d) { d.at(d.scheduler.nowMs(), [&] { d.desk->events().pauseButton.click(); }); }},
        ObserverCase{"OtherTimersTick", [](RecordedDesk& d) {
                         // The sync tick at 1 ms: ordinary ticks catch up what came before them.
                         d.desk->events().syncTimeBar.setValue(1);
                         d.scheduler.advance(1);
                     }}),
    [](const ::testing::TestParamInfo<ObserverCase>& info) { return std::string(info.param.name); });

// The transmitter tick reads the players: its frame is the one a tick every
// 5 ms gives, even when a player tick falls due at the same moment.
TEST(LazyPlayerClock, TheTransmitterTickSeesTheTicksDueBeforeIt) {
    RecordedDesk eager(false), lazy(true);
    for (RecordedDesk* d : {&eager, &lazy}) {
        d->at(0, [&] {
            programChasers(*d);
            d->play().players[0].chaserButtons[0].click();
            d->play().players[1].chaserButtons[0].click();
        });
        d->scheduler.advance(700);   // ten frames; every one on the players' 5 ms grid
    }
    ASSERT_EQ(eager.sink.frames.size(), lazy.sink.frames.size());
    for (size_t i = 0; i < eager.sink.frames.size(); ++i) EXPECT_EQ(eager.sink.frames[i].frame, lazy.sink.frames[i].frame) << i;
}

// An event action is an observer too: the preset it recalls finds the
// players where they would be.
TEST(LazyPlayerClock, AnEventActionSeesThePlayersOnTime) {
    RecordedDesk eager(false), lazy(true);
    std::vector<std::array<std::int32_t, kChannels>> seen[2];
    int i = 0;
    for (RecordedDesk* d : {&eager, &lazy}) {
        auto& log = seen[i++];
        d->desk->mainDesk().transmitterClock.setInterval(750);
        d->at(1, [&] {
            programChasers(*d);
            d->play().players[0].chaserButtons[0].click();
            EventsPanel& e = d->desk->events();
            e.addEvent(10000000 + 333, 16 + 1);   // chaser 2 on player 2
            e.addEvent(10000000 + 611, 2);        // chaser 3 on player 1
            e.connectButton.click();
            d->player.play();
        });
        // Player 1's output whenever an event presses a chaser button.
        for (Button* b : {&d->play().players[1].chaserButtons[1], &d->play().players[0].chaserButtons[2]}) {
            b->onClick = [&log, d, click = b->onClick] {
                log.push_back(d->state().players[0].output);
                click();
            };
        }
        d->scheduler.advance(1000);
    }
    ASSERT_EQ(seen[0].size(), 2u);
    EXPECT_EQ(seen[0], seen[1]);
}
