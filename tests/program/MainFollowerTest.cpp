// SPDX-License-Identifier: Apache-2.0
// What a backup desk does with its main desk's state, without a network:
// two desks with the same show, the main desk played by hand, the backup
// given the main desk's remote state. And what the remote API says and
// refuses on a backup desk.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "DeskFixture.h"
#include "program/MainFollower.h"
#include "remote/RemoteApi.h"

namespace tolmara::testing {
namespace {

using nlohmann::json;

class FollowState : public DeskFixture {
protected:
    void SetUp() override {
        DeskFixture::SetUp();
        backup = std::make_unique<Desk>(backupDialogs, backupScheduler, backupSink);
        backup->start();
        // The same show on both: chasers 1 of banks 1 and 2 (three steps),
        // chaser 2 of bank 1 on the main desk's runner, submaster 3 and
        // preset 2 stored.
        for (Desk* d : {desk.get(), backup.get()}) {
            ShowState& s = d->state();
            for (int bank : {1, 2}) {
                for (int step = 1; step <= 3; ++step) {
                    for (int ch = 0; ch < kChannels; ++ch) s.chaseLevel(bank, 1, step, ch) = ch == step ? 255 : 0;
                }
                s.stepCount(bank, 1) = 3;
                d->playdesk().players[static_cast<size_t>(bank - 1)].chaserButtons[0].setBack(colours::mainDeskBack);
            }
            for (int step = 1; step <= 4; ++step) s.chaseLevel(1, 2, step, 10) = step * 60;
            s.stepCount(1, 2) = 4;
            s.submasterLevel(2, 20) = 180;
            d->playdesk().submasterNames[2].setText("wash");
        }
    }
    void TearDown() override {
        backup.reset();
        DeskFixture::TearDown();
    }
    // The fields both desks must agree on once the backup has followed.
    static json followed(Desk& d) {
        json s = remoteState(d);
        json out;
        for (const char* key : {"players", "submasters", "master", "auto", "auto_tempo", "main_desk", "sync_ms"}) {
            out[key] = s[key];
        }
        for (auto& p : out["players"]) p.erase("tempo_text");
        return out;
    }

