// SPDX-License-Identifier: Apache-2.0
#include "EventsTestSupport.h"

using namespace tolmara;
using namespace tolmara::testing;

namespace {
using Texts = std::vector<std::string>;
}

using EventsEditing = EventsFixture;

// These tests drive the events panel through its widgets and public methods, then read back list
// texts, labels, sync state and the logs kept by the recording desk and the scripted player. Time
// is virtual: standAt(), connectAndPlay() and tick() move the scheduler on so that the panel reads
// the player's place. An event's text is its time code, (playlist entry + 1) * 10000000 plus
// milliseconds, so entry 1 at 65000 ms is 20065000. An action code is also the row of presetlist
// that holds the action, which is why selecting a row is enough to choose an action. GoogleTest
// builds a new fixture for each test, so no list or log carries over.
TEST_F(EventsEditing, TheActionListHoldsTheActionsInCodeOrder) {
    // 64 chasers, 32 presets, 4 bank offs and 7 single commands make 107. This has to be an ASSERT
    // because text() indexes the items without a bounds check.
    ASSERT_EQ(panel.presetlist.count(), 107);
    const auto text = [&](int code) { return panel.presetlist.items()[static_cast<size_t>(code)].text; };
    EXPECT_EQ(text(0), "Chaser 1-01");
    EXPECT_EQ(text(15), "Chaser 1-16");
    EXPECT_EQ(text(16), "Chaser 2-01");
    EXPECT_EQ(text(63), "Chaser 4-16");
    EXPECT_EQ(text(64), " Preset 01");
    EXPECT_EQ(text(95), " Preset 32");
    EXPECT_EQ(text(96), "Bank 01 Off");
    EXPECT_EQ(text(99), "Bank 04 Off");
    EXPECT_EQ(text(100), "Chasers Off");
    EXPECT_EQ(text(101), "Submas. Off");
    EXPECT_EQ(text(102), "PlayDesk Off");
    EXPECT_EQ(text(103), "AUTO On-Off");
    EXPECT_EQ(text(104), "mpv Stop");
    EXPECT_EQ(text(105), "mpv Prev");
    EXPECT_EQ(text(106), "mpv Next");
    // Row and stored code must agree, since other tests choose an action by setting the list index
    // to its code.
    for (int code = 0; code < 107; ++code) EXPECT_EQ(panel.presetlist.items()[static_cast<size_t>(code)].data, code);
    EXPECT_EQ(panel.presetlist.listIndex(), 0);
}

// One row of the action table. In the table at most one of desk and player is filled, and both are
// empty for a code outside 0 to 106, which must do nothing.
struct ActionCase {
    int code;
    const char* desk;     // what the playback desk was asked to press, "" for nothing
    const char* player;   // the command the player got, "" for none
};

class EventActions : public EventsFixture, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(EventActions, PressTheirButton) {
    const auto& c = GetParam();
    player.connect();
    // Connecting writes to the player's log too, and the comparison below is exact, so only what
    // the action sends may remain.
    player.log.clear();
    panel.runEventAction(c.code);
    // An empty expectation has to become an empty list; Texts{""} would be a list holding one
    // empty string and would not match a silent log.
    EXPECT_EQ(actions.log, std::string(c.desk).empty() ? Texts{} : Texts{c.desk});
    EXPECT_EQ(player.log, std::string(c.player).empty() ? Texts{} : Texts{c.player});
}

