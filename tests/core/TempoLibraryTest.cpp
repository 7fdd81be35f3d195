// SPDX-License-Identifier: Apache-2.0
#include "core/TempoLibrary.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "DrumTrack.h"
#include "TempFolder.h"

using namespace tolmara;
using tolmara::testing::TempFolder;

namespace {

// Stands in for the analysis: records what it was asked, answers a fixed
// tempo, and can hold the worker until the test lets it go.
struct FakeAnalysis {
    // Guards the lists and the flag below, which the library's worker thread and the test both
    // use. Tests read the lists without it only once waitIdle() has returned or when no analysis
    // was asked for.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> asked;
    std::vector<TempoRange> ranges;
    std::vector<std::thread::id> threads;
    // Set this before the library exists, so that the worker cannot slip past it. From then on
    // release() is what clears it.
    bool hold = false;

    TempoLibrary::Analyse function() {
        // The returned function keeps a pointer to this object, so the fake must be declared
        // before the library that calls it. It ignores the cancel flag, which means a held call
        // ends only through release().
        return [this](const std::string& path, TempoRange range, const std::atomic<bool>&) {
            std::unique_lock lock(m);
            asked.push_back(path);
            ranges.push_back(range);
            threads.push_back(std::this_thread::get_id());
            // Wakes waitAsked() once the request is recorded. The wait that follows gives up the
            // mutex, so the test can go on while the worker is held.
            cv.notify_all();
            cv.wait(lock, [this] { return !hold; });
            FileTempo out;
            out.tempo.bpm = 123.45;
            out.tempo.firstBeatMs = 12.5;
            out.tempo.confidence = 0.9;
            return out;
        };
    }
    void release() {
        std::lock_guard lock(m);
        hold = false;
        cv.notify_all();
    }
    // n is the total number of requests since the fake was made, not the number still to come.
    void waitAsked(size_t n) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return asked.size() >= n; });
    }
};

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    // A timeout of 0 makes poll return at once, so this tells the state at this moment and never
    // blocks the test.
    return poll(&p, 1, 0) == 1;
}

using State = TrackTempoAnswer::State;

}  // namespace

TEST(TrackTempoFile, AWavFileReadsAsItsSamplesDo) {
    TempFolder dir;
    const auto samples = tolmara::testing::drumTrack(128.0, 20.0);
    ASSERT_TRUE(tolmara::testing::writeWav(dir.path("drums.wav"), samples));
    const FileTempo file = analyseFile(dir.path("drums.wav"), {});
    // The same samples analysed straight from memory give the reference for the file. The two are
    // held much closer together (0.05 bpm) than either is to the true tempo, where 0.5 % of 128
    // allows 0.64 bpm.
    const TrackTempo memory = analyseTempo(samples.data(), samples.size(), 44100);
    EXPECT_TRUE(file.error.empty()) << file.error;
    EXPECT_NEAR(file.seconds, 20.0, 0.01);
    EXPECT_NEAR(file.tempo.bpm, 128.0, 128.0 * 0.005);
    EXPECT_TRUE(file.tempo.clear());
    EXPECT_NEAR(file.tempo.bpm, memory.bpm, 0.05);
    EXPECT_NEAR(file.tempo.firstBeatMs, memory.firstBeatMs, 3.0);
    // Stopped before it began: no answer.
    std::atomic<bool> cancel{true};
    // A cancel flag that is already set leaves the tempo at 0, although the file is good.
    EXPECT_EQ(analyseFile(dir.path("drums.wav"), {}, &cancel).tempo.bpm, 0.0);
}

TEST(TrackTempoFile, WhatIsNoSoundFileSaysWhy) {
    TempFolder dir;
    dir.write("notes.txt", "just some words, no sound at all\n");
    dir.write("empty.wav", "");
    dir.write("cut.wav", "RIFF\x24\x00\x00\x00WAVEfmt ");
    // missing.mp3 is never written, so it covers the file that does not exist.
    for (const std::string name : {"missing.mp3", "notes.txt", "empty.wav", "cut.wav"}) {
        SCOPED_TRACE(name);
        const FileTempo r = analyseFile(dir.path(name), {});
        EXPECT_FALSE(r.error.empty());
        EXPECT_FALSE(r.tempo.clear());
    }
}

TEST(TempoLibrary, AnalysesOnItsOwnThreadOnceAndAgainWhenTheFileChanges) {
    TempFolder dir;
    dir.write("a.wav", "one");
    FakeAnalysis fake;
    TempoLibrary library({}, fake.function());
    const TrackTempoAnswer first = library.lookup(dir.path("a.wav"), false);
    // lookup() does not wait for the analysis. It queues the file and answers Waiting, and a later
    // lookup gets the result.
    EXPECT_EQ(first.state, State::Waiting);
    library.waitIdle();
    const TrackTempoAnswer ready = library.lookup(dir.path("a.wav"), false);
    ASSERT_EQ(ready.state, State::Ready);
    EXPECT_DOUBLE_EQ(ready.tempo.bpm, 123.45);
    EXPECT_TRUE(readable(library.readyFd()));
    EXPECT_TRUE(library.takeNews());
    // The descriptor stays readable until takeNews() is called, so an event loop that skips that
    // call would wake again and again.
    EXPECT_FALSE(readable(library.readyFd()));
    ASSERT_EQ(fake.asked.size(), 1u);
    EXPECT_NE(fake.threads[0], std::this_thread::get_id());
    EXPECT_EQ(library.lookup(dir.path("a.wav"), true).state, State::Ready);
    EXPECT_EQ(fake.asked.size(), 1u) << "answered from memory";
    // The same name with other contents is another file.
    dir.write("a.wav", "another, longer");
    // The old answer must not be given for the new contents. The file also grew from 3 to 15
    // bytes.
    EXPECT_EQ(library.lookup(dir.path("a.wav"), false).state, State::Waiting);
    library.waitIdle();
    EXPECT_EQ(fake.asked.size(), 2u);
    // No file, or a folder: nothing to analyse.
    EXPECT_EQ(library.lookup(dir.path("gone.wav"), true).state, State::Failed);
    // An empty name makes this the path of the folder itself. Like the missing file, it fails at
    // once and never reaches the worker.
    EXPECT_EQ(library.lookup(dir.path(""), true).state, State::Failed);
    EXPECT_EQ(fake.asked.size(), 2u);
}

