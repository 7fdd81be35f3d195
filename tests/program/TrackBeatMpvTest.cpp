// SPDX-License-Identifier: Apache-2.0
// The track's beat with a real mpv: a player on one beat a step steps on
// the kicks of the drum track mpv plays, also after a pause and a seek.
#include <gtest/gtest.h>

#include <cmath>

#include "MpvBeatRig.h"
#include "QtTestLoop.h"

using namespace tolmara;
using namespace tolmara::testing;

TEST(TrackBeatMpv, StepsLandOnTheTrueBeatsAcrossAPauseAndASeek) {
    if (!mpvInstalled()) GTEST_SKIP() << "mpv is not installed";
    testApplication();
    MpvBeatRig rig(128.0, 40.0);
    std::string why;
    ASSERT_TRUE(rig.start(why)) << why;
    rig.record(8000);
    rig.press([](MusicPlayer& p) { p.pause(); });
    rig.record(1500);
    EXPECT_EQ(rig.desk().beatClock().source(), BeatSource::Off) << "paused";
    EXPECT_NEAR(rig.desk().beatClock().bpm(), 128.0, 0.7) << "the tempo stays";
    rig.press([](MusicPlayer& p) { p.play(); });
    rig.record(5000);
    // Five seconds on is ten and two thirds beats: the seek lands mid-beat.
    rig.press([](MusicPlayer& p) { p.forward5s(); });
    rig.record(6000);
    EXPECT_EQ(rig.desk().beatClock().source(), BeatSource::Track);

    std::vector<double> errors;
    for (double e : rig.errors()) errors.push_back(std::fabs(e));
    // 8 + 5 + 6 s of play at 128 Bpm, less a step or two around the jumps.
    EXPECT_GE(errors.size(), 36u);
    EXPECT_GE(rig.truths().size(), 40u);
    std::string all;
    for (double e : errors) all += std::to_string(static_cast<int>(std::lround(e))) + " ";
    EXPECT_LE(MpvBeatRig::percentile(errors, 0.95), 20.0) << all;
}