// The codes sit on the edges of each range. A chaser code splits into code / 16 and code % 16, so
// 47 gives chaser 2 15; presets count from 64, so 80 gives preset 16; bank offs count from 96. The
// last five rows lie outside the list on both sides. The negative ones matter because C++ division
// truncates towards zero: -1 / 16 is 0, which on its own would look like the first bank.
INSTANTIATE_TEST_SUITE_P(
    Table, EventActions,
    ::testing::Values(ActionCase{0, "chaser 0 0", ""}, ActionCase{15, "chaser 0 15", ""},
                      ActionCase{16, "chaser 1 0", ""}, ActionCase{47, "chaser 2 15", ""},
                      ActionCase{63, "chaser 3 15", ""}, ActionCase{64, "preset 0", ""},
                      ActionCase{79, "preset 15", ""}, ActionCase{80, "preset 16", ""},
                      ActionCase{95, "preset 31", ""}, ActionCase{96, "off 0", ""}, ActionCase{99, "off 3", ""},
                      ActionCase{100, "chasers off", ""}, ActionCase{101, "submasters off", ""},
                      ActionCase{102, "playdesk off", ""}, ActionCase{103, "auto", ""}, ActionCase{104, "", "stop"},
                      ActionCase{105, "", "previous"}, ActionCase{106, "", "next"}, ActionCase{107, "", ""},
                      ActionCase{111, "", ""}, ActionCase{-1, "", ""}, ActionCase{-16, "", ""},
                      ActionCase{1000, "", ""}));

// Order is by number, not by text, where "110000000" would come before "20000000". An event with
// an equal code goes behind those already there, so action 2 stays ahead of action 3. The text
// form is stored without its surrounding spaces, and 9999999999 shows that codes need more than 32
// bits.
TEST_F(EventsEditing, EventsStayInNumericOrderAndEqualCodesKeepTheirOrder) {
    panel.addEvent(110000000, 1);
    panel.addEvent(20000000, 2);
    panel.addEvent(" 20000000 ", 3);
    panel.addEvent(9999999999LL, 4);
    EXPECT_EQ(eventTexts(), (Texts{"20000000", "20000000", "110000000", "9999999999"}));
    EXPECT_EQ(panel.actionOf(0), 2);
    EXPECT_EQ(panel.actionOf(1), 3);
    EXPECT_EQ(panel.timeOf(4), 0);   // one past the end
}

TEST_F(EventsEditing, TheDescriptionOfAClickedEvent) {
    panel.addEvent(10005000, 64);
    // 31234567 splits into track 3 and 1234567 ms, which is 1234 whole seconds or 20 m 34 s; the
    // remaining 567 ms are dropped from the description.
    panel.addEvent(31234567, 101);
    panel.eventslist.setListIndex(0);
    panel.eventslist.onClick();
    // The double space is expected: preset names start with a space of their own, while names such
    // as "Submas. Off" do not. The event number is the row plus one.
    EXPECT_EQ(panel.eventlabel.text(), " This Event 1 is  Preset 01, Song 1 at 0 m 5 s");
    panel.eventslist.setListIndex(1);
    panel.eventslist.onClick();
    EXPECT_EQ(panel.eventlabel.text(), " This Event 2 is Submas. Off, Song 3 at 20 m 34 s");
}

// CAPTURE takes back 50 ms of reaction time, but never past the start of
// the track: a capture 30 ms into track 2 belongs to track 2. Within the
// first 50 ms of track 1 nothing is taken back.
struct CaptureCase {
    int entry;
    long long ms;
    long long stored;
};

class CaptureOffsets : public EventsFixture, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(CaptureOffsets, StayWithinTheTrack) {
    const auto& c = GetParam();
    standAt(c.entry, c.ms);
    panel.captureButton.click();
    EXPECT_EQ(eventTexts(), Texts{std::to_string(c.stored)});
}

// For entry 2 at 61234 ms the code is 30061234, less 50 is 30061184. For entry 1 at 30 ms the
// subtraction would give 19999980, a code of track 1, so 20000000 is stored instead. In track 1
// the edge is at 50: 49 ms stays 10000049, while 50 ms becomes 10000000.
INSTANTIATE_TEST_SUITE_P(Table, CaptureOffsets,
                         ::testing::Values(CaptureCase{1, 30, 20000000}, CaptureCase{0, 30, 10000030}, CaptureCase{0, 49, 10000049},
                                           CaptureCase{0, 50, 10000000}, CaptureCase{0, 51, 10000001},
                                           CaptureCase{0, 5000, 10004950}, CaptureCase{2, 61234, 30061184}));

