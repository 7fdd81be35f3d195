// SPDX-License-Identifier: Apache-2.0
// Timecode labels and their arithmetic, MTC read from quarter frames and
// full frames, and the events list following timecode on virtual time.
#include <gtest/gtest.h>

#include <vector>

#include "EventsTestSupport.h"
#include "events/MtcReader.h"
#include "events/Timecode.h"
#include "events/TimecodePlayer.h"

using namespace tolmara;
using tolmara::testing::RecordingActions;

namespace {

Timecode tc(int h, int m, int s, int f, FrameRate rate = FrameRate::Fps25) { return Timecode{h, m, s, f, rate}; }

constexpr FrameRate kDrop = FrameRate::Fps2997Drop;

}  // namespace

// ---- labels and arithmetic ----

struct FrameCase {
    Timecode label;
    std::int64_t frameInHour;
    std::int64_t msInHour;
};

TEST(Timecode, FrameNumbersAndRealTimeOfLabels) {
    const FrameCase cases[] = {
        {tc(1, 0, 10, 0), 250, 10000},
        {tc(1, 0, 9, 24), 249, 9960},
        {tc(0, 0, 1, 12, FrameRate::Fps24), 36, 1500},
        {tc(0, 1, 0, 15, FrameRate::Fps30), 1815, 60500},
        {tc(0, 59, 59, 29, FrameRate::Fps30), 107999, 3599966},
        // Drop-frame: the labels ;00 and ;01 are left out at minute 1 ...
        {tc(0, 0, 59, 29, kDrop), 1799, 60026},
        {tc(0, 1, 0, 2, kDrop), 1800, 60060},
        {tc(0, 2, 0, 2, kDrop), 3598, 120053},
        // ... but not at minute 10, where the labels have caught the clock up.
        {tc(0, 9, 59, 29, kDrop), 17981, 599966},
        {tc(0, 10, 0, 0, kDrop), 17982, 599999},
        {tc(0, 10, 0, 1, kDrop), 17983, 600032},
        // Minute 10 keeps all its labels: 1800 frames to 00:11:00;02.
        {tc(0, 11, 0, 2, kDrop), 17982 + 1800, 660059},
        {tc(5, 59, 59, 29, kDrop), 107891, 3599963},
        {tc(1, 0, 10, 0, kDrop), 300, 10010},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label.text());
        EXPECT_TRUE(c.label.valid());
        EXPECT_EQ(c.label.frameInHour(), c.frameInHour);
        EXPECT_EQ(c.label.msInHour(), c.msInHour);
        EXPECT_EQ(Timecode::fromFrameInHour(c.label.hours, c.frameInHour, c.label.rate), c.label);
        EXPECT_EQ(Timecode::fromMsInHour(c.label.hours, c.msInHour, c.label.rate), c.label);
    }
}

TEST(Timecode, EveryDropFrameLabelOfAnHourRoundTrips) {
    EXPECT_EQ(Timecode::framesPerHour(kDrop), 107892);
    std::int64_t previousMs = -1;
    for (std::int64_t n = 0; n < Timecode::framesPerHour(kDrop); ++n) {
        const Timecode t = Timecode::fromFrameInHour(2, n, kDrop);
        ASSERT_TRUE(t.valid()) << n << " " << t.text();
        ASSERT_EQ(t.frameInHour(), n) << t.text();
        ASSERT_GT(t.msInHour(), previousMs);
        previousMs = t.msInHour();
    }
    // An hour of drop-frame is an hour of the clock, to 3.6 ms.
    EXPECT_NEAR(static_cast<double>(Timecode::framesPerHour(kDrop)) * 1001.0 / 30.0, 3600000.0, 4.0);
}

TEST(Timecode, LabelsLeftOutAndOutOfRangeAreNotValid) {
    EXPECT_FALSE(tc(0, 1, 0, 0, kDrop).valid());
    EXPECT_FALSE(tc(0, 1, 0, 1, kDrop).valid());
    EXPECT_TRUE(tc(0, 20, 0, 0, kDrop).valid());
    EXPECT_FALSE(tc(0, 0, 0, 25).valid());
    EXPECT_FALSE(tc(0, 0, 0, 24, FrameRate::Fps24).valid());
    EXPECT_FALSE(tc(24, 0, 0, 0).valid());
    EXPECT_FALSE(tc(0, 60, 0, 0).valid());
    // A bad sender's left-out label counts as the first frame of the minute.
    EXPECT_EQ(tc(0, 1, 0, 0, kDrop).frameInHour(), 1800);
}