    ScriptedDialogs backupDialogs;
    VirtualScheduler backupScheduler;
    FrameLog backupSink;
    std::unique_ptr<Desk> backup;
};

TEST_F(FollowState, TheBackupPlaysWhatTheMainDeskPlays) {
    // The main desk, played by hand (player 1's crossfade: its own test).
    PlaybackDesk& pd = play();
    pd.players[1].chaserButtons[0].click();
    pd.players[1].speedBar.setValue(60);
    pd.submasterFaders[2].setValue(255 - 200);
    pd.masterFader.setValue(100 - 80);
    main().setChannelLevel(5, 77);
    // The runner's selection moves two chasers on, and it runs.
    main().chaserUpButton.click();
    main().chaserUpButton.click();
    main().speedFader.setValue(30);
    main().playPauseButton.click();
    for (int i = 0; i < 40; ++i) tick();
    ASSERT_NE(state().players[1].step, 1) << "the main desk's player 2 has stepped";

    applyMainDeskState(*backup, remoteState(*desk));
    EXPECT_EQ(followed(*backup), followed(*desk));
    // The followed step's levels are out at once, not at the backup's next step.
    EXPECT_EQ(backup->state().players[1].output, state().players[1].output);

    // A state with the same step again leaves the backup's own stepping
    // alone; a new step is taken.
    const json before = remoteState(*desk);
    backup->state().players[1].step = 3;
    applyMainDeskState(*backup, before, &before);
    EXPECT_EQ(backup->state().players[1].step, 3);
    json next = before;
    next["players"][1]["step"] = 1;
    applyMainDeskState(*backup, next, &before);
    EXPECT_EQ(backup->state().players[1].step, 1);

    // Players off, the runner stopped, the faders back: followed too.
    pd.players[1].offButton.click();
    main().playPauseButton.click();
    main().setChannelLevel(5, 0);
    pd.masterFader.setValue(0);
    applyMainDeskState(*backup, remoteState(*desk));
    EXPECT_EQ(followed(*backup), followed(*desk));
}

TEST_F(FollowState, PlayerOnesCrossfadeGoesOnWhereTheMainDeskWas) {
    PlaybackDesk& pd = play();
    pd.players[0].chaserButtons[0].click();
    pd.players[0].speedBar.setValue(20);
    ASSERT_TRUE([&] {
        for (int i = 0; i < 2000; ++i) {
            const double f = pd.crossfadeProgress();
            if (state().players[0].step == 2 && f >= 0.3 && f <= 0.7) return true;
            scheduler.advance(1);
        }
        return false;
    }()) << "the main desk's player 1 is halfway into step 2";
    // A true mix of steps 1 and 2 on the main desk...
    const auto& mainOut = state().players[0].output;
    ASSERT_GT(mainOut[1], 0);
    ASSERT_GT(mainOut[2], 0);

    // ...is what the backup shows at once, and its own fade goes on from there.
    const json s = remoteState(*desk);
    applyMainDeskState(*backup, s);
    EXPECT_EQ(backup->state().players[0].step, 2);
    EXPECT_EQ(backup->state().players[0].output, mainOut);
    const double progress = backup->playdesk().crossfadeProgress();
    EXPECT_NEAR(progress, s["players"][0]["fade"].get<double>(), 0.021);
    backupScheduler.advance(60);
    EXPECT_GT(backup->playdesk().crossfadeProgress(), progress);
    EXPECT_EQ(backup->state().players[0].step, 2);

    // A state taken when the step stood whole shows the step whole.
    json whole = s;
    whole["players"][0]["step"] = 3;
    whole["players"][0]["fade"] = 1.0;
    applyMainDeskState(*backup, whole, &s);
    EXPECT_EQ(backup->state().players[0].output[3], 255);
    EXPECT_EQ(backup->state().players[0].output[2], 0);
}

TEST_F(FollowState, APresetAndAutoAreFollowed) {
    // Preset 2 stored the same way on both (as a saved show brings it).
    for (Desk* d : {desk.get(), backup.get()}) {
        PlaybackDesk& p = d->playdesk();
        p.players[0].chaserButtons[0].click();
        p.submasterFaders[2].setValue(255 - 120);
        p.copyToPresetButton.click();
        p.presetButtons[1].click();
        p.players[0].offButton.click();
        p.submasterFaders[2].setValue(255);
    }
    PlaybackDesk& pd = play();
    applyMainDeskState(*backup, remoteState(*desk));
    EXPECT_EQ(followed(*backup), followed(*desk));
    pd.presetButtons[1].click();  // recalls it
    pd.autoButton.click();
    ASSERT_TRUE(pd.autoOn());
    applyMainDeskState(*backup, remoteState(*desk));
    EXPECT_EQ(remoteState(*backup)["current_preset"], 2);
    EXPECT_EQ(followed(*backup), followed(*desk));
}

TEST_F(FollowState, ABackupRefusesCommandsUntilTakenOverAndSaysWhatItIs) {
    BackupBanner& banner = backup->backupBanner();
    EXPECT_TRUE(remoteState(*backup)["backup"].is_null()) << "a desk that follows none says so";
    EXPECT_FALSE(runRemoteCommand(*backup, json{{"take_over", true}}).ok);

    banner.shown = true;
    banner.following = true;
    bool tookOver = false;
    banner.takeOverButton.onClick = [&] {
        tookOver = true;
        banner.following = false;
    };
    const CommandResult refused = runRemoteCommand(*backup, json{{"player", 1}, {"chaser", 1}});
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("take_over"), std::string::npos) << refused.error;
    EXPECT_EQ(backup->state().players[0].chaser, 0);
    EXPECT_EQ(remoteFaderOf(*backup, json{{"master", 50}}), "") << "no fader move is merged in either";
    EXPECT_EQ(remoteState(*backup)["backup"]["following"], true);
    EXPECT_FALSE(runRemoteCommand(*backup, json{{"take_over", false}}).ok);

    EXPECT_TRUE(runRemoteCommand(*backup, json{{"take_over", true}}).ok);
    EXPECT_TRUE(tookOver);
    EXPECT_TRUE(runRemoteCommand(*backup, json{{"player", 1}, {"chaser", 1}}).ok);
}

TEST_F(FollowState, TheStateCountsShowsLoadedAndSaved) {
    const json before = remoteState(*desk);
    EXPECT_EQ(before["version"], remoteDeskVersion());
    EXPECT_EQ(before["show"]["changes"], 0);
    char name[] = "/tmp/tolmara-follow-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::string path = std::string(name) + "/show.sld";
    dialogs.saveAnswers.push_back(path);
    desk->saveShow();
    ASSERT_TRUE(desk->loadShowFrom(path));
    const json after = remoteState(*desk);
    EXPECT_EQ(after["show"]["changes"], 2);
    EXPECT_EQ(after["show"]["name"], path);
    std::remove(path.c_str());
    ::rmdir(name);
}

}  // namespace
}  // namespace tolmara::testing