TEST_F(EventsEditing, CaptureNeedsAPositionAndAnAction) {
    standAt(0, 0);   // no position yet
    panel.captureButton.click();
    EXPECT_EQ(panel.eventCount(), 0);
    standAt(0, 4000);
    // Index -1 means that no action is selected. The position is valid by now, so the missing
    // action alone stops the capture.
    panel.presetlist.setListIndex(-1);
    panel.captureButton.click();
    EXPECT_EQ(panel.eventCount(), 0);
}

// 5000 ms is captured as 10004950, between the two events. Selection moves to the old index plus
// one: 1 becomes 2, and later -1 becomes 0. The action is stored in both cases but runs only while
// the button shows "On"; code 70 is then preset 6.
TEST_F(EventsEditing, CaptureSelectsTheLineAfterTheOldSelectionAndRunsWhenOn) {
    panel.addEvent(10001000, 0);
    panel.addEvent(10009000, 1);
    panel.eventslist.setListIndex(1);
    standAt(0, 5000);
    panel.presetlist.setListIndex(70);
    panel.captureButton.click();
    EXPECT_EQ(eventTexts(), (Texts{"10001000", "10004950", "10009000"}));
    EXPECT_EQ(panel.eventslist.listIndex(), 2);   // the line after the old one, not the new event
    EXPECT_TRUE(actions.log.empty());

    panel.eventslist.setListIndex(-1);
    panel.onOffButton.click();
    EXPECT_EQ(panel.onOffButton.caption(), "On");
    EXPECT_EQ(panel.onOffButton.back(), (Rgb{255, 128, 128}));
    panel.captureButton.click();
    EXPECT_EQ(panel.eventslist.listIndex(), 0);
    EXPECT_EQ(actions.log, Texts{"preset 6"});
    panel.onOffButton.click();
    EXPECT_EQ(panel.onOffButton.caption(), "Off");
    EXPECT_EQ(panel.onOffButton.back(), colours::buttonFace);
}

// The fine time is left as the panel starts with it, and the new event gets 10000000. It lands
// behind the two equal events on row 2, and that row must be selected, not the first one with the
// same code.
TEST_F(EventsEditing, AddLikeNewSelectsTheLastEqualLine) {
    panel.addEvent(10000000, 0);
    panel.addEvent(10000000, 1);
    panel.addEvent(20000000, 2);
    panel.presetlist.setListIndex(5);
    panel.addLikeNewButton.click();
    EXPECT_EQ(eventTexts(), (Texts{"10000000", "10000000", "10000000", "20000000"}));
    EXPECT_EQ(panel.actionOf(2), 5);
    EXPECT_EQ(panel.eventslist.listIndex(), 2);
    EXPECT_EQ(panel.eventlabel.text(), " This Event 3 is Chaser 1-06, Song 1 at 0 m 0 s");
}

// The action is replaced in place. Removing the event and adding it again would put it behind its
// equal on row 1 and swap the two.
TEST_F(EventsEditing, ChangeGivesTheSelectedEventTheSelectedAction) {
    panel.addEvent(10005000, 0);
    panel.addEvent(10005000, 1);
    panel.addEvent(10007000, 2);
    panel.eventslist.setListIndex(0);
    panel.presetlist.setListIndex(64);
    panel.changeButton.click();
    EXPECT_EQ(eventTexts(), (Texts{"10005000", "10005000", "10007000"}));
    EXPECT_EQ(panel.actionOf(0), 64);
    EXPECT_EQ(panel.actionOf(1), 1);
    EXPECT_EQ(panel.eventslist.listIndex(), 0);
    EXPECT_EQ(panel.eventlabel.text(), " Event changed by  Preset 01");
}