TEST(TempoLibrary, TheSongWantedNowGoesBeforeTheRestOfThePlaylist) {
    TempFolder dir;
    for (const char* n : {"a", "b", "c", "d"}) dir.write(n, n);
    FakeAnalysis fake;
    fake.hold = true;
    TempoLibrary library({}, fake.function());
    library.lookup(dir.path("a"), false);
    // Without this wait the worker might not have taken a yet, and c could then overtake it too.
    fake.waitAsked(1);   // the worker holds a
    library.lookup(dir.path("b"), false);
    library.lookup(dir.path("c"), false);
    library.lookup(dir.path("d"), false);
    // c is already in the queue, so this moves it to the front without adding it twice. The order
    // becomes a, c, b, d.
    library.lookup(dir.path("c"), true);   // the song selected now
    EXPECT_TRUE(library.busy());
    fake.release();
    library.waitIdle();
    EXPECT_FALSE(library.busy());
    EXPECT_EQ(fake.asked, (std::vector<std::string>{dir.path("a"), dir.path("c"), dir.path("b"), dir.path("d")}));
}

TEST(TempoLibrary, ANewRangeAsksAgain) {
    TempFolder dir;
    dir.write("a", "a");
    FakeAnalysis fake;
    TempoLibrary library({}, fake.function());
    library.lookup(dir.path("a"), false);
    library.waitIdle();
    library.setRange({60, 120});
    // The file has not changed, but its answer was worked out for another range and no longer
    // counts.
    EXPECT_EQ(library.lookup(dir.path("a"), false).state, State::Waiting);
    library.waitIdle();
    ASSERT_EQ(fake.ranges.size(), 2u);
    EXPECT_EQ(fake.ranges[1].lowBpm, 60.0);
    EXPECT_EQ(fake.ranges[1].highBpm, 120.0);
}

TEST(TempoLibrary, AnswersOutliveTheRunInTheCacheFile) {
    TempFolder dir;
    dir.write("song one.wav", "x");
    // The folders in this path do not exist yet, so the library has to create them when it saves.
    const std::string cache = dir.path("cache/tolmara/track-tempo");
    {
        FakeAnalysis fake;
        TempoLibrary library(cache, fake.function());
        library.lookup(dir.path("song one.wav"), false);
        library.waitIdle();
    }
    ASSERT_TRUE(std::filesystem::exists(cache));
    const std::string good = tolmara::testing::fileBytes(cache);
    // Its list must stay empty, which proves that the second library answered from the cache file.
    FakeAnalysis never;
    {
        TempoLibrary library(cache, never.function());
        const TrackTempoAnswer a = library.lookup(dir.path("song one.wav"), true);
        // Ready comes on the first lookup, without waitIdle(). The small tolerances below allow
        // for numbers that were saved as text.
        ASSERT_EQ(a.state, State::Ready);
        EXPECT_NEAR(a.tempo.bpm, 123.45, 1e-6);
        EXPECT_NEAR(a.tempo.firstBeatMs, 12.5, 1e-3);
        EXPECT_NEAR(a.tempo.confidence, 0.9, 1e-4);
    }
    EXPECT_TRUE(never.asked.empty());

    // A damaged cache: its bad lines are skipped, good ones still count; a
    // file that is no cache at all is ignored whole.
    const std::string header = good.substr(0, good.find('\n') + 1);
    // One song was saved, so what follows the header is that song's single line.
    const std::string line = good.substr(header.size());
    struct Case {
        const char* what;
        std::string bytes;
        bool keeps;
    };
    // keeps tells whether the song's good line should still be found. It is lost when the header
    // is missing, even though the line itself is whole, and when the line is cut in half. The
    // binary case passes a length of 4 because its text starts with a zero byte, which would
    // otherwise end it.
    const Case cases[] = {
        {"garbage before a good line", header + "12\tbanana\n\t\t\t\n-1\t0\t90\t180\t120\t0\t0.5\t/x\n" + line, true},
        {"nan and huge", header + "1\t1\t90\t180\tnan\t0\t1\t/y\n1\t1\t90\t180\t1e308\t0\t1\t/y\n" + line, true},
        {"not a cache", "hello\n" + line, false},
        {"binary", std::string("\0\xff\n\x01", 4) + line, false},
        {"a cut line", header + line.substr(0, line.size() / 2) + "\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The damaged file is written before the library is made, and the library from the round
        // before is gone by then.
        dir.write("cache/tolmara/track-tempo", c.bytes);
        FakeAnalysis fake;
        TempoLibrary library(cache, fake.function());
        const TrackTempoAnswer a = library.lookup(dir.path("song one.wav"), true);
        EXPECT_EQ(a.state, c.keeps ? State::Ready : State::Waiting);
        library.waitIdle();
        EXPECT_EQ(fake.asked.size(), c.keeps ? 0u : 1u);
    }
    // After an answer the cache is whole again.
    EXPECT_EQ(tolmara::testing::fileBytes(cache), good);
}
