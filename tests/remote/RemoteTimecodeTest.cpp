// SPDX-License-Identifier: Apache-2.0
// The music part of the remote state on timecode: the source, the time as
// the timecode reads and its frame rate, beside the song and position the
// events list follows.
#include <gtest/gtest.h>

#include "DeskFixture.h"
#include "events/MtcReader.h"
#include "events/TimecodePlayer.h"
#include "remote/RemoteApi.h"

namespace tolmara::testing {
namespace {

using nlohmann::json;

class HandInput : public TimecodeInput {
public:
    bool open(TimecodePlayer&, std::string&) override { return true; }
    void close() override {}
};

TEST(RemoteTimecode, TheStateSaysTimecodeItsTextAndRate) {
    ScriptedDialogs dialogs;
    VirtualScheduler scheduler;
    FrameLog sink;
    TimecodePlayer player("MTC", std::make_unique<HandInput>(), [&] { return scheduler.nowMs() * 1000; });
    Desk desk(dialogs, scheduler, sink, nullptr, &player);
    desk.start();
    scheduler.advance(600);
    json music = remoteState(desk)["music"];
    EXPECT_EQ(music["source"], "timecode");
    EXPECT_EQ(music["state"], "stopped");
    EXPECT_EQ(music["timecode"], nullptr);
    EXPECT_EQ(music["frame_rate"], nullptr);

    // 29.97 drop-frame running from 01:00:10;00: song 1, 10,010 ms of the hour.
    MtcReader reader;
    Timecode set{1, 0, 10, 0, FrameRate::Fps2997Drop};
    for (int sets = 0; sets < 20; ++sets) {
        std::uint8_t qf[8];
        mtcQuarterFrames(set, qf);
        for (int k = 0; k < 8; ++k) {
            const std::uint8_t msg[2] = {0xF1, qf[k]};
            if (auto p = reader.take(msg, 2, scheduler.nowMs() * 1000)) player.post(*p);
            desk.events().playerNews();
            scheduler.advance(1001 / 120);   // a quarter frame, to the ms
        }
        set = set.plusFrames(2);
    }
    music = remoteState(desk)["music"];
    EXPECT_EQ(music["state"], "playing");
    EXPECT_EQ(music["song"], 1);
    EXPECT_NEAR(music["position_ms"].get<double>(), 10010 + 40 * 33.4, 40);
    EXPECT_EQ(music["timecode"].get<std::string>().substr(0, 9), "01:00:11;");
    EXPECT_EQ(music["frame_rate"], 29.97);
    EXPECT_EQ(music["drop_frame"], true);
    EXPECT_EQ(music["timecode_input"], "MTC");
}

TEST(RemoteTimecode, WithMpvTheSourceIsMpvAndTheTimecodeFieldsNull) {
    ScriptedDialogs dialogs;
    VirtualScheduler scheduler;
    FrameLog sink;
    Desk desk(dialogs, scheduler, sink);
    desk.start();
    const json music = remoteState(desk)["music"];
    EXPECT_EQ(music["source"], "mpv");
    EXPECT_EQ(music["timecode"], nullptr);
    EXPECT_EQ(music["frame_rate"], nullptr);
}

}  // namespace
}  // namespace tolmara::testing