// The new time is later than the second event's, so the event moves to row 1 and takes action 7
// with it.
TEST_F(EventsEditing, ApplyTimeMovesTheEventToTheFineTime) {
    panel.addEvent(10005000, 7);
    panel.addEvent(10009000, 8);
    panel.eventslist.setListIndex(0);
    panel.finetime.setText("10012000");
    panel.applyTimeButton.click();
    EXPECT_EQ(eventTexts(), (Texts{"10009000", "10012000"}));
    EXPECT_EQ(panel.actionOf(1), 7);
    EXPECT_EQ(panel.eventslist.listIndex(), 0);   // the index, not the event
    EXPECT_EQ(panel.eventlabel.text(), " Event time changed from 10005000 to 10012000");
}

TEST_F(EventsEditing, TimeFromListCopiesTheSelectedTime) {
    panel.addEvent(10005000, 7);
    panel.eventslist.setListIndex(0);
    panel.timeFromListButton.click();
    EXPECT_EQ(panel.finetime.text(), "10005000");
}

TEST_F(EventsEditing, CommandsThatNeedTheMusicStoppedDoNothingWhilePlaying) {
    panel.addEvent(10500000, 7);
    connectAndPlay(0, 600000);
    tick();
    // If the panel did not see the player playing, the refusals checked below would prove nothing.
    ASSERT_EQ(panel.sync.playState, 1);
    panel.eventslist.setListIndex(0);
    const std::string fine = panel.finetime.text();
    panel.addLikeNewButton.click();
    panel.applyTimeButton.click();
    panel.timeFromListButton.click();
    panel.fineUpButton.click();
    panel.fineUpDoubleClicked();
    panel.fineDownButton.click();
    EXPECT_EQ(eventTexts(), Texts{"10500000"});
    EXPECT_EQ(panel.finetime.text(), fine);
    panel.fineDownDoubleClicked();   // the one fine move allowed while playing
    // Only 45 ms are taken off, not the 50 of a full double-click, because the single click that
    // makes up the other 5 was refused above.
    EXPECT_EQ(panel.finetime.text(), std::to_string(std::stoll(fine) - 45));
}

struct DeleteCase {
    // Used as the GoogleTest case name, so it must be unique in the table and made of letters and
    // digits, without spaces.
    const char* name;
    int events;
    int selected;
    int selectedAfter;
    const char* label;
};

class DeleteEvents : public EventsFixture, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteEvents, RemoveTheSelectedLine) {
    const auto& c = GetParam();
    // Time and action both grow with i, so the label tells which event is now selected: after the
    // first of three is deleted, row 0 reads Preset 02 at 2 s.
    for (int i = 0; i < c.events; ++i) panel.addEvent(10001000 + 1000 * i, 64 + i);
    panel.eventslist.setListIndex(c.selected);
    panel.eventlabel.setText("old");
    panel.deleteButton.click();
    EXPECT_EQ(panel.eventCount(), c.selected >= 0 ? c.events - 1 : c.events);
    EXPECT_EQ(panel.eventslist.listIndex(), c.selectedAfter);
    EXPECT_EQ(panel.eventlabel.text(), c.label);
}

