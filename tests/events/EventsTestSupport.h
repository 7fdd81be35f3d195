// SPDX-License-Identifier: Apache-2.0
// The events panel on virtual time with a scripted player, scripted dialogs
// and a playback desk that only records which buttons were pressed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/EventsPanel.h"
#include "events/ScriptedPlayer.h"
#include "platform/ScriptedDialogs.h"
#include "platform/VirtualScheduler.h"

namespace tolmara::testing {

class RecordingActions : public PlaydeskActions {
public:
    void pressChaser(int player, int index) override { note("chaser " + std::to_string(player) + " " + std::to_string(index)); }
    void recallPreset(int p) override { note("preset " + std::to_string(p)); }
    void pressPlayerOff(int player) override { note("off " + std::to_string(player)); }
    void pressChasersOff() override { note("chasers off"); }
    void pressSubmastersOff() override { note("submasters off"); }
    void pressPlaydeskOff() override { note("playdesk off"); }
    void pressAuto() override { note("auto"); }

    // Each press with the time code the panel held when it came.
    std::vector<std::string> log;
    std::vector<long long> at;
    const EventsPanel* panel = nullptr;

private:
    void note(std::string what) {
        log.push_back(std::move(what));
        at.push_back(panel ? panel->sync.nowTimeCode : 0);
    }
};

class EventsFixture : public ::testing::Test {
protected:
    EventsFixture() { actions.panel = &panel; }

    // One tick of the sync timer at its default interval.
    void tick() { scheduler.advance(15); }
    // Connects to the stopped player, lets one tick see it stopped (as the
    // desk always has before music starts), then plays from the given place.
    void connectAndPlay(int entry = 0, long long ms = 0) {
        player.connect();
        player.cue(entry, ms);
        tick();
        player.play();
    }
    // Puts the (stopped) player at a place and lets one tick read it.
    void standAt(int entry, long long ms) {
        player.connect();
        player.cue(entry, ms);
        tick();
    }
    std::vector<std::string> eventTexts() const {
        std::vector<std::string> t;
        for (const auto& item : panel.eventslist.items()) t.push_back(item.text);
        return t;
    }

    VirtualScheduler scheduler;
    ScriptedPlayer player{scheduler};
    RecordingActions actions;
    ScriptedDialogs dialogs;
    EventsPanel panel{player, actions, dialogs, scheduler};
};

}  // namespace tolmara::testing