TEST(Timecode, StepsOverDroppedLabelsAndRoundTheDay) {
    const struct {
        Timecode from;
        std::int64_t count;
        Timecode to;
    } cases[] = {
        {tc(0, 0, 59, 29, kDrop), 1, tc(0, 1, 0, 2, kDrop)},
        {tc(0, 1, 0, 2, kDrop), -1, tc(0, 0, 59, 29, kDrop)},
        {tc(0, 9, 59, 29, kDrop), 1, tc(0, 10, 0, 0, kDrop)},
        {tc(0, 59, 59, 29, kDrop), 1, tc(1, 0, 0, 0, kDrop)},
        {tc(23, 59, 59, 24), 1, tc(0, 0, 0, 0)},
        {tc(0, 0, 0, 0), -1, tc(23, 59, 59, 24)},
        {tc(1, 0, 9, 0), 25, tc(1, 0, 10, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from.text() + " + " + std::to_string(c.count));
        EXPECT_EQ(c.from.plusFrames(c.count), c.to);
    }
}

TEST(Timecode, TextMarksDropFrame) {
    EXPECT_EQ(tc(1, 0, 10, 0).text(), "01:00:10:00");
    EXPECT_EQ(tc(1, 0, 10, 0, kDrop).text(), "01:00:10;00");
}

// ---- MTC ----

namespace {

// Feeds messages to a reader: quarter-frame pieces in the given order, each
// 10 ms after the last, starting at µs 0. Returns the positions read.
struct MtcFeed {
    MtcReader reader;
    std::int64_t atUs = 0;
    std::vector<TimecodePosition> out;

    void pieces(const Timecode& t, std::initializer_list<int> order) {
        std::uint8_t qf[8];
        mtcQuarterFrames(t, qf);
        for (int k : order) {
            const std::uint8_t msg[2] = {0xF1, qf[k]};
            if (auto p = reader.take(msg, 2, atUs)) out.push_back(*p);
            atUs += 10000;
        }
    }
    void full(const Timecode& t) {
        std::uint8_t msg[10];
        mtcFullFrame(t, msg);
        if (auto p = reader.take(msg, 10, atUs)) out.push_back(*p);
    }
};

}  // namespace

TEST(MtcReader, EightQuarterFramesMakeOnePosition) {
    using Kind = TimecodePosition::Kind;
    const struct {
        const char* name;
        std::vector<std::pair<Timecode, std::vector<int>>> sent;
        std::vector<std::pair<Timecode, Kind>> read;
    } cases[] = {
        {"a whole set", {{tc(1, 0, 9, 0), {0, 1, 2, 3, 4, 5, 6, 7}}}, {{tc(1, 0, 9, 0), Kind::Forward}}},
        {"seven pieces are not enough", {{tc(1, 0, 9, 0), {0, 1, 2, 3, 4, 5, 6}}}, {}},
        {"joined mid-set: only the next whole set",
         {{tc(1, 0, 9, 0), {4, 5, 6, 7}}, {tc(1, 0, 9, 2), {0, 1, 2, 3, 4, 5, 6, 7}}},
         {{tc(1, 0, 9, 2), Kind::Forward}}},
        {"a lost piece loses its set only",
         {{tc(1, 0, 9, 0), {0, 1, 2, 4, 5, 6, 7}}, {tc(1, 0, 9, 2), {0, 1, 2, 3, 4, 5, 6, 7}}},
         {{tc(1, 0, 9, 2), Kind::Forward}}},
        {"backward: pieces 7 to 0", {{tc(1, 0, 9, 0), {7, 6, 5, 4, 3, 2, 1, 0}}}, {{tc(1, 0, 9, 0), Kind::Backward}}},
        {"turning round starts a new set",
         {{tc(1, 0, 9, 0), {0, 1, 2, 3, 4, 5}}, {tc(1, 0, 8, 24), {4, 3, 2, 1, 0}}, {tc(1, 0, 8, 22), {7, 6, 5, 4, 3, 2, 1, 0}}},
         {{tc(1, 0, 8, 22), Kind::Backward}}},
        {"29.97 drop", {{tc(1, 1, 0, 2, kDrop), {0, 1, 2, 3, 4, 5, 6, 7}}},
         {{tc(1, 1, 0, 2, kDrop), Kind::Forward}}},
        {"24 fps", {{tc(3, 10, 0, 23, FrameRate::Fps24), {0, 1, 2, 3, 4, 5, 6, 7}}},
         {{tc(3, 10, 0, 23, FrameRate::Fps24), Kind::Forward}}},
        {"30 fps", {{tc(23, 59, 59, 29, FrameRate::Fps30), {0, 1, 2, 3, 4, 5, 6, 7}}},
         {{tc(23, 59, 59, 29, FrameRate::Fps30), Kind::Forward}}},
        {"a frame past the rate is dropped", {{tc(1, 0, 0, 27), {0, 1, 2, 3, 4, 5, 6, 7}}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MtcFeed feed;
        for (const auto& [t, order] : c.sent) {
            std::uint8_t qf[8];
            mtcQuarterFrames(t, qf);
            for (int k : order) {
                const std::uint8_t msg[2] = {0xF1, qf[k]};
                if (auto p = feed.reader.take(msg, 2, feed.atUs)) feed.out.push_back(*p);
                feed.atUs += 10000;
            }
        }
        ASSERT_EQ(feed.out.size(), c.read.size());
        for (size_t i = 0; i < c.read.size(); ++i) {
            EXPECT_EQ(feed.out[i].timecode, c.read[i].first);
            EXPECT_EQ(feed.out[i].kind, c.read[i].second);
        }
    }
}

TEST(MtcReader, ACompletedSetIsReadOneAndThreeQuarterFramesOnAtItsLastPiece) {
    MtcFeed feed;
    feed.pieces(tc(1, 0, 9, 0), {0, 1, 2, 3, 4, 5, 6, 7});
    ASSERT_EQ(feed.out.size(), 1u);
    EXPECT_EQ(feed.out[0].atUs, 70000);
    EXPECT_EQ(feed.out[0].usInHour, 9000000 + 70000);
}

TEST(MtcReader, FullFramesAreTakenAtOnceAndBreakASet) {
    MtcFeed feed;
    feed.pieces(tc(1, 0, 9, 0), {0, 1, 2, 3});
    feed.full(tc(1, 2, 3, 4, FrameRate::Fps30));
    feed.pieces(tc(1, 0, 9, 0), {4, 5, 6, 7});
    ASSERT_EQ(feed.out.size(), 1u);
    EXPECT_EQ(feed.out[0].kind, TimecodePosition::Kind::Locate);
    EXPECT_EQ(feed.out[0].timecode, tc(1, 2, 3, 4, FrameRate::Fps30));
    EXPECT_EQ(feed.out[0].usInHour, (123 * 30 + 4) * 1000000LL / 30);

    // Other messages, and SysEx that is not a full frame, are passed over.
    const std::uint8_t notFull[10] = {0xF0, 0x7F, 0x7F, 0x01, 0x02, 0x21, 0, 0, 0, 0xF7};
    const std::uint8_t noteOn[3] = {0x90, 60, 100};
    const std::uint8_t clock[1] = {0xF8};
    EXPECT_FALSE(feed.reader.take(notFull, 10, 0));
    EXPECT_FALSE(feed.reader.take(noteOn, 3, 0));
    EXPECT_FALSE(feed.reader.take(clock, 1, 0));
    EXPECT_FALSE(feed.reader.take(noteOn, 0, 0));
}

// ---- the events list on timecode ----

namespace {

// A timecode input the test feeds through an MTC reader on virtual time.
class TestInput : public TimecodeInput {
public:
    bool opens = true;
    TimecodePlayer* to = nullptr;
    bool open(TimecodePlayer& player, std::string& error) override {
        to = &player;
        if (!opens) error = "no such port";
        return opens;
    }
    void close() override {}
};

class OnTimecode : public ::testing::Test {
protected:
    OnTimecode() {
        auto in = std::make_unique<TestInput>();
        input = in.get();
        player = std::make_unique<TimecodePlayer>("MTC", std::move(in), [this] { return scheduler.nowMs() * 1000; });
        panel = std::make_unique<EventsPanel>(*player, actions, dialogs, scheduler);
        actions.panel = panel.get();
    }

    // MTC at 25 fps from `from` for `ms`, forward (pieces 0..7) or backward
    // (7..0), one quarter frame every 10 ms of virtual time.
    void sendMtc(Timecode from, long long ms, bool forward = true) {
        Timecode set = from;
        for (long long sent = 0; sent < ms; sent += 80) {
            std::uint8_t qf[8];
            mtcQuarterFrames(set, qf);
            for (int i = 0; i < 8 && sent + i * 10 < ms; ++i) {
                const int k = forward ? i : 7 - i;
                const std::uint8_t msg[2] = {0xF1, qf[k]};
                if (auto p = reader.take(msg, 2, scheduler.nowMs() * 1000)) {
                    player->post(*p);
                    panel->playerNews();   // as the player's news descriptor wakes the desk
                }
                if (forward && set == tc(1, 0, 10, 0).plusFrames(-1) && k == 4) tenSecondsSentAt = scheduler.nowMs();
                if (forward && set.plusFrames(k / 4) == tc(1, 0, 10, 0) && k % 4 == 0) tenSecondsSentAt = scheduler.nowMs();
                scheduler.advance(10);
            }
            set = set.plusFrames(forward ? 2 : -2);
        }
    }
    void fullFrame(Timecode t) {
        std::uint8_t msg[10];
        mtcFullFrame(t, msg);
        if (auto p = reader.take(msg, 10, scheduler.nowMs() * 1000)) {
            player->post(*p);
            panel->playerNews();
        }
    }
    std::vector<std::string> fired() const { return actions.log; }

    VirtualScheduler scheduler;
    MtcReader reader;
    TestInput* input = nullptr;
    std::unique_ptr<TimecodePlayer> player;
    RecordingActions actions;
    ScriptedDialogs dialogs;
    std::unique_ptr<EventsPanel> panel;
    long long tenSecondsSentAt = -1;
};

}  // namespace

TEST_F(OnTimecode, AnEventFiresWhenTheTimecodeReachesItsTime) {
    panel->addEvent(10010000, 64);   // song 1, 10 s
    std::vector<long long> firedAt;
    // Fires once, at most a tick after the time code's 01:00:10:00 was sent.
    const long long start = scheduler.nowMs();
    sendMtc(tc(1, 0, 9, 0), 3000);
    ASSERT_EQ(fired(), std::vector<std::string>{"preset 0"});
    EXPECT_GE(actions.at[0], 10010000);
    EXPECT_LE(actions.at[0], 10010000 + 20);
    EXPECT_EQ(tenSecondsSentAt - start, 1000);
    EXPECT_EQ(panel->sync.songBase, 10000000);
    EXPECT_EQ(panel->timecodeText.text().substr(0, 6), "MTC 01");
    EXPECT_TRUE(panel->timecodeText.visible());
}

TEST_F(OnTimecode, TheHourIsTheSong) {
    panel->addEvent(10005000, 64);
    panel->addEvent(20005000, 65);
    panel->addEvent(30005000, 66);
    sendMtc(tc(2, 0, 4, 0), 2000);
    // Song 1's event is the latest passed when the music starts, as on mpv;
    // song 2's fires at its time; song 3's does not.
    EXPECT_EQ(fired(), (std::vector<std::string>{"preset 0", "preset 1"}));
    EXPECT_GE(actions.at[1], 20005000);
    EXPECT_LE(actions.at[1], 20005000 + 20);
    EXPECT_EQ(panel->songtext.text(), "02");
}

TEST_F(OnTimecode, PlaysWhileTheTimecodeRunsAndStopsASecondAfterIt) {
    sendMtc(tc(1, 0, 20, 0), 500);
    EXPECT_TRUE(panel->playing());
    const long long lastMs = panel->sync.songPositionMs;
    EXPECT_NEAR(static_cast<double>(lastMs), 20500, 20);
    EXPECT_EQ(panel->timecodeText.text(), "MTC 01:00:20:12  25 fps");
    scheduler.advance(900);
    EXPECT_TRUE(panel->playing());
    // The place runs on a few frames at most past the last one sent.
    EXPECT_LE(panel->sync.songPositionMs, 20500 + 160);
    scheduler.advance(600);
    EXPECT_FALSE(panel->playing());
    EXPECT_EQ(panel->nextlabel.text(), " MTC detected but Stopped!");
    EXPECT_LE(panel->sync.songPositionMs, 20500);
}

TEST_F(OnTimecode, AFullFrameLocatesAndStands) {
    sendMtc(tc(1, 0, 20, 0), 500);
    fullFrame(tc(1, 0, 30, 0));
    scheduler.advance(15);
    EXPECT_FALSE(panel->playing());
    EXPECT_EQ(panel->sync.songPositionMs, 30000);
    EXPECT_EQ(panel->timecodeText.text(), "MTC 01:00:30:00  25 fps");
}

TEST_F(OnTimecode, AReversalIsAJump) {
    // Events at 5 s and 10 s of song 1.
    panel->addEvent(10005000, 64);
    panel->addEvent(10010000, 65);
    const struct {
        const char* name;
        int backTo;                       // seconds; run backward from 01:00:11:00 to here
        std::vector<std::string> fired;   // after the run back and 4 s forward again
    } cases[] = {
        // Back between the two: nothing fires on the way back; forward
        // again, the latest moment passed fires at once and the second at
        // its time.
        {"between the events", 7, {"preset 0", "preset 1", "preset 0", "preset 1"}},
        // Back before both: they fire at their times again.
        {"before both", 2, {"preset 0", "preset 1", "preset 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        actions.log.clear();
        fullFrame(tc(1, 0, 4, 0));
        scheduler.advance(1000);
        sendMtc(tc(1, 0, 4, 0), 7000);
        EXPECT_EQ(fired(), (std::vector<std::string>{"preset 0", "preset 1"}));
        sendMtc(tc(1, 0, 11, 0), (11 - c.backTo) * 1000, false);
        EXPECT_EQ(fired().size(), 2u);
        EXPECT_FALSE(panel->playing());
        sendMtc(tc(1, 0, c.backTo, 0), 4000);
        EXPECT_EQ(fired(), c.fired);
    }
}

TEST_F(OnTimecode, ThePlayerButtonsHaveNothingToDrive) {
    for (Button* b : {&panel->connectButton, &panel->runButton, &panel->playButton, &panel->pauseButton,
                      &panel->stopButton, &panel->previousButton, &panel->nextButton, &panel->back5sButton,
                      &panel->forward5sButton, &panel->openButton}) {
        EXPECT_FALSE(b->enabled());
        b->click();
    }
    // Actions that press the player's buttons, and cueing an event, do
    // nothing to the timecode and say nothing.
    panel->addEvent(10005000, 104);
    panel->addEvent(10006000, 64);
    sendMtc(tc(1, 0, 4, 0), 3000);
    panel->eventslist.setListIndex(1);
    panel->eventsListDoubleClicked();
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(fired(), (std::vector<std::string>{"preset 0", "preset 0"}));
    EXPECT_TRUE(panel->playing());
}

TEST_F(OnTimecode, NoTimecodeYet) {
    scheduler.advance(1000);
    EXPECT_FALSE(panel->playing());
    EXPECT_EQ(panel->timecodeText.text(), "MTC --:--:--:--");
    EXPECT_EQ(panel->sync.songBase, 0);
    EXPECT_EQ(panel->nextlabel.text(), " MTC detected but Stopped!");
}

TEST(TimecodeInputMissing, SaysSoAndLosesNothing) {
    VirtualScheduler scheduler;
    auto in = std::make_unique<TestInput>();
    in->opens = false;
    TimecodePlayer player("MTC", std::move(in), [&] { return scheduler.nowMs() * 1000; });
    EXPECT_FALSE(player.found());
    EXPECT_EQ(player.inputError(), "no such port");
    RecordingActions actions;
    ScriptedDialogs dialogs;
    EventsPanel panel(player, actions, dialogs, scheduler);
    scheduler.advance(1000);
    EXPECT_EQ(panel.nextlabel.text(), " MTC not detected or Lost!");
    EXPECT_TRUE(dialogs.shown.empty());
}