// After a delete the selection goes to the row before, but not below 0, and to -1 once the list is
// empty. Without a selection nothing changes and the old label stays, except that an empty list is
// still reported as empty.
INSTANTIATE_TEST_SUITE_P(
    Table, DeleteEvents,
    ::testing::Values(DeleteCase{"TheOnlyOne", 1, 0, -1, " Now the Events List is Empty"},
                      DeleteCase{"TheFirstSelectsTheNewFirst", 3, 0, 0, " This Event 1 is  Preset 02, Song 1 at 0 m 2 s"},
                      DeleteCase{"AMiddleOneSelectsTheOneBefore", 3, 2, 1,
                                 " This Event 2 is  Preset 02, Song 1 at 0 m 2 s"},
                      DeleteCase{"NothingSelected", 2, -1, -1, "old"},
                      DeleteCase{"AnEmptyList", 0, -1, -1, " Now the Events List is Empty"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FineCase {
    const char* name;
    long long start;
    bool up;
    bool doubleClick;
    long long result;
};

class FineButtons : public EventsFixture, public ::testing::WithParamInterface<FineCase> {};

TEST_P(FineButtons, MoveTheFineTime) {
    const auto& c = GetParam();
    panel.finetime.setText(std::to_string(c.start));
    Button& b = c.up ? panel.fineUpButton : panel.fineDownButton;
    b.click();   // a double-click delivers a click first
    if (c.doubleClick) c.up ? panel.fineUpDoubleClicked() : panel.fineDownDoubleClicked();
    EXPECT_EQ(panel.finetime.text(), std::to_string(c.result));
}

// A click moves 5 ms and the double-click handler another 45, so 10001000 goes down to 10000950. A
// step that would pass below 10000000 is refused whole, not shortened: from 10000049 the click
// gives 10000044, and the 45 ms step is then dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, FineButtons,
    ::testing::Values(FineCase{"DownClick", 10000010, false, false, 10000005},
                      FineCase{"DownAtTheFloor", 10000005, false, false, 10000000},
                      FineCase{"DownBelowTheFloor", 10000004, false, false, 10000004},
                      FineCase{"DownDouble", 10001000, false, true, 10000950},
                      FineCase{"DownDoubleNearTheFloor", 10000049, false, true, 10000044},
                      FineCase{"UpClick", 10000000, true, false, 10000005},
                      FineCase{"UpDouble", 10000000, true, true, 10000050}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventsEditing, DoubleClickCuesThePlayerToTheEvent) {
    panel.addEvent(10005000, 0);
    panel.addEvent(20065000, 64);
    player.connect();
    panel.eventslist.setListIndex(1);
    player.log.clear();
    // Both indexes are set to values that the cue has to replace. Afterwards firedIndex is the
    // selected row plus one, 1 + 1 = 2, and nothing is left armed.
    panel.sync.firedIndex = 0;
    panel.sync.armedIndex = 1;
    panel.eventsListDoubleClicked();
    EXPECT_EQ(player.log, (Texts{"select 1", "play", "jump 65000"}));
    EXPECT_EQ(panel.sync.firedIndex, 2);
    EXPECT_EQ(panel.sync.armedIndex, -1);
    EXPECT_TRUE(panel.syncTimer.running());
    // Exactly one press: the selected event's own action, code 64. The event before it, which the
    // cue skips, does not run.
    EXPECT_EQ(actions.log, Texts{"preset 0"});
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(player.isPlaying());
    EXPECT_EQ(player.playlistPosition(), 1);
    EXPECT_EQ(player.songPositionMs(), 65000);
}

TEST_F(EventsEditing, DoubleClickOnATrackThePlaylistLacks) {
    // Track 4 is playlist entry 3, which the scripted player does not have, so no command may
    // reach it.
    panel.addEvent(40005000, 96);
    player.connect();
    player.log.clear();
    panel.eventslist.setListIndex(0);
    panel.eventsListDoubleClicked();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Playlist does not have this track");
    EXPECT_EQ(dialogs.shown[0].buttons, MsgButtons::Ok);
    EXPECT_TRUE(player.log.empty());
    EXPECT_EQ(actions.log, Texts{"off 0"});   // the action runs all the same
}

TEST_F(EventsEditing, ResetEmptiesTheListAndRestoresTheStartState) {
    panel.addEvent(10005000, 0);
    panel.onOffButton.click();
    panel.presetlist.setListIndex(9);
    panel.syncTimeBar.setValue(0);
    panel.reset();
    EXPECT_EQ(panel.eventCount(), 0);
    EXPECT_EQ(panel.onOffButton.caption(), "Off");
    EXPECT_EQ(panel.presetlist.listIndex(), 0);
    EXPECT_EQ(panel.syncLabel.text(), "15 ms");
    // The fixture's tick() advances 15 ms and so relies on this default interval.
    EXPECT_EQ(panel.syncTimer.interval(), 15);
    EXPECT_EQ(panel.sync.firedIndex, 0);
    EXPECT_EQ(panel.sync.armedIndex, -1);
    EXPECT_EQ(panel.sync.playState, -1);
    EXPECT_EQ(panel.sync.songPositionMs, -1);
    EXPECT_EQ(panel.eventslist.back(), colours::idleLamp);
}

using RemoteControl = EventsFixture;

TEST_F(RemoteControl, ConnectReportsWhatItFound) {
    panel.connectButton.click();
    EXPECT_EQ(panel.nextlabel.text(), " mpv detected!");
    EXPECT_TRUE(dialogs.shown.empty());

    // The same button must also notice a player that has gone since the last successful connect;
    // the dialog appears only in this case.
    player.running = false;
    panel.connectButton.click();
    EXPECT_EQ(panel.nextlabel.text(), " mpv not detected or Lost!");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "mpv not Detected or Lost!!");
    EXPECT_EQ(dialogs.shown[0].text, "Please, Click the RUN Button before\ror Execute mpv by yourself!");
    EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Information);
    EXPECT_EQ(dialogs.shown[0].buttons, MsgButtons::Ok);
}

TEST_F(RemoteControl, RunReportsAMissingPlayer) {
    panel.runButton.click();
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_FALSE(player.found());   // RUN does not connect
    player.startSucceeds = false;
    panel.runButton.click();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Trying to Execute mpv (not detected)");
    EXPECT_EQ(dialogs.shown[0].text,
              "Sorry, I can not find mpv at the default directory!\r"
              "Please install the Debian package mpv and then Press <CONNECT!>");
    EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Information);
}

// The fixture has not connected the player, so the "connect" in the log comes from the button
// itself, ahead of "play".
TEST_F(RemoteControl, PlaySwitchesThePlaydeskOffConnectsAndPlays) {
    panel.playButton.click();
    EXPECT_EQ(actions.log, Texts{"playdesk off"});
    EXPECT_EQ(player.log, (Texts{"connect", "play"}));
    EXPECT_TRUE(player.isPlaying());
}

TEST_F(RemoteControl, TransportButtonsSendTheirCommand) {
    const std::vector<std::pair<Button*, std::string>> buttons{
        {&panel.pauseButton, "pause"},      {&panel.stopButton, "stop"},       {&panel.previousButton, "previous"},
        {&panel.nextButton, "next"},        {&panel.back5sButton, "back5s"},   {&panel.forward5sButton, "forward5s"}};
    for (const auto& [button, command] : buttons) {
        // Clearing in each round lets the exact comparison show that a button sends its one
        // command and nothing else, not even a connect.
        player.log.clear();
        button->click();
        EXPECT_EQ(player.log, Texts{command});
    }
}

TEST_F(RemoteControl, OpenAppendsTheChosenFile) {
    // The answers are used in order, and nullopt stands for a cancelled dialog. Two dialogs but
    // one append show that cancelling sends nothing to the player.
    dialogs.openAnswers = {std::string("/music/a.ogg"), std::nullopt};
    panel.openButton.click();
    panel.openButton.click();   // cancelled
    EXPECT_EQ(player.log, Texts{"append /music/a.ogg"});
    ASSERT_EQ(dialogs.fileDialogs.size(), 2u);
}

// Playback starts on entry 1, shown as "02". Seeing "02" again after stop and play shows that the
// player kept its entry and did not return to the first track.
TEST_F(RemoteControl, StopKeepsThePlaylistSoPlayResumesTheTrack) {
    connectAndPlay(1, 3000);
    scheduler.advance(1000);
    panel.stopButton.click();
    tick();
    EXPECT_EQ(panel.nextlabel.text(), " mpv detected but Stopped!");
    panel.playButton.click();
    tick();
    EXPECT_EQ(panel.songtext.text(), "02");
    EXPECT_EQ(panel.sync.playState, 1);
}
